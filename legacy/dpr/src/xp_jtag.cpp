/*
 * Drives a chip's JTAG pins by writing one control register per board. The pin levels live in a
 * shadow byte that is changed in memory and then written whole, through either driver requests or
 * raw port accesses, as the variant's access table says. XpClock makes one TCK pulse, and the
 * instruction and data shifts are sequences of such pulses. Those shifts start and end in
 * Run-Test/Idle, so the TAP has to be brought there first, which XpReadIdCode does.
 */
#include "legacydpr/xp_jtag.h"

#include "legacydpr/card_access_table.h"
#include "legacydpr/dpr_driver.h"

#include "dpr/isa_board.h"
#include "outside/win_device.h"

#include <bitset>
#include <cstring>

namespace {

// TRST is active low, so a shadow starting with this bit set leaves the TAP out of reset.
constexpr uint8_t kControlStart = ISA_JTAG_TRST;
constexpr uint8_t kStateTdi = 0x01, kStateTms = 0x02;

// ---- the two ways to a register ----

void ioctlWrite(XpVariant&, uint8_t board, uint8_t offset, uint8_t value) {
    DPRAMDriverTransfer(board == 2 ? WIN_DPR_PORT_WRITE + WIN_DPR_BOARD2 : WIN_DPR_PORT_WRITE,
                        offset, &value, 1);
}
uint8_t ioctlRead(XpVariant& v, uint8_t board, uint8_t offset) {
    // The byte lands in the variant's buffer; a failed request leaves the one before.
    DPRAMDriverTransfer(board == 2 ? WIN_DPR_PORT_READ + WIN_DPR_BOARD2 : WIN_DPR_PORT_READ, offset,
                        &v.readByte, 1);
    return v.readByte;
}

// A board without a port is absent: raw accesses at 0 + offset would reach the PC's own
// devices (the DMA controller's ports), so nothing is sent and a read leaves the byte before.
void portWrite(XpVariant& v, uint8_t board, uint8_t offset, uint8_t value) {
    const XpBoard* b = XpBoardOf(v, board);
    if (b && b->port && CardAccess().DrvWritePort)
        CardAccess().DrvWritePort(b->port + offset, value);
}
uint8_t portRead(XpVariant& v, uint8_t board, uint8_t offset) {
    const XpBoard* b = XpBoardOf(v, board);
    if (b && b->port && CardAccess().DrvReadPort)
        v.readByte = uint8_t(CardAccess().DrvReadPort(b->port + offset));
    return v.readByte;
}

const XpRegisterAccess kIoctlAccess{ioctlWrite, ioctlRead, true};
// The last member is the ioctl flag, which the board checks of the mux code read to report a board
// with port 0 as absent.
const XpRegisterAccess kPortAccess{portWrite, portRead, false};

// The records by mode; modes 0, 4, 5, 11, 14 and 15 share the plain one.
constexpr uint8_t kPlain[7] = {0x00, 0xC6, 0x00, 0x1F, 0x0F, 0x1F, 0x0F};
constexpr uint8_t kRecords[16][7] = {
    {0x00, 0xC6, 0x00, 0x1F, 0x0F, 0x1F, 0x0F}, // 0
    {0x00, 0xC6, 0x00, 0x1F, 0x0F, 0x1F, 0x5F}, // 1
    {0x00, 0xC6, 0x00, 0x1F, 0x0F, 0x4F, 0x0F}, // 2
    {0x00, 0xC6, 0x00, 0x1F, 0x0F, 0x2F, 0x0F}, // 3
    {0x00, 0xC6, 0x00, 0x1F, 0x0F, 0x1F, 0x0F}, // 4
    {0x00, 0xC6, 0x00, 0x1F, 0x0F, 0x1F, 0x0F}, // 5
    {0x00, 0xC6, 0x00, 0x1F, 0x0F, 0x1F, 0x3F}, // 6
    {0x00, 0xC6, 0x00, 0x1F, 0x80, 0x1F, 0x1F}, // 7
    {0x00, 0xCF, 0x00, 0x1F, 0x0F, 0x2F, 0x3F}, // 8
    {0x00, 0xC6, 0x00, 0x1F, 0x0F, 0x1F, 0x9F}, // 9
    {0x00, 0xC6, 0x00, 0x1F, 0x0F, 0x8F, 0x0F}, // 10
    {0x00, 0xC6, 0x00, 0x1F, 0x0F, 0x1F, 0x0F}, // 11
    {0x00, 0xC6, 0x00, 0x1F, 0x0F, 0x2F, 0x0F}, // 12
    {0x00, 0xC6, 0x00, 0x1F, 0x21, 0x0F, 0x0F}, // 13
    {0x00, 0xC6, 0x00, 0x1F, 0x0F, 0x1F, 0x0F}, // 14
    {0x00, 0xC6, 0x00, 0x1F, 0x0F, 0x1F, 0x0F}, // 15
};

// TMS steps with the shared TDI.
void steps(XpVariant& v, uint8_t board, std::initializer_list<bool> tms) {
    for (bool t : tms)
        XpClock(v, board, t, v.tmsTdi & kStateTdi);
}

void writeShadow(XpVariant& v, uint8_t board) {
    XpWriteRegister(v, board, ISA_REG_JTAG, v.boards[board - 1].control);
}

// Copies the shared TMS/TDI state into the board's shadow.
void takeState(XpVariant& v, uint8_t board) {
    // TCK and TRST keep their shadow values; the new levels reach the pins with the next
    // writeShadow.
    uint8_t& c = v.boards[board - 1].control;
    c = uint8_t((c & ~(ISA_JTAG_TMS | ISA_JTAG_TDI)) | (v.tmsTdi & kStateTms ? ISA_JTAG_TMS : 0) |
                (v.tmsTdi & kStateTdi ? ISA_JTAG_TDI : 0));
}

// N data bits: the i-th from `bit(i)`; the last with TMS = 1.
template <class Bit> void shiftBits(XpVariant& v, uint8_t board, unsigned n, Bit bit) {
    steps(v, board, {true, false, false}); // Select-DR-Scan, Capture-DR, Shift-DR
    for (unsigned i = 0; i < n; ++i)
        XpClock(v, board, i + 1 == n, bit(i));
    steps(v, board, {true, false}); // Update-DR, Run-Test/Idle
}

// The access table is set before the reset because XpResetVariant carries it over.
XpVariant made(const XpRegisterAccess* access) {
    XpVariant v{};
    v.access = access;
    XpResetVariant(v);
    return v;
}

} // namespace

XpVariant& XpIoctlVariant() {
    static XpVariant v = made(&kIoctlAccess);
    return v;
}

XpVariant& XpPortVariant() {
    static XpVariant v = made(&kPortAccess);
    return v;
}

void XpResetVariant(XpVariant& v) {
    // The access table is the one member that survives the clearing, since without it no register
    // could be reached. portCount becomes 0, so board 2 is unreachable until a 160-port chip has
    // been recorded.
    const XpRegisterAccess* access = v.access;
    std::memset(static_cast<void*>(&v), 0, sizeof v);
    v.access = access;
    for (XpBoard& b : v.boards) {
        b.control = kControlStart;
        b.parity = 1;
        std::memset(b.pins, XP_FREE, sizeof b.pins);
        std::memset(b.lines, XP_FREE, sizeof b.lines);
    }
}

XpBoard* XpBoardOf(XpVariant& v, uint8_t board) {
    return board == 1 || board == 2 ? &v.boards[board - 1] : nullptr;
}

void XpWriteRegister(XpVariant& v, uint8_t board, uint8_t offset, uint8_t value) {
    if (v.access && (board == 1 || board == 2)) v.access->write(v, board, offset, value);
}

uint8_t XpReadRegister(XpVariant& v, uint8_t board, uint8_t offset) {
    if (v.access && (board == 1 || board == 2)) return v.access->read(v, board, offset);
    return v.readByte;
}

// Board 2 counts only while portCount says 160 ports, so board 1 is normally initialised first.
bool XpBoardReachable(const XpVariant& v, uint8_t board) {
    return board == 1 || (board == 2 && v.portCount == XP_PORTS_160);
}

void XpSetTck(XpVariant& v, uint8_t board, bool level) {
    if (!XpBoardReachable(v, board)) return;
    uint8_t& c = v.boards[board - 1].control;
    c = uint8_t(level ? c | ISA_JTAG_TCK : c & ~ISA_JTAG_TCK);
    writeShadow(v, board);
}

// Changes the shared state only. The level reaches a board's register after takeState and
// writeShadow, as in XpClock.
void XpSetTdi(XpVariant& v, bool level) {
    v.tmsTdi = uint8_t(level ? v.tmsTdi | kStateTdi : v.tmsTdi & ~kStateTdi);
}

void XpSetTms(XpVariant& v, bool level) {
    v.tmsTdi = uint8_t(level ? v.tmsTdi | kStateTms : v.tmsTdi & ~kStateTms);
}

uint8_t XpReadTdo(XpVariant& v, uint8_t board) {
    if (!XpBoardReachable(v, board)) return 0;
    return XpReadRegister(v, board, ISA_REG_WINDOW) & ISA_TDO;
}

// Three register writes: TCK low, the new TMS and TDI, TCK high. The TAP samples both on the
// rising edge, so they must change while TCK is low. TCK stays high on return.
void XpClock(XpVariant& v, uint8_t board, bool tms, bool tdi) {
    if (!XpBoardReachable(v, board)) return;
    XpSetTck(v, board, false);
    XpSetTms(v, tms);
    XpSetTdi(v, tdi);
    takeState(v, board);
    writeShadow(v, board);
    XpSetTck(v, board, true);
}

void XpResetTap(XpVariant& v, uint8_t board) {
    if (!XpBoardReachable(v, board)) return;
    // TRST is cleared and set again in both shadows, but the low level is written to the given
    // board alone.
    for (XpBoard& b : v.boards)
        b.control = uint8_t(b.control & ~ISA_JTAG_TRST);
    takeState(v, board);
    writeShadow(v, board); // TRST low on this board only
    for (XpBoard& b : v.boards)
        b.control = uint8_t(b.control | ISA_JTAG_TRST); // high again with the next write
    // Five clocks with TMS high reach Test-Logic-Reset from any TAP state. The TAP stays there, so
    // a caller still has to step to Run-Test/Idle.
    steps(v, board, {true, true, true, true, true});
}

// The reset makes the ID register the selected data register, so no instruction is shifted before
// reading it. An unreachable board gives 0.
uint32_t XpReadIdCode(XpVariant& v, uint8_t board) {
    if (!XpBoardReachable(v, board)) return 0;
    XpResetTap(v, board);
    steps(v, board, {false, true, false, false}); // to Shift-DR
    uint32_t code = 0;
    for (unsigned i = 0; i < XP_ID_BITS; ++i) {
        XpSetTck(v, board, false);
        // TDO changes on the falling edge, so it is read after TCK went low and before the rising
        // edge shifts on. The first bit read becomes bit 0 of the code.
        code |= uint32_t(XpReadTdo(v, board)) << i;
        XpSetTms(v, i + 1 == XP_ID_BITS);
        takeState(v, board);
        writeShadow(v, board);
        XpSetTck(v, board, true);
    }
    steps(v, board, {true, false}); // Update-DR, Run-Test/Idle
    XpSetTck(v, board, false);
    return code;
}

void XpShiftInstruction(XpVariant& v, uint16_t command, uint8_t board) {
    if (!XpBoardReachable(v, board)) return;
    // Passes Select-DR-Scan, Select-IR-Scan and Capture-IR. The command then goes out lowest bit
    // first, so 0x0005 starts with 1, 0, 1.
    steps(v, board, {true, true, false, false}); // to Shift-IR
    for (unsigned i = 0; i < XP_INSTRUCTION_BITS; ++i)
        XpClock(v, board, i + 1 == XP_INSTRUCTION_BITS, command >> i & 1u);
    steps(v, board, {true, false}); // Update-IR, Run-Test/Idle
}

void XpShiftData(XpVariant& v, const uint8_t* buffer, size_t bytes, uint8_t board, uint8_t mode) {
    if (!XpBoardReachable(v, board) || !buffer) return;
    const unsigned per = mode == XP_SHIFT_ONE_BIT     ? 1
                         : mode == XP_SHIFT_FOUR_BITS ? 4
                         : mode == XP_SHIFT_TWO_BITS  ? 2
                                                      : 0;
    // One mode entry or matrix bit goes out per port: with 160 ports, one bit each takes 20 bytes
    // and four bits each take 80. An unknown mode, or a buffer too short for the count, sends
    // nothing.
    const unsigned n = per * v.portCount;
    if (n == 0 || n > bytes * 8) return;
    // Bytes go out highest bit first, so bit i = 10 is mask 0x20 of buffer[1]. XpShiftWord sends
    // its lowest bit first instead.
    shiftBits(v, board, n, [&](unsigned i) { return (buffer[i / 8] << (i % 8) & 0x80) != 0; });
}

void XpShiftWord(XpVariant& v, uint16_t value, uint8_t board) {
    if (!XpBoardReachable(v, board)) return;
    shiftBits(v, board, 16, [&](unsigned i) { return (value >> i & 1u) != 0; });
}

void XpUpdateData(XpVariant& v, uint8_t board) {
    if (!XpBoardReachable(v, board)) return;
    // Goes from Capture-DR through Exit1-DR to Update-DR without entering Shift-DR, so no new bits
    // are clocked in.
    steps(v, board, {true, false, true, true, false});
}

void XpWritePortConfig(XpVariant& v, const uint8_t* image, uint8_t board, uint16_t chipPort) {
    // The image holds the chip's ports only: a port beyond them has no mode to send.
    if (!XpBoardReachable(v, board) || !image || chipPort >= v.portCount) return;
    const uint8_t* r = XpConfigRecord(XpImageMode(image, chipPort));
    // The record leaves from its last byte to its first, each lowest bit first: i = 10 is bit 2 of
    // r[5].
    shiftBits(v, board, XP_CONFIG_RECORD_BITS, [&](unsigned i) {
        if (i < 48) return (r[6 - i / 8] >> (i % 8) & 1u) != 0;
        return (r[0] >> (i - 48) & 1u) != 0;
    });
}

uint16_t XpEvenParity(uint16_t command) {
    // Flipping bit 15 makes the number of ones even: 0x0001 becomes 0x8001, while 0x0003 stays. A
    // command that already has bit 15 set may lose it.
    return std::bitset<16>(command).count() % 2 ? uint16_t(command ^ 0x8000u) : command;
}

const uint8_t* XpConfigRecord(uint8_t mode) {
    return mode < 16 ? kRecords[mode] : kPlain;
}

// Two ports share a byte, the even one in the high nibble: port 5 is the low nibble of image[2].
// This matches the highest-bit-first order of XpShiftData. The index is not checked here.
uint8_t XpImageMode(const uint8_t* image, unsigned chipPort) {
    const uint8_t b = image[chipPort / 2];
    return chipPort % 2 ? b & 0x0F : b >> 4;
}

void XpSetImageMode(uint8_t* image, unsigned chipPort, uint8_t mode) {
    uint8_t& b = image[chipPort / 2];
    b = chipPort % 2 ? uint8_t((b & 0xF0) | (mode & 0x0F)) : uint8_t((b & 0x0F) | (mode << 4));
}
