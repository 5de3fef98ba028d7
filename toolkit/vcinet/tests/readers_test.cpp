// The reply and welcome readers on their own, byte by byte as the rules give them.
#include "reply_reader.h"
#include "welcome_reader.h"

#include <climits>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using podlink::ReplyReader;
using State = ReplyReader::State;

// One case: the reads go in turn to a single reader, so a line cut across two elements checks what
// the reader keeps between feeds. State is what the last feed returns, while code and text are
// taken from the reader afterwards.
struct ReplyRow {
    const char* name;
    std::vector<std::string> reads;
    State state;
    int code;
    std::string text;
};

class Replies : public ::testing::TestWithParam<ReplyRow> {};

TEST_P(Replies, ReadAsTheRulesSay) {
    const ReplyRow& r = GetParam();
    // The argument limits the text kept, and 512 is well above the text of every row, so no row
    // loses text for lack of room.
    ReplyReader reader(512);
    State s = State::Reading;
    for (const std::string& piece : r.reads)
        s = reader.feed(piece);
    EXPECT_EQ(s, r.state);
    EXPECT_EQ(reader.code(), r.code);
    EXPECT_EQ(reader.text(), r.text);
}

// In "1[x 9]00 text" the 9 and the blank inside the bracket are skipped, so 1, 0, 0 give code 100.
// A minus without a blank leaves the reply open and adds no text. After a line without a code the
// state is Stuck, and the "b" of the later valid line never reaches the text.
INSTANTIATE_TEST_SUITE_P(
    Lines, Replies,
    ::testing::Values(
        ReplyRow{"TwoLines", {"100- first\n100 second\n"}, State::Complete, 100, "first\nsecond\n"},
        ReplyRow{"MinusWithoutBlankGoesOn", {"100-first\n"}, State::Reading, 100, ""},
        ReplyRow{"BracketSkipped",
                 {"242 [17:03:11] No such file\n"},
                 State::Complete,
                 242,
                 "No such file\n"},
        ReplyRow{"BracketInCodePart", {"1[x 9]00 text\n"}, State::Complete, 100, "text\n"},
        ReplyRow{"SplitInsideALine", {"100 hel", "lo\n"}, State::Complete, 100, "hello\n"},
        ReplyRow{"TwoRepliesLastCodeCounts", {"100 a\n210 b\n"}, State::Complete, 210, "a\nb\n"},
        ReplyRow{"CodeAlone", {"180\n"}, State::Complete, 180, ""},
        ReplyRow{"OtherCharactersIgnored", {"1x0y0 t\n"}, State::Complete, 100, "t\n"},
        ReplyRow{"LineWithoutCodeStops", {"100- a\nhello\n100 b\n"}, State::Stuck, 100, "a\n"},
        ReplyRow{"EmptyLineStops", {"\n"}, State::Stuck, 0, ""},
        ReplyRow{"LongDigitRunSaturates",
                 {"99999999999999999999 x\n"},
                 State::Complete,
                 99999999,
                 "x\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Replies, LineOfMaximumLengthIsReadAndOneByteMoreBreaks) {
    ReplyReader ok(20000);
    // Four bytes of "100 ", kMaxReplyLine - 5 letters and the line feed make exactly kMaxReplyLine
    // bytes. The second reader gets as many bytes with no line feed among them, so that line could
    // only end beyond the limit.
    std::string line = "100 " + std::string(podlink::kMaxReplyLine - 5, 'a') + "\n";
    EXPECT_EQ(ok.feed(line), State::Complete);
    ReplyReader tooLong(20000);
    EXPECT_EQ(tooLong.feed(std::string(podlink::kMaxReplyLine, 'b')), State::LineTooLong);
}

TEST(Replies, TextThatDoesNotFitIsDroppedWithTheRestOfTheRead) {
    ReplyReader reader(8);
    // "abc" and its line feed take 4 of the 8 bytes; "too long" with its own needs 9 more, so it
    // is dropped. The third line must still be parsed, since it is the one that completes the
    // reply.
    EXPECT_EQ(reader.feed("100- abc\n100- too long\n100 x\n"), State::Complete);
    EXPECT_TRUE(reader.textDropped());
    EXPECT_EQ(reader.code(), 100);
}

// The field count includes the field that failed its check. The members from that field on keep
// their defaults: number 0, empty serial, state 0, board 25.
struct WelcomeRow {
    const char* line;
    int fields, code, medium, number;
    const char* serial;
    int state, board;
};

class Welcomes : public ::testing::TestWithParam<WelcomeRow> {};

TEST_P(Welcomes, FieldsAreReadUntilOneFailsItsCheck) {
    const WelcomeRow& r = GetParam();
    podlink::WelcomeFields w = podlink::readWelcome(r.line);
    EXPECT_EQ(w.fieldsRead, r.fields);
    EXPECT_EQ(w.code, r.code);
    EXPECT_EQ(w.medium, r.medium);
    EXPECT_EQ(w.number, r.number);
    EXPECT_STREQ(w.serial, r.serial);
    EXPECT_EQ(w.state, r.state);
    EXPECT_EQ(w.boardCode, r.board);
}

// "7" has one character where "07" has two, so reading stops at the third field and number stays
// 0. The five-digit serial stops the PPP row at field 4 in the same way. Runs of blanks count as
// one separator, and "210 LAN" simply ends after two fields.
INSTANTIATE_TEST_SUITE_P(
    Lines, Welcomes,
    ::testing::Values(
        WelcomeRow{"100 WLAN 07 123456 available V12 40\n", 7, 100, 2, 7, "123456", 1, 40},
        WelcomeRow{"100 WLAN 7 123456 available V12 40\n", 3, 100, 2, 0, "", 0, 25},
        WelcomeRow{"100   LAN  12 654321 RESERVED V12 36\n", 7, 100, 1, 12, "654321", 2, 36},
        WelcomeRow{"110 PPP 07 12345 busy_online V12 40\n", 4, 110, 3, 7, "", 0, 25},
        WelcomeRow{"210 LAN\n", 2, 210, 1, 0, "", 0, 25}, WelcomeRow{"", 0, 0, 0, 0, "", 0, 25}));

} // namespace
