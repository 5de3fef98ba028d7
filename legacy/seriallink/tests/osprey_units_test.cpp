// The Osprey back-end's own pieces that need no slave: its dotted numbers and start byte, the
// configuration block, and what the back-end does with device contexts that are not its own.
#include "legacyosprey/sid_firmware.h"
#include "legacyosprey/sid_system.h"
#include "legacyosprey/tld_row.h"
#include "legacyosprey/tld_transport.h"

#include "legacydrv/si_api.h"
#include "legacydrv/tl_api.h"
#include "legacydrv/tl_backend_rows.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

TEST(OspreyUnits, DottedNumbersPackFourBytesOrGiveAllOnes) {
    struct Row {
        const char* text;
        uint32_t value;
    };
    const Row rows[] = {
        {"1.2.3.4", 0x01020304}, {"255.0.10.99", 0xFF000A63}, {"0.0.0.0", 0},
        {"1.2.3", 0xFFFFFFFF},   {"1.2.3.4.", 0xFFFFFFFF},    {"1.2.3.4x", 0xFFFFFFFF},
        {"1..3.4", 0xFFFFFFFF},  {"1.2.3.256", 0xFFFFFFFF},   {".1.2.3", 0xFFFFFFFF},
        {"", 0xFFFFFFFF},        {"01.002.3.4", 0x01020304},  {"99999999999.1.1.1", 0xFFFFFFFF}};
    for (const Row& r : rows)
        EXPECT_EQ(ParseDottedNumber(r.text), r.value) << r.text;
    // Null is tested apart from the table, whose failure message prints the text.
    EXPECT_EQ(ParseDottedNumber(nullptr), 0xFFFFFFFFu);
}

// The low nibble of the byte is built and then copied to the high one. Flag 0x20 sets bit 2 and
// 0x10 sets bit 3, so config 1 with 0x20 gives 5 and 0x55. The bits are ORed, not added: 7 with
// 0x30 stays F. Flags 0x0F change nothing.
TEST(OspreyUnits, StartByteRepeatsItsNibble) {
    struct Row {
        uint16_t config, flags;
        uint8_t byte;
    };
    for (const Row& r : {Row{0, 0, 0x00}, Row{3, 0, 0x33}, Row{1, 0x20, 0x55}, Row{2, 0x10, 0xAA},
                         Row{7, 0x30, 0xFF}, Row{0, 0x0F, 0x00}})
        EXPECT_EQ(SIDStartByte(r.config, r.flags), r.byte) << r.config << " " << r.flags;
}

TEST(OspreyUnits, ConfigurationBlockTakesTheModeBitsAsTheyAre) {
    const uint8_t first[8] = {1, 2, 3, 4, 5, 6, 7, 8}, third[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    uint8_t block[TL_CONFIGURE_BLOCK_BYTES];
    TLDBuildConfigureBlock(block, 0x3F, 0x11223344, first, third);
    const std::vector<uint8_t> head(block, block + 8);
    // The 32-bit number is stored lowest byte first, in bytes 4 to 7.
    EXPECT_EQ(head, (std::vector<uint8_t>{1, 0x30, 1, 3, 0x44, 0x33, 0x22, 0x11}));
    EXPECT_EQ(std::vector<uint8_t>(block + 8, block + 16), std::vector<uint8_t>(first, first + 8));
    // The eight bytes between the two arrays must be written as zeros.
    EXPECT_EQ(std::vector<uint8_t>(block + 16, block + 24), std::vector<uint8_t>(8, 0));
    EXPECT_EQ(std::vector<uint8_t>(block + 24, block + 32), std::vector<uint8_t>(third, third + 8));
    // The OR is zero only if both bytes are.
    EXPECT_EQ(block[32] | block[33], 0);
    // The block still holds the values of the first call, so the zeros expected below show that
    // null arrays are written as zeros and not skipped.
    TLDBuildConfigureBlock(block, 0, 0, nullptr, nullptr);
    EXPECT_EQ(block[3], 0) << "no mode made up";
    EXPECT_EQ(std::vector<uint8_t>(block + 8, block + 32), std::vector<uint8_t>(24, 0));
}

// A context with the letter D that this back-end did not make (another layer's record, a stale
// one) is not read as an Osprey device.
TEST(OspreyUnits, ForeignContextsWithTheLetterDAreRefused) {
    // The row is installed for this test and taken out again at its end, so it does not stay set
    // for later tests.
    TLDInstallLayerRow();
    TLDeviceContext foreign{};
    foreign.letter = TL_LETTER_OSPREY;
    EXPECT_EQ(TLDDeviceOf(&foreign), nullptr);
    uint16_t value = 0;
    EXPECT_EQ(SIGetBatteryVoltage(&foreign, &value), SI_INVALID_PARAMETER);
    EXPECT_EQ(SIGetSlaveValue(&foreign, 0, &value), SI_INVALID_PARAMETER);
    uint8_t records[6];
    uint16_t room = 1;
    EXPECT_EQ(SIGetRecordList(&foreign, records, &room), SI_INVALID_PARAMETER);
    EXPECT_EQ(SIRestartFirmware(&foreign), SI_INVALID_PARAMETER);
    // The counter-case: a device the back-end made itself is recognised, so the refusals above are
    // not a blanket answer.
    TLDDevice* d = TLDCreateDevice(9);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(TLDDeviceOf(d), d);
    // Takes the pointer's address so that it can null the caller's copy.
    TLDFreeDevice(&d);
    EXPECT_EQ(d, nullptr);
    TLSetOspreyRow(nullptr);
}

} // namespace
