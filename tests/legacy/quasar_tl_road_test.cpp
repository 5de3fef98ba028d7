// The Quasar's transport layer through the legacy layer's channel API, against the Quasar's TL
// slave (dprfw --personality quasar-tl) with its CAN controller on canbusd and ECUs of simecu:
// requests and their answers, the command records of long messages, functional requests,
// tester present, the time stamp, and what the layer refuses.
#include "quasar_fixture.h"

#include "legacydrv/tl_api.h"

#include "platform/clock.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>

using quasartest::isoTpCode;
using quasartest::QuasarRoadTest;

namespace {

const std::string kVin = "WVWZZZ1JZ3W386752";

std::vector<uint8_t> bytes(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

std::vector<uint8_t> vinAnswer(const std::string& vin) {
    std::vector<uint8_t> a = {0x62, 0xF1, 0x90};
    a.insert(a.end(), vin.begin(), vin.end());
    return a;
}

std::vector<uint8_t> pattern(size_t n, uint8_t first, uint8_t seed) {
    std::vector<uint8_t> b(n);
    b[0] = first;
    for (size_t i = 1; i < n; ++i)
        b[i] = uint8_t(seed + i * 7 + (i >> 8));
    return b;
}

class QuasarTl : public QuasarRoadTest {
  protected:
    void SetUp() override {
        QuasarRoadTest::SetUp();
        ASSERT_TRUE(startBuses());
    }
    void startWith(std::vector<std::string> ecuOptions = {}) {
        ecuOptions.insert(ecuOptions.begin(), {"--vin", kVin});
        ASSERT_TRUE(startEcu(0x7E0, 0x7E8, ecuOptions));
        startQuasar();
        code_ = isoTpCode(0x7E0, 0x7E8);
        channel_ = openChannel(0, code_);
        ASSERT_NE(channel_, nullptr);
        ASSERT_TRUE(legacytest::waitFor([&] { return get(q().recordNext) == 1; }))
            << "the slave took the open";
    }
    std::vector<uint8_t> code_;
    TLChannelHandle* channel_ = nullptr;
};

} // namespace

TEST_F(QuasarTl, ReadsTheVinThroughTheChannelApi) {
    startWith();
    ASSERT_EQ(BICTransmitMessageTL(channel_, 0, code_.data(), bytes("\x22\xF1\x90").data(), 3,
                                   nullptr, 0),
              TL_OK);
    // Sent and the answer's first frame (in the order the device saw them), then the whole
    // answer.
    auto events = eventsUntil(channel_, 0x501C0, 0x40);
    ASSERT_EQ(events.size(), 3u);
    std::sort(events.begin(), events.begin() + 2);
    EXPECT_EQ(events, (std::vector<uint32_t>{0x100, 0x10000, 0x40}));
    EXPECT_EQ(receive(channel_), vinAnswer(kVin));
    // The open went out with its prefix, the request with the channel's code.
    const auto records = script_->quasarRecordsAfter(0);
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[0].command, QTL_CMD_OPEN);
    EXPECT_EQ(std::vector<uint8_t>(records[0].code, records[0].code + 4),
              (std::vector<uint8_t>{200, 2, 1, 201}));
    EXPECT_EQ(records[1].command, QTL_CMD_MESSAGE);
    EXPECT_EQ(records[1].length, 3);
}

// A message beyond 256 bytes goes as its continuation pieces first, then as its main record; the
// slave puts it together again, as the ECU's fixed answer to exactly those bytes shows.
TEST_F(QuasarTl, LongMessageGoesAsPiecesThenItsMainRecord) {
    const std::vector<uint8_t> request = pattern(600, 0x31, 3);
    const std::vector<uint8_t> answer = {0x71, 0x01, 0x02};
    startWith({"--answer", quasartest::hexText(request) + "=" + quasartest::hexText(answer)});
    const uint32_t before = get(q().recordNext);
    EXPECT_EQ(ask(channel_, code_, request), answer);
    const auto r = script_->quasarRecordsAfter(before);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].command, QTL_CMD_FIRST_PIECE);
    EXPECT_EQ(r[0].byte1, 1);
    EXPECT_EQ(r[0].length, 256);
    EXPECT_EQ(std::vector<uint8_t>(r[0].data, r[0].data + 256),
              std::vector<uint8_t>(request.begin() + 256, request.begin() + 512));
    EXPECT_EQ(r[1].command, QTL_CMD_NEXT_PIECE);
    EXPECT_EQ(r[1].byte1, 2);
    EXPECT_EQ(r[1].length, 88);
    EXPECT_EQ(std::vector<uint8_t>(r[1].data, r[1].data + 88),
              std::vector<uint8_t>(request.begin() + 512, request.end()));
    EXPECT_EQ(r[2].command, QTL_CMD_MESSAGE);
    EXPECT_EQ(r[2].length, 600);
    EXPECT_EQ(r[0].channel, 0);
    EXPECT_EQ(std::vector<uint8_t>(r[2].data, r[2].data + 256),
              std::vector<uint8_t>(request.begin(), request.begin() + 256));
}

TEST_F(QuasarTl, LargestMessageGoesBothWays) {
    const std::vector<uint8_t> request = pattern(4095, 0x31, 5);
    const std::vector<uint8_t> answer = pattern(4095, 0x71, 9);
    startWith({"--answer", quasartest::hexText(request) + "=" + quasartest::hexText(answer)});
    EXPECT_EQ(ask(channel_, code_, request), answer);
}

// A message of 4096 bytes is refused whole: no record reaches the slave, no frame the bus.
TEST_F(QuasarTl, MessageBeyond4095BytesIsRefusedAndNothingReachesTheBus) {
    startWith();
    const uint32_t before = get(q().recordNext);
    const std::vector<uint8_t> request = pattern(4096, 0x31, 1);
    EXPECT_EQ(
        BICTransmitMessageTL(channel_, 0, code_.data(), request.data(), 4095, request.data(), 1),
        TL_NOT_OFFERED)
        << "4,095 bytes in two parts plus one";
    EXPECT_EQ(BICTransmitMessageTL(channel_, 0, code_.data(), request.data(), 4096, nullptr, 0),
              TL_NOT_OFFERED);
    EXPECT_TRUE(trace_->waitFor("4096 bytes refused"));
    EXPECT_EQ(get(q().recordNext), before);
    // The channel goes on with the next request; the capture holds only its frames.
    EXPECT_EQ(ask(channel_, code_, bytes("\x22\xF1\x90")), vinAnswer(kVin));
    ASSERT_TRUE(stopBuses());
    std::ifstream pcap(tmp_.file("can0.pcap"), std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(pcap)),
                           std::istreambuf_iterator<char>());
    ASSERT_GE(file.size(), 24u);
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> frames;
    for (size_t at = 24; at + 32 <= file.size(); at += 32) {
        const auto* f = reinterpret_cast<const uint8_t*>(file.data() + at + 16);
        const uint32_t id = (uint32_t(f[0]) << 24 | f[1] << 16 | f[2] << 8 | f[3]) & 0x1FFFFFFF;
        frames.emplace_back(id, std::vector<uint8_t>(f + 8, f + 8 + std::min<uint8_t>(f[4], 8)));
    }
    // The request, the answer's first frame, the flow control, two consecutive frames.
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_EQ(frames[0].first, 0x7E0u);
    EXPECT_EQ(frames[0].second, (std::vector<uint8_t>{0x03, 0x22, 0xF1, 0x90, 0, 0, 0, 0}));
    EXPECT_EQ(frames[2].first, 0x7E0u);
    EXPECT_EQ(frames[2].second[0], 0x30);
}

// The device's time stamp counts 625 kHz ticks of the same monotonic clock.
TEST_F(QuasarTl, TimestampCountsTicksOf625kHz) {
    startWith();
    auto ticksNow = [] {
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
        return uint32_t(uint64_t(us) * 5 / 8);
    };
    const uint32_t before = ticksNow();
    uint32_t ticks = 0;
    ASSERT_EQ(BICGetTimestampTL(channel_, 0, &ticks), TL_OK);
    const uint32_t after = ticksNow();
    EXPECT_LE(uint32_t(ticks - before), uint32_t(after - before));
    // The channel's number went in the parameter word.
    const auto log = script_->logAfter(0);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().command, DPR_TL_CMD_TIMESTAMP);
    EXPECT_EQ(log.back().parameter, 0u);
}

// Two ECUs answer a functional request; when both answers are in, the receive takes the lower
// entry first and leaves the data event set for the second, then reports the request's end.
TEST_F(QuasarTl, FunctionalRequestToTwoEcusTakesTheLowerEntryFirst) {
    // The ECU of entry 0 answers later, so that entry 1 completes first.
    ASSERT_TRUE(startEcu(0x7E1, 0x7E9, {"--vin", "WVWZZZ1JZ3W000001", "--delay-ms", "30"}));
    startWith();
    const TLUridEntry table[2] = {{0x7E1, 0x7E9, 0, 0, 11}, {0x7E0, 0x7E8, 0, 0, 11}};
    // The request ends when both have answered: its P2Max (5 s) never runs out here.
    const std::vector<uint8_t> functional = isoTpCode(0x7DF, 0, 0, 0, 500);
    ASSERT_EQ(BICTransmitFunctionalTL(channel_, 0, functional.data(),
                                      reinterpret_cast<const uint32_t*>(table), 2,
                                      bytes("\x22\xF1\x90").data(), 3),
              TL_OK);
    ASSERT_TRUE(legacytest::waitFor([&] { return get(q().functionalEnded) == 1; }));
    EXPECT_EQ(get(q().functionalComplete), 2u);
    ASSERT_TRUE(responsesDrained());
    std::vector<uint8_t> buffer(4095);
    for (const auto& [entry, vin] : {std::pair<uint16_t, std::string>{0, "WVWZZZ1JZ3W000001"},
                                     std::pair<uint16_t, std::string>{1, kVin}}) {
        SCOPED_TRACE(entry);
        EXPECT_EQ(pollFor(channel_, 0x40), 0x40u);
        uint16_t length = 4095, index = 99;
        EXPECT_EQ(BICReceiveFunctionalTL(channel_, buffer.data(), &length, &index), 1);
        EXPECT_EQ(index, entry);
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + length), vinAnswer(vin));
    }
    EXPECT_EQ(pollFor(channel_, 0x40), 0x40u) << "the end is reported";
    uint16_t length = 4095, index = 0;
    EXPECT_EQ(BICReceiveFunctionalTL(channel_, buffer.data(), &length, &index), 0);
}

namespace {

// The engine's tester-present code: timing (P2 in 10 ms steps), the request and response
// items, the period 100 ms with 3E 00, 7E as the positive and 7F 3E as the negative answer,
// context 0, an answer awaited, padding, end.
std::vector<uint8_t> testerPresentCode(uint16_t request, uint16_t response, uint8_t p2) {
    std::vector<uint8_t> c = {12,
                              100,
                              0,
                              0,
                              0,
                              p2,
                              0,
                              0,
                              2,
                              10,
                              0,
                              100,
                              0,
                              0,
                              0,
                              255,
                              0,
                              205,
                              2,
                              uint8_t(request),
                              uint8_t(request >> 8),
                              6,
                              uint8_t(response),
                              uint8_t(response >> 8),
                              10,
                              0,
                              0,
                              0,
                              21,
                              10,
                              0,
                              2,
                              0x3E,
                              0x00,
                              27,
                              1,
                              0x7E,
                              28,
                              2,
                              0x7F,
                              0x3E,
                              23,
                              0,
                              26,
                              48,
                              1,
                              0,
                              0,
                              0,
                              0,
                              0,
                              48,
                              3,
                              0,
                              0,
                              0,
                              0,
                              0,
                              0};
    c.resize(80, 0);
    return c;
}

} // namespace

// Tester present runs on the device: an answered job reports nothing; one whose ECU is silent
// reports its receive time-out, also to a poll that waits for data as well.
TEST_F(QuasarTl, TesterPresentReportsAMissingAnswer) {
    startWith();
    // The answer crosses three processes on real time: a P2 of 2 s that a busy machine cannot
    // outlast, beside the silent job's 50 ms.
    const auto answered = testerPresentCode(0x7E0, 0x7E8, 200);
    ASSERT_EQ(TesterPresentStartTL(channel_, answered.data(), 0), TL_OK);
    ASSERT_TRUE(legacytest::waitFor([&] { return get(q().testerPresentSent) >= 3; }));
    EXPECT_EQ(get(q().testerPresentEvents), 0u);
    EXPECT_EQ(TesterPresentStopTL(channel_, 0), TL_OK);

    const auto silent = testerPresentCode(0x7E5, 0x7ED, 5);
    ASSERT_EQ(TesterPresentStartTL(channel_, silent.data(), 0), TL_OK);
    EXPECT_EQ(pollFor(channel_, 0x501C0), 0x40000u);
    EXPECT_EQ(BICGetTesterPresentStatusTL(channel_), QTL_TP_RECEIVE_TIMEOUT);
    EXPECT_EQ(TesterPresentStopTL(channel_, 0), TL_OK);
    // The channel still carries requests.
    EXPECT_EQ(ask(channel_, code_, bytes("\x22\xF1\x90")), vinAnswer(kVin));
}

namespace {

// A data record of `length` bytes for a channel that is open nowhere.
std::vector<uint8_t> fillerRecord(uint16_t length, uint16_t channel = 7) {
    std::vector<uint8_t> r = {QTL_RSP_DATA,     0,
                              uint8_t(length),  uint8_t(length >> 8),
                              uint8_t(channel), uint8_t(channel >> 8)};
    r.resize(6 + length, 0xEE);
    return r;
}

} // namespace

// The records of an answer that cross the end of the response ring, a header cut in two and
// data cut in two, arrive whole: filler records move the slave's write index there first.
TEST_F(QuasarTl, AnswerAcrossTheResponseRingEndArrivesWhole) {
    startWith();
    for (uint16_t at : {uint16_t(5997), uint16_t(5980)}) {
        SCOPED_TRACE(at);
        ASSERT_TRUE(responsesDrained());
        uint32_t distance = (at + 6000u - dpr16(DPR_TL_RING2_WRITE)) % 6000u;
        if (distance < 6) distance += 6000;
        while (distance > 4006) {
            ASSERT_TRUE(script_->injectResponse(fillerRecord(4000)));
            distance -= 4006;
        }
        ASSERT_TRUE(script_->injectResponse(fillerRecord(uint16_t(distance - 6))));
        ASSERT_TRUE(legacytest::waitFor([&] { return dpr16(DPR_TL_RING2_WRITE) == at; }));
        ASSERT_TRUE(responsesDrained());
        EXPECT_EQ(ask(channel_, code_, bytes("\x22\xF1\x90")), vinAnswer(kVin));
        EXPECT_LT(dpr16(DPR_TL_RING2_WRITE), at) << "the answer went round the end";
    }
}

// What the slave hands over badly is traced and skipped, and the records behind it arrive:
// data for a channel beyond the card, a write index beyond the response ring.
TEST_F(QuasarTl, BadRecordsOfTheSlaveAreSkippedAndTheNextArrive) {
    startWith();
    ASSERT_TRUE(script_->injectResponse(fillerRecord(10, 200)));
    EXPECT_TRUE(trace_->waitFor("10 bytes for channel 200 beyond the card's 8 dropped"));
    if (::testing::Test::HasFailure()) std::fprintf(stderr, "trace:\n%s", trace_->all().c_str());
    EXPECT_EQ(ask(channel_, code_, bytes("\x22\xF1\x90")), vinAnswer(kVin));

    dprsim::TlScript::set(q().badResponseWrite, 6500);
    EXPECT_TRUE(trace_->waitFor("response ring write index 6500 beyond 6000 bytes"));
    ASSERT_EQ(BICTransmitMessageTL(channel_, 0, code_.data(), bytes("\x22\xF1\x90").data(), 3,
                                   nullptr, 0),
              TL_OK);
    ASSERT_TRUE(legacytest::waitFor([&] { return get(q().messagesSent) == 2; }));
    dprsim::TlScript::set(q().badResponseWrite, 0);
    EXPECT_EQ(eventsUntil(channel_, 0x501C0, 0x40).back(), 0x40u);
    EXPECT_EQ(receive(channel_), vinAnswer(kVin));
}

namespace {

// The clock of the layer's waits stands still but for what the test moves.
void freezeClock() {
    legacytest::g_nowUs = 1'000'000'000;
    plat::setMonoUsSource(legacytest::virtualNowUs);
}

} // namespace

// A command ring the slave does not empty: the command waits for room, and gives up after its
// 10,000 ms with 0xFFCD, nothing of it sent; a read index beyond the ring counts as no room
// until the slave writes a good one.
TEST_F(QuasarTl, CommandRingWithoutRoomEndsTheWaitAtItsTimeOut) {
    startWith();
    freezeClock();
    dprsim::TlScript::set(q().badCommandRead, 7500);
    ASSERT_TRUE(legacytest::waitFor([&] { return dpr16(DPR_TL_RING1_READ) == 7500; }));
    std::atomic<int> result{-1};
    std::thread t([&] {
        result = BICTransmitMessageTL(channel_, 0, code_.data(), bytes("\x22\xF1\x90").data(), 3,
                                      nullptr, 0);
    });
    EXPECT_TRUE(trace_->waitFor("command ring read index 7500 beyond 7000 bytes"));
    EXPECT_EQ(result.load(), -1) << "it waits";
    dprsim::TlScript::set(q().badCommandRead, 0);
    t.join();
    EXPECT_EQ(result.load(), TL_OK);
    EXPECT_EQ(eventsUntil(channel_, 0x501C0, 0x40).back(), 0x40u);

    dprsim::TlScript::set(q().stallCommands, 1);
    const std::vector<uint8_t> request = pattern(600, 0x31, 1);
    TLStatus last = TL_OK;
    std::thread filler([&] {
        while ((last = BICTransmitMessageTL(channel_, 0, code_.data(), request.data(), 600, nullptr,
                                            0)) == TL_OK) {
        }
    });
    ASSERT_TRUE(legacytest::waitFor([] { return plat::timedWaiters() == 1; }));
    const uint32_t records = get(q().recordNext);
    legacytest::g_nowUs = plat::earliestTimedWaitDeadlineUs();
    filler.join();
    EXPECT_EQ(last, TL_TIMEOUT);
    EXPECT_TRUE(trace_->waitFor("within 10000 ms"));
    EXPECT_EQ(get(q().recordNext), records);
}

// Before the boot the readings come from the power library; once the operating firmware runs,
// from the words it keeps in the system area.
TEST_F(QuasarTl, ReadingsAfterTheBootComeFromTheFirmware) {
    std::ofstream(tmp_.file("iopower.ini")) << "[Channels]\n3=11900\n7=12600\n";
    startWith();
    ASSERT_TRUE(script_->setWords(13100, 12200, 40));
    uint16_t mv = 0, counter = 0;
    ASSERT_TRUE(legacytest::waitFor([] { return SIQuasarPowerState() != 1; }));
    EXPECT_EQ(SIQuasarGetBatteryVoltage(device_, &mv), SI_OK);
    EXPECT_EQ(mv, 12600);
    SIQuasarSetBooted(1);
    EXPECT_EQ(SIQuasarGetBatteryVoltage(device_, &mv), SI_OK);
    EXPECT_EQ(mv, 13100);
    EXPECT_EQ(SIQuasarGetPinVoltage(device_, &mv), SI_OK);
    EXPECT_EQ(mv, 12200);
    EXPECT_EQ(SIQuasarReadCounterDelta(device_, 1, &counter), SI_OK);
    EXPECT_EQ(counter, 40);
}
