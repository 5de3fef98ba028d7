// The ECU's services: what goes out for each request and when, over scripts of requests.
#include "TestBytes.h"

#include "simecu/UdsResponder.h"

#include <gtest/gtest.h>

namespace simecu {
namespace {

using test::Bytes;
using test::hex;

using test::kMs;

// One expected message. afterUs counts from the message before it, or from the request for the
// first one, so three messages 100 ms apart each say 100 ms. The comparison operator lets whole
// lists be matched at once.
struct Answer {
    uint64_t afterUs;
    Bytes data;
    bool operator==(const Answer&) const = default;
};
void PrintTo(const Answer& a, std::ostream* os) {
    *os << a.afterUs << "us: " << test::text(a.data);
}

// A request with the messages it must bring, in order; an empty list means the ECU stays silent.
// The functional flag matters because some refusals are dropped for requests sent to all ECUs.
struct Exchange {
    const char* request;
    bool functional;
    std::vector<Answer> answers;
};

// The exchanges of a row go to one responder, so the session and the progress of a negative
// sequence pass from one request to the next.
struct Row {
    const char* name;
    void (*setup)(UdsResponderConfig&);
    std::vector<Exchange> exchanges;
};
void PrintTo(const Row& r, std::ostream* os) {
    *os << r.name;
}

void none(UdsResponderConfig&) {}

// The positive answer to 22 F1 90: the service plus 0x40, the identifier, then the VIN. It reads
// exactly 17 characters, so the text must have at least that many; its final zero is not copied.
Bytes vinAnswer(const char* vin) {
    Bytes b = hex("62 F1 90");
    b.insert(b.end(), vin, vin + 17);
    return b;
}

class Services : public ::testing::TestWithParam<Row> {};

// Builds the responder after the row's setup has changed the configuration, then feeds it the
// requests in order. No clock is needed: handle returns the delays as numbers.
TEST_P(Services, AnswerInOrderAndTime) {
    UdsResponderConfig cfg;
    GetParam().setup(cfg);
    CUdsResponder uds(cfg);
    for (size_t i = 0; i < GetParam().exchanges.size(); ++i) {
        const Exchange& e = GetParam().exchanges[i];
        SCOPED_TRACE(testing::Message() << "request " << i << ": " << e.request);
        std::vector<Answer> got;
        for (const UdsAnswer& a : uds.handle(hex(e.request), e.functional))
            got.push_back({a.afterUs, a.data});
        EXPECT_EQ(got, e.answers);
    }
}

// After the session byte come the two time limits of the session answer, high byte first: 0x0032
// is 50 ms, and 0x01F4 is 500 in units of 10 ms, so 5 s.
const Bytes kSession01 = hex("50 01 00 32 01 F4");
const Bytes kSession03 = hex("50 03 00 32 01 F4");

// Refusals read 7F, service, code. To a functional request the codes 11 and 31 are not sent, while
// the wrong length 13 still is. Bit 0x80 of a sub-function suppresses a positive answer. A
// scripted answer comes before the built-in service, and an empty one means silence. In
// AnswerTooLong the data would be 1 + 2 + 4000 + 2 + 300 = 4305 bytes, over the limit of 4095, so
// code 14 goes out instead.
INSTANTIATE_TEST_SUITE_P(
    BuiltIn, Services,
    ::testing::Values(
        Row{"Vin", none, {{"22 F1 90", false, {{0, vinAnswer(kDefaultVin)}}}}},
        Row{"Record",
            none,
            {{"22 01 00", false, {{0, test::cat(hex("62 01 00"), test::counting(300))}}}}},
        Row{"TwoDids",
            none,
            {{"22 F1 90 01 00",
              false,
              {{0, test::cat(test::cat(vinAnswer(kDefaultVin), hex("01 00")),
                             test::counting(300))}}}}},
        Row{"UnknownDid", none, {{"22 12 34", false, {{0, hex("7F 22 31")}}}}},
        Row{"ReadOddLength", none, {{"22 F1", false, {{0, hex("7F 22 13")}}}}},
        Row{"TesterPresent", none, {{"3E 00", false, {{0, hex("7E 00")}}}}},
        Row{"TesterPresentSuppressed", none, {{"3E 80", false, {}}, {"3E 80", true, {}}}},
        Row{"TesterPresentBadSubFunction", none, {{"3E 01", false, {{0, hex("7F 3E 12")}}}}},
        Row{"TesterPresentBadLength", none, {{"3E", false, {{0, hex("7F 3E 13")}}}}},
        Row{"DefaultSession", none, {{"10 01", false, {{0, kSession01}}}}},
        Row{"ExtendedSession", none, {{"10 03", false, {{0, kSession03}}}}},
        Row{"SessionSuppressed", none, {{"10 83", false, {}}}},
        Row{"UnknownSession", none, {{"10 05", false, {{0, hex("7F 10 12")}}}}},
        Row{"UnknownService", none, {{"19 02 FF", false, {{0, hex("7F 19 11")}}}}},
        Row{"FunctionalUnknownServiceQuiet", none, {{"19 02 FF", true, {}}}},
        Row{"FunctionalUnknownDidQuiet", none, {{"22 12 34", true, {}}}},
        Row{"FunctionalWrongLengthAnswered", none, {{"3E", true, {{0, hex("7F 3E 13")}}}}},
        Row{"FunctionalTesterPresent", none, {{"3E 00", true, {{0, hex("7E 00")}}}}},
        Row{"ResponseDelay",
            [](UdsResponderConfig& c) { c.responseDelayMs = 25; },
            {{"3E 00", false, {{25 * kMs, hex("7E 00")}}}}},
        Row{"OwnVin",
            [](UdsResponderConfig& c) { c.vin = "ABCDEFGH123456789"; },
            {{"22 F1 90", false, {{0, vinAnswer("ABCDEFGH123456789")}}}}},
        Row{"ScriptedAnswerWins",
            [](UdsResponderConfig&
                   c) { c.answers = {{hex("3E 00"), hex("7F 3E 22")}, {hex("22 F1 90"), {}}}; },
            {{"3E 00", false, {{0, hex("7F 3E 22")}}}, {"22 F1 90", false, {}}}},
        Row{"AnswerTooLong",
            [](UdsResponderConfig& c) { c.dids = {{0x1000, Bytes(4000)}}; },
            {{"22 10 00 01 00", false, {{0, hex("7F 22 14")}}}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Without sid the sequence applies to any service. For code 0x78 count is the number of pending
// messages before the real answer; for other codes it is the number of requests refused before one
// is served.
NrcSequence nrc(uint8_t code, uint16_t count, uint32_t spacingMs, std::optional<uint8_t> sid = {},
                uint16_t rounds = 1) {
    return NrcSequence{code, count, spacingMs, sid, rounds};
}
const Bytes kTp = hex("7E 00");

// A round is the counted refusals and the served request after them, so count 1 with two rounds
// gives refuse, serve, refuse, serve, and then plain answers; rounds 0 goes on past the first
// round. A request that would get no answer does not use up a sequence for any service, but one
// naming service 3E does apply to 3E 80, and the pending message then brings out the suppressed
// answer as well.
INSTANTIATE_TEST_SUITE_P(
    NegativeSequences, Services,
    ::testing::Values(
        Row{"PendingThenAnswer",
            [](UdsResponderConfig& c) {
                // The response delay applies to the first message and the spacing to those after
                // it: 5 + 100 + 100 + 100 = 305 ms until the real answer. The second request finds
                // the sequence used up.
                c.nrcs = {nrc(0x78, 3, 100)};
                c.responseDelayMs = 5;
            },
            {{"3E 00",
              false,
              {{5 * kMs, hex("7F 3E 78")},
               {100 * kMs, hex("7F 3E 78")},
               {100 * kMs, hex("7F 3E 78")},
               {100 * kMs, kTp}}},
             {"3E 00", false, {{5 * kMs, kTp}}}}},
        Row{"PendingEveryRound",
            [](UdsResponderConfig& c) { c.nrcs = {nrc(0x78, 1, 10, {}, 0)}; },
            {{"3E 00", false, {{0, hex("7F 3E 78")}, {10 * kMs, kTp}}},
             {"10 01", false, {{0, hex("7F 10 78")}, {10 * kMs, kSession01}}}}},
        Row{"PendingSendsSuppressedAnswer",
            [](UdsResponderConfig& c) { c.nrcs = {nrc(0x78, 1, 10, 0x3E)}; },
            {{"3E 80", false, {{0, hex("7F 3E 78")}, {10 * kMs, kTp}}}}},
        Row{"SequenceSkipsUnansweredRequests",
            [](UdsResponderConfig& c) { c.nrcs = {nrc(0x78, 1, 10)}; },
            {{"3E 80", false, {}}, {"3E 00", false, {{0, hex("7F 3E 78")}, {10 * kMs, kTp}}}}},
        Row{"PendingOnlyForItsService",
            [](UdsResponderConfig& c) { c.nrcs = {nrc(0x78, 1, 10, 0x22)}; },
            {{"3E 00", false, {{0, kTp}}},
             {"22 12 34", false, {{0, hex("7F 22 78")}, {10 * kMs, hex("7F 22 31")}}}}},
        Row{"BusyRepeatRequest",
            [](UdsResponderConfig& c) { c.nrcs = {nrc(0x21, 2, 20)}; },
            {{"3E 00", false, {{20 * kMs, hex("7F 3E 21")}}},
             {"3E 00", false, {{20 * kMs, hex("7F 3E 21")}}},
             {"3E 00", false, {{0, kTp}}},
             {"3E 00", false, {{0, kTp}}}}},
        Row{"RoutineNotCompleteTwoRounds",
            [](UdsResponderConfig& c) { c.nrcs = {nrc(0x23, 1, 0, 0x10, 2)}; },
            {{"10 03", false, {{0, hex("7F 10 23")}}},
             {"10 03", false, {{0, kSession03}}},
             {"10 03", false, {{0, hex("7F 10 23")}}},
             {"10 03", false, {{0, kSession03}}},
             {"10 03", false, {{0, kSession03}}}}},
        Row{"SequencesInQueueOrder",
            [](UdsResponderConfig& c) {
                // The second sequence waits for the first one's whole round, including its served
                // request, so 78 first shows at the third request.
                c.nrcs = {nrc(0x21, 1, 0), nrc(0x78, 1, 5)};
            },
            {{"3E 00", false, {{0, hex("7F 3E 21")}}},
             {"3E 00", false, {{0, kTp}}},
             {"3E 00", false, {{0, hex("7F 3E 78")}, {5 * kMs, kTp}}},
             {"3E 00", false, {{0, kTp}}}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UdsResponder, SessionFollowsSessionControl) {
    CUdsResponder uds;
    EXPECT_EQ(uds.session(), 0x01);
    uds.handle(hex("10 03"), false);
    EXPECT_EQ(uds.session(), 0x03);
    // A refused session change must leave the current session as it was.
    uds.handle(hex("10 05"), false);
    EXPECT_EQ(uds.session(), 0x03);
}

TEST(UdsResponder, RefusesAnswersBeyondTheTransport) {
    CUdsResponder uds;
    EXPECT_FALSE(uds.setAnswer(hex("3E 00"), Bytes(4096)));
    EXPECT_FALSE(uds.setAnswer({}, kTp));
    // The answer puts 62 and the two identifier bytes before the data, so 4092 + 3 = 4095 just
    // fits and 4093 does not.
    EXPECT_FALSE(uds.setDid(0x1234, Bytes(4093)));
    EXPECT_TRUE(uds.setDid(0x1234, Bytes(4092)));
    EXPECT_EQ(uds.handle(hex("22 12 34"), false)[0].data.size(), 4095u);
}

// For a text that must be refused, want is not looked at.
struct NrcText {
    const char* text;
    bool ok;
    NrcSequence want;
};
class NrcTextForm : public ::testing::TestWithParam<NrcText> {};
TEST_P(NrcTextForm, Parsed) {
    NrcSequence s;
    std::string why;
    ASSERT_EQ(parseNrcSequence(GetParam().text, s, why), GetParam().ok) << why;
    if (!GetParam().ok) return;
    EXPECT_EQ(s.nrc, GetParam().want.nrc);
    EXPECT_EQ(s.count, GetParam().want.count);
    EXPECT_EQ(s.spacingMs, GetParam().want.spacingMs);
    EXPECT_EQ(s.service, GetParam().want.service);
    EXPECT_EQ(s.rounds, GetParam().want.rounds);
}
// The form is code:count:spacing, then optionally :service and @rounds, with code and service in
// hexadecimal. 100 and 1FF are refused because they do not fit a byte. A count of 0 is refused,
// while 0 rounds is allowed.
INSTANTIATE_TEST_SUITE_P(
    Rows, NrcTextForm,
    ::testing::Values(NrcText{"78:3:100", true, nrc(0x78, 3, 100)},
                      NrcText{"21:2:0:22@0", true, nrc(0x21, 2, 0, 0x22, 0)},
                      NrcText{"23:1:50@4", true, nrc(0x23, 1, 50, {}, 4)},
                      NrcText{"78:3", false, {}}, NrcText{"78:0:10", false, {}},
                      NrcText{"100:1:10", false, {}}, NrcText{"78:1:10:1FF", false, {}},
                      NrcText{"78:1:x", false, {}}, NrcText{"78:1:10@", false, {}}));

} // namespace
} // namespace simecu
