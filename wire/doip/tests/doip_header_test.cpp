/*
 * Pins down the header functions with literal byte sequences, so a change in byte order or field
 * position shows up as a failure. Two parameterised suites run tables of buffers through
 * checkHeader and its stricter form checkEntityHeader; the plain tests after them cover datagrams,
 * NACK bytes, header writing and fixed lengths. Each test builds its own buffers, so their order
 * does not matter.
 */
#include "doip/doip_header.h"

#include <gtest/gtest.h>

#include <vector>

using namespace doipwire;

namespace {

// One buffer with the expected result and the expected parsed fields. Where no header is parsed,
// type and length hold the defaults 0xFFFF and 0, which proves that the output was left cleared.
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

// Version 0x01 needs the inverse 0xFE, so 0xFF fails in InverseWrong. PayloadMissing declares 8 +
// 5 = 13 bytes and has 10, yet its type and length are still expected, because the fields are
// filled before the sizes are compared. The row names become test name suffixes, so they must be
// unique and hold no spaces or punctuation.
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

// What a tester takes from an entity: the versions of the standard's editions with a matching
// inverse; the rest is refused, the length never read.
struct EntityRow {
    const char* name;
    std::vector<uint8_t> bytes;
    HeaderCheck result;
};

class EntityHeaderTest : public testing::TestWithParam<EntityRow> {};

TEST_P(EntityHeaderTest, RefusesVersionsItDoesNotSupport) {
    const EntityRow& row = GetParam();
    Header h;
    EXPECT_EQ(checkEntityHeader(row.bytes.data(), row.bytes.size(), h), row.result);
    // checkHeader has already stored the type of a row such as VersionFive (0x0006) when the
    // version is refused, so 0xFFFF shows that checkEntityHeader cleared the output again.
    if (row.result == kInvalid) {
        EXPECT_EQ(h.type, 0xFFFF);
    }
}

// The rows with a refused version carry a matching inverse (0x05 with 0xFA), so the version limit
// alone can reject them; InverseWrong has a supported version and fails on the inverse instead.
// ShortBufferNotJudged has version 0x07 but only three bytes, too few for a verdict.
INSTANTIATE_TEST_SUITE_P(
    Rows, EntityHeaderTest,
    testing::Values(EntityRow{"VersionOne", {0x01, 0xFE, 0x00, 0x06, 0, 0, 0, 0}, kComplete},
                    EntityRow{"VersionTwo", {0x02, 0xFD, 0x00, 0x06, 0, 0, 0, 0}, kComplete},
                    EntityRow{"VersionThree", {0x03, 0xFC, 0x00, 0x06, 0, 0, 0, 0}, kComplete},
                    EntityRow{"VersionFive", {0x05, 0xFA, 0x00, 0x06, 0, 0, 0, 0}, kInvalid},
                    EntityRow{"VersionSeven", {0x07, 0xF8, 0x80, 0x01, 0, 0, 0, 0}, kInvalid},
                    EntityRow{"VersionNine", {0x09, 0xF6, 0x00, 0x04, 0, 0, 0, 0}, kInvalid},
                    EntityRow{"VersionFF", {0xFF, 0x00, 0x00, 0x06, 0, 0, 0, 0}, kInvalid},
                    EntityRow{"VersionZero", {0x00, 0xFF, 0x00, 0x06, 0, 0, 0, 0}, kInvalid},
                    EntityRow{"InverseWrong", {0x02, 0xFE, 0x00, 0x06, 0, 0, 0, 0}, kInvalid},
                    EntityRow{"ShortBufferNotJudged", {0x07, 0xF8, 0x00}, kIncomplete}),
    [](const testing::TestParamInfo<EntityRow>& i) { return i.param.name; });

TEST(EntityDatagram, HoldsExactlyOneMessage) {
    std::vector<uint8_t> d = {0x02, 0xFD, 0x00, 0x04, 0, 0, 0, 33};
    // Zero-fills the payload up to 41 bytes, the 8 + 33 that the header declares.
    d.resize(8 + 33);
    Header h;
    EXPECT_TRUE(isWholeEntityDatagram(d.data(), d.size(), h));
    EXPECT_EQ(h.length, 33u);
    // A length that claims more than the datagram holds, or less.
    for (uint32_t length : {0xFFFFFFFFu, 34u, 32u}) {
        // Against the 41 bytes held, a length of 34 makes 42 and is incomplete, while 32 makes 40
        // and leaves a byte over (kMore). Neither counts as a whole datagram.
        put32(d.data() + 4, length);
        EXPECT_FALSE(isWholeEntityDatagram(d.data(), d.size(), h)) << length;
    }
    // The correct length is restored and the inverse changed along with the version, so the
    // unsupported version 0x07 is the only reason left for a refusal.
    put32(d.data() + 4, 33);
    d[0] = 0x07;
    d[1] = 0xF8;
    EXPECT_FALSE(isWholeEntityDatagram(d.data(), d.size(), h));
}

TEST(HeaderNack, IsNineBytesInTheSendersVersion) {
    const auto m = headerNackBytes(0x01, kNackPattern);
    EXPECT_EQ(std::vector<uint8_t>(m.begin(), m.end()),
              (std::vector<uint8_t>{0x01, 0xFE, 0x00, 0x00, 0, 0, 0, 1, 0x00}));
    const auto n = headerNackBytes(0x02, kNackInvalidLength);
    EXPECT_EQ(std::vector<uint8_t>(n.begin(), n.end()),
              (std::vector<uint8_t>{0x02, 0xFD, 0x00, 0x00, 0, 0, 0, 1, 0x04}));
}

TEST(HeaderWrite, EncodesVersionInverseTypeAndLength) {
    uint8_t out[8];
    writeHeader(out, 0x02, 0x8001, 0x01020304);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8),
              (std::vector<uint8_t>{0x02, 0xFD, 0x80, 0x01, 1, 2, 3, 4}));
    Header h;
    // Only the eight header bytes are passed while a large payload is declared, hence kIncomplete;
    // the length is readable all the same, which closes the round trip from writeHeader.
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
    // This type has no case of its own in the switch and takes the default of 0.
    EXPECT_EQ(fixedPayloadLength(kAliveCheckRequest), 0u);
}

} // namespace
