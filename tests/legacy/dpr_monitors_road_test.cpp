// The bus monitors of a remote slave against the simulated CS firmware (dprfw --personality cs):
// the slots, the claims, the ring reads (the test writing a held ring itself where it wants
// exact indices), the resets and their command words, event mode through hooks of the test's
// own, and CAN frames of python-can on canbusd's socketcand front as monitor records.
#include "dpr_cs_fixture.h"

#include "legacydpr/dpr_si_local.h"

#include "legacydrv/si_api.h"
#include "legacydrv/tl_monitor_record.h"

#include "platform/timed_wait.h"

#include <cstring>
#include <functional>

namespace dprtest {
namespace {

constexpr uint8_t slot(uint8_t type, uint8_t ring) {
    return uint8_t(type << 4 | ring);
}

class Monitors : public DprCsTest {
  protected:
    // The slave's slots as the test wants them (four bytes), or its own.
    void slots(const std::vector<uint8_t>& bytes) {
        for (unsigned s = 0; s < 4; ++s)
            set(mon().slot[s], s < bytes.size() ? bytes[s] : 0);
        set(mon().slotsSet, 1);
        ASSERT_TRUE(legacytest::waitFor([&] {
            for (unsigned s = 0; s < 4; ++s)
                if (board_->loadByte(1, DPR_CS_SLOTS + s) != (s < bytes.size() ? bytes[s] : 0))
                    return false;
            return true;
        }));
    }
    const DprRingDesc& monitorRing(unsigned r) { return dev()->dprBoot->ringE[r]; }
    // Ring r held (the slave leaves it alone) and set by the test: word i of its data is
    // 0x100 * r + i, the indices as given.
    void setRing(unsigned r, uint16_t read, uint16_t write) {
        set(mon().hold[r], 1);
        slaveTurns();
        const DprRingDesc& d = monitorRing(r);
        for (uint32_t i = 0; i < d.size; ++i)
            board_->storeWord(1, d.data + 2 * i, uint16_t(0x100 * r + i));
        board_->storeWord(1, d.read, read);
        board_->storeWord(1, d.write, write);
    }
    // The bytes of `words` words of ring r from word `from` on, wrapping.
    Bytes ringBytes(unsigned r, uint32_t from, uint32_t words) {
        const DprRingDesc& d = monitorRing(r);
        Bytes b;
        for (uint32_t i = 0; i < words; ++i) {
            const uint16_t w = uint16_t(0x100 * r + (from + i) % d.size);
            b.push_back(uint8_t(w));
            b.push_back(uint8_t(w >> 8));
        }
        return b;
    }
    uint16_t readIndexOf(unsigned r) { return board_->loadWord(1, monitorRing(r).read); }
};

class MonitorRings : public Monitors, public ::testing::WithParamInterface<CsDevice> {
  protected:
    void SetUp() override {
        Monitors::SetUp();
        ASSERT_TRUE(startCs(GetParam(), 4));
    }
};

// Whole records as far as the ring holds them, at most the count; the read index after them,
// wrapping at the ring's end (490 words with four channels).
TEST_P(MonitorRings, RingReadsDeliverWholeRecords) {
    const uint16_t cap = monitorRing(0).size;
    ASSERT_EQ(cap, 490);
    struct Row {
        const char* name;
        uint16_t read, write, asked, count, readAfter;
    };
    const Row rows[] = {
        {"empty", 7, 7, 5, 0, 7},
        {"17 words: one record, 8 words stay", 10, 27, 5, 1, 19},
        {"ending at the ring's end", uint16_t(cap - 9), 0, 5, 1, 0},
        {"wrapping", uint16_t(cap - 5), 4, 5, 1, 4},
        {"5 asked, 3 there", 0, 27, 5, 3, 27},
        {"2 asked, 3 there", 0, 27, 2, 2, 18},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        setRing(0, r.read, r.write);
        TLCanMonitorRecord records[5];
        std::memset(records, 0xEE, sizeof records);
        uint16_t count = r.asked;
        EXPECT_EQ(SIACReadCanMonitor(dev(), 0, records, &count, 0), 0);
        EXPECT_EQ(count, r.count);
        EXPECT_EQ(readIndexOf(0), r.readAfter);
        const Bytes got(reinterpret_cast<uint8_t*>(records),
                        reinterpret_cast<uint8_t*>(records) + 18 * count);
        EXPECT_EQ(got, ringBytes(0, r.read, 9u * count));
        if (count < 5) {
            EXPECT_EQ(reinterpret_cast<uint8_t*>(records)[18 * count], 0xEE);
        }
    }
    // Records of 8 bytes from the same words.
    setRing(2, 0, 9);
    TLUartMonitorRecord uart[4];
    uint16_t count = 4;
    EXPECT_EQ(SIACReadUartMonitor(dev(), 2, uart, &count, 0), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(readIndexOf(2), 8);
}

// A count of 0 touches neither the lock nor the DPR; neither does a device without a poll
// thread (no records, resets do nothing).
TEST_P(MonitorRings, NothingToReadTouchesNothing) {
    setRing(0, 0, 18);
    const int requests = g_lockRequests.load();
    board_->clearHostAccesses();
    TLCanMonitorRecord records[2];
    uint16_t count = 0;
    EXPECT_EQ(SIACReadCanMonitor(dev(), 0, records, &count, 0), 0);
    EXPECT_EQ(count, 0);
    dev()->monitoringDisabled = 1;
    count = 2;
    EXPECT_EQ(SIACReadCanMonitor(dev(), 1, records, &count, 1), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(SIACResetCanMonitor(dev(), 0, 0), 0);
    EXPECT_EQ(g_lockRequests.load(), requests);
    EXPECT_TRUE(board_->hostAccesses().empty());
    EXPECT_EQ(readIndexOf(0), 0);
}

INSTANTIATE_TEST_SUITE_P(Devices, MonitorRings, ::testing::Values(CsDevice::Card, CsDevice::Quasar),
                         [](const auto& info) {
                             return info.param == CsDevice::Card ? "Card" : "Quasar";
                         });

class MonitorSlots : public Monitors {
  protected:
    void SetUp() override {
        Monitors::SetUp();
        ASSERT_TRUE(startCs(CsDevice::Card, 4));
    }
    // One record read from the slot or by type; its first word names the ring it came from.
    int readOne(uint16_t selector, uint16_t mode, uint16_t* count) {
        TLCanMonitorRecord record{};
        *count = 1;
        const int r = SIACReadCanMonitor(dev(), selector, &record, count, mode);
        ringOf_ = *count ? record.id[1] : 0xFF;
        return r;
    }
    uint8_t ringOf_ = 0xFF;
};

// Mode != 0 looks for the type (selector 1 CAN1, else CAN2) in the slots in order; a match whose
// ring is busy ends the look; a slot naming a ring above 4 (or one not laid out) is no monitor.
TEST_F(MonitorSlots, ClaimsBySlotAndByType) {
    for (unsigned r = 0; r < 4; ++r)
        setRing(r, 0, 9);
    struct Row {
        const char* name;
        std::vector<uint8_t> slots;
        uint16_t selector, mode;
        uint16_t busyRing; // 0xFF none
        uint16_t count;
        uint8_t ring;
    };
    const Row rows[] = {
        {"selector 2 picks the CAN2 slot", {slot(3, 0), slot(4, 1)}, 2, 1, 0xFF, 1, 1},
        {"selector 1 the CAN1 slot", {slot(3, 0), slot(4, 1)}, 1, 1, 0xFF, 1, 0},
        {"any other selector CAN2", {slot(3, 0), slot(4, 1)}, 7, 1, 0xFF, 1, 1},
        {"busy first match", {slot(3, 2), slot(3, 3)}, 1, 1, 2, 0, 0xFF},
        {"first match free", {slot(3, 2), slot(3, 3)}, 1, 1, 3, 1, 2},
        {"ring 6 is no monitor, by type", {slot(3, 6), slot(3, 3)}, 1, 1, 0xFF, 1, 3},
        {"ring 6 is no monitor, by slot", {slot(3, 6), slot(3, 3)}, 0, 0, 0xFF, 0, 0xFF},
        {"ring 15 is no monitor", {slot(3, 15)}, 0, 0, 0xFF, 0, 0xFF},
        {"a UART slot is no CAN monitor", {slot(1, 1)}, 0, 0, 0xFF, 0, 0xFF},
        {"a slot of no type", {slot(0, 1)}, 0, 0, 0xFF, 0, 0xFF},
        {"slot beyond 3", {slot(3, 1)}, 4, 0, 0xFF, 0, 0xFF},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        slots(r.slots);
        for (unsigned ring = 0; ring < 4; ++ring)
            board_->storeWord(1, monitorRing(ring).read, 0);
        if (r.busyRing != 0xFF) dev()->dprBoot->monitorBusy[r.busyRing] = 1;
        uint16_t count = 0;
        EXPECT_EQ(readOne(r.selector, r.mode, &count), 0);
        EXPECT_EQ(count, r.count);
        if (r.count) {
            EXPECT_EQ(ringOf_, r.ring);
        }
        if (r.busyRing != 0xFF) {
            EXPECT_EQ(dev()->dprBoot->monitorBusy[r.busyRing], 1) << "another's mark stays";
            dev()->dprBoot->monitorBusy[r.busyRing] = 0;
        }
        for (unsigned ring = 0; ring < 4; ++ring)
            EXPECT_EQ(dev()->dprBoot->monitorBusy[ring], 0) << "released";
    }
}

// The UART and type-6 records the slave has go into the rings of their slots, each read by its
// own kind only.
TEST_F(MonitorSlots, UartAndTypeSixRecordsReachTheirRings) {
    slots({slot(3, 0), slot(2, 1), slot(6, 2), slot(1, 3)});
    const Bytes uart2 = counting(8, 0x20), uart1 = counting(8, 0x40), six = counting(18, 0x60);
    ASSERT_TRUE(cs_->pushUart(2, uart2.data()));
    ASSERT_TRUE(cs_->pushUart(1, uart1.data()));
    ASSERT_TRUE(cs_->pushType6(six.data()));
    ASSERT_TRUE(legacytest::waitFor([&] {
        return dprsim::TlScript::get(mon().recordsWritten[1]) == 1 &&
               dprsim::TlScript::get(mon().recordsWritten[2]) == 1 &&
               dprsim::TlScript::get(mon().recordsWritten[3]) == 1;
    }));
    TLCanMonitorRecord can[2];
    uint16_t count = 2;
    EXPECT_EQ(SIACReadCanMonitor(dev(), 2, can, &count, 0), 0);
    EXPECT_EQ(count, 0) << "a type-6 slot is no CAN monitor";
    TLUartMonitorRecord uart[2];
    count = 2;
    EXPECT_EQ(SIACReadUartMonitor(dev(), 2, uart, &count, 1), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(Bytes(uart[0].bytes, uart[0].bytes + 8), uart2);
    count = 2;
    EXPECT_EQ(SIACReadUartMonitor(dev(), 1, uart, &count, 1), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(Bytes(uart[0].bytes, uart[0].bytes + 8), uart1);
    count = 2;
    EXPECT_EQ(SIACReadMonitorType6(dev(), 2, can, &count), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(Bytes(reinterpret_cast<uint8_t*>(can), reinterpret_cast<uint8_t*>(can) + 18), six);
    count = 2;
    EXPECT_EQ(SIACReadMonitorType6(dev(), 1, can, &count), 0);
    EXPECT_EQ(count, 0) << "a UART slot is no type-6 monitor";
}

// A reset writes its command into a slot of its kind and waits for the slave to clear it; a slot
// of another kind gets nothing.
TEST_F(MonitorSlots, ResetsWriteTheirCommandOnlyIntoSlotsOfTheirKind) {
    slots({slot(3, 0), slot(1, 1), slot(6, 2), slot(4, 3)});
    struct Row {
        const char* name;
        std::function<int()> reset;
        unsigned slot;
        uint32_t command; // 0: none written
    };
    const Row rows[] = {
        {"CAN slot, CAN reset", [&] { return SIACResetCanMonitor(dev(), 0, 0); }, 0, 2},
        {"CAN slot, UART reset", [&] { return SIACResetUartMonitor(dev(), 0, 0); }, 0, 0},
        {"UART slot, UART reset", [&] { return SIACResetUartMonitor(dev(), 1, 0); }, 1, 1},
        {"UART slot, CAN reset", [&] { return SIACResetCanMonitor(dev(), 1, 0); }, 1, 0},
        {"type 6, its reset", [&] { return SIACResetMonitorType6(dev(), 2); }, 2, 4},
        {"type 6, a CAN reset", [&] { return SIACResetCanMonitor(dev(), 2, 0); }, 2, 0},
        {"CAN2 slot through the dispatch", [&] { return SIResetCanMonitor(dev(), 3); }, 3, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const uint32_t before = dprsim::TlScript::get(mon().commands[r.slot]);
        board_->clearHostAccesses();
        EXPECT_EQ(r.reset(), 0);
        EXPECT_EQ(dprsim::TlScript::get(mon().commands[r.slot]), before + (r.command ? 1 : 0));
        if (r.command) {
            EXPECT_EQ(dprsim::TlScript::get(mon().lastCommand[r.slot]), r.command);
        } else {
            for (const dprsim::HostAccess& a : board_->hostAccesses())
                EXPECT_FALSE(a.kind == dprsim::HostAccessKind::MemoryWrite &&
                             a.offset == DPR_CS_MONITOR_COMMANDS + 2 * r.slot);
        }
        EXPECT_EQ(board_->loadWord(1, DPR_CS_MONITOR_COMMANDS + 2 * r.slot), 0);
    }
}

// A command word the slave never clears: -3 at the sixth poll after 10,000 ms; the polls do
// not sleep, so the clock ends at the deadline. The word keeps its value. The clock moves once
// the command is written: the slot's claim before it waits too (up to 1,000 ms, seen when the
// test looks while it runs).
TEST_F(MonitorSlots, StuckCommandWordTimesOut) {
    set(mon().keepCommand[0], 1);
    useVirtualClock();
    const uint64_t start = legacytest::g_nowUs.load();
    EXPECT_EQ(runOut([&] { return SIACResetCanMonitor(dev(), 0, 0); },
                     [&] {
                         return board_->loadWord(1, DPR_CS_MONITOR_COMMANDS) ==
                                DPR_CS_MON_RESET_CAN;
                     }),
              SI_SLAVE_TIMEOUT);
    EXPECT_EQ(legacytest::g_nowUs.load(), start + 10'000'000);
    EXPECT_EQ(board_->loadWord(1, DPR_CS_MONITOR_COMMANDS), DPR_CS_MON_RESET_CAN);
    EXPECT_EQ(dev()->dprBoot->monitorBusy[0], 0);
    EXPECT_TRUE(trace_->waitFor("SIAC monitor: command 2 of slot 0 not done within 10000 ms\n"))
        << trace_->all();
}

// What the firmware hands over is checked: a ring index beyond the ring gives 0 records and -3;
// a semaphore it keeps ends the claim at its time; the other rings go on.
TEST_F(MonitorSlots, FirmwareFaultsGiveNoRecords) {
    setRing(1, 0, 9);
    set(mon().hold[0], 0);
    set(mon().badIndex[0], 500 + 1);
    ASSERT_TRUE(
        legacytest::waitFor([&] { return board_->loadWord(1, monitorRing(0).write) == 500; }));
    uint16_t count = 0;
    EXPECT_EQ(readOne(0, 0, &count), SI_SLAVE_TIMEOUT);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(readOne(1, 0, &count), 0);
    EXPECT_EQ(count, 1);
    set(mon().badIndex[0], 0);
    ASSERT_TRUE(
        legacytest::waitFor([&] { return board_->loadWord(1, monitorRing(0).write) == 0; }));
    EXPECT_EQ(readOne(0, 0, &count), 0);
    EXPECT_EQ(count, 0);

    set(cs_->area().holdSemaphore, DPR_CS_SEM_STATUS + 1);
    ASSERT_TRUE(
        legacytest::waitFor([&] { return dprsim::TlScript::get(cs_->area().semaphoreHeld) == 1; }));
    useVirtualClock();
    EXPECT_EQ(runOut([&] { return readOne(1, 1, &count); }, [] { return true; }), SI_SLAVE_TIMEOUT);
    EXPECT_EQ(count, 0);
}

// Event mode: the card driver's stream; an incomplete record's bytes wait for the next read.
struct StreamLog {
    std::mutex m;
    Bytes stream;
    std::vector<std::pair<uint16_t, uint32_t>> waits;
    std::vector<uint16_t> resets;
};
StreamLog g_stream;
uint16_t streamRead(TLDeviceContext*, uint16_t, uint8_t* to, uint16_t room) {
    std::lock_guard<std::mutex> g(g_stream.m);
    const uint16_t n = uint16_t(std::min<size_t>(room, g_stream.stream.size()));
    std::copy_n(g_stream.stream.begin(), n, to);
    g_stream.stream.erase(g_stream.stream.begin(), g_stream.stream.begin() + n);
    return n;
}
uint16_t streamWait(TLDeviceContext*, uint16_t event, uint32_t ms) {
    std::lock_guard<std::mutex> g(g_stream.m);
    g_stream.waits.emplace_back(event, ms);
    return 0;
}
void streamReset(TLDeviceContext*, uint16_t ring) {
    std::lock_guard<std::mutex> g(g_stream.m);
    g_stream.resets.push_back(ring);
}

TEST_F(MonitorSlots, EventModeKeepsThePartOfARecordForTheNextRead) {
    DPRBootState* s = dev()->dprBoot;
    {
        std::lock_guard<std::mutex> g(g_stream.m);
        g_stream.waits.clear();
        g_stream.resets.clear();
        g_stream.stream = counting(25, 0);
    }
    s->postStartActive = 1;
    s->eventWait = streamWait;
    s->monitorStream = streamRead;
    s->monitorStreamReset = streamReset;
    TLCanMonitorRecord records[3];
    uint16_t count = 3;
    EXPECT_EQ(SIACReadCanMonitor(dev(), 1, records, &count, 1), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(Bytes(reinterpret_cast<uint8_t*>(records), reinterpret_cast<uint8_t*>(records) + 18),
              counting(18, 0));
    EXPECT_EQ(s->monitorLeftoverCount[0], 7);
    {
        std::lock_guard<std::mutex> g(g_stream.m);
        const Bytes more = counting(11, 25);
        g_stream.stream.assign(more.begin(), more.end());
    }
    count = 3;
    EXPECT_EQ(SIACReadCanMonitor(dev(), 1, records, &count, 1), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(Bytes(reinterpret_cast<uint8_t*>(records), reinterpret_cast<uint8_t*>(records) + 18),
              counting(18, 18));
    // An empty stream: the driver's wait (event 4 + ring) until 10,000 ms have passed, then no
    // records; the bytes that came stay for the next read.
    {
        std::lock_guard<std::mutex> g(g_stream.m);
        g_stream.stream = {0x55, 0x66};
    }
    useVirtualClock();
    const uint64_t start = legacytest::g_nowUs.load();
    count = 3;
    // The clock moves once the stream's wait is under way (its first event wait made) and is
    // the one in sight: the claim before it waits too (up to 1,000 ms) when the slave holds the
    // status semaphore at that moment.
    const auto streamWaiting = [&] {
        {
            std::lock_guard<std::mutex> g(g_stream.m);
            if (g_stream.waits.empty()) return false;
        }
        return plat::earliestTimedWaitDeadlineUs() == start + 10'000'000;
    };
    EXPECT_EQ(
        runOut([&] { return SIACReadCanMonitor(dev(), 1, records, &count, 1); }, streamWaiting), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(s->monitorLeftoverCount[0], 2);
    EXPECT_EQ(legacytest::g_nowUs.load(), start + 10'000'000);
    {
        std::lock_guard<std::mutex> g(g_stream.m);
        ASSERT_FALSE(g_stream.waits.empty());
        EXPECT_EQ(g_stream.waits.front(), (std::pair<uint16_t, uint32_t>{4, 10000}));
    }
    // A reset clears them and resets the driver's stream.
    plat::setPauseHook(nullptr);
    plat::setMonoUsSource(nullptr);
    EXPECT_EQ(SIACResetCanMonitor(dev(), 0, 0), 0);
    EXPECT_EQ(s->monitorLeftoverCount[0], 0);
    std::lock_guard<std::mutex> g(g_stream.m);
    EXPECT_EQ(g_stream.resets, (std::vector<uint16_t>{0}));
}

// Frames that python-can sends through canbusd's socketcand front arrive as monitor records of
// the slave's CAN controller, with their identifiers, data and order.
TEST_F(Monitors, FramesOfAnIndependentPeerBecomeMonitorRecords) {
    ASSERT_TRUE(startCanBuses());
    ASSERT_TRUE(startCs(CsDevice::Card, 2, true));
    const std::vector<std::string> frames = {"123#0102", "7DF#0201050000000000", "18DB33F1#AABBCC",
                                             "000#", "7FF#FFFFFFFFFFFFFFFF"};
    std::vector<std::string> args = {PEER_SOCKETCAND, std::to_string(socketcandPort_), "can0"};
    args.insert(args.end(), frames.begin(), frames.end());
    testkit::CChildProcess peer;
    ASSERT_TRUE(peer.start("/usr/bin/python3", args, {}, tmp_.file("peer.log")));
    if (!peer.waitForLog("frames sent", 20000)) {
        if (testkit::readFile(tmp_.file("peer.log")).find("SKIP") != std::string::npos)
            GTEST_SKIP() << "python3-can is not installed for /usr/bin/python3";
        FAIL() << testkit::readFile(tmp_.file("peer.log"));
    }
    std::vector<TLCanMonitorRecord> got;
    ASSERT_TRUE(legacytest::waitFor([&] {
        TLCanMonitorRecord records[8];
        uint16_t count = 8;
        EXPECT_EQ(SIReadCanMonitor(dev(), 1, records, &count, 1), 0);
        got.insert(got.end(), records, records + count);
        return got.size() >= frames.size();
    }));
    peer.stop(SIGTERM);
    struct Want {
        uint32_t id;
        bool extended;
        Bytes data;
    };
    const Want want[] = {{0x123, false, {1, 2}},
                         {0x7DF, false, {2, 1, 5, 0, 0, 0, 0, 0}},
                         {0x18DB33F1, true, {0xAA, 0xBB, 0xCC}},
                         {0x000, false, {}},
                         {0x7FF, false, Bytes(8, 0xFF)}};
    ASSERT_EQ(got.size(), std::size(want));
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(TLMonitorId(got[i]), want[i].id);
        EXPECT_EQ((got[i].flags & TL_MON_FLAG_29BIT) != 0, want[i].extended);
        EXPECT_EQ(got[i].flags & TL_MON_KIND_MASK, TL_MON_KIND_RECEIVED);
        EXPECT_EQ(Bytes(got[i].data, got[i].data + got[i].length), want[i].data);
    }
    // Nothing of can0 on the CAN2 monitor.
    TLCanMonitorRecord other[2];
    uint16_t count = 2;
    EXPECT_EQ(SIReadCanMonitor(dev(), 2, other, &count, 1), 0);
    EXPECT_EQ(count, 0);
}

} // namespace
} // namespace dprtest
