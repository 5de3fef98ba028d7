// Windows: the selected page at a fixed address, a page the board does not have, and the
// hardware semaphores behind the page, reached by plain loads and stores as on the card.
#include "windrv_fixture.h"

#include "../src/trapped_pages.h"

#include <atomic>
#include <thread>

using windrvtest::WindrvTest;

namespace {

// Checks the mapped window with one- and two-byte loads and stores while the test plays the card
// through the board file. The page register decides what the window shows, and the pointer stays
// the same across a switch. Absent pages and semaphore registers depend on trapped accesses, so
// those tests skip where the machine has none. The helpers use acquire loads and release stores,
// each exactly as wide as its name says, because the width matters to a register.
uint8_t load8(uint8_t* w, uint32_t offset) {
    return std::atomic_ref<uint8_t>(w[offset]).load(std::memory_order_acquire);
}
void store8(uint8_t* w, uint32_t offset, uint8_t v) {
    std::atomic_ref<uint8_t>(w[offset]).store(v, std::memory_order_release);
}
// The offset must be even, since atomic_ref needs an aligned object. 0x3FFE is thus the last word
// of a 16 KB page.
uint16_t load16(uint8_t* w, uint32_t offset) {
    return std::atomic_ref<uint16_t>(*reinterpret_cast<uint16_t*>(w + offset))
        .load(std::memory_order_acquire);
}
void store16(uint8_t* w, uint32_t offset, uint16_t v) {
    std::atomic_ref<uint16_t>(*reinterpret_cast<uint16_t*>(w + offset))
        .store(v, std::memory_order_release);
}

} // namespace

TEST_F(WindrvTest, PageWriteKeepsTheWindowAddressAndShowsTheOtherPage) {
    marker("CRVdrv");
    dprsim::BoardFile& card = board(1, 2);
    // Different bytes at the same offset let one load tell which page is showing.
    card.storeByte(1, 0x40, 0xA1);
    card.storeByte(2, 0x40, 0xB2);
    const int32_t h = open(WIN_DEVICE_CARD_DRIVER);
    uint8_t* w = map(h);
    ASSERT_NE(w, nullptr);
    // The second window is mapped before the page switch, so the test can see an existing mapping
    // change too.
    uint8_t* second = map(h);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, w);
    EXPECT_EQ(load8(w, 0x40), 0xA1);
    store8(w, 0x41, 0x77);
    EXPECT_EQ(card.loadByte(1, 0x41), 0x77) << "the window is the board's memory";
    ASSERT_TRUE(writePort(h, DPR_PORT_PAGE, 2));
    EXPECT_EQ(load8(w, 0x40), 0xB2) << "same address, other page";
    EXPECT_EQ(load8(second, 0x40), 0xB2) << "every window of the board follows the register";
    ASSERT_TRUE(writePort(h, DPR_PORT_PAGE, 1));
    // Page 1 kept the byte while page 2 was showing.
    EXPECT_EQ(load8(w, 0x41), 0x77);
    const WinDevAddr a = WinDevAddr(uintptr_t(second));
    // Starting at 99 proves that the call itself writes the 0.
    uint32_t returned = 99;
    // The direct call is needed for the returned count, which the fixture's control() drops.
    EXPECT_EQ(windev_control(h, WIN_DPR_UNMAP_WINDOW, &a, sizeof a, nullptr, 0, &returned), 1);
    EXPECT_EQ(returned, 0u);
    EXPECT_FALSE(control(h, WIN_DPR_UNMAP_WINDOW, &a, sizeof a, nullptr, 0)) << "only once";
}

TEST_F(WindrvTest, PageTheBoardDoesNotHaveReadsFFAndLosesWrites) {
    if (!windrv::trapsAvailable()) GTEST_SKIP() << "no write emulation on this machine";
    marker("CRVdrv");
    dprsim::BoardFile& card = board(1, 2);
    const int32_t h = open(WIN_DEVICE_CARD_DRIVER);
    uint8_t* w = map(h);
    ASSERT_NE(w, nullptr);
    // With two pages on the board, 3 and 6 lie past the end and 0 is no page number. Selecting
    // them still succeeds; the accesses are what come to nothing.
    for (uint16_t page : {3, 0, 6}) {
        ASSERT_TRUE(writePort(h, DPR_PORT_PAGE, page));
        store8(w, 0, 0x55);
        EXPECT_EQ(load8(w, 0), 0xFF) << page;
        // The last word of the page is tried as well as the first byte, so both ends of the range
        // are covered.
        store16(w, 0x3FFE, 0x1234);
        EXPECT_EQ(load16(w, 0x3FFE), 0xFFFF) << page;
    }
    // Back on a real page, the same store must stick, which shows that the window has returned to
    // plain memory.
    ASSERT_TRUE(writePort(h, DPR_PORT_PAGE, 2));
    store8(w, 0, 0x55);
    EXPECT_EQ(load8(w, 0), 0x55);
    // The checks use page 1 at 0 and page 2 at 0x3FFE, because page 2 at 0 has just been given
    // 0x55 on purpose.
    EXPECT_EQ(card.loadByte(1, 0), 0x00) << "nothing of the lost writes reached a page";
    EXPECT_EQ(card.loadWord(2, 0x3FFE), 0x0000);
}

TEST_F(WindrvTest, WindowSemaphoresFollowBothSides) {
    if (!windrv::trapsAvailable()) GTEST_SKIP() << "no semaphore emulation on this machine";
    marker("CRVdrv");
    dprsim::BoardFile& card = board(1, 1);
    const int32_t h = open(WIN_DEVICE_CARD_DRIVER);
    uint8_t* w = map(h);
    ASSERT_NE(w, nullptr);
    // A semaphore reads 0 while the PC holds it and 1 otherwise. A 1 therefore does not tell a
    // free semaphore from one the card holds, which is why the owner is also asked on the card's
    // side.
    const uint32_t s0 = DPR_SEMAPHORE_OFFSET_OF(0), s5 = DPR_SEMAPHORE_OFFSET_OF(5);
    EXPECT_EQ(load16(w, s0), 1u);
    store16(w, s0, DPR_SEMAPHORE_REQUEST);
    EXPECT_EQ(load16(w, s0), 0u) << "granted";
    EXPECT_EQ(card.owner(0), uint32_t(dprsim::Side::Host));
    EXPECT_FALSE(card.request(dprsim::Side::Card, 0));
    store16(w, s0, DPR_SEMAPHORE_REQUEST);
    EXPECT_EQ(load16(w, s0), 0u) << "asking again while holding it keeps it";
    store16(w, s0, DPR_SEMAPHORE_RELEASE);
    EXPECT_EQ(load16(w, s0), 1u);
    ASSERT_TRUE(card.request(dprsim::Side::Card, 5));
    store16(w, s5, DPR_SEMAPHORE_REQUEST);
    EXPECT_EQ(load16(w, s5), 1u) << "the card holds it";
    store16(w, s5, DPR_SEMAPHORE_RELEASE);
    // Once the card lets go, the PC still reads 1: the refused request left nothing behind, and a
    // new one is needed to get the semaphore.
    card.release(dprsim::Side::Card, 5);
    EXPECT_EQ(load16(w, s5), 1u) << "nothing was kept waiting";
    store16(w, s5, DPR_SEMAPHORE_REQUEST);
    EXPECT_EQ(load16(w, s5), 0u);
    EXPECT_EQ(load8(w, DPR_SPACE_BYTES), 0xFF) << "nothing behind the eight registers";
}

// Threads of the PC take their own semaphores through one window while the card takes another:
// no request or release is lost, whatever the threads do at the same time.
TEST_F(WindrvTest, SemaphoreAccessesOfManyThreadsAreEachTaken) {
    if (!windrv::trapsAvailable()) GTEST_SKIP() << "no semaphore emulation on this machine";
    marker("CRVdrv");
    dprsim::BoardFile& card = board(1, 1);
    const int32_t h = open(WIN_DEVICE_CARD_DRIVER);
    uint8_t* w = map(h);
    ASSERT_NE(w, nullptr);
    std::atomic<int> wrong{0};
    std::atomic<bool> stop{false};
    // The card works on semaphore 7, which no PC thread touches. A refusal in the threads below
    // can then only mean a lost or mixed-up access, not a real conflict.
    std::thread cardSide([&] {
        while (!stop.load()) {
            if (card.request(dprsim::Side::Card, 7)) card.release(dprsim::Side::Card, 7);
        }
    });
    std::vector<std::thread> threads;
    for (unsigned n = 0; n < 4; ++n) {
        threads.emplace_back([&, n] {
            // Each thread has its own semaphore, so after a request it must read 0 and after a
            // release 1. Four threads with 500 rounds of four accesses make 8000 accesses.
            const uint32_t at = DPR_SEMAPHORE_OFFSET_OF(n);
            for (int i = 0; i < 500; ++i) {
                store16(w, at, DPR_SEMAPHORE_REQUEST);
                if (load16(w, at) != 0) ++wrong;
                store16(w, at, DPR_SEMAPHORE_RELEASE);
                if (load16(w, at) != 1) ++wrong;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    // The card's loop ends only on this flag, so it is set before the join. It is set after the PC
    // threads have finished, which keeps both sides busy throughout.
    stop = true;
    cardSide.join();
    EXPECT_EQ(wrong.load(), 0);
    // Owner 0 means that neither side holds it.
    for (unsigned n = 0; n < 4; ++n)
        EXPECT_EQ(card.owner(n), 0u) << n;
}
