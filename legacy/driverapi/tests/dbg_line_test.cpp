// Debug lines: the formatter over the interpreter's argument area, the trace and the log.
#include "legacy_fixture.h"

#include "legacydrv/tl_dbg_line.h"

#include "platform/paths.h"

#include <cstring>
#include <fstream>
#include <vector>

namespace legacytest {
namespace {

// The interpreter's address space of these tests: a few texts at fixed addresses.
struct Space {
    // The resolver reports the text's size plus one, so the closing zero counts as readable here.
    std::string at100 = "abc";
    // Five times longer than the longest text the rows expect, so LongTextIsCut can show the cut
    // at 999 characters.
    std::string at200 = std::string(5000, 's');
    const char at300[6] = {'a', 'b', 'c', 'd', 'e', 'f'}; // no zero: only 3 bytes readable
};
// Plays the interpreter's memory for `%s`: the context is the Space that the test puts into
// DbgArgs, and the returned pointer stays owned by it. An unknown address gives null and leaves
// `*readable` unwritten, so a caller must look at the pointer first. Address 0 and address 0x99
// both end there, and their rows expect the text "null".
const char* resolve(void* context, uint32_t address, size_t* readable) {
    auto* s = static_cast<Space*>(context);
    switch (address) {
    case 0x100:
        *readable = s->at100.size() + 1;
        return s->at100.c_str();
    case 0x200:
        *readable = s->at200.size() + 1;
        return s->at200.c_str();
    case 0x300:
        *readable = 3;
        // Six bytes exist but three are reported, so a formatter that looks for a zero instead of
        // obeying the count would print "abcdef" and fail the row that expects "abc.".
        return s->at300;
    default:
        return nullptr;
    }
}

// One conversion case: the format and its argument bytes go in, the text and the number of bytes
// taken come out.
struct FormatRow {
    const char* name;
    std::string format;
    // Argument bytes packed without gaps, low byte first: {0x34, 0x12} prints as 1234 under `%x`.
    std::vector<uint8_t> area;
    // Decides the size of an address: at 400 a `%s` takes 8 bytes of the area, at 399 it takes 4.
    uint16_t version;
    std::string text;
    // Bytes taken from the area, not characters printed. A refused conversion takes none.
    size_t consumed;
};

// Address 0x100 in its low four bytes. The upper four are deliberately not zero: the row still
// expects "abc", so they are skipped yet counted as consumed.
const std::vector<uint8_t> kAddress100In8 = {0x00, 0x01, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE};

// The sums in the rows follow from the slot sizes: a plain integer or `%c` takes 2 bytes, an `l`
// or `L` form 4, an address 4 or 8. FlagsWidthAndPrecision thus takes 4 * 2 + 2 * 4 = 16. A
// conversion that does not fit takes nothing and the next one starts at the same place: with two
// bytes left, `%ld` prints nothing and `%d` then reads the 5.
std::vector<FormatRow> formatRows() {
    // 0xFFFB read as a signed 16-bit value is -5. With the 8-byte address behind it the row
    // consumes 10 bytes.
    std::vector<uint8_t> dAndS = {0xFB, 0xFF};
    dAndS.insert(dAndS.end(), kAddress100In8.begin(), kAddress100In8.end());
    return {
        {"DecimalAndTextOfVersion400", "%d %s", dAndS, 400, "-5 abc", 10},
        {"DecimalAndTextBelow400", "%d %s", {0xFB, 0xFF, 0x00, 0x01, 0, 0}, 399, "-5 abc", 6},
        {"SixteenBitForms",
         "%d %i %u %x",
         {0xFF, 0xFF, 0x02, 0, 0xFF, 0xFF, 0x34, 0x12},
         400,
         "-1 2 65535 1234",
         8},
        {"LongForms",
         "%ld %Li %lu %lx",
         {0xFE, 0xFF, 0xFF, 0xFF, 1, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x78, 0x56, 0x34, 0x12},
         400,
         "-2 65537 4294967295 12345678",
         16},
        {"CharacterFromLowByteOfItsSlot", "[%c]", {'A', 'Z'}, 400, "[A]", 2},
        {"FlagsWidthAndPrecision",
         "%05d|%-4d|%+d|%#x|%.2s|%6s",
         {7, 0, 7, 0, 7, 0, 0xAB, 0, 0x00, 0x01, 0, 0, 0x00, 0x01, 0, 0},
         399,
         "00007|7   |+7|0xab|ab|   abc",
         16},
        {"PercentPercent", "100%% sure", {}, 400, "100% sure", 0},
        {"FloatPrintsOnlyTheTextBeforeIt",
         "before %f",
         {1, 2, 3, 4, 5, 6, 7, 8},
         400,
         "before ",
         0},
        {"UpperCaseAndFloatFormsPrintNothing", "%D|%I|%U|%X|%e", {1, 0, 1, 0}, 400, "||||", 0},
        {"NullAddressPrintsNull", "%s", {0, 0, 0, 0}, 399, "null", 4},
        {"RefusedAddressPrintsNull", "%s", {0x99, 0, 0, 0}, 399, "null", 4},
        {"TextEndsAtItsReadableBytes", "%s.", {0x00, 0x03, 0, 0}, 399, "abc.", 4},
        {"PointerAsItsAddress", "%p", {0x00, 0x10, 0, 0, 9, 9, 9, 9}, 400, "0x1000", 8},
        {"WriteBackIsRefused", "a%nb", {1, 0, 0, 0, 0, 0, 0, 0}, 400, "ab", 0},
        {"StarWidthIsRefused", "%*d|%d", {5, 0}, 400, "|5", 2},
        {"WidthOfMoreThanThreeDigitsIsRefused", "%999999d", {5, 0}, 400, "", 0},
        {"PrecisionOfMoreThanThreeDigitsIsRefused", "%.1000d", {5, 0}, 400, "", 0},
        {"ShortAndLongLongAreRefused", "%hd%lld%hhx", {5, 0, 5, 0, 0, 0, 0, 0}, 400, "", 0},
        {"ReadsStopAtTheEndOfTheArea", "%d", {5}, 400, "", 0},
        {"ALaterSmallerConversionStillFits", "%ld%d", {5, 0}, 400, "5", 2},
        {"LoneTrailingPercent", "end%", {}, 400, "end", 0},
        {"TwoThousandCharacterFormatIsCut",
         std::string(2000, 'x'),
         {},
         400,
         std::string(999, 'x'),
         0},
        {"WideFieldIsCut", "ab%999d", {1, 0}, 400, "ab" + std::string(997, ' '), 2},
        {"LongTextIsCut", "%s", {0x00, 0x02, 0, 0}, 399, std::string(999, 's'), 4},
    };
}

class DbgFormatTable : public ::testing::TestWithParam<FormatRow> {};

TEST_P(DbgFormatTable, FormatsTheListedConversionsOnlyAndStaysInsideItsArea) {
    const FormatRow row = GetParam();
    // Must outlive the DbgFormat call, because the arguments carry its address to the resolver.
    Space space;
    // The area lies alone on the heap, so a read past its end is a sanitizer's fault.
    std::unique_ptr<uint8_t[]> area(new uint8_t[row.area.size() ? row.area.size() : 1]);
    // An empty vector may hand out a null pointer, which memcpy must not get even for a length of
    // 0.
    if (!row.area.empty()) std::memcpy(area.get(), row.area.data(), row.area.size());
    const DbgArgs args{area.get(), row.area.size(), row.version, resolve, &space};
    char out[TL_DEBUG_TEXT_SIZE];
    // No row expects 99, so a call that leaves the count unwritten fails the comparison below.
    size_t consumed = 99;
    DbgFormat(out, sizeof out, row.format.c_str(), args, &consumed);
    EXPECT_EQ(std::string(out), row.text);
    EXPECT_EQ(consumed, row.consumed);
}

INSTANTIATE_TEST_SUITE_P(Forms, DbgFormatTable, ::testing::ValuesIn(formatRows()),
                         [](const ::testing::TestParamInfo<FormatRow>& info) {
                             // The name becomes part of the test's name, so each row needs a
                             // different one made of letters, digits or underscores.
                             return std::string(info.param.name);
                         });

TEST(DbgFormat, CountsTheCharactersOfTheConversionsAndTakesNoResolver) {
    const uint8_t area[] = {12, 0, 0x00, 0x01, 0, 0};
    // Version 399 makes the address 4 bytes long, so `%d` and `%s` together use up exactly the 6
    // bytes.
    DbgArgs args{area, sizeof area, 399, nullptr, nullptr};
    char out[64];
    // The buffer holds ten characters but the result is 6: "12" and "null" count, the literal "ab"
    // and "cd" do not. Without a resolver an address prints as "null".
    EXPECT_EQ(DbgFormat(out, sizeof out, "ab%dcd%s", args), 6u);
    EXPECT_STREQ(out, "ab12cdnull");
    EXPECT_EQ(DbgFormat(out, sizeof out, nullptr, args), 0u);
    EXPECT_STREQ(out, "");
    // A size of 1 has room for the closing zero and nothing else.
    EXPECT_EQ(DbgFormat(out, 1, "abc", args), 0u);
    EXPECT_STREQ(out, "");
    args.area = nullptr; // an area without bytes, whatever its size says
    EXPECT_EQ(DbgFormat(out, sizeof out, "%d", args), 0u);
}

class DbgLines : public LegacyTest {
  protected:
    // The switch is set without naming a channel, so it would stay on for later tests. The log is
    // closed while the channel still exists, and both steps come before the base class clears up.
    void TearDown() override {
        DbgLineCloseLog(channel_.get());
        DbgLineSetLogSwitch(0);
        LegacyTest::TearDown();
    }
    std::unique_ptr<TLChannelContext> channel_ = std::make_unique<TLChannelContext>();
};

TEST_F(DbgLines, LineIsTracedAndWithTheSwitchOnLoggedPerChannel) {
    auto viewer = openViewer();
    ASSERT_TRUE(viewer);
    channel_->channelNumber = 3;
    // Old content under the name that channel number 3 leads to. It must survive while the switch
    // is off and be gone once the first line is logged.
    std::ofstream(tmp_.file("Debug3.log")) << "of an earlier run\n";
    const uint8_t area[] = {42, 0};
    const DbgArgs args{area, sizeof area, 400, nullptr, nullptr};

    DbgLine(channel_.get(), "value %d", &args, 7);
    // The first message to the viewer is not a line, so it has to be taken off before nextLine is
    // used.
    ASSERT_TRUE(viewer->receive(2000)); // the clear
    EXPECT_EQ(nextLine(*viewer), "DbgLine(7): value 42");
    // The channel keeps the bare text, without the "DbgLine(7): " prefix of the trace.
    EXPECT_STREQ(channel_->debugText, "value 42");
    EXPECT_EQ(file("Debug3.log"), "of an earlier run\n") << "no log while the switch is off";

    DbgLineSetLogSwitch(1);
    DbgLine(channel_.get(), "value %d", &args, 8);
    DbgLine(channel_.get(), "plain", nullptr, 9);
    EXPECT_EQ(nextLine(*viewer), "DbgLine(8): value 42");
    EXPECT_EQ(nextLine(*viewer), "Open DebugLine logfile Debug3.log\n");
    EXPECT_EQ(nextLine(*viewer), "DbgLine(9): plain");
    EXPECT_EQ(file("Debug3.log"), "DbgLine(8): value 42\nDbgLine(9): plain\n");
}

TEST_F(DbgLines, WithoutAChannelTheLineIsOnlyTraced) {
    auto viewer = openViewer();
    ASSERT_TRUE(viewer);
    DbgLineSetLogSwitch(1);
    // Null arguments are allowed: `%d` then finds no bytes and prints nothing, which leaves the
    // trailing blank in the expected line.
    DbgLine(nullptr, "no channel %d", nullptr, 1);
    ASSERT_TRUE(viewer->receive(2000));
    EXPECT_EQ(nextLine(*viewer), "DbgLine(1): no channel ");
    // The log's name is built from the channel's number, so without a channel there is no file
    // even with the switch on.
    EXPECT_TRUE(plat::filesMatching(tmp_.path(), "Debug*.log").empty());
}

TEST(ChannelNumber, OfTheBoundChannel) {
    TLChannelContext channel{};
    channel.channelNumber = 42;
    // `unbound` holds a null channel. It and a null handle both give 0xFFFF instead of a number.
    const TLChannelHandle bound{&channel}, unbound{};
    EXPECT_EQ(TLChannelNumber(&bound), 42);
    EXPECT_EQ(TLChannelNumber(&unbound), 0xFFFF);
    EXPECT_EQ(TLChannelNumber(nullptr), 0xFFFF);
}

} // namespace
} // namespace legacytest
