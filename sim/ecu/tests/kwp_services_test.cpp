// The KWP2000 service set: what goes out for each request and when, over scripts of requests.
#include "TestBytes.h"

#include "simecu/KwpServices.h"

#include <gtest/gtest.h>

#include <string>

namespace simecu {
namespace {

using test::Bytes;
using test::hex;

using test::kMs;

// The answer times are gaps, not totals: each counts from the answer before it, the first from the
// request, so 0, 10 ms, 10 ms puts the third answer at 20 ms. An empty list means the request must
// stay unanswered.
struct KwpExchange {
    const char* request;
    std::vector<std::pair<uint64_t, Bytes>> answers;
};

// The exchanges of a row form one script, so a later answer may depend on an earlier request. As
// setup is a plain function pointer, a lambda given for it can't capture anything.
struct KwpRow {
    const char* name;
    void (*setup)(KwpServicesConfig&);
    std::vector<KwpExchange> exchanges;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// KwpRow; without it a failing row would print as raw bytes.
void PrintTo(const KwpRow& r, std::ostream* os) {
    *os << r.name;
}

void none(KwpServicesConfig&) {}

// Adds the characters without a terminating zero, so the expected length is the head plus exactly
// the text.
Bytes withText(const char* head, const std::string& s) {
    return test::cat(hex(head), Bytes(s.begin(), s.end()));
}

class KwpServices : public ::testing::TestWithParam<KwpRow> {};

// One server lives through all the requests of a row. That is what lets a row show trouble codes
// gone after 14 FF 00, or a busy sequence used up after two requests.
TEST_P(KwpServices, AnswerInOrderAndTime) {
    KwpServicesConfig cfg;
    GetParam().setup(cfg);
    CKwpServices kwp(cfg);
    for (size_t i = 0; i < GetParam().exchanges.size(); ++i) {
        const KwpExchange& e = GetParam().exchanges[i];
        SCOPED_TRACE(testing::Message() << "request " << i << ": " << e.request);
        std::vector<std::pair<uint64_t, Bytes>> got;
        for (const UdsAnswer& a : kwp.handle(hex(e.request), false))
            got.emplace_back(a.afterUs, a.data);
        // Compares the whole list, so a missing, extra, late or reordered answer fails as well as
        // a wrong byte. The loop still goes on to the next request.
        EXPECT_EQ(got, e.answers);
    }
}

// The lambda at the end turns each row's name into part of the test name, so names must be unique
// and hold no spaces or punctuation. Length limits show up in two ways: a block of 4093 bytes from
// the configuration is answered like an unknown identifier (31), while a block that is valid but
// too long for maxMessage gets 14, as 2 + 255 = 257 bytes exceed 255.
INSTANTIATE_TEST_SUITE_P(
    BuiltIn, KwpServices,
    ::testing::Values(
        KwpRow{"StartAndStopCommunication", none, {{"81", {{0, hex("C1 EF 8F")}}}, {"82", {{0, hex("C2")}}}}},
        KwpRow{"Sessions",
            none,
            {{"10 89", {{0, hex("50 89")}}},
             {"10 85", {{0, hex("50 85")}}},
             {"10 03", {{0, hex("7F 10 12")}}},
             {"10", {{0, hex("7F 10 12")}}}}},
        KwpRow{"BlockOfLocalIdentifier01",
            none,
            {{"21 01", {{0, test::cat(hex("61 01"), test::counting(255))}}},
             {"21 02", {{0, hex("7F 21 31")}}},
             {"21", {{0, hex("7F 21 12")}}}}},
        KwpRow{"Identification",
            none,
            {{"1A 9B", {{0, withText("5A 9B", kKwpDefaultPartNumber)}}},
             {"1A 90", {{0, withText("5A 90", "SMKWPTEST12345678")}}},
             {"1A 80", {{0, hex("7F 1A 31")}}}}},
        KwpRow{"CommonIdentifier",
            [](KwpServicesConfig& c) { c.commonIds = {{0xF187, hex("01 02 03")}}; },
            {{"22 F1 87", {{0, hex("62 F1 87 01 02 03")}}}, {"22 F1 88", {{0, hex("7F 22 31")}}}}},
        KwpRow{"TroubleCodesReadThenCleared",
            none,
            {{"18 02 FF 00", {{0, hex("58 02 46 41 23 01 90 24")}}},
             {"14 FF 00", {{0, hex("54 FF 00")}}},
             {"18 02 FF 00", {{0, hex("58 00")}}}}},
        KwpRow{"TesterPresent",
            none,
            {{"3E", {{0, hex("7E")}}}, {"3E 01", {{0, hex("7E")}}}, {"3E 02", {}}, {"3E 03", {{0, hex("7F 3E 12")}}}}},
        KwpRow{"UnknownService", none, {{"31 01", {{0, hex("7F 31 11")}}}}},
        KwpRow{"LongestAnswerOfTheTransport",
            [](KwpServicesConfig& c) { c.localIds = {{0x02, test::counting(4092)}, {0x03, test::counting(4093)}}; },
            {{"21 02", {{0, test::cat(hex("61 02"), test::counting(4092))}}},
             {"21 03", {{0, hex("7F 21 31")}}}}},
        KwpRow{"ShorterTransport",
            [](KwpServicesConfig& c) { c.maxMessage = 255; },
            {{"21 01", {{0, hex("7F 21 14")}}}}},
        // Pending twice 10 ms apart, then the block; busy answers the first two requests.
        KwpRow{"PendingThenAnswer",
            [](KwpServicesConfig& c) { c.nrcs = {NrcSequence{0x78, 2, 10, 0x21, 1}}; },
            {{"21 01", {{0, hex("7F 21 78")}, {10 * kMs, hex("7F 21 78")},
                        {10 * kMs, test::cat(hex("61 01"), test::counting(255))}}},
             {"3E", {{0, hex("7E")}}}}},
        KwpRow{"BusyTwiceThenAnswer",
            [](KwpServicesConfig& c) {
                // A 0x21 refusal ends its request, so a count of 2 uses up two requests, while the
                // 0x78 row sends both its refusals and the real answer for a single one. No
                // service is named here, and the sequence applies to 1A.
                c.nrcs = {NrcSequence{0x21, 2, 5, std::nullopt, 1}};
                // This delay is added to that of the sequence: the refusals come after 5 + 3 = 8
                // ms, the normal answer after 3 ms.
                c.responseDelayMs = 3;
            },
            {{"1A 9B", {{8 * kMs, hex("7F 1A 21")}}},
             {"1A 9B", {{8 * kMs, hex("7F 1A 21")}}},
             {"81", {{3 * kMs, hex("C1 EF 8F")}}}}},
        KwpRow{"ScriptedAnswerWins",
            [](KwpServicesConfig& c) { c.answers = {{hex("21 01"), hex("7F 21 23")}, {hex("3E"), {}}}; },
            {{"21 01", {{0, hex("7F 21 23")}}}, {"3E", {}}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The limit is 4094 bytes for the whole answer, header included. Local identifiers and
// identification have two header bytes, leaving 4092 for data; a common identifier has three, so
// 4092 bytes would make 4095 and are refused.
TEST(KwpServicesData, RefusesDataThatWouldNotFitAnAnswer) {
    CKwpServices kwp;
    EXPECT_TRUE(kwp.setLocalId(0x10, Bytes(4092)));
    EXPECT_FALSE(kwp.setLocalId(0x10, Bytes(4093)));
    EXPECT_FALSE(kwp.setCommonId(0x1234, Bytes(4092)));
    EXPECT_FALSE(kwp.setIdentification(0x9B, Bytes(4093)));
    // A refused set leaves the earlier data in place: the answer is still 2 + 4092 bytes. If there
    // were no answer, at(0) would throw and fail the test.
    EXPECT_EQ(kwp.handle(hex("21 10"), false).at(0).data.size(), 4094u);
}

} // namespace
} // namespace simecu
