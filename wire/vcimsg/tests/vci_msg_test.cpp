/*
 * Checks the message encoders and decoders against fixed byte sequences, then against broken and
 * borderline input. The golden tests encode a struct, compare the bytes and, for several messages,
 * decode them again, so a mistake made alike in both directions still shows up. The refusal tests
 * derive most of their input from the same constants by cutting or patching them at fixed offsets.
 * Decoded structs point into the byte vectors, which therefore have to outlive them.
 */
#include "vcimsg/vci_msg.h"

#include <cstring>
#include <memory>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Runs an encoder that takes a single message struct and returns exactly the bytes it reported. An
// encoder that refuses returns 0, which shows up as an empty vector. Those for primitives, filters
// and info texts have other signatures and are called directly.
template <class M> Bytes enc(size_t (*fn)(uint8_t*, size_t, const M&), const M& m) {
    uint8_t buf[512];
    size_t n = fn(buf, sizeof buf, m);
    return Bytes(buf, buf + n);
}

// Decodes and checks the result code in one step. The returned struct may point into b, so pass a
// named vector when its data is read later; a temporary is enough for plain numbers within the
// same expression.
VCI_tPcMsg decodePc(const Bytes& b, VCI_eDecode expect = VCI_DEC_OK) {
    VCI_tPcMsg m{};
    EXPECT_EQ(VCI_eDecodePcMsg(b.data(), b.size(), &m), expect);
    return m;
}

// The same for engine messages, with the same lifetime rule for the response data.
VCI_tEngineMsg decodeEngine(const Bytes& b, VCI_eDecode expect = VCI_DEC_OK) {
    VCI_tEngineMsg m{};
    EXPECT_EQ(VCI_eDecodeEngineMsg(b.data(), b.size(), &m), expect);
    return m;
}

const Bytes kOpen = {0x00, 0x05, 0x06, 0x0E, 0x06, 0x01};
// 53 bytes long. The refusal cases patch it at offsets 20, 24, 28, 39 and 43, so a change of its
// layout has to be carried over to them.
const Bytes kCop = {0x02, 0x03, 0x11, 0x22, 0x33, 0x44, 0x00, 0x00, 0x00, 0x0A, 0xFF,
                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0x03, 0x04, 0x00, 0x00,
                    0x00, 0x03, 0x00, 0x00, 0x00, 0x02, 0x01, 0x22, 0xF1, 0x90, 0xAB,
                    0xCD, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x01, 0x00,
                    0x00, 0x00, 0x01, 0xFF, 0x62, 0x00, 0x00, 0x07, 0xE8};
// 37 bytes: a header of 34 and 3 data bytes. The refusal cases rely on the data length standing at
// offset 30.
const Bytes kRsp = {0x03, 0x00, 0x00, 0x00, 0x00, 0x10, 0xFF, 0xFF, 0xFF, 0xFE, 0x00, 0x00, 0x00,
                    0x07, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x04, 0x00, 0x00,
                    0x07, 0xE8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x62, 0xF1, 0x90};

TEST(VciMsgGolden, OpenAndClose) {
    EXPECT_EQ(enc(VCI_uiEncodeOpen, VCI_tOpen{5, 6, 14, 0x06, 1}), kOpen);
    VCI_tPcMsg m = decodePc(kOpen);
    EXPECT_EQ(m.cmd, VCI_CMD_OPEN);
    EXPECT_EQ(m.open.link, 5);
    EXPECT_EQ(m.open.bus1, 6);
    EXPECT_EQ(m.open.bus2, 14);
    // The literal 0x06 given to the encoder has to equal these two flags combined, which ties the
    // constants to the wire value.
    EXPECT_EQ(m.open.flags, VCI_OPENFLAG_ISO15765_FILTER | VCI_OPENFLAG_HIGHSPEED);
    EXPECT_EQ(m.open.controller, 1);
    EXPECT_EQ(enc(VCI_uiEncodeClose, VCI_tClose{9}), (Bytes{0x01, 0x09}));
}

// Builds a primitive that uses each optional part, so the offsets of the later parts depend on the
// lengths of the earlier ones: 29 header bytes, 3 of request, 2 of temporary parameters and a
// record of 19 make 53.
TEST(VciMsgGolden, PrimitiveWithTempParamsAndExpectedResponse) {
    const uint8_t req[] = {0x22, 0xF1, 0x90};
    const uint8_t temp[] = {0xAB, 0xCD};
    const uint8_t pairs[] = {0xFF, 0x62};
    const uint8_t ids[] = {0x00, 0x00, 0x07, 0xE8};
    // The record is passed beside the primitive, because the encoder reads its records from this
    // argument and not from the struct.
    VCI_tExpResp exp{VCI_RESP_POSITIVE, 7, 1, 1, pairs, ids};
    VCI_tCop cop{};
    cop.link = 3;
    cop.hCoP = 0x11223344;
    cop.delay = 10;
    // Negative counts prove that the sign survives the trip through an unsigned field.
    cop.numSendCycles = -1;
    cop.numRecvCycles = -2;
    cop.txFlags = VCI_TXFLAG_TEMP_PARAM_UPDATE | VCI_TXFLAG_SUPPRESS_POS_RESP;
    cop.copType = VCI_COP_SEND_RECV;
    cop.request = req;
    cop.requestLen = 3;
    cop.tempParams = temp;
    cop.tempParamsLen = 2;
    cop.numExpResp = 1;
    uint8_t buf[128];
    size_t n = VCI_uiEncodeCop(buf, sizeof buf, cop, &exp);
    EXPECT_EQ(Bytes(buf, buf + n), kCop);
    EXPECT_EQ(VCI_uiSizeCop(cop, &exp), kCop.size());
    // One byte too few must give 0 rather than a shortened message.
    EXPECT_EQ(VCI_uiEncodeCop(buf, kCop.size() - 1, cop, &exp), 0u);

    VCI_tPcMsg m = decodePc(kCop);
    const VCI_tCop& c = m.cop;
    EXPECT_EQ(c.hCoP, 0x11223344u);
    EXPECT_EQ(c.delay, 10u);
    EXPECT_EQ(c.numSendCycles, -1);
    EXPECT_EQ(c.numRecvCycles, -2);
    EXPECT_EQ(c.copType, VCI_COP_SEND_RECV);
    EXPECT_EQ(Bytes(c.request, c.request + c.requestLen), Bytes(req, req + 3));
    EXPECT_EQ(Bytes(c.tempParams, c.tempParams + c.tempParamsLen), Bytes(temp, temp + 2));
    size_t off = 0;
    VCI_tExpResp e{};
    // ASSERT rather than EXPECT, since the checks below read through pointers that this call sets.
    ASSERT_TRUE(VCI_bNextExpResp(c, &off, &e));
    EXPECT_EQ(e.acceptanceId, 7u);
    EXPECT_EQ(e.numPairs, 1u);
    EXPECT_EQ(VCI_ubExpRespMask(e, 0), 0xFF);
    EXPECT_EQ(VCI_ubExpRespPattern(e, 0), 0x62);
    EXPECT_EQ(VCI_uiExpRespUniqueId(e, 0), 0x7E8u);
    // The first call moved off from 0 to 19, the full length of the records, so no header is left
    // to read.
    EXPECT_FALSE(VCI_bNextExpResp(c, &off, &e));
}

TEST(VciMsgGolden, ParamIoctlAndFilter) {
    // An id byte, a length byte and two value bytes; 4 is the size of the whole block, not of the
    // value.
    const uint8_t single[] = {106, 2, 0x00, 0x64};
    VCI_tParam p{0, 1, VCI_TYP_PARAM_SINGLE, 4, 0, single};
    EXPECT_EQ(enc(VCI_uiEncodeParam, p),
              (Bytes{0x05, 0x00, 0x00, 0x00, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00,
                     0x00, 0x00, 0x6A, 0x02, 0x00, 0x64}));
    EXPECT_EQ(enc(VCI_uiEncodeIoctl, VCI_tIoctl{255, 128, 0, 0}),
              (Bytes{0x06, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0, 0}));

    // The remaining eight bytes are zero-initialised. They have to exist, because the encoder
    // copies twelve bytes whatever the compare size of 4 says.
    uint8_t mask[12] = {0xFF, 0xFF, 0xFF, 0xFF};
    uint8_t pattern[12] = {0x00, 0x00, 0x07, 0xE8};
    VCI_tFilterRecord rec{1, 2, 4, mask, pattern};
    uint8_t buf[64];
    size_t n = VCI_uiEncodeFilter(buf, sizeof buf, 0, &rec, 1);
    Bytes expect = {0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x24, 0,    0, 0, 1, 0, 0, 0, 2,
                    0,    0,    0,    4,    0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0,
                    0,    0,    0,    0x07, 0xE8, 0,    0,    0,    0, 0, 0, 0, 0};
    ASSERT_EQ(Bytes(buf, buf + n), expect);
    VCI_tPcMsg m = decodePc(expect);
    // Stops the test if the count is wrong, since VCI_vGetFilterRecord does not check its index.
    ASSERT_EQ(VCI_uiFilterCount(m.filter), 1u);
    VCI_tFilterRecord back{};
    VCI_vGetFilterRecord(m.filter, 0, &back);
    EXPECT_EQ(back.type, 1u);
    EXPECT_EQ(back.number, 2u);
    EXPECT_EQ(VCI_uiGetBe32(back.pattern), 0x7E8u);
}

// Covers the response with a four-byte and a two-byte id, the error, the ioctl result and the
// parameter readback.
TEST(VciMsgGolden, EngineMessages) {
    const uint8_t data[] = {0x62, 0xF1, 0x90};
    VCI_tRsp r{};
    r.link = 0;
    r.hCoP = 0x10;
    r.uniqueRespId = VCI_URID_NONE;
    r.acceptanceId = 7;
    r.txTimestamp = 0x100;
    r.rxTimestamp = 0x200;
    VCI_vSetRspRxId(&r, 0x7E8, 4);
    r.data = data;
    r.dataLen = 3;
    EXPECT_EQ(enc(VCI_uiEncodeRsp, r), kRsp);
    VCI_tEngineMsg m = decodeEngine(kRsp);
    EXPECT_EQ(m.rsp.acceptanceId, 7u);
    EXPECT_EQ(VCI_uiRspRxId(m.rsp), 0x7E8u);
    EXPECT_EQ(m.rsp.dataLen, 3u);

    // Starts from a copy that still holds the four-byte id, so the two-byte form has to replace
    // it.
    VCI_tRsp tp20 = r;
    VCI_vSetRspRxId(&tp20, 0x0300, 2);
    Bytes b = enc(VCI_uiEncodeRsp, tp20);
    EXPECT_EQ(b[23], 2);
    EXPECT_EQ(b[24], 0x03);
    EXPECT_EQ(b[25], 0x00);
    EXPECT_EQ(VCI_uiRspRxId(decodeEngine(b).rsp), 0x300u);

    EXPECT_EQ(
        enc(VCI_uiEncodeErr, VCI_tErr{0, VCI_HCOP_NONE, VCI_TIMESTAMP_NONE, 30, 0}),
        (Bytes{0x04, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x1E, 0x00}));
    EXPECT_EQ(enc(VCI_uiEncodeIor, VCI_tIor{255, 128, 0x01081000, 0x2C050600}),
              (Bytes{0x07, 0xFF, 0x80, 0x01, 0x08, 0x10, 0x00, 0x2C, 0x05, 0x06, 0x00}));

    const uint8_t set[] = {0x01, 0x02};
    Bytes rb = enc(VCI_uiEncodeParamReadback, VCI_tParamReadback{4, 9, 4, 2, set});
    // Two data bytes and 16 fixed ones: 15 of header and one after the data. The comparison below
    // stops at 17 and leaves that last byte out.
    EXPECT_EQ(rb.size(), 2u + 16u);
    EXPECT_EQ(Bytes(rb.begin(), rb.begin() + 17),
              (Bytes{0x05, 0x04, 0, 0, 0, 9, 0x04, 0, 0, 0, 2, 0, 0, 0, 0, 0x01, 0x02}));
}

// Covers a short text, which is followed by zeros, and one that fills the field completely.
TEST(VciMsgGolden, InfoTextIsCutAtOneHundredCharacters) {
    uint8_t buf[VCI_LEN_INFO];
    ASSERT_EQ(VCI_uiEncodeInfo(buf, sizeof buf, "7 hello"), VCI_LEN_INFO);
    EXPECT_EQ(buf[0], VCI_CMD_INFO);
    // Reading up to a terminator works here because the encoder zeroes the unused part of the
    // field.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf + 6)), "7 hello");
    EXPECT_STREQ(decodeEngine(Bytes(buf, buf + sizeof buf)).info.text, "7 hello");

    std::string longText(150, 'x');
    // Reuses the buffer; 150 characters are cut to the 100 that fit, in bytes 6 to 105.
    VCI_uiEncodeInfo(buf, sizeof buf, longText.c_str());
    EXPECT_EQ(buf[105], 'x'); // bytes 6..105 filled, no terminator
    // The wire form has no terminator in this case, so a length of 100 shows that the decoder
    // added one.
    EXPECT_EQ(strlen(decodeEngine(Bytes(buf, buf + sizeof buf)).info.text), 100u);
}

// Lists the first and last link of each range, where an off-by-one in the comparisons would show:
// 199 and 200 must differ in protocol, as must 209 and 210. Link 245 is the first one with no
// protocol.
TEST(VciMsg, LinkPartitionAndUridRecordSizes) {
    struct Row {
        uint8_t link, protocol;
        uint32_t urid;
    } rows[] = {
        {0, VCI_PROT_ISO15765, 22}, {199, VCI_PROT_ISO15765, 22}, {200, VCI_PROT_TP20, 22},
        {209, VCI_PROT_TP20, 22},   {210, VCI_PROT_TP16, 22},     {219, VCI_PROT_TP16, 22},
        {220, VCI_PROT_KWP2000, 8}, {221, VCI_PROT_KWP2000, 8},   {222, VCI_PROT_RAWCAN, 16},
        {241, VCI_PROT_RAWCAN, 16}, {242, VCI_PROT_MONITOR, 0},   {243, VCI_PROT_DRIVECTRL, 0},
        {244, VCI_PROT_KW1281, 0},  {245, VCI_PROT_NONE, 0}};
    for (const Row& r : rows) {
        EXPECT_EQ(VCI_ubLinkProtocol(r.link), r.protocol) << int(r.link);
        // A size of 0 is the expected answer for protocols without a table. The link number is
        // printed so that a failing row can be found.
        EXPECT_EQ(VCI_uiUridRecordSize(r.protocol), r.urid) << int(r.link);
    }
}

// Overwrites four bytes at an offset. The vector is taken by value, so the shared constants stay
// unchanged; at + 4 must not exceed its size.
Bytes withBe32(Bytes b, size_t at, uint32_t v) {
    VCI_vPutBe32(b.data() + at, v);
    return b;
}

// Keeps the first n bytes; n must not be larger than the vector.
Bytes cut(const Bytes& b, size_t n) {
    return Bytes(b.begin(), b.begin() + n);
}

// One refused message. fromPc picks the decoder, and name becomes part of the test name, so it
// must be unique and consist of letters and digits.
struct MalformedCase {
    const char* name;
    bool fromPc;
    Bytes msg;
    VCI_eDecode result;
};

// GoogleTest finds this through the argument's namespace and prints the case name instead of a raw
// dump of the struct.
void PrintTo(const MalformedCase& c, std::ostream* os) {
    *os << c.name;
}

class VciMsgRefused : public ::testing::TestWithParam<MalformedCase> {};

// Compares the exact result code, so a message refused for the wrong reason fails as well.
TEST_P(VciMsgRefused, WithoutReadingPastTheMessage) {
    const MalformedCase& c = GetParam();
    // A heap copy of exactly the message's size lets the sanitizers catch any over-read.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[c.msg.size() ? c.msg.size() : 1]);
    // An empty vector may return a null data pointer, which memcpy must not receive. The decoder
    // still gets a valid pointer with length 0, so the empty case tests the length check and not
    // the null check.
    if (!c.msg.empty()) memcpy(exact.get(), c.msg.data(), c.msg.size());
    if (c.fromPc) {
        VCI_tPcMsg m{};
        EXPECT_EQ(VCI_eDecodePcMsg(exact.get(), c.msg.size(), &m), c.result);
    } else {
        VCI_tEngineMsg m{};
        EXPECT_EQ(VCI_eDecodeEngineMsg(exact.get(), c.msg.size(), &m), c.result);
    }
}

// Builds a parameter message whose claimed size and count are independent of the bytes really
// present, so the two can be made to disagree. The readback case uses it too, as both directions
// share the command byte and the position of the size.
Bytes paramMsg(uint8_t link, uint8_t type, uint32_t size, uint32_t count, size_t dataBytes) {
    Bytes b = {0x05, link, 0, 0, 0, 1, type};
    // Fills the rest of the 15-byte header and the data with zeros before the numbers are patched
    // in.
    b.resize(15 + dataBytes);
    VCI_vPutBe32(b.data() + 7, size);
    VCI_vPutBe32(b.data() + 11, count);
    return b;
}

// Cuts are mostly one byte short of what is needed, to pin the limits: 28 of 29 header bytes, or
// 158 data bytes where 159 are claimed. The bad-link ioctl and error messages have full length, so
// the link alone is at fault. The overflow cases use counts whose size is exactly 2^32, such as 2
// * 0x80000000 for pairs, which would be 0 in 32-bit arithmetic. Unknown commands include ones
// that are valid in the other direction.
INSTANTIATE_TEST_SUITE_P(
    Cases, VciMsgRefused,
    ::testing::Values(
        MalformedCase{"Empty", true, {}, VCI_DEC_MALFORMED},
        MalformedCase{"CommandOnly", true, {0x00}, VCI_DEC_MALFORMED},
        MalformedCase{"UnknownCommand", true, {0x07, 0x00}, VCI_DEC_UNKNOWN},
        MalformedCase{"ResponseTypeFromPc", true, {0x03, 0x00}, VCI_DEC_UNKNOWN},
        MalformedCase{"Link245", true, {0x01, 245}, VCI_DEC_BAD_LINK},
        MalformedCase{
            "Link254Ioctl", true, {0x06, 254, 128, 0, 0, 0, 0, 0, 0, 0, 0}, VCI_DEC_BAD_LINK},
        MalformedCase{"Link255OnlyForIoctl", true, {0x01, 255}, VCI_DEC_BAD_LINK},
        MalformedCase{"ShortOpen", true, cut(kOpen, 5), VCI_DEC_MALFORMED},
        MalformedCase{"ShortIoctl", true, {0x06, 0, 128, 0, 0, 0, 0, 0, 0, 0}, VCI_DEC_MALFORMED},
        MalformedCase{"CopHeaderCut", true, cut(kCop, 28), VCI_DEC_MALFORMED},
        MalformedCase{"CopRequestPastEnd", true, withBe32(kCop, 20, 0xFFFFFFF0), VCI_DEC_MALFORMED},
        MalformedCase{"CopTempPastEnd", true, withBe32(kCop, 24, 0xFFFFFFFF), VCI_DEC_MALFORMED},
        MalformedCase{"CopExpRespCut", true, cut(kCop, kCop.size() - 1), VCI_DEC_MALFORMED},
        MalformedCase{"CopPairsOverflow", true, withBe32(kCop, 39, 0x80000000), VCI_DEC_MALFORMED},
        MalformedCase{"CopUniqueIdsOverflow", true, withBe32(kCop, 43, 0x40000000),
                      VCI_DEC_MALFORMED},
        MalformedCase{"CopMoreRecordsThanBytes", true,
                      [] {
                          Bytes b = kCop;
                          // Two records are announced but one is present: after its 19 bytes
                          // nothing is left for a second header.
                          b[28] = 2;
                          return b;
                      }(),
                      VCI_DEC_MALFORMED},
        MalformedCase{"ParamHeaderCut", true, cut(paramMsg(0, 0, 0, 0, 0), 14), VCI_DEC_MALFORMED},
        MalformedCase{"ParamSizePastEnd", true, paramMsg(0, 0, 159, 0, 158), VCI_DEC_MALFORMED},
        MalformedCase{"UridCountTimesRecordTooBig", true, paramMsg(0, 2, 22, 2, 22),
                      VCI_DEC_MALFORMED},
        MalformedCase{"UridCountOverflow", true, paramMsg(0, 2, 22, 0xC0000000, 22),
                      VCI_DEC_MALFORMED},
        MalformedCase{"SingleWithoutLengthByte", true, paramMsg(0, 3, 1, 0, 1), VCI_DEC_MALFORMED},
        MalformedCase{"FilterLengthPastEnd", true, {0x08, 0, 0, 0, 0, 0, 36}, VCI_DEC_MALFORMED},
        MalformedCase{"FilterHeaderCut", true, {0x08, 0, 0, 0, 0, 0}, VCI_DEC_MALFORMED},
        MalformedCase{"RspHeaderCut", false, cut(kRsp, 33), VCI_DEC_MALFORMED},
        MalformedCase{"RspDataPastEnd", false, withBe32(kRsp, 30, 4), VCI_DEC_MALFORMED},
        MalformedCase{"RspHugeData", false, withBe32(kRsp, 30, 0xFFFFFFFF), VCI_DEC_MALFORMED},
        MalformedCase{"ErrCut", false, {0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, VCI_DEC_MALFORMED},
        MalformedCase{"IorCut", false, {0x07, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}, VCI_DEC_MALFORMED},
        MalformedCase{"ReadbackPastEnd", false, paramMsg(0, 4, 159, 0, 100), VCI_DEC_MALFORMED},
        MalformedCase{"InfoCut", false, Bytes(105, 0x09), VCI_DEC_MALFORMED},
        MalformedCase{"OpenFromEngine", false, {0x00, 0x00}, VCI_DEC_UNKNOWN},
        MalformedCase{
            "ErrOnLink250", false, {0x04, 250, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, VCI_DEC_BAD_LINK}),
    [](const ::testing::TestParamInfo<MalformedCase>& i) { return std::string(i.param.name); });

TEST(VciMsg, AcceptedEdgeForms) {
    // No expected responses, an empty filter list, a URID table of a link without one (the
    // engine answers those), a single ComParam whose value is longer than its length byte says.
    Bytes cop = kCop;
    cop[28] = 0;
    // Drops the record as well, leaving header, request and temporary parameters: 34 bytes.
    cop.resize(29 + 3 + 2);
    VCI_tPcMsg m = decodePc(cop);
    EXPECT_EQ(m.cop.numExpResp, 0);
    size_t off = 0;
    VCI_tExpResp e{};
    // With no records the walk has to end at the first call.
    EXPECT_FALSE(VCI_bNextExpResp(m.cop, &off, &e));
    // Seven bytes are just the header, and a list length of 0 is accepted.
    EXPECT_EQ(decodePc(Bytes{0x08, 0, 0, 0, 0, 0, 0}).filter.byteLength, 0u);
    // Link 242 has a record size of 0, so a count of 5 passes even with no data behind it.
    EXPECT_EQ(decodePc(paramMsg(242, 2, 0, 5, 0)).param.numUrid, 5u);
    // The length byte inside the block is 0 here while 401 bytes follow it; the decoder asks for
    // no more than the two leading bytes.
    EXPECT_EQ(decodePc(paramMsg(242, 3, 403, 0, 403)).param.dataSize, 403u);
    EXPECT_EQ(decodePc(paramMsg(0, 9, 0, 0, 0)).param.paramType, 9); // the engine answers 353
}

} // namespace
