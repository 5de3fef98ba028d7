// The ISA boards of the Falcon card before use: which boards answer (the counter test), their
// board-information bits, the place of each board's dual-port-RAM window in the PC's upper memory
// (register +0) and how many of its pages answer. Each operation exists in the IOCTL form (the
// maker's card driver's requests, on the IOCTL variant's state: xp_jtag.h) and the port form
// (raw ports through the access table's port slots, on the port variant's state). A board's
// port is 0 while it is absent; the IOCTL form stores 255 for one that answered.
//
// Windows: ISA_WINDOW_BASE + 8 KB x index, index 0 to 15 (dpr/isa_board.h). An address that is
// not a multiple of 8 KB, or lies outside those sixteen windows, is refused (CARD_BAD_WINDOW)
// before any register is written.
#pragma once
#include "legacydpr/dpr_board_info.h"
#include "legacydpr/xp_jtag.h"

#include <cstdint>

// The candidate I/O addresses of the port form: the even ones for the master, the odd ones for
// the slave, in this order.
constexpr uint32_t kIsaCandidatePorts[] = {0x240, 0x290, 0x340, 0x241, 0x291, 0x341};
constexpr uint32_t ISA_WINDOW_OVERLAP_PAGED = 0x1FFF; // window mode 1
constexpr uint32_t ISA_WINDOW_OVERLAP_BLOCK = 0xBFFF; // window mode 0 (port form)

// The board's register +0 counts: bits 1-3 read seven more times advance by one each read.
bool XpCounterTest(XpVariant& v, uint8_t board);
// The window index of an address, or -1 when it is none of the sixteen.
int IsaWindowIndex(uint32_t address);

// IOCTL form: fields 1, 3 and 4 (0xFFFF unless the master answers) and 6 (the boards found) of
// the record, and the boards' ports.
void C_ProbeBoardsIoctl(BoardInfoRecord* info);
// Places the board's window at the address the driver's configuration gives it.
int8_t C_SetMemoryAddressIoctl(uint8_t board);
// Counts the pages that keep 0x55 at offset 0 (mask: bit k for page k + 1).
int8_t C_TestMemoryPagesIoctl(uint16_t* count, uint8_t board, uint8_t* mask);

// Port form.
struct IsaProbeRecord {
    uint32_t boardInfo;  // register +2 bits 3-5 of the master (0xFFFF: no master)
    uint32_t cableType;  // bits 0-2
    uint32_t boardField; // bits 6-7
    uint32_t boardCount;
};
// Walks the candidates: the first even one that answers is the master, the first odd one the
// slave.
IsaProbeRecord C_ProbeBoardsPort();
// Window mode 1 (8 KB pages) or 0 (block mode, 48 KB kept clear of the master's window); bit 0
// of the register value is the mode.
int8_t C_SetMemoryAddressPort(uint32_t address, uint8_t board, uint8_t windowMode);
// The pages of the window that the caller mapped (up to XP_PAGE_TABLE addresses, the window's
// own first; null for none). Nothing in this layer maps them: without a table the page test
// answers CARD_NO_WINDOW.
void C_SetMappedPagesPort(uint8_t board, uint8_t* const* pages, unsigned count);
// keepControl 0 sets bit 6 of register +2 around the test; registerPaging 1 steps register +0
// as the IOCTL form does and tests the window's page each time, 0 tests the six mapped pages.
// The pattern is the 16-bit word 0xAA55 at the page's first word.
int8_t C_TestMemoryPagesPort(uint8_t board, uint8_t keepControl, uint8_t registerPaging,
                             uint16_t* count, uint8_t* mask);
