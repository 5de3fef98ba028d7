// The KWP2000 ECU on the simulated line against a plain tester port: services, timing,
// addressing, session rules and faults.
#include "klinesim/KwpEcu.h"

#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace klinesim {
namespace {

using Bytes = std::vector<uint8_t>;

// Drives the simulated ECU with raw telegrams from a plain port and checks what comes back on the
// line. A test fills a config, calls start() and then exchange(), which sends a telegram, runs the
// virtual clock and cuts the recorded bytes into answers. The recording holds the tester's own
// echo too, so tests that look at it directly count the request bytes first. Tables cover the
// services and the fault texts; single tests cover timing, addressing, sessions and faults.
Bytes telegram(uint8_t fmtBits, uint8_t target, const Bytes& data) {
    // The length sits in the low six bits of the format byte, so data must stay below 64 bytes.
    // For 0x80, 0x10 and {3E} the telegram is 81 10 F1 3E C0.
    Bytes t = {uint8_t(fmtBits | data.size()), target, 0xF1};
    t.insert(t.end(), data.begin(), data.end());
    // The checksum is the sum of all bytes before it, modulo 256: 81 + 10 + F1 + 3E = 1C0, so C0.
    uint8_t s = 0;
    for (uint8_t b : t)
        s = uint8_t(s + b);
    t.push_back(s);
    return t;
}

class Ecu : public ::testing::Test {
  protected:
    CScheduler clock;
    CLine line{clock};
    CPort tester{line};
    std::vector<LineEvent> heard;
    // Last member, so the ECU is destroyed before the line it sits on.
    std::unique_ptr<CEcuOnLine> ecu;

    // Must run before exchange(): it creates the ECU and hooks up the recording, without which
    // heard stays empty.
    void start(KwpEcuConfig cfg = {}) {
        ecu = std::make_unique<CEcuOnLine>(line, cfg);
        tester.onEvent = [this](const LineEvent& e) { heard.push_back(e); };
    }
    // Sends a telegram and returns the data of the answer telegram(s) that followed it.
    std::vector<Bytes> exchange(const Bytes& t, uint64_t waitUs = 3000000) {
        heard.clear();
        tester.transmit(t, clock.now(), 0);
        // Runs the full wait even if the answer is complete earlier. The default of 3 s stays
        // below the 5 s session time-out, so a session survives from one exchange to the next.
        clock.runUntil(clock.now() + waitUs);
        std::vector<Bytes> answers;
        Bytes cur;
        size_t want = 0;
        // Starts behind the echo of the request, which the tester hears as its own bytes.
        for (size_t i = t.size(); i < heard.size(); i++) {
            cur.push_back(heard[i].value);
            // Three header bytes and the checksum come on top of the length: 81 F1 10 7E 00 has 81
            // & 3F = 1, so 5 bytes.
            if (cur.size() == 1) want = (cur[0] & 0x3F) + 4;
            if (cur.size() == want) {
                // Keeps the data only. A telegram that stops early never reaches want and gives no
                // answer here.
                answers.push_back(Bytes(cur.begin() + 3, cur.end() - 1));
                cur.clear();
            }
        }
        return answers;
    }
};

struct ServiceRow {
    const char* name;
    Bytes request;
    // nullopt means that the ECU must stay silent, which is not the same as an empty answer.
    std::optional<Bytes> answer;
};
class Services : public Ecu, public ::testing::WithParamInterface<ServiceRow> {};
TEST_P(Services, Answer) {
    KwpEcuConfig cfg;
    // Without this the ECU would wait for a wake-up and leave every row unanswered.
    cfg.requireInit = false;
    start(cfg);
    const auto got = exchange(telegram(0x80, 0x10, GetParam().request));
    if (!GetParam().answer) {
        EXPECT_TRUE(got.empty());
        return;
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], *GetParam().answer);
}
// The 17 characters must equal the default VIN of the config, since the table sets none.
const Bytes kVin = {'S', 'M', 'E', 'C', 'U', 'T', 'E', 'S', 'T',
                    '1', '2', '3', '4', '5', '6', '7', '8'};
Bytes with(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
INSTANTIATE_TEST_SUITE_P(
    Table, Services,
    ::testing::Values(ServiceRow{"start", {0x81}, Bytes{0xC1, 0xEF, 0x8F}},
                      ServiceRow{"stop", {0x82}, Bytes{0xC2}},
                      ServiceRow{"session_81", {0x10, 0x81}, Bytes{0x50, 0x81}},
                      ServiceRow{"session_02", {0x10, 0x02}, Bytes{0x7F, 0x10, 0x12}},
                      ServiceRow{"tester_present", {0x3E}, Bytes{0x7E}},
                      ServiceRow{"tester_present_01", {0x3E, 0x01}, Bytes{0x7E}},
                      ServiceRow{"tester_present_quiet", {0x3E, 0x02}, std::nullopt},
                      ServiceRow{"ecu_id", {0x1A, 0x90}, with({0x5A, 0x90}, kVin)},
                      ServiceRow{"vin_did", {0x22, 0xF1, 0x90}, with({0x62, 0xF1, 0x90}, kVin)},
                      ServiceRow{"too_long", {0x22, 0x01, 0x00}, Bytes{0x7F, 0x22, 0x14}},
                      ServiceRow{"unknown", {0x31, 0x01}, Bytes{0x7F, 0x31, 0x11}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Ecu, AnswersAfterP2WithItsByteGap) {
    KwpEcuConfig cfg;
    cfg.requireInit = false;
    cfg.p2Us = 30000;
    cfg.byteGapUs = 2000;
    start(cfg);
    const Bytes t = telegram(0x80, 0x10, {0x3E});
    tester.transmit(t, 0, 0);
    clock.runUntil(200000);
    ASSERT_EQ(heard.size(), 10u);
    // Five request bytes of 962 us each end at 4810, so the answer starts at 34810.
    const uint64_t end = 5 * 962;
    EXPECT_EQ(heard[5].startUs, end + 30000);
    EXPECT_EQ(heard[6].startUs, heard[5].endUs + 2000);
    // The last of the ten bytes is the answer's checksum: the sum is 0x200, which leaves 00.
    EXPECT_EQ(heard[9].value, uint8_t(0x81 + 0xF1 + 0x10 + 0x7E));
}

TEST_F(Ecu, AnswersItsAddressesOnly) {
    KwpEcuConfig cfg;
    cfg.requireInit = false;
    start(cfg);
    EXPECT_EQ(exchange(telegram(0xC0, 0x33, {0x3E})).size(), 1u);
    EXPECT_TRUE(exchange(telegram(0x80, 0x11, {0x3E})).empty());
    Bytes bad = telegram(0x80, 0x10, {0x3E});
    // Any other last byte breaks the checksum; such a telegram gets no answer and is not counted
    // as a request.
    bad.back()++;
    EXPECT_TRUE(exchange(bad).empty());
    // Only the functional request was for this ECU and intact.
    EXPECT_EQ(ecu->ecu().requests().size(), 1u);
}

TEST_F(Ecu, ASessionNeedsTheWakeUpAndEndsAfterP3max) {
    start();
    EXPECT_TRUE(exchange(telegram(0x80, 0x10, {0x3E})).empty());
    // Even the start request is ignored before the wake-up.
    EXPECT_TRUE(exchange(telegram(0x80, 0x10, {0x81})).empty());
    line.holdLow(25000);
    // 25 ms low and then 25 ms high make up the wake-up pattern before the start request.
    clock.runUntil(clock.now() + 50000);
    EXPECT_EQ(exchange(telegram(0x80, 0x10, {0x81})), (std::vector<Bytes>{{0xC1, 0xEF, 0x8F}}));
    EXPECT_EQ(exchange(telegram(0x80, 0x10, {0x3E})), (std::vector<Bytes>{{0x7E}}));
    // One microsecond more than the 5 s time-out, on top of the quiet rest of the last exchange.
    clock.runUntil(clock.now() + 5000001);
    EXPECT_TRUE(exchange(telegram(0x80, 0x10, {0x3E})).empty());
    EXPECT_FALSE(ecu->ecu().inSession());
}

TEST_F(Ecu, FaultsChangeTheNextAnswers) {
    KwpEcuConfig cfg;
    cfg.requireInit = false;
    // Faults are used up in list order, one answer each here: first silence, then an answer cut
    // after 2 bytes, then normal service.
    cfg.faults = {{EcuFault::Kind::NoAnswer, 1}, {EcuFault::Kind::Truncate, 1, 2}};
    start(cfg);
    EXPECT_TRUE(exchange(telegram(0x80, 0x10, {0x3E})).empty());
    exchange(telegram(0x80, 0x10, {0x3E}));
    // Checked on the raw recording, because two bytes do not make a telegram for exchange(): 5
    // echoed and 2 answered.
    EXPECT_EQ(heard.size(), 5u + 2u);
    EXPECT_EQ(exchange(telegram(0x80, 0x10, {0x3E})), (std::vector<Bytes>{{0x7E}}));
}

TEST_F(Ecu, ResponsePendingIsFollowedByTheAnswer) {
    KwpEcuConfig cfg;
    cfg.requireInit = false;
    simecu::NrcSequence pending;
    // Two 7F 22 78 telegrams come before the real answer; the code 78 is the default of the
    // sequence.
    pending.count = 2;
    pending.spacingMs = 50;
    cfg.services.nrcs.push_back(pending);
    start(cfg);
    EXPECT_EQ(exchange(telegram(0x80, 0x10, {0x22, 0xF1, 0x90})),
              (std::vector<Bytes>{
                  {0x7F, 0x22, 0x78}, {0x7F, 0x22, 0x78}, with({0x62, 0xF1, 0x90}, kVin)}));
}

struct FaultText {
    const char* text;
    bool ok;
    EcuFault::Kind kind;
    // The text has these the other way round: truncate:5:2 means value 5 and count 2. The count is
    // 1 when left out.
    uint16_t count, value;
    uint32_t delay;
};
class FaultTexts : public ::testing::TestWithParam<FaultText> {};
TEST_P(FaultTexts, Parse) {
    EcuFault f;
    std::string why;
    ASSERT_EQ(parseEcuFault(GetParam().text, f, why), GetParam().ok) << why;
    if (!GetParam().ok) {
        // A refusal must give a reason, since klineecu prints it as its usage error.
        EXPECT_FALSE(why.empty());
        return;
    }
    EXPECT_EQ(f.kind, GetParam().kind);
    EXPECT_EQ(f.count, GetParam().count);
    EXPECT_EQ(f.value, GetParam().value);
    EXPECT_EQ(f.delayUs, GetParam().delay);
}
// The collide byte is hex and its delay decimal. Refused are a missing or surplus field, a byte
// above FF, a count of 0 and an unknown word; the other columns of those rows are not compared.
INSTANTIATE_TEST_SUITE_P(
    Table, FaultTexts,
    ::testing::Values(FaultText{"noanswer", true, EcuFault::Kind::NoAnswer, 1, 0, 0},
                      FaultText{"noanswer:3", true, EcuFault::Kind::NoAnswer, 3, 0, 0},
                      FaultText{"badsum", true, EcuFault::Kind::BadChecksum, 1, 0, 0},
                      FaultText{"truncate:5:2", true, EcuFault::Kind::Truncate, 2, 5, 0},
                      FaultText{"collide:A5:5000", true, EcuFault::Kind::Collide, 1, 0xA5, 5000},
                      FaultText{"noinit:1", true, EcuFault::Kind::IgnoreInit, 1, 0, 0},
                      FaultText{"truncate", false, {}, 0, 0, 0},
                      FaultText{"collide:1FF:5", false, {}, 0, 0, 0},
                      FaultText{"noanswer:0", false, {}, 0, 0, 0},
                      FaultText{"noanswer:1:2", false, {}, 0, 0, 0},
                      FaultText{"drop", false, {}, 0, 0, 0}));

} // namespace
} // namespace klinesim
