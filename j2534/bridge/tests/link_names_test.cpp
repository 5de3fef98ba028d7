/*
 * Checks which logical link name GetLogicalLinkName gives for a protocol ID and a baud rate, from
 * the built-in defaults and from the [LogicalLinkMappings] section. A test writes a small
 * ptbridge.ini into its temporary folder and points the process-wide settings at it; the lookup
 * takes the mappings from there with no parse step in between. Plain lookups are rows of one
 * table, while cut values and the KWP-on-CAN key have tests of their own. The fixture saves the
 * shared settings before a test and puts them back after it.
 */
#include "TempDir.h"
#include "bridge_settings.h"
#include "link_names.h"

#include <gtest/gtest.h>

namespace {

struct NameCase {
    const char* mappings; // body of [LogicalLinkMappings], null: no section at all
    uint32_t protocolId;
    uint32_t baudRate;
    // An empty name stands for a protocol without a link.
    const char* expected;
};

class LinkNames : public ::testing::TestWithParam<NameCase> {
  protected:
    void SetUp() override { saved_ = ptb::Settings(); }
    void TearDown() override { ptb::Settings() = saved_; }
    // Writes the whole file anew, so a test can change the mappings halfway and look up again.
    void writeSettings(const char* mappings) {
        std::string text = "[Backend]\nType=Brio\n";
        if (mappings) text += std::string("[LogicalLinkMappings]\n") + mappings;
        TempDir::write(dir_ / "ptbridge.ini", text);
        ptb::Settings().SettingsFilePath = dir_ / "ptbridge.ini";
    }
    TempDir dir_;
    ptb::BridgeSettings saved_;
};

TEST_P(LinkNames, NameOfProtocolAndBaudRate) {
    const NameCase& c = GetParam();
    writeSettings(c.mappings);
    EXPECT_EQ(ptb::GetLogicalLinkName(c.protocolId, c.baudRate), c.expected);
}

// At 500000 all three keys fit and the first form wins. At 250000 neither rate form is there, so
// the bare key answers.
const char* const kThreeForms =
    "ISO15765_500000 = ISO15765_exact\nISO15765_500k=ISO15765_kilo\nISO15765=ISO15765_plain\n";

INSTANTIATE_TEST_SUITE_P(
    Table, LinkNames,
    ::testing::Values(
        // Defaults without a section.
        NameCase{nullptr, 6, 500000, "ISO15765HS"}, NameCase{nullptr, 5, 500000, "CanRawHS"},
        NameCase{nullptr, 3, 10400, "KLine"}, NameCase{nullptr, 4, 10400, "KLine"},
        NameCase{nullptr, 14, 0, "DoIP"}, NameCase{nullptr, 0x8000, 0, "DoIP"},
        NameCase{nullptr, 1, 41600, "J1850_VPW"}, NameCase{nullptr, 9, 500000, "ISO15765FD"},
        NameCase{nullptr, 15, 500000, "CanFd"},
        // Not supported at all.
        NameCase{nullptr, 7, 0, ""}, NameCase{nullptr, 11, 0, ""}, NameCase{nullptr, 12, 0, ""},
        NameCase{nullptr, 13, 0, ""}, NameCase{nullptr, 17, 0, ""},
        NameCase{nullptr, 0x8001, 0, ""}, NameCase{"CAN_0=x\n", 0, 0, ""},
        // The exact rate, then the kilo form, then the key alone; case-blind keys.
        NameCase{kThreeForms, 6, 500000, "ISO15765_exact"},
        NameCase{"ISO15765_500K=ISO15765_kilo\nISO15765=ISO15765_plain\n", 6, 500000,
                 "ISO15765_kilo"},
        NameCase{kThreeForms, 6, 250000, "ISO15765_plain"},
        NameCase{"ISO15765_83k=ISO15765_kilo\nISO15765_83333=ISO15765_odd\n", 6, 83333,
                 "ISO15765_odd"},
        NameCase{"ISO15765_83k=ISO15765_kilo\n", 6, 83333, "ISO15765HS"},
        // ProtocolID 6 keeps only ISO-TP names; 8 is not coerced.
        NameCase{"ISO15765=CanRawHS\n", 6, 500000, "ISO15765"},
        NameCase{"ISO15765=CanRawHS\n", 8, 500000, "CanRawHS"},
        NameCase{"ISO15765=MyIsoTpLink\n", 6, 500000, "MyIsoTpLink"},
        // Blanks only count as no mapping.
        NameCase{"CAN=   \n", 5, 500000, "CanRawHS"}));

TEST_F(LinkNames, ValueCutAt255Characters) {
    // The value has 8 + 300 = 308 characters, so 8 + 247 are left. It starts with ISO15765 because
    // protocol 6 replaces names that are not ISO-TP.
    const std::string longName = "ISO15765" + std::string(300, 'x');
    writeSettings(("ISO15765=" + longName + "\n").c_str());
    EXPECT_EQ(ptb::GetLogicalLinkName(6, 500000), longName.substr(0, 255));
}

TEST_F(LinkNames, PcmflashKwpOnCanTakesItsOwnKeyUncoerced) {
    auto& s = ptb::Settings();
    // With these flags protocol 6 looks under KWP2000CAN, and KwpLink comes back as it stands.
    s.PCMflash.PCMflashEnabled = s.PCMflash.UseKwpOnCan = true;
    s.Host.PcmflashPresetApplied = true;
    writeSettings(nullptr);
    EXPECT_EQ(ptb::GetLogicalLinkName(6, 500000), "KWP2000CAN");
    writeSettings("KWP2000CAN_500k=KwpLink\n");
    EXPECT_EQ(ptb::GetLogicalLinkName(6, 500000), "KwpLink");
    s.Host.Qrt = true; // the QRT profile turns the case off
    EXPECT_EQ(ptb::GetLogicalLinkName(6, 500000), "ISO15765HS");
}

} // namespace
