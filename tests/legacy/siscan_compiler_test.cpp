// The compiler of the objects' control codes: what it makes of each element, every limit it
// refuses with 6 and the reason it traces.
#include "legacysscan/sscan_api.h"
#include "legacysscan/sscan_objects.h"

#include "legacydrv/tl_resources.h"

#include "trace_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds byte-coded element lists to SISCANCheckControlCode and compares the compiled bytes, or the
// refusal 6 with its trace text. The table's rows run through one parameterised test, and separate
// tests take the inputs a row can't express: a source with no end byte, and null pointers. The
// last test leaves the compiler and follows one device address through taking a slot, the release
// hook and a second lookup of its card.
struct CodeCase {
    const char* name;
    // Elements in sequence, a code byte and its operands: 1 and 4 take a first and last bit, 2 and
    // 3 one bit, 5 a first bit, a last bit and the position of the CRC. A 0 where a code is
    // expected ends the list; as an operand it is bit 0.
    std::vector<uint8_t> source;
    uint16_t result;
    std::vector<uint8_t> compiled; // when 0
    const char* trace;             // when 6
};

// Compiled elements address bytes instead of message bits. Counter bits 8 to 11 become byte 1 with
// the mask 0x0F and its complement 0xF0. Parity bit 15 becomes byte 1, the mask 0x7F that leaves
// bit 7 out, 7, and the number of ranges that follow, 0 if none. CRC bits 8 to 31 become bytes 1
// to 3. The closing 0 is part of the output.
const CodeCase kCases[] = {
    {"EndOnly", {0}, 0, {0}, nullptr},
    {"CounterInOneByte", {1, 8, 11, 0}, 0, {1, 1, 0xF0, 0, 0x0F, 0}, nullptr},
    {"CounterOverTwoBytes",
     {1, 6, 9, 0},
     6,
     {},
     "SISCAN control code error: SISCAN_MESSAGE_COUNTER_CODE bit range must lie within a single "
     "byte\n"},
    {"SecondCounter",
     {1, 0, 3, 1, 4, 7, 0},
     6,
     {},
     "SISCAN control code error: too many SISCAN_MESSAGE_COUNTER_CODE (max 1)\n"},
    {"ParityWithRanges",
     {2, 15, 4, 8, 11, 4, 0, 3, 0},
     0,
     {2, 1, 0x7F, 7, 2, 1, 0x0F, 0, 0, 0x0F, 0, 0},
     nullptr},
    {"EvenParityWithoutRange", {3, 2, 0}, 0, {3, 0, 0xFB, 2, 0, 0}, nullptr},
    {"FiveParityElements",
     {2, 0, 3, 1, 2, 2, 3, 3, 2, 4, 0},
     6,
     {},
     "SISCAN control code error: too many SISCAN_PARITY_ODD/EVEN_CODE (max 4)\n"},
    {"RangeNotAfterParity",
     {1, 0, 3, 4, 8, 9, 0},
     6,
     {},
     "SISCAN control code error: SISCAN_PARITY_RANGE_CODE must follow "
     "SISCAN_PARITY_EVEN_CODE|SISCAN_PARITY_EVEN_CODE|SISCAN_PARITY_RANGE_CODE\n"},
    {"FiveRangesOfOneParity",
     {2, 0, 4, 8, 8, 4, 9, 9, 4, 10, 10, 4, 11, 11, 4, 12, 12, 0},
     6,
     {},
     "SISCAN control code error: too many SISCAN_PARITY_RANGE_CODE (max 4 per parity code)\n"},
    {"RangeOverTwoBytes",
     {3, 0, 4, 7, 8, 0},
     6,
     {},
     "SISCAN control code error: SISCAN_PARITY_RANGE_CODE bit range must lie within a single byte "
     "7..8\n"},
    {"Crc", {5, 8, 31, 0, 0}, 0, {5, 1, 3, 0, 0}, nullptr},
    {"CrcEndingInsideAByte",
     {5, 0, 13, 16, 0},
     6,
     {},
     "SISCAN control code error: SISCAN_CRC_J1850_CODE start and position must be on byte "
     "boundaries, end bit must be at end of a byte\n"},
    {"CrcStartOffABoundary",
     {5, 1, 15, 16, 0},
     6,
     {},
     "SISCAN control code error: SISCAN_CRC_J1850_CODE start and position must be on byte "
     "boundaries, end bit must be at end of a byte\n"},
    {"CrcEndBeforeStart",
     {5, 16, 7, 0, 0},
     6,
     {},
     "SISCAN control code error: SISCAN_CRC_J1850_CODE start and position must be on byte "
     "boundaries, end bit must be at end of a byte\n"},
    {"UnknownElement", {9, 1, 2, 0}, 6, {}, "SISCAN control code error: unknown element 9\n"},
};

class CompilerTable : public ::testing::TestWithParam<CodeCase> {};

// The length starts at 0xFFFF so that a refusal has to write the 0 itself. On success the vector
// built from it checks length and content in one comparison.
TEST_P(CompilerTable, CompilesOrRefusesWithItsReason) {
    const CodeCase& c = GetParam();
    legacytest::TraceCapture trace;
    uint8_t out[SSCAN_CODE_MAX];
    uint16_t length = 0xFFFF;
    EXPECT_EQ(SISCANCheckControlCode(out, &length, c.source.data()), c.result);
    if (c.result == 0) {
        EXPECT_EQ(std::vector<uint8_t>(out, out + length), c.compiled);
    } else {
        EXPECT_EQ(length, 0);
        EXPECT_TRUE(trace.has(c.trace)) << trace.all();
    }
}

// The row names become test names, so they have to be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Codes, CompilerTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The reading stops at 100 source bytes: a list of complete elements with no end is too long,
// and nothing beyond the 100 bytes is read (ASan sees the buffer's end).
TEST(Compiler, HundredSourceBytesWithoutAnEndAreTooLong) {
    legacytest::TraceCapture trace;
    // Counter-free, parity-free elements that pass every other limit: CRC elements, 4 bytes each.
    auto* source = new uint8_t[100];
    // Each element covers bits 0 to 7 and puts the CRC at bit 8, which meets the byte-boundary
    // rule. 25 of them fill the buffer exactly, leaving no room for an end byte.
    for (int i = 0; i < 100; i += 4) {
        source[i] = 5;
        source[i + 1] = 0;
        source[i + 2] = 7;
        source[i + 3] = 8;
    }
    uint8_t out[SSCAN_CODE_MAX];
    uint16_t length = 1;
    EXPECT_EQ(SISCANCheckControlCode(out, &length, source), SSCAN_BAD_CONTROL_CODE);
    EXPECT_EQ(length, 0);
    EXPECT_TRUE(trace.has("SISCAN control code error: control code is too long\n")) << trace.all();
    delete[] source;
}

// A null source compiles to length 0, unlike a source holding just the end byte, which compiles to
// that one byte. A null output is refused.
TEST(Compiler, AbsentSourceIsAnEmptyCode) {
    uint8_t out[SSCAN_CODE_MAX];
    uint16_t length = 7;
    EXPECT_EQ(SISCANCheckControlCode(out, &length, nullptr), SSCAN_OK);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(SISCANCheckControlCode(nullptr, &length, out), SSCAN_BAD_CONTROL_CODE);
}

} // namespace

// The device's release gives its object tables back: a device made later at the same address
// starts with every slot free.
TEST(SScanTables, TheDevicesReleaseGivesItsSlotsBack) {
    TLDeviceContext device{};
    SScanCard* card = SScanCardOf(&device);
    ASSERT_NE(card, nullptr);
    {
        std::lock_guard<std::recursive_mutex> g(card->objectLock);
        ASSERT_NE(SScanTakeSlot(card, &device, true, 1), nullptr);
        // Mask 1 is the lowest bit: the slot just taken is the first one.
        ASSERT_EQ(SScanChannelMask(card, true, 1), 1u);
    }
    TLRunDeviceReleaseHook(&device);
    SScanCard* again = SScanCardOf(&device);
    ASSERT_NE(again, nullptr);
    {
        std::lock_guard<std::recursive_mutex> g(again->objectLock);
        EXPECT_EQ(SScanChannelMask(again, true, 1), 0u);
    }
    // Run once more because the second lookup set the card up again for this stack address, which
    // a later test's device may reuse.
    TLRunDeviceReleaseHook(&device);
}
