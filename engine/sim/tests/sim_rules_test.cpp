/*
 * Tests the text rules by which the simulated transport answers requests, from a single line up to
 * a running engine. Tables of lines go through parseRuleLine, parseRules adds line numbers and
 * error collection, and ruleMatches decides whether a request fits a rule. The RuleDriven fixture
 * then sends requests through the transport, with rules installed directly or loaded by
 * initFirmwareEngine() from the file that ENGSIM_SCRIPT names. Rules and environment belong to the
 * process, so the fixture clears both after each test.
 */
#include "FakeCore.h"

#include "engsim/SimRules.h"
#include "engsim/SimTransport.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace engsim;

namespace {

using Bytes = std::vector<uint8_t>;

// One expected event. A failure carries no bytes and has a protErr, which is 0 for a plain
// timeout; an answer has bytes and a protErr of 0. afterRuns is the number behind the @, or 0
// without one.
struct Ev {
    bool failure;
    Bytes bytes;
    uint32_t afterRuns;
    uint16_t protErr;
};

// What one line must parse to. The request elements are wider than a byte so that the wildcard can
// sit beside the values 0x00 to 0xFF, and a responseId without value means that the line has no
// rx= part.
struct GoodLine {
    const char* line;
    std::vector<int16_t> request;
    bool anyRest;
    std::optional<uint32_t> responseId;
    bool accepted;
    std::vector<Ev> events;
};

constexpr int16_t ANY = SIM_RULE_ANY_BYTE;

// A "|" separates events and @ delays only the event it precedes: in the 3101FF00* row the first
// 7F3178 has 0 runs and the next two events have 20 each. Both refuse and none give no events, but
// refuse also clears accepted. Hex digits, rx= and NONE are read in either case, and blanks
// between bytes do not matter.
const GoodLine GOOD[] = {
    {"22F190 -> 62F190 5756",
     {0x22, 0xF1, 0x90},
     false,
     {},
     true,
     {{false, {0x62, 0xF1, 0x90, 0x57, 0x56}, 0, 0}}},
    {"22 F1 90 -> 62 F1 90",
     {0x22, 0xF1, 0x90},
     false,
     {},
     true,
     {{false, {0x62, 0xF1, 0x90}, 0, 0}}},
    {"3101FF00* -> 7F3178 | @20 7F3178 | @20 7101FF00",
     {0x31, 0x01, 0xFF, 0x00},
     true,
     {},
     true,
     {{false, {0x7F, 0x31, 0x78}, 0, 0},
      {false, {0x7F, 0x31, 0x78}, 20, 0},
      {false, {0x71, 0x01, 0xFF, 0x00}, 20, 0}}},
    {"rx=7E9 3E00 -> 7E00", {0x3E, 0x00}, false, 0x7E9, true, {{false, {0x7E, 0x00}, 0, 0}}},
    {"RX=18daf110 3E00 -> 7E00",
     {0x3E, 0x00},
     false,
     0x18DAF110,
     true,
     {{false, {0x7E, 0x00}, 0, 0}}},
    {"22F1?? -> 62F1", {0x22, 0xF1, ANY}, false, {}, true, {{false, {0x62, 0xF1}, 0, 0}}},
    {"* -> 7F1111", {}, true, {}, true, {{false, {0x7F, 0x11, 0x11}, 0, 0}}},
    {"1003 -> refuse", {0x10, 0x03}, false, {}, false, {}},
    {"1001 -> NONE", {0x10, 0x01}, false, {}, true, {}},
    {"2E -> @5 timeout", {0x2E}, false, {}, true, {{true, {}, 5, 0}}},
    {"2E -> 6E | error=0x21",
     {0x2E},
     false,
     {},
     true,
     {{false, {0x6E}, 0, 0}, {true, {}, 0, 0x21}}},
    {"2E -> @1000000 error=65535", {0x2E}, false, {}, true, {{true, {}, 1000000, 65535}}},
    {"\t22f190 -> 62f190   # trailing comment",
     {0x22, 0xF1, 0x90},
     false,
     {},
     true,
     {{false, {0x62, 0xF1, 0x90}, 0, 0}}},
};

TEST(RuleLine, GoodLinesGiveTheirRule) {
    for (const GoodLine& g : GOOD) {
        SCOPED_TRACE(g.line);
        std::optional<SimRule> rule;
        std::string error;
        // This and the next check must stop the test on failure, because the lines below
        // dereference the rule.
        ASSERT_TRUE(parseRuleLine(g.line, rule, error)) << error;
        ASSERT_TRUE(rule.has_value());
        EXPECT_EQ(rule->request, g.request);
        EXPECT_EQ(rule->anyRest, g.anyRest);
        EXPECT_EQ(rule->responseId, g.responseId);
        EXPECT_EQ(rule->reaction.accepted, g.accepted);
        // This holds for every row, including the refused request.
        EXPECT_TRUE(rule->reaction.confirm);
        // The sizes must agree before the loop indexes both lists.
        ASSERT_EQ(rule->reaction.events.size(), g.events.size());
        for (size_t i = 0; i < g.events.size(); ++i) {
            const SimEvent& e = rule->reaction.events[i];
            EXPECT_EQ(e.kind == SimEvent::Kind::Failure, g.events[i].failure);
            EXPECT_EQ(e.bytes, g.events[i].bytes);
            EXPECT_EQ(e.afterRuns, g.events[i].afterRuns);
            EXPECT_EQ(e.protErr, g.events[i].protErr);
        }
    }
}

// Success does not imply a rule: a caller has to test the optional as well as the return value. In
// the last line the comment sign wins although a complete rule follows it.
TEST(RuleLine, BlankAndCommentLinesGiveNoRule) {
    for (const char* line : {"", "   ", "# a comment", "  # 22 -> 62"}) {
        std::optional<SimRule> rule;
        std::string error;
        EXPECT_TRUE(parseRuleLine(line, rule, error)) << line;
        EXPECT_FALSE(rule.has_value()) << line;
    }
}

// The line is an owned string because some rows are built at run time; the reason is only searched
// for within the message, so the rest of the wording may change.
struct BadLine {
    std::string line;
    const char* reason; // part of the error text
};

std::vector<BadLine> badLines() {
    // Several rows sit just outside a limit: @1000001 is one more than the largest delay accepted
    // above, and rx=20000000 is one more than the largest 29-bit CAN identifier, 1FFFFFFF. Unknown
    // words are read as hex, and the digit count is checked first: "nothing" has 7 characters and
    // fails as an odd number, "answer" has 6 and fails as not hex.
    std::vector<BadLine> rows = {
        {"22F190 62F190", "missing \"->\""},
        {"22F190 -> 62 -> 63", "more than one"},
        {" -> 62", "empty request"},
        {"rx=7E8 -> 62", "empty request"},
        {"22F -> 62", "odd number"},
        {"22GG -> 62", "not a hex byte"},
        {"22 * 90 -> 62", "may only end"},
        {"2*2 -> 62", "may only end"},
        {"22 -> 62??", "only allowed in a request"},
        {"22 -> ", "empty reply"},
        {"22 -> 62 |", "empty reply"},
        {"22 -> 62 || 63", "empty reply"},
        {"22 -> refuse | 62", "stand alone"},
        {"22 -> 62 | none", "stand alone"},
        {"22 -> @3 none", "stands alone"},
        {"22 -> @", "@ needs"},
        {"22 -> @3", "nothing follows"},
        {"22 -> @x 62", "@ needs"},
        {"22 -> @0x10 62", "@ needs"},
        {"22 -> @1000001 62", "@ needs"},
        {"22 -> @-1 62", "@ needs"},
        {"22 -> timeout | 62", "nothing may follow"},
        {"22 -> timeout 62", "stands alone"},
        {"22 -> error=70000", "error= needs"},
        {"22 -> error=", "error= needs"},
        {"22 -> error=-1", "error= needs"},
        {"rx=7G0 22 -> 62", "rx= needs"},
        {"rx=20000000 22 -> 62", "rx= needs"},
        {"rx= 22 -> 62", "rx= needs"},
        {"22 -> nothing", "odd number"},
        {"22 -> answer", "not a hex byte"},
    };
    // 2 * 4096 digits make 4096 bytes, one more than allowed. The limit applies to replies and, in
    // the next row, to requests.
    rows.push_back({"22 -> " + std::string(2 * 4096, 'A'), "more than 4095"});
    rows.push_back({std::string(2 * 4096, 'A') + " -> 62", "more than 4095"});
    // Trailing blanks count towards the line length, so this otherwise valid rule is refused.
    rows.push_back({"22 -> 62 " + std::string(SIM_RULE_MAX_LINE, ' '), "longer than"});
    std::string many = "22 -> 62";
    // One reply is there already, so 64 more make 65 events, one over the limit.
    for (int i = 0; i < 64; ++i)
        many += " | 62";
    rows.push_back({many, "more than 64"});
    return rows;
}

TEST(RuleLine, BadLinesAreRefusedWithTheirReason) {
    for (const BadLine& b : badLines()) {
        // Cut to 60 characters because some rows are thousands of characters long.
        SCOPED_TRACE(b.line.substr(0, 60));
        std::optional<SimRule> rule;
        std::string error;
        EXPECT_FALSE(parseRuleLine(b.line, rule, error));
        EXPECT_FALSE(rule.has_value());
        EXPECT_NE(error.find(b.reason), std::string::npos) << error;
    }
}

TEST(RuleFile, BadLinesAreReportedByNumberAndTheOthersKept) {
    SimRuleSet set = parseRules("# ECU 7E0\r\n"
                                "22F190 -> 62F190 41\r\n"
                                "22F1 62F1\n"
                                "\n"
                                "3E00 -> 7E00\n"
                                "10 -> @x 50");
    ASSERT_EQ(set.rules.size(), 2u);
    EXPECT_EQ(set.rules[0].line, 2u);
    EXPECT_EQ(set.rules[0].reaction.events[0].bytes, (Bytes{0x62, 0xF1, 0x90, 0x41}));
    EXPECT_EQ(set.rules[1].line, 5u);
    ASSERT_EQ(set.errors.size(), 2u);
    // rfind with position 0 can only match at the start, so this tests for a prefix.
    EXPECT_EQ(set.errors[0].rfind("line 3: ", 0), 0u) << set.errors[0];
    EXPECT_EQ(set.errors[1].rfind("line 6: ", 0), 0u) << set.errors[1];
}

TEST(RuleMatch, LengthWildcardsAndResponseIdentifier) {
    struct Row {
        const char* rule;
        Bytes request;
        uint32_t usdt;
        bool matches;
    } rows[] = {
        {"22F190 -> 62", {0x22, 0xF1, 0x90}, 0x7E8, true},
        {"22F190 -> 62", {0x22, 0xF1, 0x90, 0x00}, 0x7E8, false},
        {"22F190 -> 62", {0x22, 0xF1}, 0x7E8, false},
        {"22F1?? -> 62", {0x22, 0xF1, 0x55}, 0x7E8, true},
        {"22F1?? -> 62", {0x22, 0xF2, 0x55}, 0x7E8, false},
        {"31* -> 71", {0x31}, 0x7E8, true},
        {"31* -> 71", {0x31, 0x01, 0x02, 0x03}, 0x7E8, true},
        {"31* -> 71", {0x32}, 0x7E8, false},
        {"rx=7E9 3E00 -> 7E00", {0x3E, 0x00}, 0x7E9, true},
        {"rx=7E9 3E00 -> 7E00", {0x3E, 0x00}, 0x7E8, false},
        {"* -> 7F", {0x10}, 0x7E8, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.rule);
        std::optional<SimRule> rule;
        std::string error;
        ASSERT_TRUE(parseRuleLine(r.rule, rule, error)) << error;
        EXPECT_EQ(ruleMatches(*rule, r.request.data(), r.request.size(), r.usdt), r.matches);
    }
}

// The rules drive the transport double for requests that have no scripted reaction.
struct RuleDriven : ::testing::Test {
    ProtocolChannel ch{};
    testkit::CTempDir dir{"engsim_rules_"};

    void SetUp() override {
        g_core.clear();
        SimTransport::reset();
        ch.link = 9;
        uint8_t rec[22] = {0xFF, 0xFF, 0xFF, 0xFE, 0,    5, 0, 0,    0x07, 0xE0, 0,
                           5,    0,    0,    0x07, 0xE8, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
        TP_SetURID_TABLE_ENTRY(&ch, 0, 1, rec);
        ASSERT_TRUE(dir.ok());
    }
    void TearDown() override {
        // A path left in the environment would point the next engine start at a file of this test.
        unsetenv("ENGSIM_SCRIPT");
        SimTransport::reset();
        TP_vFreeState(&ch);
    }
    // The engine reads each file name once, so every file of a test has a name of its own.
    std::string writeRules(const std::string& text, const std::string& name = "rules.txt") {
        std::string path = dir.file(name);
        // The temporary stream is destroyed at the end of this statement, so the text is written
        // and the file closed before the engine opens it.
        std::ofstream(path) << text;
        return path;
    }
    // Sends a request and runs the channel until an indication; the answer bytes, or the
    // empty vector when nothing came in 30 runs.
    Bytes exchange(const Bytes& req) {
        // Refusals and failures are returned as byte strings too: {0xEE} for a refused request and
        // 0xFF plus the low byte of the error for a failure. No rule in these tests may give an
        // answer that looks like either.
        if (!TP_ubDataReq(req.data(), &ch, uint32_t(req.size()), 1)) return {0xEE}; // refused
        // Each round runs the task once and then polls, so an event delayed with @ must fall due
        // within 30 runs or it looks like no answer.
        for (int i = 0; i < 30; ++i) {
            TP_vTask(&ch, 0);
            uint16_t len = 0, err = 0;
            uint32_t ts = 0, id = 0;
            uint16_t r = TP_ubUdsDataInd(&len, &ch, &err, &ts, &id);
            if (r == PDU_IND_FAILURE) return {0xFF, uint8_t(err)};
            // The answer is copied out of the channel's receive buffer, using the length the
            // indication has just filled in.
            if (r) return Bytes(TP_pubRxData(&ch), TP_pubRxData(&ch) + len);
        }
        return {};
    }
};

TEST_F(RuleDriven, FirstMatchingRuleAnswersAndScriptsComeFirst) {
    // The order of the lines matters: 22F190 fits both the second and the third line, and the
    // earlier one wins. The first line is passed over because its rx=7E9 is not this channel's
    // response identifier.
    SimTransport::setRules(parseRules("rx=7E9 22F190 -> 62F190 99\n"
                                      "22F190 -> 62F190 41 42\n"
                                      "22* -> 7F2231\n"
                                      "1003 -> refuse\n"
                                      "2E -> @2 error=4\n")
                               .rules);
    EXPECT_EQ(exchange({0x22, 0xF1, 0x90}), (Bytes{0x62, 0xF1, 0x90, 0x41, 0x42}));
    EXPECT_EQ(exchange({0x22, 0x12, 0x34}), (Bytes{0x7F, 0x22, 0x31}));
    EXPECT_EQ(exchange({0x10, 0x03}), (Bytes{0xEE}));
    EXPECT_EQ(exchange({0x2E, 0x01}), Bytes{});       // no rule: accepted, no answer
    EXPECT_EQ(exchange({0x2E}), (Bytes{0xFF, 0x04})); // failure with protocol error 4
    // A scripted answer goes ahead of the rules, even though the second rule would fit this
    // request.
    SimTransport::answerNext(&ch, {0x62, 0x00});
    EXPECT_EQ(exchange({0x22, 0xF1, 0x90}), (Bytes{0x62, 0x00}));
}

TEST_F(RuleDriven, EngineReadsTheFileNamedByTheEnvironment) {
    std::string path = writeRules("22F190 -> 62F190 57\n"
                                  "# identification only\n"
                                  "3E00 -> 7E00\n");
    // The variable must be set before the engine starts, since initFirmwareEngine() is what loads
    // the file.
    setenv("ENGSIM_SCRIPT", path.c_str(), 1);
    EXPECT_EQ(initFirmwareEngine(), 0);
    // The file has three lines, but the comment is not a rule.
    EXPECT_EQ(SimTransport::ruleCount(), 2u);
    EXPECT_EQ(exchange({0x3E, 0x00}), (Bytes{0x7E, 0x00}));
}

// A file the engine cannot take whole stops it with the reason (the line, for a rule).
TEST_F(RuleDriven, BadFilesStopTheEngine) {
    struct Row {
        const char* file;
        const char* text; // nullptr: no file at all
        const char* reason;
    };
    // The middle file has good rules before and after its bad line, and still no rule may be
    // installed. This differs from parseRules, which hands back the good ones beside the errors.
    for (const Row& r :
         {Row{"missing.txt", nullptr, "cannot open"},
          Row{"one_bad.txt", "22F190 -> 62F190 57\noops\n3E00 -> 7E00\n", "line 2: missing \"->\""},
          Row{"garbage.txt", "\x01\x02garbage\xff", "line 1: "}}) {
        SCOPED_TRACE(r.reason);
        SimTransport::reset();
        // For the missing file only the path is built and nothing is written, so opening it has to
        // fail.
        const std::string path = r.text ? writeRules(r.text, r.file) : dir.file(r.file);
        setenv("ENGSIM_SCRIPT", path.c_str(), 1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(initFirmwareEngine(), 4);
        // The failed start is not forgotten: opening CAN afterwards reports the same code 4.
        EXPECT_EQ(can_iOpen(), 4);
        // Capturing ends before the text is checked, so it holds the output of both calls above.
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(r.reason), std::string::npos) << err;
        EXPECT_EQ(SimTransport::ruleCount(), 0u);
    }
}

} // namespace
