// The raw-CAN channel end to end: the PC's messages over the chunk channel, the engine core,
// the raw-CAN row and the simulated CAN layer's frames on the virtual clock.
#include "EngineFixture.h"
#include "RawCanRequests.h"

#include "engsim/SimCanFrames.h"
#include "engsim/SimClock.h"
#include "pdu_engine.h"
#include "raw_can.h"

#include "cpsets/comparam_sets.h"

#include <algorithm>

namespace vtest {
namespace {

using engsim::SimCanFrames;
using engsim::SimCanTxFrame;

constexpr uint8_t RAW_LINK = RAW_CAN_LINK;
// The same value is written into each URID record and expected back in received records outside
// raw mode.
constexpr uint32_t URID = 0x11;

// One URID record: request and response identifier with their formats and addresses.
Bytes uridRecord(uint32_t reqId, uint8_t reqFormat, uint8_t reqExt, uint32_t respId,
                 uint8_t respFormat, uint8_t respExt) {
    // The record starts out as zeros, so fields not set below stay 0.
    Bytes r(CPURID_11898_SIZE);
    putBe32(&r, CPURID_11898_OFS_URID, URID);
    r[CPURID_11898_OFS_CANPHYSREQEXTADDR] = reqExt;
    r[CPURID_11898_OFS_CANPHYSREQFORMAT] = reqFormat;
    putBe32(&r, CPURID_11898_OFS_CANPHYSREQID, reqId);
    r[CPURID_11898_OFS_CANRESPUUDTEXTADDR] = respExt;
    r[CPURID_11898_OFS_CANRESPUUDTFORMAT] = respFormat;
    putBe32(&r, CPURID_11898_OFS_CANRESPUUDTID, respId);
    return r;
}

// Returns the first response, or null if there is none. The pointer leads into the caller's
// vector, so it must be looked up again after that vector is reassigned.
const EngineMsg* findRsp(const std::vector<EngineMsg>& msgs) {
    for (const EngineMsg& m : msgs)
        if (m.m.type == VCI_CMD_RSP) return &m;
    return nullptr;
}

class RawCan : public EngineFixture {
  protected:
    // Opens the link with or without the raw filter flag and then sends its parameter sets. A
    // failed ASSERT here leaves only this helper, and the calling test runs on.
    void openRaw(bool rawMode, RawSets sets = {}) {
        ASSERT_EQ(openLink(RAW_LINK, uint8_t(VCI_OPENFLAG_HIGHSPEED |
                                             (rawMode ? VCI_OPENFLAG_RAWCAN_FILTER : 0))),
                  0);
        setAltl(RAW_LINK, rawAltl(sets));
    }
    void setUrid(const Bytes& record) {
        sendAndPump(paramMsg(RAW_LINK, 5, VCI_TYP_PARAM_URID, record, 1));
        EXPECT_EQ(codes(drain()), (std::vector<int>{VCI_EVT_EXECUTING, VCI_ACK}));
    }
    void SetUp() override {
        EngineFixture::SetUp();
        PDU_vSetTraceLevels(0xFFFFFFFFu); // the warnings are asserted
    }
    // Looked up on each call, so a test can use it once its link is open without keeping a pointer
    // of its own.
    ProtocolChannel* channel() { return getDefaultChannel(RAW_LINK); }
    // Frames arriving on the filters of a raw-mode link, as the CAN layer hands them over.
    void receiveFiltered(uint32_t id, bool is29Bit, Bytes data, uint8_t dlc) {
        // The buffer is widened to eight bytes while dlc keeps the real length, so reading a full
        // CAN data field stays in bounds.
        data.resize(8);
        PDU_tCanFrame f{id, uint8_t(is29Bit), dlc, data.data(),
                        uint32_t(engsim::SimClock::nowUs())};
        // The frame points into the local data, which lives only until this call returns. It goes
        // straight to the module's row function and so bypasses SimCanFrames::receive.
        RawCan_stOps.vCanDataInd(channel(), f);
    }
    // Runs until the module has queued n frames in all (confirming none).
    void runUntilSent(size_t n, int ms) {
        // Gives up silently after ms turns, so callers check the number of frames themselves. It
        // returns as soon as the frame is queued, which lets them read the clock close to that
        // moment.
        for (int i = 0; i < ms && SimCanFrames::sent().size() < n; ++i)
            run(1);
    }
};

// One row of the raw-mode table. The name becomes the test's suffix, so it must be unique and made
// of characters googletest accepts in names.
struct RawModeCase {
    const char* name;
    uint8_t txFlags;
    bool filler;
    uint8_t is29Bit;
    Bytes payload;
};

class RawModeFrame : public RawCan, public ::testing::WithParamInterface<RawModeCase> {};

TEST_P(RawModeFrame, TheRequestNamesItsIdentifier) {
    const RawModeCase& c = GetParam();
    openRaw(true, {.filler = c.filler});
    // The first four bytes, 00 00 07 DF, become the identifier 0x7DF; the remaining 02 01 00 are
    // the data expected in the frame.
    sendAndPump(copMsg(rawCop(7, {0x00, 0x00, 0x07, 0xDF, 0x02, 0x01, 0x00}, c.txFlags)));
    run(2);
    std::vector<SimCanTxFrame> sent = SimCanFrames::sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, 0x7DFu);
    EXPECT_EQ(sent[0].is29Bit, c.is29Bit);
    EXPECT_EQ(sent[0].protocolType, RAWCAN_PROT);
    EXPECT_EQ(sent[0].data, c.payload);
}

// With the filler on, three data bytes gain five of 0xCC to make eight; without it the frame keeps
// its length of three.
INSTANTIATE_TEST_SUITE_P(
    Rows, RawModeFrame,
    ::testing::Values(
        RawModeCase{"Flags0Is11Bit", 0, false, 0, {0x02, 0x01, 0x00}},
        RawModeCase{"FillerPadsTo8", 0, true, 0, {0x02, 0x01, 0x00, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC}},
        RawModeCase{"Flags4Is29Bit", VCI_TXFLAG_CAN29BIT, false, 1, {0x02, 0x01, 0x00}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RawCan, AFrameOnTheResponseIdentifierBecomesOneRecord) {
    openRaw(false);
    // Format 0x08 puts the address into the first data byte: 0xF1 for the request, 0x10 for the
    // response.
    setUrid(uridRecord(0x7E0, 0x08, 0xF1, 0x7E8, 0x08, 0x10)); // extended addressing both ways
    sendAndPump(copMsg(rawCop(8, {0x3E, 0x00})));
    run(2);
    ASSERT_EQ(SimCanFrames::sent().size(), 1u);
    EXPECT_EQ(SimCanFrames::sent()[0].id, 0x7E0u);
    EXPECT_EQ(SimCanFrames::sent()[0].data, (Bytes{0xF1, 0x3E, 0x00})); // address first
    ASSERT_TRUE(SimCanFrames::confirmNext());
    run(1);
    // A wrong extended address is dropped with its warning; the right one is recorded.
    SimCanFrames::receive(0x7E8, false, {0x22, 0x7E, 0x00});
    run(1);
    std::vector<EngineMsg> first = drain(true);
    EXPECT_TRUE(hasInfo(first, "WARNING: Wrong extended address. Received frame ignored!"));
    EXPECT_EQ(findRsp(first), nullptr);
    // The clock is read directly before the frame arrives, because the record must carry exactly
    // this time.
    uint32_t rxAt = uint32_t(engsim::SimClock::nowUs());
    SimCanFrames::receive(0x7E8, false, {0x10, 0x7E, 0x00});
    std::vector<EngineMsg> got = runUntilAck(8, 50);
    const EngineMsg* rsp = findRsp(got);
    ASSERT_NE(rsp, nullptr);
    Bytes rec(rsp->m.rsp.data, rsp->m.rsp.data + rsp->m.rsp.dataLen);
    // A record has a fixed size whatever its data length, so the first byte is needed to tell how
    // much of it is filled.
    ASSERT_EQ(rec.size(), RAWCAN_RECORD_SIZE);
    // The first byte counts itself, three 32-bit fields and the data: 1 + 3 * 4 = 13, plus 2. The
    // frame had three bytes, but its address 0x10 is checked and taken off.
    EXPECT_EQ(rec[0], 2 + 13);
    EXPECT_EQ(VCI_uiGetBe32(rec.data() + 1), rxAt);
    EXPECT_EQ(VCI_uiGetBe32(rec.data() + 5), 7u);   // acceptance identifier
    EXPECT_EQ(VCI_uiGetBe32(rec.data() + 9), URID); // the entry's URID outside raw mode
    EXPECT_EQ(Bytes(rec.begin() + 13, rec.begin() + 15), (Bytes{0x7E, 0x00}));
    EXPECT_EQ(codes(got).back(), VCI_ACK);
}

TEST_F(RawCan, InRawModeA29BitFrameIsRecordedWithBit31) {
    openRaw(true);
    // The identifier bytes give 0x18DB33F1, which needs the 29-bit flag.
    sendAndPump(copMsg(rawCop(9, {0x18, 0xDB, 0x33, 0xF1, 0x02, 0x01, 0x00}, VCI_TXFLAG_CAN29BIT)));
    run(2);
    ASSERT_TRUE(SimCanFrames::confirmNext());
    run(1);
    receiveFiltered(0x18DAF110, true, {0x41, 0x00}, 2);
    std::vector<EngineMsg> got = runUntilAck(9, 50);
    const EngineMsg* rsp = findRsp(got);
    ASSERT_NE(rsp, nullptr);
    ASSERT_EQ(rsp->m.rsp.dataLen, RAWCAN_RECORD_SIZE);
    // The expected value is 0x98DAF110: bit 31 lies above the 29 identifier bits, so it can mark
    // the format without disturbing them.
    EXPECT_EQ(VCI_uiGetBe32(rsp->m.rsp.data + 9), 0x18DAF110u | 0x80000000u);
}

TEST_F(RawCan, The196thFrameFindsTheResultBufferFull) {
    openRaw(true);
    // The primitive waits for 195 answers, so it ends exactly when a full buffer has been
    // delivered.
    sendAndPump(copMsg(rawCop(10, {0x00, 0x00, 0x07, 0xDF, 0x01, 0x00}, 0, 195)));
    run(2);
    ASSERT_TRUE(SimCanFrames::confirmNext());
    run(1);
    // The events up to here are discarded, so what is collected below belongs to the received
    // frames.
    drain();
    // All arrive within one tick of the engine, before the core fetches the records.
    for (int i = 0; i < 196; ++i)
        receiveFiltered(0x7E8, false, {0x41, uint8_t(i)}, 2);
    std::vector<EngineMsg> got = runUntilAck(10, 50, true);
    EXPECT_TRUE(hasInfo(got, "WARNING: RAW-CAN RX-Buffer full. Receive frame ignored!"));
    const EngineMsg* rsp = findRsp(got);
    ASSERT_NE(rsp, nullptr);
    ASSERT_EQ(rsp->m.rsp.dataLen, 195u * RAWCAN_RECORD_SIZE);
    // The data starts at offset 13 of a record, so offset 14 holds the counter byte. The last
    // record carries 194: the 195th frame was kept and the one after it dropped.
    EXPECT_EQ(rsp->m.rsp.data[194 * RAWCAN_RECORD_SIZE + 14], 194);
}

TEST_F(RawCan, EachRecordCountsAsOneAnswer) {
    openRaw(true);
    // The last argument asks for three answers; the frames below use them up as two and then one.
    sendAndPump(copMsg(rawCop(12, {0x00, 0x00, 0x07, 0xDF, 0x01, 0x00}, 0, 3)));
    run(2);
    ASSERT_TRUE(SimCanFrames::confirmNext());
    run(1);
    drain();
    receiveFiltered(0x7E8, false, {0x41, 1}, 2);
    receiveFiltered(0x7E8, false, {0x41, 2}, 2);
    // A few turns let the core fetch both records, which then leave together in one response.
    run(3);
    std::vector<EngineMsg> got = drain();
    const EngineMsg* rsp = findRsp(got);
    ASSERT_NE(rsp, nullptr);
    EXPECT_EQ(rsp->m.rsp.dataLen, 2u * RAWCAN_RECORD_SIZE);
    // Two records have reduced the three expected answers to one, although they went out in a
    // single message.
    EXPECT_EQ(pdu_links[RAW_LINK].cntRecCycles, 1);
    // Two more frames, one answer left: only the first goes out, and the primitive ends.
    receiveFiltered(0x7E8, false, {0x41, 3}, 2);
    receiveFiltered(0x7E8, false, {0x41, 4}, 2);
    got = runUntilAck(12, 50);
    rsp = findRsp(got);
    ASSERT_NE(rsp, nullptr);
    ASSERT_EQ(rsp->m.rsp.dataLen, RAWCAN_RECORD_SIZE);
    EXPECT_EQ(rsp->m.rsp.data[14], 3);
    EXPECT_EQ(codes(got).back(), VCI_ACK);
}

TEST_F(RawCan, AnUnconfirmedFrameFails) {
    openRaw(true);
    sendAndPump(copMsg(rawCop(11, {0x00, 0x00, 0x07, 0xDF, 0x01, 0x00})));
    // The frame is deliberately left unconfirmed. The limit of 3000 ms leaves ample room for the
    // confirmation timeout to end the primitive.
    std::vector<EngineMsg> got = runUntilAck(11, 3000);
    std::vector<int> c = codes(got);
    EXPECT_NE(std::find(c.begin(), c.end(), int(VCI_ERR_REQUEST_TIMEOUT)), c.end());
    EXPECT_EQ(c.back(), VCI_ACK);
}

// A request that came while the loop was late (9 ms without a turn) starts after the runs it
// owes: its frame's confirmation time (1 s) counts from then.
TEST_F(RawCan, ARequestThatCameDuringALateLoopWaitsItsWholeConfirmationTime) {
    openRaw(true);
    // The message is sent without pumping, so it lies in the channel while the clock jumps ahead;
    // sendAndPump would let the engine take it too early.
    ASSERT_TRUE(pc.send(copMsg(rawCop(11, {0x00, 0x00, 0x07, 0xDF, 0x01, 0x00}))));
    engsim::SimClock::advanceUs(9000);
    pump();
    ASSERT_EQ(SimCanFrames::sent().size(), 1u);
    const auto timedOut = [](const std::vector<int>& c) {
        return std::find(c.begin(), c.end(), int(VCI_ERR_REQUEST_TIMEOUT)) != c.end();
    };
    // Had the time counted from the sending of the request, 9 + 995 = 1004 ms would have passed
    // and the timeout would already be reported.
    run(995);
    EXPECT_FALSE(timedOut(codes(drain())));
    bool failed = false;
    // Going on turn by turn stops at the first timeout and bounds the wait at 1100 ms, so a
    // timeout that never comes fails the test.
    for (int ms = 995; ms < 1100 && !failed; ++ms) {
        run(1);
        failed = timedOut(codes(drain()));
    }
    EXPECT_TRUE(failed);
}

struct LongCase {
    const char* name;
    bool rawMode;
    uint8_t reqFormat;
    Bytes request;
};
class OverLongRequest : public RawCan, public ::testing::WithParamInterface<LongCase> {};

TEST_P(OverLongRequest, SendsNothing) {
    const LongCase& c = GetParam();
    openRaw(c.rawMode);
    // Only a link outside raw mode needs the record; in raw mode the request brings its own
    // identifier.
    if (!c.rawMode) setUrid(uridRecord(0x7E0, c.reqFormat, 0xF1, 0x7E8, 0, 0));
    sendAndPump(copMsg(rawCop(12, c.request)));
    // The request is refused before any frame is queued: there is no executing event, just the
    // error and the acknowledgement that ends the primitive.
    EXPECT_EQ(codes(runUntilAck(12, 100)),
              (std::vector<int>{VCI_ERR_REPETITIONS_EXHAUSTED, VCI_ACK}));
    EXPECT_TRUE(SimCanFrames::sent().empty());
}

// Each row exceeds the eight data bytes of a classic CAN frame by one: nine after the four
// identifier bytes, eight plus one address byte, and nine without an address.
INSTANTIATE_TEST_SUITE_P(
    Rows, OverLongRequest,
    ::testing::Values(LongCase{"RawModeNineBytes", true, 0, Bytes(4 + 9, 0x01)},
                      LongCase{"EightBytesBesideAnAddress", false, 0x08, Bytes(8, 0x01)},
                      LongCase{"NineBytes", false, 0, Bytes(9, 0x01)}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- sequences ----

TEST_F(RawCan, Sequence2SendsFiveFramesEach19msAfterTheLastConfirmation) {
    openRaw(false, {.sequences = true});
    setUrid(uridRecord(0x7E0, 0, 0, 0x7E8, 0, 0));
    // The single byte 0x02 selects the sequence. The final 0 asks for no answers, so the frames
    // come from the sequence itself.
    sendAndPump(copMsg(rawCop(13, {0x02}, 0, 0)));
    const Bytes a{0xFE, 0x23, 0x3B, 0x00, 0xFF, 0xAA, 0xAA},
        b{0xFE, 0x23, 0x3B, 0x00, 0xFF, 0x55, 0x55};
    std::vector<uint64_t> confirmedAt;
    // Each round waits for one frame, checks its distance from the previous confirmation and then
    // confirms it, because the delay before the next frame starts at the confirmation.
    for (size_t n = 1; n <= 5; ++n) {
        runUntilSent(n, 100);
        ASSERT_EQ(SimCanFrames::sent().size(), n)
            << RawCan_pstState(channel())->sendState << " t " << RawCan_pstState(channel())->timer;
        // The first frame has no confirmation before it to measure from.
        if (!confirmedAt.empty()) {
            EXPECT_GE(SimCanFrames::sent()[n - 1].queuedUs - confirmedAt.back(), 19000u);
        }
        confirmedAt.push_back(engsim::SimClock::nowUs());
        ASSERT_TRUE(SimCanFrames::confirmNext());
    }
    // This is more than five times the 19 ms spacing, so a sixth frame would have appeared by now.
    run(100);
    std::vector<SimCanTxFrame> sent = SimCanFrames::sent();
    ASSERT_EQ(sent.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        // The sequence brings its own identifier; the 0x7E0 of the URID record is not used.
        EXPECT_EQ(sent[i].id, 0x200u);
        EXPECT_EQ(sent[i].data, i % 2 == 0 ? a : b) << i;
    }
    EXPECT_EQ(RawCan_pstState(channel())->sendState, 0u); // done
}

// A late loop (9 ms without a turn) owes nine runs; the confirmation the bus brought meanwhile
// starts the 19 ms delay only after them, so the next frame is still 19 ms away.
TEST_F(RawCan, ADelayStartedAfterALateLoopCountsFromThen) {
    openRaw(false, {.sequences = true});
    setUrid(uridRecord(0x7E0, 0, 0, 0x7E8, 0, 0));
    sendAndPump(copMsg(rawCop(13, {0x02}, 0, 0)));
    runUntilSent(1, 100);
    ASSERT_EQ(SimCanFrames::sent().size(), 1u);
    // The confirmation must come while the loop is standing still, so it is handed over in this
    // way before the clock jumps.
    SimCanFrames::confirmInTask();
    engsim::SimClock::advanceUs(9000);
    pump();
    // The time is taken after the pump has worked off the owed runs. If those nine runs counted
    // against the delay, the next frame would come about 10 ms from here and fail the check below.
    const uint64_t confirmedAt = engsim::SimClock::nowUs();
    EXPECT_EQ(SimCanFrames::pending(), 0u);
    runUntilSent(2, 100);
    ASSERT_EQ(SimCanFrames::sent().size(), 2u);
    EXPECT_GE(SimCanFrames::sent()[1].queuedUs - confirmedAt, 19000u);
}

TEST_F(RawCan, Sequence1StepsTwoThenOne) {
    openRaw(false, {.sequences = true});
    setUrid(uridRecord(0x7E0, 0, 0, 0x7E8, 0, 0));
    // The first byte selects sequence 1 and the following bytes list its steps: 2, then 1.
    sendAndPump(copMsg(rawCop(14, {0x01, 0x02, 0x01}, 0, 0)));
    for (size_t n = 1; n <= 5; ++n) {
        runUntilSent(n, 100);
        // Frames are confirmed as soon as they are seen, since the sequence does not move on
        // without it.
        ASSERT_TRUE(SimCanFrames::confirmNext());
    }
    uint64_t fifthConfirmed = engsim::SimClock::nowUs();
    runUntilSent(6, 1000);
    std::vector<SimCanTxFrame> sent = SimCanFrames::sent();
    ASSERT_EQ(sent.size(), 6u);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(sent[i].id, 0x200u);
    // The first five frames belong to step 2 and carry 0x200; the change to 0x700 marks the start
    // of step 1.
    EXPECT_EQ(sent[5].id, 0x700u);
    EXPECT_EQ(sent[5].data, (Bytes{0x01, 0x04, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}));
    uint64_t wait = sent[5].queuedUs - fifthConfirmed;
    // The pause between the steps is 250 ms, with one turn of tolerance either way.
    EXPECT_GE(wait, 249000u);
    EXPECT_LE(wait, 251000u);
    ASSERT_TRUE(SimCanFrames::confirmNext());
    // The sequence stays active after its last frame: it is still running 1140 ms after the
    // confirmation and finished by 1160 ms.
    run(1140);
    EXPECT_NE(RawCan_pstState(channel())->sendState, 0u);
    run(20);
    EXPECT_EQ(RawCan_pstState(channel())->sendState, 0u);
    EXPECT_EQ(SimCanFrames::sent().size(), 6u);
}

TEST_F(RawCan, Sequence4AlternatesBAndAEverySecondUntilReset) {
    openRaw(false, {.sequences = true});
    setUrid(uridRecord(0x7E0, 0, 0, 0x7E8, 0, 0));
    sendAndPump(copMsg(rawCop(15, {0x04}, 0, 0)));
    for (size_t n = 1; n <= 9; ++n) {
        // The limit lies just above the spacing of about one second, so a missing frame fails at
        // the count check below.
        runUntilSent(n, 1100);
        ASSERT_EQ(SimCanFrames::sent().size(), n);
        ASSERT_TRUE(SimCanFrames::confirmNext());
    }
    std::vector<SimCanTxFrame> sent = SimCanFrames::sent();
    const uint8_t a = 0x55, b = 0xAA;
    // Frames 6.. are b, a, b, a, each about 999 ms after the previous confirmation.
    for (size_t i = 5; i < 9; ++i) {
        // Index 5 is the sixth frame, so odd indexes expect 0xAA and even ones 0x55. Looking at
        // the last data byte is enough to tell the two apart.
        EXPECT_EQ(sent[i].data.back(), (i % 2 == 1) ? b : a) << i;
        EXPECT_NEAR(double(sent[i].queuedUs - sent[i - 1].queuedUs), 999000.0, 2000.0) << i;
    }
    // This sequence does not end by itself. Without the reset, the following 3000 ms would bring
    // about three more frames, provided they were confirmed.
    RawCan_reset(channel());
    run(3000);
    EXPECT_EQ(SimCanFrames::sent().size(), 9u);
}

TEST_F(RawCan, ARefusedSequenceLeavesTheRunningOneIntact) {
    openRaw(false, {.sequences = true});
    setUrid(uridRecord(0x7E0, 0, 0, 0x7E8, 0, 0));
    sendAndPump(copMsg(rawCop(16, {0x01, 0x02, 0x01}, 0, 0)));
    runUntilSent(1, 100);
    // It differs from the running request in both length and content, so any part of it written to
    // the state would be noticed.
    const uint8_t other[] = {0x01, 0x03, 0x03, 0x03};
    // The call goes directly to the module, because the refusal has to be seen while the first
    // sequence is still active.
    EXPECT_FALSE(RawCan_bSendSequence(channel(), other, sizeof other));
    RawCanChannel* rc = RawCan_pstState(channel());
    // The running sequence reads its steps from this buffer, so a refusal must be decided before
    // anything is copied into it.
    EXPECT_EQ(rc->reqLength, 3u);
    EXPECT_EQ(Bytes(rc->reqBuf, rc->reqBuf + 3), (Bytes{0x01, 0x02, 0x01}));
}

TEST_F(RawCan, ASequenceOver4096BytesIsRefused) {
    openRaw(false, {.sequences = true});
    // One byte more than the buffer holds; the leading 0x01 makes it a request for the sequence
    // that takes a list of steps.
    Bytes big(RAWCAN_BUFFER_SIZE + 1, 0x02);
    big[0] = 0x01;
    EXPECT_FALSE(RawCan_bSendSequence(channel(), big.data(), uint32_t(big.size())));
    // State 0 means idle, so the refused request has not started anything.
    EXPECT_EQ(RawCan_pstState(channel())->sendState, 0u);
}

} // namespace
} // namespace vtest
