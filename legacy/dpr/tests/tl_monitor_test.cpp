// The poll cycle's copies from the DPR monitor buffers into the PC-side rings, the readers and
// the trigger, on a card whose DPR is a guarded window that the test fills as the slave would:
// CAN keeps the newest records and marks the overrun, UART parks what does not fit, and a count
// from the slave beyond its buffer copies only the buffer.
#include "tl_card_fixture.h"

#include "legacydpr/dpr_si_local.h"
#include "legacydpr/dpr_tl_monitor.h"
#include "legacydpr/dpr_tl_settings.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using dprtest::TlCardTest;

namespace {

// DPR offsets (window) of the Quasar's monitor buffers: count word, then data.
constexpr uint32_t kCan1Count = 6 + 15126;
// Two bytes before the UART1 data at 13,110 of the TL area, which itself starts 6 bytes into the
// window.
constexpr uint32_t kUart1Count = 6 + 13108;

// The number goes into both the identifier and the data bytes, so a record mixed from two others
// shows up as a mismatch between them. `kind` becomes the whole flags byte, with no overrun mark
// unless the caller passes one.
TLCanMonitorRecord canRecord(uint32_t n, uint8_t kind = 0) {
    TLCanMonitorRecord r{};
    TLSetMonitorId(r, 0x100 + n);
    r.length = 8;
    std::memcpy(r.data, &n, sizeof n);
    r.flags = kind;
    return r;
}

uint32_t numberOf(const TLCanMonitorRecord& r) {
    uint32_t n;
    std::memcpy(&n, r.data, sizeof n);
    return n;
}

// The card must be a Quasar because the two count offsets above hold for its layout only. Indices
// are set and read here in records, while the rings themselves keep byte positions.
class TlMonitorTest : public TlCardTest {
  protected:
    void SetUp() override {
        TlCardTest::SetUp();
        ASSERT_TRUE(makeCard(TL_LETTER_QUASAR, 4));
    }
    // The slave puts `n` records, numbered from `first`, into the CAN1 buffer.
    void slaveCan(uint32_t first, uint16_t n) {
        // Filling starts at the buffer's first place each time, so records not yet taken by a poll
        // cycle are overwritten. `n` may be 63 at most; a 64th record would run past the 1,148
        // data bytes.
        for (uint16_t i = 0; i < n; ++i) {
            const TLCanMonitorRecord r = canRecord(first + i);
            DPRWriteBlock(dev(), kCan1Count + 2 + 18u * i, &r, sizeof r);
        }
        // The count is written after the records, since a count other than zero is what offers
        // them to the poll cycle.
        DPRWrite16(dev(), kCan1Count, n);
    }
    void slaveUart(uint32_t first, uint16_t n) {
        for (uint16_t i = 0; i < n; ++i) {
            // Only the first byte carries the number, so it repeats after 256 records; the other
            // seven are zero. The buffer has room for 54 such records.
            uint8_t r[8] = {uint8_t(first + i)};
            DPRWriteBlock(dev(), kUart1Count + 2 + 8u * i, r, sizeof r);
        }
        DPRWrite16(dev(), kUart1Count, n);
    }
    TLMonitorRing& ring(int m) { return card()->pcMonitors[m]; }
    // Ring indices in records.
    void setIndices(int m, uint16_t write, uint16_t read) {
        // This relies on the CAN monitors having lower numbers than the UART ones. The highest
        // positions used, 2221 * 18 = 39,978 and 4998 * 8 = 39,984, fit in 16 bits.
        const uint16_t bytes = m < TL_MON_UART1 ? 18 : 8;
        ring(m).bytes.write = uint16_t(write * bytes);
        ring(m).bytes.read = uint16_t(read * bytes);
    }
    uint16_t writeIndex(int m) { return ring(m).bytes.write / (m < TL_MON_UART1 ? 18 : 8); }
    uint16_t readIndex(int m) { return ring(m).bytes.read / (m < TL_MON_UART1 ? 18 : 8); }
    TLCanMonitorRecord canAt(uint16_t index) {
        TLCanMonitorRecord r;
        std::memcpy(&r, ring(TL_MON_CAN1).bytes.data + 18 * index, sizeof r);
        return r;
    }
    // Reads CAN1 by its monitor number and takes the records out of the ring, unlike canAt, which
    // leaves the read index alone. An empty ring is still TL_OK, with the count at 0.
    std::vector<TLCanMonitorRecord> readCan(uint16_t wanted) {
        std::vector<TLCanMonitorRecord> out(wanted);
        uint16_t count = wanted;
        EXPECT_EQ(TLACReadCanMonitor(dev(), 1, out.data(), &count, 1), TL_OK);
        out.resize(count);
        return out;
    }
    std::vector<uint8_t> readUart(uint16_t wanted) {
        std::vector<TLUartMonitorRecord> out(wanted);
        uint16_t count = wanted;
        EXPECT_EQ(TLACReadUartMonitor(dev(), 1, out.data(), &count, 1), TL_OK);
        std::vector<uint8_t> first;
        for (uint16_t i = 0; i < count; ++i)
            first.push_back(out[i].bytes[0]);
        return first;
    }
};

} // namespace

TEST_F(TlMonitorTest, CanCopyWrapsAtTheRingEnd) {
    // With 2,222 places and one kept free, the room is 10 + 2222 - 2220 - 1 = 11. Five records go
    // to 2220, 2221, 0, 1 and 2, which leaves the write index at 3.
    setIndices(TL_MON_CAN1, 2220, 10);
    slaveCan(1, 5);
    TLDprPollCycle(card());
    EXPECT_EQ(writeIndex(TL_MON_CAN1), 3);
    EXPECT_EQ(readIndex(TL_MON_CAN1), 10) << "free was 11: no overrun";
    EXPECT_EQ(numberOf(canAt(2220)), 1u);
    EXPECT_EQ(numberOf(canAt(2221)), 2u);
    EXPECT_EQ(numberOf(canAt(0)), 3u);
    EXPECT_EQ(numberOf(canAt(2)), 5u);
    EXPECT_EQ(DPRRead16(dev(), kCan1Count), 0) << "the buffer handed back to the slave";
    for (uint16_t i : {uint16_t(2220), uint16_t(0), uint16_t(2)})
        EXPECT_EQ(canAt(i).flags & TL_MON_FLAG_OVERRUN, 0);
}

TEST_F(TlMonitorTest, FullCanRingKeepsTheNewestAndMarksTheLoss) {
    // The write index right behind the read index means a full ring. The new record takes the free
    // place 100; moving the write index to 101 alone would make the ring look empty, so the read
    // index has to move on to 102, giving up record 101.
    setIndices(TL_MON_CAN1, 100, 101);
    slaveCan(7, 1);
    TLDprPollCycle(card());
    EXPECT_EQ(numberOf(canAt(100)), 7u) << "the new record is stored";
    EXPECT_EQ(writeIndex(TL_MON_CAN1), 101);
    EXPECT_EQ(readIndex(TL_MON_CAN1), 102) << "the oldest went";
    EXPECT_NE(canAt(102).flags & TL_MON_FLAG_OVERRUN, 0) << "where records were lost";
    // At the ring's end the mark wraps with the read index.
    setIndices(TL_MON_CAN1, 2220, 2221);
    slaveCan(8, 1);
    TLDprPollCycle(card());
    EXPECT_EQ(writeIndex(TL_MON_CAN1), 2221);
    EXPECT_EQ(readIndex(TL_MON_CAN1), 0);
    EXPECT_NE(canAt(0).flags & TL_MON_FLAG_OVERRUN, 0);
}

TEST_F(TlMonitorTest, CountBeyondTheBufferCopiesOnlyTheBuffer) {
    slaveCan(1, 63);
    // Replaces the true count of 63 after the records are in place; trusting it would read far
    // beyond the buffer.
    DPRWrite16(dev(), kCan1Count, 0xFFFF);
    TLDprPollCycle(card());
    const auto got = readCan(1000);
    ASSERT_EQ(got.size(), 63u) << "the Quasar's buffer holds 63";
    EXPECT_EQ(numberOf(got[62]), 63u);
    EXPECT_EQ(DPRRead16(dev(), kCan1Count), 0);
    DPRWrite16(dev(), kUart1Count, 0xFFFF);
    TLDprPollCycle(card());
    EXPECT_EQ(readUart(1000).size(), 54u);
}

TEST_F(TlMonitorTest, ReaderTakesRecordsOnBothSidesOfTheWrap) {
    // 30 records before the ring's end and 40 after its start.
    for (uint16_t i = 0; i < 70; ++i) {
        const TLCanMonitorRecord r = canRecord(i);
        std::memcpy(ring(TL_MON_CAN1).bytes.data + 18 * ((2192 + i) % 2222), &r, sizeof r);
    }
    // Equal indices mean empty, so the write index 40 is one past the last record. The read index
    // reaches it after 30 + 40 records, and the next read finds nothing.
    setIndices(TL_MON_CAN1, 40, 2192);
    const auto got = readCan(100);
    ASSERT_EQ(got.size(), 70u);
    for (uint32_t i = 0; i < 70; ++i)
        EXPECT_EQ(numberOf(got[i]), i);
    EXPECT_EQ(readIndex(TL_MON_CAN1), 40);
    EXPECT_TRUE(readCan(5).empty());
}

TEST_F(TlMonitorTest, ReaderOfTheWrongKindOrNumberGetsNothing) {
    // Five unread records in CAN1 make sure that a count of 0 below comes from the selection and
    // not from an empty ring.
    setIndices(TL_MON_CAN1, 5, 0);
    TLChannelContext& uart = card()->channels[1];
    uart.kind = TL_CHANNEL_KIND_UART;
    uart.index = 1;
    TLCanMonitorRecord out[8];
    struct Row {
        uint16_t number, byNumber;
    };
    // In turn: channel 1, which is a UART channel although its index is 1; monitor numbers 3 and
    // 0, which name no CAN controller; and channel 200 on a card with 4.
    for (const Row& r : {Row{1, 0}, Row{3, 1}, Row{0, 1}, Row{200, 0}}) {
        uint16_t count = 8;
        EXPECT_EQ(TLACReadCanMonitor(dev(), r.number, out, &count, r.byNumber), TL_OK);
        EXPECT_EQ(count, 0) << r.number << "/" << r.byNumber;
    }
    TLChannelContext& can = card()->channels[2];
    can.kind = TL_CHANNEL_KIND_CAN;
    can.index = 1;
    uint16_t count = 8;
    // Channel 2 has index 1, so CAN1 is read. Taking the 2 as a monitor number would lead to the
    // empty CAN2 ring.
    EXPECT_EQ(TLACReadCanMonitor(dev(), 2, out, &count, 0), TL_OK);
    EXPECT_EQ(count, 5) << "by the channel's index";
}

TEST_F(TlMonitorTest, UartParksWhatDoesNotFitAndMovesItFirst) {
    setIndices(TL_MON_UART1, 100, 104); // 3 free places
    // Records 1 to 3 fill places 100 to 102 and 4 to 10 are parked, so the DPR buffer is free for
    // the slave although the ring is full.
    slaveUart(1, 10);
    TLDprPollCycle(card());
    EXPECT_EQ(writeIndex(TL_MON_UART1), 103);
    EXPECT_EQ(card()->parkedUart[0], 7);
    EXPECT_EQ(DPRRead16(dev(), kUart1Count), 0);
    // While records are parked and there is no room, the DPR keeps the slave's.
    slaveUart(11, 5);
    TLDprPollCycle(card());
    EXPECT_EQ(DPRRead16(dev(), kUart1Count), 5);
    EXPECT_EQ(card()->parkedUart[0], 7);
    // Room again: the parked ones go first, then the DPR's.
    setIndices(TL_MON_UART1, 103, 100);
    EXPECT_EQ(readUart(3), (std::vector<uint8_t>{1, 2, 3}));
    TLDprPollCycle(card());
    EXPECT_EQ(card()->parkedUart[0], 0);
    EXPECT_EQ(DPRRead16(dev(), kUart1Count), 0);
    EXPECT_EQ(readUart(100), (std::vector<uint8_t>{4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
}

TEST_F(TlMonitorTest, UartCopyStopsAtTheRingEndAndGoesOnAtItsStart) {
    // There are 11 free places in the ring of 5,000, but only 2 before its end. One cycle fills
    // that run and parks the other 3, which the next cycle moves to the start with nothing new
    // from the slave.
    setIndices(TL_MON_UART1, 4998, 10);
    slaveUart(1, 5);
    TLDprPollCycle(card());
    EXPECT_EQ(writeIndex(TL_MON_UART1), 0) << "the free run ends at the ring's end";
    EXPECT_EQ(card()->parkedUart[0], 3);
    TLDprPollCycle(card());
    EXPECT_EQ(writeIndex(TL_MON_UART1), 3);
    EXPECT_EQ(card()->parkedUart[0], 0);
    // The read index is put back to 4998, so the read crosses the wrap and proves the order over
    // both parts.
    setIndices(TL_MON_UART1, 3, 4998);
    EXPECT_EQ(readUart(10), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
}

// A reader on its own thread while the poll cycle copies faster than it reads, so the ring
// overruns under it: each copy lets the reader take five records as it starts, and the next
// copy waits only until that read has begun, so the two run at once.
// Every record it gets is whole, the numbers only grow, a jump lands on a record marked as the
// first after a loss, and once the copies end the newest record is there.
TEST_F(TlMonitorTest, ReaderRacedByOverrunningCopiesGetsWholeRecordsInOrder) {
    // A cycle adds 63 records and the reader takes at most 5, so the backlog grows by about 58 a
    // cycle and fills the ring after some 39 of the 300 cycles. From then on records are lost
    // steadily.
    constexpr uint16_t kPerCycle = 63; // the Quasar's buffer
    constexpr int kCycles = 300;       // 18,900 records through a ring of 2,222
    std::atomic<bool> copying{true}, readerEnded{false};
    std::atomic<int> permits{0}, used{0};
    // These three are plain variables: the reader thread alone writes them, and the test looks at
    // them only after the join.
    int gaps = 0;
    uint32_t lastRead = 0;
    std::string fault;
    std::thread reader([&] {
        bool any = false;
        for (;;) {
            while (copying.load() && permits.load() == used.load())
                std::this_thread::yield();
            // Taken before the read. Sampled afterwards, an empty read could be followed by the
            // last copy and the end of copying, and the loop would stop with records still in the
            // ring.
            const bool draining = !copying.load();
            // Counted before the read call, so the copying thread is released while this read may
            // still be running.
            ++used;
            TLCanMonitorRecord got[5];
            uint16_t count = 5;
            TLACReadCanMonitor(dev(), 1, got, &count, 1);
            for (uint16_t i = 0; i < count && fault.empty(); ++i) {
                const uint32_t n = numberOf(got[i]);
                if (TLMonitorId(got[i]) != 0x100 + n || got[i].length != 8)
                    fault = "a torn record at " + std::to_string(n);
                else if (any && n <= lastRead)
                    fault = std::to_string(n) + " after " + std::to_string(lastRead);
                else if (any && n != lastRead + 1 && !(got[i].flags & TL_MON_FLAG_OVERRUN))
                    fault = "the jump to " + std::to_string(n) + " is not marked";
                // The first record has no predecessor and counts neither as a jump nor as out of
                // order.
                gaps += any && n != lastRead + 1;
                lastRead = n;
                any = true;
            }
            if (!fault.empty() || (draining && count == 0)) break;
        }
        readerEnded = true;
    });
    uint32_t next = 1;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        // Cycle n waits for the n-th permit to be used. Without the check of readerEnded, a reader
        // that stopped at a fault would leave this loop spinning for good.
        while (used.load() < cycle && !readerEnded.load())
            std::this_thread::yield();
        slaveCan(next, kPerCycle);
        ++permits; // the read starts as the copy does
        TLDprPollCycle(card());
        next += kPerCycle;
    }
    copying = false;
    reader.join();
    EXPECT_EQ(fault, "");
    // Without real losses the check of the overrun mark would never have been exercised.
    EXPECT_GE(gaps, 3) << "the copies overran the reader";
    EXPECT_EQ(lastRead, next - 1);
}

namespace {

std::vector<uint32_t> g_triggered;
void onTrigger(uint32_t context, uint32_t value, uint32_t kind, uint32_t zero) {
    // Packs the four arguments into one number: 0x30510 is context 3, value 5, kind 1 and a last
    // argument of 0.
    g_triggered.push_back(context << 16 | value << 8 | kind << 4 | zero);
}

} // namespace

TEST_F(TlMonitorTest, TriggerFiresOnlyWhileArmedAndByItsSelectors) {
    g_triggered.clear();
    TLACTriggerSetup setup{onTrigger, 3, 2, {1, 2}};
    ASSERT_EQ(TLACCardCommand(card(), 12, 0, &setup, 5), TL_OK);
    const TLCanMonitorRecord records[3] = {canRecord(1, TL_MON_KIND_ERROR), canRecord(2),
                                           canRecord(3, TL_MON_KIND_TRANSMITTED)};
    auto deliver = [&] {
        for (int i = 0; i < 3; ++i)
            DPRWriteBlock(dev(), kCan1Count + 2 + 18u * i, &records[i], sizeof records[i]);
        DPRWrite16(dev(), kCan1Count, 3);
        TLDprPollCycle(card());
    };
    // Installing the setup does not arm the trigger, so these three records pass without a call.
    deliver();
    EXPECT_TRUE(g_triggered.empty()) << "the filter is disarmed";
    card()->triggerArmed.store(1);
    deliver();
    // The error record gives kind 1; the plain and the transmitted one both give kind 2. The order
    // is that of the records.
    EXPECT_EQ(g_triggered, (std::vector<uint32_t>{0x30510, 0x30520, 0x30520}));
    g_triggered.clear();
    // Replacing the setup leaves the trigger armed, so the next delivery fires without setting the
    // flag again.
    setup = {onTrigger, 3, 1, {1, 0}};
    ASSERT_EQ(TLACCardCommand(card(), 12, 0, &setup, 5), TL_OK);
    deliver();
    EXPECT_EQ(g_triggered, (std::vector<uint32_t>{0x30510})) << "error frames only";
}

TEST_F(TlMonitorTest, LocalSlaveFormsReadTheRingsAndFlagClearGivesMinus31) {
    slaveCan(1, 4);
    slaveUart(1, 2);
    TLDprPollCycle(card());
    TLCanMonitorRecord can[10];
    uint16_t count = 10;
    EXPECT_EQ(SIACReadCanMonitor(dev(), 1, can, &count, 1), SI_OK);
    EXPECT_EQ(count, 4);
    TLUartMonitorRecord uart[10];
    // Zero room is a valid request that takes nothing; the two UART records stay for the last read
    // of this test.
    count = 0;
    EXPECT_EQ(SIACReadUartMonitor(dev(), 1, uart, &count, 1), SI_OK);
    EXPECT_EQ(count, 0) << "no room asked";
    count = 10;
    EXPECT_EQ(SIACReadMonitorType6(dev(), 0, can, &count), SI_OK);
    EXPECT_EQ(count, 0) << "no sixth monitor type in TL mode";

    // With the flag clear the calls below are refused although the card and its records are still
    // there, and the refused read sets its count to 0.
    dev()->localSlave = 0;
    count = 10;
    EXPECT_EQ(SIACReadUartMonitor(dev(), 1, uart, &count, 1), SI_INVALID_PARAMETER);
    EXPECT_EQ(count, 0);
    uint16_t value = 7;
    EXPECT_EQ(SIACGetBatteryVoltage(dev(), &value), SI_INVALID_PARAMETER);
    EXPECT_EQ(SIACReadCounterDelta(dev(), 0, &value), SI_INVALID_PARAMETER);
    EXPECT_EQ(SIACSlaveService(dev(), 6, nullptr, 0, nullptr, nullptr), SI_INVALID_PARAMETER);
    EXPECT_EQ(SIACGetRecordList(dev(), nullptr, &count), SI_INVALID_PARAMETER);
    EXPECT_EQ(SIACResetCanMonitor(dev(), 1, 1), SI_INVALID_PARAMETER);
    EXPECT_EQ(SIACSlaveRunning(dev(), 3), SI_INVALID_PARAMETER);
    EXPECT_EQ(SIACSetSlaveValue(dev(), 0, 1), SI_INVALID_PARAMETER);
    dev()->localSlave = 1;
    EXPECT_EQ(SIACSlaveRunning(dev(), 3), 1);
    EXPECT_EQ(SIACSetSlaveValue(dev(), 2, 0x4321), SI_OK);
    EXPECT_EQ(SIACGetSlaveValue(dev(), 2, &value), SI_OK);
    EXPECT_EQ(value, 0x4321);
    // A channel number beyond the card's is no error here: the call succeeds and overwrites the
    // 0x4321 with 0.
    EXPECT_EQ(SIACGetSlaveValue(dev(), 9, &value), SI_OK);
    EXPECT_EQ(value, 0) << "no channel 9 on 4";
    // The assignment inside the argument resets the room to 10 before the call. Both records are
    // still unread, so the refused read took none.
    EXPECT_EQ(SIACReadUartMonitor(dev(), 1, uart, &(count = 10), 1), SI_OK);
    EXPECT_EQ(count, 2);
}
