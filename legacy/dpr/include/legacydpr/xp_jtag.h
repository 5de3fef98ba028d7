// The bit-banged JTAG access to the crosspoint switch of the Falcon card's ISA boards: the chip's
// four TAP signals are the write-only register +6 of the board and TDO is bit 0 of register +0
// (dpr/isa_board.h). Every clock step is three register writes (TCK low; TMS and TDI; TCK high),
// with no delay between them: the clock runs as fast as the register accesses go.
//
// The layer exists twice with the same code and separate state, one XpVariant each:
// - IOCTL variant: a register access is one request of the maker's card driver (the handle that
//   DPRAMDriverOpen opened): write 0x80002004 / 0x80002024, read 0x80002000 / 0x80002020 with
//   {offset, address of the byte, 1}; a board's port only needs to be non-zero.
// - port variant: a register access is the card access table's DrvWritePort / DrvReadPort
//   (board port + offset); a board whose port is 0 (absent) gets none.
// Register accesses are not checked: a failed read leaves the previous byte.
//
// Board 2 exists only with a 160-port chip: while the variant's chip port count is not 160,
// every operation below on board 2 returns at once without any register access (the
// identification read gives 0); any board other than 1 and 2 does the same. The TMS/TDI state is
// shared by both boards of a variant. No locks: callers serialise.
//
// The TAP is reset only by XpReadIdCode (at each board initialisation); XpResetTap leaves it in
// Test-Logic-Reset and every other operation starts and ends in Run-Test/Idle. XpReadIdCode is
// the only operation that ends with TCK low.
#pragma once
#include "dpr/crosspoint.h"

#include <cstddef>
#include <cstdint>

constexpr unsigned XP_PINS = 35;  // connector pins 1 to 35
constexpr unsigned XP_LINES = 18; // UART lines 1 to 18
constexpr uint8_t XP_FREE = 255;
constexpr uint8_t XP_RESERVED = 254; // a pin reserved by a level operation (board 1 only)
constexpr unsigned XP_PAGE_TABLE = 6;

// XpShiftData modes.
constexpr uint8_t XP_SHIFT_ONE_BIT = 1;   // one bit per port (a matrix row)
constexpr uint8_t XP_SHIFT_FOUR_BITS = 2; // four bits per port (the mode image)
constexpr uint8_t XP_SHIFT_TWO_BITS = 3;  // two bits per port

// The state of one board in one variant.
struct XpBoard {
    uint32_t port;                 // 0 = absent; IOCTL variant: 255 once the probe found the board
    uint8_t initialised;           // 1 after a successful C_InitBoard
    uint8_t control;               // shadow of register +6 (starts 0x08: TRST high)
    uint8_t parity;                // 1: the chip checks parity and takes its modes as one image
    uint8_t reg0;                  // shadow of register +0 (the window value)
    uint8_t reg2;                  // shadow of register +2 (the control value)
    uint32_t window;               // the memory window's address, 0 = not set
    uint8_t image[XP_IMAGE_BYTES]; // port modes as last sent, even port high
    uint8_t matrix[XP_PORTS_MAX][XP_ROW_BYTES]; // bit 0x80 >> (c % 8) of byte c / 8 of row r
    uint8_t pins[XP_PINS + 1];                  // per pin: its UART line, XP_FREE, or XP_RESERVED
    uint8_t lines[XP_LINES + 1];                // per UART line: its pin, or XP_FREE
    uint8_t* pages[XP_PAGE_TABLE]; // port variant: mapped addresses of the window's pages
};

struct XpVariant;
struct XpRegisterAccess {
    void (*write)(XpVariant& v, uint8_t board, uint8_t offset, uint8_t value);
    uint8_t (*read)(XpVariant& v, uint8_t board, uint8_t offset);
    bool ioctl; // the maker's driver's requests (the port checks of the multiplexer)
};

struct XpVariant {
    const XpRegisterAccess* access;
    XpBoard boards[2];
    uint8_t tmsTdi;    // bit 0 TDI, bit 1 TMS, copied into a shadow at each clock step
    uint8_t portCount; // 160 or 48 after a board initialisation, 0 before
    uint32_t idCode;   // of the last initialisation that identified a chip
    uint8_t maskMode;  // C_SetPinLevels' mask mode
    uint8_t measure;   // shadow of board 1's measuring register +4
    uint8_t readByte;  // the byte the last register read left
};

XpVariant& XpIoctlVariant();
XpVariant& XpPortVariant();
// The state at process start (shadows 0x08, parity flags 1, nothing identified, tables free).
void XpResetVariant(XpVariant& v);
// Board 1 or 2, or null.
XpBoard* XpBoardOf(XpVariant& v, uint8_t board);

// ---- register access ----
void XpWriteRegister(XpVariant& v, uint8_t board, uint8_t offset, uint8_t value);
uint8_t XpReadRegister(XpVariant& v, uint8_t board, uint8_t offset);

// ---- the JTAG layer ----
// Whether operations on the board reach it (board 1; board 2 with a 160-port chip).
bool XpBoardReachable(const XpVariant& v, uint8_t board);
void XpSetTck(XpVariant& v, uint8_t board, bool level); // the shadow, written
void XpSetTdi(XpVariant& v, bool level);                // the shared state only
void XpSetTms(XpVariant& v, bool level);
uint8_t XpReadTdo(XpVariant& v, uint8_t board); // bit 0 of register +0
// One clock step with TMS and TDI.
void XpClock(XpVariant& v, uint8_t board, bool tms, bool tdi);
void XpResetTap(XpVariant& v, uint8_t board);
uint32_t XpReadIdCode(XpVariant& v, uint8_t board);
void XpShiftInstruction(XpVariant& v, uint16_t command, uint8_t board);
// Shifts N bits of `buffer` (byte 0 first, bit 7 first): N = the chip port count times 1, 4 or
// 2 by mode. Another mode, no port count, or a buffer of fewer than N bits: nothing.
void XpShiftData(XpVariant& v, const uint8_t* buffer, size_t bytes, uint8_t board, uint8_t mode);
// Sixteen bits, least significant first.
void XpShiftWord(XpVariant& v, uint16_t value, uint8_t board);
// Capture and update without a shift.
void XpUpdateData(XpVariant& v, uint8_t board);
// The 50-bit configuration record of the chip port's mode in the image; nothing for a port at or
// above the chip's port count.
void XpWritePortConfig(XpVariant& v, const uint8_t* image, uint8_t board, uint16_t chipPort);
// The word with bit 15 set or cleared so that it holds an even number of ones.
uint16_t XpEvenParity(uint16_t command);
// The seven configuration-record bytes (0 to 6) of a port mode (0 to 15).
const uint8_t* XpConfigRecord(uint8_t mode);

// A port's mode in a mode image (chip port), and setting it.
uint8_t XpImageMode(const uint8_t* image, unsigned chipPort);
void XpSetImageMode(uint8_t* image, unsigned chipPort, uint8_t mode);
