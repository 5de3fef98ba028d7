// Upload lines and the lenient decoder, with the expected text written out.
#include "vcicmd/Base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace vcicmd;

// Encodes the bytes as a final block, so the last line carries no minus.
std::string lines(const std::vector<uint8_t>& bytes) {
    std::string out;
    appendUploadLines(out, bytes.data(), bytes.size(), true);
    return out;
}

// Fixes the line format at the piece limit. 54 bytes become 72 characters and an LF, 73 in all.
// With 55 bytes the first line also gets a minus, so the second starts at offset 74 and holds the
// one byte left. Even no bytes at all produce an empty last line.
TEST(UploadLines, PiecesOf54BytesWithMinusOnAllButTheLast) {
    EXPECT_EQ(lines({}), "\n");
    const std::string l54 = lines(std::vector<uint8_t>(54, 'a'));
    EXPECT_EQ(l54.size(), 73u);
    EXPECT_NE(l54.front(), '-');
    const std::string l55 = lines(std::vector<uint8_t>(55, 'a'));
    EXPECT_EQ(l55.front(), '-');
    EXPECT_EQ(l55.substr(74), "YQ==\n");
    // Two bytes left, the second above 0x7F.
    EXPECT_EQ(lines({0x12, 0xF0}), "EvA=\n");
    std::string block;
    appendUploadLines(block, std::vector<uint8_t>(60, 0).data(), 60, false);
    // With more blocks to follow, the short final piece carries a minus as well: 54 zero bytes
    // give 72 letters, the other six give eight.
    EXPECT_EQ(block, "-" + std::string(72, 'A') + "\n-AAAAAAAA\n");
}

// The lines are written after text already in the string; every length up to three pieces and
// a bit comes back through the decoder and the line check, for a last block and for the whole
// pieces of a block that more follow.
TEST(UploadLines, EveryLengthAppendsBehindEarlierTextAndDecodesBack) {
    for (bool last : {false, true}) {
        for (size_t n = 0; n <= 3 * kUploadPieceBytes + 5; ++n) {
            // A block that others follow is tried with whole pieces only, because a shorter line
            // with a minus does not pass checkUploadLine.
            if (!last && n % kUploadPieceBytes != 0) continue;
            std::vector<uint8_t> bytes(n);
            // 37 is odd, so the up to 167 values are all different and a lost or swapped piece
            // cannot go unnoticed.
            for (size_t i = 0; i < n; ++i)
                bytes[i] = uint8_t(i * 37 + 11);
            std::string out = "FILE UPLOAD x\n";
            appendUploadLines(out, bytes.data(), n, last);
            const std::string text = out.substr(14);
            ASSERT_EQ(out.substr(0, 14), "FILE UPLOAD x\n");
            // The decoder keeps one byte of its room for a NUL, so n bytes need room for n + 1.
            std::vector<uint8_t> back(n + 1);
            ASSERT_EQ(base64Decode(text, back.data(), n + 1), n) << n << " last " << last;
            back.resize(n);
            EXPECT_EQ(back, bytes) << n << " last " << last;
            size_t lineCount = 0;
            for (size_t at = 0; at < text.size(); ++lineCount) {
                const size_t lf = text.find('\n', at);
                ASSERT_NE(lf, std::string::npos) << n;
                const UploadLine kind = checkUploadLine(std::string_view(text).substr(at, lf - at));
                const bool lastLine = lf + 1 == text.size();
                // The && binds before the ?:, so Last is expected only on the final line of a last
                // block.
                EXPECT_EQ(kind, lastLine && last ? UploadLine::Last : UploadLine::More)
                    << n << " last " << last << " line " << lineCount;
                at = lf + 1;
            }
            const size_t pieces = (n + kUploadPieceBytes - 1) / kUploadPieceBytes;
            // The division above rounds up, 55 bytes making two pieces. Zero bytes make none, yet
            // a last block still writes its one empty line.
            EXPECT_EQ(lineCount, n == 0 && last ? 1 : pieces) << n;
        }
    }
}

// room is the capacity told to the decoder, and bytes is what must come out within it.
struct DecodeRow {
    const char* name;
    std::string text;
    size_t room;
    std::string bytes;
};

class Decode : public ::testing::TestWithParam<DecodeRow> {};

TEST_P(Decode, Bytes) {
    std::vector<uint8_t> out(GetParam().room + 4, 0xEE);
    const size_t n = base64Decode(GetParam().text, out.data(), GetParam().room);
    // Only the returned count of bytes is compared, so a NUL behind them does not matter.
    EXPECT_EQ(std::string(out.begin(), out.begin() + long(n)), GetParam().bytes);
}

// The name of a row becomes part of the test name, so it must be unique and made of letters,
// digits or underscores. In the last row six bytes would decode, but room 4 leaves space for
// three.
INSTANTIATE_TEST_SUITE_P(Cases, Decode,
                         ::testing::Values(DecodeRow{"LineEndsAndMinusSkipped", "-YWJj\nZGVm\n", 16,
                                                     "abcdef"},
                                           DecodeRow{"OnePadding", "YWI=", 16, "ab"},
                                           DecodeRow{"TwoPaddings", "YQ==", 16, "a"},
                                           DecodeRow{"IncompleteGroupDropped", "YWJjZA", 16, "abc"},
                                           DecodeRow{"StopsAtPaddedGroup", "YQ==YWJj", 16, "a"},
                                           DecodeRow{"RoomKeepsOneForNul", "YWJjZGVm", 4, "abc"}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(UploadLineCheck, Table) {
    const std::string full(72, 'Q');
    EXPECT_EQ(checkUploadLine("-" + full), UploadLine::More);
    EXPECT_EQ(checkUploadLine(full), UploadLine::Last);
    EXPECT_EQ(checkUploadLine("YQ=="), UploadLine::Last);
    EXPECT_EQ(checkUploadLine(""), UploadLine::Last);
    // A minus demands a full line of 72 characters, so a padded or a 71-character one is malformed
    // behind it.
    EXPECT_EQ(checkUploadLine("-YQ=="), UploadLine::Malformed);
    EXPECT_EQ(checkUploadLine("-" + full.substr(1)), UploadLine::Malformed);
    EXPECT_EQ(checkUploadLine("YQ*="), UploadLine::Malformed);
    // Padding may stand only at the end of a group, and 76 characters exceed the line limit.
    EXPECT_EQ(checkUploadLine("Y=Q="), UploadLine::Malformed);
    EXPECT_EQ(checkUploadLine(full + "QQQQ"), UploadLine::Malformed);
}

} // namespace
