// Engine side of the ComParam byte sets: defaults, field tables, byte order, blocks and single
// ComParams. Expected bytes are written out literally.
#include "cpsets/comparam_sets.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

// Tests the ComParam byte sets against literal bytes and numbers. The set descriptors and field
// tables are checked first, and later tests use them to find each field. Data mostly takes one
// path: a default table or built block in wire order goes through CPS_iWireToHost or
// CPS_iAltlWireToHost into a host buffer, is read or changed there by offset and width, and may be
// converted back for comparison. A host buffer has the size and offsets of the wire set; only the
// bytes within a field change order. The tests share no mutable state, since fixtures reload their
// buffers from the defaults before each test.
extern "C" int cps_iHeaderCheckC(void);

namespace {

using Bytes = std::vector<uint8_t>;

// Copies n bytes starting at ofs, so that EXPECT_EQ compares whole vectors and prints both on
// failure. Nothing checks the range; the caller must keep ofs + n inside the buffer.
Bytes slice(const uint8_t* p, size_t ofs, size_t n) {
    return Bytes(p + ofs, p + ofs + n);
}

// Both macros are predefined by GCC and Clang. The value is needed only where a test spells out
// host bytes, because those differ between machines while wire bytes do not.
constexpr bool kHostBigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

// The field-table and round-trip tests loop over this list, so a new set gets their coverage only
// once it is entered here. The order does not matter to them.
const CPS_eSetId kAllSets[] = {
    CPS_SET_ISO15765_2, CPS_SET_ISO15765_3,     CPS_SET_ISO14230_2,     CPS_SET_ZWG_TP20,
    CPS_SET_ZWG_TP16,   CPS_SET_ZWG_KWP2000,    CPS_SET_KW1281,         CPS_SET_KW1281_3,
    CPS_SET_KW1281_2,   CPS_SET_ISO11898_RAW_3, CPS_SET_ISO11898_RAW_2, CPS_SET_MONITORING,
    CPS_SET_ISO11898_1, CPS_SET_ISO14230_1,     CPS_SET_URID_ISOTP,     CPS_SET_URID_ISO11898,
    CPS_SET_URID_KWP,   CPS_SET_URID_TP20,      CPS_SET_URID_TP16,
};

// The declaration above has C linkage, so this test links only if a function with that unmangled
// name exists.
TEST(ComParamSetHeader, CompilesAsPlainC) {
    EXPECT_EQ(cps_iHeaderCheckC(), 100);
}

// The sizes also fix how the KW1281 set divides: its two parts of 60 and 41 bytes add up to the
// 101 of the whole set.
TEST(ComParamSetSizes, EverySetHasItsSize) {
    struct Row {
        CPS_eSetId set;
        uint16_t size;
    } rows[] = {
        {CPS_SET_ISO15765_2, 46},     {CPS_SET_ISO15765_3, 113},   {CPS_SET_ISO14230_2, 91},
        {CPS_SET_ZWG_TP20, 90},       {CPS_SET_ZWG_TP16, 109},     {CPS_SET_ZWG_KWP2000, 100},
        {CPS_SET_KW1281, 101},        {CPS_SET_KW1281_3, 60},      {CPS_SET_KW1281_2, 41},
        {CPS_SET_ISO11898_RAW_3, 22}, {CPS_SET_ISO11898_RAW_2, 7}, {CPS_SET_MONITORING, 418},
        {CPS_SET_ISO11898_1, 11},     {CPS_SET_ISO14230_1, 7},     {CPS_SET_URID_ISOTP, 22},
        {CPS_SET_URID_ISO11898, 16},  {CPS_SET_URID_KWP, 8},       {CPS_SET_URID_TP20, 22},
        {CPS_SET_URID_TP16, 22}};
    for (const Row& r : rows)
        EXPECT_EQ(CPS_u16SetSize(r.set), r.size) << CPS_pstSetDesc(r.set)->pszName;
    // CPS_SET_COUNT stands for an id that is no set and must give size 0. CPS_SET_NONE has no
    // descriptor, so code that looks one up has to expect a null pointer.
    EXPECT_EQ(CPS_u16SetSize(CPS_SET_COUNT), 0);
    EXPECT_EQ(CPS_pstSetDesc(CPS_SET_NONE), nullptr);
}

// Every byte of a set belongs to exactly one field, and the fields come in offset order.
TEST(ComParamSetFields, FieldTablesCoverEachSetExactlyOnce) {
    for (CPS_eSetId id : kAllSets) {
        const CPS_tSetDesc* d = CPS_pstSetDesc(id);
        ASSERT_NE(d, nullptr);
        // One entry per byte of the set, holding the index of the field that claims it. -1 marks a
        // byte not claimed yet, which lets the same array reveal both overlaps and gaps.
        std::vector<int> owner(d->u16Size, -1);
        int lastOfs = -1;
        for (int f = 0; f < d->u16FieldCount; ++f) {
            const CPS_tField& fld = d->pstFields[f];
            EXPECT_TRUE(fld.u8Width == 1 || fld.u8Width == 2 || fld.u8Width == 4) << d->pszName;
            EXPECT_GT(fld.u16Count, 0) << d->pszName;
            // The comparison is strict, so two fields starting at the same offset fail here as
            // well as fields out of order.
            EXPECT_GT(int(fld.u16Ofs), lastOfs) << d->pszName << " field " << f;
            lastOfs = fld.u16Ofs;
            for (int b = 0; b < fld.u8Width * fld.u16Count; ++b) {
                // Field offsets count from the start of the whole set, while owner counts from the
                // start of this part. For the KW1281 transport part with base 60, a field at
                // offset 62 begins at position 2.
                int pos = fld.u16Ofs - d->u16Base + b;
                // This has to be an ASSERT: a position outside the set must end the test before it
                // is used as an index into owner.
                ASSERT_TRUE(pos >= 0 && pos < d->u16Size) << d->pszName << " field " << f;
                EXPECT_EQ(owner[pos], -1) << d->pszName << ": byte " << pos << " of fields "
                                          << owner[pos] << " and " << f;
                owner[pos] = f;
            }
        }
        // Runs after all fields have made their claims; a byte still at -1 would be one that no
        // field describes and no field access could reach.
        for (int pos = 0; pos < d->u16Size; ++pos)
            EXPECT_NE(owner[pos], -1) << d->pszName << ": byte " << pos << " in no field";
    }
}

// The length of each literal decides how many bytes are compared, so a row has to list its set in
// full. In ISO_11898_1_PARAM, for example, bytes 1 to 4 are 00 07 A1 20, which is 500000, and
// bytes 5 and 6 are 00 50, which is 80.
TEST(ComParamSetDefaults, SmallSetsAndUridTablesHoldTheirBytes) {
    struct Row {
        const char* name;
        const uint8_t* def;
        Bytes expect;
    } rows[] = {
        {"ISO_15765_2",
         ISO_15765_2_DEFAULT,
         {0x01, 0x0F, 0xFF, 0xFF, 0x00, 0x00, 0x27, 0x10, 0x00, 0x00, 0x27, 0x10,
          0x00, 0x00, 0x27, 0x10, 0x00, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00, 0x64,
          0x00, 0x00, 0x27, 0x10, 0x00, 0x64, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00,
          0x07, 0xDF, 0x01, 0xAA, 0x00, 0x05, 0x00, 0x00, 0xFF, 0x00}},
        {"ISO_11898_RAW_3",
         ISO_11898_RAW_3_DEFAULT,
         {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0xF4, 0x00, 0x00, 0x00,
          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"ISO_11898_RAW_2", ISO_11898_RAW_2_DEFAULT, {0x00, 0x00, 0x27, 0x10, 0x00, 0x00, 0x00}},
        {"ISO_11898_1_PARAM",
         ISO_11898_1_PARAM_DEFAULT,
         {0x00, 0x00, 0x07, 0xA1, 0x20, 0x00, 0x50, 0x00, 0x0F, 0x00, 0x00}},
        {"ISO_14230_1", ISO_14230_1_DEFAULT, {0x00, 0x00, 0x28, 0xA0, 0x06, 0x00, 0x01}},
        {"ISOTP_URID", ISOTP_DEFAULT_URID_TABLE, {0xFF, 0xFF, 0xFF, 0xFE, 0x00, 0x05, 0x00, 0x00,
                                                  0x07, 0xE0, 0x00, 0x05, 0x00, 0x00, 0x07, 0xE8,
                                                  0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"ISO11898_URID",
         ISO11898_DEFAULT_URID_TABLE,
         {0xFF, 0xFF, 0xFF, 0xFE, 0x00, 0x05, 0x00, 0x00, 0x07, 0xE0, 0x00, 0x00, 0xFF, 0xFF, 0xFF,
          0xFF}},
        {"KWP_URID", KWP_DEFAULT_URID_TABLE, {0xFF, 0xFF, 0xFF, 0xFE, 0x10, 0xC0, 0xF1, 0x80}},
        {"ZWG_TP20_URID",
         ZWG_TP20_DEFAULT_URID_TABLE,
         {0xFF, 0xFF, 0xFF, 0xFE, 0x01, 0x00, 0x00, 0x00, 0x07, 0x40, 0x00,
          0x00, 0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x02, 0x01}},
        {"ZWG_TP16_URID",
         ZWG_TP16_DEFAULT_URID_TABLE,
         {0xFF, 0xFF, 0xFF, 0xFE, 0x01, 0x00, 0x00, 0x00, 0x07, 0x40, 0x00,
          0x00, 0x02, 0x00, 0x00, 0x00, 0x07, 0x41, 0x00, 0x00, 0x02, 0x01}},
    };
    for (const Row& r : rows)
        EXPECT_EQ(slice(r.def, 0, r.expect.size()), r.expect) << r.name;
}

// Offsets are plain numbers rather than the header's constants, so a constant that moves cannot
// move the expectation with it. A row may run over several neighbouring fields: the RC78 row at 42
// holds the four bytes 00 03 D0 90, which is 250000, and then the single byte 02.
TEST(ComParamSetDefaults, LargeSetsHoldTheirKeyFields) {
    struct Row {
        const char* name;
        const uint8_t* def;
        size_t ofs;
        Bytes expect;
    } rows[] = {
        {"ISO_15765_3 P2Max", ISO_15765_3_DEFAULT, 0, {0x00, 0x00, 0x03, 0xE8}},
        {"ISO_15765_3 P2Star", ISO_15765_3_DEFAULT, 8, {0x00, 0x00, 0xEA, 0x60}},
        {"ISO_15765_3 P3Min", ISO_15765_3_DEFAULT, 20, {0x00, 0x00, 0x02, 0x26}},
        {"ISO_15765_3 RC78", ISO_15765_3_DEFAULT, 42, {0x00, 0x03, 0xD0, 0x90, 0x02}},
        {"ISO_15765_3 RCByteOffset", ISO_15765_3_DEFAULT, 47, {0xFF, 0xFF, 0xFF, 0xFF, 0x00}},
        {"ISO_15765_3 tester present",
         ISO_15765_3_DEFAULT,
         52,
         {0x00, 0x00, 0x4E, 0x20, 0x01, 0x01, 0x3E, 0x00}},
        {"ISO_15765_3 TP message length", ISO_15765_3_DEFAULT, 70, {0x01, 0x00, 0x00}},
        {"ISO_15765_3 CanTransmissionTime",
         ISO_15765_3_DEFAULT,
         103,
         {0x00, 0x00, 0x00, 0x03, 0xE8, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"ISO_14230_2 addresses",
         ISO_14230_2_DEFAULT,
         0,
         {0x33, 0x01, 0x00, 0x10, 0x00, 0x00, 0x00, 0x33, 0xF1, 0x00, 0x02}},
        {"ISO_14230_2 P1Max P4Min",
         ISO_14230_2_DEFAULT,
         11,
         {0x00, 0x00, 0x00, 0xC8, 0x00, 0x00, 0x00, 0x32, 0x10, 0x01, 0xF1}},
        {"ISO_14230_2 TIdle TInil TWup",
         ISO_14230_2_DEFAULT,
         22,
         {0x00, 0x00, 0x0B, 0xB8, 0x00, 0x00, 0x00, 0xFA, 0x00, 0x00, 0x01, 0xF4}},
        {"ISO_14230_2 W1Min", ISO_14230_2_DEFAULT, 71, {0x00, 0x00, 0x02, 0x58}},
        {"ISO_14230_2 tail",
         ISO_14230_2_DEFAULT,
         83,
         {0x00, 0xC0, 0xC0, 0x80, 0x80, 0x00, 0x00, 0x01}},
        {"ZWG_TP20 head",
         ZWG_TP20_DEFAULT,
         0,
         {0x01, 0x01, 0x0F, 0x01, 0x01, 0x00, 0x00, 0x05, 0x00, 0x02, 0x00, 0x05, 0x0A, 0x00, 0x00,
          0x27, 0x10}},
        {"ZWG_TP20 T1EcuOverrideValue", ZWG_TP20_DEFAULT, 44, {0x00, 0x00, 0x00, 0x01, 0xF4}},
        {"ZWG_TP20 identifiers",
         ZWG_TP20_DEFAULT,
         72,
         {0x01, 0x00, 0x00, 0x00, 0x07, 0x40, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00,
          0x00, 0x02, 0x01}},
        {"ZWG_TP16 timers",
         ZWG_TP16_DEFAULT,
         0,
         {0x00, 0x00, 0x27, 0x10, 0x00, 0x00, 0x00, 0x32, 0x00, 0x00, 0x01, 0xF4, 0x00, 0x00, 0x27,
          0x10}},
        {"ZWG_TP16 MNTC MNT", ZWG_TP16_DEFAULT, 24, {0x0F, 0x01, 0x00, 0x00, 0x00, 0x01}},
        {"ZWG_TP16 identifiers", ZWG_TP16_DEFAULT, 64, {0x01, 0x00, 0x00, 0x00, 0x07, 0x40,
                                                        0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
                                                        0x07, 0x41, 0x00, 0x00, 0x02, 0x01,
                                                        0x10, 0x01, 0x33, 0x00, 0x00, 0x01}},
        {"ZWG_TP16 SndTimeout", ZWG_TP16_DEFAULT, 96, {0x00, 0x00, 0x00, 0x03, 0xE8}},
        {"ZWG_KWP2000 P3Min", ZWG_KWP2000_DEFAULT, 12, {0x00, 0x00, 0x02, 0x26}},
        {"ZWG_KWP2000 tester present",
         ZWG_KWP2000_DEFAULT,
         52,
         {0x00, 0x00, 0x75, 0x30, 0x01, 0x01, 0x3E, 0x00}},
        {"ZWG_KWP2000 responses", ZWG_KWP2000_DEFAULT, 70, {0x01, 0x00, 0x01, 0x7E, 0x00}},
        {"ZWG_KWP2000 negative response", ZWG_KWP2000_DEFAULT, 85, {0x01, 0x7F, 0x3E, 0x00}},
        {"ZWG_KWP2000 tail", ZWG_KWP2000_DEFAULT, 98, {0x02, 0x00}},
        {"MSP_KW1281 head",
         MSP_KW1281_DEFAULT,
         0,
         {0x00, 0x00, 0x2A, 0xF8, 0x00, 0x00, 0x02, 0x26, 0x00, 0x00, 0x09, 0x00}},
        {"MSP_KW1281 ZW1281 fields",
         MSP_KW1281_DEFAULT,
         43,
         {0x00, 0x00, 0x01, 0x05, 0x02, 0x00, 0x03, 0x82, 0x70, 0x01, 0x00, 0x00, 0x00, 0x01, 0x86,
          0xA0, 0x00}},
        {"MSP_KW1281 transport head",
         MSP_KW1281_DEFAULT,
         60,
         {0x01, 0x01, 0x00, 0x00, 0x02, 0xBC, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x0F, 0xA0}},
        {"MSP_KW1281 tail", MSP_KW1281_DEFAULT, 95, {0x00, 0x00, 0x08, 0xFC, 0x01, 0x01}},
        {"MONITORING_2 head",
         MONITORING_2_DEFAULT,
         0,
         {0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03, 0xE8, 0x00}},
    };
    for (const Row& r : rows)
        EXPECT_EQ(slice(r.def, r.ofs, r.expect.size()), r.expect) << r.name;
    // The head row above covers bytes 0 to 8; this takes the remaining 409 bytes up to the set's
    // size of 418.
    EXPECT_TRUE(std::all_of(MONITORING_2_DEFAULT + 9, MONITORING_2_DEFAULT + 418,
                            [](uint8_t b) { return b == 0; }));
}

// Converting to host order and back gives the wire bytes again, and each field's host value
// is its big-endian wire value.
TEST(ComParamSetByteOrder, EverySetSurvivesARoundTrip) {
    for (CPS_eSetId id : kAllSets) {
        const CPS_tSetDesc* d = CPS_pstSetDesc(id);
        Bytes wire(d->u16Size), host(d->u16Size), back(d->u16Size);
        // The pattern gives neighbouring bytes different values, so a swap inside a field cannot
        // go unnoticed. The first four are 0B 30 55 7A, which read as one big-endian field give
        // 0x0B30557A.
        for (size_t i = 0; i < wire.size(); ++i)
            wire[i] = uint8_t(i * 37 + 11);
        ASSERT_EQ(CPS_iWireToHost(id, host.data(), wire.data()), CPS_OK);
        ASSERT_EQ(CPS_iHostToWire(id, back.data(), host.data()), CPS_OK);
        EXPECT_EQ(back, wire) << d->pszName;
        // The round trip alone would also pass if both conversions just copied their input.
        // Reading every array element from both buffers, each in its own byte order, shows that
        // the first conversion really yields host values.
        for (int f = 0; f < d->u16FieldCount; ++f) {
            const CPS_tField& fld = d->pstFields[f];
            for (int e = 0; e < fld.u16Count; ++e) {
                // Takes off the base of the set and then steps by whole elements, because every
                // element of an array field is converted on its own.
                size_t pos = fld.u16Ofs - d->u16Base + size_t(e) * fld.u8Width;
                EXPECT_EQ(CPS_u32GetHost(&host[pos], fld.u8Width),
                          CPS_u32GetBe(&wire[pos], fld.u8Width))
                    << d->pszName << " offset " << fld.u16Ofs;
            }
        }
        // Source and destination may be the same buffer. The conversion therefore must not
        // overwrite bytes of a field that it still has to read.
        Bytes inPlace = wire;
        ASSERT_EQ(CPS_iWireToHost(id, inPlace.data(), inPlace.data()), CPS_OK);
        EXPECT_EQ(inPlace, host) << d->pszName << " in place";
    }
}

TEST(ComParamSetByteOrder, HostOrderOfTheIso15765DefaultsIsNative) {
    uint8_t host[CP15765_2_SIZE];
    ASSERT_EQ(CPS_iWireToHost(CPS_SET_ISO15765_2, host, ISO_15765_2_DEFAULT), CPS_OK);
    // The wire bytes 00 00 27 10 are 10000. A little-endian host stores them as 10 27 00 00, a
    // big-endian host leaves them as they are.
    Bytes as = kHostBigEndian ? Bytes{0x00, 0x00, 0x27, 0x10} : Bytes{0x10, 0x27, 0x00, 0x00};
    Bytes stMin = kHostBigEndian ? Bytes{0x00, 0x64} : Bytes{0x64, 0x00};
    EXPECT_EQ(slice(host, CP15765_2_OFS_AS, 4), as);
    EXPECT_EQ(slice(host, CP15765_2_OFS_STMIN, 2), stMin);
    // These two bytes keep their order on every host. If they were treated as one two-byte field,
    // a little-endian host would hold AA 01 instead.
    EXPECT_EQ(slice(host, CP15765_2_OFS_CANFILLERBYTEHANDLING, 2), (Bytes{0x01, 0xAA}));
    uint8_t hostAl[CP15765_3_SIZE];
    ASSERT_EQ(CPS_iWireToHost(CPS_SET_ISO15765_3, hostAl, ISO_15765_3_DEFAULT), CPS_OK);
    // The tester present message is a byte string, so its elements are one byte wide and 3E stays
    // in front of 00.
    EXPECT_EQ(slice(hostAl, CP15765_3_OFS_TESTERPRESENTMESSAGE, 2), (Bytes{0x3E, 0x00}));
    // An id that is no set and a null destination give different error codes, so a caller can tell
    // them apart.
    EXPECT_EQ(CPS_iWireToHost(CPS_SET_COUNT, host, ISO_15765_2_DEFAULT), CPS_ERR_SET);
    EXPECT_EQ(CPS_iWireToHost(CPS_SET_ISO15765_2, nullptr, ISO_15765_2_DEFAULT), CPS_ERR_PARAM);
}

// Holds host-order copies of several sets. googletest builds a new fixture object for each test,
// so a field written in one test is not seen by the next.
class HostSets : public ::testing::Test {
  protected:
    // The buffers have no content until this runs. A failed ASSERT here is a fatal failure, and
    // googletest then skips the test body, which would otherwise read uninitialised bytes.
    void SetUp() override {
        ASSERT_EQ(CPS_iWireToHost(CPS_SET_ISO15765_2, tl, ISO_15765_2_DEFAULT), CPS_OK);
        ASSERT_EQ(CPS_iWireToHost(CPS_SET_ISO15765_3, al, ISO_15765_3_DEFAULT), CPS_OK);
        ASSERT_EQ(CPS_iWireToHost(CPS_SET_ISO11898_RAW_2, raw, ISO_11898_RAW_2_DEFAULT), CPS_OK);
        ASSERT_EQ(CPS_iWireToHost(CPS_SET_MONITORING, mon, MONITORING_2_DEFAULT), CPS_OK);
        ASSERT_EQ(CPS_iWireToHost(CPS_SET_KW1281, kw, MSP_KW1281_DEFAULT), CPS_OK);
    }
    // Uses EXPECT because the fatal ASSERT macros only work in functions returning void. After a
    // failed read the caller still receives v and compares it.
    uint32_t get(CPS_eSetId set, const uint8_t* p, uint16_t ofs, uint8_t w) {
        // A starting value that none of the callers expects shows up a read that reports CPS_OK
        // without storing anything.
        uint32_t v = 0xDEADBEEF;
        EXPECT_EQ(CPS_iGetField(set, p, ofs, w, &v), CPS_OK) << "offset " << ofs;
        return v;
    }
    uint8_t tl[CP15765_2_SIZE];
    uint8_t al[CP15765_3_SIZE];
    uint8_t raw[CP11898_RAW_2_SIZE];
    uint8_t mon[CPMON_SIZE];
    uint8_t kw[CPKW1281_SIZE];
};

TEST_F(HostSets, FieldsReadAndWriteByOffsetAndWidth) {
    EXPECT_EQ(get(CPS_SET_ISO15765_2, tl, CP15765_2_OFS_STMIN, CP15765_2_WID_STMIN), 100u);
    EXPECT_EQ(get(CPS_SET_ISO15765_2, tl, CP15765_2_OFS_STMINOVERRIDE, 4), 0xFFFFFFFFu);
    EXPECT_EQ(get(CPS_SET_ISO15765_3, al, CP15765_3_OFS_RC78COMPLETIONTIMEOUT, 4), 250000u);
    EXPECT_EQ(get(CPS_SET_ISO15765_3, al, CP15765_3_OFS_TESTERPRESENTMESSAGE, 1), 0x3Eu);
    EXPECT_EQ(get(CPS_SET_KW1281, kw, CPKW1281_OFS_ZW1281_P2MAX_SGID, 4), 230000u);
    // The transport part alone: its buffer starts at byte 60, the offsets stay those of the set.
    EXPECT_EQ(get(CPS_SET_KW1281_2, kw + CPKW1281_3_SIZE, CPKW1281_OFS_P1MAX, 4), 700u);

    // Index 99 is the last of the 100 filter ids. The list begins at byte 18, so this element
    // takes bytes 414 to 417, the very end of the set.
    ASSERT_EQ(CPS_iSetField(CPS_SET_MONITORING, mon, CPMON_OFS_SETCANFILTERIDS + 4 * 99, 4, 0x7E8),
              CPS_OK);
    EXPECT_EQ(get(CPS_SET_MONITORING, mon, CPMON_OFS_SETCANFILTERIDS + 4 * 99, 4), 0x7E8u);
    ASSERT_EQ(CPS_iSetField(CPS_SET_ISO15765_2, tl, CP15765_2_OFS_BLOCKSIZEOVERRIDE, 2, 8), CPS_OK);
    uint8_t wire[CP15765_2_SIZE];
    ASSERT_EQ(CPS_iHostToWire(CPS_SET_ISO15765_2, wire, tl), CPS_OK);
    // Wire byte 1 is the untouched block size 0F; bytes 2 and 3 are the override, which was FF FF
    // and now holds 8 in big-endian order.
    EXPECT_EQ(slice(wire, 1, 3), (Bytes{0x0F, 0x00, 0x08}));
}

// Access is granted only when the offset is the start of a field or array element and the width is
// that of the field. In the filter id list, offset + 2 with width 4 would straddle two ids and is
// refused.
TEST_F(HostSets, FieldAccessRefusesWhatIsNoField) {
    struct Row {
        const char* name;
        CPS_eSetId set;
        uint16_t ofs;
        uint8_t width;
        int expect;
    } rows[] = {
        {"wider than the field", CPS_SET_ISO15765_2, CP15765_2_OFS_STMIN, 4, CPS_ERR_FIELD},
        {"inside a field", CPS_SET_ISO15765_2, CP15765_2_OFS_AS + 1, 1, CPS_ERR_FIELD},
        {"between array elements", CPS_SET_MONITORING, CPMON_OFS_SETCANFILTERIDS + 2, 4,
         CPS_ERR_FIELD},
        {"beyond the set", CPS_SET_ISO15765_2, CP15765_2_SIZE, 1, CPS_ERR_FIELD},
        {"application part in the transport part", CPS_SET_KW1281_2, CPKW1281_OFS_P2MAX, 4,
         CPS_ERR_FIELD},
        {"unknown set", CPS_SET_COUNT, 0, 1, CPS_ERR_SET},
    };
    // The same buffer serves every row, whatever set the row names, since a refused call has no
    // use for its contents.
    for (const Row& r : rows) {
        uint32_t v = 0;
        EXPECT_EQ(CPS_iGetField(r.set, tl, r.ofs, r.width, &v), r.expect) << r.name;
        EXPECT_EQ(CPS_iSetField(r.set, tl, r.ofs, r.width, 0), r.expect) << r.name;
    }
    uint8_t before[CP15765_2_SIZE];
    // Covers the two range refusals below: 0x100 does not fit into one byte nor 0x10000 into two.
    // The value must be turned down whole, not cut to its low bytes and stored.
    std::memcpy(before, tl, sizeof tl);
    EXPECT_EQ(CPS_iSetField(CPS_SET_ISO15765_2, tl, CP15765_2_OFS_BLOCKSIZE, 1, 0x100),
              CPS_ERR_RANGE);
    EXPECT_EQ(CPS_iSetField(CPS_SET_ISO15765_2, tl, CP15765_2_OFS_STMIN, 2, 0x10000),
              CPS_ERR_RANGE);
    EXPECT_EQ(0, std::memcmp(before, tl, sizeof tl));
}

// The accepted size depends on the link type. ISO15765 takes 113 + 46 = 159 bytes, or 26 more for
// a four-byte number and one 22-byte URID record, giving 185. TP20 and raw CAN refuse those extra
// 26 bytes. Monitoring takes 418 or more, and drive control accepts both 0 and 7. Type 8 is
// refused although 159 would suit ISO15765.
TEST(ComParamBlocks, AcceptedSizesPerLinkType) {
    struct Row {
        uint32_t prot;
        uint32_t size;
        int accepted;
    } rows[] = {
        {CPS_PROT_KWP2000, 204, 1},  {CPS_PROT_KWP2000, 230, 1},
        {CPS_PROT_KWP2000, 203, 0},  {CPS_PROT_KWP2000, 205, 0},
        {CPS_PROT_ISO15765, 159, 1}, {CPS_PROT_ISO15765, 185, 1},
        {CPS_PROT_ISO15765, 158, 0}, {CPS_PROT_ISO15765, 184, 0},
        {CPS_PROT_TP20, 190, 1},     {CPS_PROT_TP20, 216, 0},
        {CPS_PROT_TP16, 209, 1},     {CPS_PROT_TP16, 190, 0},
        {CPS_PROT_RAWCAN, 29, 1},    {CPS_PROT_RAWCAN, 55, 0},
        {CPS_PROT_MONITOR, 418, 1},  {CPS_PROT_MONITOR, 1000, 1},
        {CPS_PROT_MONITOR, 417, 0},  {CPS_PROT_KW1281, 101, 1},
        {CPS_PROT_KW1281, 100, 0},   {CPS_PROT_DRIVECTRL, 0, 1},
        {CPS_PROT_DRIVECTRL, 7, 1},  {8, 159, 0},
    };
    for (const Row& r : rows)
        EXPECT_EQ(CPS_bAltlSizeAccepted(r.prot, r.size), r.accepted)
            << "type " << r.prot << " size " << r.size;
    // The physical sizes match the physical sets: 11 bytes as in ISO_11898_1 for a CAN link, 7 as
    // in ISO_14230_1 for KW1281, and 0 for monitoring.
    EXPECT_EQ(CPS_pstLinkSets(CPS_PROT_ISO15765)->u16PlSize, 11);
    EXPECT_EQ(CPS_pstLinkSets(CPS_PROT_KW1281)->u16PlSize, 7);
    EXPECT_EQ(CPS_pstLinkSets(CPS_PROT_MONITOR)->u16PlSize, 0);
    EXPECT_EQ(CPS_pstLinkSets(CPS_PROT_RAWCAN)->u16UridRecordSize, 16);
    EXPECT_EQ(CPS_pstLinkSets(CPS_PROT_KWP2000)->u16UridRecordSize, 8);
    EXPECT_EQ(CPS_pstLinkSets(CPS_PROT_TP16)->eUrid, CPS_SET_URID_TP16);
    // An unknown link type has no entry, so the result must be checked before it is dereferenced.
    EXPECT_EQ(CPS_pstLinkSets(8), nullptr);
}

TEST(ComParamBlocks, Iso15765BlockFillsBothSetsAndReadsBack) {
    // The application set comes first in a block and the transport set follows directly, here from
    // byte 113.
    Bytes block(ISO_15765_3_DEFAULT, ISO_15765_3_DEFAULT + 113);
    block.insert(block.end(), ISO_15765_2_DEFAULT, ISO_15765_2_DEFAULT + 46);
    // Changes block byte 114 from its default 0F to 08, so the value read back later can only have
    // come from this block and not from the default table.
    block[113 + CP15765_2_OFS_BLOCKSIZE] = 0x08;
    uint8_t al[CP15765_3_SIZE] = {}, tl[CP15765_2_SIZE] = {};
    uint32_t v = 0;

    // One byte short of 159. The length has to be checked before conversion starts, which is why
    // the zeroed transport set must still be all zero afterwards.
    Bytes shortBlock(block.begin(), block.end() - 1);
    EXPECT_EQ(CPS_iAltlWireToHost(CPS_PROT_ISO15765, al, tl, shortBlock.data(), 158),
              CPS_ERR_LENGTH);
    EXPECT_TRUE(std::all_of(tl, tl + sizeof tl, [](uint8_t b) { return b == 0; }));

    Bytes withUrid = block;
    // Appends a four-byte 1 and one URID record: 159 + 4 + 22 = 185 bytes. The tail is accepted on
    // the way in, and both sets are still taken from the first 159 bytes.
    withUrid.insert(withUrid.end(), {0x00, 0x00, 0x00, 0x01});
    withUrid.insert(withUrid.end(), ISOTP_DEFAULT_URID_TABLE, ISOTP_DEFAULT_URID_TABLE + 22);
    ASSERT_EQ(CPS_iAltlWireToHost(CPS_PROT_ISO15765, al, tl, withUrid.data(), 185), CPS_OK);
    ASSERT_EQ(CPS_iGetField(CPS_SET_ISO15765_2, tl, CP15765_2_OFS_BLOCKSIZE, 1, &v), CPS_OK);
    EXPECT_EQ(v, 8u);
    ASSERT_EQ(CPS_iGetField(CPS_SET_ISO15765_3, al, CP15765_3_OFS_P2STAR, 4, &v), CPS_OK);
    EXPECT_EQ(v, 60000u);

    Bytes back(159);
    // Writing back accepts only the two sets, not the longer form that reading allows. The buffer
    // holds 159 bytes, so the refusal has to come before anything is written.
    EXPECT_EQ(CPS_iAltlHostToWire(CPS_PROT_ISO15765, back.data(), 185, al, tl), CPS_ERR_LENGTH);
    ASSERT_EQ(CPS_iAltlHostToWire(CPS_PROT_ISO15765, back.data(), 159, al, tl), CPS_OK);
    EXPECT_EQ(back, block);
}

// Converts the block into two adjacent parts, split at byte 60, and compares them with the set
// converted in one go. They can match only if each part is converted with its own share of the
// fields and lands at its own pointer.
TEST(ComParamBlocks, Kw1281BlockIsOneSetInTwoParts) {
    uint8_t parts[CPKW1281_SIZE], whole[CPKW1281_SIZE];
    ASSERT_EQ(CPS_iAltlWireToHost(CPS_PROT_KW1281, parts, parts + CPKW1281_3_SIZE,
                                  MSP_KW1281_DEFAULT, CPKW1281_SIZE),
              CPS_OK);
    ASSERT_EQ(CPS_iWireToHost(CPS_SET_KW1281, whole, MSP_KW1281_DEFAULT), CPS_OK);
    EXPECT_EQ(0, std::memcmp(parts, whole, sizeof whole));
}

TEST(ComParamBlocks, MonitoringTakesTheTransportSetAlone) {
    Bytes block(MONITORING_2_DEFAULT, MONITORING_2_DEFAULT + 418);
    // The 12 extra bytes of EE lie behind the set and must be ignored. As mon holds exactly 418
    // bytes, copying all 430 would run past its end.
    block.resize(430, 0xEE);
    uint8_t mon[CPMON_SIZE];
    // Monitoring has no application part, so a null pointer is valid for it here, though a plain
    // set conversion refuses a null destination.
    ASSERT_EQ(CPS_iAltlWireToHost(CPS_PROT_MONITOR, nullptr, mon, block.data(), 430), CPS_OK);
    uint32_t v = 0;
    ASSERT_EQ(CPS_iGetField(CPS_SET_MONITORING, mon, CPMON_OFS_COLLECTTIMEOUT, 4, &v), CPS_OK);
    EXPECT_EQ(v, 1000u);
    // Drive control has no sets to fill, so null pointers are accepted together with a non-zero
    // length.
    EXPECT_EQ(CPS_iAltlWireToHost(CPS_PROT_DRIVECTRL, nullptr, nullptr, nullptr, 12), CPS_OK);
}

// ---- single ComParams ----------------------------------------------------------------------

struct SingleCase {
    // Becomes part of the googletest test name, so it must be unique in the list and consist of
    // letters and digits.
    const char* name;
    uint32_t prot;
    // The raw item as received: one id byte, one length byte, then the value in big-endian order.
    // It may be cut short on purpose.
    Bytes item;
    int result;
    // A case that is not applied leaves out this member and those after it; their defaults are
    // never used, because the test returns before looking at them.
    CPS_eSetId set = CPS_SET_NONE; // where the value lands, when applied
    uint16_t ofs = 0;
    uint8_t width = 0;
    uint32_t value = 0;
};

// Runs one test per SingleCase, each with freshly loaded sets, so an applied value cannot affect a
// later case.
class SingleComParam : public ::testing::TestWithParam<SingleCase> {
  protected:
    void SetUp() override {
        ASSERT_EQ(CPS_iWireToHost(CPS_SET_ISO15765_3, al, ISO_15765_3_DEFAULT), CPS_OK);
        ASSERT_EQ(CPS_iWireToHost(CPS_SET_ISO15765_2, tl, ISO_15765_2_DEFAULT), CPS_OK);
        ASSERT_EQ(CPS_iWireToHost(CPS_SET_ISO11898_RAW_2, raw, ISO_11898_RAW_2_DEFAULT), CPS_OK);
        ASSERT_EQ(CPS_iWireToHost(CPS_SET_MONITORING, mon, MONITORING_2_DEFAULT), CPS_OK);
    }
    // Picks the transport buffer for the link type. Types other than raw CAN and monitoring share
    // the ISO15765 set, which for TP20, K-line and the unknown type only serves to show that
    // nothing is written.
    uint8_t* tlOf(uint32_t prot) {
        return prot == CPS_PROT_RAWCAN ? raw : prot == CPS_PROT_MONITOR ? mon : tl;
    }
    // Must make the same choice as tlOf. A size larger than the chosen buffer would make the
    // snapshots in the test read beyond it.
    size_t tlSize(uint32_t prot) {
        return prot == CPS_PROT_RAWCAN    ? sizeof raw
               : prot == CPS_PROT_MONITOR ? sizeof mon
                                          : sizeof tl;
    }
    uint8_t al[CP15765_3_SIZE];
    uint8_t tl[CP15765_2_SIZE];
    uint8_t raw[CP11898_RAW_2_SIZE];
    uint8_t mon[CPMON_SIZE];
};

TEST_P(SingleComParam, AppliesOrRefuses) {
    const SingleCase& c = GetParam();
    uint8_t* tlSet = tlOf(c.prot);
    // Both sets are copied before the call, so a refusal can be shown to change neither layer.
    Bytes alBefore(al, al + sizeof al), tlBefore(tlSet, tlSet + tlSize(c.prot));
    EXPECT_EQ(CPS_iApplySingleCp(c.prot, al, tlSet, c.item.data(), uint32_t(c.item.size())),
              c.result);
    // This branch covers CPS_IGNORED as well as the errors: a link type that takes no single
    // ComParams must leave the sets just as untouched as a bad item does.
    if (c.result != CPS_OK) {
        EXPECT_EQ(Bytes(al, al + sizeof al), alBefore);
        EXPECT_EQ(Bytes(tlSet, tlSet + tlBefore.size()), tlBefore);
        return;
    }
    // Only the application set of ISO15765 lives in al; any other target is in the transport
    // buffer chosen above.
    const uint8_t* set = c.set == CPS_SET_ISO15765_3 ? al : tlSet;
    uint32_t v = 0;
    ASSERT_EQ(CPS_iGetField(c.set, set, c.ofs, c.width, &v), CPS_OK);
    EXPECT_EQ(v, c.value);
}

// The link type decides where an id lands: 46 goes to the ISO15765 transport set or to offset 0 of
// the raw CAN set. An id without an entry gives CPS_ERR_UNKNOWN_ID, a wrong length CPS_ERR_LENGTH.
// The filter bits carry two four-byte values, and the case reads the second one. Three filter ids
// need 1 + 3 * 4 = 13 value bytes, so 9 are refused, and a count of 101 exceeds the 100 places.
INSTANTIATE_TEST_SUITE_P(
    Cases, SingleComParam,
    ::testing::Values(
        SingleCase{"StMinTwoBytes",
                   CPS_PROT_ISO15765,
                   {106, 2, 0x09, 0x92},
                   CPS_OK,
                   CPS_SET_ISO15765_2,
                   CP15765_2_OFS_STMIN,
                   2,
                   0x0992},
        SingleCase{"StMinOneByteRefused", CPS_PROT_ISO15765, {106, 1, 0x09}, CPS_ERR_LENGTH},
        SingleCase{"AsInTransportSet",
                   CPS_PROT_ISO15765,
                   {46, 4, 0x00, 0x00, 0x03, 0xE8},
                   CPS_OK,
                   CPS_SET_ISO15765_2,
                   CP15765_2_OFS_AS,
                   4,
                   1000},
        SingleCase{"CanMaxNumWaitFrames",
                   CPS_PROT_ISO15765,
                   {58, 2, 0x01, 0x02},
                   CPS_OK,
                   CPS_SET_ISO15765_2,
                   CP15765_2_OFS_CANMAXNUMWAITFRAMES,
                   2,
                   0x0102},
        SingleCase{"StartMsgIndEnableInApplicationSet",
                   CPS_PROT_ISO15765,
                   {29, 1, 0x01},
                   CPS_OK,
                   CPS_SET_ISO15765_3,
                   CP15765_3_OFS_STARTMSGINDENABLE,
                   1,
                   1},
        SingleCase{"ApplicationTimingNotApplied",
                   CPS_PROT_ISO15765,
                   {12, 4, 0, 0, 3, 0xE8},
                   CPS_ERR_UNKNOWN_ID},
        SingleCase{
            "ValueShorterThanLengthByte", CPS_PROT_ISO15765, {46, 4, 0x00, 0x00}, CPS_ERR_LENGTH},
        SingleCase{"HeaderOnlyHalf", CPS_PROT_ISO15765, {46}, CPS_ERR_LENGTH},
        SingleCase{"RawCanAsAtOffsetZero",
                   CPS_PROT_RAWCAN,
                   {46, 4, 0x00, 0x00, 0x13, 0x88},
                   CPS_OK,
                   CPS_SET_ISO11898_RAW_2,
                   CP11898_RAW_2_OFS_AS,
                   4,
                   5000},
        SingleCase{"RawCanFillerByte",
                   CPS_PROT_RAWCAN,
                   {52, 1, 0xCC},
                   CPS_OK,
                   CPS_SET_ISO11898_RAW_2,
                   CP11898_RAW_2_OFS_CANFILLERBYTE,
                   1,
                   0xCC},
        SingleCase{
            "RawCanAddressingModeNotApplied", CPS_PROT_RAWCAN, {105, 1, 0x02}, CPS_ERR_UNKNOWN_ID},
        SingleCase{"MonitorCollectTimeout",
                   CPS_PROT_MONITOR,
                   {164, 4, 0x00, 0x00, 0x07, 0xD0},
                   CPS_OK,
                   CPS_SET_MONITORING,
                   CPMON_OFS_COLLECTTIMEOUT,
                   4,
                   2000},
        SingleCase{"MonitorFilterBits",
                   CPS_PROT_MONITOR,
                   {167, 8, 0x00, 0x00, 0x07, 0xFF, 0x1F, 0xFF, 0xFF, 0xFF},
                   CPS_OK,
                   CPS_SET_MONITORING,
                   CPMON_OFS_SETCANFILTERBITS + 4,
                   4,
                   0x1FFFFFFF},
        SingleCase{"MonitorFilterBitsNeedEightBytes",
                   CPS_PROT_MONITOR,
                   {167, 4, 0x00, 0x00, 0x07, 0xFF},
                   CPS_ERR_LENGTH},
        SingleCase{
            "MonitorFilterIdsCountTooLarge", CPS_PROT_MONITOR, {166, 145, 101}, CPS_ERR_LENGTH},
        SingleCase{"MonitorFilterIdsShorterThanCount",
                   CPS_PROT_MONITOR,
                   {166, 9, 3, 0x00, 0x00, 0x07, 0xE8, 0x00, 0x00, 0x07, 0xE9},
                   CPS_ERR_LENGTH},
        SingleCase{"Tp20TakesNone", CPS_PROT_TP20, {47, 1, 0x08}, CPS_IGNORED},
        SingleCase{"KLineTakesNone", CPS_PROT_KWP2000, {106, 2, 0, 0}, CPS_IGNORED},
        SingleCase{"UnknownLinkType", 9, {106, 2, 0, 0}, CPS_ERR_SET}),
    [](const ::testing::TestParamInfo<SingleCase>& i) { return std::string(i.param.name); });

TEST(SingleComParamFilterIds, CountedListReplacesTheWholeList) {
    uint8_t mon[CPMON_SIZE];
    ASSERT_EQ(CPS_iWireToHost(CPS_SET_MONITORING, mon, MONITORING_2_DEFAULT), CPS_OK);
    // Plants an id at index 5, behind the three the item will bring. It must be gone afterwards,
    // which shows that the list is replaced and not merged.
    ASSERT_EQ(CPS_iSetField(CPS_SET_MONITORING, mon, CPMON_OFS_SETCANFILTERIDS + 4 * 5, 4, 0x123),
              CPS_OK);
    // The PC sends the count byte and all 100 values: 401 bytes, length byte 145.
    Bytes item = {166,  145,  3,    0x00, 0x00, 0x07, 0xE8, 0x00,
                  0x00, 0x07, 0xE9, 0x18, 0xDA, 0xF1, 0x10};
    // Fills up the 15 given bytes with zeros to 403, two header bytes and 401 value bytes. The
    // length byte can hold only 401 - 256 = 145, so the true length has to come from the item size
    // passed in.
    item.resize(2 + 401, 0);
    ASSERT_EQ(
        CPS_iApplySingleCp(CPS_PROT_MONITOR, nullptr, mon, item.data(), uint32_t(item.size())),
        CPS_OK);
    uint8_t wire[CPMON_SIZE];
    ASSERT_EQ(CPS_iHostToWire(CPS_SET_MONITORING, wire, mon), CPS_OK);
    // Byte 17 is the count and the ids follow from byte 18, so three ids take 1 + 12 = 13 bytes.
    EXPECT_EQ(slice(wire, 17, 13), (Bytes{0x03, 0x00, 0x00, 0x07, 0xE8, 0x00, 0x00, 0x07, 0xE9,
                                          0x18, 0xDA, 0xF1, 0x10}));
    // Starts right behind the third id. The 0x123 planted at index 5 lay in bytes 38 to 41, within
    // this range.
    EXPECT_TRUE(std::all_of(wire + 30, wire + CPMON_SIZE, [](uint8_t b) { return b == 0; }));
}

// Offsets count from the start of the set named by the layer, not from the start of a block. Id
// 106 therefore points at byte 28 of the transport set, where the default holds 00 64, or 100.
TEST(SingleComParamTable, Iso15765EntriesPointAtTheirFields) {
    struct Row {
        uint32_t id;
        uint8_t layer;
        uint16_t ofs;
        uint16_t len;
    } rows[] = {{29, CPS_LAYER_AL, 51, 1}, {40, CPS_LAYER_AL, 108, 1}, {45, CPS_LAYER_TL, 8, 4},
                {48, CPS_LAYER_TL, 2, 2},  {57, CPS_LAYER_TL, 34, 4},  {58, CPS_LAYER_TL, 43, 2},
                {105, CPS_LAYER_TL, 0, 1}, {106, CPS_LAYER_TL, 28, 2}, {107, CPS_LAYER_TL, 30, 4}};
    for (const Row& r : rows) {
        const CPS_tSingleCp* e = CPS_pstFindSingleCp(CPS_PROT_ISO15765, r.id);
        ASSERT_NE(e, nullptr) << r.id;
        EXPECT_EQ(e->u8Layer, r.layer) << r.id;
        EXPECT_EQ(e->u16Ofs, r.ofs) << r.id;
        EXPECT_EQ(e->u16Len, r.len) << r.id;
    }
    // These ids have no entry for ISO15765, and the lookup answers with a null pointer rather than
    // a default entry.
    for (uint32_t id : {54u, 59u, 64u, 67u})
        EXPECT_EQ(CPS_pstFindSingleCp(CPS_PROT_ISO15765, id), nullptr);
    const CPS_tSingleCp* ids = CPS_pstFindSingleCp(CPS_PROT_MONITOR, 166);
    ASSERT_NE(ids, nullptr);
    // The macro gives the length byte that belongs to an entry's length. For the filter ids it is
    // 145, the low eight bits of 401, as in the item of the test above.
    EXPECT_EQ(CPS_SINGLE_LEN_BYTE(ids->u16Len), 145);
}

} // namespace

// The CAN physical set is read and written in one place for the engine's core and CAN layer.
TEST(CanPhysicalSet, ReadsAndWritesTheWireBytes) {
    // The layout is one byte, a four-byte baud rate, two two-byte values and two single bytes: 00
    // 07 A1 20 is 500000, 00 50 is 80 and 00 0F is 15. The last two bytes are 1 where the default
    // has 0, so reading them wrongly cannot pass as an empty field.
    const uint8_t wire[CP11898_1_SIZE] = {0x00, 0x00, 0x07, 0xA1, 0x20, 0x00,
                                          0x50, 0x00, 0x0F, 0x01, 0x01};
    CPS_tCanPhys p{};
    CPS_vReadCanPhys(wire, &p);
    EXPECT_EQ(p.byte0, 0x00);
    EXPECT_EQ(p.baudrate, 500000u);
    EXPECT_EQ(p.samplePoint, 80);
    EXPECT_EQ(p.syncJumpWidth, 15);
    EXPECT_EQ(p.samplesPerBit, 1);
    EXPECT_EQ(p.listenOnly, 1);
    uint8_t back[CP11898_1_SIZE];
    // EE occurs nowhere in the expected bytes, so any byte that the writer leaves out makes the
    // comparison fail.
    memset(back, 0xEE, sizeof back);
    CPS_vWriteCanPhys(back, &p);
    EXPECT_EQ(memcmp(back, wire, sizeof wire), 0);
}
