// The socketcand session as a table: commands split and merged in any way, malformed input,
// and the rules that make an identifier 29-bit.
#include "canbus/SocketcandSession.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace canbus {
namespace {

// Builds an 11-bit frame: no flags are passed, so the identifier format rests on the missing
// kCanFlagExtended alone. The length comes from the vector, so std11(0x7DF, {}) is a frame without
// data.
CanFrame std11(uint32_t id, std::vector<uint8_t> d) {
    return makeCanFrame(id, d.data(), uint8_t(d.size()));
}
// Differs from std11 in the flag and not in the number: ext29(0x123, {1}) and std11(0x123, {1})
// carry the same id and data, yet are different frames on a bus.
CanFrame ext29(uint32_t id, std::vector<uint8_t> d) {
    return makeCanFrame(id, d.data(), uint8_t(d.size()), kCanFlagExtended);
}

struct ScRow {
    const char* name;
    // The split is part of the test: each element becomes one feed call, so a command may begin in
    // one segment and end in a later one.
    std::vector<std::string> segments; // as they arrive from TCP
    // The replies to all segments run together, in the order the commands were finished.
    std::string reply;
    // What must reach the bus, in order. Frames the bus refuses do not belong here.
    std::vector<CanFrame> frames;
};
// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of ScRow. Without it a failing row would be printed as raw bytes instead of its name.
void PrintTo(const ScRow& r, std::ostream* os) {
    *os << r.name;
}

class SocketcandTable : public ::testing::TestWithParam<ScRow> {};

// Each row gets a session of its own, so an open bus or a half-read command cannot leak from one
// row into the next.
TEST_P(SocketcandTable, RepliesAndFrames) {
    const ScRow& r = GetParam();
    std::vector<CanFrame> sent;
    std::vector<std::string> opened;
    CSocketcandSession s({[&](std::string_view bus) {
                              opened.emplace_back(bus);
                              // Two names are accepted so that OpenTwice can ask for a second bus
                              // that would open by itself: its error then comes from the session's
                              // state and not from an unknown name.
                              return bus == "can0" || bus == "vcan1";
                          },
                          [&](const CanFrame& f) {
                              // The refused frame is not recorded, which is why the BusQueueFull
                              // row expects the error reply and an empty frame list.
                              if (f.id == 0x666) return false; // stands for a full bus queue
                              sent.push_back(f);
                              return true;
                          }});
    // One string serves all segments, because feed appends to it: kOpen followed by a second open
    // gives "< ok >< error a bus is open already >".
    std::string reply;
    for (const auto& seg : r.segments)
        s.feed(reinterpret_cast<const uint8_t*>(seg.data()), seg.size(), reply);
    EXPECT_EQ(reply, r.reply);
    // Must be an ASSERT: the loop below indexes r.frames with the count of sent, and a shorter
    // list would be read past its end.
    ASSERT_EQ(sent.size(), r.frames.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_TRUE(canFrameSameContent(sent[i], r.frames[i])) << i;
        // Compared separately so that a wrong choice between 11 and 29 bits shows up as a flag
        // difference.
        EXPECT_EQ(sent[i].flags, r.frames[i].flags) << i;
    }
}

// A std::string and not a literal, because rows such as MergedSends join it to further text with
// +.
const std::string kOpen = "< open can0 >";

// The lambda at the end turns the row name into the test name, so names must be unique and made of
// letters and digits. A send that succeeds has no reply: MergedSends sends three frames and
// expects just the "< ok >" of the open.
INSTANTIATE_TEST_SUITE_P(
    Commands, SocketcandTable,
    ::testing::Values(
        ScRow{"OpenAndRawMode", {"< open can0 >< rawmode >"}, "< ok >< ok >", {}},
        ScRow{"SplitInsideWords",
              {"< op", "en ca", "n0 >", "< raw", "mode", " >"},
              "< ok >< ok >",
              {}},
        ScRow{"SplitAtEveryByteBoundary",
              {"<", " ", "s", "end 12", "3 2 a", "a b", "b", " ", ">"},
              "< error no bus open >",
              {}},
        ScRow{"MergedSends",
              {kOpen + "< send 123 2 11 22 >< send 7DF 0 >\r\n< send 7e0 8 2 10 3 0 0 0 0 0 >"},
              "< ok >",
              {std11(0x123, {0x11, 0x22}), std11(0x7DF, {}),
               std11(0x7E0, {2, 0x10, 3, 0, 0, 0, 0, 0})}},
        ScRow{"SendWorksInBcmModeToo", {kOpen, "< send 1 1 ff >"}, "< ok >", {std11(1, {0xFF})}},
        // Eight digits make a 29-bit identifier; so does any value above 0x7FF (python-can).
        ScRow{"EightDigitsAre29Bit",
              {kOpen, "< send 00000123 1 01 >"},
              "< ok >",
              {ext29(0x123, {1})}},
        ScRow{"ShortIdAbove7FFIs29Bit",
              {kOpen, "< send 18DAF110 3 2 10 3 >< send 800 0 >"},
              "< ok >",
              {ext29(0x18DAF110, {2, 0x10, 3}), ext29(0x800, {})}},
        ScRow{"ThreeDigits7FFStays11Bit", {kOpen, "< send 7FF 0 >"}, "< ok >", {std11(0x7FF, {})}},
        ScRow{
            "IdAbove29Bits", {kOpen, "< send 20000000 0 >"}, "< ok >< error bad identifier >", {}},
        ScRow{
            "IdNineDigits", {kOpen, "< send 000000123 0 >"}, "< ok >< error bad identifier >", {}},
        ScRow{"LengthNine",
              {kOpen, "< send 123 9 1 2 3 4 5 6 7 8 9 >"},
              "< ok >< error bad length >",
              {}},
        ScRow{"TooFewBytes",
              {kOpen, "< send 123 3 1 2 >"},
              "< ok >< error data bytes do not match the length >",
              {}},
        ScRow{"TooManyBytes",
              {kOpen, "< send 123 1 1 2 >"},
              "< ok >< error data bytes do not match the length >",
              {}},
        ScRow{"BadByte",
              {kOpen, "< send 123 1 1ff >< send 123 1 zz >"},
              "< ok >< error bad data byte >< error bad data byte >",
              {}},
        ScRow{"SendWithoutArguments",
              {kOpen, "< send >"},
              "< ok >< error send needs an identifier and a length >",
              {}},
        ScRow{
            "UnknownBus", {"< open can9 >< open can0 >"}, "< error could not open bus >< ok >", {}},
        ScRow{"OpenTwice", {kOpen, "< open vcan1 >"}, "< ok >< error a bus is open already >", {}},
        ScRow{"RawModeBeforeOpen", {"< rawmode >"}, "< error no bus open >", {}},
        ScRow{"UnknownAndEmptyCommands",
              {"< frobnicate >< >< echo >"},
              "< error unknown command >< error empty command >< echo >",
              {}},
        ScRow{"TextOutsideCommandsOncePerStretch",
              {"hello", " world ", kOpen},
              "< error text outside a command >< ok >",
              {}},
        ScRow{"UnterminatedThenNewCommand",
              {"< send 1 0 ", kOpen},
              "< error unterminated command >< ok >",
              {}},
        ScRow{"OverlongCommand",
              {"< send " + std::string(300, '1') + " >", kOpen},
              "< error command too long >< ok >",
              {}},
        ScRow{"BusQueueFull", {kOpen, "< send 666 0 >"}, "< ok >< error bus queue full >", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SocketcandSession, FramesOnlyInRawModeInSocketcandFormat) {
    CSocketcandSession s(
        {[](std::string_view) { return true; }, [](const CanFrame&) { return true; }});
    std::string out;
    // The byte 0xAB is there to pin upper-case hex digits in the output.
    const CanFrame a = std11(0x123, {0x11, 0x22, 0xAB});
    // Before a bus is open a delivered frame must leave no text; the comparison after the second
    // deliver covers this call too.
    s.deliver(a, 5'000'001, out);
    const std::string cmds = "< open can0 >";
    s.feed(reinterpret_cast<const uint8_t*>(cmds.data()), cmds.size(), out);
    s.deliver(a, 5'000'001, out);
    EXPECT_EQ(out, "< ok >"); // BCM mode: no raw frames
    const std::string raw = "< rawmode >";
    s.feed(reinterpret_cast<const uint8_t*>(raw.data()), raw.size(), out);
    // Drops the reply to rawmode so that the next comparison sees nothing but frames.
    out.clear();
    // Microseconds become seconds with six decimals: 1'700'000'000'000'042 is written as
    // 1700000000.000042, so the leading zeros of the fraction have to be kept.
    s.deliver(a, 1'700'000'000'000'042ull, out);
    // A frame without data still gets the blank before its empty data field, hence the two blanks
    // before ">" in the expected text.
    s.deliver(ext29(0x18DAF110, {}), 12'500'000, out);
    EXPECT_EQ(out, "< frame 123 1700000000.000042 1122AB >< frame 18DAF110 12.500000  >");
    const std::string bcm = "< bcmmode >";
    out.clear();
    s.feed(reinterpret_cast<const uint8_t*>(bcm.data()), bcm.size(), out);
    // Going back to bcmmode must stop the frames again, so the reply to the command is all that is
    // left in out.
    s.deliver(a, 0, out);
    EXPECT_EQ(out, "< ok >");
}

} // namespace
} // namespace canbus
