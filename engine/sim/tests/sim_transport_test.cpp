/*
 * Drives the simulated transport through its TP_ entry points on a virtual clock and checks both
 * what a channel hands back and which core calls g_core logged. A test scripts a reaction, sends a
 * request and then runs the channel, each run being TP_vTask followed by TP_ubUdsDataInd. Delays
 * in a script count runs, while the timestamps come from SimClock, which runUntilIndication steps
 * by 1000 us before each run. The script has to be in place before the request that it answers.
 * The fake core and the scripts are global, so the fixture clears them before every test.
 */
#include "FakeCore.h"

#include "engsim/SimClock.h"
#include "engsim/SimTransport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace engsim;

namespace {

using Bytes = std::vector<uint8_t>;

// Run n of a test is stamped T0 + n * RUN_US, so run 4 reads 5004000.
constexpr uint64_t T0 = 5000000;
constexpr uint64_t RUN_US = 1000;

// URID 0x11: request 0x7E0, USDT response (format 5), no UUDT response.
Bytes uridRecord(uint32_t urid, uint32_t req, uint32_t usdt, uint32_t uudt = 0xFFFFFFFF) {
    // Layout as the tests use it: URID at 0, request extended address at 4 and identifier at 6,
    // USDT extended address at 10 and identifier at 12, UUDT extended address at 16, format at 17
    // and identifier at 18. The bytes not set here stay 0.
    Bytes r(22, 0);
    VCI_vPutBe32(&r[0], urid);
    r[5] = 5;
    VCI_vPutBe32(&r[6], req);
    r[11] = 5;
    VCI_vPutBe32(&r[12], usdt);
    VCI_vPutBe32(&r[18], uudt);
    return r;
}

// What one run handed over. A result of 0 means that nothing came, and bytes is filled only for a
// real answer, not for a failure.
struct Delivery {
    uint16_t result = 0;
    uint16_t length = 0;
    uint16_t protErr = 0;
    uint32_t timestamp = 0;
    uint32_t receiveId = 0;
    Bytes bytes;
};

struct Transport : ::testing::Test {
    ProtocolChannel ch{};
    uint32_t runNo = 0;

    // Scripts and logged calls of the test before are dropped first, and the virtual clock stands
    // at T0 before the channel gets its URID entry.
    void SetUp() override {
        g_core.clear();
        SimTransport::reset();
        SimClock::useVirtual(T0);
        // The link number is part of what tests compare: it opens the trace texts ("3 request
        // rejected ...") and is the key of SimTransport::channel(3, 2).
        ch.link = 3;
        addChannel(ch, 0, 0x11, 0x7E8);
    }
    // Frees the transport state of ch only. A test that gives a state to a channel of its own has
    // to free it before that channel goes out of scope.
    void TearDown() override {
        TP_vFreeState(&ch);
        SimClock::useReal();
    }
    // The request identifier follows the index, so index 1 sends on 0x7E1. The record lives only
    // as long as this call.
    static void addChannel(ProtocolChannel& c, uint32_t index, uint32_t urid, uint32_t usdt) {
        Bytes rec = uridRecord(urid, 0x7E0 + index, usdt);
        TP_SetURID_TABLE_ENTRY(&c, index, 3, rec.data());
    }
    // Mode 1 is the plain request to one channel; the functional test passes
    // SIM_TP_REQMODE_FUNCTIONAL instead.
    bool send(const Bytes& req, uint8_t mode = 1) {
        return TP_ubDataReq(req.data(), &ch, uint32_t(req.size()), mode);
    }
    // One engine-task run of a channel as the core's channel task makes it: the transport's
    // task, then its indication; a collected answer leaves the channel waiting again.
    Delivery run(ProtocolChannel& c) {
        // The task goes first so that an answer falling due in this run is collected by the
        // indication of the same run. That is why an answer without delay arrives in run 1 and not
        // in run 2.
        TP_vTask(&c, 0);
        Delivery d;
        d.result = TP_ubUdsDataInd(&d.length, &c, &d.protErr, &d.timestamp, &d.receiveId);
        // On a failure the length holds PDU_IND_FAILURE too, so it is no byte count and must not
        // be used to copy from the receive buffer.
        if (d.result != 0 && d.result != PDU_IND_FAILURE) {
            d.bytes.assign(TP_pubRxData(&c), TP_pubRxData(&c) + d.length);
            // Without this the channel would stay ready after its first answer and a second
            // scripted answer would never be taken. With expectAnswers off the state is left as it
            // is.
            if (g_core.expectAnswers) TP_SetUdsState(&c, SIM_UDS_WAITING);
        }
        return d;
    }
    // Runs the channel (advancing the clock per run) until something comes; the 1-based run
    // number, 0 when nothing came within max runs.
    uint32_t runUntilIndication(uint32_t max, Delivery* out, ProtocolChannel* c = nullptr) {
        // The clock moves before the run, so the first run already sees T0 + 1000. The count
        // starts again at 1 with each call, while the clock goes on from where it was.
        for (uint32_t i = 1; i <= max; ++i) {
            SimClock::advanceUs(RUN_US);
            Delivery d = run(c ? *c : ch);
            if (d.result != 0) {
                if (out) *out = d;
                return i;
            }
        }
        return 0;
    }
    // Right only as long as every run of the test so far went through one clock step; calling
    // run() directly does not move the clock.
    uint32_t timeOfRun(uint32_t n) const { return uint32_t(T0 + n * RUN_US); }
    size_t firstCall(CoreCall::Kind kind) const {
        for (size_t i = 0; i < g_core.calls.size(); ++i)
            if (g_core.calls[i].kind == kind) return i;
        // Larger than every index, so a call that never happened fails an EXPECT_LT in which it
        // stands on the left.
        return SIZE_MAX;
    }
};

// The default reaction: the request is confirmed in run 1, and then nothing follows however long
// the channel is run.
TEST_F(Transport, WithoutScriptAcceptsConfirmsAndAnswersNothing) {
    ASSERT_TRUE(send({0x22, 0xF1, 0x90}));
    EXPECT_EQ(runUntilIndication(20, nullptr), 0u);
    ASSERT_EQ(g_core.count(CoreCall::DataCon), 1u);
    EXPECT_EQ(g_core.calls[0].channel, &ch);
    EXPECT_EQ(g_core.calls[0].timestamp, timeOfRun(1));
    EXPECT_EQ(g_core.count(CoreCall::Expected), 0u);
    // The confirmation put the channel into the waiting state, and without an answer nothing takes
    // it out again.
    EXPECT_EQ(SimTransport::info(&ch).udsState, SIM_UDS_WAITING);

    std::vector<SimRequest> reqs = SimTransport::requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].link, 3);
    EXPECT_EQ(reqs[0].channel, &ch);
    EXPECT_EQ(reqs[0].bytes, (Bytes{0x22, 0xF1, 0x90}));
    EXPECT_EQ(reqs[0].requestMode, 1);
    EXPECT_TRUE(reqs[0].accepted);
    EXPECT_FALSE(reqs[0].unconfirmed);
}

// Script delays in runs, and the 1-based runs in which their effects must show.
struct TimingRow {
    uint32_t confirmAfter, answerAfter;
    uint32_t confirmRun, answerRun;
};

struct AnswerTiming : Transport, ::testing::WithParamInterface<TimingRow> {};

TEST_P(AnswerTiming, ConfirmationAndAnswerComeOnTheirRuns) {
    const TimingRow& row = GetParam();
    SimTransport::script(&ch, SimReaction::accept()
                                  .confirmAfter(row.confirmAfter)
                                  .answer({0x62, 0xF1, 0x90, 0x41}, row.answerAfter));
    ASSERT_TRUE(send({0x22, 0xF1, 0x90}));
    Delivery d;
    // The runs end with the answer, so the calls checked below are those logged up to and
    // including the answer's run.
    EXPECT_EQ(runUntilIndication(20, &d), row.answerRun);

    size_t con = firstCall(CoreCall::DataCon);
    ASSERT_NE(con, SIZE_MAX);
    EXPECT_EQ(g_core.calls[con].timestamp, timeOfRun(row.confirmRun));
    ASSERT_EQ(g_core.count(CoreCall::Expected), 1u);
    const CoreCall& exp = g_core.calls[firstCall(CoreCall::Expected)];
    // The answer must not reach the core before the confirmation, even when both fall into the
    // same run.
    EXPECT_GT(firstCall(CoreCall::Expected), con);
    EXPECT_EQ(exp.receiveId, 0x11u); // the URID
    EXPECT_EQ(exp.data, (Bytes{0x62, 0xF1, 0x90, 0x41}));

    EXPECT_EQ(d.result, 4);
    EXPECT_EQ(d.length, 4);
    EXPECT_EQ(d.protErr, 0);
    EXPECT_EQ(d.timestamp, timeOfRun(row.answerRun));
    EXPECT_EQ(d.receiveId, 0x7E8u); // the CAN identifier it came on
    EXPECT_EQ(d.bytes, (Bytes{0x62, 0xF1, 0x90, 0x41}));
    EXPECT_EQ(ch.uniqueRespId, 0x11u);
    EXPECT_EQ(ch.acceptanceId, 7u);
}

// The answer's delay counts from the confirmation, not from the request. For {2, 1, 3, 4} the
// confirmation comes in run 1 + 2 = 3 and the answer in run 3 + 1 = 4.
INSTANTIATE_TEST_SUITE_P(Runs, AnswerTiming,
                         ::testing::Values(TimingRow{0, 0, 1, 1}, TimingRow{0, 3, 1, 4},
                                           TimingRow{2, 0, 3, 3}, TimingRow{2, 1, 3, 4}));

TEST_F(Transport, PendingAnswersAreConsumedBeforeThePositiveOne) {
    // 0x7F with code 0x78 is the UDS "response pending" answer. The 2 is the gap in runs between
    // one answer and the next; the first comes at once.
    SimTransport::answerNextWith(&ch, {{0x7F, 0x31, 0x78}, {0x7F, 0x31, 0x78}, {0x71, 0x01, 0xFF}},
                                 2);
    ASSERT_TRUE(send({0x31, 0x01, 0xFF}));
    Delivery d;
    EXPECT_EQ(runUntilIndication(20, &d), 5u); // 1, then 2 runs, then 2 more
    EXPECT_EQ(d.bytes, (Bytes{0x71, 0x01, 0xFF}));
    // Both pending answers end in the core's negative handling. They give no indication, which is
    // why runUntilIndication runs past them to the positive one.
    EXPECT_EQ(g_core.count(CoreCall::Negative), 2u);
    ASSERT_EQ(g_core.count(CoreCall::Expected), 1u);
    EXPECT_EQ(g_core.calls[firstCall(CoreCall::Expected)].data, (Bytes{0x71, 0x01, 0xFF}));
    SimChannelInfo info = SimTransport::info(&ch);
    EXPECT_EQ(info.answersConsumed, 2u);
    EXPECT_EQ(info.answersDelivered, 1u);
}

TEST_F(Transport, NegativeAnswerTheCoreLeavesIsDeliveredLikeAnyOther) {
    SimTransport::answerNext(&ch, {0x7F, 0x22, 0x31});
    ASSERT_TRUE(send({0x22, 0x12, 0x34}));
    Delivery d;
    EXPECT_EQ(runUntilIndication(5, &d), 1u);
    EXPECT_EQ(d.bytes, (Bytes{0x7F, 0x22, 0x31}));
    // A negative answer is offered to the negative handling first and goes on to the
    // expected-answer check only when that leaves it.
    EXPECT_LT(firstCall(CoreCall::Negative), firstCall(CoreCall::Expected));
}

// Refusals do not use up the scripted answer: it waits for the first request that is accepted, the
// third one here.
TEST_F(Transport, RefusesTheScriptedNumberOfRequests) {
    SimTransport::refuseNext(&ch, 2);
    SimTransport::answerNext(&ch, {0x50, 0x03});
    EXPECT_FALSE(send({0x10, 0x03}));
    EXPECT_FALSE(send({0x10, 0x03}));
    EXPECT_TRUE(send({0x10, 0x03}));
    Delivery d;
    EXPECT_EQ(runUntilIndication(5, &d), 1u);
    EXPECT_EQ(d.bytes, (Bytes{0x50, 0x03}));
    // Refused requests are recorded as well, in the order of sending, and only the accepted flag
    // tells them apart.
    std::vector<SimRequest> reqs = SimTransport::requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_FALSE(reqs[0].accepted);
    EXPECT_FALSE(reqs[1].accepted);
    EXPECT_TRUE(reqs[2].accepted);
    // The refusal is still the last trace, so the accepted request and its answer have written
    // none. The blank at the end belongs to the text.
    EXPECT_EQ(g_core.traces.back(), "3 TP layer rejected request, TP_ubDataReq 0, requestmode 1 ");
}

// confirm says whether the request is confirmed before it fails, and afterRuns is the delay of the
// failure.
struct FailureRow {
    bool confirm;
    uint16_t protErr;
    uint32_t afterRuns;
};

struct Failure : Transport, ::testing::WithParamInterface<FailureRow> {};

TEST_P(Failure, IsReportedOnceAsIndicationFailure) {
    const FailureRow& row = GetParam();
    SimReaction r = SimReaction::accept().fail(row.protErr, row.afterRuns);
    if (!row.confirm) r.unconfirmed();
    SimTransport::script(&ch, r);
    ASSERT_TRUE(send({0x22, 0xF1, 0x90}));
    Delivery d;
    // A delay of 2 shows in run 3. Without a confirmation the delay still counts from the
    // request's first run, so 3 gives run 4.
    EXPECT_EQ(runUntilIndication(20, &d), row.afterRuns + 1);
    EXPECT_EQ(d.result, PDU_IND_FAILURE);
    EXPECT_EQ(d.length, PDU_IND_FAILURE);
    EXPECT_EQ(d.protErr, row.protErr);
    EXPECT_EQ(g_core.count(CoreCall::DataCon), row.confirm ? 1u : 0u);
    EXPECT_EQ(runUntilIndication(5, nullptr), 0u); // collected: gone
}

// The first and last rows use protocol error 0: the failure is known by its result, not by a
// non-zero error.
INSTANTIATE_TEST_SUITE_P(Kinds, Failure,
                         ::testing::Values(FailureRow{true, 0, 2}, FailureRow{true, 5, 0},
                                           FailureRow{false, 0, 3}));

TEST_F(Transport, BusyUntilTheRequestIsConfirmed) {
    // The confirmation is due in run 3 and the answer 5 runs later, so a new request can come in
    // between.
    SimTransport::script(&ch, SimReaction::accept().confirmAfter(2).answer({0x50, 0x01}, 5));
    ASSERT_TRUE(send({0x10, 0x01}));
    // Runs made directly leave the clock where it is. That does no harm here because the script
    // counts runs and no timestamp is checked.
    run(ch);
    EXPECT_FALSE(send({0x10, 0x02})); // still being sent
    run(ch);
    run(ch); // confirmed
    ASSERT_EQ(g_core.count(CoreCall::DataCon), 1u);
    // A new request ends the old exchange: its answer never comes.
    EXPECT_TRUE(send({0x10, 0x03}));
    // The old answer would have come 5 runs after the confirmation, well within these 20. The new
    // request has no script and so adds no answer of its own.
    EXPECT_EQ(runUntilIndication(20, nullptr), 0u);
    EXPECT_EQ(g_core.count(CoreCall::Expected), 0u);
}

// afterRuns delays the answer; leadRuns says how many runs ahead of it the start of message is to
// be reported.
struct StartRow {
    size_t answerLength;
    SimStartOfMsg mode;
    uint32_t afterRuns, leadRuns;
    bool reported;
    uint32_t startRun; // 0: with the answer
};

struct StartOfMessage : Transport, ::testing::WithParamInterface<StartRow> {};

TEST_P(StartOfMessage, ComesBeforeTheAnswerWhenAFirstFrameWouldAnnounceIt) {
    const StartRow& row = GetParam();
    SimEvent ev;
    ev.bytes.assign(row.answerLength, 0x62);
    ev.afterRuns = row.afterRuns;
    ev.startOfMsg = row.mode;
    ev.startLeadRuns = row.leadRuns;
    SimTransport::script(&ch, SimReaction::accept().answer(ev));
    ASSERT_TRUE(send({0x22, 0xF1, 0x90}));
    Delivery d;
    uint32_t answerRun = runUntilIndication(20, &d);
    // The lead moves only the start report. The answer keeps its own run.
    EXPECT_EQ(answerRun, row.afterRuns + 1);
    EXPECT_EQ(d.length, row.answerLength);
    size_t start = firstCall(CoreCall::StartOfMsg);
    // The call must be absent altogether, so there is no order or time left to check.
    if (!row.reported) {
        EXPECT_EQ(start, SIZE_MAX);
        return;
    }
    ASSERT_NE(start, SIZE_MAX);
    EXPECT_EQ(g_core.count(CoreCall::StartOfMsg), 1u);
    EXPECT_LT(start, firstCall(CoreCall::Expected));
    EXPECT_EQ(g_core.calls[start].timestamp, timeOfRun(row.startRun ? row.startRun : answerRun));
}

// Auto reports from 8 bytes on, as 7 still fit a single frame. With delay 5 and lead 2 the answer
// comes in run 6 and its start in run 4. With delay 1 and lead 9 the lead reaches back before the
// request, so the start is reported in run 1.
INSTANTIATE_TEST_SUITE_P(Modes, StartOfMessage,
                         ::testing::Values(StartRow{8, SimStartOfMsg::Auto, 0, 0, true, 0},
                                           StartRow{7, SimStartOfMsg::Auto, 0, 0, false, 0},
                                           StartRow{3, SimStartOfMsg::Always, 2, 0, true, 0},
                                           StartRow{40, SimStartOfMsg::Never, 1, 0, false, 0},
                                           StartRow{40, SimStartOfMsg::Auto, 5, 2, true, 4},
                                           StartRow{4095, SimStartOfMsg::Auto, 1, 9, true, 1}));

TEST_F(Transport, AnswerWhileTheChannelIsIdleIsIgnored) {
    g_core.expectAnswers = false; // the confirmation leaves the channel idle
    // Due one run after the confirmation, when the channel is not waiting. The answer is used up
    // and counted as ignored rather than kept for later.
    SimTransport::answerNext(&ch, {0x7E, 0x00}, 1);
    ASSERT_TRUE(send({0x3E, 0x00}));
    EXPECT_EQ(runUntilIndication(10, nullptr), 0u);
    EXPECT_EQ(g_core.count(CoreCall::Expected), 0u);
    EXPECT_EQ(SimTransport::info(&ch).answersIgnored, 1u);
}

TEST_F(Transport, AnswerMatchingNothingIsDroppedAndTheChannelKeepsWaiting) {
    // The fake core's verdicts for the answers in turn: the first matches nothing, the second
    // matches.
    g_core.matchQueue = {false, true};
    SimTransport::answerNextWith(&ch, {{0x62, 0x00}, {0x62, 0x01}}, 1);
    ASSERT_TRUE(send({0x22, 0x00}));
    Delivery d;
    // Run 1 rejects the first answer without an indication. The channel is still waiting, so the
    // second one gets through in run 2.
    EXPECT_EQ(runUntilIndication(10, &d), 2u);
    EXPECT_EQ(d.bytes, (Bytes{0x62, 0x01}));
    EXPECT_EQ(SimTransport::info(&ch).answersRejected, 1u);
}

TEST_F(Transport, NextAnswerWaitsUntilTheFirstIsCollected) {
    SimTransport::answerNextWith(&ch, {{0x62, 0x00}, {0x62, 0x01}}, 0);
    ASSERT_TRUE(send({0x22, 0x00}));
    // Two tasks without an indication in between: the second answer is due at once as well but has
    // to wait, because the channel is ready and no longer waiting.
    TP_vTask(&ch, 0);
    TP_vTask(&ch, 0);
    EXPECT_EQ(g_core.count(CoreCall::Expected), 1u);
    EXPECT_EQ(SimTransport::info(&ch).udsState, SIM_UDS_READY);
    // The task in this run still finds the first answer uncollected. Only after the indication
    // does run() set the channel waiting, so the second answer needs a run of its own.
    Delivery first = run(ch); // collects the first, waits again
    EXPECT_EQ(first.bytes, (Bytes{0x62, 0x00}));
    Delivery second = run(ch);
    EXPECT_EQ(second.bytes, (Bytes{0x62, 0x01}));
}

TEST_F(Transport, ResetAndCloseEndTheExchange) {
    // Both passes use the same channel, so the second also shows that a channel takes a new
    // exchange after TP_reset.
    for (bool close : {false, true}) {
        SCOPED_TRACE(close ? "TP_vClose" : "TP_reset");
        g_core.clear();
        SimTransport::answerNext(&ch, {0x62, 0x00}, 3);
        ASSERT_TRUE(send({0x22, 0x00}));
        // This run confirms the request; the answer is still 3 runs away when the exchange is
        // ended.
        run(ch);
        close ? TP_vClose(&ch) : TP_reset(&ch);
        EXPECT_EQ(runUntilIndication(10, nullptr), 0u);
        SimChannelInfo info = SimTransport::info(&ch);
        EXPECT_EQ(info.udsState, SIM_UDS_IDLE);
        EXPECT_FALSE(info.busy);
        EXPECT_EQ(g_core.count(CoreCall::Expected), 0u);
    }
    // Only the pass with TP_reset counts. TP_vClose ends the exchange without raising this
    // counter.
    EXPECT_EQ(SimTransport::info(&ch).resets, 1u);
}

// ch sends, ch1 shares its link and has a script, ch2 shares it without a script, and other sits
// on another link.
TEST_F(Transport, FunctionalRequestIsAnsweredByEveryChannelOfTheLink) {
    ProtocolChannel ch1{}, ch2{}, other{};
    ch1.link = ch2.link = 3;
    other.link = 4;
    addChannel(ch1, 1, 0x12, 0x7E9);
    addChannel(ch2, 2, 0x13, 0x7EA);
    addChannel(other, 0, 0x21, 0x7EB);
    // The confirmation of ch comes in run 3 and holds back the answer of ch1 too, although ch1's
    // own script has no delay.
    SimTransport::script(&ch, SimReaction::accept().confirmAfter(2).answer({0x7E, 0x00}));
    SimTransport::answerNext(&ch1, {0x7E, 0x01});
    SimTransport::answerNext(&other, {0x7E, 0x02});
    ASSERT_TRUE(send({0x3E, 0x00}, SIM_TP_REQMODE_FUNCTIONAL));
    for (ProtocolChannel* c : {&ch1, &ch2}) // the core sets every channel waiting
        TP_SetUdsState(c, SIM_UDS_WAITING);

    // Channel order per run as the link task serves them.
    std::vector<std::pair<uint32_t, Delivery>> got[2];
    for (uint32_t n = 1; n <= 6; ++n) {
        SimClock::advanceUs(RUN_US);
        // One clock step for all three channels, with ch first, so its confirmation is already
        // made when ch1 runs in the same run.
        Delivery d0 = run(ch), d1 = run(ch1), d2 = run(ch2);
        if (d0.result) got[0].push_back({n, d0});
        if (d1.result) got[1].push_back({n, d1});
        EXPECT_EQ(d2.result, 0);
    }
    ASSERT_EQ(got[0].size(), 1u);
    ASSERT_EQ(got[1].size(), 1u);
    EXPECT_EQ(got[0][0].first, 3u); // after the confirmation ...
    EXPECT_EQ(got[1][0].first, 3u); // ... and not before it
    EXPECT_EQ(got[0][0].second.receiveId, 0x7E8u);
    EXPECT_EQ(got[1][0].second.receiveId, 0x7E9u);
    EXPECT_EQ(got[1][0].second.bytes, (Bytes{0x7E, 0x01}));
    EXPECT_EQ(ch1.uniqueRespId, 0x12u);
    // A channel of another link keeps its script for its own request.
    EXPECT_EQ(SimTransport::info(&other).queuedReactions, 1u);
    // These channels are locals and TearDown knows only ch, so their states have to go here.
    for (ProtocolChannel* c : {&ch1, &ch2, &other})
        TP_vFreeState(c);
}

TEST_F(Transport, PhysicalRequestLeavesTheOtherChannelsAlone) {
    ProtocolChannel ch1{};
    ch1.link = 3;
    addChannel(ch1, 1, 0x12, 0x7E9);
    // ch1 has an answer ready and is even waiting. Still, a request in mode 1 on ch must not set
    // it off, and the script stays queued.
    SimTransport::answerNext(&ch1, {0x62, 0x01});
    TP_SetUdsState(&ch1, SIM_UDS_WAITING);
    ASSERT_TRUE(send({0x22, 0x01}));
    EXPECT_EQ(runUntilIndication(5, nullptr, &ch1), 0u);
    EXPECT_EQ(SimTransport::info(&ch1).queuedReactions, 1u);
    TP_vFreeState(&ch1);
}

TEST_F(Transport, TakesTheIdentifiersOfItsUridRecord) {
    Bytes rec = uridRecord(0xA1B2C3D4, 0x18DA10F1, 0x18DAF110, 0x6F1);
    rec[4] = 0x10;
    rec[10] = 0x20;
    rec[16] = 0x30;
    rec[17] = 0x0A;
    // The entry at index 2 takes the place of the one SetUp made at index 0, and all identifiers
    // read below come from this record.
    TP_SetURID_TABLE_ENTRY(&ch, 2, 3, rec.data());
    SimChannelInfo info = SimTransport::info(&ch);
    EXPECT_TRUE(info.exists);
    EXPECT_EQ(info.uridIndex, 2u);
    EXPECT_EQ(info.uridCount, 3u);
    EXPECT_EQ(info.urid, 0xA1B2C3D4u);
    EXPECT_EQ(info.requestId, 0x18DA10F1u);
    EXPECT_EQ(info.requestExtAddr, 0x10);
    EXPECT_EQ(info.usdtResponseId, 0x18DAF110u);
    EXPECT_EQ(info.usdtExtAddr, 0x20);
    EXPECT_EQ(info.uudtResponseId, 0x6F1u);
    EXPECT_EQ(info.uudtExtAddr, 0x30);
    EXPECT_EQ(info.uudtFormat, 0x0A);
    EXPECT_EQ(TP_uiRxId(&ch), 0x18DAF110u);
    EXPECT_EQ(SimTransport::channel(3, 2), &ch);

    // No response identifier at all: the transport's no-identifier mark.
    TP_SetURID_TABLE_ENTRY(&ch, 0, 1, uridRecord(0xFFFFFFFE, 0x7E0, 0xFFFFFFFF).data());
    EXPECT_EQ(TP_uiRxId(&ch), PDU_RXID_NONE_MARK);

    // Each byte holds its own index, so the last one being 45 shows that the set was taken to its
    // full 46 bytes.
    uint8_t tl[46];
    for (int i = 0; i < 46; ++i)
        tl[i] = uint8_t(i);
    TP_SetComParams(&ch, tl);
    info = SimTransport::info(&ch);
    EXPECT_TRUE(info.hasTransportSet);
    EXPECT_EQ(info.transportSet[45], 45);

    // The queries below must cope with a channel that has no state, and so must TP_vFreeState,
    // which TearDown calls on ch once more.
    TP_vFreeState(&ch);
    EXPECT_EQ(ch.protocolState, nullptr);
    EXPECT_FALSE(SimTransport::info(&ch).exists);
    EXPECT_EQ(TP_uiRxId(&ch), PDU_RXID_NONE_MARK);
    EXPECT_EQ(TP_pubRxData(&ch), nullptr);
}

// 4095 is the longest message the 12-bit length of classic ISO-TP can carry, so 4096 is the first
// length to be refused.
TEST_F(Transport, RequestLengthsAtTheBufferLimit) {
    Bytes big(4096, 0x36);
    EXPECT_FALSE(TP_ubDataReq(big.data(), &ch, 4096, 1));
    EXPECT_EQ(g_core.traces.back(), "3 request rejected , buffer 4096 > 4095");
    EXPECT_TRUE(TP_ubDataReq(big.data(), &ch, 4095, 1));
    EXPECT_EQ(runUntilIndication(2, nullptr), 0u);
    std::vector<SimRequest> reqs = SimTransport::requests();
    // The refused request is recorded too, so the accepted one is at index 1.
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].bytes.size(), 4095u);

    // An empty request is accepted and sends nothing; a missing buffer is refused.
    g_core.clear();
    EXPECT_TRUE(TP_ubDataReq(big.data(), &ch, 0, 1));
    EXPECT_FALSE(TP_ubDataReq(nullptr, &ch, 3, 1));
    EXPECT_EQ(runUntilIndication(3, nullptr), 0u);
    EXPECT_EQ(g_core.count(CoreCall::DataCon), 0u);
}

TEST_F(Transport, OnlyChannelsOfIsoLinksGetATransportState) {
    // Link 222 is no ISO link: neither a script nor a request may hang a state on its channel.
    ProtocolChannel raw{};
    raw.link = 222;
    EXPECT_FALSE(SimTransport::answerNext(&raw, {0x01}));
    uint8_t req[] = {0x22, 0x01};
    EXPECT_FALSE(TP_ubDataReq(req, &raw, 2, 1));
    EXPECT_EQ(raw.protocolState, nullptr);

    // Another protocol's state is left alone.
    ProtocolChannel foreign{};
    foreign.link = 5;
    int state = 0;
    // Points to a local int, so if the transport took it for its own state it would read and free
    // memory that is not its own.
    foreign.protocolState = &state;
    EXPECT_FALSE(TP_ubDataReq(req, &foreign, 2, 1));
    TP_vFreeState(&foreign);
    EXPECT_EQ(foreign.protocolState, &state);
    EXPECT_EQ(TP_uiRxId(&foreign), PDU_RXID_NONE_MARK);
}

// Switching tester present on only sets the flag. The one request recorded below is the frame sent
// unconfirmed, and that frame brings no confirmation either.
TEST_F(Transport, TesterPresentAndUnconfirmedFramesAreRecorded) {
    TP_StartTesterPresent(&ch);
    EXPECT_TRUE(SimTransport::info(&ch).testerPresent);
    uint8_t tp[] = {0x3E, 0x80};
    TP_vTransmitUnconfirmed(&ch, tp, 2);
    EXPECT_EQ(runUntilIndication(3, nullptr), 0u);
    EXPECT_EQ(g_core.count(CoreCall::DataCon), 0u);
    std::vector<SimRequest> reqs = SimTransport::requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_TRUE(reqs[0].unconfirmed);
    EXPECT_EQ(reqs[0].bytes, (Bytes{0x3E, 0x80}));
    TP_StopTesterPresent(&ch);
    EXPECT_FALSE(SimTransport::info(&ch).testerPresent);
}

TEST_F(Transport, ScriptBeforeAnyUridEntryMakesTheState) {
    // No URID entry is made for this channel, so the script is the first thing to need a state and
    // creates it.
    ProtocolChannel fresh{};
    fresh.link = 7;
    EXPECT_TRUE(SimTransport::answerNext(&fresh, {0x50, 0x01}));
    ASSERT_NE(fresh.protocolState, nullptr);
    uint8_t req[] = {0x10, 0x01};
    ASSERT_TRUE(TP_ubDataReq(req, &fresh, 2, 1));
    Delivery d;
    EXPECT_EQ(runUntilIndication(3, &d, &fresh), 1u);
    EXPECT_EQ(d.bytes, (Bytes{0x50, 0x01}));
    EXPECT_EQ(d.receiveId, 0xFFFFFFFFu); // no identifiers were given
    TP_vFreeState(&fresh);
}

} // namespace
