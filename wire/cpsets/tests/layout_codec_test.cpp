// PC side of the ComParam byte sets: layout tables, encoder, decoder and URID records.
// Expected bytes are written out literally.
#include "cpsets/comparam_sets.h"

#include "fake_values.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The buffer is larger than the biggest layout here, 418 bytes. The 0xEE fill makes a skipped byte
// differ from an expected zero, and the result is cut to the length the codec reports.
Bytes encode(const CPS_tLayout& layout, FakeValues& values, uint32_t onlyId = CPS_ALL_IDS) {
    Bytes out(600, 0xEE);
    uint32_t n = 0;
    CPS_tValueAccess a = values.access();
    EXPECT_EQ(CPS_iEncodeLayout(&layout, onlyId, &a, out.data(), uint32_t(out.size()), &n), CPS_OK);
    out.resize(n);
    return out;
}

// A single ComParam goes out as its id, a length byte and then the field, so id 12 with a
// four-byte value gives six bytes starting {12, 4}.
Bytes single(const CPS_tLayout& layout, FakeValues& values, uint32_t id) {
    Bytes out(600, 0xEE);
    uint32_t n = 0;
    CPS_tValueAccess a = values.access();
    EXPECT_EQ(CPS_iEncodeSingleCp(&layout, id, &a, out.data(), uint32_t(out.size()), &n), CPS_OK);
    out.resize(n);
    return out;
}

// There is no range check: ofs + n must lie within b, so tests assert the block size first where a
// wrong length would make the slice run past the end.
Bytes slice(const Bytes& b, size_t ofs, size_t n) {
    return Bytes(b.begin() + ofs, b.begin() + ofs + n);
}

Bytes zeros(size_t n) {
    return Bytes(n, 0);
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes r;
    for (const Bytes& p : parts)
        r.insert(r.end(), p.begin(), p.end());
    return r;
}

// The defaults that a new ISO 15765 link's sets hold.
FakeValues iso15765TransportDefaults() {
    // These are host values before scaling: 1000000 for id 46 goes out as 10000, or 0x2710. Ids 59
    // to 67 have no bytes of their own in the 46-byte transport block; they are here because the
    // URID records fall back on this set.
    FakeValues v;
    v.u32(45, 1000000).u32(46, 1000000).u32(47, 0).u32(48, 65535).u32(49, 10000).u32(50, 1000000);
    v.u32(51, 0).u32(52, 85).u32(53, 1).u32(54, 1).u32(55, 0).u32(56, 5).u32(57, 2015).u32(58, 255);
    v.u32(59, 0).u32(60, 5).u32(61, 2016).u32(62, 0).u32(63, 5).u32(64, 2024).u32(65, 0);
    v.u32(66, 0).u32(67, 0xFFFFFFFF).u32(68, 1000000).u32(69, 10000).u32(102, 0).u32(104, 0);
    v.u32(105, 1).u32(106, 0).u32(107, 0xFFFFFFFF);
    return v;
}

FakeValues iso15765ApplicationDefaults() {
    // Id 16 is left out on purpose of the layout: the ISO 15765 application set sends 0xFFFFFFFF
    // at offset 20 instead. The empty byte fields still take 12 zero bytes and a zero length on
    // the wire.
    FakeValues v;
    v.u32(1, 100000).u32(2, 0).bytes(3, {}).u32(4, 0).u32(5, 0).u32(6, 0).u32(7, 0).u32(8, 0);
    v.u32(9, 0).u32(11, 0).u32(12, 100000).u32(13, 0).u32(14, 6000000).u32(15, 50000);
    v.u32(17, 50000).u32(18, 130000).u32(19, 0).u32(20, 10000).u32(21, 0).u32(22, 0).u32(23, 0);
    v.u32(24, 25000000).u32(25, 2).u32(26, 0xFFFFFFFF).u32(27, 0).u32(29, 0).u32(30, 0);
    v.u32(31, 0).u32(32, 0).bytes(33, {}).bytes(34, {}).u32(35, 0).bytes(36, {0x3E, 0x80});
    v.u32(37, 0).u32(38, 0).u32(39, 3000000).u32(40, 0);
    return v;
}

// ---- layout tables ---------------------------------------------------------------------------

struct LayoutPair {
    const char* name;
    const CPS_tLayout* layout;
    CPS_eSetId set;
};

// Several layouts share one engine set, such as the three that map to CPS_SET_ISO15765_3, because
// they differ in the source of a field and not in its place. CPS_LAYOUT_DGR has no row here; its
// size of 0 is checked separately.
const LayoutPair kPairs[] = {
    {"ISO15765_2", &CPS_LAYOUT_ISO15765_2, CPS_SET_ISO15765_2},
    {"ISO15765_3", &CPS_LAYOUT_ISO15765_3, CPS_SET_ISO15765_3},
    {"ISO14230_3", &CPS_LAYOUT_ISO14230_3, CPS_SET_ISO15765_3},
    {"ZW2000_3", &CPS_LAYOUT_ZW2000_3, CPS_SET_ISO15765_3},
    {"ISO14230_2", &CPS_LAYOUT_ISO14230_2, CPS_SET_ISO14230_2},
    {"ZW2000_2", &CPS_LAYOUT_ZW2000_2, CPS_SET_ISO14230_2},
    {"ZW2000_TP20_2", &CPS_LAYOUT_ZW2000_TP20_2, CPS_SET_ZWG_TP20},
    {"ZW2000_TP16_2", &CPS_LAYOUT_ZW2000_TP16_2, CPS_SET_ZWG_TP16},
    {"ZW2000_TP20_3", &CPS_LAYOUT_ZW2000_TP20_3, CPS_SET_ZWG_KWP2000},
    {"KW1281_3", &CPS_LAYOUT_KW1281_3, CPS_SET_KW1281_3},
    {"KW1281_2", &CPS_LAYOUT_KW1281_2, CPS_SET_KW1281_2},
    {"ISO11898_RAW_3", &CPS_LAYOUT_ISO11898_RAW_3, CPS_SET_ISO11898_RAW_3},
    {"ISO11898_RAW_2", &CPS_LAYOUT_ISO11898_RAW_2, CPS_SET_ISO11898_RAW_2},
    {"MONITORING", &CPS_LAYOUT_MONITORING, CPS_SET_MONITORING},
    {"ISO11898", &CPS_LAYOUT_ISO11898, CPS_SET_ISO11898_1},
    {"ISO14230_1", &CPS_LAYOUT_ISO14230_1, CPS_SET_ISO14230_1},
    {"URID_ISO15765", &CPS_LAYOUT_URID_ISO15765, CPS_SET_URID_ISOTP},
    {"URID_ISO11898_RAW", &CPS_LAYOUT_URID_ISO11898_RAW, CPS_SET_URID_ISO11898},
    {"URID_KLINE", &CPS_LAYOUT_URID_KLINE, CPS_SET_URID_KWP},
    {"URID_ZWTP", &CPS_LAYOUT_URID_ZWTP, CPS_SET_URID_TP20},
};

// Sizes are literal numbers and not the header's constants, so a change to a layout table cannot
// move the expectation along with it.
TEST(ComParamLayouts, SizesAreThoseOfTheEngineSets) {
    struct Row {
        const CPS_tLayout* layout;
        uint32_t size;
    } rows[] = {{&CPS_LAYOUT_ISO15765_2, 46},
                {&CPS_LAYOUT_ISO15765_3, 113},
                {&CPS_LAYOUT_ISO14230_3, 113},
                {&CPS_LAYOUT_ZW2000_3, 113},
                {&CPS_LAYOUT_ISO14230_2, 91},
                {&CPS_LAYOUT_ZW2000_2, 91},
                {&CPS_LAYOUT_ZW2000_TP20_2, 90},
                {&CPS_LAYOUT_ZW2000_TP16_2, 109},
                {&CPS_LAYOUT_ZW2000_TP20_3, 100},
                {&CPS_LAYOUT_KW1281_3, 60},
                {&CPS_LAYOUT_KW1281_2, 41},
                {&CPS_LAYOUT_ISO11898_RAW_3, 22},
                {&CPS_LAYOUT_ISO11898_RAW_2, 7},
                {&CPS_LAYOUT_MONITORING, 418},
                {&CPS_LAYOUT_ISO11898, 11},
                {&CPS_LAYOUT_ISO14230_1, 7},
                {&CPS_LAYOUT_URID_ISO15765, 22},
                {&CPS_LAYOUT_URID_ISO11898_RAW, 16},
                {&CPS_LAYOUT_URID_KLINE, 8},
                {&CPS_LAYOUT_URID_ZWTP, 22},
                {&CPS_LAYOUT_DGR, 0}};
    for (const Row& r : rows)
        EXPECT_EQ(CPS_u32LayoutSize(r.layout, CPS_ALL_IDS), r.size);
    // Asking for one id gives the size of that field alone: 12 array bytes plus one length byte
    // make 13.
    EXPECT_EQ(CPS_u32LayoutSize(&CPS_LAYOUT_ISO15765_3, 36), 13u);
    // Id 166 has a count byte ahead of 100 four-byte entries, 1 + 100 * 4 = 401, while id 167 has
    // two entries and no count byte, 2 * 4 = 8.
    EXPECT_EQ(CPS_u32LayoutSize(&CPS_LAYOUT_MONITORING, 166), 401u);
    EXPECT_EQ(CPS_u32LayoutSize(&CPS_LAYOUT_MONITORING, 167), 8u);
    // An id that the layout does not contain measures 0 and is not an error.
    EXPECT_EQ(CPS_u32LayoutSize(&CPS_LAYOUT_ISO15765_2, 12), 0u);
}

// The PC layouts and the engine field tables describe the same bytes: each record lies on the
// field of the same index, with its width and, where it carries a ComParam, its id.
TEST(ComParamLayouts, AgreeWithTheEngineFieldTables) {
    for (const LayoutPair& p : kPairs) {
        const CPS_tSetDesc* d = CPS_pstSetDesc(p.set);
        // This must stop the test, because the loop below indexes both tables with the same i and
        // would run past the shorter one.
        ASSERT_EQ(p.layout->u32Count, d->u16FieldCount) << p.name;
        for (uint32_t i = 0; i < p.layout->u32Count; ++i) {
            const ComParamLayoutRecord& r = p.layout->pstRecords[i];
            const CPS_tField& f = d->pstFields[i];
            // Wrapping one record in a layout of its own lets the size function measure it, and
            // CPS_ALL_IDS makes that work for records without a ComParam too.
            CPS_tLayout one = {&r, 1};
            EXPECT_EQ(CPS_u32LayoutSize(&one, CPS_ALL_IDS), uint32_t(f.u8Width) * f.u16Count)
                << p.name << " record " << i;
            // The record's own count is compared for the two array encodings; for the others the
            // width check above is the test of the size.
            if (r.u32Encoding == CPS_ENC_BYTEFIELD || r.u32Encoding == CPS_ENC_LONGFIELD) {
                EXPECT_EQ(r.u32Count, f.u16Count) << p.name << " record " << i;
            }
            if (r.u32Id != CPS_LAYOUT_NO_CP) {
                EXPECT_EQ(r.u32Id, f.u16CpId) << p.name << " record " << i;
            } else {
                // A record without a ComParam has no id to look up, so its bytes must come from
                // some other source than a value.
                EXPECT_NE(r.u32Source, CPS_SRC_VALUE) << p.name << " record " << i;
            }
            EXPECT_EQ(r.u32Reserved, 0u);
        }
    }
}

// ---- encoder ---------------------------------------------------------------------------------

TEST(ComParamEncoder, ScalesTruncateTowardZero) {
    FakeValues v;
    // Encoding divides by the record's scale and drops the fraction: 100000 / 100 is 1000
    // (0x03E8), 245 / 0.1 is 2450 (0x0992), 4294967295 / 100 is 42949672 (0x028F5C28) and 199 /
    // 100 is 1. Rounding to nearest would turn the last two into other values.
    v.u32(12, 100000).u32(106, 0xF5).u32(107, 0xFFFFFFFF).u32(46, 199);
    EXPECT_EQ(single(CPS_LAYOUT_ISO15765_3, v, 12), (Bytes{12, 4, 0x00, 0x00, 0x03, 0xE8}));
    EXPECT_EQ(single(CPS_LAYOUT_ISO15765_2, v, 106), (Bytes{106, 2, 0x09, 0x92}));
    EXPECT_EQ(single(CPS_LAYOUT_ISO15765_2, v, 107), (Bytes{107, 4, 0x02, 0x8F, 0x5C, 0x28}));
    EXPECT_EQ(single(CPS_LAYOUT_ISO15765_2, v, 46), (Bytes{46, 4, 0x00, 0x00, 0x00, 0x01}));
}

TEST(ComParamEncoder, ByteFieldSendsItsArrayThenItsLength) {
    FakeValues v;
    v.bytes(36, {0x3E, 0x80});
    // The field is 13 bytes whatever the used length: two data bytes, ten zeros up to the room of
    // 12, then the length 2.
    EXPECT_EQ(single(CPS_LAYOUT_ISO15765_3, v, 36), cat({{36, 13, 0x3E, 0x80}, zeros(10), {0x02}}));
}

TEST(ComParamEncoder, NewIso15765LinkSendsItsDefaults) {
    FakeValues al = iso15765ApplicationDefaults(), tl = iso15765TransportDefaults();
    // The application set comes first and the transport set follows at offset 113, which gives 113
    // + 46 = 159 bytes.
    Bytes block = cat({encode(CPS_LAYOUT_ISO15765_3, al), encode(CPS_LAYOUT_ISO15765_2, tl)});
    ASSERT_EQ(block.size(), size_t(CPS_ALTL_SIZE_ISO15765));
    // Times appear divided by 100 and big-endian, for example 6000000 as 60000 (0xEA60) and
    // 25000000 as 250000 (0x0003D090). The tester present bytes start at offset 58 and their
    // length is at offset 70.
    Bytes application = cat({
        {0x00, 0x00, 0x03, 0xE8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xEA,
         0x60}, // P2Max P2Min P2Star
        {0x00, 0x00, 0x01, 0xF4, 0x00, 0x00, 0x01, 0xF4, 0xFF, 0xFF, 0xFF, 0xFF}, // P3Func P3Phys -
        {0x00, 0x00, 0x05, 0x14, 0x00, 0x00, 0x00, 0x00, 0x64},                   // RC21
        {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},                   // RC23
        {0x00, 0x03, 0xD0, 0x90, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0x00},             // RC78, offset
        {0x00, 0x00, 0x75, 0x30, 0x00, 0x00},                                     // tester present
        {0x3E, 0x80},
        zeros(10),
        {0x02, 0x00, 0x00},
        zeros(12),
        {0x00},
        zeros(12),
        {0x00},
        {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0xE8, 0x00, 0x00, 0x00, 0x00, 0x00},
    });
    // Both 0xFFFFFFFF for id 107, sent as 0x028F5C28, and the functional id 2015, sent as 0x07DF,
    // show here; the physical ids 2016 and 2024 do not, as they belong to the URID record.
    Bytes transport = {0x01, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x27, 0x10, 0x00, 0x00, 0x27, 0x10,
                       0x00, 0x00, 0x27, 0x10, 0x00, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00, 0x64,
                       0x00, 0x00, 0x27, 0x10, 0x00, 0x00, 0x02, 0x8F, 0x5C, 0x28, 0x00, 0x00,
                       0x07, 0xDF, 0x01, 0x55, 0x00, 0x05, 0x00, 0x00, 0xFF, 0x00};
    EXPECT_EQ(slice(block, 0, 113), application);
    EXPECT_EQ(slice(block, 113, 46), transport);
}

TEST(ComParamEncoder, ApplicationSetFieldsDependOnTheClass) {
    FakeValues v;
    // The four values differ so that the wire bytes tell which id filled an offset: 50000 gives
    // 0x01F4, 60000 gives 0x0258, 55000 gives 0x0226 and 100000 gives 0x03E8. Ids not set here
    // must not make the encoder fail.
    v.u32(15, 50000).u32(17, 60000).u32(16, 55000).u32(1, 100000);
    struct Row {
        const char* name;
        const CPS_tLayout* layout;
        Bytes at12, at16, at20, at104;
    } rows[] = {
        {"ISO15765_3",
         &CPS_LAYOUT_ISO15765_3,
         {0, 0, 0x01, 0xF4},
         {0, 0, 0x02, 0x58},
         {0xFF, 0xFF, 0xFF, 0xFF},
         {0, 0, 0x03, 0xE8}},
        {"ISO14230_3",
         &CPS_LAYOUT_ISO14230_3,
         {0xFF, 0xFF, 0xFF, 0xFF},
         {0xFF, 0xFF, 0xFF, 0xFF},
         {0, 0, 0x02, 0x26},
         {0, 0, 0x03, 0xE8}},
        {"ZW2000_3",
         &CPS_LAYOUT_ZW2000_3,
         {0xFF, 0xFF, 0xFF, 0xFF},
         {0xFF, 0xFF, 0xFF, 0xFF},
         {0, 0, 0x02, 0x26},
         {0, 0, 0, 0}},
    };
    // ISO 15765 takes offsets 12 and 16 from ids 15 and 17 and fills offset 20 with 0xFF; the
    // other two do the reverse and take offset 20 from id 16. ZW2000 sends zeros at offset 104
    // although id 1 is held.
    for (const Row& r : rows) {
        Bytes b = encode(*r.layout, v);
        EXPECT_EQ(slice(b, 12, 4), r.at12) << r.name;
        EXPECT_EQ(slice(b, 16, 4), r.at16) << r.name;
        EXPECT_EQ(slice(b, 20, 4), r.at20) << r.name;
        EXPECT_EQ(slice(b, 104, 4), r.at104) << r.name;
    }
    FakeValues none; // a set that does not hold CP_CanTransmissionTime sends zeros there
    EXPECT_EQ(slice(encode(CPS_LAYOUT_ISO14230_3, none), 104, 4), zeros(4));
}

TEST(ComParamEncoder, FixedFieldsIgnoreTheValues) {
    FakeValues v;
    // If id 46 were used, 50000 would go out as 500 (0x01F4). The expected 0x2710 shows that the
    // first four bytes of the raw set are fixed, just as offset 54 depends on the layout alone.
    v.u32(46, 50000);
    EXPECT_EQ(encode(CPS_LAYOUT_ISO14230_2, v)[54], 0x00);
    EXPECT_EQ(encode(CPS_LAYOUT_ZW2000_2, v)[54], 0x01);
    EXPECT_EQ(slice(encode(CPS_LAYOUT_ISO11898_RAW_2, v), 0, 4), (Bytes{0x00, 0x00, 0x27, 0x10}));
}

TEST(ComParamEncoder, CanPhysicalSetPutsTheBaudrateAfterTheZeroByte) {
    FakeValues v;
    // 500000 is 0x0007A120 and starts at offset 1. The second entry of id 128, 250000 or
    // 0x0003D090, has no place in these 11 bytes.
    v.u32(126, 500000).u32(127, 80).longs(128, {500000, 250000}, 12).u32(131, 0).u32(133, 0);
    v.u32(134, 15).u32(135, 0);
    EXPECT_EQ(encode(CPS_LAYOUT_ISO11898, v),
              (Bytes{0x00, 0x00, 0x07, 0xA1, 0x20, 0x00, 0x50, 0x00, 0x0F, 0x00, 0x00}));
}

TEST(ComParamEncoder, MonitoringFilterIdsAreCountedAndPadded) {
    FakeValues v;
    v.u32(163, 512).u32(164, 100).u32(165, 0).longs(166, {0x7E8, 0x7E9, 0x18DAF110}, 100);
    v.longs(167, {0, 0}, 2);
    Bytes b = encode(CPS_LAYOUT_MONITORING, v);
    ASSERT_EQ(b.size(), 418u);
    // The count byte is at offset 17 and the ids start at 18, so three of them end at offset 30.
    // The value 100 for id 164 goes out as 1000 (0x03E8), a scale of 0.1.
    EXPECT_EQ(slice(b, 0, 30), cat({{0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03, 0xE8, 0x00},
                                    zeros(8),
                                    {0x03, 0x00, 0x00, 0x07, 0xE8, 0x00, 0x00, 0x07, 0xE9, 0x18,
                                     0xDA, 0xF1, 0x10}}));
    // The 97 unused entries are still sent as zeros, which keeps the block at 18 + 100 * 4 = 418
    // bytes whatever the count.
    EXPECT_EQ(slice(b, 30, 97 * 4), zeros(97 * 4));
    Bytes one = single(CPS_LAYOUT_MONITORING, v, 166);
    ASSERT_EQ(one.size(), 2u + 401u);
    // The length byte carries the low eight bits of the field size: 401 is 0x191, so 0x91 or 145
    // is sent. A reader has to know the real size of this field from the layout.
    EXPECT_EQ(slice(one, 0, 4), (Bytes{166, 145, 0x03, 0x00}));
}

TEST(ComParamEncoder, RefusesWhatItCannotWrite) {
    FakeValues v = iso15765TransportDefaults();
    CPS_tValueAccess a = v.access();
    // One byte less than the 46 that the layout needs. The fill and the starting n of 99 make it
    // visible that a refused call resets the length and leaves the buffer untouched.
    Bytes out(45, 0xEE);
    uint32_t n = 99;
    EXPECT_EQ(CPS_iEncodeLayout(&CPS_LAYOUT_ISO15765_2, CPS_ALL_IDS, &a, out.data(), 45, &n),
              CPS_ERR_BUFFER);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(out, Bytes(45, 0xEE));
    // Id 107 needs two header bytes and four value bytes, so room for five is refused.
    EXPECT_EQ(CPS_iEncodeSingleCp(&CPS_LAYOUT_ISO15765_2, 107, &a, out.data(), 5, &n),
              CPS_ERR_BUFFER);
    EXPECT_EQ(CPS_iEncodeSingleCp(&CPS_LAYOUT_ISO15765_2, 12, &a, out.data(), 45, &n),
              CPS_ERR_UNKNOWN_ID);
    EXPECT_EQ(CPS_iEncodeSingleCp(&CPS_LAYOUT_ISO15765_2, 218, &a, out.data(), 45, &n),
              CPS_ERR_UNKNOWN_ID);

    // Hand-made records reach the errors that the real tables do not cause: a scale of zero, by
    // which nothing can be divided, and an encoding number the codec does not know.
    const ComParamLayoutRecord zeroScale[] = {{46, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 0.0, 0, 0}};
    const ComParamLayoutRecord badEncoding[] = {{46, 9, CPS_SRC_VALUE, 0, 1.0, 0, 0}};
    const CPS_tLayout bad1 = {zeroScale, 1}, bad2 = {badEncoding, 1};
    EXPECT_EQ(CPS_iEncodeLayout(&bad1, CPS_ALL_IDS, &a, out.data(), 45, &n), CPS_ERR_FIELD);
    EXPECT_EQ(CPS_iEncodeLayout(&bad2, CPS_ALL_IDS, &a, out.data(), 45, &n), CPS_ERR_FIELD);
    CPS_tValueAccess noCallbacks{};
    EXPECT_EQ(
        CPS_iEncodeLayout(&CPS_LAYOUT_ISO15765_2, CPS_ALL_IDS, &noCallbacks, out.data(), 45, &n),
        CPS_ERR_PARAM);
    // An empty layout has nothing to write, so a null buffer with no room is accepted and the
    // length is 0.
    EXPECT_EQ(CPS_iEncodeLayout(&CPS_LAYOUT_DGR, CPS_ALL_IDS, &a, nullptr, 0, &n), CPS_OK);
    EXPECT_EQ(n, 0u);
}

// ---- URID records ----------------------------------------------------------------------------

TEST(ComParamUridRecords, EntryValuesOverrideTheTransportSet) {
    FakeValues kline;
    kline.u32(70, 0x10).u32(78, 0xC0).u32(79, 0xF1).u32(101, 0x80);
    FakeValues entry;
    // The entry holds id 70 alone. Its 0x28 replaces the set's 0x10, and the other three bytes
    // still come from the transport set.
    entry.u32(70, 0x28);
    CPS_tValueAccess set = kline.access(), own = entry.access();
    Bytes out(8);
    uint32_t n = 0;
    ASSERT_EQ(CPS_iEncodeUridRecord(&CPS_LAYOUT_URID_KLINE, &set, &own, 1, out.data(), 8, &n),
              CPS_OK);
    EXPECT_EQ(n, 8u);
    // The record starts with the URID number as four big-endian bytes, followed by the values.
    EXPECT_EQ(out, (Bytes{0x00, 0x00, 0x00, 0x01, 0x28, 0xC0, 0xF1, 0x80}));
}

TEST(ComParamUridRecords, Iso15765DefaultEntry) {
    FakeValues tl = iso15765TransportDefaults();
    FakeValues entry;
    entry.u32(59, 0).u32(60, 5).u32(61, 2016).u32(62, 0).u32(63, 5).u32(64, 2024).u32(65, 0);
    entry.u32(66, 0).u32(67, 0xFFFFFFFF);
    CPS_tValueAccess set = tl.access(), own = entry.access();
    Bytes out(22);
    uint32_t n = 0;
    ASSERT_EQ(CPS_iEncodeUridRecord(&CPS_LAYOUT_URID_ISO15765, &set, &own, CPS_URID_DEFAULT,
                                    out.data(), 22, &n),
              CPS_OK);
    EXPECT_EQ(out, (Bytes{0xFF, 0xFF, 0xFF, 0xFE, 0x00, 0x05, 0x00, 0x00, 0x07, 0xE0, 0x00,
                          0x05, 0x00, 0x00, 0x07, 0xE8, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}));
    // With id 64 alone in the entry, the response id becomes 0x07E9 while the request id 0x07E0 is
    // taken from the transport set. The accessor must be built again, since own still points at
    // the earlier entry.
    FakeValues other;
    other.u32(64, 0x7E9);
    own = other.access();
    ASSERT_EQ(CPS_iEncodeUridRecord(&CPS_LAYOUT_URID_ISO15765, &set, &own, 2, out.data(), 22, &n),
              CPS_OK);
    EXPECT_EQ(slice(out, 0, 16), (Bytes{0x00, 0x00, 0x00, 0x02, 0x00, 0x05, 0x00, 0x00, 0x07, 0xE0,
                                        0x00, 0x05, 0x00, 0x00, 0x07, 0xE9}));
    EXPECT_EQ(CPS_iEncodeUridRecord(&CPS_LAYOUT_URID_ISO15765, &set, &own, 2, out.data(), 21, &n),
              CPS_ERR_BUFFER);
}

TEST(ComParamUridRecords, Tp20RecordComesFromTheTransportSet) {
    FakeValues tp;
    tp.u32(185, 1).u32(157, 0).u32(161, 1856).u32(159, 512).u32(162, 768).u32(160, 513);
    CPS_tValueAccess set = tp.access();
    Bytes out(22);
    uint32_t n = 0;
    // The entry accessor may be null, in which case the values come from the set: 1856 is 0x0740,
    // 512 is 0x0200, 768 is 0x0300 and 513 is 0x0201. The first two ids, 185 and 157, take one
    // byte each.
    ASSERT_EQ(CPS_iEncodeUridRecord(&CPS_LAYOUT_URID_ZWTP, &set, nullptr, CPS_URID_DEFAULT,
                                    out.data(), 22, &n),
              CPS_OK);
    EXPECT_EQ(out, (Bytes{0xFF, 0xFF, 0xFF, 0xFE, 0x01, 0x00, 0x00, 0x00, 0x07, 0x40, 0x00,
                          0x00, 0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x02, 0x01}));
}

// ---- decoder ---------------------------------------------------------------------------------

class Decoder : public ::testing::Test {
  protected:
    // Ids must be put into values before the call, because the decoder stores nothing for a
    // ComParam the set does not hold.
    int decode(const CPS_tLayout& layout, const Bytes& in) {
        CPS_tValueAccess a = values.access();
        return CPS_iDecodeLayout(&layout, in.data(), uint32_t(in.size()), &a);
    }
    // at() throws on a missing id, so a lookup cannot create the item and hide that it was never
    // there.
    uint32_t value(uint32_t id) { return values.items.at(id).u32; }
    FakeValues values;
};

TEST_F(Decoder, SkipsComParamsTheSetDoesNotHoldAndKeepsItsPlace) {
    Bytes in(ISO_15765_3_DEFAULT, ISO_15765_3_DEFAULT + 113);
    in[108] = 0x01;     // CP_TransmitIndEnable
    in[109 + 3] = 0x02; // CP_RepeatReqCountApp
    in[4 + 3] = 0x05;   // CP_P2Min, not held below
    // Starting from zero proves that the results come from the block. Ids 13 and 1 are left out,
    // so their bytes must be passed over without creating an item; the right values after them
    // show that the read position still advanced.
    values.u32(12, 0).u32(14, 0).u32(16, 0).u32(40, 0).u32(27, 0);
    ASSERT_EQ(decode(CPS_LAYOUT_ISO14230_3, in), CPS_OK);
    EXPECT_EQ(value(12), 100000u);
    EXPECT_EQ(value(14), 6000000u);
    EXPECT_EQ(value(16), 55000u);
    EXPECT_EQ(value(40), 1u);
    EXPECT_EQ(value(27), 2u);
    EXPECT_EQ(values.items.count(13), 0u);
    EXPECT_EQ(values.items.count(1), 0u);
}

TEST_F(Decoder, MultipliesByTheScaleAndKeepsTheUpperBits) {
    Bytes in(ISO_15765_2_DEFAULT, ISO_15765_2_DEFAULT + 46);
    in[28] = 0x09;
    in[29] = 0x92;
    in[30] = 0x02, in[31] = 0x8F, in[32] = 0x5C, in[33] = 0x28;
    // 2450 * 0.1 gives back 245, but 42949672 * 100 gives 4294967200, so the part cut off when
    // encoding 0xFFFFFFFF is lost for good. Id 47 is one byte wide on the wire: its low byte
    // becomes 0x0F and the 0xAB above it must survive.
    values.u32(106, 0).u32(107, 0).u32(47, 0xAB00).u32(46, 0);
    ASSERT_EQ(decode(CPS_LAYOUT_ISO15765_2, in), CPS_OK);
    EXPECT_EQ(value(106), 245u);
    EXPECT_EQ(value(107), 4294967200u);
    EXPECT_EQ(value(47), 0xAB0Fu);
    EXPECT_EQ(value(46), 1000000u);
}

TEST_F(Decoder, ArraysStayWithinTheirRoom) {
    Bytes in(ZWG_KWP2000_DEFAULT, ZWG_KWP2000_DEFAULT + 100);
    in[58] = 0x3E, in[59] = 0x01, in[60] = 0x02, in[70] = 5; // five bytes, room for two
    // The wire length says 5 but the room is 2, so both the copied bytes and the stored length
    // stop at 2. Without that limit the decoder would write past the vector.
    values.bytes(36, {}, 2);
    ASSERT_EQ(decode(CPS_LAYOUT_ZW2000_TP20_3, in), CPS_OK);
    EXPECT_EQ(values.items.at(36).bytes, (Bytes{0x3E, 0x01}));
    EXPECT_EQ(values.items.at(36).actLen, 2u);

    FakeValues mon;
    mon.longs(166, {}, 100).longs(167, {}, 2).u32(164, 0);
    Bytes block(MONITORING_2_DEFAULT, MONITORING_2_DEFAULT + 418);
    block[17] = 2;
    // Wire entries are big-endian, so the low half of each id lies in bytes 2 and 3 of its four.
    block[18 + 3] = 0xE8, block[18 + 2] = 0x07, block[22 + 3] = 0xE9, block[22 + 2] = 0x07;
    CPS_tValueAccess a = mon.access();
    ASSERT_EQ(CPS_iDecodeLayout(&CPS_LAYOUT_MONITORING, block.data(), 418, &a), CPS_OK);
    EXPECT_EQ(mon.items.at(166).actLen, 2u);
    EXPECT_EQ(mon.items.at(166).longs[0], 0x7E8u);
    EXPECT_EQ(mon.items.at(166).longs[1], 0x7E9u);
    EXPECT_EQ(mon.items.at(164).u32, 100u);
}

TEST_F(Decoder, RefusesAShortBlockAndChangesNothing) {
    values.u32(106, 7);
    // The block is one byte short, and the size is checked before the first write: id 106 keeps
    // its 7.
    Bytes in(ISO_15765_2_DEFAULT, ISO_15765_2_DEFAULT + 45);
    EXPECT_EQ(decode(CPS_LAYOUT_ISO15765_2, in), CPS_ERR_BUFFER);
    EXPECT_EQ(value(106), 7u);
    CPS_tValueAccess a = values.access();
    // With one callback missing, even a block of the full size is refused.
    a.pfSetU32 = nullptr;
    Bytes full(ISO_15765_2_DEFAULT, ISO_15765_2_DEFAULT + 46);
    EXPECT_EQ(CPS_iDecodeLayout(&CPS_LAYOUT_ISO15765_2, full.data(), 46, &a), CPS_ERR_PARAM);
}

} // namespace
