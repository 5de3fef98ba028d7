// The simulated ECU on the in-process bus against a tester that sends and expects literal
// frames: single and multi-frame exchanges, flow control both ways, faults, functional
// requests, 29-bit identifiers, negative-response sequences and padding.
#include "EcuBusFixture.h"

#include "canbus/CanBitTiming.h"
#include "platform/clock.h"

#include <algorithm>

namespace simecu::test {
namespace {

constexpr const char* kVin = kDefaultVin; // "SMECUTEST12345678"

// ---- single frames, as a table ----
struct SfRow {
    const char* name;
    void (*tweak)(SimEcuConfig&);
    char addressing; // 'p' physical, 'f' functional
    const char* request;
    const char* answer; // nullptr: none
};
void PrintTo(const SfRow& r, std::ostream* os) {
    *os << r.name;
}

void none(SimEcuConfig&) {}
void twentyNineBit(SimEcuConfig& c) {
    c.tp.extended = true;
    c.tp.reqId = 0x18DA10F1;
    c.tp.respId = 0x18DAF110;
    c.tp.funcId = 0x18DB33F1;
}

class SingleFrame : public EcuBus, public ::testing::WithParamInterface<SfRow> {};

TEST_P(SingleFrame, AnsweredWithExactlyThisFrame) {
    GetParam().tweak(cfg);
    startAll();
    send(GetParam().request, GetParam().addressing == 'f' ? *cfg.tp.funcId : cfg.tp.reqId);
    if (GetParam().answer) expectFrame(GetParam().answer);
    expectQuiet(150);
    ASSERT_TRUE(ecu().waitForRequests(1, 1000));
    EXPECT_EQ(ecu().requests()[0].functional, GetParam().addressing == 'f');
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SingleFrame,
    ::testing::Values(
        SfRow{"TesterPresent", none, 'p', "02 3E 00", "02 7E 00 CC CC CC CC CC"},
        SfRow{"TesterPresentSuppressed", none, 'p', "02 3E 80", nullptr},
        SfRow{"DefaultSession", none, 'p', "02 10 01", "06 50 01 00 32 01 F4 CC"},
        SfRow{"ExtendedSession", none, 'p', "02 10 03", "06 50 03 00 32 01 F4 CC"},
        SfRow{"UnknownService", none, 'p', "03 19 02 FF", "03 7F 19 11 CC CC CC CC"},
        SfRow{"UnpaddedRequest", none, 'p', "02 3E 00 00 00", "02 7E 00 CC CC CC CC CC"},
        SfRow{"PadByte", [](SimEcuConfig& c) { c.tp.padByte = 0x55; }, 'p', "02 3E 00",
              "02 7E 00 55 55 55 55 55"},
        SfRow{"NoPadding", [](SimEcuConfig& c) { c.tp.padding = false; }, 'p', "02 3E 00",
              "02 7E 00"},
        SfRow{"FunctionalTesterPresent", none, 'f', "02 3E 00", "02 7E 00 CC CC CC CC CC"},
        SfRow{"FunctionalSuppressed", none, 'f', "02 3E 80", nullptr},
        SfRow{"FunctionalUnknownServiceQuiet", none, 'f', "03 19 02 FF", nullptr},
        SfRow{"TwentyNineBit", twentyNineBit, 'p', "02 10 03", "06 50 03 00 32 01 F4 CC"},
        SfRow{"TwentyNineBitFunctional", twentyNineBit, 'f', "02 3E 00",
              "02 7E 00 CC CC CC CC CC"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EcuBus, ElevenBitFrameDoesNotReachTwentyNineBitEcu) {
    cfg.tp.extended = true; // the same identifier values, 29-bit
    startAll();
    ext = false;
    send("02 3E 00");
    expectQuiet(150);
    EXPECT_TRUE(ecu().requests().empty());
    ext = true;
    send("02 3E 00");
    const canbus::CanFrame f = expectFrame("02 7E 00 CC CC CC CC CC");
    EXPECT_TRUE(f.extended());
}

// ---- multi-frame answers ----

TEST_F(EcuBus, VinInThreeFrames) {
    startAll();
    send("03 22 F1 90");
    expectFrame("10 14 62 F1 90 53 4D 45");
    send("30 00 00");
    expectFrame("21 43 55 54 45 53 54 31");
    expectFrame("22 32 33 34 35 36 37 38");
    expectQuiet();
    ASSERT_TRUE(ecu().waitForResponses(1, 1000));
    EXPECT_EQ(ecu().responses()[0].result, TpResult::N_OK);
}

TEST_F(EcuBus, RecordHonoursTheTestersBlockSize) {
    startAll();
    send("03 22 01 00");
    std::vector<canbus::CanFrame> frames;
    const Bytes data = readResponse(4, 0, &frames); // stays quiet after every 4th CF
    EXPECT_EQ(data, cat(hex("62 01 00"), counting(300)));
    ASSERT_EQ(frames.size(), 44u);
    EXPECT_EQ(text(frames[0].data, 8), "11 2F 62 01 00 00 01 02");
    EXPECT_EQ(text(frames[43].data, 8), "2B 29 2A 2B CC CC CC CC"); // last CF padded
    expectQuiet();
}

// STmin byte from the tester, and the separation it asks for. A frame alone takes about
// 250 us at 500 kbit/s, so only the longer rows would notice an ECU that ignores STmin.
struct StMinRow {
    uint8_t stmin;
    uint64_t minGapUs;
};
void PrintTo(const StMinRow& r, std::ostream* os) {
    *os << "STmin " << text(&r.stmin, 1);
}
class PacedStMin : public EcuBus, public ::testing::WithParamInterface<StMinRow> {};

TEST_P(PacedStMin, ConsecutiveFramesKeepIt) {
    opts.paced = true; // 500 kbit/s
    startAll();
    send("03 22 01 00");
    std::vector<canbus::CanFrame> frames;
    EXPECT_EQ(readResponse(0, GetParam().stmin, &frames).size(), 303u);
    ASSERT_EQ(frames.size(), 44u);
    for (size_t i = 2; i < frames.size(); ++i)
        EXPECT_GE(frames[i].timestampUs - frames[i - 1].timestampUs, GetParam().minGapUs)
            << "CF " << i;
}
INSTANTIATE_TEST_SUITE_P(Rows, PacedStMin,
                         ::testing::Values(StMinRow{0xF3, 300}, StMinRow{0xF9, 900},
                                           StMinRow{0x02, 2000}),
                         [](const auto& info) { return "StMin" + text(&info.param.stmin, 1); });

// At STmin 0 the ECU keeps CFs waiting for the bus, as a controller with several transmit buffers
// does, so they follow each other with no idle bit between them; a sender that waits for each
// confirmation before it queues the next leaves a gap after every one.
TEST_F(EcuBus, AtStMinZeroConsecutiveFramesGoBackToBack) {
    opts.paced = true; // 500 kbit/s
    startAll();
    send("03 22 01 00");
    std::vector<canbus::CanFrame> frames;
    EXPECT_EQ(readResponse(0, 0, &frames).size(), 303u);
    ASSERT_EQ(frames.size(), 44u);
    size_t backToBack = 0;
    for (size_t i = 3; i < frames.size(); ++i)
        if (frames[i].timestampUs - frames[i - 1].timestampUs <=
            canbus::canFrameTimeUs(frames[i], 500000) + 1) // the ends are rounded to 1 us
            ++backToBack;
    // The first window (16 CFs) is handed over in one burst, and the bus takes it back to back:
    // 15 pairs. Later CFs follow back to back only while the ECU refills the window before the
    // bus runs dry, which the scheduling of its process decides; the check asks less than the
    // first window gives, and a sender that waits for each confirmation gives none.
    EXPECT_GE(backToBack, (frames.size() - 3) / 4);
}

TEST_F(EcuBus, LongestAnswer) {
    startAll();
    const Bytes big = cat(hex("62 02 00"), counting(4092, 7));
    ASSERT_TRUE(ecu().setDid(0x0200, counting(4092, 7)));
    send("03 22 02 00");
    EXPECT_EQ(readResponse(0, 0), big);
    expectQuiet();
}

TEST_F(EcuBus, TwentyNineBitMultiFrame) {
    twentyNineBit(cfg);
    startAll();
    send("03 22 F1 90");
    std::vector<canbus::CanFrame> frames;
    EXPECT_EQ(readResponse(0, 0, &frames), cat(hex("62 F1 90"), Bytes(kVin, kVin + 17)));
    for (const canbus::CanFrame& f : frames) {
        EXPECT_TRUE(f.extended());
        EXPECT_EQ(f.id, 0x18DAF110u);
    }
}

TEST_F(EcuBus, TesterWithoutFlowControlCostsOnlyNBs) {
    cfg.tp.nBsUs = 100000;
    startAll();
    send("03 22 F1 90");
    expectFrame("10 14 62 F1 90 53 4D 45");
    ASSERT_TRUE(ecu().waitForIncidents(1, 2000));
    EXPECT_EQ(ecu().incidents()[0].result, TpResult::N_TIMEOUT_BS);
    expectQuiet(); // a late FC finds nothing to continue
    send("02 3E 00");
    expectFrame("02 7E 00 CC CC CC CC CC");
}

TEST_F(EcuBus, OverflowFromTesterEndsTheAnswer) {
    startAll();
    send("03 22 F1 90");
    expectFrame("10 14 62 F1 90 53 4D 45");
    send("32 00 00");
    expectQuiet();
    ASSERT_TRUE(ecu().waitForIncidents(1, 1000));
    EXPECT_EQ(ecu().incidents()[0].result, TpResult::N_BUFFER_OVERFLW);
}

TEST_F(EcuBus, WaitFromTesterHoldsTheAnswer) {
    startAll();
    send("03 22 F1 90");
    expectFrame("10 14 62 F1 90 53 4D 45");
    send("31 00 00");
    expectQuiet(200);
    send("31 00 00");
    expectQuiet(200);
    send("30 00 00");
    expectFrame("21 43 55 54 45 53 54 31");
    expectFrame("22 32 33 34 35 36 37 38");
}

// ---- multi-frame requests ----

TEST_F(EcuBus, MultiFrameRequestGetsOwnFlowControl) {
    cfg.tp.bs = 2;
    cfg.tp.stmin = 0xF3;
    startAll();
    send("10 17 2E F1 90 41 42 43");
    expectFrame("30 02 F3 CC CC CC CC CC");
    send("21 44 45 46 47 48 49 4A");
    send("22 4B 4C 4D 4E 4F 50 51");
    expectFrame("30 02 F3 CC CC CC CC CC");
    send("23 52 53 54 55 56 57 58"); // padding from the tester is not data
    expectFrame("03 7F 2E 11 CC CC CC CC");
    expectQuiet();
    ASSERT_TRUE(ecu().waitForRequests(1, 1000));
    const ObservedRequest r = ecu().requests()[0];
    EXPECT_EQ(text(r.data), "2E F1 90 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 51 52 53 54");
    EXPECT_FALSE(r.functional);
    ASSERT_EQ(r.frames.size(), 4u);
    for (size_t i = 1; i < r.frames.size(); ++i)
        EXPECT_GE(r.frames[i].timestampUs, r.frames[i - 1].timestampUs);
    EXPECT_EQ(text(r.frames[3].data, r.frames[3].len), "23 52 53 54 55 56 57 58");
}

TEST_F(EcuBus, WaitFramesBeforeClearToSend) {
    TpFault f;
    std::string why;
    ASSERT_TRUE(parseTpFault("wait:2:30", f, why)) << why;
    cfg.faults = {f};
    startAll();
    send("10 0A 2E F1 90 41 42 43");
    const canbus::CanFrame w1 = expectFrame("31 00 00 CC CC CC CC CC");
    const canbus::CanFrame w2 = expectFrame("31 00 00 CC CC CC CC CC");
    const canbus::CanFrame cts = expectFrame("30 00 00 CC CC CC CC CC");
    EXPECT_GE(w2.timestampUs - w1.timestampUs, 30000u);
    EXPECT_GE(cts.timestampUs - w2.timestampUs, 30000u);
    send("21 44 45 46 47");
    expectFrame("03 7F 2E 11 CC CC CC CC");
}

TEST_F(EcuBus, OverflowAndMissingFlowControlDropTheRequest) {
    cfg.tp.maxRequest = 9;
    startAll();
    send("10 0A 2E F1 90 41 42 43"); // one byte more than it takes
    expectFrame("32 00 00 CC CC CC CC CC");
    send("21 44 45 46 47");
    expectQuiet();
    TpFault f;
    f.kind = TpFaultKind::NoFc;
    ecu().queueFault(f);
    send("10 09 2E F1 90 41 42 43");
    expectQuiet();
    f.kind = TpFaultKind::OverflowFc;
    ecu().queueFault(f);
    send("10 09 2E F1 90 41 42 43");
    expectFrame("32 00 00 CC CC CC CC CC");
    send("21 44 45 46");
    expectQuiet();
    EXPECT_TRUE(ecu().requests().empty());
}

TEST_F(EcuBus, WrongSequenceNumberFromTesterDropsTheRequest) {
    startAll();
    send("10 0A 2E F1 90 41 42 43");
    expectFrame("30 00 00 CC CC CC CC CC");
    send("22 44 45 46 47");
    expectQuiet();
    ASSERT_TRUE(ecu().waitForIncidents(1, 1000));
    EXPECT_EQ(ecu().incidents()[0].result, TpResult::N_WRONG_SN);
    send("21 44 45 46 47"); // too late: nothing to continue
    expectQuiet();
    EXPECT_TRUE(ecu().requests().empty());
}

// ---- faults in the answer ----
struct FaultRow {
    const char* name;
    const char* fault;
    std::vector<const char*> afterFc; // frames the tester gets after its FC
};
void PrintTo(const FaultRow& r, std::ostream* os) {
    *os << r.name;
}

class AnswerFault : public EcuBus, public ::testing::WithParamInterface<FaultRow> {};

TEST_P(AnswerFault, ReachesTheWire) {
    TpFault f;
    std::string why;
    ASSERT_TRUE(parseTpFault(GetParam().fault, f, why)) << why;
    startAll();
    ecu().queueFault(f);
    send("03 22 F1 90");
    expectFrame("10 14 62 F1 90 53 4D 45");
    send("30 00 00");
    for (const char* golden : GetParam().afterFc)
        expectFrame(golden);
    expectQuiet();
    // One transfer only: the next answer is whole.
    send("03 22 F1 90");
    EXPECT_EQ(readResponse(), cat(hex("62 F1 90"), Bytes(kVin, kVin + 17)));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AnswerFault,
    ::testing::Values(
        FaultRow{"Drop", "drop:1", {"22 32 33 34 35 36 37 38"}},
        FaultRow{"Corrupt", "corrupt:2", {"21 43 55 54 45 53 54 31", "22 CD CC CB CA C9 C8 C7"}},
        FaultRow{"WrongSn", "wrongsn:1", {"22 43 55 54 45 53 54 31", "22 32 33 34 35 36 37 38"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- functional requests ----

TEST_F(EcuBus, FunctionalRequestAnsweredByEveryEcu) {
    startAll();
    SimEcuConfig second = cfg;
    second.tp.reqId = 0x7E1;
    second.tp.respId = 0x7E9;
    addEcu(second);
    send("02 10 03", 0x7DF);
    std::vector<uint32_t> from;
    for (int i = 0; i < 2; ++i) {
        canbus::CanFrame f;
        ASSERT_EQ(tester.receiveFrame(f, 2000), canbus::CanResult::Ok);
        EXPECT_EQ(text(f.data, f.len), "06 50 03 00 32 01 F4 CC");
        from.push_back(f.id);
    }
    std::sort(from.begin(), from.end());
    EXPECT_EQ(from, (std::vector<uint32_t>{0x7E8, 0x7E9}));
    expectQuiet();
    send("03 19 02 FF", 0x7DF); // neither knows the service: both keep quiet
    expectQuiet(150);
    send("02 3E 00", 0x7E1); // physical: only the second
    expectFrame("02 7E 00 CC CC CC CC CC", 0x7E9);
    expectQuiet();
}

// ---- negative-response sequences ----

TEST_F(EcuBus, ResponsePendingThenTheAnswer) {
    startAll();
    ecu().queueNrc(NrcSequence{0x78, 2, 50, std::nullopt, 1});
    send("03 22 F1 90");
    const canbus::CanFrame p1 = expectFrame("03 7F 22 78 CC CC CC CC");
    const canbus::CanFrame p2 = expectFrame("03 7F 22 78 CC CC CC CC");
    const canbus::CanFrame ff = expectFrame("10 14 62 F1 90 53 4D 45");
    EXPECT_GE(p2.timestampUs - p1.timestampUs, 50000u);
    EXPECT_GE(ff.timestampUs - p2.timestampUs, 50000u);
    send("30 00 00");
    expectFrame("21 43 55 54 45 53 54 31");
    expectFrame("22 32 33 34 35 36 37 38");
    expectQuiet();
}

TEST_F(EcuBus, BusyUntilTheTesterRepeats) {
    NrcSequence busy{0x21, 2, 0, 0x3E, 1};
    cfg.uds.nrcs = {busy};
    startAll();
    for (int i = 0; i < 2; ++i) {
        send("02 3E 00");
        expectFrame("03 7F 3E 21 CC CC CC CC");
        expectQuiet(50);
    }
    send("02 3E 00");
    expectFrame("02 7E 00 CC CC CC CC CC");
}

// ---- timing and scripting ----

TEST_F(EcuBus, ResponseDelayIsALowerBound) {
    cfg.uds.responseDelayMs = 80;
    startAll();
    send("02 3E 00");
    const canbus::CanFrame f = expectFrame("02 7E 00 CC CC CC CC CC");
    ASSERT_TRUE(ecu().waitForRequests(1, 1000));
    EXPECT_GE(f.timestampUs - ecu().requests()[0].frames[0].timestampUs, 80000u);
}

TEST_F(EcuBus, ScriptedAnswersAndUnsolicitedFrames) {
    startAll();
    ASSERT_TRUE(ecu().setAnswer(hex("22 F1 90"), hex("7F 22 22")));
    send("03 22 F1 90");
    expectFrame("03 7F 22 22 CC CC CC CC");
    ASSERT_TRUE(ecu().setNoAnswer(hex("3E 00")));
    send("02 3E 00");
    expectQuiet();
    ASSERT_TRUE(ecu().removeAnswer(hex("3E 00")));
    send("02 3E 00");
    expectFrame("02 7E 00 CC CC CC CC CC");
    ASSERT_TRUE(ecu().sendUnsolicited(hex("7E 00"), 10));
    expectFrame("02 7E 00 CC CC CC CC CC");
    EXPECT_FALSE(ecu().sendUnsolicited({}));
    ecu().clearObservations();
    EXPECT_TRUE(ecu().requests().empty());
}

TEST_F(EcuBus, EcuNoticesTheBusGoingAway) {
    startAll();
    EXPECT_TRUE(ecu().running());
    daemon.stop();
    const uint64_t until = plat::monoMs() + 3000;
    while (ecu().running() && plat::monoMs() < until)
        plat::sleepMs(10);
    EXPECT_FALSE(ecu().running());
    EXPECT_FALSE(ecu().lastError().empty());
}

TEST_F(EcuBus, StartRefusesBadConfigurationAndMissingBus) {
    startBus();
    SimEcuConfig bad = cfg;
    bad.uds.vin = "SHORT";
    CSimEcu a(bad);
    EXPECT_FALSE(a.start());
    EXPECT_NE(a.lastError().find("VIN"), std::string::npos);
    SimEcuConfig noBus = cfg;
    noBus.bus = "can7";
    CSimEcu b(noBus);
    EXPECT_FALSE(b.start());
    EXPECT_FALSE(b.running());
    EXPECT_EQ(CSimEcu(cfg).readyLine(), "simecu ready bus=can0 req=7E0 resp=7E8 func=7DF");
}

} // namespace
} // namespace simecu::test
