// The slcan session as a table: bytes in (in any cut), reply text and frames out.
#include "canbus/SlcanSession.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace canbus {
namespace {

// One case: the bytes fed in, the exact reply text and the frames passed to the bus. A reply of
// "\a" is a refusal and has no carriage return after it.
struct SlcanRow {
    const char* name;
    std::string in;
    std::string reply;
    std::vector<CanFrame> frames; // handed to the bus, in order
    bool txAck = true;
    // Makes the bus callback refuse each frame, which the session must answer with a bell.
    bool busFull = false;
};
// GoogleTest finds this by argument lookup and prints the row's name instead of its raw bytes.
void PrintTo(const SlcanRow& r, std::ostream* os) {
    *os << r.name;
}

CanFrame f11(uint32_t id, std::vector<uint8_t> d) {
    return makeCanFrame(id, d.data(), uint8_t(d.size()));
}
CanFrame f29(uint32_t id, std::vector<uint8_t> d) {
    return makeCanFrame(id, d.data(), uint8_t(d.size()), kCanFlagExtended);
}
// Sets the length without data, since a remote frame only states how many bytes it asks for.
CanFrame remote(uint32_t id, uint8_t len, uint8_t flags = 0) {
    CanFrame f;
    f.id = id;
    f.len = len;
    f.flags = uint8_t(kCanFlagRemote | flags);
    return f;
}

struct SessionRun {
    std::string reply;
    std::vector<CanFrame> frames;
};

// Feeds the row to a fresh session in pieces of at most cut bytes and collects replies and frames.
// The cut must be above zero, or the loop would not advance.
SessionRun runSession(const SlcanRow& r, size_t cut) {
    SessionRun out;
    CSlcanSession s(
        [&](const CanFrame& f) {
            // A refused frame is not recorded, so such a row expects an empty frame list.
            if (r.busFull) return false;
            out.frames.push_back(f);
            return true;
        },
        r.txAck);
    const auto* p = reinterpret_cast<const uint8_t*>(r.in.data());
    for (size_t i = 0; i < r.in.size(); i += cut)
        s.feed(p + i, std::min(cut, r.in.size() - i), out.reply);
    return out;
}

class SlcanTable : public ::testing::TestWithParam<SlcanRow> {};

// Every row is fed whole, byte by byte and in 3-byte pieces: the result must not change.
TEST_P(SlcanTable, RepliesAndFrames) {
    const SlcanRow& r = GetParam();
    // An empty input would give a cut of 0, so 1 is used instead. With 3, "C\rS6\rO\r" arrives as
    // "C\rS", "6\rO" and "\r", which splits a command from its argument.
    for (size_t cut : {r.in.size() ? r.in.size() : 1, size_t(1), size_t(3)}) {
        const SessionRun got = runSession(r, cut);
        EXPECT_EQ(got.reply, r.reply) << "cut " << cut;
        // Must stop the test on a mismatch, because the loop below indexes both lists by the
        // expected size.
        ASSERT_EQ(got.frames.size(), r.frames.size()) << "cut " << cut;
        for (size_t i = 0; i < r.frames.size(); ++i) {
            EXPECT_TRUE(canFrameSameContent(got.frames[i], r.frames[i])) << "frame " << i;
            EXPECT_EQ(got.frames[i].flags, r.frames[i].flags) << "frame " << i;
        }
    }
}

// Names become test names, so they must be unique and use only letters and digits. The limit rows
// sit just past the edge: t8000 is id 0x800 with length 0, one above 7FF, and T200000000 is id
// 0x20000000, one above the largest 29-bit id. BinaryGarbage passes its length of 4 because the
// text begins with a zero byte, which would otherwise end the string at once.
INSTANTIATE_TEST_SUITE_P(
    Commands, SlcanTable,
    ::testing::Values(
        SlcanRow{"PythonCanOpenSequence", "C\rS6\rO\r", "\r\r\r", {}},
        SlcanRow{"RepeatedOpenTolerated", "O\rO\r", "\r\r", {}},
        SlcanRow{"VersionAndSerial", "V\rN\r", "V1013\rN0001\r", {}},
        SlcanRow{"StandardFrameAcked", "O\rt1232AABB\r", "\rz\r", {f11(0x123, {0xAA, 0xBB})}},
        SlcanRow{"ExtendedFrameAcked",
                 "O\rT18DAF11080210030000000000\r",
                 "\rZ\r",
                 {f29(0x18DAF110, {0x02, 0x10, 0x03, 0, 0, 0, 0, 0})}},
        // A 29-bit frame keeps its format even with a small identifier.
        SlcanRow{"ExtendedSmallId", "O\rT000000010\r", "\rZ\r", {f29(1, {})}},
        SlcanRow{"LowerCaseHex", "O\rt7df3a1b2c3\r", "\rz\r", {f11(0x7DF, {0xA1, 0xB2, 0xC3})}},
        SlcanRow{"RemoteFrames",
                 "O\rr1234\rR18DB33F18\r",
                 "\rz\rZ\r",
                 {remote(0x123, 4), remote(0x18DB33F1, 8, kCanFlagExtended)}},
        SlcanRow{"NoAcksOption",
                 "O\rt1230\rT000001000\r",
                 "\r\r\r",
                 {f11(0x123, {}), f29(0x100, {})},
                 false},
        SlcanRow{"CrLfLineEnds", "O\r\nt1230\r\n", "\rz\r", {f11(0x123, {})}},
        SlcanRow{"EmptyLine", "\r", "\r", {}}, SlcanRow{"FrameWhileClosed", "t1230\r", "\a", {}},
        SlcanRow{"FrameAfterClose", "O\rC\rt1230\r", "\r\r\a", {}},
        SlcanRow{"ListenOnlyRefusesFrames", "L\rt1230\rC\r", "\r\a\r", {}},
        SlcanRow{"BitRateOnlyWhileClosed", "O\rS6\rC\rS9\rS\r", "\r\a\r\a\a", {}},
        SlcanRow{"StatusFlagsWhileOpen", "F\rO\rF\r", "\a\rF00\r", {}},
        SlcanRow{"TimeStampsOffOnly", "Z0\rZ1\r", "\r\a", {}},
        SlcanRow{"StandardIdAbove7FF", "O\rt8000\r", "\r\a", {}},
        SlcanRow{"ExtendedIdAbove29Bits", "O\rT200000000\r", "\r\a", {}},
        SlcanRow{"LengthNine", "O\rt1239\r", "\r\a", {}},
        SlcanRow{"DataShorterThanLength", "O\rt1232AA\r", "\r\a", {}},
        SlcanRow{"DataLongerThanLength", "O\rt1231AABB\r", "\r\a", {}},
        SlcanRow{"BadHexDigit", "O\rt12G0\rt1231XY\r", "\r\a\a", {}},
        SlcanRow{"UnknownCommand", "Q\rO1\r", "\a\a", {}},
        SlcanRow{"BinaryGarbage", std::string("\x00\xff\x80\r", 4), "\a", {}},
        // An overlong line gets one bell and the session goes on.
        SlcanRow{"OverlongLine",
                 "O\r" + std::string(200, '1') + "\rt1230\r",
                 "\r\az\r",
                 {f11(0x123, {})}},
        SlcanRow{"BusRefusesFrame", "O\rt1230\r", "\r\a", {}, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Covers the other direction, from bus to text. A frame that arrives before the open command
// produces no text and is not kept for later.
TEST(SlcanSession, DeliversTextOnlyWhileOpen) {
    CSlcanSession s([](const CanFrame&) { return true; });
    std::string out;
    s.deliver(f11(0x123, {1}), out);
    EXPECT_EQ(out, "");
    const std::string open = "O\r";
    s.feed(reinterpret_cast<const uint8_t*>(open.data()), open.size(), out);
    // Drops the carriage return that answered the open command, so that only frame text is
    // compared.
    out.clear();
    s.deliver(f11(0x123, {0xDE, 0xAD}), out);
    s.deliver(f29(0x18DAF110, {0x02, 0x10, 0x03}), out);
    s.deliver(remote(0x7DF, 8), out);
    s.deliver(remote(0x1FFFFFFF, 0, kCanFlagExtended), out);
    s.deliver(f11(0x000, {}), out);
    // Texts are appended in call order. The remote frame r7DF8 ends after its length digit, and id
    // 0 is still written with three digits, then length 0.
    EXPECT_EQ(out, "t1232DEAD\rT18DAF1103021003\rr7DF8\rR1FFFFFFF0\rt0000\r");
}

} // namespace
} // namespace canbus
