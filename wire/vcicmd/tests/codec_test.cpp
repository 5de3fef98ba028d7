// The command protocol's lines as literal bytes: replies with continuation lines and bracket
// parts, the reply framing limits, command lines, the welcome line and the code texts.
#include "vcicmd/CommandLine.h"
#include "vcicmd/Discovery.h"
#include "vcicmd/ReplyCodes.h"
#include "vcicmd/ReplyLine.h"
#include "vcicmd/Welcome.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace vcicmd;

// One buffer and the scan expected from it. consumed counts bytes including each LF, so "100-
// first" and "100 second" make 11 + 11 = 22.
struct ScanRow {
    const char* name;
    std::string bytes;
    ReplyStatus status;
    int code;
    std::string text;
    size_t consumed;
};

class ReplyScanTable : public ::testing::TestWithParam<ScanRow> {};

TEST_P(ReplyScanTable, ReadsTheFirstReply) {
    const ScanRow& r = GetParam();
    ReplyScan s = scanReply(r.bytes);
    EXPECT_EQ(s.status, r.status);
    EXPECT_EQ(s.code, r.code);
    // The text is compared for complete replies only; for other outcomes the row's text field has
    // no effect.
    if (r.status == ReplyStatus::Complete) {
        EXPECT_EQ(s.text, r.text);
    }
    EXPECT_EQ(s.consumed, r.consumed);
}

// Some rows rest on details of the parser. In "100-first" no blank starts a text, so the word is
// lost and only "second" remains. In "2[9]03" the bracket is skipped and the digits around it join
// to 203. After "100-a" a line without a code ends the scan, but code 100 and the 6 bytes already
// read stay. The longest line allowed is 4 + (limit - 5) + 1 bytes, so its LF counts; one more x
// is refused with or without an LF.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyScanTable,
    ::testing::Values(
        ScanRow{"single", "100 12345\n", ReplyStatus::Complete, 100, "12345", 10},
        ScanRow{"continued", "100- first\n100 second\n", ReplyStatus::Complete, 100,
                "first\nsecond", 22},
        ScanRow{"continuedNoBlankAfterDash", "100-first\n100 second\n", ReplyStatus::Complete, 100,
                "second", 21},
        ScanRow{"bracket", "242 [17:03:11] No such file\n", ReplyStatus::Complete, 242,
                "No such file", 28},
        ScanRow{"bracketDigitsDoNotCount", "2[9]03 bad\n", ReplyStatus::Complete, 203, "bad", 11},
        ScanRow{"codeAlone", "203\n", ReplyStatus::Complete, 203, "", 4},
        ScanRow{"lastLineCodeCounts", "100-a\n260 b\n", ReplyStatus::Complete, 260, "b", 12},
        ScanRow{"secondReplyLeftAlone", "100 a\n200 b\n", ReplyStatus::Complete, 100, "a", 6},
        ScanRow{"noLineFeedYet", "100 123", ReplyStatus::Incomplete, kNoCode, "", 0},
        ScanRow{"continuationThenSilence", "100-first\n", ReplyStatus::Incomplete, 100, "", 10},
        ScanRow{"textLine", "hello\n", ReplyStatus::NoCode, kNoCode, "", 0},
        ScanRow{"emptyLine", "\n", ReplyStatus::NoCode, kNoCode, "", 0},
        ScanRow{"textAfterContinuation", "100-a\nhello\n", ReplyStatus::NoCode, 100, "", 6},
        ScanRow{"lineOfMaximumLength", "100 " + std::string(kMaxReplyLineBytes - 5, 'x') + "\n",
                ReplyStatus::Complete, 100, std::string(kMaxReplyLineBytes - 5, 'x'),
                kMaxReplyLineBytes},
        ScanRow{"lineTooLongWithoutLf", "100 " + std::string(kMaxReplyLineBytes - 4, 'x'),
                ReplyStatus::LineTooLong, kNoCode, "", 0},
        ScanRow{"lineTooLongWithLf", "100 " + std::string(kMaxReplyLineBytes - 4, 'x') + "\n",
                ReplyStatus::LineTooLong, kNoCode, "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReplyLine, CodeSaturatesAndOpenBracketRunsToTheEnd) {
    ReplyLine l;
    // Forty nines would overflow any integer type used here, so the code must stop at the ceiling.
    ASSERT_TRUE(parseReplyLine(std::string(40, '9') + " x", l));
    EXPECT_EQ(l.code, 99999999);
    // The blank in front of the open bracket is skipped with it, which is why no text is reported.
    ASSERT_TRUE(parseReplyLine("100 [open bracket", l));
    EXPECT_EQ(l.code, 100);
    EXPECT_FALSE(l.hasText);
}

TEST(ReplyFormat, WritesContinuationLinesAndReadsBack) {
    EXPECT_EQ(formatReply(100, "12345"), "100 12345\n");
    EXPECT_EQ(formatReply(100, "first\nsecond"), "100- first\n100 second\n");
    EXPECT_EQ(formatReply(204, ""), "204\n");
    // Three texts travel as "151- a", "151- b" and "151 c". Reading them back must drop the minus
    // signs and restore the LFs between the texts, with none at the end.
    ReplyScan s = scanReply(formatReply(151, "a\nb\nc"));
    EXPECT_EQ(s.status, ReplyStatus::Complete);
    EXPECT_EQ(s.code, 151);
    EXPECT_EQ(s.text, "a\nb\nc");
}

TEST(CommandLineParse, WordsRestAndRefusals) {
    CommandLine c;
    ASSERT_EQ(parseCommandLine("PM GETVOLTAGE OBD16 BLOCKING", c), CommandStatus::Ok);
    EXPECT_EQ(commandKey(c), "PM GETVOLTAGE");
    EXPECT_EQ(c.args, (std::vector<std::string>{"OBD16", "BLOCKING"}));
    EXPECT_EQ(c.rest, "OBD16 BLOCKING");
    // The CR at the end must vanish, and the two blanks count once for the arguments but stay in
    // rest.
    ASSERT_EQ(parseCommandLine("SYSTEM SHOWTEXT 1 two  words\r", c), CommandStatus::Ok);
    EXPECT_EQ(c.rest, "1 two  words");
    EXPECT_EQ(c.args.size(), 3u);
    // The same object is parsed into again, so this also shows that arguments of the previous line
    // do not linger.
    ASSERT_EQ(parseCommandLine("CONN KEEPALIVE", c), CommandStatus::Ok);
    EXPECT_TRUE(c.args.empty());
    EXPECT_EQ(c.rest, "");

    EXPECT_EQ(parseCommandLine("   ", c), CommandStatus::Empty);
    EXPECT_EQ(parseCommandLine("CONN", c), CommandStatus::NoSubcommand);
    EXPECT_EQ(parseCommandLine("CONN\rCLOSE", c), CommandStatus::BadCharacter);
    // The length is given because the constructor would otherwise stop at the NUL and the line
    // would look valid.
    EXPECT_EQ(parseCommandLine(std::string("CONN A\0B", 8), c), CommandStatus::BadCharacter);
    // "A " brings the line two characters over the limit, so the length check answers before the
    // words are looked at.
    EXPECT_EQ(parseCommandLine("A " + std::string(kMaxCommandChars, 'x'), c),
              CommandStatus::TooLong);
    // A LF inside a text would let its remainder be read as a command line of its own.
    EXPECT_FALSE(isLineSafe("a\nCONN CLOSE"));
    EXPECT_TRUE(isLineSafe("plain text"));
}

// Walks through a full line, a line cut short by a bad field, a refusal and a line that is no
// welcome at all. One Welcome serves throughout, so values left over from an earlier parse would
// show up as failures.
TEST(WelcomeLine, FieldsAndTheFirstFailingField) {
    Welcome w;
    ASSERT_TRUE(parseWelcome("100 WLAN 07 123456 available V12 40\n", w));
    EXPECT_EQ(w.code, 100);
    EXPECT_EQ(w.mediumId, 2);
    EXPECT_EQ(w.logicalNumber, 7);
    EXPECT_EQ(w.serial, "123456");
    EXPECT_EQ(w.state, VCI_STATE_AVAILABLE);
    EXPECT_EQ(w.text, "V12");
    EXPECT_EQ(w.boardCode, 40);
    EXPECT_EQ(w.fieldsRead, 7);
    EXPECT_TRUE(welcomeAccepts(w));

    // The logical number needs two or three digits, so "7" stops the reading at field three. The
    // serial behind it is well formed but is not taken.
    ASSERT_TRUE(parseWelcome("100 LAN 7 123456 available V12 40", w));
    EXPECT_EQ(w.fieldsRead, 3);
    EXPECT_EQ(w.logicalNumber, 0);
    EXPECT_EQ(w.serial, "");
    EXPECT_EQ(w.boardCode, kDefaultBoardCode);

    // Runs of blanks, an upper-case state word and missing last fields are all accepted. Parsing
    // succeeds with code 270, yet the welcome is refused because the code lies outside 100 to 199.
    ASSERT_TRUE(parseWelcome("270   LAN  07 123456 BUSY_ONLINE", w));
    EXPECT_EQ(w.mediumId, 1);
    EXPECT_EQ(w.state, VCI_STATE_BUSY_ONLINE);
    EXPECT_FALSE(welcomeAccepts(w));
    EXPECT_FALSE(parseWelcome("hello", w));
    EXPECT_FALSE(welcomeAccepts(w));

    // The number is padded to two digits, as parseWelcome requires.
    EXPECT_EQ(formatWelcome(100, "LAN", 7, "123456", "available", "V12", 40),
              "100 LAN 07 123456 available V12 40\n");
}

TEST(ReplyCodeTexts, FixedTextsAndUnknownCodes) {
    EXPECT_STREQ(replyCodeText(203), "CSD: Invalid parameter");
    EXPECT_EQ(replyText(315), "DLL: Welcome message is missing, no answer from CSD");
    // 316 is the first number behind the last row of the table.
    EXPECT_EQ(replyCodeText(316), nullptr);
    EXPECT_EQ(replyText(999), "Response code 999 not found in list");
    // Success depends on the code, not on its wording: 162 is a notice and still counts.
    EXPECT_TRUE(isSuccessCode(162));
    EXPECT_FALSE(isSuccessCode(200));
}

TEST(WhoIsRequest, FilterInformationAndReplyPrefix) {
    // Without a usable filter the value stays 255. The id is kept as it came, and only the answer
    // id loses its leading zero, "054711" becoming "54711". The "x" in the last row is no number,
    // so the "LWV" behind it is dropped too.
    const struct {
        const char* datagram;
        const char* id;
        int32_t filter;
        const char* info;
        const char* answerId;
    } rows[] = {
        {"Podlink WHO-IS 4711", "4711", 255, "", "4711"},
        {"Podlink WHO-IS 054711 123456 LWV", "054711", 123456, "LWV", "54711"},
        {"Podlink WHO-IS 14711 07", "14711", 7, "", "14711"},
        {"Podlink WHO-IS 4711 x LWV", "4711", 255, "", "4711"},
    };
    for (const auto& r : rows) {
        vcicmd::WhoIs w;
        ASSERT_TRUE(vcicmd::parseWhoIs(r.datagram, w)) << r.datagram;
        EXPECT_EQ(w.id, r.id);
        EXPECT_EQ(w.filter, r.filter) << r.datagram;
        EXPECT_EQ(w.info, r.info) << r.datagram;
        EXPECT_EQ(vcicmd::answerIdFor(w.id), r.answerId);
    }
    vcicmd::WhoIs w;
    // Another message kind with the same first word must fail on the prefix.
    EXPECT_FALSE(vcicmd::parseWhoIs("Podlink I-AM 4711 01", w));
}

} // namespace
