// The ECU's transport state machine on a manual clock, as a black box: scripts of tester frames,
// confirmations and ticks against the exact frames the ECU sends (golden bytes). Every step
// checks that no other frame went out.
#include "TestBytes.h"

#include "simecu/IsoTpServer.h"

#include <gtest/gtest.h>

#include <deque>

namespace simecu {
namespace {

using test::Bytes;
using test::hex;

// Drives CIsoTpServer by hand and compares what each call returns with literal bytes, time being
// just an argument. A table row is a Script of Steps: ServerScript runs a fresh server through
// them, feeds the tags of returned frames back as confirmations or failures, and collects
// requests, incidents and the transmit result for a final comparison. Four tables share that one
// test body. The tests on the Server fixture call the server directly for what a script cannot
// express, such as refused starts, wrong tags, deadlines and the fault queue. A last table checks
// isoTpConfigValid.
constexpr uint32_t kReq = 0x7E0;
using test::kMs;

// One call into the server and the complete list of frames it must return.
struct Step {
    // 'r' tester frame on the physical id, 'f' on the functional id, 'o' on the physical id in
    // the other identifier format, 'R' remote frame on the physical id, 't' tick,
    // 'c' confirm the last frame the ECU sent (and so every one before it), 'k' confirm the
    // oldest one not yet confirmed, 'x' the bus refused the last one,
    // 's' start a response (data from `in`, or `len` counting bytes)
    char op;
    // Absolute time on the manual clock in microseconds, not a distance from the previous step.
    // The tables write longer times as a multiple of kMs.
    uint64_t atUs;
    // Whole frame bytes including the protocol control byte for 'r', 'f' and 'o', but bare payload
    // for 's', where the server adds the control bytes itself. Ticks and confirmations leave it
    // empty.
    const char* in = "";
    // Frames expected from this step, in order and with their padding. Left empty, it demands that
    // the step sends nothing, which is how a row proves that a frame is ignored or that a timer
    // has not run out yet.
    std::vector<const char*> out = {};
    // For 's', any value but 0 takes precedence over `in`: 20 sends the payload 00 01 .. 13.
    size_t len = 0;
};

// A table row: configuration, faults, steps and the outcome expected after the last step. The
// defaults of the later members mean "nothing happened", so a row that stops early still asserts
// that there was no request, no incident and no finished transmission.
struct Script {
    // Becomes the suffix of the test's name, so it must be unique within its table and consist of
    // letters and digits.
    const char* name;
    // A plain function pointer, so the lambdas in the tables cannot capture anything.
    void (*tweak)(IsoTpServerConfig&);
    // Queued in this order before the first step. A fault stays queued until a transfer comes that
    // it applies to, so it may take effect several steps later.
    std::vector<TpFault> faults;
    std::vector<Step> steps;
    const char* request = nullptr; // the last request completed, nullptr: none
    // Compared only when `request` is set.
    bool functional = false;
    // The step index counts from 0 and pins down when the incident is reported: with ticks at N_Cr
    // - 1 and N_Cr as steps 1 and 2, {2, N_TIMEOUT_CR} also proves that step 1 was too early.
    std::vector<std::pair<size_t, TpResult>> incidents = {}; // step index, result
    // Result of the last transmission that ended, which need not be the last one started. In
    // FaultWaitsForATransferWithThatFrame the N_OK belongs to the single frame of step 0, while
    // the 20-byte response is still under way when the script stops.
    std::optional<TpResult> txEnded = std::nullopt;
};
// googletest finds this overload by argument-dependent lookup and shows the row's name in place of
// a dump of the struct's bytes.
void PrintTo(const Script& s, std::ostream* os) {
    *os << s.name;
}

// For rows that run with the default configuration; the pointer is called unconditionally, so a
// null one would crash.
void none(IsoTpServerConfig&) {}

// The index counts the frames of one response: 0 is the single or first frame, 1 the first
// consecutive frame. Flow-control faults leave it at 0, as they act on the answer to a first frame
// instead.
TpFault fault(TpFaultKind k, uint16_t index = 0) {
    TpFault f;
    f.kind = k;
    f.frameIndex = index;
    return f;
}
// waitFault(2, 10) gives two WAIT frames and then the clear-to-send. With the WAITs confirmed at 1
// ms and 12 ms, the second WAIT is due at 11 ms and the clear-to-send at 22 ms.
TpFault waitFault(uint16_t count, uint32_t spacingMs) {
    TpFault f = fault(TpFaultKind::SendWait);
    f.waitCount = count;
    f.waitSpacingMs = spacingMs;
    return f;
}
// With the default of -1 the frame carries the number after the right one, so 21 becomes 22. A
// value from 0 up is sent as given: wrongSn(2, 0) turns 22 into 20. The frames that follow keep
// their normal numbers.
TpFault wrongSn(uint16_t index, int16_t sn = -1) {
    TpFault f = fault(TpFaultKind::WrongSn, index);
    f.sn = sn;
    return f;
}

// Holds no state: the server can be built only after the row's tweak has run, so the test body
// does it.
class ServerScript : public ::testing::TestWithParam<Script> {};

// Plays tester, bus and clock for one row. Tags are not part of the scripts, since they are known
// only once the server returns a frame; the loop remembers them so that the confirmation steps can
// refer to "last" and "oldest".
TEST_P(ServerScript, SendsExactlyTheseFrames) {
    const Script& s = GetParam();
    IsoTpServerConfig cfg;
    // One CF at a time unless a row opens the window: each confirmation shows the next frame.
    cfg.cfWindow = 1;
    // Comes after the window is set to 1, so a row can override it, and before the server is built
    // from cfg.
    s.tweak(cfg);
    CIsoTpServer server(cfg);
    for (const TpFault& f : s.faults)
        server.queueFault(f);
    // These three gather results over the whole script; `out` is fresh in each step and would lose
    // them.
    std::optional<TpRequest> request;
    std::vector<std::pair<size_t, TpResult>> incidents;
    std::optional<TpResult> txEnded;
    // Tag of the newest frame of either kind, flow control or response. A step that sends nothing
    // leaves it alone, so 'c' can follow any number of silent steps.
    uint32_t lastTag = 0;
    // Tags in sending order, oldest first. Only 'k' reads it, so rows that confirm one by one must
    // confirm the first frame too before they get to the consecutive frames.
    std::deque<uint32_t> unconfirmed;
    // The exact flags a sent frame must have: the 29-bit flag in an extended configuration,
    // otherwise none.
    const uint8_t fmt = cfg.extended ? canbus::kCanFlagExtended : 0;
    for (size_t i = 0; i < s.steps.size(); ++i) {
        const Step& st = s.steps[i];
        SCOPED_TRACE(testing::Message() << "step " << i << " '" << st.op << "' at " << st.atUs);
        const Bytes in = hex(st.in);
        TpStep out;
        switch (st.op) {
        case 'r':
            out = server.onFrame(test::frame(cfg.reqId, in, cfg.extended), st.atUs);
            break;
        case 'f':
            out = server.onFrame(test::frame(*cfg.funcId, in, cfg.extended), st.atUs);
            break;
        case 'o':
            // The same identifier value in the other format. On CAN that is a different
            // identifier, so the server must not react.
            out = server.onFrame(test::frame(cfg.reqId, in, !cfg.extended), st.atUs);
            break;
        case 'R': {
            canbus::CanFrame f = test::frame(cfg.reqId, {}, cfg.extended);
            f.flags |= canbus::kCanFlagRemote;
            // Set by hand because a remote frame announces a length without carrying data. It is
            // the length of a valid three-byte single frame such as 02 3E 00, so the length gives
            // no reason to ignore the frame.
            f.len = 3;
            out = server.onFrame(f, st.atUs);
            break;
        }
        case 't':
            out = server.onTick(st.atUs);
            break;
        case 'c':
            // One call for the newest tag stands for the older ones too. In BackToBackAtStMinZero
            // two consecutive frames are on their way and this single confirmation ends the
            // transfer with N_OK.
            out = server.onTxConfirmed(lastTag, st.atUs);
            // The older frames count as confirmed as well, so a later 'k' must not offer their
            // tags again.
            unconfirmed.clear();
            break;
        case 'k':
            // Guards front() against a row with more 'k' steps than frames sent.
            ASSERT_FALSE(unconfirmed.empty());
            // The server is called before the pop, since front() is the tag it needs. Frames
            // returned by this call are appended further down and so queue behind those still
            // waiting.
            out = server.onTxConfirmed(unconfirmed.front(), st.atUs);
            unconfirmed.pop_front();
            break;
        case 'x':
            out = server.onTxFailed(lastTag, st.atUs);
            break;
        case 's':
            // The start must be accepted, so a script cannot cover a busy server or a bad length;
            // RefusesResponsesOfBadLengthOrWhileBusy does.
            ASSERT_EQ(server.startResponse(st.len ? test::counting(st.len) : in, st.atUs, out),
                      TpResult::N_OK);
            break;
        default:
            FAIL() << "bad op";
        }
        // Fatal on a mismatch, because the loop below indexes out.tx by the expected count. It
        // also catches any extra frame.
        ASSERT_EQ(out.tx.size(), st.out.size());
        for (size_t k = 0; k < st.out.size(); ++k) {
            // Built with the response identifier even when the step came in on the functional one:
            // flow control and answers share that identifier.
            const canbus::CanFrame want = test::frame(cfg.respId, hex(st.out[k]), cfg.extended);
            EXPECT_TRUE(canbus::canFrameSameContent(out.tx[k].frame, want))
                << "frame " << k << ": got " << test::describe(out.tx[k].frame) << ", want "
                << test::describe(want);
            EXPECT_EQ(out.tx[k].frame.flags, fmt);
            // After the loop this is the last frame of the step, which is what 'c' and 'x' refer
            // to.
            lastTag = out.tx[k].tag;
            unconfirmed.push_back(lastTag);
        }
        // A later request replaces an earlier one, so a script shows its last.
        if (out.request) request = out.request;
        for (const TpIncident& inc : out.incidents)
            incidents.push_back({i, inc.result});
        // Kept until another transmission ends; steps without a result must not erase it.
        if (out.txEnded) txEnded = out.txEnded;
    }
    if (s.request) {
        ASSERT_TRUE(request.has_value());
        EXPECT_EQ(test::text(request->data), test::text(hex(s.request)));
        EXPECT_EQ(request->functional, s.functional);
    } else {
        // The message is evaluated only if the check fails, and then the request exists, so the
        // dereference is valid.
        EXPECT_FALSE(request.has_value()) << test::text(request->data);
    }
    // Compares the whole list, so an incident the row does not name fails it as well, as does the
    // right incident at the wrong step.
    EXPECT_EQ(incidents, s.incidents);
    EXPECT_EQ(txEnded, s.txEnded);
}

// Clear to send with block size 0 and STmin 0: the tester may send the rest without another flow
// control and without pauses. The CC bytes are the server's default padding.
const char* kFcCts = "30 00 00 CC CC CC CC CC";

// ---- receiving requests ----
INSTANTIATE_TEST_SUITE_P(
    Receive, ServerScript,
    ::testing::Values(
        Script{"SingleFrame", none, {}, {{'r', 0, "02 10 03"}}, "10 03"},
        Script{
            "SingleFramePaddedByTester", none, {}, {{'r', 0, "02 3E 00 55 55 55 55 55"}}, "3E 00"},
        Script{"FunctionalSingleFrame", none, {}, {{'f', 0, "02 3E 80"}}, "3E 80", true},
        Script{"FunctionalFirstFrameIgnored", none, {}, {{'f', 0, "10 0A 2E F1 90 01 02 03"}}},
        Script{"OtherFormatIgnored", none, {}, {{'o', 0, "02 3E 00"}}},
        Script{"RemoteFrameIgnored", none, {}, {{'R', 0}}},
        Script{"TwentyNineBit",
               [](IsoTpServerConfig& c) {
                   // The flag has to go with the identifiers below: without it isoTpConfigValid
                   // refuses anything above 7FF.
                   c.extended = true;
                   c.reqId = 0x18DA10F1;
                   c.respId = 0x18DAF110;
                   c.funcId = 0x18DB33F1;
               },
               {},
               {{'r', 0, "10 08 2E 01 00 AA BB CC", {kFcCts}}, {'r', 10, "21 DD EE"}},
               "2E 01 00 AA BB CC DD EE"},
        Script{"ElevenBitFrameToTwentyNineBitEcuIgnored",
               [](IsoTpServerConfig& c) { c.extended = true; },
               {},
               {{'o', 0, "02 3E 00"}}},
        Script{
            "MultiFrameBlockSizeZero",
            none,
            {},
            {{'r', 0, "10 0A 2E F1 90 01 02 03", {kFcCts}}, {'r', 100, "21 04 05 06 07 CC CC CC"}},
            "2E F1 90 01 02 03 04 05 06 07"},
        Script{"OwnBlockSizeAndStMin",
               [](IsoTpServerConfig& c) {
                   // A 30-byte request (1E) has 6 bytes in its first frame and 24 in four
                   // consecutive frames, 7 + 7 + 7 + 3. Flow control is due after the first frame
                   // and again after the second consecutive one. The fourth also fills a block,
                   // but the request is complete there, so no further flow control may follow.
                   c.bs = 2;
                   // The server does not pace anything by this; it passes the byte on to the
                   // tester in each flow control, as the F3 in both expected frames shows.
                   c.stmin = 0xF3;
               },
               {},
               {{'r', 0, "10 1E 2E 01 00 00 01 02", {"30 02 F3 CC CC CC CC CC"}},
                {'r', 1, "21 03 04 05 06 07 08 09"},
                {'r', 2, "22 0A 0B 0C 0D 0E 0F 10", {"30 02 F3 CC CC CC CC CC"}},
                {'r', 3, "23 11 12 13 14 15 16 17"},
                {'r', 4, "24 18 19 1A"}},
               "2E 01 00 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 "
               "18 19 1A"},
        Script{"NoPadding",
               [](IsoTpServerConfig& c) { c.padding = false; },
               {},
               {{'r', 0, "10 0A 2E F1 90 01 02 03", {"30 00 00"}}, {'r', 1, "21 04 05 06 07"}},
               "2E F1 90 01 02 03 04 05 06 07"},
        Script{"WrongSequenceNumberDropsTheRequest",
               none,
               {},
               {{'r', 0, "10 0A 2E F1 90 01 02 03", {kFcCts}},
                {'r', 1, "22 04 05 06 07"},
                {'r', 2, "21 04 05 06 07"}},
               nullptr,
               false,
               {{1, TpResult::N_WRONG_SN}}},
        Script{"ShortConsecutiveFrameDropsTheRequest",
               none,
               {},
               {{'r', 0, "10 14 2E F1 90 01 02 03", {kFcCts}}, {'r', 1, "21 04 05"}},
               nullptr,
               false,
               {{1, TpResult::N_ERROR}}},
        Script{"NoConsecutiveFrameWithinNCr",
               none,
               {},
               {{'r', 0, "10 0A 2E F1 90 01 02 03", {kFcCts}},
                {'t', 1000 * kMs - 1},
                {'t', 1000 * kMs},
                {'r', 1000 * kMs + 1, "21 04 05 06 07"}},
               nullptr,
               false,
               {{2, TpResult::N_TIMEOUT_CR}}},
        Script{"ConsecutiveFrameRestartsNCr",
               none,
               {},
               {{'r', 0, "10 14 2E F1 90 01 02 03", {kFcCts}},
                {'r', 900 * kMs, "21 04 05 06 07 08 09 0A"},
                {'t', 1800 * kMs},
                {'r', 1899 * kMs, "22 0B 0C 0D 0E 0F 10 11"}},
               "2E F1 90 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11"},
        Script{"NewSingleFrameReplacesAReception",
               none,
               {},
               {{'r', 0, "10 0A 2E F1 90 01 02 03", {kFcCts}}, {'r', 1, "02 3E 00"}},
               "3E 00",
               false,
               {{1, TpResult::N_UNEXP_PDU}}},
        Script{"RequestAboveLimitGetsOverflow",
               [](IsoTpServerConfig& c) { c.maxRequest = 9; },
               {},
               {{'r', 0, "10 0A 2E F1 90 01 02 03", {"32 00 00 CC CC CC CC CC"}},
                {'r', 1, "21 04 05 06 07"}},
               nullptr,
               false,
               {{0, TpResult::N_BUFFER_OVERFLW}}},
        Script{"StrayConsecutiveFrameIgnored", none, {}, {{'r', 0, "21 01 02 03"}}},
        Script{"EscapeFirstFrameIgnored", none, {}, {{'r', 0, "10 00 00 00 10 00 2E F1"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- faults on our flow control ----
INSTANTIATE_TEST_SUITE_P(
    FlowControlFaults, ServerScript,
    ::testing::Values(Script{"WaitFramesThenClearToSend",
                             none,
                             {waitFault(2, 10)},
                             // Each WAIT is timed from the confirmation of the one before.
                             {{'r', 0, "10 0A 2E F1 90 01 02 03", {"31 00 00 CC CC CC CC CC"}},
                              {'c', 1 * kMs},
                              {'r', 5 * kMs, "21 04 05 06 07"}, // too early: ignored
                              {'t', 11 * kMs - 1},
                              {'t', 11 * kMs, "", {"31 00 00 CC CC CC CC CC"}},
                              {'c', 12 * kMs},
                              {'t', 22 * kMs - 1},
                              {'t', 22 * kMs, "", {kFcCts}},
                              {'r', 23 * kMs, "21 04 05 06 07"}},
                             "2E F1 90 01 02 03 04 05 06 07"},
                      Script{"WaitNotOnTheBusWithinNAr",
                             none,
                             {waitFault(2, 10)},
                             {{'r', 0, "10 0A 2E F1 90 01 02 03", {"31 00 00 CC CC CC CC CC"}},
                              {'t', 1000 * kMs - 1},
                              {'t', 1000 * kMs},
                              {'r', 1001 * kMs, "21 04 05 06 07"}},
                             nullptr,
                             false,
                             {{2, TpResult::N_TIMEOUT_A}}},
                      Script{"NCrCountsFromOurFlowControlOnTheBus",
                             none,
                             {},
                             {{'r', 0, "10 0A 2E F1 90 01 02 03", {kFcCts}},
                              {'c', 50 * kMs},
                              {'t', 1000 * kMs},
                              {'r', 1000 * kMs + 1, "21 04 05 06 07"}},
                             "2E F1 90 01 02 03 04 05 06 07"},
                      Script{"OverflowFlowControl",
                             none,
                             {fault(TpFaultKind::OverflowFc)},
                             {{'r', 0, "10 0A 2E F1 90 01 02 03", {"32 00 00 CC CC CC CC CC"}},
                              {'r', 1, "21 04 05 06 07"}}},
                      Script{"NoFlowControl",
                             none,
                             {fault(TpFaultKind::NoFc)},
                             {{'r', 0, "10 0A 2E F1 90 01 02 03"},
                              {'r', 1, "21 04 05 06 07"},
                              {'t', 5000 * kMs}}},
                      Script{"ReservedFlowStatus",
                             none,
                             {fault(TpFaultKind::BadFlowStatus)},
                             {{'r', 0, "10 0A 2E F1 90 01 02 03", {"37 00 00 CC CC CC CC CC"}}}},
                      Script{"OneFaultPerFirstFrame",
                             none,
                             {fault(TpFaultKind::NoFc), fault(TpFaultKind::OverflowFc)},
                             {{'r', 0, "10 0A 2E F1 90 01 02 03"},
                              {'r', 1, "10 0A 2E F1 90 01 02 03", {"32 00 00 CC CC CC CC CC"}},
                              {'r', 2, "10 0A 2E F1 90 01 02 03", {kFcCts}},
                              {'r', 3, "21 04 05 06 07"}},
                             "2E F1 90 01 02 03 04 05 06 07"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- sending responses ----
const char* kCf1 = "21 06 07 08 09 0A 0B 0C";
// Bytes 0D to 13, which complete a 20-byte payload exactly and leave no room for padding. The
// payload is a plain count from 0, so these first two consecutive frames serve the 20-byte and the
// 30-byte responses alike.
const char* kCf2 = "22 0D 0E 0F 10 11 12 13";
// 1 is the first-frame type and 014 the 12-bit length, 20 in decimal. The first 6 bytes travel
// here, the other 14 in two consecutive frames.
const char* kFf20 = "10 14 00 01 02 03 04 05";
// Length 01E, 30 in decimal: 6 bytes here and 24 in four consecutive frames, enough to see a
// window refill or a second block.
const char* kFf30 = "10 1E 00 01 02 03 04 05";
const char* kCf3of30 = "23 14 15 16 17 18 19 1A";
// Carries the last 3 bytes, 1B to 1D, and 4 bytes of padding.
const char* kCf4of30 = "24 1B 1C 1D CC CC CC CC";

// Times are in microseconds, so small step times just order the events. With STmin F3, 300 us, a
// consecutive frame confirmed at 100 lets the next go at 400: the tick at 399 stays silent. A WAIT
// at 900 ms restarts N_Bs, so the clear-to-send at 1800 ms is still in time. Several rows skip the
// first frame's confirmation, since the tester's flow control shows that it arrived. At STmin 0
// the window limits how many consecutive frames wait for the bus; any other STmin keeps it to one
// at a time.
INSTANTIATE_TEST_SUITE_P(
    Send, ServerScript,
    ::testing::Values(
        Script{"SingleFramePadded",
               none,
               {},
               {{'s', 0, "7E 00", {"02 7E 00 CC CC CC CC CC"}}, {'c', 1}},
               nullptr,
               false,
               {},
               TpResult::N_OK},
        Script{"SingleFrameUnpadded",
               [](IsoTpServerConfig& c) {
                   // The frame then ends with its data: the expected bytes are 02 7E 00 and the
                   // length is 3, not 8.
                   c.padding = false;
                   // Must have no effect while padding is off.
                   c.padByte = 0;
               },
               {},
               {{'s', 0, "7E 00", {"02 7E 00"}}, {'c', 1}},
               nullptr,
               false,
               {},
               TpResult::N_OK},
        Script{"SevenBytesStillASingleFrame",
               none,
               {},
               {{'s', 0, "50 03 00 32 01 F4 AA", {"07 50 03 00 32 01 F4 AA"}}, {'c', 1}},
               nullptr,
               false,
               {},
               TpResult::N_OK},
        Script{"MultiFrameNoStMin",
               none,
               {},
               {{'s', 0, "", {kFf20}, 20},
                {'c', 1},
                {'r', 2, "30 00 00", {kCf1}},
                {'c', 3, "", {kCf2}},
                {'c', 4}},
               nullptr,
               false,
               {},
               TpResult::N_OK},
        Script{"StMinMicrosecondsFromConfirmation",
               none,
               {},
               {{'s', 0, "", {kFf20}, 20},
                {'r', 2, "30 00 F3", {kCf1}},
                {'c', 100},
                {'t', 399},
                {'t', 400, "", {kCf2}},
                {'c', 500}},
               nullptr,
               false,
               {},
               TpResult::N_OK},
        Script{"StMinMilliseconds",
               none,
               {},
               {{'s', 0, "", {kFf20}, 20},
                {'r', 2, "30 00 05", {kCf1}},
                {'c', 10},
                {'t', 5009},
                {'t', 5010, "", {kCf2}},
                {'c', 5100}},
               nullptr,
               false,
               {},
               TpResult::N_OK},
        Script{"ReservedStMinMeansLongest",
               none,
               {},
               {{'s', 0, "", {kFf20}, 20},
                {'r', 2, "30 00 80", {kCf1}},
                {'c', 10},
                {'t', 127 * kMs + 9},
                {'t', 127 * kMs + 10, "", {kCf2}},
                {'c', 128 * kMs}},
               nullptr,
               false,
               {},
               TpResult::N_OK},
        Script{"BlockSizeFromTester",
               none,
               {},
               {{'s', 0, "", {kFf20}, 20},
                {'r', 2, "30 01 00", {kCf1}},
                {'c', 3},
                {'t', 500 * kMs},
                {'r', 600 * kMs, "30 01 00", {kCf2}},
                {'c', 601 * kMs}},
               nullptr,
               false,
               {},
               TpResult::N_OK},
        Script{"WaitFromTesterRestartsNBs",
               none,
               {},
               {{'s', 0, "", {kFf20}, 20},
                {'r', 900 * kMs, "31 00 00"},
                {'t', 1000 * kMs},
                {'r', 1800 * kMs, "30 00 00", {kCf1}},
                {'c', 1801 * kMs, "", {kCf2}},
                {'c', 1802 * kMs}},
               nullptr,
               false,
               {},
               TpResult::N_OK},
        Script{"OverflowFromTester",
               none,
               {},
               {{'s', 0, "", {kFf20}, 20}, {'r', 2, "32 00 00"}, {'r', 3, "30 00 00"}},
               nullptr,
               false,
               {{1, TpResult::N_BUFFER_OVERFLW}},
               TpResult::N_BUFFER_OVERFLW},
        Script{"InvalidFlowStatusFromTester",
               none,
               {},
               {{'s', 0, "", {kFf20}, 20}, {'r', 2, "35 00 00"}},
               nullptr,
               false,
               {{1, TpResult::N_INVALID_FS}},
               TpResult::N_INVALID_FS},
        Script{"NoFlowControlWithinNBs",
               none,
               {},
               {{'s', 0, "", {kFf20}, 20}, {'t', 1000 * kMs - 1}, {'t', 1000 * kMs}},
               nullptr,
               false,
               {{2, TpResult::N_TIMEOUT_BS}},
               TpResult::N_TIMEOUT_BS},
        Script{"NoConfirmationWithinNAs",
               none,
               {},
               {{'s', 0, "7E 00", {"02 7E 00 CC CC CC CC CC"}}, {'t', 1000 * kMs}},
               nullptr,
               false,
               {{1, TpResult::N_TIMEOUT_A}},
               TpResult::N_TIMEOUT_A},
        Script{"RefusedByTheBus",
               none,
               {},
               {{'s', 0, "", {kFf20}, 20}, {'r', 2, "30 00 00", {kCf1}}, {'x', 3}},
               nullptr,
               false,
               {{2, TpResult::BUS_FAILED}},
               TpResult::BUS_FAILED},
        Script{"UnexpectedFlowControlIgnored",
               none,
               {},
               {{'s', 0, "", {kFf20}, 20},
                {'r', 2, "30 00 05", {kCf1}},
                {'r', 3, "30 00 00"},
                {'c', 4},
                {'t', 5003},
                {'t', 5004, "", {kCf2}},
                {'c', 5005}},
               nullptr,
               false,
               {},
               TpResult::N_OK},
        Script{"FunctionalFlowControlIgnored",
               none,
               {},
               {{'s', 0, "", {kFf20}, 20}, {'f', 2, "30 00 00"}, {'r', 3, "30 00 00", {kCf1}}},
               nullptr,
               false,
               {},
               std::nullopt},
        Script{"RequestWhileSending",
               none,
               {},
               {{'s', 0, "", {kFf20}, 20}, {'r', 1, "02 3E 00"}, {'r', 2, "30 00 00", {kCf1}}},
               "3E 00",
               false,
               {},
               std::nullopt},
        // At STmin 0 the CFs wait for the bus together, as many as the window holds.
        Script{"BackToBackAtStMinZero",
               [](IsoTpServerConfig& c) { c.cfWindow = 8; },
               {},
               {{'s', 0, "", {kFf20}, 20}, {'r', 2, "30 00 00", {kCf1, kCf2}}, {'c', 3}},
               nullptr,
               false,
               {},
               TpResult::N_OK},
        Script{"EachConfirmationRefillsTheWindow",
               [](IsoTpServerConfig& c) { c.cfWindow = 2; },
               {},
               {{'s', 0, "", {kFf30}, 30},
                {'k', 1},
                {'r', 2, "30 00 00", {kCf1, kCf2}},
                {'k', 3, "", {kCf3of30}},
                {'k', 4, "", {kCf4of30}},
                {'k', 5},
                {'k', 6}},
               nullptr,
               false,
               {},
               TpResult::N_OK},
        Script{"WindowStopsAtTheBlockEnd",
               [](IsoTpServerConfig& c) { c.cfWindow = 8; },
               {},
               {{'s', 0, "", {kFf30}, 30},
                {'r', 2, "30 02 00", {kCf1, kCf2}},
                {'c', 3},
                {'r', 4, "30 02 00", {kCf3of30, kCf4of30}},
                {'c', 5}},
               nullptr,
               false,
               {},
               TpResult::N_OK},
        Script{"StMinKeepsOneCfAtATime",
               [](IsoTpServerConfig& c) { c.cfWindow = 8; },
               {},
               {{'s', 0, "", {kFf20}, 20},
                {'r', 2, "30 00 F3", {kCf1}},
                {'c', 100},
                {'t', 400, "", {kCf2}},
                {'c', 500}},
               nullptr,
               false,
               {},
               TpResult::N_OK},
        Script{"NoConfirmationOfAQueuedCfWithinNAs",
               [](IsoTpServerConfig& c) { c.cfWindow = 2; },
               {},
               {{'s', 0, "", {kFf30}, 30},
                {'k', 1},
                {'r', 2, "30 00 00", {kCf1, kCf2}},
                {'k', 3, "", {kCf3of30}},
                {'t', 3 + 1000 * kMs}},
               nullptr,
               false,
               {{4, TpResult::N_TIMEOUT_A}},
               TpResult::N_TIMEOUT_A},
        Script{"QueuedCfRefusedByTheBus",
               [](IsoTpServerConfig& c) { c.cfWindow = 8; },
               {},
               {{'s', 0, "", {kFf20}, 20}, {'r', 2, "30 00 00", {kCf1, kCf2}}, {'x', 3}},
               nullptr,
               false,
               {{2, TpResult::BUS_FAILED}},
               TpResult::BUS_FAILED}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- faults on the response ----
INSTANTIATE_TEST_SUITE_P(
    ResponseFaults, ServerScript,
    ::testing::Values(
        Script{"DropFirstConsecutiveFrame",
               none,
               {fault(TpFaultKind::DropFrame, 1)},
               {{'s', 0, "", {kFf20}, 20}, {'r', 2, "30 00 00", {kCf2}}, {'c', 3}},
               nullptr,
               false,
               {},
               TpResult::N_OK},
        Script{
            "DroppedFrameKeepsStMin",
            none,
            {fault(TpFaultKind::DropFrame, 1)},
            {{'s', 0, "", {kFf20}, 20}, {'r', 2, "30 00 01"}, {'t', 1001}, {'t', 1002, "", {kCf2}}},
            nullptr,
            false,
            {},
            std::nullopt},
        Script{"DropFirstFrame",
               none,
               {fault(TpFaultKind::DropFrame, 0)},
               {{'s', 0, "", {}, 20}, {'t', 1000 * kMs}},
               nullptr,
               false,
               {{1, TpResult::N_TIMEOUT_BS}},
               TpResult::N_TIMEOUT_BS},
        Script{"DropSingleFrame",
               none,
               {fault(TpFaultKind::DropFrame, 0)},
               {{'s', 0, "7E 00"}},
               nullptr,
               false,
               {},
               TpResult::N_OK},
        Script{"CorruptConsecutiveFrame",
               none,
               {fault(TpFaultKind::CorruptFrame, 2)},
               {{'s', 0, "", {kFf20}, 20},
                {'r', 2, "30 00 00", {kCf1}},
                {'c', 3, "", {"22 F2 F1 F0 EF EE ED EC"}},
                {'c', 4}},
               nullptr,
               false,
               {},
               TpResult::N_OK},
        Script{"CorruptSingleFrameKeepsPadding",
               none,
               {fault(TpFaultKind::CorruptFrame, 0)},
               {{'s', 0, "7E 00", {"02 81 FF CC CC CC CC CC"}}},
               nullptr,
               false,
               {},
               std::nullopt},
        Script{"CorruptFirstFrameKeepsLength",
               none,
               {fault(TpFaultKind::CorruptFrame, 0)},
               {{'s', 0, "", {"10 14 FF FE FD FC FB FA"}, 20}},
               nullptr,
               false,
               {},
               std::nullopt},
        Script{"WrongSequenceNumber",
               none,
               {wrongSn(1)},
               {{'s', 0, "", {kFf20}, 20},
                {'r', 2, "30 00 00", {"22 06 07 08 09 0A 0B 0C"}},
                {'c', 3, "", {kCf2}},
                {'c', 4}},
               nullptr,
               false,
               {},
               TpResult::N_OK},
        Script{"GivenSequenceNumber",
               none,
               {wrongSn(2, 0)},
               {{'s', 0, "", {kFf20}, 20},
                {'r', 2, "30 00 00", {kCf1}},
                {'c', 3, "", {"20 0D 0E 0F 10 11 12 13"}}},
               nullptr,
               false,
               {},
               std::nullopt},
        Script{"FaultWaitsForATransferWithThatFrame",
               none,
               {fault(TpFaultKind::DropFrame, 1)},
               {{'s', 0, "7E 00", {"02 7E 00 CC CC CC CC CC"}},
                {'c', 1},
                {'s', 2, "", {kFf20}, 20},
                {'r', 3, "30 00 00", {kCf2}}},
               nullptr,
               false,
               {},
               TpResult::N_OK}),
    [](const auto& info) { return std::string(info.param.name); });

// For tests that need the server's return values, tags or deadlines directly. Each test adjusts
// cfg first and then builds its own server from it.
class Server : public ::testing::Test {
  protected:
    // Starts from the defaults, including the window for consecutive frames, which the scripts
    // above reduce to 1. A test that wants one frame per confirmation has to set that itself.
    IsoTpServerConfig cfg;
};

TEST_F(Server, RefusesResponsesOfBadLengthOrWhileBusy) {
    CIsoTpServer s(cfg);
    TpStep out;
    // An empty response has no service byte to send, and 4096 does not fit the 12-bit length. Both
    // are refused without occupying the server, which is why the 20-byte start below succeeds.
    EXPECT_EQ(s.startResponse({}, 0, out), TpResult::INVALID_LENGTH);
    EXPECT_EQ(s.startResponse(Bytes(4096, 1), 0, out), TpResult::INVALID_LENGTH);
    EXPECT_TRUE(out.tx.empty());
    // Its first frame now waits for flow control that this test does not send, so the transfer
    // stays open.
    EXPECT_EQ(s.startResponse(Bytes(20, 1), 0, out), TpResult::N_OK);
    TpStep again;
    // Refused, not queued: the caller has to try again once the running transfer has ended.
    // CEcuCore does its queueing above this class.
    EXPECT_EQ(s.startResponse(hex("7E 00"), 1, again), TpResult::BUSY);
    EXPECT_TRUE(again.tx.empty());
}

// Takes the largest length through the whole transfer and puts the payload together again as a
// tester would, checking sequence numbers and the window on the way.
TEST_F(Server, LongestResponseEndsWithItsLastByte) {
    CIsoTpServer s(cfg);
    const Bytes data = test::counting(4095);
    TpStep out;
    ASSERT_EQ(s.startResponse(data, 0, out), TpResult::N_OK);
    ASSERT_EQ(out.tx.size(), 1u);
    // Type 1 and length FFF, which is 4095: all 12 bits are set.
    EXPECT_EQ(test::text(out.tx[0].frame.data, 2), "1F FF");
    // The first 6 payload bytes, after the two bytes of type and length.
    Bytes got(out.tx[0].frame.data + 2, out.tx[0].frame.data + 8);
    // Block size 0, so this one flow control covers all the remaining frames, and STmin 0, so the
    // server may fill its window.
    out = s.onFrame(test::frame(kReq, hex("30 00 00")), 1);
    // The first frame counts as number 0, so the consecutive frames start at 1.
    uint8_t sn = 1;
    uint64_t t = 2;
    size_t cfs = 0;
    // Tags sent but not confirmed, oldest first; its size is the part of the window in use.
    std::deque<uint32_t> onTheWay;
    // The confirmation of the last consecutive frame sets txEnded. Until then each pass takes in
    // the frames just returned and confirms one.
    while (!out.txEnded) {
        for (const TpTxFrame& tx : out.tx) {
            const canbus::CanFrame& f = tx.frame;
            ASSERT_EQ(f.data[0], 0x20 | sn) << "CF " << cfs;
            ASSERT_EQ(f.len, 8);
            // The first frame leaves 4089 bytes, which is 584 * 7 + 1: the last consecutive frame
            // holds a single payload byte and the rest is padding that must not get into `got`.
            const size_t take = std::min<size_t>(7, data.size() - got.size());
            got.insert(got.end(), f.data + 1, f.data + 1 + take);
            // The number has 4 bits, so 15 is followed by 0 and not by 1.
            sn = uint8_t((sn + 1) & 0x0F);
            ++cfs;
            onTheWay.push_back(tx.tag);
        }
        // The window stays full until the last CFs, each confirmation making room for one.
        ASSERT_EQ(onTheWay.size(), std::min<size_t>(cfg.cfWindow, 585 - cfs + onTheWay.size()));
        // Confirms the oldest frame only, which makes room for one more. With a window of 16, the
        // check above expects 16 while at least that many frames are unconfirmed or unsent; once
        // frame 585 is out and 15 are on their way, it expects 15, then 14, down to 1.
        out = s.onTxConfirmed(onTheWay.front(), t++);
        onTheWay.pop_front();
    }
    EXPECT_EQ(*out.txEnded, TpResult::N_OK);
    EXPECT_EQ(cfs, 585u); // (4095 - 6) / 7 rounded up
    EXPECT_EQ(got, data);
}

TEST_F(Server, StaleConfirmationDoesNotAdvance) {
    // With one frame at a time, the second consecutive frame can appear only when the first is
    // confirmed, so an empty result shows that a tag was not accepted.
    cfg.cfWindow = 1;
    CIsoTpServer s(cfg);
    TpStep out;
    ASSERT_EQ(s.startResponse(test::counting(20), 0, out), TpResult::N_OK);
    // Kept unconfirmed on purpose: the flow control arrives before it, and the confirmation then
    // comes late.
    const uint32_t ffTag = out.tx[0].tag;
    out = s.onFrame(test::frame(kReq, hex("30 00 00")), 1);
    ASSERT_EQ(out.tx.size(), 1u);
    // The first frame is already behind the server. Taking its tag for the consecutive frame's
    // would send the next one too early and break the pacing.
    EXPECT_TRUE(s.onTxConfirmed(ffTag, 2).tx.empty());
    // A tag that the server has not given out.
    EXPECT_TRUE(s.onTxConfirmed(out.tx[0].tag + 7, 2).tx.empty());
    // The right tag still works, so the two calls before it did no damage.
    EXPECT_EQ(s.onTxConfirmed(out.tx[0].tag, 3).tx.size(), 1u);
}

// Receiving and sending run side by side, each with its own timer, and the caller gets a single
// deadline for both.
TEST_F(Server, DeadlineFollowsTheState) {
    CIsoTpServer s(cfg);
    // An idle server needs no tick, so there is no deadline rather than one of 0.
    EXPECT_FALSE(s.nextDeadlineUs());
    TpStep out = s.onFrame(test::frame(kReq, hex("10 0A 2E F1 90 01 02 03")), 100);
    // N_Cr runs from the flow control, which is returned at 100 and not confirmed here.
    EXPECT_EQ(s.nextDeadlineUs(), 100 + uint64_t(cfg.nCrUs));
    ASSERT_EQ(s.startResponse(test::counting(20), 200, out), TpResult::N_OK);
    EXPECT_EQ(s.nextDeadlineUs(), 100 + uint64_t(cfg.nCrUs)); // the earlier of both
    // The 4 bytes complete the 10-byte request (6 + 4), so its timer goes away and the response's
    // later N_Bs deadline, counted from 200, comes to light.
    s.onFrame(test::frame(kReq, hex("21 04 05 06 07")), 300);
    EXPECT_EQ(s.nextDeadlineUs(), 200 + uint64_t(cfg.nBsUs));
}

// Two faults aim at the same frame, and both count a transfer as theirs even though the drop
// leaves nothing to corrupt.
TEST_F(Server, FaultForEveryTransferStaysQueued) {
    CIsoTpServer s(cfg);
    TpFault f = fault(TpFaultKind::DropFrame, 0);
    // 0 stands for no limit: the fault applies to each transfer and is not used up.
    f.transfers = 0;
    s.queueFault(f);
    TpFault twice = fault(TpFaultKind::CorruptFrame, 0);
    // Used up by the first two of the three transfers below.
    twice.transfers = 2;
    s.queueFault(twice);
    // Each start succeeds without any confirmation in between, because a response whose single
    // frame is dropped ends at once and leaves the server free.
    for (uint64_t t = 0; t < 3; ++t) {
        TpStep out;
        ASSERT_EQ(s.startResponse(hex("7E 00"), t, out), TpResult::N_OK);
        EXPECT_TRUE(out.tx.empty());
    }
    // The limited fault is gone after its second transfer, while the unlimited one remains.
    ASSERT_EQ(s.faults().size(), 1u);
    EXPECT_EQ(s.faults()[0].kind, TpFaultKind::DropFrame);
}

// A change to the default configuration and whether the result must be accepted. Each invalid row
// breaks one rule, so a failure points at that rule.
struct ConfigRow {
    const char* name;
    void (*tweak)(IsoTpServerConfig&);
    bool valid;
};
class ServerConfig : public ::testing::TestWithParam<ConfigRow> {};
TEST_P(ServerConfig, Checked) {
    IsoTpServerConfig c;
    GetParam().tweak(c);
    std::string why;
    // `why` is filled in by the call and printed on a mismatch, which helps most when a valid row
    // is refused.
    EXPECT_EQ(isoTpConfigValid(c, why), GetParam().valid) << why;
}
// Besides the identifier ranges, the rows require that the request, response and functional
// identifiers do not clash with the response identifier, since the ECU would otherwise listen to
// its own frames. The functional identifier may be absent, but the limit for requests must not be
// 0.
INSTANTIATE_TEST_SUITE_P(
    Rows, ServerConfig,
    ::testing::Values(
        ConfigRow{"Default", none, true},
        ConfigRow{"ElevenBitAbove7FF", [](IsoTpServerConfig& c) { c.reqId = 0x800; }, false},
        ConfigRow{"TwentyNineBit",
                  [](IsoTpServerConfig& c) {
                      c.extended = true;
                      // The other identifiers keep their small default values, which are valid in
                      // 29 bits too.
                      c.reqId = 0x18DA10F1;
                  },
                  true},
        ConfigRow{"TwentyNineBitTooLarge",
                  [](IsoTpServerConfig& c) {
                      c.extended = true;
                      // One above 1FFFFFFF, the largest value that 29 bits can hold.
                      c.respId = 0x20000000;
                  },
                  false},
        ConfigRow{"SameIds", [](IsoTpServerConfig& c) { c.respId = c.reqId; }, false},
        ConfigRow{"FunctionalIsResponse", [](IsoTpServerConfig& c) { c.funcId = c.respId; }, false},
        ConfigRow{"NoFunctional", [](IsoTpServerConfig& c) { c.funcId.reset(); }, true},
        ConfigRow{"NoRequestRoom", [](IsoTpServerConfig& c) { c.maxRequest = 0; }, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace simecu
