// The bus monitors of a started TL slave with its poll thread, against dprfw's TL slave on
// canbusd: frames of a paced bus and UART records of the script reach the card's rings in
// order, a count word beyond the buffer copies only the buffer, the resets, the monitors'
// stop, start and clear, the trigger; and the local-slave forms the Quasar takes in normal
// operation. Real clock: the poll thread paces itself; every wait is a condition with a
// deadline.
#include "dpr_tl_fixture.h"

#include "legacydpr/dpr_access.h"
#include "legacydpr/dpr_si_local.h"
#include "legacydpr/dpr_tl_monitor.h"
#include "legacydpr/dpr_tl_settings.h"

#include "legacydrv/bic_api.h"
#include "legacydrv/os_layer.h"

#include "canbus/CanBusClient.h"
#include "dpr/dpr_tl_area.h"

#include <cstring>
#include <mutex>
#include <vector>

using dprtest::DprTlTest;

namespace {

// DPR offsets (window) of the Quasar's CAN1 and UART1 count words.
constexpr uint32_t kCan1Count = 6 + 15126;
constexpr uint32_t kUart1Count = 6 + 13108;

// The whole number travels in the first four data bytes, while the identifier repeats after 0x600
// frames and stays within 0x100 to 0x6FF, so that it fits 11 bits.
canbus::CanFrame numbered(uint32_t n) {
    canbus::CanFrame f;
    f.id = 0x100 + n % 0x600;
    f.len = 8;
    std::memcpy(f.data, &n, sizeof n);
    return f;
}

uint32_t numberOf(const TLCanMonitorRecord& r) {
    uint32_t n;
    std::memcpy(&n, r.data, sizeof n);
    return n;
}

// The poll thread moves records from the slave's DPR buffers to the card's rings while the tests
// run. Tests therefore feed the slave through the script or the bus, wait for a condition, and
// read the rings through the API calls or look at their indices. Commands are checked against the
// slave's log from a moving mark, as in the mailbox tests.
class DprTlMonitorTest : public DprTlTest {
  protected:
    // A started Quasar with its poll thread; its CAN controllers on can0 and can1 of a paced
    // canbusd when `buses`.
    void start(bool buses = false) {
        if (buses) {
            // The buses come first, because the board is started with its controllers on can0 and
            // can1.
            ASSERT_TRUE(startBuses(true));
        }
        ASSERT_TRUE(startTlBoard(dprsim::TlStart::Normal, buses));
        ASSERT_TRUE(openQuasar());
        ASSERT_EQ(TLACConfigureSlave(dev(), 0, 4), SI_OK);
        // Without the poll thread nothing would reach the rings, and each later wait would only
        // run into its deadline.
        ASSERT_NE(card()->pollThread, nullptr);
        seq_ = script_->lastSeq();
    }
    TLCardContext* card() { return dev()->cardDpr; }
    std::vector<dprsim::TlLogEntry> taken() {
        auto log = script_->logAfter(seq_);
        seq_ = script_->lastSeq();
        return log;
    }
    // The page is selected and the lock held for the read, because the poll thread uses the same
    // window.
    uint16_t dprWord(uint32_t at) {
        DPRSelectPage(dev());
        const uint16_t v = DPRRead16(dev(), at);
        DPRUnlock(dev(), 0);
        return v;
    }
    // Reads CAN1 as the engine's CAN task does (the letter's dispatch to the local-slave form,
    // room for 1,000 records) until `wanted` records came (or 10 s passed).
    std::vector<TLCanMonitorRecord> collectCan(size_t wanted) {
        std::vector<TLCanMonitorRecord> got;
        std::vector<TLCanMonitorRecord> chunk(1000);
        EXPECT_TRUE(legacytest::waitFor(
            [&] {
                // In and out: room on the way in, records read on the way out, so it is set again
                // on each pass.
                uint16_t count = uint16_t(chunk.size());
                EXPECT_EQ(SIReadCanMonitor(dev(), 1, chunk.data(), &count, 1), SI_OK);
                got.insert(got.end(), chunk.begin(), chunk.begin() + count);
                // Whole chunks are appended, so more than `wanted` can come back and a test
                // comparing sizes notices a surplus. With `wanted` at 0 there is a single read,
                // which the tests use to show that a ring is empty.
                return got.size() >= wanted;
            },
            10000));
        return got;
    }
    // Keeps only the first byte of each record, where pushUart() puts its running number. At 100
    // records a read, 200 records take at least two passes.
    std::vector<uint8_t> collectUart(uint16_t uart, size_t wanted) {
        std::vector<uint8_t> first;
        EXPECT_TRUE(legacytest::waitFor(
            [&] {
                TLUartMonitorRecord chunk[100];
                uint16_t count = 100;
                EXPECT_EQ(SIACReadUartMonitor(dev(), uart, chunk, &count, 1), SI_OK);
                for (uint16_t i = 0; i < count; ++i)
                    first.push_back(chunk[i].bytes[0]);
                return first.size() >= wanted;
            },
            10000));
        return first;
    }
    void pushUart(unsigned uart, uint8_t from, uint8_t n) {
        for (uint8_t i = 0; i < n; ++i) {
            const uint8_t record[8] = {uint8_t(from + i), uint8_t(uart)};
            ASSERT_TRUE(script_->pushUart(uart, record));
        }
    }
    // Ring indices (bytes) of a monitor, under its lock.
    std::pair<uint16_t, uint16_t> indices(int m) {
        // The poll thread writes this ring, so both indices are taken under one hold of its lock;
        // read apart, they might not belong together.
        TLMonitorRing& r = card()->pcMonitors[m];
        OSEnterLock(&r.lock);
        const std::pair<uint16_t, uint16_t> at{r.bytes.write, r.bytes.read};
        OSLeaveLock(&r.lock);
        return at;
    }

    uint32_t seq_ = 0;
};

} // namespace

TEST_F(DprTlMonitorTest, PacedBusFramesAllReachTheCanRingInOrder) {
    start(true);
    canbus::CCanBusClient can0;
    ASSERT_EQ(can0.open("can0"), canbus::CanResult::Ok);
    constexpr uint32_t kFrames = 1000;
    for (uint32_t n = 0; n < kFrames; ++n)
        ASSERT_EQ(can0.send(numbered(n), n, 5000), canbus::CanResult::Ok) << n;
    // Nothing is read while the frames are sent, so the ring has to hold whatever the poll thread
    // has delivered by then.
    const auto got = collectCan(kFrames);
    ASSERT_EQ(got.size(), kFrames);
    for (uint32_t n = 0; n < kFrames; ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(numberOf(got[n]), n) << "in order, none lost or repeated";
        EXPECT_EQ(TLMonitorId(got[n]), 0x100 + n % 0x600);
        EXPECT_EQ(got[n].length, 8);
        // The whole flags byte is compared, not just the kind, so any extra mark fails the test.
        EXPECT_EQ(got[n].flags, TL_MON_KIND_RECEIVED) << "no overrun mark";
    }
    // The slave's own count of dropped records; a loss on its side would show here even if the
    // ring looked right.
    EXPECT_EQ(get(area().recordsDropped[0]), 0u);
    EXPECT_LT(TLMonitorStamp(got[0]), TLMonitorStamp(got[kFrames - 1])) << "device ticks rise";
    TLCanMonitorRecord more[4];
    uint16_t count = 4;
    EXPECT_EQ(SIACReadCanMonitor(dev(), 2, more, &count, 1), SI_OK);
    EXPECT_EQ(count, 0) << "CAN2 saw nothing";
}

TEST_F(DprTlMonitorTest, CountWordBeyondTheBufferCopiesAtMost63Records) {
    start();
    struct Row {
        int monitor;
        uint32_t count;
        size_t copied;
    };
    // The buffers hold 63 CAN records or 54 UART records. A count of 64 is the first one too large
    // for CAN, and 0xFFFF is the largest the word can hold.
    for (const Row& r :
         {Row{DPR_TL_CAN1, 0xFFFF, 63}, Row{DPR_TL_CAN1, 64, 63}, Row{DPR_TL_UART1, 0xFFFF, 54}}) {
        SCOPED_TRACE(r.count);
        // The slave clears the override when it has written the count. The wait below checks that
        // first, because a count word of 0 alone could also mean that the slave hasn't written it
        // yet.
        dprsim::TlScript::set(area().countOverride[r.monitor], r.count);
        const uint32_t countWord = r.monitor == DPR_TL_CAN1 ? kCan1Count : kUart1Count;
        // The slave wrote its count, and the poll cycle took the buffer and handed it back.
        ASSERT_TRUE(legacytest::waitFor(
            [&] { return get(area().countOverride[r.monitor]) == 0 && dprWord(countWord) == 0; }));
        const bool can = r.monitor == DPR_TL_CAN1;
        EXPECT_EQ(can ? collectCan(r.copied).size() : collectUart(1, r.copied).size(), r.copied);
        // Reads once more without waiting; copying by the count word instead of the buffer size
        // would leave further records here or in the read above.
        EXPECT_TRUE(collectCan(0).empty()) << "nothing beyond the buffer";
        EXPECT_TRUE(collectUart(1, 0).empty());
    }
}

TEST_F(DprTlMonitorTest, ScriptedUartRecordsArriveInOrderOnBothUarts) {
    start();
    // The buffer has to be filled at least four times, as three rounds carry only 3 * 54 = 162
    // records, so the order must hold across several hand-overs.
    pushUart(1, 0, 200);
    pushUart(2, 100, 30);
    std::vector<uint8_t> want1(200), want2(30);
    for (int i = 0; i < 200; ++i)
        want1[size_t(i)] = uint8_t(i);
    for (int i = 0; i < 30; ++i)
        want2[size_t(i)] = uint8_t(100 + i);
    EXPECT_EQ(collectUart(1, 200), want1) << "200 records through a buffer of 54";
    EXPECT_EQ(collectUart(2, 30), want2);
    EXPECT_EQ(card()->parkedUart[0], 0);
}

TEST_F(DprTlMonitorTest, ResetsSendCommand6AndEmptyTheRing) {
    start();
    pushUart(1, 0, 10);
    // The indices count bytes: 10 records of 8 bytes put the write index at 80. Waiting for it
    // makes sure that the reset finds something in the ring to empty.
    ASSERT_TRUE(legacytest::waitFor([&] { return indices(TL_MON_UART1).first == 80; }));
    EXPECT_EQ(SIACResetUartMonitor(dev(), 1, 1), SI_OK);
    auto log = taken();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].command, 6);
    EXPECT_EQ(log[0].data[0], 1) << "UART";
    // The second data byte is the number of the monitor, after the 1 for UART or 2 for CAN.
    EXPECT_EQ(log[0].data[1], 1);
    EXPECT_EQ(indices(TL_MON_UART1), std::make_pair(uint16_t(0), uint16_t(0)));
    EXPECT_TRUE(collectUart(1, 0).empty());

    EXPECT_EQ(SIACResetCanMonitor(dev(), 2, 1), SI_OK);
    log = taken();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].command, 6);
    EXPECT_EQ(log[0].data[0], 2) << "CAN";
    EXPECT_EQ(log[0].data[1], 2);
    EXPECT_EQ(TLACResetCanMonitor(dev(), 3, 1), TL_NOT_OFFERED) << "no CAN 3";
    EXPECT_TRUE(taken().empty());

    // Not completed: nothing changed on the PC. The poll thread ends first, as its pauses
    // would move the virtual clock.
    pushUart(1, 20, 3);
    // Three records of 8 bytes, counted from 0 again because the reset above put the index back.
    ASSERT_TRUE(legacytest::waitFor([&] { return indices(TL_MON_UART1).first == 24; }));
    ASSERT_EQ(TLStopDprPollThread(card()), SI_OK);
    dprsim::TlCommandScript silent{};
    silent.flags = dprsim::kTlSilent;
    script_->setCommand(6, silent);
    useVirtualClock();
    EXPECT_EQ(runOutWaits([&] { return TLACResetUartMonitor(dev(), 1, 1); }), TL_MAILBOX_TIMEOUT);
    // The ring is emptied only after the slave has completed the command, so a time-out leaves the
    // three records in place.
    EXPECT_EQ(indices(TL_MON_UART1).first, 24);
}

TEST_F(DprTlMonitorTest, StoppedMonitorsKeepThePollLockUntilStartedAndClearEmpties) {
    start();
    // Operations 2, 3 and 4 stop, start and clear the monitors; the log at the end shows them as
    // commands 49, 48 and 50.
    ASSERT_EQ(TLACCardCommand(card(), 2, 0, nullptr, 0), TL_OK);
    EXPECT_EQ(get(area().monitorsStopped), 1u);
    // The lock is taken by this call and kept after it returns, until operation 3 gives it back.
    EXPECT_EQ(card()->pollLockHeld.load(), 1) << "no poll cycle while stopped";
    EXPECT_EQ(card()->monitorStopped.load(), 1);
    // A reader still answers: the ring has its own lock.
    EXPECT_TRUE(collectUart(1, 0).empty());

    ASSERT_EQ(TLACCardCommand(card(), 3, 0, nullptr, 0), TL_OK);
    EXPECT_EQ(get(area().monitorsStopped), 0u);
    EXPECT_EQ(card()->pollLockHeld.load(), 0);
    pushUart(1, 1, 5);
    // Records arriving again show that the poll cycle really resumed, not just that the flags
    // changed.
    EXPECT_EQ(collectUart(1, 5), (std::vector<uint8_t>{1, 2, 3, 4, 5}));

    pushUart(2, 1, 4);
    // Four records of 8 bytes. They must be in the ring before the clear, or an empty ring would
    // prove nothing.
    ASSERT_TRUE(legacytest::waitFor([&] { return indices(TL_MON_UART2).first == 32; }));
    ASSERT_EQ(TLACCardCommand(card(), 4, 0, nullptr, 0), TL_OK);
    // The first look since the start, so it holds all three commands in the order they were sent.
    const auto log = taken();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].command, 49);
    EXPECT_EQ(log[1].command, 48);
    EXPECT_EQ(log[2].command, 50);
    EXPECT_EQ(indices(TL_MON_UART2), std::make_pair(uint16_t(0), uint16_t(0)));
    EXPECT_TRUE(collectUart(2, 0).empty());
}

namespace {

// The trigger is called from the poll thread while the test reads the list, so both sides take
// this mutex.
std::mutex g_triggerMutex;
std::vector<uint32_t> g_triggerKinds;
void onTrigger(uint32_t context, uint32_t value, uint32_t kind, uint32_t zero) {
    std::lock_guard<std::mutex> g(g_triggerMutex);
    // 7 is the context given in the setup and 9 the value passed with it. A call with other
    // arguments isn't counted, so the test's wait would run out.
    if (context == 7 && value == 9 && zero == 0) g_triggerKinds.push_back(kind);
}
size_t triggered() {
    std::lock_guard<std::mutex> g(g_triggerMutex);
    return g_triggerKinds.size();
}

} // namespace

TEST_F(DprTlMonitorTest, TriggerSeesTheSlavesErrorAndTransmittedRecords) {
    start(true);
    {
        std::lock_guard<std::mutex> g(g_triggerMutex);
        // The list is global and would otherwise carry over kinds from an earlier run in the same
        // process.
        g_triggerKinds.clear();
    }
    canbus::CCanBusClient can0; // the frame's other end
    ASSERT_EQ(can0.open("can0"), canbus::CanResult::Ok);
    // Asks for two kinds of record, 1 and 2, which turn out below to be error and transmitted.
    TLACTriggerSetup setup{onTrigger, 7, 2, {1, 2}};
    ASSERT_EQ(TLACCardCommand(card(), 12, 0, &setup, 9), TL_OK);
    // The same identifier as the frame sent below, so that its record passes the filter.
    uint32_t id = 0x7E0;
    ASSERT_EQ(TLACCardCommand(card(), 6, 0, &id, 1), TL_OK) << "the filter armed";

    dprsim::TlScript::add(area().errorRecords[0], 1);
    // The error has to be seen before the frame is queued; that fixes the order compared below.
    ASSERT_TRUE(legacytest::waitFor([] { return triggered() == 1; }));
    dprsim::TlTxRequest tx{};
    tx.controller = 1;
    tx.id = 0x7E0;
    tx.length = 2;
    ASSERT_TRUE(script_->pushTx(tx));
    ASSERT_TRUE(legacytest::waitFor([] { return triggered() == 2; }));
    {
        std::lock_guard<std::mutex> g(g_triggerMutex);
        EXPECT_EQ(g_triggerKinds, (std::vector<uint32_t>{1, 2})) << "error, then transmitted";
    }
    // The trigger only looks at the records: both can still be read from the ring.
    const auto got = collectCan(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].flags & TL_MON_KIND_MASK, TL_MON_KIND_ERROR);
    EXPECT_EQ(got[1].flags & TL_MON_KIND_MASK, TL_MON_KIND_TRANSMITTED);
    EXPECT_EQ(TLMonitorId(got[1]), 0x7E0u);
}

TEST_F(DprTlMonitorTest, LocalSlaveFormsOfTheQuasarGoToTheWordsAndTheMailbox) {
    start();
    ASSERT_TRUE(script_->setWords(13800, 3100, 0));
    uint16_t mv = 0;
    EXPECT_EQ(SIACGetBatteryVoltage(dev(), &mv), SI_OK);
    EXPECT_EQ(mv, 13800) << "the TL word";
    uint16_t level = 0;
    EXPECT_EQ(SIACGetPinLevel(dev(), &level), SI_OK);
    // The pin is at 3,100 mV, just over the Quasar's limit.
    EXPECT_EQ(level, 1) << "above 3,000 mV on the Quasar";

    struct Row {
        uint16_t service;
        uint8_t command;
    };
    // Service numbers and the mailbox commands they are sent as. The last request byte is the
    // service number, so a request left over from the row before would not match.
    for (const Row& r : {Row{1, 8}, Row{5, 26}, Row{6, 28}, Row{7, 30}, Row{8, 32}}) {
        SCOPED_TRACE(r.service);
        const uint8_t request[3] = {0xA1, 0xB2, uint8_t(r.service)};
        uint8_t reply[8];
        uint16_t room = sizeof reply;
        EXPECT_EQ(SIACSlaveService(dev(), r.service, request, 3, reply, &room), SI_OK);
        const auto log = taken();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].command, r.command);
        EXPECT_EQ(std::memcmp(log[0].data, request, 3), 0);
    }
    // Service 3 has no command of its own: mailbox command 0, which the slave never sees as
    // one; its request stands in the data field.
    const uint8_t request[2] = {0x5C, 0x03};
    EXPECT_EQ(SIACSlaveService(dev(), 3, request, 2, nullptr, nullptr), SI_OK);
    EXPECT_TRUE(taken().empty());
    // The data field begins at 14 of the area, and the bytes 0x5C, 0x03 read as the little-endian
    // word 0x035C.
    EXPECT_EQ(dprWord(6 + 14), 0x035C);

    // With the flag cleared the same calls return -31 and send nothing, and the monitor read also
    // sets the caller's count to 0, so no stale record can be taken for a new one.
    dev()->localSlave = 0;
    EXPECT_EQ(SIACSlaveService(dev(), 6, request, 2, nullptr, nullptr), -31);
    EXPECT_EQ(SIACGetBatteryVoltage(dev(), &mv), -31);
    TLCanMonitorRecord none[2];
    uint16_t count = 2;
    EXPECT_EQ(SIACReadCanMonitor(dev(), 1, none, &count, 1), -31);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(taken().empty());
}
