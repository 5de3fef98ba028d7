// The ECU's TP 2.0 side on a manual clock: scripts of frames from the tester with the frames
// the server must answer, written as literal bytes; every frame it sends is confirmed at once.
#include "TestBytes.h"

#include "simecu/Tp20Server.h"

#include <gtest/gtest.h>

#include <string>

namespace simecu {
namespace {

using test::Bytes;
using test::hex;

// One moment of a script. The server gets the time in microseconds, and the frames in out are
// compared as a whole list in sending order, so an empty out demands silence. With id 0 the in
// text is not read.
struct Tp20Step {
    uint64_t atMs;
    uint32_t id;                                       // 0: only the time passes
    const char* in;                                    // from the tester
    std::vector<std::pair<uint32_t, const char*>> out; // what the server sends
};

struct Tp20Script {
    const char* name;
    // Changes a default configuration before the server is built from it.
    void (*setup)(Tp20ServerConfig&);
    std::vector<Tp20Step> steps;
    const char* request; // the request delivered, or null
};
void PrintTo(const Tp20Script& s, std::ostream* os) {
    *os << s.name;
}

void none(Tp20ServerConfig&) {}

// Opens the channel at 0 ms. The identifiers in the answer stand low byte first: 00 03 is 0x300,
// on which the server sends from then on, and 40 07 is 0x740, on which the tester's later frames
// arrive.
const Tp20Step kSetup{0, 0x200, "01 C0 00 10 00 03 01", {{0x201, "00 D0 00 03 40 07 01"}}};
// The server answers A0 with A1 and, under the default block size, the same values. A script with
// another block size spells this step out itself, as BlocksOfTwo does.
const Tp20Step kParams{1, 0x740, "A0 0F 8A FF 32 FF", {{0x300, "A1 0F 8A FF 32 FF"}}};

class Tp20ServerScript : public ::testing::TestWithParam<Tp20Script> {};

// Runs the steps against one server, so the channel, the sequence numbers and the counted faults
// carry over from step to step. A mismatch does not stop the script, so one wrong step can make
// later ones fail too.
TEST_P(Tp20ServerScript, AnswersFrameByFrame) {
    Tp20ServerConfig cfg;
    GetParam().setup(cfg);
    CTp20Server server(cfg);
    std::optional<TpRequest> delivered;
    for (size_t i = 0; i < GetParam().steps.size(); ++i) {
        const Tp20Step& s = GetParam().steps[i];
        SCOPED_TRACE(testing::Message() << "step " << i << " at " << s.atMs << " ms");
        const uint64_t now = s.atMs * 1000;
        TpStep step = s.id ? server.onFrame(test::frame(s.id, hex(s.in)), now) : server.onTick(now);
        std::vector<std::string> got, want;
        // Confirm each frame as it goes out; what a confirmation releases follows it.
        for (size_t k = 0; k < step.tx.size(); ++k) {
            got.push_back(test::describe(step.tx[k].frame));
            TpStep more = server.onTxConfirmed(step.tx[k].tag, now);
            // Released frames join the end of the list being walked, so they are compared and
            // confirmed in their turn. The walk goes by index because the insert may move the
            // elements.
            step.tx.insert(step.tx.end(), more.tx.begin(), more.tx.end());
        }
        // Keeps the latest delivery; a script whose request is null fails if one came up at any
        // step.
        if (step.request) delivered = step.request;
        for (const auto& [id, bytes] : s.out)
            want.push_back(test::describe(test::frame(id, hex(bytes))));
        EXPECT_EQ(got, want);
    }
    if (GetParam().request) {
        ASSERT_TRUE(delivered.has_value());
        EXPECT_EQ(test::text(delivered->data), test::text(hex(GetParam().request)));
    } else {
        EXPECT_FALSE(delivered.has_value());
    }
}

// In a data frame the low digit of the first byte is the sequence number. The high digit is 2 when
// more follows at once, 0 when more follows after an acknowledge, and 1 for the last frame, which
// is acknowledged too. An acknowledge carries the number expected next: frames 0 to 3 are answered
// B4. 91 has the same number as B1 but asks for the block again. Frame 13 at the start of a
// request is out of sequence and gets no answer.
INSTANTIATE_TEST_SUITE_P(
    Scripts, Tp20ServerScript,
    ::testing::Values(
        Tp20Script{"SetupParametersAndTest",
                   none,
                   {kSetup, kParams, {2, 0x740, "A3", {{0x300, "A1 0F 8A FF 32 FF"}}}},
                   nullptr},
        // 20 bytes in 7/7/7/1 behind the two length bytes; one acknowledge at the end.
        Tp20Script{"RequestInFourFrames",
                   none,
                   {kSetup,
                    kParams,
                    {2, 0x740, "20 00 14 21 01 02 03 04", {}},
                    {3, 0x740, "21 05 06 07 08 09 0A 0B", {}},
                    {4, 0x740, "22 0C 0D 0E 0F 10 11 12", {}},
                    {5, 0x740, "13 13", {{0x300, "B4"}}}},
                   "21 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13"},
        // A block of two, acknowledged; then the last frame.
        Tp20Script{"BlocksOfTwo",
                   [](Tp20ServerConfig& c) { c.blockSize = 2; },
                   {kSetup,
                    {1, 0x740, "A0 0F 8A FF 32 FF", {{0x300, "A1 02 8A FF 32 FF"}}},
                    {2, 0x740, "20 00 08 21 01 02 03 04", {}},
                    {3, 0x740, "01 05 06 07 08 09 0A 0B", {{0x300, "B2"}}},
                    {4, 0x740, "12 0C", {{0x300, "B3"}}}},
                   "21 01 02 03 04 05 06 07"},
        // Not ready once: the block comes again from its first frame.
        Tp20Script{"NotReadyThenTheBlockAgain",
                   [](Tp20ServerConfig& c) { c.notReadyAcks = 1; },
                   {kSetup,
                    kParams,
                    {2, 0x740, "10 00 02 3E 01", {{0x300, "91"}}},
                    {3, 0x740, "10 00 02 3E 01", {{0x300, "B1"}}}},
                   "3E 01"},
        Tp20Script{"WrongSequenceNumberIgnored",
                   none,
                   {kSetup,
                    kParams,
                    {2, 0x740, "13 00 01 3E", {}},
                    {3, 0x740, "10 00 01 3E", {{0x300, "B1"}}}},
                   "3E"},
        Tp20Script{"SilentThenNoResourcesThenA8ThenSetUp",
                   [](Tp20ServerConfig& c) {
                       // Each count covers one setup, used up in this order: silence at 0 ms, D8
                       // at 1 ms, A8 at 2 ms, then the normal D0. The last setup starts with 02
                       // instead of 01 and gets no answer.
                       c.silentSetups = 1;
                       c.noResourceSetups = 1;
                       c.disconnectSetups = 1;
                   },
                   {{0, 0x200, "01 C0 00 10 00 03 01", {}},
                    {1, 0x200, "01 C0 00 10 00 03 01", {{0x201, "00 D8 00 00 00 00 01"}}},
                    {2, 0x200, "01 C0 00 10 00 03 01", {{0x201, "A8"}}},
                    {3, 0x200, "01 C0 00 10 00 03 01", {{0x201, "00 D0 00 03 40 07 01"}}},
                    {4, 0x200, "02 C0 00 10 00 03 01", {}}},
                   nullptr},
        Tp20Script{"DisconnectAnswered",
                   none,
                   {kSetup, kParams, {2, 0x740, "A8", {{0x300, "A8"}}}, {3, 0x740, "A3", {}}},
                   nullptr},
        Tp20Script{"SilenceEndsTheChannelTestsKeepItAlive",
                   [](Tp20ServerConfig& c) {
                       // The tester's last frame comes at 50 ms, so the channel still stands at
                       // 149 ms and ends with A8 at 150 ms. The first test is due 40 ms after the
                       // parameters: 1 + 40 = 41 ms.
                       c.silenceUs = 100000;
                       c.testIntervalUs = 40000;
                   },
                   {kSetup,
                    kParams,
                    {41, 0, "", {{0x300, "A3"}}},
                    {50, 0x740, "A1 0F 8A FF 32 FF", {}},
                    {149, 0, "", {{0x300, "A3"}}},
                    {150, 0, "", {{0x300, "A8"}}}},
                   nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// A response of 20 bytes to a tester with block size 2 and 5 ms between frames: blocks of two
// frames, each waiting for the acknowledge, the gap measured from the previous confirmation.
TEST(Tp20ServerResponse, BlocksAndGapsOfTheTester) {
    CTp20Server server(Tp20ServerConfig{});
    server.onFrame(test::frame(0x200, hex("01 C0 00 10 00 03 01")), 0);
    server.onFrame(test::frame(0x740, hex("A0 02 8A FF 32 FF")), 0);
    TpStep s;
    Bytes answer = test::cat(hex("61 01"), test::counting(18));
    ASSERT_EQ(server.startResponse(answer, 1000, s), TpResult::N_OK);
    ASSERT_EQ(s.tx.size(), 1u);
    EXPECT_EQ(test::describe(s.tx[0].frame), "300#20 00 14 61 01 00 01 02");
    // The gap starts at this confirmation: 1000 + 5000 = 6000, so 5999 is still too early.
    EXPECT_TRUE(server.onTxConfirmed(s.tx[0].tag, 1000).tx.empty());
    EXPECT_TRUE(server.onTick(5999).tx.empty());
    TpStep second = server.onTick(6000);
    ASSERT_EQ(second.tx.size(), 1u);
    EXPECT_EQ(test::describe(second.tx[0].frame), "300#01 03 04 05 06 07 08 09");
    server.onTxConfirmed(second.tx[0].tag, 6000);
    EXPECT_TRUE(server.onTick(100000).tx.empty()) << "waits for the acknowledge";
    // The acknowledge starts a new gap although the last confirmation was back at 6000: 100000 +
    // 5000 = 105000.
    TpStep third = server.onFrame(test::frame(0x740, hex("B2")), 100000);
    EXPECT_TRUE(third.tx.empty()) << "the gap comes first";
    third = server.onTick(105000);
    ASSERT_EQ(third.tx.size(), 1u);
    EXPECT_EQ(test::describe(third.tx[0].frame), "300#22 0A 0B 0C 0D 0E 0F 10");
    server.onTxConfirmed(third.tx[0].tag, 105000);
    TpStep last = server.onTick(110000);
    ASSERT_EQ(last.tx.size(), 1u);
    EXPECT_EQ(test::describe(last.tx[0].frame), "300#13 11");
    server.onTxConfirmed(last.tx[0].tag, 110000);
    // Confirming the last frame does not end the response; the server stays busy until B4
    // acknowledges frame 3.
    EXPECT_TRUE(server.txBusy());
    TpStep done = server.onFrame(test::frame(0x740, hex("B4")), 111000);
    ASSERT_TRUE(done.txEnded.has_value());
    EXPECT_EQ(*done.txEnded, TpResult::N_OK);
    EXPECT_FALSE(server.txBusy());
}

TEST(Tp20ServerResponse, RefusedWhileNoChannelIsOpen) {
    CTp20Server server(Tp20ServerConfig{});
    TpStep s;
    EXPECT_EQ(server.startResponse(hex("7E"), 0, s), TpResult::N_ERROR);
    EXPECT_TRUE(s.tx.empty());
}

// The top two bits choose the unit, 100 us, 1 ms, 10 ms or 100 ms, and the low six bits are the
// count: 0xFF is 63 x 100 ms.
TEST(Tp20TimeCodes, UnitsAndCounts) {
    EXPECT_EQ(tp20TimeCodeUs(0x32), 5000u);   // 50 x 100 us
    EXPECT_EQ(tp20TimeCodeUs(0x4A), 10000u);  // 10 x 1 ms
    EXPECT_EQ(tp20TimeCodeUs(0x8A), 100000u); // 10 x 10 ms
    EXPECT_EQ(tp20TimeCodeUs(0xB2), 500000u); // 50 x 10 ms
    EXPECT_EQ(tp20TimeCodeUs(0xFF), 6300000u);
}

} // namespace
} // namespace simecu
