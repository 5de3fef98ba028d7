/*
 * Exercises the C accessors of a Vonda_DEVICE record: writing fields as text or number, reading
 * them back, and releasing what the record owns. A table of rows drives one parameterized test
 * that initialises a record, applies the row's writes, reads one field in both forms and clears
 * the record. The separate tests cover what a single row cannot: refused records and ids, wide
 * text, release of the whole tree and the trace lines. A record must pass through VondadeviceInit
 * before an accessor takes it, and its nested network blocks appear only as writes need them.
 */
#include "tkcommon/tk_trace.h"
#include "vonda/vonda_toolkit.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Works as a marker in textCode, valueCode and netConfig alike because no row expects a negative
// code.
constexpr int32_t kSkip = -1;

// One write and the code it must return. The text flag picks which of textValue and value is
// passed on; the other is ignored.
struct Write {
    bool text; // PutText, else PutValue
    int32_t field, index;
    const char* textValue;
    int32_t value;
    int32_t expected;
};
Write putText(int32_t f, int32_t i, const char* t, int32_t rc = 0) {
    return {true, f, i, t, 0, rc};
}
Write putValue(int32_t f, int32_t i, int32_t v, int32_t rc = 0) {
    return {false, f, i, nullptr, v, rc};
}

// Rows are filled by position, so a row that checks netConfig must also spell out the default
// buffer size of 64 before it.
struct Row {
    const char* name;
    std::vector<Write> writes;
    int32_t field, index;
    int32_t textCode; // kSkip: not read as text
    const char* text;
    int32_t valueCode; // kSkip: not read as a number
    int32_t value;
    int32_t bufferSize = 64;
    int32_t netConfig = kSkip; // 0: still absent, 1: made
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const Row& r, std::ostream* os) {
    *os << r.name;
}

class DeviceField : public ::testing::TestWithParam<Row> {};

TEST_P(DeviceField, WritesThenReadsBack) {
    const Row& r = GetParam();
    Vonda_DEVICE d;
    // The local record starts with indeterminate contents, so Init has to come before the first
    // accessor reads it.
    ASSERT_EQ(VondadeviceInit(&d), 0);
    for (const Write& w : r.writes) {
        const int32_t rc = w.text ? VondadevicePutText(&d, w.field, w.index, w.textValue)
                                  : VondadevicePutValue(&d, w.field, w.index, w.value);
        EXPECT_EQ(rc, w.expected) << "write of field " << w.field;
    }
    if (r.textCode != kSkip) {
        // The filler proves that a refused read still writes the buffer: rows expecting 892, 999
        // or 602 with an empty text pass only if the getter puts a terminator at the front.
        std::vector<char> buffer(size_t(r.bufferSize), 'x');
        EXPECT_EQ(VondadeviceGetText(&d, r.field, r.index, buffer.data(), r.bufferSize),
                  r.textCode);
        EXPECT_STREQ(buffer.data(), r.text);
    }
    if (r.valueCode != kSkip) {
        // A start value that no row expects, so a refused read has to store 0 itself.
        int32_t value = 12345;
        EXPECT_EQ(VondadeviceGetValueLong(&d, r.field, r.index, &value), r.valueCode);
        EXPECT_EQ(value, r.value);
        // Both number getters must agree on the code; the value was already compared after the
        // first call.
        EXPECT_EQ(VondadeviceGetValue(&d, r.field, r.index, &value), r.valueCode);
    }
    // Checked after the reads, so a row expecting 0 also shows that reading does not create the
    // block.
    if (r.netConfig != kSkip) {
        EXPECT_EQ(d.netConfig != nullptr, r.netConfig == 1);
    }
    EXPECT_EQ(VondadeviceClear(&d), 0);
    EXPECT_EQ(d.netConfig, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeviceField,
    ::testing::Values(
        Row{"WlanFlagsAbsentOnAFreshRecord", {}, 24, 0, 999, "", 892, 0, 64, 0},
        Row{"SsidWriteMakesTheWlanBlockWithItsFlags",
            {putText(29, 0, "garage")},
            24,
            0,
            999,
            "",
            0,
            0x03000000,
            64,
            1},
        Row{"AddressNumberBecomesTextAndReadsBack",
            {putValue(22, 0, int32_t(0xC0A80001u))},
            22,
            0,
            0,
            "192.168.0.1",
            0,
            int32_t(0xC0A80001u)},
        Row{"AddressZeroIsAnEmptyText", {putValue(22, 0, 0)}, 22, 0, 892, "", 0, 0},
        Row{"EntryIndexOneRefusedAndMakesNothing",
            {putText(22, 1, "1.2.3.4", 599), putValue(23, 1, 5, 599)},
            22,
            1,
            892,
            "",
            892,
            0,
            64,
            0},
        Row{"ThreePartsReadAsZero", {putText(22, 0, "10.0.0")}, 22, 0, 0, "10.0.0", 0, 0},
        Row{"TrailingDotIsAnEmptyFourthPart",
            {putText(32, 0, "1.2.3.")},
            32,
            0,
            kSkip,
            "",
            0,
            0x01020300},
        Row{"PartAbove255AddsIntoTheByteAbove",
            {putText(43, 0, "1.2.3.256")},
            43,
            0,
            kSkip,
            "",
            0,
            0x01020400},
        Row{"LetterInAnAddressReadsAsZero", {putText(20, 0, "1.2.x.4")}, 20, 0, kSkip, "", 0, 0},
        Row{"FivePartsReadAsZero", {putText(28, 0, "1.2.3.4.5")}, 28, 0, kSkip, "", 0, 0},
        Row{"AbsentAddressTextOfAnExistingBlockReadsAsZero",
            {putText(19, 0, "00:11")},
            20,
            0,
            892,
            "",
            0,
            0},
        Row{"SerialNumberWrittenWithSixDigits",
            {putValue(10, 0, 4711)},
            10,
            0,
            0,
            "004711",
            0,
            4711},
        Row{"LogicalNumberWrittenWithTwoDigits", {putValue(9, 0, 7)}, 9, 0, 0, "07", 0, 7},
        Row{"AbsentSerialNumberHasNoValue", {}, 10, 0, 892, "", 892, 0},
        Row{"StoredAbsentMarkerHasNoValue", {putValue(1, 0, 0x7FEFEFEF)}, 1, 0, 999, "", 892, 0},
        Row{"NullTextMakesTheFieldAbsent",
            {putText(11, 0, "tester"), putText(11, 0, nullptr)},
            11,
            0,
            892,
            "",
            999,
            0},
        Row{"BufferOfExactlyTheLengthIsTooSmall",
            {putText(29, 0, "abcd")},
            29,
            0,
            602,
            "",
            kSkip,
            0,
            4},
        Row{"BufferOneLongerHoldsTheText", {putText(29, 0, "abcd")}, 29, 0, 0, "abcd", kSkip, 0, 5},
        Row{"NumberWriteToATextOnlyFieldMakesItsBlocksAndRefuses",
            {putValue(19, 0, 1, 999)},
            21,
            0,
            kSkip,
            "",
            0,
            0,
            64,
            1},
        Row{"ReservedIdMakesNothing",
            {putValue(36, 0, 1, 999), putText(37, 0, "x", 999)},
            22,
            0,
            892,
            "",
            892,
            0,
            64,
            0}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// A record straight from VondadeviceNew has version 0 and is refused with 599 exactly like a null
// pointer. Once initialised, the same record gives 999 for an unknown id, so the two codes tell a
// bad record or argument from a bad field.
TEST(DeviceRecord, InvalidRecordsAndUnknownIdsAreRefusedByEveryAccessor) {
    Vonda_DEVICE* fresh = VondadeviceNew();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->version, 0);
    char text[16] = "x";
    char16_t wide[16] = u"x";
    int32_t value = 1;
    for (Vonda_DEVICE* d : {fresh, static_cast<Vonda_DEVICE*>(nullptr)}) {
        EXPECT_EQ(VondadeviceGetText(d, 9, 0, text, 16), 599);
        EXPECT_EQ(VondadeviceGetTextW(d, 9, 0, wide, 16), 599);
        EXPECT_EQ(VondadeviceGetValueLong(d, 1, 0, &value), 599);
        EXPECT_EQ(VondadeviceGetValue(d, 1, 0, &value), 599);
        EXPECT_EQ(VondadevicePutText(d, 9, 0, "1"), 599);
        EXPECT_EQ(VondadevicePutValue(d, 1, 0, 1), 599);
        EXPECT_EQ(VondadeviceClear(d), 599);
    }
    EXPECT_EQ(fresh->netConfig, nullptr);
    ASSERT_EQ(VondadeviceInit(fresh), 0);
    // 0, -1 and 49 lie outside the range of ids; 36 to 39 lie inside it but are refused as well.
    for (int32_t id : {0, 36, 37, 38, 39, 49, -1}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(VondadeviceGetText(fresh, id, 0, text, 16), 999);
        EXPECT_EQ(VondadeviceGetTextW(fresh, id, 0, wide, 16), 999);
        EXPECT_EQ(VondadeviceGetValueLong(fresh, id, 0, &value), 999);
        EXPECT_EQ(VondadeviceGetValue(fresh, id, 0, &value), 999);
        EXPECT_EQ(VondadevicePutText(fresh, id, 0, "1"), 999);
        EXPECT_EQ(VondadevicePutValue(fresh, id, 0, 1), 999);
    }
    // None of the refused writes may have created a network block on the way.
    EXPECT_EQ(fresh->netConfig, nullptr);
    // Missing buffers and addresses; a buffer of no size is left as it is.
    EXPECT_EQ(VondadeviceGetText(fresh, 9, 0, nullptr, 16), 599);
    // The refused reads above may have emptied both buffers, so the markers are set again before
    // the size 0 calls.
    text[0] = 'x';
    wide[0] = u'x';
    EXPECT_EQ(VondadeviceGetText(fresh, 9, 0, text, 0), 599);
    EXPECT_STREQ(text, "x");
    EXPECT_EQ(VondadeviceGetTextW(fresh, 9, 0, wide, 0), 599);
    EXPECT_EQ(wide[0], u'x');
    EXPECT_EQ(VondadeviceGetValueLong(fresh, 1, 0, nullptr), 599);
    EXPECT_EQ(VondadeviceInit(nullptr), 599);
    EXPECT_EQ(VondadeviceFree(fresh), 0);
}

// The bytes 0xE9 and 0x80 must become U+00E9 and U+20AC. The result has six characters, so a
// buffer of six units is refused with 602 and one of seven is enough.
TEST(DeviceRecord, WideTextIsConvertedFromWindows1252) {
    Vonda_DEVICE d;
    VondadeviceInit(&d);
    ASSERT_EQ(VondadevicePutText(&d, 40, 0, "Caf\xE9 \x80"), 0);
    char16_t wide[16];
    EXPECT_EQ(VondadeviceGetTextW(&d, 40, 0, wide, 16), 0);
    EXPECT_EQ(std::u16string(wide), u"Caf\u00E9 \u20AC");
    // The same rule of size as the narrow form: the terminator must fit too.
    EXPECT_EQ(VondadeviceGetTextW(&d, 40, 0, wide, 6), 602);
    EXPECT_EQ(wide[0], u'\0');
    EXPECT_EQ(VondadeviceGetTextW(&d, 40, 0, wide, 7), 0);
    VondadeviceClear(&d);
}

// Every text, entry and block once; the sanitizer build reports anything Clear leaves.
TEST(DeviceRecord, ClearReleasesTheWholeTreeAndNothingTwice) {
    Vonda_DEVICE d;
    VondadeviceInit(&d);
    // Return codes are ignored because some ids refuse one or both writes. Where both succeed, the
    // number replaces a text already stored, so the replaced text has to be released too.
    for (int32_t id = 1; id <= 48; ++id) {
        VondadevicePutText(&d, id, 0, "text");
        VondadevicePutValue(&d, id, 0, 0x0A000001);
    }
    ASSERT_NE(d.netConfig, nullptr);
    ASSERT_NE(d.netConfig->lan, nullptr);
    // Text and number writes at index 0 share one entry instead of adding a second.
    EXPECT_EQ(d.netConfig->lan->addressCount, 1);
    EXPECT_STREQ(d.netConfig->wlan->adhoc->addresses[0].mask, "10.0.0.1");
    EXPECT_STREQ(d.netConfig->wlan->infra->text2, "text");
    // A text made absent is not released again by Clear.
    EXPECT_EQ(VondadevicePutText(&d, 31, 0, nullptr), 0);
    EXPECT_EQ(VondadeviceClear(&d), 0);
    // Clear keeps the version, so the record stays valid and the second Clear returns 0, not the
    // 599 of an uninitialised one.
    EXPECT_EQ(d.version, 2);
    EXPECT_EQ(d.netConfig, nullptr);
    EXPECT_EQ(d.logicalNumber, nullptr);
    EXPECT_EQ(VondadeviceClear(&d), 0);
}

// The sink lambda captures nothing and reaches the lines through this function. The list outlives
// the test, which therefore empties it first.
std::vector<std::string>& traced() {
    static std::vector<std::string> lines;
    return lines;
}

TEST(DeviceRecord, FreeAndDeleteArrayTraceAndAcceptNull) {
    traced().clear();
    tk::TkSetTraceSink({[](int, const char* text) { traced().push_back(text); }, nullptr});
    // The array is passed without a count; the zeroed third slot marks its end after two records.
    Vonda_DEVICE** array = static_cast<Vonda_DEVICE**>(calloc(3, sizeof(Vonda_DEVICE*)));
    for (int i = 0; i < 2; ++i) {
        array[i] = VondadeviceNew();
        VondadeviceInit(array[i]);
        VondadevicePutText(array[i], 29, 0, "ssid");
    }
    EXPECT_EQ(VondadeviceDeleteArray(&array), 0);
    EXPECT_EQ(array, nullptr);
    EXPECT_EQ(VondadeviceDeleteArray(&array), 0);
    EXPECT_EQ(VondadeviceDeleteArray(nullptr), 0);
    EXPECT_EQ(VondadeviceFree(nullptr), 0);
    // A record of another version is freed without touching what it would own.
    Vonda_DEVICE* stale = VondadeviceNew();
    // An address that cannot be released: if Free followed the pointer in this version 0 record,
    // the test would crash.
    stale->logicalNumber = reinterpret_cast<char*>(0x1);
    EXPECT_EQ(VondadeviceFree(stale), 0);
    EXPECT_EQ(VondadeviceDelete(nullptr), 0);
    // Only these two trace.
    Vonda_DEVICE d;
    VondadeviceInit(&d);
    char text[8];
    VondadeviceGetText(&d, 9, 0, text, 8);
    // Takes the sink out before the lines are examined, so later calls no longer add to the list.
    tk::TkSetTraceSink({});
    int frees = 0, deletes = 0;
    for (const std::string& line : traced()) {
        if (line.rfind("VondadeviceFree (", 0) == 0) ++frees;
        if (line.rfind("VondadeviceDeleteArray (", 0) == 0) ++deletes;
        EXPECT_TRUE(line.rfind("Vondadevice", 0) == 0) << line;
    }
    // The two direct calls, with null and with the stale record. The records released by
    // DeleteArray and the call of VondadeviceDelete add no Free line.
    EXPECT_EQ(frees, 2);
    // One line for each call, including the two that had nothing to delete.
    EXPECT_EQ(deletes, 3);
    bool argument = false;
    for (const std::string& line : traced())
        argument = argument || line.find("Public return: 0 (Code: 0) {ptr:") != std::string::npos;
    EXPECT_TRUE(argument);
}

} // namespace
