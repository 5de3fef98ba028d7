/*
 * Finds up to two ISA boards by a counter in their window register, gives each a memory window and
 * tests which of its six pages answer. One form works through driver requests, the other through
 * candidate ports and mapped pages, each on its own accessor's XpVariant. The board records there
 * carry the port, window and last register values from step to step, so order matters: the probe
 * leaves a non-zero port, without which no window is accepted, and the page test needs that
 * window. The port form also needs its pages mapped before the test.
 */
#include "legacydpr/isa_probe.h"

#include "legacydpr/card_access_table.h"
#include "legacydpr/dpr_driver.h"

#include "dpr/isa_board.h"
#include "outside/win_device.h"

#include <atomic>
#include <cstring>

namespace {

constexpr uint8_t kIsaProbeByte = 0x55;
constexpr uint16_t kPageTestWord = 0xAA55;
constexpr unsigned kPages = 6;
// Subtracting 15 lowers the high four bits by one and raises the low four by one: 0x51, 0x42,
// 0x33, 0x24, 0x15, 0x06.
constexpr uint8_t kStepDown = 15; // the next page shown at the same window

// Splits the control register into three fields: 0xB5 gives info 6 (bits 3 to 5), cable 5 (bits 0
// to 2) and field 2 (bits 6 and 7).
void putInfo(uint8_t reg2, uint32_t& info, uint32_t& cable, uint32_t& field) {
    info = reg2 >> 3 & 7u;
    cable = reg2 & 7u;
    field = reg2 >> 6 & 3u;
}

uint32_t requestCode(uint32_t code, uint8_t board) {
    return board == 2 ? code + WIN_DPR_BOARD2 : code;
}

// The checks of the page test (step 1).
int8_t pageTestCheck(XpVariant& v, uint8_t board) {
    const XpBoard* b = XpBoardOf(v, board);
    if (!b) return CARD_BAD_BOARD;
    if (b->port == 0) return CARD_BOARD_ABSENT;
    if (b->window == 0) return CARD_NO_WINDOW;
    return CARD_OK;
}

// The checks and the register value of both forms of C_SetMemoryAddress; the value, or a
// negative status.
int setAddress(XpVariant& v, uint32_t address, uint8_t board, uint32_t overlap, uint8_t low) {
    // Returns int because a register value such as 0x91 would look like a negative status in an
    // int8_t. A refused address leaves the board's record unchanged.
    XpBoard* b = XpBoardOf(v, board);
    if (!b) return CARD_BAD_BOARD;
    const int index = IsaWindowIndex(address);
    if (index < 0) return CARD_BAD_WINDOW;
    if (b->port == 0) return CARD_BOARD_ABSENT;
    if (board == 2) {
        // Refuses windows closer than the overlap on either side of board 1's: with that at
        // 0xD0000 and an overlap of 0x4000, 0xCE000 and 0xD2000 fail and 0xD4000 passes. Board 1
        // is not compared with board 2, so set board 1 first.
        const uint32_t m = v.boards[0].window;
        if (address == m || (m < address && address < m + overlap) ||
            (address <= m && m < address + overlap))
            return CARD_BAD_WINDOW;
    }
    b->window = address;
    b->reg0 = uint8_t(index << 4 | low);
    return b->reg0;
}

// The page test's result: 0 from the start, handed out at the end.
struct PageTally {
    // Handing out the zeros at once means that a test which returns early still leaves count and
    // mask at 0. Either pointer may be null.
    PageTally(uint16_t* count, uint8_t* mask) : count_(count), mask_(mask) { hand(); }
    // Hits on pages 0, 1 and 3 give a count of 3 and a mask of 0x0B.
    void hit(unsigned page) {
        ++n_;
        m_ = uint8_t(m_ | 1u << page);
    }
    int8_t hand() {
        if (count_) *count_ = n_;
        if (mask_) *mask_ = m_;
        return CARD_OK;
    }

  private:
    uint16_t* count_;
    uint8_t* mask_;
    uint16_t n_ = 0;
    uint8_t m_ = 0;
};

// Bit 6 of register +2 while the page test runs.
void pageTestFlag(XpVariant& v, uint8_t board, bool on) {
    XpBoard& b = v.boards[board - 1];
    // Changes one bit of the stored value, so the register's other control bits are written back
    // as they were.
    b.reg2 = uint8_t(on ? b.reg2 | ISA_CONTROL_PAGE_TEST : b.reg2 & ~ISA_CONTROL_PAGE_TEST);
    XpWriteRegister(v, board, ISA_REG_CONTROL, b.reg2);
}

// The low four bits start at 1 for the first page. Needs a window that setAddress accepted; for
// another address the index would be -1.
uint8_t windowValue(const XpBoard& b) {
    return uint8_t(IsaWindowIndex(b.window) << 4 | 1);
}

bool wordAnswers(uint8_t* page) {
    // atomic_ref requires an aligned address, so an odd one counts as no answer, as does an
    // unmapped page.
    if (!page || reinterpret_cast<uintptr_t>(page) % alignof(uint16_t)) return false;
    // Atomic accesses make the store and the load really reach the memory; with plain ones the
    // compiler could assume the word reads back. The page's first word ends as 0, whatever it
    // held.
    std::atomic_ref<uint16_t> w(*reinterpret_cast<uint16_t*>(page));
    w.store(kPageTestWord);
    const bool ok = w.load() == kPageTestWord;
    w.store(0);
    return ok;
}

} // namespace

// Expects the counter to advance by one step at each read, wrapping within its mask. The first
// read sets the start and seven more must follow it, so a port that returns a constant fails on
// the second read.
bool XpCounterTest(XpVariant& v, uint8_t board) {
    uint8_t expected = XpReadRegister(v, board, ISA_REG_WINDOW) & ISA_COUNTER_MASK;
    for (int i = 0; i < 7; ++i) {
        expected = uint8_t((expected + ISA_COUNTER_STEP) & ISA_COUNTER_MASK);
        if ((XpReadRegister(v, board, ISA_REG_WINDOW) & ISA_COUNTER_MASK) != expected) return false;
    }
    return true;
}

int IsaWindowIndex(uint32_t address) {
    // The lower bound is checked first, as the unsigned subtraction below would wrap for a smaller
    // address.
    if (address < ISA_WINDOW_BASE || address % ISA_WINDOW_STEP) return -1;
    const uint32_t index = (address - ISA_WINDOW_BASE) / ISA_WINDOW_STEP;
    return index < ISA_WINDOWS ? int(index) : -1;
}

void C_ProbeBoardsIoctl(BoardInfoRecord* info) {
    BoardInfoRecord scratch{};
    // With a null record the probe still runs and updates the boards' ports.
    BoardInfoRecord& r = info ? *info : scratch;
    XpVariant& v = XpIoctlVariant();
    r.boardInfo = r.cableType = r.boardField = BOARD_INFO_NOT_FOUND;
    r.boardCount = 0;
    // Forgets earlier finds, so a board that no longer answers counts as absent in the later
    // steps.
    v.boards[0].port = v.boards[1].port = 0;
    if (XpCounterTest(v, 1)) {
        // Marks the board as found; the later checks ask just whether the port is non-zero.
        v.boards[0].port = 255;
        putInfo(XpReadRegister(v, 1, ISA_REG_CONTROL), r.boardInfo, r.cableType, r.boardField);
        ++r.boardCount;
    }
    if (XpCounterTest(v, 2)) {
        // Board 2 adds to the count alone: if it is the sole board found, the count is 1 and the
        // three fields stay BOARD_INFO_NOT_FOUND.
        v.boards[1].port = 255;
        ++r.boardCount;
    }
}

int8_t C_SetMemoryAddressIoctl(uint8_t board) {
    if (board != 1 && board != 2) return CARD_BAD_BOARD;
    const uint32_t item = board == 1 ? WIN_DPR_CONFIG_MASTER_WINDOW : WIN_DPR_CONFIG_SLAVE_WINDOW;
    uint32_t address = 0; // a failed query leaves no window that fits
    DPRAMDriverRequest(WIN_DPR_CONFIG_QUERY, &item, sizeof item, &address, sizeof address);
    XpVariant& v = XpIoctlVariant();
    const int value = setAddress(v, address, board, ISA_WINDOW_OVERLAP_PAGED, 1);
    if (value < 0) return int8_t(value);
    XpWriteRegister(v, board, ISA_REG_WINDOW, uint8_t(value));
    return CARD_OK;
}

int8_t C_TestMemoryPagesIoctl(uint16_t* count, uint8_t board, uint8_t* mask) {
    PageTally tally(count, mask);
    XpVariant& v = XpIoctlVariant();
    if (const int8_t s = pageTestCheck(v, board)) return s;
    XpBoard& b = v.boards[board - 1];
    pageTestFlag(v, board, true);
    // Kept so that the register ends with the value the window was set up with, after the loop has
    // stepped through the pages.
    const uint8_t saved = b.reg0;
    uint8_t value = windowValue(b);
    XpWriteRegister(v, board, ISA_REG_WINDOW, value);
    for (unsigned k = 0; k < kPages; ++k) {
        const uint8_t pattern = kIsaProbeByte, zero = 0;
        // Starts at 0, so a read that delivers nothing is not taken for the probe byte.
        uint8_t back = 0;
        DPRAMDriverTransfer(requestCode(WIN_DPR_MEM_BYTE_WRITE, board), 0, &pattern, 1);
        DPRAMDriverTransfer(requestCode(WIN_DPR_MEM_BYTE_READ, board), 0, &back, 1);
        if (back == kIsaProbeByte) tally.hit(k);
        DPRAMDriverTransfer(requestCode(WIN_DPR_MEM_BYTE_WRITE, board), 0, &zero, 1);
        value = uint8_t(value - kStepDown);
        XpWriteRegister(v, board, ISA_REG_WINDOW, value);
    }
    XpWriteRegister(v, board, ISA_REG_WINDOW, saved);
    pageTestFlag(v, board, false);
    return tally.hand();
}

IsaProbeRecord C_ProbeBoardsPort() {
    XpVariant& v = XpPortVariant();
    IsaProbeRecord r{BOARD_INFO_NOT_FOUND, BOARD_INFO_NOT_FOUND, BOARD_INFO_NOT_FOUND, 0};
    v.boards[0].port = v.boards[1].port = 0;
    for (uint32_t candidate : kIsaCandidatePorts) {
        // An odd candidate port belongs to board 2, an even one to board 1.
        const uint8_t board = candidate % 2 ? 2 : 1;
        XpBoard& b = v.boards[board - 1];
        if (b.port) continue; // that board was found at an earlier candidate
        // Entered before the test because the register reads go by the board's record; it is taken
        // back if the counter does not answer.
        b.port = candidate;
        if (!XpCounterTest(v, board)) {
            b.port = 0;
            continue;
        }
        if (board == 1)
            putInfo(XpReadRegister(v, 1, ISA_REG_CONTROL), r.boardInfo, r.cableType, r.boardField);
        ++r.boardCount;
    }
    return r;
}

int8_t C_SetMemoryAddressPort(uint32_t address, uint8_t board, uint8_t windowMode) {
    XpVariant& v = XpPortVariant();
    // Mode 1 uses the paged overlap and sets the register's lowest bit; mode 0 uses the block
    // overlap and leaves it clear.
    const uint32_t overlap = windowMode == 1 ? ISA_WINDOW_OVERLAP_PAGED : ISA_WINDOW_OVERLAP_BLOCK;
    const int value = setAddress(v, address, board, overlap, windowMode & 1u);
    if (value < 0) return int8_t(value);
    XpWriteRegister(v, board, ISA_REG_WINDOW, uint8_t(value));
    return CARD_OK;
}

// Stores the pointers without taking ownership, so the mapping must outlive their use. Entries
// past count, or all of them for a null table, become null.
void C_SetMappedPagesPort(uint8_t board, uint8_t* const* pages, unsigned count) {
    XpBoard* b = XpBoardOf(XpPortVariant(), board);
    if (!b) return;
    for (unsigned k = 0; k < XP_PAGE_TABLE; ++k)
        b->pages[k] = pages && k < count ? pages[k] : nullptr;
}

// With registerPaging, the six pages are shown in turn at the first mapped address by stepping the
// window register. Without it, each page is tested at its own pointer and that register is not
// written. A non-zero keepControl leaves the page test bit as it is.
int8_t C_TestMemoryPagesPort(uint8_t board, uint8_t keepControl, uint8_t registerPaging,
                             uint16_t* count, uint8_t* mask) {
    PageTally tally(count, mask);
    XpVariant& v = XpPortVariant();
    if (const int8_t s = pageTestCheck(v, board)) return s;
    XpBoard& b = v.boards[board - 1];
    if (!b.pages[0]) return CARD_NO_WINDOW; // nothing mapped the window's pages
    if (!keepControl) pageTestFlag(v, board, true);
    const uint8_t saved = b.reg0;
    uint8_t value = windowValue(b);
    if (registerPaging) XpWriteRegister(v, board, ISA_REG_WINDOW, value);
    for (unsigned k = 0; k < kPages; ++k) {
        if (wordAnswers(registerPaging ? b.pages[0] : b.pages[k])) tally.hit(k);
        if (!registerPaging) continue;
        value = uint8_t(value - kStepDown);
        XpWriteRegister(v, board, ISA_REG_WINDOW, value);
    }
    if (registerPaging) XpWriteRegister(v, board, ISA_REG_WINDOW, saved);
    if (!keepControl) pageTestFlag(v, board, false);
    return tally.hand();
}
