// Upload lines and the lenient decoder, with the expected text written out.
#include "vcicmd/Base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace vcicmd;

std::string lines(const std::vector<uint8_t>& bytes) {
    std::string out;
    appendUploadLines(out, bytes.data(), bytes.size(), true);
    return out;
}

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
    EXPECT_EQ(block, "-" + std::string(72, 'A') + "\n-AAAAAAAA\n");
}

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
    EXPECT_EQ(std::string(out.begin(), out.begin() + long(n)), GetParam().bytes);
}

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
    EXPECT_EQ(checkUploadLine("-YQ=="), UploadLine::Malformed);
    EXPECT_EQ(checkUploadLine("-" + full.substr(1)), UploadLine::Malformed);
    EXPECT_EQ(checkUploadLine("YQ*="), UploadLine::Malformed);
    EXPECT_EQ(checkUploadLine("Y=Q="), UploadLine::Malformed);
    EXPECT_EQ(checkUploadLine(full + "QQQQ"), UploadLine::Malformed);
}

} // namespace
