// The response stream of the slave link against the simulated slave firmware: long control
// replies through the 200-byte ring, channel events and their data, the event queue's limits,
// an invalid record, the monitor rings with their brake, trace records, and what the response
// thread does with records whose channel, ring or length is out of range, at any chunk size.
#include "slavelink_fixture.h"

#include "legacydrv/tl_channel_events.h"
#include "legacydrv/tl_debug_panel.h"

#include "slwire/sl_records.h"

#include "platform/timed_wait.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <sstream>

namespace {

using legacytest::g_nowUs;
using legacytest::waitFor;
using slsim::Bytes;
using sltest::SlaveLinkTest;

// Each test drives the same path: bytes are queued on the simulated slave, the device's response
// thread takes them out of the stream ring, and the results show up as replies read with
// control(), as device and card fields, or as trace lines. As that thread runs beside the test, a
// check comes after a sync point: streamTaken(), waitFor(), or a small {5, n} reply sent behind
// the record under test. Arrival of that reply also proves that the record before it was consumed
// to its exact length. The file-level globals collect what callbacks see and are reset by the
// tests that use them.
uint16_t u16At(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}

// Byte i is i * 7 + seed modulo 256. As 7 is odd, the values repeat after 256 bytes and no sooner,
// so a lost, doubled or shifted byte shows up in a comparison; different seeds tell two blocks
// apart.
Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(i * 7 + seed);
    return b;
}

class ResponseStream : public SlaveLinkTest {
  protected:
    // Waits until the response thread has taken everything the slave sent so far.
    bool streamTaken() {
        // The three places are checked in the direction the bytes flow, so bytes that move on
        // between two reads are met by a later one. An empty ring is not enough by itself: the
        // last record may be out of the ring and still being worked on, which recordInProgress
        // covers.
        return waitFor([&] {
            return slave_.pending() == 0 && RingBufCount(&device_->stream) == 0 &&
                   device_->recordInProgress.load() == 0;
        });
    }
};

std::mutex g_piecesMutex;
std::vector<uint32_t> g_pieces;
void recordPiece(SIFSDevice*, uint8_t type, uint32_t bytes) {
    // The hook is called while the test's own thread is busy reading, so the list is guarded by
    // the mutex. Other record types are left out, which keeps the small reply {5, 0} from adding a
    // piece.
    std::lock_guard<std::mutex> g(g_piecesMutex);
    if (type == slwire::kRecFileData) g_pieces.push_back(bytes);
}

TEST_F(ResponseStream, Record84Of70000BytesPassesThe200ByteRingInPiecesOf32000) {
    // Cleared before the hook is set and the device opened, so nothing is adding pieces at this
    // point.
    g_pieces.clear();
    SIFSSetControlPieceHook(recordPiece);
    open();
    const Bytes data = pattern(70000, 3);
    slave_.send(slsim::fileData(data));
    slave_.send({5, 0});
    // The head is the type 84, a zero and the length with its low byte first: 70000 is 0x00011170,
    // hence 70 11 01 00.
    EXPECT_EQ(control(6), (Bytes{84, 0, 0x70, 0x11, 0x01, 0x00}));
    Bytes got;
    while (got.size() < data.size()) {
        // 997 does not divide 32000, so reads straddle the piece borders: 32 reads end at 31904
        // and the next one crosses 32000. After 70 full reads 210 bytes are left, and the last
        // read asks for just those, leaving the following record untouched.
        const Bytes piece = control(uint16_t(std::min<size_t>(997, data.size() - got.size())));
        got.insert(got.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(got, data);
    EXPECT_EQ(control(2), (Bytes{5, 0})) << "the record after it";
    std::lock_guard<std::mutex> g(g_piecesMutex);
    // 32000 + 32000 + 6000 = 70000: the last piece is the remainder and not a full one.
    EXPECT_EQ(g_pieces, (std::vector<uint32_t>{32000, 32000, 6000}));
}

TEST_F(ResponseStream, AnEventWithoutDataInItsHeadCompletesByRecords130) {
    open();
    TLCardContext* card = attachCard();
    TLEventArea* area = &card->eventAreas[3];
    TLChannelContext* channel = &card->channels[0];
    // The head announces 300 bytes and brings none, so the event stays open until data records
    // have supplied all 300.
    slave_.send(slsim::eventHead(3, 0x01, 0x12, 300, {}));
    ASSERT_TRUE(streamTaken());
    EXPECT_EQ(area->pending.load(), 1);
    EXPECT_EQ(area->writePos.load(), 0) << "open, not yet published";
    slave_.send(slsim::eventData(3, pattern(200, 1)));
    ASSERT_TRUE(streamTaken());
    EXPECT_EQ(area->writePos.load(), 0);
    // A reader must not see a partly filled event: with 200 of 300 bytes there the scan still
    // reports no flag.
    EXPECT_EQ(TLScanChannelEvents(3, channel, TL_EVENT_FLAG0, nullptr), 0u);
    slave_.send(slsim::eventData(3, pattern(100, 201)));
    ASSERT_TRUE(streamTaken());
    // 200 + 100 reaches the announced 300, and in that moment the event moves from pending to
    // published.
    EXPECT_EQ(area->writePos.load(), 1);
    EXPECT_EQ(area->pending.load(), 0);
    const uint8_t* entry = area->records[0];
    // The two 16-bit values at the end are both 300 (0x012C, low byte first). The one at offset 7
    // is the count of bytes received, which the hostile stream test reads as well.
    EXPECT_EQ(Bytes(entry, entry + 11), (Bytes{1, 0, 0, 0x12, 0xFF, 0, 0, 0x2C, 1, 0x2C, 1}));
    Bytes expected = pattern(200, 1);
    // The first block ends with 114 and the second starts with 201, where a continued pattern
    // would give 121. Bytes stored at the wrong offset around position 200 therefore cannot pass
    // unnoticed.
    const Bytes second = pattern(100, 201);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(Bytes(area->data, area->data + 300), expected);
    EXPECT_EQ(area->dataWrite.load(), 300);
    EXPECT_EQ(TLScanChannelEvents(3, channel, TL_EVENT_FLAG0, nullptr), TL_EVENT_FLAG0);
}

TEST_F(ResponseStream, AnEventHeadWith49UnreadEventsIsDroppedWithItsData) {
    auto trace = traceLines();
    open();
    TLCardContext* card = attachCard();
    // These heads announce no data, so each one completes at once and takes an entry without using
    // the data area.
    for (int i = 0; i < 49; ++i)
        slave_.send(slsim::eventHead(2, 0x01, 0, 0, {}));
    slave_.send(slsim::eventHead(2, 0x01, 0, 5, {9, 9, 9, 9, 9}));
    slave_.send({5, 0});
    // Had the five bytes of value 9 been left in the stream, they would be read as the start of
    // the next record and this reply would not come.
    EXPECT_EQ(control(2), (Bytes{5, 0})) << "the event's data were skipped";
    EXPECT_EQ(card->eventAreas[2].writePos.load(), 49);
    // Zero shows that the dropped event's bytes were not stored either; the write position above
    // stays at the 49 accepted ones.
    EXPECT_EQ(card->eventAreas[2].dataWrite.load(), 0);
    // rfind with position 0 matches at the start of the line or nowhere, so the text is fixed up
    // to "wr=" and the figures behind it are left open.
    EXPECT_EQ(trace->until("Event queue full")
                  .rfind("###### Event queue full, discard response 5, wr=", 0),
              0u);
}

TEST_F(ResponseStream, AnInvalidTypeStopsDeliveryAfterItsTraceAndDump) {
    auto trace = traceLines();
    // Static, so that the lambda below can count without a capture and still convert to a plain
    // function pointer. A static keeps its value when the test is repeated in one process, hence
    // the reset.
    static std::atomic<int> fetched{0};
    fetched = 0;
    open();
    device_->fetchDebugData.store([](SIFSDevice*) { ++fetched; });
    slave_.send({5, 0});
    EXPECT_EQ(control(2), (Bytes{5, 0}));
    slave_.send({4, 0xAA, 0xBB, 5, 1}); // one write: the stream's write index is known
    // wr is 2 + 5 = 7 after both sends, rd is 2 because the first record alone was consumed. The
    // offending type byte is still in the ring, as the dump in the next line shows at offset 2.
    EXPECT_EQ(trace->until("invalid response"),
              "## ResponseThread invalid response 4 [5 0], wr=0007, rd=0002\n");
    EXPECT_EQ(trace->next(), "0000 05 00 04 aa bb 05 01 00 00 00 00 00 00 00 00 00 \n");
    ASSERT_TRUE(waitFor([] { return fetched.load() == 1; }));
    // Held: what follows stays in the stream.
    EXPECT_EQ(RingBufCount(&device_->stream), 5);
    // The held bytes end in 5, 1, which would be a proper reply by itself. An empty control ring
    // shows that the thread does not search for a new record start behind the bad one.
    EXPECT_EQ(RingBufCount(&device_->control), 0);
}

TEST_F(ResponseStream, AMonitorRingAboveHalfFullBrakesTheSlaveOnceAndOverflowsLater) {
    auto trace = traceLines();
    useVirtualClock();
    open();
    SIFSRing* ring = &device_->monitorRings[1];
    // 30000 bytes pass half of the ring but still fit; the second 30000 further down are what
    // fills it.
    slave_.feedMonitor(1, pattern(30000, 5));
    ASSERT_EQ(send({0x3C, 1, 1}), 0); // the monitor read switches the slave on
    // The ring's brake state changes on the device's side first, and the slave counts the hold
    // when the command arrives. That is why two separate waits follow each other here.
    ASSERT_TRUE(waitFor([&] { return ring->brake.load() == SIFS_BRAKE_BRAKED; }));
    EXPECT_NE(trace->until("Brake monitoring"), "");
    ASSERT_TRUE(waitFor([&] { return slave_.monitorHolds(1) == 1; }));
    EXPECT_FALSE(slave_.monitorDelivering(1));
    EXPECT_GT(RingBufCount(&ring->bytes), 25000);
    // Switched on again without a read: the data go on into the ring until it is full.
    slave_.feedMonitor(1, pattern(30000, 6));
    ASSERT_EQ(send({0x3C, 1, 1}), 0);
    EXPECT_NE(trace->until("Read monitoring on brake"), "");
    // The response thread waits 50 ms for room, then marks the ring.
    ASSERT_TRUE(waitFor([&] {
        return plat::earliestTimedWaitDeadlineUs() != 0 && RingBufRoom(&ring->bytes) == 0;
    }));
    // Each record on the brake was traced and the viewer's queue may be full: the overrun's
    // line would be lost.
    trace->skipAll();
    // Setting the clock to the deadline ends the wait without real time passing.
    g_nowUs = plat::earliestTimedWaitDeadlineUs();
    EXPECT_NE(trace->until("## Monitor buffer overrun"), "");
    EXPECT_EQ(ring->overrun.load(), 1);
    EXPECT_EQ(slave_.monitorHolds(1), 1u) << "the brake went out once";
    const Bytes held = pattern(30000, 5);
    Bytes first(20);
    // Peeking leaves the bytes in place. They are still the start of the first feed, so an overrun
    // loses new data and does not overwrite old data.
    RingBufRead(&ring->bytes, 20, first.data(), kRingBufPeek);
    EXPECT_EQ(first, Bytes(held.begin(), held.begin() + 20));
}

struct PanelCall {
    std::string text;
    uint32_t value;
};
// Has no lock: the test reads it after the reply {5, 0} has arrived, which was sent behind the
// trace records and is delivered after them.
std::vector<PanelCall> g_panelCalls;
void panelTrace(void*, const char* text, uint32_t value) {
    g_panelCalls.push_back({text, value});
}

TEST_F(ResponseStream, TraceRecordsReachTheSlotsPanelAndChannel4IsSilly) {
    auto trace = traceLines();
    static const char* const names[] = {"Idle", "Wait", "Send"};
    ProtocolDebugPanel* panel = OSNew<ProtocolDebugPanel>();
    panel->isOpen = 1;
    panel->stateTrace = panelTrace;
    panel->stateNames = names;
    // Bounds the names: a trace entry with state 7 finds no name among these three and produces no
    // call.
    panel->stateCount = 3;
    open();
    device_->debugPanels[1] = panel;
    g_panelCalls.clear();
    // Letter W counts 625,000 ticks a second.
    slave_.send(slsim::traceRecords({{2, 1, 1, 1'250'000}, {7, 1, 0, 10}, {0, 0, 0, 5}}));
    // The entry for channel 4 ends the whole record, so the one behind it, which is in range and
    // would be "Wait" after 1 ms (625 ticks), does not reach the panel.
    slave_.send(slsim::traceRecords({{1, 4, 0, 0}, {1, 1, 0, 625}}));
    slave_.send({5, 0});
    EXPECT_EQ(control(2), (Bytes{5, 0}));
    EXPECT_EQ(trace->until("silly"), "Help, silly trace channel 4\n");
    // Both calls come from the first entry: its third field, 1, yields "Overrun", then its state 2
    // yields names[2]. Of the other two entries, one has a state past the count and the other
    // belongs to slot 0, where no panel is set.
    ASSERT_EQ(g_panelCalls.size(), 2u) << "nothing of the second record";
    EXPECT_EQ(g_panelCalls[0].text, "Overrun");
    EXPECT_EQ(g_panelCalls[0].value, 0u);
    EXPECT_EQ(g_panelCalls[1].text, "Send");
    // 1,250,000 ticks at 625,000 a second are 2 s, reported as 2000 ms.
    EXPECT_EQ(g_panelCalls[1].value, 2000u);
}

TEST_F(ResponseStream, ATransmitWaitsForItsChannelsEventsBeforeTheQueueIsReset) {
    open();
    TLCardContext* card = attachCard();
    TLEventArea* area = &card->eventAreas[4];
    // Ten bytes announced, three delivered: the event stays pending until the seven sent below
    // arrive.
    slave_.send(slsim::eventHead(4, 0x01, 0, 10, {1, 2, 3}));
    ASSERT_TRUE(streamTaken());
    ASSERT_EQ(area->pending.load(), 1);
    // Through the layer's row, as the channel's transmit calls it.
    auto done =
        std::async(std::launch::async, [&] { return TLResetChannelEvents(&card->channels[0], 4); });
    // The remaining data may go out only once the reset is really waiting. Sent earlier, they
    // could complete the event first, and the reset would take the immediate path tested at the
    // end.
    ASSERT_TRUE(waitFor([&] { return area->waitFlag.load() == 1; }));
    slave_.send(slsim::eventData(4, pattern(7, 0)));
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(done.get(), 0);
    EXPECT_EQ(area->writePos.load(), 0) << "reset by the event's completion";
    EXPECT_EQ(area->dataWrite.load(), 0);
    EXPECT_EQ(area->waitFlag.load(), 0);
    // Nothing pending: reset at once.
    slave_.send(slsim::eventHead(4, 0x01, 0, 0, {}));
    ASSERT_TRUE(streamTaken());
    EXPECT_EQ(area->writePos.load(), 1);
    EXPECT_EQ(TLResetChannelEvents(&card->channels[0], 4), 0);
    EXPECT_EQ(area->writePos.load(), 0);
}

TEST_F(ResponseStream, AWaitForAnEventThatNeverCompletesEndsAfter20s) {
    useVirtualClock();
    open();
    TLCardContext* card = attachCard();
    slave_.send(slsim::eventHead(4, 0x01, 0, 10, {}));
    ASSERT_TRUE(streamTaken());
    auto done =
        std::async(std::launch::async, [&] { return SIFSWaitTransferDone(&card->eventAreas[4]); });
    // The deadline is taken from the waiting thread itself, so the clock can be stopped exactly
    // one microsecond before it.
    ASSERT_TRUE(waitFor([&] { return plat::earliestTimedWaitDeadlineUs() != 0; }));
    g_nowUs = plat::earliestTimedWaitDeadlineUs() - 1;
    // These 20 ms are real time, in which a wait that ended too early would show. One more virtual
    // microsecond must then end it with -3.
    EXPECT_EQ(done.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    g_nowUs += 1;
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(done.get(), -3);
}

// ---- records from a slave that does not keep to the rules ----

// What one run of the hostile stream delivered, as text: the replies read, the traces of the
// drops, the event areas, rings and slots.
class HostileStream : public SlaveLinkTest, public ::testing::WithParamInterface<size_t> {
  protected:
    std::string run();
};

// Atomic because the callback and the test may run on different threads; run() resets both, as the
// suite runs once for each chunk size.
std::atomic<int> g_notifications{0};
std::atomic<uint16_t> g_notifiedLength{0};
void notified(void*, void* record) {
    ++g_notifications;
    g_notifiedLength = static_cast<TLDeviceEventRecord*>(record)->length;
}

std::string HostileStream::run() {
    auto trace = traceLines();
    open(SIFS_MODE_PETREL, GetParam()); // 50 channels
    TLCardContext* card = attachCard();
    g_notifications = 0;
    g_notifiedLength = 0;
    // Letter X takes no callback through the service; set as the service sets it for W.
    device_->eventCallback.eventRecord.store(&device_->eventRecord);
    // Stored after the event record, so that the callback is not found in place before the record
    // it is handed.
    device_->eventCallback.callback.store(notified);
    std::ostringstream out;
    uint8_t sentinel = 0;
    // Each hostile record is followed by a control reply that must still come through. The
    // record's trace line was sent before that reply was delivered; it is taken before the next
    // record goes, since the viewer's queue holds only a few lines and the trace drops the rest.
    std::ostringstream traced;
    // The sentinel numbers the replies 5/1 to 5/14. A reply that is lost, doubled or cut out of a
    // hostile record's bytes changes a number in the text.
    auto after = [&](const Bytes& hostile, const char* name, const char* line = nullptr) {
        slave_.send(hostile);
        slave_.send({5, ++sentinel});
        const Bytes reply = control(2);
        out << name << ": " << int(reply[0]) << "/" << int(reply[1]) << "\n";
        // Records that should be accepted name no trace line; waiting for one here would be in
        // vain.
        if (!line) return;
        std::vector<std::string> seen;
        // until() also hands over the lines it passed. Filtering by prefix keeps unrelated traces
        // out of the compared text.
        trace->until(line, &seen);
        for (const std::string& l : seen)
            if (l.rfind("## SIFS record", 0) == 0) traced << l;
    };
    after(slsim::channelAck(255, 0), "ack channel 255", "record 43");
    after(slsim::eventHead(255, 1, 0, 4, {1, 2}), "event channel 255", "record 128");
    after(slsim::eventData(255, {1}), "data channel 255", "record 130");
    // Channel 7 is in range but has no event open yet, so this must stay ahead of the "event of 4"
    // head below, which opens one on the same channel.
    after(slsim::eventData(7, {1, 2}), "data without event", "record 130");
    after(slsim::ringData(slwire::kRecMonitorData, 9, {1, 2, 3}), "monitor ring 9", "record 146");
    after(slsim::ringData(slwire::kRecTLMonitorData, 9, {1}), "TL monitor ring 9", "record 131");
    after(slsim::ringData(slwire::kRecDialogReply, 9, {1}), "dialog ring 9", "record 145");
    after(slsim::ringData(slwire::kRecSystemMessage, 4, {1}), "system ring 4", "record 144");
    // As the results show, the high half of a byte is the kind and the low half the ring: 0x3C
    // names ring 12, past the limit of 6, 0x15 names kind 1 and ring 5, the last allowed, and 0 is
    // an empty slot.
    const uint8_t slots[4] = {0x3C, 0x15, 0, 0x40};
    after(slsim::monitorSlots(slots), "slot ring 12", "record 147");
    // An event that expects 4 bytes and gets 10.
    after(slsim::eventHead(7, 1, 0, 4, {}), "event of 4");
    // Four bytes complete the event and six are dropped, so the trace reads "length 6, limit 4".
    after(slsim::eventData(7, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), "data past its length",
          "record 130");
    // A notification whose length word says 65,535: 2,000 kept, the rest taken and dropped.
    Bytes big = slsim::notification(2, 9, 0xFFFF, {1, 2, 3});
    slave_.send(big);
    // 3 + 65532 bytes make up the announced 65535. With 2000 kept, 63535 are dropped, the figure
    // in the trace.
    after(Bytes(65532, 0xEE), "notification of 65,535", "record 132");
    // The bad entry comes first in the record: the one for channel 3 behind it must still be
    // stored, and its last byte, 5, is printed at the end.
    after(slsim::receiveObjects({{300, {1}}, {3, {1, 0, 5}}}), "object channel 300", "record 178");
    after(slsim::channelAck(3, 0x21), "ack channel 3");

    out << traced.str();
    uint8_t ack[2] = {};
    EXPECT_EQ(SIYReadTLChannelResponse(device_, ack, 3), 0);
    out << "ack: " << int(ack[0]) << "," << int(ack[1]) << "\n";
    const TLEventArea& a = card->eventAreas[7];
    out << "event 7: write " << a.writePos.load() << " data " << a.dataWrite.load() << " bytes "
        << int(a.data[0]) << int(a.data[3]) << " next " << int(a.data[4]) << " received "
        << u16At(a.records[0] + 7) << "\n";
    // Rejected ring records must not land in a neighbouring ring either, so all the counts are
    // printed and expected to be 0.
    for (const auto& group : device_->channelRings)
        for (const SIFSRing& r : group)
            out << RingBufCount(&r.bytes) << " ";
    for (const SIFSRing& r : device_->monitorRings)
        out << RingBufCount(&r.bytes) << " ";
    uint8_t kind = 0, ring = 0;
    // Expected as 00011501: slot 0 refused with kind and ring still 0, slot 1 valid with kind 1
    // and ring 5, slot 2 empty, slot 3 valid.
    out << "\nslots " << SIFSMonitorSlot(device_, 0, &kind, &ring) << int(kind) << int(ring)
        << SIFSMonitorSlot(device_, 1, &kind, &ring) << int(kind) << int(ring)
        << SIFSMonitorSlot(device_, 2, nullptr, nullptr)
        << SIFSMonitorSlot(device_, 3, nullptr, nullptr) << "\n";
    out << "notified " << g_notifications.load() << " kept " << g_notifiedLength.load() << "\n";
    out << "object " << int(device_->slots[3].receiveObjects[0][2]) << "\n";
    return out.str();
}

TEST_P(HostileStream, OutOfRangeRecordsAreDroppedTracedAndTheFollowingDelivered) {
    const std::string delivered = run();
    const char* expected = "ack channel 255: 5/1\n"
                           "event channel 255: 5/2\n"
                           "data channel 255: 5/3\n"
                           "data without event: 5/4\n"
                           "monitor ring 9: 5/5\n"
                           "TL monitor ring 9: 5/6\n"
                           "dialog ring 9: 5/7\n"
                           "system ring 4: 5/8\n"
                           "slot ring 12: 5/9\n"
                           "event of 4: 5/10\n"
                           "data past its length: 5/11\n"
                           "notification of 65,535: 5/12\n"
                           "object channel 300: 5/13\n"
                           "ack channel 3: 5/14\n"
                           "## SIFS record 43 dropped: channel 255, limit 50\n"
                           "## SIFS record 128 dropped: channel 255, limit 50\n"
                           "## SIFS record 130 dropped: channel 255, limit 50\n"
                           "## SIFS record 130 dropped: no open event on channel 7\n"
                           "## SIFS record 146 dropped: ring 9, limit 6\n"
                           "## SIFS record 131 dropped: ring 9, limit 6\n"
                           "## SIFS record 145 dropped: ring 9, limit 4\n"
                           "## SIFS record 144 dropped: ring 4, limit 4\n"
                           "## SIFS record 147: slot 0 names ring 12, limit 6 (refused when used)\n"
                           "## SIFS record 130 dropped: data bytes past the event's length 6, "
                           "limit 4\n"
                           "## SIFS record 132 dropped: bytes past the notification area 63535, "
                           "limit 2000\n"
                           "## SIFS record 178 dropped: channel 300, limit 50\n"
                           "ack: 43,33\n"
                           "event 7: write 1 data 4 bytes 14 next 0 received 4\n"
                           "0 0 0 0 0 0 0 0 0 0 0 0 0 0 \n"
                           "slots 00011501\n"
                           "notified 1 kept 2000\n"
                           "object 5\n";
    EXPECT_EQ(delivered, expected);
}

// With 4096 bytes at a time whole records arrive together; with 1, heads and lengths are split at
// each possible place. Both runs must give the same text.
INSTANTIATE_TEST_SUITE_P(Chunks, HostileStream, ::testing::Values(size_t(4096), size_t(1)));

} // namespace
