// The CAN device layer on the driver's stand-in, against an in-process bus daemon: what the
// layer queues appears on the bus and is confirmed to its sender, what the bus carries reaches
// the channels of the tables, and the terminal-15 detection on CAN2.
#include "FakeCore.h"

#include "can_ctrl.h"
#include "candev/vcidrv.h"
#include "canbus/CanBusClient.h"
#include "canbus/CanBusDaemon.h"
#include "hw_options.h"
#include "tbvonda/TbvondaControl.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using canbus::CanFrame;
using canbus::CanResult;
using fakecore::TpCall;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t ISO = VCI_PROT_ISO15765;

// Filled in step with g_monitorDirections, so the same index in both describes one call. As
// globals they outlive a test, which is why SetUp empties them.
std::vector<ProtocolChannel*> g_monitorCalls;
std::vector<uint8_t> g_monitorDirections;

// The platform has no monitoring module; the test stands in for its row.
void monitorInd(ProtocolChannel* monitor, const PDU_tCanFrame&, uint8_t direction, uint8_t,
                uint8_t) {
    g_monitorCalls.push_back(monitor);
    g_monitorDirections.push_back(direction);
}
// The protocol table keeps a pointer to this row, so it needs static lifetime. Handlers not named
// in the initializer are null.
const PDU_tProtocolOps monitorRow = {.vCanMonitorInd = monitorInd};

// A steady clock keeps the time limits below right even if the wall clock is set during a test.
uint64_t nowMs() {
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// Runs the layer, the bus daemon and one peer client per bus in one process. The tests drive the
// layer themselves: its CAN task runs only inside pumpUntil() and the helpers built on it, so a
// test decides when queued or received frames are handled.
class CanLayer : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.ok());
        dir = tmp.path();
        fs::create_directories(dir + "/root");
        // Both variables must be set before startLayer(), which probes the board under VCI_ROOT.
        // The last argument 1 overwrites the value left by the previous test, whose directory was
        // a different one.
        setenv("VCI_SIM_DIR", dir.c_str(), 1);
        setenv("VCI_ROOT", (dir + "/root").c_str(), 1);
        canbus::CanBusDaemonOptions o;
        o.buses = {{"can0", 500000}, {"can1", 500000}};
        o.paced = false;
        // A fatal failure here ends SetUp and skips the test body, but TearDown still runs, so
        // TearDown has to cope with a half-built fixture.
        ASSERT_TRUE(daemon.start(o)) << daemon.lastError();
        ASSERT_EQ(peer[0].open("can0"), CanResult::Ok);
        ASSERT_EQ(peer[1].open("can1"), CanResult::Ok);
        // The fakes keep their state in globals. They are reset before the layer opens, so that
        // what opening does to them, such as the default bus parameters, is still there for the
        // test to check.
        fakecore::reset();
        candev::resetControls();
        tbvonda::reset();
        g_monitorCalls.clear();
        g_monitorDirections.clear();
        PDU_apstProtocolOps[VCI_PROT_MONITOR] = &monitorRow;
        startLayer();
    }
    // Takes things down in the reverse order of use: the layer is closed while its bus still
    // exists, then the peers, then the daemon. The raw-CAN row is cleared here as well, because
    // the test that sets it may leave early through a failed ASSERT.
    void TearDown() override {
        PDU_apstProtocolOps[VCI_PROT_MONITOR] = nullptr;
        PDU_apstProtocolOps[VCI_PROT_RAWCAN] = nullptr;
        can_KL15ViaCAN2Stop();
        can_iClose();
        peer[0].close();
        peer[1].close();
        daemon.stop();
    }
    // Probes the board of VCI_ROOT and opens the layer (as PDU_vInit does).
    void startLayer() {
        InitCrvHwSwOptions();
        ASSERT_EQ(can_iOpen(), 0);
        // Drops what probing and opening traced, so that the trace counts in a test start from
        // zero.
        fakecore::clearTraces();
    }
    // An empty file at the library's path is enough to change the kind of board that is probed.
    // Since probing happens in startLayer(), the layer opened by SetUp must be closed and opened
    // again for the file to have an effect.
    void makeBoardLibraryBoard() {
        fs::create_directories(dir + "/root/csd/lib");
        FILE* f = fopen((dir + "/root/csd/lib/libtbvonda.so").c_str(), "w");
        ASSERT_NE(f, nullptr);
        fclose(f);
        can_iClose();
        startLayer();
    }

    // Runs the CAN task until done() holds (false after timeoutMs).
    template <class F> bool pumpUntil(F done, int timeoutMs = 3000) {
        uint64_t until = nowMs() + uint64_t(timeoutMs);
        // The condition is tested before the first task run and again before the deadline is
        // looked at. A condition that already holds returns true without running the task, and one
        // fulfilled by the last run still counts.
        while (!done()) {
            if (nowMs() > until) return false;
            can_vTask();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }
    // The condition never holds, so the task runs for the whole time; the false that pumpUntil()
    // returns is expected and dropped.
    void pumpFor(int ms) {
        pumpUntil([] { return false; }, ms);
    }
    // The next n frames on the peer's bus while the CAN task runs.
    std::vector<CanFrame> busFrames(int c, size_t n, int timeoutMs = 3000) {
        std::vector<CanFrame> got;
        pumpUntil(
            [&] {
                CanFrame f;
                // Takes at most n frames and leaves later ones with the peer, where a following
                // busSilent() finds them. On a timeout fewer than n are returned, so callers check
                // the size before they index.
                while (got.size() < n && peer[c].receiveFrame(f, 0) == CanResult::Ok)
                    got.push_back(f);
                return got.size() >= n;
            },
            timeoutMs);
        return got;
    }
    // Lets the layer run first and then looks once without waiting. A frame that was already
    // waiting at the peer before the call also makes the result false, so expected frames must be
    // fetched with busFrames() beforehand. Errors other than Timeout count as not silent.
    bool busSilent(int c, int ms) {
        pumpFor(ms);
        CanFrame f;
        return peer[c].receiveFrame(f, 0) == CanResult::Timeout;
    }
    // The ASSERT leaves only this helper: the test is marked as failed but goes on after the call.
    void peerSend(int c, uint32_t id, Bytes data, uint8_t flags = 0) {
        ASSERT_EQ(peer[c].send(canbus::makeCanFrame(id, data.data(), uint8_t(data.size()), flags)),
                  CanResult::Ok);
    }
    static std::vector<TpCall> callsOf(TpCall::Kind kind) {
        std::vector<TpCall> r;
        for (const TpCall& c : fakecore::tpCalls())
            if (c.kind == kind) r.push_back(c);
        return r;
    }
    // A frame on a receive identifier of its own after the frames under test: once it has
    // arrived, every frame sent before it has been through the layer.
    void sendSentinelAndWait(int c) {
        // The sentinel channel is made on first use and kept for the rest of the test. It is
        // entered by receive identifier and not as a filter, so it does not change the filter
        // counts that a test checks.
        if (!sentinel[c]) {
            sentinel[c] = fakecore::addChannel(uint8_t(200 + c), uint8_t(c));
            ASSERT_TRUE(can_insertRxID(ISO, kSentinelId, sentinel[c]));
        }
        peerSend(c, kSentinelId, {0x5E});
        // Accepts any recorded call for the sentinel channel, including one from an earlier
        // sentinel. Before this helper is used again on the same bus, the test must call
        // clearTpCalls(), or the wait ends at once and proves nothing.
        ASSERT_TRUE(pumpUntil([&] {
            for (const TpCall& t : fakecore::tpCalls())
                if (t.ch == sentinel[c]) return true;
            return false;
        }));
    }
    // Indications of the frames under test (not of the sentinel frames).
    std::vector<TpCall> indications() {
        std::vector<TpCall> r;
        // Selecting by identifier and not by channel also drops a sentinel frame that was handed
        // to a channel under test, for example one whose filter lets everything through.
        for (const TpCall& t : callsOf(TpCall::DataInd))
            if (t.id != kSentinelId) r.push_back(t);
        return r;
    }

    // Reserved for the sentinel: a frame under test with this identifier would be missing from
    // indications().
    static constexpr uint32_t kSentinelId = 0x7FF;
    // Members are destroyed in reverse order, so the directory is declared first to outlast the
    // daemon and the clients, and the clients go before the daemon.
    testkit::CTempDir tmp{"englinux_can_"};
    std::string dir;
    canbus::CCanBusDaemon daemon;
    canbus::CCanBusClient peer[2];
    ProtocolChannel* sentinel[2] = {nullptr, nullptr};
};

TEST_F(CanLayer, QueuedFramesGoOnTheirBusAndConfirmationsReturnToTheSender) {
    struct Row {
        const char* name;
        uint8_t controller, is29, remote, unconfirmed;
        uint32_t id;
    };
    const Row rows[] = {
        {"11-bit on CAN1", 0, 0, 0, 0, 0x7E0}, {"29-bit on CAN1", 0, 1, 0, 0, 0x18DA10F1},
        {"11-bit on CAN2", 1, 0, 0, 0, 0x7E1}, {"remote frame", 0, 0, 1, 0, 0x7E2},
        {"unconfirmed", 0, 0, 0, 1, 0x7DF},
    };
    uint8_t link = 1;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        fakecore::clearTpCalls();
        ProtocolChannel* ch = fakecore::addChannel(link++, r.controller);
        const uint8_t data[8] = {0x02, 0x3E, 0x00, 0x55, 0x55, 0x55, 0x55, 0x55};
        ASSERT_EQ(can_vTransmit(ISO, r.is29, r.remote, r.id, data, 8, ch, r.unconfirmed), 0);
        auto frames = busFrames(r.controller, 1);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].id, r.id);
        EXPECT_EQ(frames[0].extended(), r.is29 != 0);
        EXPECT_EQ(frames[0].remote(), r.remote != 0);
        EXPECT_EQ(frames[0].len, 8);
        // A remote frame carries a length but no data, so for it only the length of 8 is compared.
        if (!r.remote) {
            EXPECT_EQ(Bytes(frames[0].data, frames[0].data + 8), Bytes(data, data + 8));
        }
        // The other bus must stay empty: 1 - controller turns 0 into 1 and 1 into 0.
        EXPECT_TRUE(busSilent(1 - r.controller, 5));
        // The peer can see the frame before the layer has handled its confirmation. Waiting until
        // nothing is queued makes the count below final; without it, the empty list expected for
        // the unconfirmed row could simply be too early.
        ASSERT_TRUE(pumpUntil([&] { return can_uiQueuedFrames(r.controller) == 0; }));
        auto cons = callsOf(TpCall::DataCon);
        if (r.unconfirmed) {
            EXPECT_TRUE(cons.empty());
        } else {
            ASSERT_EQ(cons.size(), 1u);
            EXPECT_EQ(cons[0].ch, ch);
            if (!r.remote) {
                EXPECT_EQ(cons[0].data, Bytes(data, data + 8));
            }
        }
    }
}

TEST_F(CanLayer, ReceivedFrameReachesEveryReceiveIdentifierInTableOrder) {
    ProtocolChannel* a = fakecore::addChannel(10, 0);
    ProtocolChannel* b = fakecore::addChannel(11, 0);
    ProtocolChannel* c = fakecore::addChannel(12, 0);
    ASSERT_TRUE(can_insertRxID(ISO, 0x7E8, a));
    ASSERT_TRUE(can_insertRxID(ISO, 0x7E8, b));
    ASSERT_TRUE(can_insertRxID(ISO, 0x7E9, c));
    // The same identifier of the same link again is not entered twice.
    EXPECT_TRUE(can_insertRxID(ISO, 0x7E8, a));
    EXPECT_EQ(fakecore::traceCount("can_insertRxID id=0x7E8 not unique!"), 1);
    // Four insertions were accepted but the repeated one added nothing, which leaves a, b and c.
    EXPECT_EQ(can_uiRxIdCount(0), 3u);

    peerSend(0, 0x7E8, {0x03, 0x7E, 0x00, 0xAA});
    sendSentinelAndWait(0);
    auto ind = indications();
    ASSERT_EQ(ind.size(), 2u);
    EXPECT_EQ(ind[0].ch, a);
    EXPECT_EQ(ind[1].ch, b);
    for (const TpCall& t : ind) {
        EXPECT_EQ(t.id, 0x7E8u);
        EXPECT_EQ(t.data, (Bytes{0x03, 0x7E, 0x00, 0xAA}));
    }

    // Removing moves the last entry into the freed place; the others keep being served.
    fakecore::clearTpCalls();
    // The sentinel was entered after a, b and c, so it is the last entry: [a, b, c, sentinel]
    // becomes [sentinel, b, c]. A second removal finds no entry and returns false.
    EXPECT_TRUE(can_removeRxID(ISO, 0x7E8, a));
    EXPECT_FALSE(can_removeRxID(ISO, 0x7E8, a));
    peerSend(0, 0x7E8, {0x01});
    peerSend(0, 0x7E9, {0x02});
    sendSentinelAndWait(0);
    ind = indications();
    // b comes before c here because 0x7E8 was sent before 0x7E9, not because of their places in
    // the table.
    ASSERT_EQ(ind.size(), 2u);
    EXPECT_EQ(ind[0].ch, b);
    EXPECT_EQ(ind[1].ch, c);

    // CAN2 has a table of its own.
    fakecore::clearTpCalls();
    peerSend(1, 0x7E8, {0x01});
    sendSentinelAndWait(1);
    // The sentinel has arrived on CAN2, so the 0x7E8 frame sent before it was already handled and
    // the empty list is conclusive.
    EXPECT_TRUE(indications().empty());
}

// What a raw-CAN row of the protocol table is handed by the CAN layer.
struct RawRowCall {
    bool confirmation;
    ProtocolChannel* ch;
    PDU_tCanFrame frame;
    // The payload, copied during the call and cut to the frame's length; the tests compare this
    // and not the data inside frame.
    Bytes data;
};
// Not emptied by SetUp: a test that uses the raw-CAN row clears it itself.
std::vector<RawRowCall> g_rawCalls;
void rawInd(ProtocolChannel* ch, const PDU_tCanFrame& f) {
    g_rawCalls.push_back({false, ch, f, Bytes(f.data, f.data + f.length)});
}
void rawCon(ProtocolChannel* ch, const PDU_tCanFrame& f) {
    g_rawCalls.push_back({true, ch, f, Bytes(f.data, f.data + f.length)});
}
const PDU_tProtocolOps rawRow = {.vCanDataInd = rawInd, .vCanDataCon = rawCon};

TEST_F(CanLayer, FramesGoToTheRowOfTheProtocolTheyWereEnteredWith) {
    g_rawCalls.clear();
    PDU_apstProtocolOps[VCI_PROT_RAWCAN] = &rawRow;
    ProtocolChannel* iso = fakecore::addChannel(20, 0);
    ProtocolChannel* raw = fakecore::addChannel(222, 0);
    ProtocolChannel* tp20 = fakecore::addChannel(200, 0); // a protocol without a row
    const uint32_t id29 = 0x18DAF110;
    ASSERT_TRUE(can_insertRxID(ISO, 0x300, iso));
    ASSERT_TRUE(can_insertRxID(VCI_PROT_RAWCAN, 0x300, raw));
    ASSERT_TRUE(can_insertRxID(VCI_PROT_RAWCAN, id29 | CAN_ID_29BIT, raw));
    // Entering an identifier for a protocol without a row succeeds. The counts below, one
    // transport indication and two raw calls, show that its entry leads to no call and does not
    // disturb the other two on 0x300.
    ASSERT_TRUE(can_insertRxID(VCI_PROT_TP20, 0x300, tp20));

    peerSend(0, 0x300, {0x11, 0x22});
    peerSend(0, id29, {0x33}, canbus::kCanFlagExtended);
    sendSentinelAndWait(0);
    auto ind = indications();
    ASSERT_EQ(ind.size(), 1u);
    EXPECT_EQ(ind[0].ch, iso);
    ASSERT_EQ(g_rawCalls.size(), 2u);
    EXPECT_FALSE(g_rawCalls[0].confirmation);
    EXPECT_EQ(g_rawCalls[0].ch, raw);
    EXPECT_EQ(g_rawCalls[0].frame.id, 0x300u);
    EXPECT_EQ(g_rawCalls[0].frame.is29Bit, 0);
    EXPECT_EQ(g_rawCalls[0].data, (Bytes{0x11, 0x22}));
    EXPECT_EQ(g_rawCalls[1].frame.id, id29); // without the table's 29-bit mark
    EXPECT_EQ(g_rawCalls[1].frame.is29Bit, 1);
    EXPECT_EQ(g_rawCalls[1].data, (Bytes{0x33}));

    // The confirmation of a raw-CAN frame goes to the raw-CAN row only.
    g_rawCalls.clear();
    fakecore::clearTpCalls();
    const uint8_t data[2] = {0x44, 0x55};
    ASSERT_EQ(can_vTransmit(VCI_PROT_RAWCAN, 0, 0, 0x301, data, 2, raw, 0), 0);
    // rawCon runs inside the CAN task, so the list can only fill while pumpUntil() is running it.
    ASSERT_TRUE(pumpUntil([] { return !g_rawCalls.empty(); }));
    EXPECT_TRUE(g_rawCalls[0].confirmation);
    EXPECT_EQ(g_rawCalls[0].ch, raw);
    EXPECT_EQ(g_rawCalls[0].frame.id, 0x301u);
    EXPECT_TRUE(callsOf(TpCall::DataCon).empty());
}

// Both frames carry the number 0x123 and differ only in format, so a lookup that ignored the
// 29-bit mark would hand them to the wrong channel or to both. The data bytes 0x11 and 0x29 tell
// them apart.
TEST_F(CanLayer, ElevenAndTwentyNineBitIdentifiersStayApart) {
    ProtocolChannel* std11 = fakecore::addChannel(20, 0);
    ProtocolChannel* ext29 = fakecore::addChannel(21, 0);
    ASSERT_TRUE(can_insertRxID(ISO, 0x123, std11));
    ASSERT_TRUE(can_insertRxID(ISO, 0x123 | CAN_ID_29BIT, ext29));
    peerSend(0, 0x123, {0x11});
    peerSend(0, 0x123, {0x29}, canbus::kCanFlagExtended);
    sendSentinelAndWait(0);
    auto ind = indications();
    ASSERT_EQ(ind.size(), 2u);
    EXPECT_EQ(ind[0].ch, std11);
    EXPECT_EQ(ind[0].id, 0x123u);
    EXPECT_EQ(ind[0].data, Bytes{0x11});
    EXPECT_EQ(ind[1].ch, ext29);
    // Transport channels get the identifier with the 29-bit mark still in it, unlike the raw-CAN
    // row, which gets the bare identifier and a separate is29Bit.
    EXPECT_EQ(ind[1].id, 0x123u | CAN_ID_29BIT);
    EXPECT_EQ(ind[1].data, Bytes{0x29});
}

TEST_F(CanLayer, RemoteFrameIsOfferedToTheTransportChannels) {
    // The transport compares the identifier with its request identifier itself: every
    // channel is offered the frame, once even when it has two receive identifiers.
    ProtocolChannel* a = fakecore::addChannel(22, 0);
    ProtocolChannel* b = fakecore::addChannel(23, 0);
    ASSERT_TRUE(can_insertRxID(ISO, 0x7E8, a));
    ASSERT_TRUE(can_insertRxID(ISO, 0x5E8, a));
    ASSERT_TRUE(can_insertRxID(ISO, 0x7E9, b));
    // The three zero bytes only set the length; it is expected as dlc 3 below.
    peerSend(0, 0x7E0, {0, 0, 0}, canbus::kCanFlagRemote);
    sendSentinelAndWait(0);
    std::vector<TpCall> rem;
    // The sentinel's channel is in the table by the time the task runs and may be offered the
    // remote frame too, so it is left out by channel.
    for (const TpCall& t : callsOf(TpCall::RemoteInd))
        if (t.ch != sentinel[0]) rem.push_back(t);
    ASSERT_EQ(rem.size(), 2u);
    EXPECT_EQ(rem[0].ch, a);
    EXPECT_EQ(rem[1].ch, b);
    for (const TpCall& t : rem) {
        EXPECT_EQ(t.dlc, 3);
        EXPECT_EQ(t.id, 0x7E0u);
    }
    EXPECT_TRUE(indications().empty());
}

TEST_F(CanLayer, FullRingRefusesAndLosesNothingQueued) {
    ProtocolChannel* ch = fakecore::addChannel(30, 0);
    for (uint32_t i = 0; i < CAN_TX_RING_SIZE; ++i) {
        // The payload is the counter, low byte first: i = 258 gives 02 01. The order check further
        // down looks at the low byte, which repeats after 256 frames.
        uint8_t data[2] = {uint8_t(i), uint8_t(i >> 8)};
        ASSERT_EQ(can_vTransmit(ISO, 0, 0, 0x600, data, 2, ch, 0), 0) << i;
    }
    uint8_t extra[2] = {0xEE, 0xEE};
    // The CAN task has not run since the first frame was queued, so nothing has drained and the
    // ring is exactly full. A refusal is reported by a result other than 0.
    EXPECT_NE(can_vTransmit(ISO, 0, 0, 0x600, extra, 2, ch, 0), 0);
    EXPECT_EQ(fakecore::traceCount("transmit ring full"), 1);
    EXPECT_EQ(can_uiTxPending(0), CAN_TX_RING_SIZE);

    auto frames = busFrames(0, CAN_TX_RING_SIZE, 10000);
    ASSERT_EQ(frames.size(), size_t(CAN_TX_RING_SIZE));
    for (uint32_t i = 0; i < CAN_TX_RING_SIZE; ++i)
        EXPECT_EQ(frames[i].data[0], uint8_t(i)) << i;
    EXPECT_TRUE(busSilent(0, 20)); // the refused frame never goes out
    ASSERT_TRUE(pumpUntil([] { return can_uiQueuedFrames(0) == 0; }));
    // One confirmation per accepted frame; the refused one gets none.
    EXPECT_EQ(callsOf(TpCall::DataCon).size(), size_t(CAN_TX_RING_SIZE));
}

TEST_F(CanLayer, FailedFrameIsSentAgainUnlessTheProtocolStopsRetries) {
    // The retried case comes first, so stopping retries in the second round cannot influence it.
    // Each round also uses a channel of its own.
    for (bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "retries stopped" : "retried");
        fakecore::clearTpCalls();
        fakecore::clearTraces();
        ProtocolChannel* ch = fakecore::addChannel(stop ? 41 : 40, 0);
        // Exactly one transmission fails, which hits frame a because it is queued first. Both
        // settings must be in place before the frames are queued.
        candev::failNextTransmits(0, 1);
        if (stop) can_StopTxErrRetry(0, ch);
        uint8_t a[3] = {0x0A, 0x01, 0x02}, b[3] = {0x0B, 0x01, 0x02};
        ASSERT_EQ(can_vTransmit(ISO, 0, 0, 0x7E0, a, 3, ch, 0), 0);
        ASSERT_EQ(can_vTransmit(ISO, 0, 0, 0x7E0, b, 3, ch, 0), 0);
        // With retries, a is sent again and still precedes b, giving 0A then 0B. With retries
        // stopped, a is given up and only 0B appears.
        auto frames = busFrames(0, stop ? 1 : 2);
        ASSERT_EQ(frames.size(), stop ? 1u : 2u);
        if (!stop) {
            EXPECT_EQ(frames[0].data[0], 0x0A);
        }
        EXPECT_EQ(frames.back().data[0], 0x0B);
        EXPECT_TRUE(busSilent(0, 20));
        EXPECT_EQ(fakecore::traceCount("TxDoneFail: 7e0:0a,01,02"), 1);
        ASSERT_TRUE(pumpUntil([] { return can_uiQueuedFrames(0) == 0; }));
        // The frame given up is not confirmed to its sender, so one confirmation is left out of
        // two frames.
        EXPECT_EQ(callsOf(TpCall::DataCon).size(), stop ? 1u : 2u);
    }
}

TEST_F(CanLayer, RefusedTransmissionStaysQueuedAndIsReportedOnce) {
    ProtocolChannel* ch = fakecore::addChannel(42, 0);
    candev::refuseTransmits(0, true);
    uint8_t a[1] = {0x42};
    ASSERT_EQ(can_vTransmit(ISO, 0, 0, 0x7E0, a, 1, ch, 0), 0);
    // The task runs many times in these 50 ms and meets the refusal again and again, yet the error
    // is traced once.
    EXPECT_TRUE(busSilent(0, 50));
    EXPECT_EQ(fakecore::traceCount("0 CAN Send ERROR: -1, errno="), 1);
    EXPECT_EQ(can_uiTxPending(0), 1u);
    candev::refuseTransmits(0, false);
    auto frames = busFrames(0, 1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].data[0], 0x42);
    // The first success after the refusal is traced as well, so the log shows both the start and
    // the end of the trouble.
    EXPECT_EQ(fakecore::traceCount("0 CAN Send OK"), 1);
}

TEST_F(CanLayer, ConfirmationOfAChannelGoneMeanwhileReachesNobody) {
    ProtocolChannel* ch = fakecore::addChannel(43, 0);
    uint8_t a[1] = {0x43};
    ASSERT_EQ(can_vTransmit(ISO, 0, 0, 0x7E0, a, 1, ch, 0), 0);
    fakecore::dropChannel(ch); // the link closed while the frame was queued
    ASSERT_EQ(busFrames(0, 1).size(), 1u);
    // The layer still has to finish with the frame although its channel is gone: the queue must
    // run empty, and only then does the missing confirmation mean anything.
    ASSERT_TRUE(pumpUntil([] { return can_uiQueuedFrames(0) == 0; }));
    EXPECT_TRUE(callsOf(TpCall::DataCon).empty());
}

TEST_F(CanLayer, FilterEntriesPassAndBlockFrames) {
    // Builds one record. Bytes 0 to 3 of mask and pattern hold the identifier and byte 4 the first
    // data byte, so a compare size of 4 looks at the identifier alone and 5 adds one data byte.
    // The rows use type 1 for pass and type 2 for block records.
    auto rec = [](uint32_t type, uint32_t size, uint32_t idMask, uint32_t idPattern,
                  uint8_t dataMask = 0, uint8_t dataPattern = 0) {
        FilterRecord f{};
        f.type = type;
        f.compareSize = size;
        VCI_vPutBe32(f.mask, idMask);
        VCI_vPutBe32(f.pattern, idPattern);
        f.mask[4] = dataMask;
        f.pattern[4] = dataPattern;
        return f;
    };
    struct Row {
        const char* name;
        std::vector<FilterRecord> pass, block;
        uint32_t id;
        Bytes data;
        bool passes;
    };
    // Mask 0x700 with pattern 0x100 lets 0x100 to 0x1FF through: 0x1AB & 0x700 is 0x100. 0x123
    // passes that test too, but the block record with the full mask 0x7FF matches it exactly and
    // wins. A frame without data has only the 4 identifier bytes, so a record that compares 5
    // cannot match.
    const Row rows[] = {
        {"no records pass everything", {}, {}, 0x100, {0x01}, true},
        {"pass record matches", {rec(1, 4, 0x7FF, 0x100)}, {}, 0x100, {0x01}, true},
        {"pass record does not match", {rec(1, 4, 0x7FF, 0x100)}, {}, 0x101, {0x01}, false},
        {"range passes", {rec(1, 4, 0x700, 0x100)}, {rec(2, 4, 0x7FF, 0x123)}, 0x1AB, {1}, true},
        {"block inside the range",
         {rec(1, 4, 0x700, 0x100)},
         {rec(2, 4, 0x7FF, 0x123)},
         0x123,
         {1},
         false},
        {"block records only pass nothing", {}, {rec(2, 4, 0x7FF, 0x100)}, 0x200, {1}, false},
        {"data byte matches", {rec(1, 5, 0, 0, 0xFF, 0x3E)}, {}, 0x300, {0x3E}, true},
        {"data byte differs", {rec(1, 5, 0, 0, 0xFF, 0x3E)}, {}, 0x300, {0x3F}, false},
        {"frame too short for the data", {rec(1, 5, 0, 0, 0xFF, 0x3E)}, {}, 0x300, {}, false},
    };
    uint8_t link = 50;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        fakecore::clearTpCalls();
        ProtocolChannel* ch = fakecore::addChannel(link++, 0);
        // No receive identifier is entered for this channel, so an indication can only come from
        // the filter.
        can_insertFilters(PDU_FILTER_ISO15765, ch, uint8_t(r.pass.size()), r.pass.data(),
                          uint8_t(r.block.size()), r.block.data());
        // The count is per channel and not per record: it is 1 for the row without records as well
        // as for those with two.
        EXPECT_EQ(can_uiFilterCount(0), 1u);
        peerSend(0, r.id, r.data);
        sendSentinelAndWait(0);
        auto ind = indications();
        ASSERT_EQ(ind.size(), r.passes ? 1u : 0u);
        if (r.passes) {
            EXPECT_EQ(ind[0].ch, ch);
        }
        can_removeFilters(PDU_FILTER_ISO15765, ch);
        // The next row adds a filter for a new channel; one left over here could pass the frame a
        // second time.
        EXPECT_EQ(can_uiFilterCount(0), 0u);
    }
}

TEST_F(CanLayer, BusParametersReachTheDriverOnlyWhenTheyChange) {
    EXPECT_EQ(candev::controller(0).busParams.baudrate, 500000u);
    EXPECT_EQ(candev::controller(0).busParams.bitSamplePoint, 80u);
    EXPECT_EQ(candev::controller(0).busParams.syncJumpWidth, 15u);
    // The count before the call serves as the base, because opening the layer has already passed
    // parameters to the driver.
    uint32_t calls = candev::controller(0).busParamsCalls;
    CanPhysParams def = can_stDefaultBusParams();
    setBusParams(0, &def);
    EXPECT_EQ(candev::controller(0).busParamsCalls, calls);
    // This trace numbers controllers from 0, while the initialization and reference traces below
    // call the same controller CAN1.
    EXPECT_EQ(fakecore::traceCount("CAN0 discard new incomming param set"), 1);

    ProtocolChannel* a = fakecore::addChannel(60, 0);
    ProtocolChannel* b = fakecore::addChannel(61, 0);
    ASSERT_TRUE(can_bInit(a, 6, 14, 0));
    ASSERT_TRUE(can_bInit(b, 6, 14, 0));
    EXPECT_EQ(can_uiReferences(0), 2);
    CanPhysParams p250{0, 250000, 75, 10, 1, 0};
    EXPECT_EQ(can_uiSetComParams(&p250, ISO, a), 1u);
    EXPECT_EQ(candev::controller(0).busParams.baudrate, 250000u);
    EXPECT_EQ(fakecore::traceCount("CAN1 initialized with 250000 baud"), 1);
    calls = candev::controller(0).busParamsCalls;
    // Setting equal parameters is accepted with the same result 1, but the driver is not called
    // again.
    EXPECT_EQ(can_uiSetComParams(&p250, ISO, b), 1u);
    EXPECT_EQ(candev::controller(0).busParamsCalls, calls);
    EXPECT_EQ(fakecore::traceCount("tried to set EQUAL can params, but CAN1 is already in use by "
                                   "2 references"),
              1);
    CanPhysParams p125{0, 125000, 75, 10, 1, 0};
    // New parameters from b take effect although a uses the controller too. The trace counts the
    // others: 2 references less the caller gives 1, while the trace for equal parameters gives the
    // full 2.
    EXPECT_EQ(can_uiSetComParams(&p125, ISO, b), 1u);
    EXPECT_EQ(fakecore::traceCount("tried to set NEW can params, but CAN1 is already in use by 1 "
                                   "further references"),
              1);
    EXPECT_EQ(candev::controller(0).busParams.baudrate, 125000u);
    CanPhysParams back{};
    // Asked through a, which had set 250000: the parameters belong to the controller, so a now
    // sees the rate that b set.
    can_uiGetComParams(a, &back);
    EXPECT_EQ(back.baudrate, 125000u);
    EXPECT_TRUE(can_bDeinit(ISO, a));
    EXPECT_TRUE(can_bDeinit(ISO, b));
    EXPECT_EQ(can_uiReferences(0), 0);
}

TEST_F(CanLayer, TerminalFifteenOnCan2AndItsTimeOut) {
    // A CAN2 channel on the identifier shows that detection takes every CAN2 frame.
    ProtocolChannel* ch = fakecore::addChannel(70, 1);
    ASSERT_TRUE(can_insertRxID(ISO, CAN_KL15_ID, ch));
    // Three values are told apart: -1 while detection is not running, 0 for terminal 15 off or not
    // yet seen, and 1 for on.
    EXPECT_EQ(can_KL15ViaCAN2GetValue(), -1);
    can_KL15ViaCAN2Start();
    can_KL15ViaCAN2Start(); // a second start takes no second reference
    EXPECT_EQ(can_uiReferences(1), 1);
    // Starting detection switches CAN2 to its own bit rate; stopping it brings back 500000, as
    // checked near the end.
    EXPECT_EQ(candev::controller(1).busParams.baudrate, 83333u);
    EXPECT_EQ(can_KL15ViaCAN2GetValue(), 0);

    // The two payloads differ only in byte 1, where 0x40 is set for on.
    const Bytes on = {0x00, 0x40, 0, 0, 0, 0, 0, 0};
    const Bytes off = {0x00, 0x00, 0, 0, 0, 0, 0, 0};
    peerSend(1, CAN_KL15_ID, on);
    ASSERT_TRUE(pumpUntil([] { return can_KL15ViaCAN2GetValue() == 1; }));
    peerSend(1, CAN_KL15_ID, {0x00, 0x00, 0, 0, 0, 0, 0});   // 7 bytes: not a terminal-15 frame
    peerSend(1, CAN_KL15_ID, off, canbus::kCanFlagExtended); // not the 11-bit identifier
    // Long enough to handle both frames and far below the 500 ms limit, so a change to 0 here
    // could only come from a frame that should have been ignored.
    pumpFor(50);
    EXPECT_EQ(can_KL15ViaCAN2GetValue(), 1);
    peerSend(1, CAN_KL15_ID, off);
    ASSERT_TRUE(pumpUntil([] { return can_KL15ViaCAN2GetValue() == 0; }));
    // Shows that the 0 came from the off frame and not from the time-out, which gives the same
    // value.
    EXPECT_EQ(fakecore::traceCount("Ignition detection timeout"), 0);
    EXPECT_TRUE(fakecore::tpCalls().empty());

    peerSend(1, CAN_KL15_ID, on);
    ASSERT_TRUE(pumpUntil([] { return can_KL15ViaCAN2GetValue() == 1; }));
    // Checked in two steps: after about 300 ms the last on frame still counts, and after about 600
    // ms it has expired.
    pumpFor(300);
    EXPECT_EQ(can_KL15ViaCAN2GetValue(), 1);
    pumpFor(300); // more than 500 ms without a terminal-15 frame
    EXPECT_EQ(can_KL15ViaCAN2GetValue(), 0);
    EXPECT_EQ(fakecore::traceCount("Ignition detection timeout"), 1);

    can_KL15ViaCAN2Stop();
    EXPECT_EQ(can_KL15ViaCAN2GetValue(), -1);
    EXPECT_EQ(can_uiReferences(1), 0);
    EXPECT_EQ(candev::controller(1).busParams.baudrate, 500000u);
    // With detection stopped, the same frame reaches the channel that received nothing while it
    // was running.
    peerSend(1, CAN_KL15_ID, on);
    sendSentinelAndWait(1);
    ASSERT_EQ(indications().size(), 1u);
    EXPECT_EQ(indications()[0].ch, ch);
}

TEST_F(CanLayer, BusStateIsTracedWhenItChanges) {
    candev::setBusState(0, 0x3C);
    can_acquireBusState(0);
    can_acquireBusState(0);
    EXPECT_EQ(fakecore::traceCount("0 Bus State 0x3c: BusOff (Rx), BusOff (Tx), vBatt:"), 1);
    candev::setBusState(0, 0x24);
    can_acquireBusState(0);
    EXPECT_EQ(fakecore::traceCount("0 Bus State 0x24: RxERR (Rx), TxWRN (Tx)"), 1);
    candev::setBusState(0, 0);
    can_acquireBusState(0);
    // The short text matches both lines traced above, one per state other than 0; a third would
    // mean that the return to 0 was traced.
    EXPECT_EQ(fakecore::traceCount("Bus State"), 2); // back to OK is not traced
}

TEST_F(CanLayer, DriverClockVersionAndZeroTime) {
    EXPECT_EQ(PDU_GetFwVersion(), 0x01081000u);
    candev::setDriverVersion(0x01070000);
    // A driver older than the expected version yields this error value in place of a version
    // number. The trace prints both versions in hexadecimal without the leading zero.
    EXPECT_EQ(PDU_GetFwVersion(), 0xFFFFFFFEu);
    EXPECT_EQ(fakecore::traceCount("invalid can_base kernel module version (1070000 != 1081000)"),
              1);
    can_setZeroTime(uint32_t(time(nullptr)));
    // time() drops the fraction of the second, so the clock may already show almost a second right
    // after it is set; the bound leaves room for that.
    EXPECT_LT(can_getTimestamp(), 2000000u);
    EXPECT_EQ(candev::controller(1).zeroTimeS, candev::controller(0).zeroTimeS);

    // Received frames carry the same clock.
    ProtocolChannel* ch = fakecore::addChannel(80, 0);
    ASSERT_TRUE(can_insertRxID(ISO, 0x7E8, ch));
    uint32_t before = can_getTimestamp();
    peerSend(0, 0x7E8, {0x01});
    sendSentinelAndWait(0);
    uint32_t after = can_getTimestamp();
    auto ind = indications();
    ASSERT_EQ(ind.size(), 1u);
    // The two readings bracket the reception. The clock was set to zero just before, so the 32-bit
    // values do not wrap in between and can be compared directly.
    EXPECT_GE(ind[0].timestamp, before);
    EXPECT_LE(ind[0].timestamp, after);
}

TEST_F(CanLayer, MonitoringListensOnBoardLibraryBoards) {
    makeBoardLibraryBoard();
    EXPECT_EQ(candev::controller(0).optionCalls, 1u); // the board's CAN device option
    // Serves only as an address to recognize in the monitor calls. It lives on the stack, so
    // monitoring must end before the test returns.
    ProtocolChannel mon{};
    EXPECT_EQ(can_setMonitoring(1, &mon), 1);
    EXPECT_EQ(candev::controller(0).mode, CAN_MODE_LISTEN);
    EXPECT_EQ(candev::controller(1).mode, CAN_MODE_NORMAL);
    EXPECT_EQ(can_uiReferences(0), 1);
    EXPECT_EQ(fakecore::traceCount("Monitoring on CAN1 activated"), 1);

    ProtocolChannel* ch = fakecore::addChannel(90, 0);
    uint8_t a[1] = {0x90};
    ASSERT_EQ(can_vTransmit(ISO, 0, 0, 0x7E0, a, 1, ch, 0), 0);
    ASSERT_EQ(busFrames(0, 1).size(), 1u);
    peerSend(0, 0x7E8, {0x01});
    // Two calls are expected, one for the frame sent by the layer and one for the frame from the
    // peer. The peer sends only after the first is on the bus, which fixes the order: direction 0
    // for sent, then 1 for received.
    ASSERT_TRUE(pumpUntil([] { return g_monitorCalls.size() >= 2; }));
    EXPECT_EQ(g_monitorCalls[0], &mon);
    EXPECT_EQ(g_monitorDirections, (std::vector<uint8_t>{0, 1}));

    EXPECT_TRUE(can_bDeinitCan4Mon());
    EXPECT_EQ(candev::controller(0).mode, CAN_MODE_NORMAL);
    EXPECT_EQ(can_uiReferences(0), 0);
}

} // namespace
