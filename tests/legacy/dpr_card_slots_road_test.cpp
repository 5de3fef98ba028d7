// The maker's driver's card slots: which request carries a port or a piece of memory, and the
// read without a destination, and the access layer over the slots and over the window.
#include "dpr_fixture.h"

#include "legacydpr/dpr_access.h"
#include "legacydpr/dpr_card_slots.h"

#include "dpr/dpr_layout.h"

#include <cstring>

using dprtest::DprTest;

namespace {

windrv::Request lastRequest() {
    const auto all = windrv::journal();
    return all.empty() ? windrv::Request{} : all.back();
}

} // namespace

TEST_F(DprTest, MemorySlotsUseWordRequestsOnlyForEvenOffsetAndLength) {
    marker("CRVdrv");
    ASSERT_TRUE(startBoard(1, 1, DPR_CONFIG_MASTER));
    ASSERT_TRUE(startBoard(2, 1, 0));
    ASSERT_EQ(DPRAMDriverOpen(nullptr, nullptr, nullptr, nullptr, DPRAM_MODE_CARD_DRIVER), 0);
    // The page count left each board on the last page it tried; page 1 is the one there is.
    DrvWritePort(DPR_PORT_PAGE, 1);
    DrvWritePort(DPR_PORT_PAGE | 1, 1);
    const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
    struct Row {
        uint16_t board, offset, length;
        uint32_t code, count;
    };
    const Row rows[] = {
        {0, 0x100, 6, WIN_DPR_MEM_WORD_WRITE, 3},
        {0, 0x101, 4, WIN_DPR_MEM_BYTE_WRITE, 4},
        {0, 0x100, 5, WIN_DPR_MEM_BYTE_WRITE, 5},
        {1, 0x200, 2, WIN_DPR_MEM_WORD_WRITE + WIN_DPR_BOARD2, 1},
    };
    for (const Row& r : rows) {
        windrv::clearJournal();
        DrvWriteMemory(r.board, data, r.offset, r.length);
        const windrv::Request w = lastRequest();
        EXPECT_EQ(w.code, r.code) << r.offset << "/" << r.length;
        EXPECT_EQ(w.offset, r.offset);
        EXPECT_EQ(w.count, r.count);
        EXPECT_TRUE(w.ok);
        uint8_t back[6] = {};
        EXPECT_EQ(DrvReadMemory(r.board, back, r.offset, r.length), 0u);
        EXPECT_EQ(lastRequest().code, r.code - 4) << "the read of the same form";
        EXPECT_EQ(std::memcmp(back, data, r.length), 0);
    }
    EXPECT_EQ(DrvReadMemory(0, nullptr, 0x100, 2), 0x0201u);
    EXPECT_EQ(DrvReadMemory(0, nullptr, 0x101, 3), 0x040302u);
    EXPECT_EQ(DrvReadMemory(1, nullptr, 0x200, 4), 0x00000201u);
    windrv::clearJournal();
    EXPECT_EQ(DrvReadMemory(0, nullptr, 0x100, 8), 0u) << "8 bytes do not fit the value";
    EXPECT_EQ(DrvReadMemory(2, nullptr, 0x100, 2), 0u) << "no board 3";
    DrvWriteMemory(0, nullptr, 0x100, 2);
    EXPECT_TRUE(windrv::journal().empty()) << "nothing was read or written";
}

TEST_F(DprTest, PortSlotsChooseTheBoardByBitZero) {
    marker("CRVdrv");
    ASSERT_TRUE(startBoard(1, 1, DPR_CONFIG_MASTER | 1));
    ASSERT_TRUE(startBoard(2, 1, 2));
    ASSERT_EQ(DPRAMDriverOpen(nullptr, nullptr, nullptr, nullptr, DPRAM_MODE_CARD_DRIVER), 0);
    EXPECT_EQ(DrvReadPort(DPR_PORT_CONFIG), DPR_CONFIG_MASTER | 1);
    EXPECT_EQ(DrvReadPort(DPR_PORT_CONFIG | 1), 2) << "board 2";
    EXPECT_EQ(lastRequest().code, WIN_DPR_PORT_READ + WIN_DPR_BOARD2);
    EXPECT_EQ(lastRequest().offset, DPR_PORT_CONFIG);
    DrvWritePort(20 | 1, 0x33);
    EXPECT_EQ(card(2)->reg(20), 0x33);
    EXPECT_EQ(card(1)->reg(20), 0u);
    EXPECT_EQ(DrvReadPort(DPR_PORTS), 0) << "no such port";
    DrvClose();
    EXPECT_EQ(DrvReadPort(DPR_PORT_CONFIG), 0) << "closed";
    EXPECT_EQ(DPRAMDriverSnapshot().handle, -1);
}

// One board, reached once through a mapped window and once through the card slots as hooks:
// both see the same bytes and the same semaphores.
TEST_F(DprTest, WindowAndHookFormsReachTheSameBoard) {
    marker("CRVdrv");
    ASSERT_TRUE(startBoard(1, 1, DPR_CONFIG_MASTER));
    ASSERT_EQ(DPRAMDriverOpen(nullptr, nullptr, nullptr, nullptr, DPRAM_MODE_CARD_DRIVER), 0);
    TLDeviceContext window{};
    ASSERT_EQ(DPRAMMapWindow(1, &window.dprWindow), 0);
    window.dprSemaphores = DPR_SEMAPHORES;
    TLDeviceContext hooks{};
    hooks.dprBoard = 0;
    hooks.dprWrite = DrvWriteMemory;
    hooks.dprRead = DrvReadMemory;
    hooks.dprSemaphores = DPR_SEMAPHORES;
    DPRWrite32(&window, 0x300, 0x11223344);
    EXPECT_EQ(DPRRead32(&hooks, 0x300), 0x11223344u);
    const uint8_t odd[3] = {7, 8, 9};
    ASSERT_TRUE(DPRWriteBlock(&hooks, 0x401, odd, 3));
    uint8_t back[3] = {};
    ASSERT_TRUE(DPRReadBlock(&window, 0x401, back, 3));
    EXPECT_EQ(std::memcmp(back, odd, 3), 0);
    EXPECT_EQ(DPRRead16(&hooks, 0x10), DPRRead16(&window, 0x10)) << "what dprfw wrote";

    auto board = card(1);
    ASSERT_TRUE(board);
    DPRWriteSemaphore(&hooks, 2, DPR_SEMAPHORE_REQUEST);
    EXPECT_EQ(DPRReadSemaphore(&hooks, 2), 0);
    EXPECT_FALSE(board->request(dprsim::Side::Card, 2));
#if defined(__x86_64__)
    // The window's semaphore page is emulated by write traps, which only x86-64 has here.
    EXPECT_EQ(DPRReadSemaphore(&window, 2), 0) << "one host side";
    DPRWriteSemaphore(&window, 2, DPR_SEMAPHORE_RELEASE);
    EXPECT_TRUE(board->request(dprsim::Side::Card, 2));
    EXPECT_EQ(DPRReadSemaphore(&window, 2), 1);
#else
    DPRWriteSemaphore(&hooks, 2, DPR_SEMAPHORE_RELEASE);
    EXPECT_TRUE(board->request(dprsim::Side::Card, 2));
    EXPECT_EQ(DPRReadSemaphore(&hooks, 2), 1);
#endif
}
