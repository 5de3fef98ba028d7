// The start-up of a slave that runs the transport-layer operating code, against the simulated
// TL slave of dprfw: the ready word, the channel count in the width of the letter, the start
// word and command 5, the identity (Quasar only), the poll thread and the time synchronisation;
// and a slave that does not start: the two windows of 10,000 ms on the virtual clock; the
// synchronisation's bounded wait for a tick of the processor clock.
#include "dpr_tl_fixture.h"

#include "legacydpr/dpr_tl_layout.h"

#include "legacydrv/os_layer.h"

#include "platform/clock.h"

#include <atomic>
#include <cstring>
#include <future>

using dprsim::TlStart;
using dprtest::DprTlTest;

namespace {

bool logged(const std::vector<dprsim::TlLogEntry>& log, uint8_t command) {
    for (const auto& e : log)
        if (e.command == command) return true;
    return false;
}

} // namespace

TEST_F(DprTlTest, QuasarTakesItsCountAsTwoBytesAndReportsItsIdentity) {
    ASSERT_TRUE(startTlBoard());
    ASSERT_TRUE(openQuasar());
    EXPECT_EQ(TLACConfigureSlave(dev(), 0x10, 0x100), SI_OK);
    EXPECT_EQ(dev()->localSlave, 1);
    EXPECT_EQ(get(area().countBytes), 2u);
    EXPECT_EQ(get(area().countValue), 0x100u);
    EXPECT_EQ(get(area().startFlags), 0x10u);
    EXPECT_EQ(get(area().started), 1u);
    ASSERT_NE(dev()->cardDpr, nullptr);
    EXPECT_NE(dev()->cardDpr->pollThread, nullptr) << "the card polls its monitors";
    EXPECT_TRUE(logged(script_->logAfter(0), 0x3F)) << "the time synchronised";

    EXPECT_EQ(dev()->identityRead, 1);
    EXPECT_EQ(dev()->identity.status, 1);
    EXPECT_EQ(dev()->identity.version, 0x0123);
    EXPECT_EQ(dev()->identity.build, 20240517u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(dev()->identity.record)), "dprfw tl slave");
    uint16_t version = 0, high = 0, low = 0, kind = 0, zero = 9;
    EXPECT_EQ(TLACGetSlaveVersion(dev(), &version, &high, &low, &kind, &zero), TL_OK);
    EXPECT_EQ(version, 0x0123);
    EXPECT_EQ(high, 2024);
    EXPECT_EQ(low, 517);
    EXPECT_EQ(kind, 0x30);
    EXPECT_EQ(zero, 0);
}

// A card takes its count as one byte and lays out as many channel areas; its identity has no
// place in its layout and stays unread.
TEST_F(DprTlTest, CardTakesItsCountAsOneByteAndLaysOutItsAreas) {
    struct Row {
        uint16_t areas;
        uint32_t uart1, can2, can1, canBytes;
    };
    for (const Row& r : {Row{4, 596, 1464, 8870, 7404}, Row{123, 15352, 16220, 16248, 26}}) {
        SCOPED_TRACE(r.areas);
        newDevice();
        stopBoards();
        DPRAMDriverClose();
        ASSERT_TRUE(startTlBoard());
        ASSERT_TRUE(openCard());
        EXPECT_EQ(TLACConfigureSlave(dev(), 4, r.areas), SI_OK);
        // The card's poll thread takes the device lock for each look: a lock the start kept
        // would never come free.
        EXPECT_TRUE(legacytest::waitFor([] { return dprtest::g_deviceHolders.load() == 0; }))
            << "the device lock is free";
        EXPECT_EQ(get(area().countBytes), 1u);
        EXPECT_EQ(get(area().countValue), r.areas);
        EXPECT_EQ(get(area().startFlags), 4u);
        EXPECT_EQ(dev()->identityRead, 0);
        TLCardContext* card = dev()->cardDpr;
        ASSERT_NE(card, nullptr);
        DprTlLayout layout;
        ASSERT_TRUE(TLDprLayoutOfCard(card, &layout));
        EXPECT_EQ(layout.monitor[DPR_TL_UART1].countWord, r.uart1);
        EXPECT_EQ(layout.monitor[DPR_TL_CAN2].countWord, r.can2);
        EXPECT_EQ(layout.monitor[DPR_TL_CAN1].countWord, r.can1);
        EXPECT_EQ(layout.monitor[DPR_TL_CAN1].data + r.canBytes, 16276u) << "ends the TL area";
        EXPECT_EQ(card->dprMonitors[TL_MON_CAN1].sizeBytes, r.canBytes);
        EXPECT_EQ(card->monitorCopies[TL_MON_CAN2].capacity, r.canBytes / 18);
        EXPECT_EQ(card->dprMonitors[TL_MON_UART2].sizeBytes, 432u);
    }
}

TEST_F(DprTlTest, MissingReadyWordEndsAfterTwoWindowsWithTheDeviceLockFree) {
    ASSERT_TRUE(startTlBoard(TlStart::Silent));
    ASSERT_TRUE(openCard());
    useVirtualClock();
    const uint64_t start = legacytest::g_nowUs;
    EXPECT_EQ(runOutWaits([&] { return TLACConfigureSlave(dev(), 0, 4); }, 2),
              SI_SLAVE_BOOT_TIMEOUT);
    EXPECT_EQ(legacytest::g_nowUs - start, 20'000'000u) << "two windows of 10,000 ms";
    EXPECT_EQ(dprtest::g_deviceHolders.load(), 0);
    EXPECT_NE(dev()->cardDpr, nullptr) << "the card context stays";
    EXPECT_EQ(dev()->localSlave, 1);
    EXPECT_EQ(get(area().countSeen), 0u);
}

// The start word shown before the ready word does not count: the count goes to the slave once
// the ready word shows, and then the start word is awaited again, in vain.
TEST_F(DprTlTest, StartWordBeforeTheReadyWordDoesNotStartTheSlave) {
    ASSERT_TRUE(startTlBoard(TlStart::StartWordFirst));
    ASSERT_TRUE(openCard());
    useVirtualClock();
    auto result = std::async(std::launch::async, [&] { return TLACConfigureSlave(dev(), 0, 4); });
    ASSERT_TRUE(legacytest::waitFor([&] { return get(area().countSeen) == 1; }));
    for (int window = 0; window < 2; ++window) {
        ASSERT_TRUE(legacytest::waitFor([] { return plat::timedWaiters() == 1; }));
        const uint64_t deadline = plat::earliestTimedWaitDeadlineUs();
        legacytest::g_nowUs = deadline;
        ASSERT_TRUE(legacytest::waitFor([&] {
            return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready ||
                   plat::earliestTimedWaitDeadlineUs() > deadline;
        }));
    }
    EXPECT_EQ(result.get(), SI_SLAVE_BOOT_TIMEOUT);
    EXPECT_EQ(get(area().countValue), 4u);
    EXPECT_EQ(get(area().started), 0u);
    EXPECT_FALSE(logged(script_->logAfter(0), 5)) << "no start command";
    EXPECT_EQ(dprtest::g_deviceHolders.load(), 0);
}

TEST_F(DprTlTest, ClockSetBackRestartsTheWindow) {
    ASSERT_TRUE(startTlBoard(TlStart::Silent));
    ASSERT_TRUE(openQuasar());
    useVirtualClock();
    auto result = std::async(std::launch::async, [&] { return TLACConfigureSlave(dev(), 0, 1); });
    ASSERT_TRUE(legacytest::waitFor([] { return plat::timedWaiters() == 1; }));
    const uint64_t first = plat::earliestTimedWaitDeadlineUs();
    legacytest::g_nowUs = legacytest::g_nowUs - 3'000'000;
    const uint64_t restarted = legacytest::g_nowUs + 10'000'000;
    ASSERT_TRUE(legacytest::waitFor([&] {
        return plat::earliestTimedWaitDeadlineUs() == restarted;
    })) << "the window starts again from the earlier time";
    EXPECT_LT(restarted, first);
    // Just before the new end: the wait goes on (a window measured across the step back would
    // have ended at once).
    legacytest::g_nowUs = restarted - 1000;
    ASSERT_TRUE(legacytest::waitFor([&] {
        return plat::timedWaiters() == 1 && plat::earliestTimedWaitDeadlineUs() == restarted;
    }));
    EXPECT_EQ(result.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    EXPECT_EQ(plat::earliestTimedWaitDeadlineUs(), restarted);
    legacytest::g_nowUs = restarted;
    ASSERT_TRUE(
        legacytest::waitFor([&] { return plat::earliestTimedWaitDeadlineUs() > restarted; }));
    legacytest::g_nowUs = plat::earliestTimedWaitDeadlineUs();
    EXPECT_EQ(result.get(), SI_SLAVE_BOOT_TIMEOUT);
}

TEST_F(DprTlTest, StartOfAnotherLetterIsRefused) {
    TLDeviceContext osprey{};
    osprey.letter = TL_LETTER_OSPREY;
    EXPECT_EQ(TLACConfigureSlave(&osprey, 0, 1), SI_INVALID_PARAMETER);
    EXPECT_EQ(osprey.localSlave, 0);
}

namespace {

std::atomic<int> g_clockLooks{0};
uint32_t standingClock() {
    ++g_clockLooks;
    return 4242;
}
// Ticks from 100 to 101 at its fourth look.
uint32_t tickingClock() {
    return ++g_clockLooks > 3 ? 101 : 100;
}

} // namespace

// The synchronisation goes out right after a tick of the processor clock; a clock that does
// not tick holds it for TL_SYNC_TICK_SPIN_MS of real time, no longer, and then it goes out all
// the same.
TEST_F(DprTlTest, TimeSynchronisationAwaitsTheNextTickForABoundedTime) {
    ASSERT_TRUE(startTlBoard());
    ASSERT_TRUE(openQuasar());
    ASSERT_EQ(TLACConfigureSlave(dev(), 0, 4), SI_OK);
    TLCardContext* card = dev()->cardDpr;
    ASSERT_NE(card, nullptr);
    struct Row {
        const char* name;
        OSProcessClockSource clock;
        uint32_t timeBase;
        bool spunOut;
    };
    for (const Row& r :
         {Row{"standing", standingClock, 4242, true}, Row{"ticking", tickingClock, 101, false}}) {
        SCOPED_TRACE(r.name);
        g_clockLooks = 0;
        const uint32_t seq = script_->lastSeq();
        OSSetProcessClockSource(r.clock);
        const uint64_t start = plat::systemMonoUs();
        auto result = std::async(std::launch::async, [&] { return TLACSyncTime(card, dev(), 1); });
        const bool ended = result.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        const uint64_t tookUs = plat::systemMonoUs() - start;
        OSSetProcessClockSource(nullptr);
        ASSERT_TRUE(ended) << "the wait for the tick is bounded";
        EXPECT_EQ(result.get(), TL_OK);
        EXPECT_TRUE(logged(script_->logAfter(seq), 0x3F)) << "the command went out";
        EXPECT_EQ(card->timeBase.load(), r.timeBase);
        if (r.spunOut) {
            EXPECT_GE(tookUs, uint64_t(TL_SYNC_TICK_SPIN_MS) * 1000);
            EXPECT_GT(g_clockLooks.load(), 3);
        } else {
            EXPECT_EQ(g_clockLooks.load(), 5) << "four looks for the tick, one for the base";
        }
    }
}
