#include "doip/doip_header.h"

#include <gtest/gtest.h>

#include <vector>

using namespace doipwire;

namespace {

struct CheckRow {
    const char* name;
    std::vector<uint8_t> bytes;
    HeaderCheck result;
    uint16_t type;
    uint32_t length;
};

class HeaderCheckTest : public testing::TestWithParam<CheckRow> {};

TEST_P(HeaderCheckTest, ClassifiesBuffer) {
    const CheckRow& row = GetParam();
    Header h;
    EXPECT_EQ(checkHeader(row.bytes.data(), row.bytes.size(), h), row.result);
    EXPECT_EQ(h.type, row.type);
    EXPECT_EQ(h.length, row.length);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, HeaderCheckTest,
    testing::Values(
        CheckRow{"VersionTwo",
                 {0x02, 0xFD, 0x80, 0x01, 0, 0, 0, 4, 0x0E, 0x80, 0x10, 0x10},
                 kComplete,
                 0x8001,
                 4},
        CheckRow{"InverseWrong",
                 {0x01, 0xFF, 0x80, 0x01, 0, 0, 0, 4, 0x0E, 0x80, 0x10, 0x10},
                 kInvalid,
                 0xFFFF,
                 0},
        CheckRow{"AliveCheck", {0x01, 0xFE, 0x00, 0x07, 0, 0, 0, 0}, kComplete, 7, 0},
        CheckRow{"AliveCheckThenMore", {0x01, 0xFE, 0x00, 0x07, 0, 0, 0, 0, 1, 2, 3}, kMore, 7, 0},
        // The length field of a short buffer is not read (its bytes are missing).
        CheckRow{"SevenBytes", {0x01, 0xFE, 0x00, 0x07, 0xFF, 0xFF, 0xFF}, kIncomplete, 0xFFFF, 0},
        CheckRow{"PayloadMissing",
                 {0x01, 0xFE, 0x80, 0x01, 0, 0, 0, 5, 0x0E, 0x80},
                 kIncomplete,
                 0x8001,
                 5},
        // 8 + 0xFFFFFFF9 wraps to 1 in 32 bits: must still count as incomplete.
        CheckRow{"LengthNearWrap",
                 {0x01, 0xFE, 0x80, 0x01, 0xFF, 0xFF, 0xFF, 0xF9, 0},
                 kIncomplete,
                 0x8001,
                 0xFFFFFFF9}),
    [](const testing::TestParamInfo<CheckRow>& i) { return i.param.name; });

TEST(HeaderWrite, EncodesVersionInverseTypeAndLength) {
    uint8_t out[8];
    writeHeader(out, 0x02, 0x8001, 0x01020304);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8),
              (std::vector<uint8_t>{0x02, 0xFD, 0x80, 0x01, 1, 2, 3, 4}));
    Header h;
    EXPECT_EQ(checkHeader(out, 8, h), kIncomplete);
    EXPECT_EQ(h.length, 0x01020304u);
}

TEST(FixedPayload, CountsFieldsBeforeOptionalOnes) {
    EXPECT_EQ(fixedPayloadLength(kHeaderNack), 1u);
    EXPECT_EQ(fixedPayloadLength(kAnnouncement), 32u);
    EXPECT_EQ(fixedPayloadLength(kRoutingResponse), 5u);
    EXPECT_EQ(fixedPayloadLength(kDiagnostic), 4u);
    EXPECT_EQ(fixedPayloadLength(kDiagnosticAck), 5u);
    EXPECT_EQ(fixedPayloadLength(kDiagnosticNack), 5u);
    EXPECT_EQ(fixedPayloadLength(kAliveCheckRequest), 0u);
}

} // namespace
