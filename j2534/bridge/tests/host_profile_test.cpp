/*
 * Checks how the path of the host program selects a profile and a flavour, and how the ignition
 * state is picked from a list of ini files. The functions under test take the settings, the path
 * and the log as arguments, so a case starts from its own BridgeSettings and compares the changed
 * fields and the exact log lines. Profile cases use plain path strings, while ignition cases work
 * on real files in a temporary directory. Several tests call the function repeatedly on the same
 * settings or log, so the order of their steps matters.
 */
#include "TempDir.h"
#include "host_profile.h"
#include "ignition_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using ptb::BridgeSettings;
using Lines = std::vector<std::string>;

// Only the host path is normalised beforehand; quotes, case and backslashes in the configured name
// are left to HostMatches. An empty name, or one that is empty once unquoted, must match nothing,
// since every path contains the empty string.
TEST(HostMatches, NamesAgainstNormalisedHostPaths) {
    const struct {
        const char* host;
        const char* name;
        bool match;
    } rows[] = {
        {"/OPT/ZEPHRA/BIN/SKIFF32", "Skiff32", true},  // upper case, forward slashes
        {"/opt/app/skiff32.exe", "\"Skiff32\"", true}, // quoted, without extension
        {"/opt/app/skiff32.exe", "'skiff32.exe'", true},
        {"/opt/qrt/qrt32r3_v2", "qrt32r3", true},               // file part contains the name
        {"/opt/pdufw", "pdufw.J2534", false},                   // a name with "." must match whole
        {"/opt/x/pdufw.j2534", "C:\\Tools\\pdufw.J2534", true}, // file parts equal
        {"/opt/x/tool", "", false},
        {"/opt/x/tool", "\"\"", false},
        {"/opt/tools/app", "tools\\app", true}, // the host path contains it
    };
    for (const auto& r : rows)
        EXPECT_EQ(ptb::HostMatches(ptb::NormalisePath(r.host), r.name), r.match)
            << r.host << " / " << r.name;
}

TEST(DetectProfile, ZephraHostFromItsPathWithDefaultNames) {
    BridgeSettings s;
    s.Backend.TypeValid = true; // Brio: flavour VELUM until the host overrides it
    Lines log;
    ptb::DetectProfileFor(s, "/OPT/ZEPHRA/SKIFF32", false, log);
    EXPECT_TRUE(s.Host.Zephra);
    EXPECT_TRUE(s.Host.Forced);
    EXPECT_EQ(s.Host.Flavour, "HX/Zephra");
    EXPECT_EQ(log, (Lines{"Profile auto-detected from path: ZEPHRA",
                          "OEM overridden by Profile: ZEPHRA"}));
}

TEST(DetectProfile, OrderFlavoursAndTheQrtPayloadStep) {
    BridgeSettings s;
    s.Backend.TypeValid = true;
    s.Backend.Type = ptb::BridgeVariant::TRX4410;
    Lines log;
    // No host name matches this path, so the flavour follows the backend type and Forced stays
    // false.
    ptb::DetectProfileFor(s, "/usr/bin/unrelated", false, log);
    EXPECT_EQ(s.Host.Flavour, "ZW/KAIRO");
    EXPECT_FALSE(s.Host.Forced);

    // The Qrt host shares its flavour with Zephra but also switches UdsApduOnly off, which is why
    // the flag is set before the call.
    BridgeSettings q;
    q.Iso15765.UdsApduOnly = true;
    ptb::DetectProfileFor(q, "/opt/qrt32r3", false, log);
    EXPECT_TRUE(q.Host.Qrt);
    EXPECT_EQ(q.Host.Flavour, "HX/Zephra");
    EXPECT_FALSE(q.Iso15765.UdsApduOnly);

    BridgeSettings p;
    p.PCMflash.PcmflashPath = "\"PCMflash\"";
    ptb::DetectProfileFor(p, "/opt/pcmflash.bin", true, log);
    EXPECT_TRUE(p.Host.PcmflashPresetApplied);
    EXPECT_TRUE(p.PcmflashProfileActive());
    EXPECT_FALSE(p.Host.PcmflashHost) << "the host flag is refreshed only while not forced";
}

TEST(DetectProfile, AForcedProfileSkipsThePathAndKeepsThePcmflashFlag) {
    BridgeSettings s;
    s.Host.Forced = s.Host.Kairo = true;
    s.Host.PcmflashHost = true;
    Lines log;
    // This path would select Zephra on its own, and the false argument would clear PcmflashHost;
    // the preset Forced flag blocks both.
    ptb::DetectProfileFor(s, "/opt/Skiff32", false, log);
    EXPECT_FALSE(s.Host.Zephra);
    EXPECT_TRUE(s.Host.PcmflashHost);
    EXPECT_EQ(s.Host.Flavour, "ZW/KAIRO");

    BridgeSettings g;
    ptb::DetectProfileFor(g, "/opt/PcmFlash/app", true, log);
    EXPECT_EQ(g.Host.Flavour, "Generic");
    EXPECT_TRUE(g.Host.PcmflashHost);
    EXPECT_EQ(log.back(), "[Compat] Detected host process: PCMflash");
}

// The host program itself is never created, because only its folder matters. The bridge's own ini
// shares a file name with a host candidate but lies in another folder, so the two count as
// separate files.
class Ignition : public ::testing::Test {
  protected:
    void SetUp() override {
        mkdir((dir_ / "host").c_str(), 0755);
        mkdir((dir_ / "lib").c_str(), 0755);
        host_ = dir_ / "host/app";
        own_ = dir_ / "lib/TRX4410_J2534.ini";
    }
    void put(const std::string& file, const char* value) {
        TempDir::write(file, std::string("[Ignition]\nForceIgnitionOn=") + value + "\n");
    }
    TempDir dir_;
    std::string host_, own_;
};

// None of these files exists here: the list holds candidates, and checking them is left to the
// reading step.
TEST_F(Ignition, TheFourFilesInOrderEachOnce) {
    EXPECT_EQ(ptb::IgnitionFiles(host_, own_),
              (Lines{dir_ / "host/ptbridge.ini", dir_ / "host/TRX4410_J2534.ini",
                     dir_ / "host/PDK_J2534.ini", own_}));
    // The bridge's own file beside the host program, written in another case, counts once.
    EXPECT_EQ(ptb::IgnitionFiles(host_, dir_ / "host/PTBRIDGE.INI").size(), 3u);
    EXPECT_EQ(ptb::IgnitionFiles("", own_), (Lines{own_}));
}

TEST_F(Ignition, HostFolderFirstAndValuesOtherThanZeroOrOneSkipped) {
    BridgeSettings s;
    Lines log;
    const auto files = ptb::IgnitionFiles(host_, own_);
    ptb::ReadIgnitionStateFrom(s, files, log);
    EXPECT_TRUE(s.Ignition.IgnitionState) << "nothing anywhere: the reported value 1 stays";

    // The value 2 is skipped, then the folder, so the 0 in the third file decides and the 1 in the
    // last is never reached.
    put(dir_ / "host/ptbridge.ini", "2");
    mkdir((dir_ / "host/TRX4410_J2534.ini").c_str(), 0755); // a folder is passed over
    put(dir_ / "host/PDK_J2534.ini", "0");
    put(own_, "1");
    ptb::ReadIgnitionStateFrom(s, files, log);
    EXPECT_FALSE(s.Ignition.IgnitionState);
    EXPECT_EQ(s.ReportedIgnitionValue, 0u);
    EXPECT_TRUE(log.empty()) << "the first OFF is no change from the initial logged state";

    // The first file now holds a usable 1 and wins over the 0 further down; going from OFF to ON
    // adds the single log line.
    put(dir_ / "host/ptbridge.ini", "1");
    ptb::ReadIgnitionStateFrom(s, files, log);
    EXPECT_TRUE(s.Ignition.IgnitionState);
    EXPECT_EQ(log, (Lines{"Ignition state updated from INI ForceIgnitionOn: ON ini=" +
                          (dir_ / "host/ptbridge.ini")}));

    // Without any usable value the state follows the reported value.
    for (const char* f : {"host/ptbridge.ini", "host/PDK_J2534.ini", "lib/TRX4410_J2534.ini"})
        put(dir_ / f, "-1");
    // The state is still ON from the previous read, so the OFF below can only come from this
    // field.
    s.ReportedIgnitionValue = 0;
    ptb::ReadIgnitionStateFrom(s, files, log);
    EXPECT_FALSE(s.Ignition.IgnitionState);
}

// The settings path holds a space, a semicolon and a command substitution, and must come through
// as one unchanged element, without quoting or splitting.
TEST_F(Ignition, HelperCommandIsAnArgumentVector) {
    BridgeSettings s;
    s.SettingsFilePath = dir_ / "lib/with space; $(x).ini";
    EXPECT_TRUE(ptb::IgnitionHelperCommand(s).empty()) << "no helper beside the settings";
    TempDir::write(dir_ / "lib/Ignition", "");
    EXPECT_EQ(ptb::IgnitionHelperCommand(s),
              (Lines{dir_ / "lib/Ignition", "--inipath", dir_ / "lib/with space; $(x).ini"}));
    // A configured helper path that does not exist gives an empty command; the helper beside the
    // settings, present by now, is not used instead.
    s.Ignition.IgnitionExePath = dir_ / "host/missing";
    EXPECT_TRUE(ptb::IgnitionHelperCommand(s).empty());
}

} // namespace
