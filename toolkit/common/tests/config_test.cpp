/*
 * Checks how a configuration object turns settings files, environment, version library and
 * language files into values, paths and texts. The fixture gives each test two temporary folders,
 * one for the module and one for application data, and points the environment at them. Most tests
 * pass their settings as text to read(), which writes the file, builds the object and reads it,
 * and then compare public fields or call further methods on the result. Tests that need a real
 * version library build the object themselves in the same order: folder and library first, then
 * ReadSettings. Messages are checked through a trace recorder that has to exist before the call
 * that writes them.
 */
#include "platform/registry_values.h"
#include "testkit/TempDir.h"
#include "tkcommon/configuration_base.h"
#include "tkcommon/tk_trace.h"
#include "trace_recorder.h"
#include "version/version.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <string>

namespace {

using tk::CConfigurationBase;

// A module folder and an application-data folder of the test's own.
class Config : public ::testing::Test {
  protected:
    // The language choice depends on the locale, so LANG is fixed to C, and LC_ALL and
    // LC_MESSAGES, which would take precedence over it, are removed. A test that needs another
    // locale sets LANG itself, and the next SetUp puts C back.
    void SetUp() override {
        setenv("VCI_PROGRAMDATA", data_.path().c_str(), 1);
        setenv("LANG", "C", 1);
        unsetenv("LC_ALL");
        unsetenv("LC_MESSAGES");
        std::filesystem::create_directories(module_.file("language"));
        std::filesystem::create_directories(module_.file("lib"));
    }
    void TearDown() override { unsetenv("VCI_PROGRAMDATA"); }
    void write(const std::string& path, const std::string& text) {
        // An ofstream does not create missing folders, so the parents are made first. The stream
        // is a temporary and closes at the end of its statement, which puts the text on disk
        // before a caller reads it.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << text;
    }
    // A configuration over the module folder, read with the given settings beside it.
    std::unique_ptr<CConfigurationBase> read(const std::string& ini) {
        // The file is written even for an empty text, so a test for defaults reads an existing
        // file without entries. The folder and the library are set before ReadSettings because
        // that call uses both. The fixture creates no none.so, so language and hardware id cannot
        // come from a version library here.
        write(module_.file("lib/toolkit.ini"), ini);
        auto c = std::make_unique<CConfigurationBase>();
        c->SetModuleDirectory(module_.file("lib").c_str());
        c->SetVersionLibrary(module_.file("none.so").c_str());
        c->ReadSettings();
        return c;
    }
    // Ends with a slash, so that expected paths are built by appending the bare file name.
    std::string lib() const { return module_.file("lib") + "/"; }
    testkit::CTempDir module_{"tkmod_"};
    testkit::CTempDir data_{"tkdata_"};
};

// One case: a settings text, the field it acts on and the value expected there. The pointer to
// member lets a single test body check different int32_t fields.
struct ClampRow {
    const char* ini;
    int32_t CConfigurationBase::Values::*field;
    int32_t expected;
};

class Clamps : public Config, public ::testing::WithParamInterface<ClampRow> {};

TEST_P(Clamps, LimitTheValue) {
    const auto c = read(GetParam().ini);
    EXPECT_EQ(c->values.*GetParam().field, GetParam().expected) << GetParam().ini;
}

using V = CConfigurationBase::Values;
// The MulticastTime rows show lower limit, upper limit and default: 0 becomes 100, 500 becomes
// 120000, and no entry gives 5000. PingTime works differently: 0 stays 0, 30 is kept, and both 3
// and 61 become 15 instead of the nearest limit. For castFlags the default is 3, that is 1 + 2;
// Multicast_WLAN=0 takes away the 2 and Broadcast_LAN=1 adds 16, which leaves 17. The last row has
// blanks around the equals sign and a comment behind the value, and still reads as 1.
INSTANTIATE_TEST_SUITE_P(
    Edges, Clamps,
    ::testing::Values(
        ClampRow{"[COMServer Settings]\nMulticastTime=0", &V::multicastTime, 100},
        ClampRow{"[COMServer Settings]\nMulticastTime=500", &V::multicastTime, 120000},
        ClampRow{"", &V::multicastTime, 5000},
        ClampRow{"[COMServer Settings]\nZphFindTime=0", &V::zphFindTime, 1000},
        ClampRow{"[COMServer Settings]\nPingTime=0", &V::pingTime, 0},
        ClampRow{"[COMServer Settings]\nPingTime=3", &V::pingTime, 15},
        ClampRow{"[COMServer Settings]\nPingTime=61", &V::pingTime, 15},
        ClampRow{"[COMServer Settings]\nPingTime=30", &V::pingTime, 30},
        ClampRow{"[SoftwareUpdate]\nTimeSpecialUpdate=301", &V::timeSpecialUpdate, 30},
        ClampRow{"[SysTrayIcons]\nShowInTray=0", &V::networkIcon, 0},
        ClampRow{"[SysTrayIcons]\nShowInTray=0", &V::deviceIcon, 0},
        ClampRow{"[COMServer Settings]\nBroadcast_LAN=1\nMulticast_WLAN=0", &V::castFlags, 17},
        ClampRow{"", &V::castFlags, 3},
        ClampRow{"[COMServer Settings]\nMulticast_LAN=0\nMulticast_WLAN=0\nBroadcast_LAN=0\n"
                 "Broadcast_WLAN=0",
                 &V::castFlags, 0},
        ClampRow{"[COMServer Settings]\nDoTracing = 1 ; comment", &V::doTracing, 1}));

TEST_F(Config, FoldersByIdAndTheirSettings) {
    // Three forms of folder setting: a drive path with a backslash, a relative name and an
    // absolute path. The first comes back with forward slashes, the second is placed under the
    // module folder, and all three get a closing slash.
    auto c = read("[Directory]\nLogfiles=D:\\tmp\nSelfdiagLog=tmp\nUpdateAuto=/var/tk\n");
    EXPECT_STREQ(c->GetFilePath(tk::kFileLogs), "D:/tmp/");
    // The network log follows the Logfiles setting, whereas the Podlink log folder below ignores
    // it and stays beside lib.
    EXPECT_STREQ(c->GetFilePath(tk::kFileNetworkLog), "D:/tmp/network_toolkit.log");
    EXPECT_EQ(std::string(c->GetFilePath(tk::kFileSelfdiagLog)), lib() + "tmp/");
    EXPECT_STREQ(c->GetFilePath(tk::kFileUpdateAuto), "/var/tk/");
    EXPECT_EQ(std::string(c->GetFilePath(tk::kFileLogsPodlink)), module_.path() + "/logs/");
    EXPECT_EQ(std::string(c->GetFilePath(tk::kFileDevicePool)), lib() + "toolkit_devices.ini");
    EXPECT_EQ(std::string(c->GetFilePath(tk::kFileAdmin)), lib() + "vxadmin");
    EXPECT_STREQ(c->GetFilePath(tk::kFileTracePrefix), "Toolkit");
    // No language file exists in this test, so the path only tells where the file for the chosen
    // language, en, would be.
    EXPECT_EQ(std::string(c->GetFilePath(tk::kFileLanguage)), lib() + "language/mmien.xml");
    EXPECT_STREQ(c->settingsData.language, "en");
}

TEST_F(Config, TheApplicationDataSettingsWinAndValuesStopAtSemicolons) {
    // Both settings files exist with a different Key. The result "a" shows two rules at once: the
    // file in the application-data folder wins over the one beside the module, and the value a;b
    // ends at the semicolon.
    write(data_.file("Corvid Marrow/Toolkit/toolkit.ini"),
          "[WLAN_INFRASTRUCTURE]\nKey=a;b\nEncodingWEP=0\nEncodingWPA=0\nEncodingWPA2=0\n");
    const auto c = read("[WLAN_INFRASTRUCTURE]\nKey=beside\n");
    EXPECT_EQ(std::string(c->GetIniFilePath()), data_.file("Corvid Marrow/Toolkit/toolkit.ini"));
    EXPECT_STREQ(c->settingsData.infraKey, "a");
    // All three encodings are switched off in the file, and WEP is still reported as on, so the
    // object does not stay without an encoding.
    EXPECT_TRUE(c->settingsData.infraWep);
    // Neither file names an SSID, so this is the built-in default.
    EXPECT_STREQ(c->settingsData.infraSsid, "Workshop");
}

TEST_F(Config, RunModeRemoteDevicesAndColours) {
    auto c = read("[Toolkit]\nColorRanges=2\nColorRange1=100000,199999,1,2,3,4,5,6\n"
                  "ColorRange2=short\n");
    // 1001 is accepted but stored as 1000. Further down 2 is taken over as it is, while 7 is
    // refused and leaves the 2 in place.
    c->SetRunMode(1001);
    EXPECT_EQ(c->runMode, 1000);
    c->SetRunMode(2);
    c->SetRunMode(7);
    EXPECT_EQ(c->runMode, 2);
    // The file is read back from disk because SetRunMode also has to store the mode in the
    // settings file, not just in the object.
    std::ifstream in(lib() + "toolkit.ini");
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("RunMode=2"), std::string::npos);

    // ColorRanges announces two entries, but "short" cannot be read as a range, so only the first
    // one counts.
    EXPECT_EQ(c->settingsData.colorRangeCount, 1);
    uint32_t second = 0, first = 0;
    // 150000 lies within 100000 to 199999. The six numbers behind the limits are two colours with
    // the lowest byte first: 1,2,3 gives 0x030201 and 4,5,6 gives 0x060504. The second colour is
    // the earlier output parameter.
    c->GetColorRange("150000", second, first);
    EXPECT_EQ(first, 0x030201u);
    EXPECT_EQ(second, 0x060504u);
    // One past the upper limit of the only range, so the first colour falls back to 0xFFFFFF.
    c->GetColorRange("200000", second, first);
    EXPECT_EQ(first, 0xFFFFFFu);

    EXPECT_EQ(c->SaveRemoteDevices({"192.168.0.10;x", "", "short", "10.0.0.1;yy"}), 3);
    std::vector<tk::C_String> devices;
    EXPECT_EQ(c->LoadRemoteDevices(devices), 8);
    EXPECT_STREQ(devices[0], "192.168.0.10;x");
    EXPECT_STREQ(devices[1], ""); // shorter than 8
    EXPECT_STREQ(devices[2], "10.0.0.1;yy");
}

TEST_F(Config, LanguageFromTheVersionLibraryOrCutOffAfterTenSeconds) {
    write(module_.file("lib/language/mmide.xml"), "<Translation/>");
    auto c = std::make_unique<CConfigurationBase>();
    c->SetModuleDirectory(module_.file("lib").c_str());
    c->SetVersionLibrary(TKCOMMON_VERSION_LIB);
    // Made before ReadSettings, since the lines checked below are written during that call.
    TraceRecorder trace;
    c->ReadSettings();
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceDebug1, "Podversion-DLL hardware-id: HW-12345"));
    tk::C_String version;
    // The expected version text is formatted from the version word of the build, so the check
    // needs no change when the version does.
    CConfigurationBase::FormatVersionWord(version, VCI_VERSION_WORD);
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceDebug1, std::string("Use version ") +
                                                         version.GetData() + " of " +
                                                         TKCOMMON_VERSION_LIB));
    EXPECT_STREQ(c->settingsData.language, "de");
    EXPECT_STREQ(c->deviceLanguage, "de");
    EXPECT_STREQ(c->hardwareId, "HW-12345");

    // A second object gets a library that does not return. The German language file is still in
    // place, so the result en shows that nothing was taken over from the library.
    auto hung = std::make_unique<CConfigurationBase>();
    hung->SetModuleDirectory(module_.file("lib").c_str());
    hung->SetVersionLibrary(TKCOMMON_HANGING_VERSION_LIB);
    const auto start = std::chrono::steady_clock::now();
    hung->ReadSettings();
    // Measured on the steady clock, which changes of the system time do not move. The 9900 ms
    // allow a little tolerance below the ten seconds of the cut-off; the test therefore takes
    // about that long.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(9900));
    EXPECT_STREQ(hung->settingsData.language, "en");
    EXPECT_STREQ(hung->hardwareId, "");
}

TEST_F(Config, LanguageFromSettingsAndLocale) {
    write(module_.file("lib/language/mmifr.xml"), "<Translation/>");
    // The toolkit language fr has its file in the language folder. The device language is only put
    // into lower case, and is accepted although no Italian file was written.
    auto c = read("[Toolkit]\nToolkitLanguage=fr\n[COMServer Settings]\nDeviceLanguage=IT\n");
    EXPECT_STREQ(c->settingsData.language, "fr");
    EXPECT_STREQ(c->deviceLanguage, "it");
    // Has to be set before the next read. The setting asks for xx, for which there is no file, so
    // the language comes from the first part of fr_FR.UTF-8.
    setenv("LANG", "fr_FR.UTF-8", 1);
    c = read("[Toolkit]\nToolkitLanguage=xx\n");
    EXPECT_STREQ(c->settingsData.language, "fr");
}

TEST_F(Config, TraceSetUpFollowsTheSettingsAndTheDeveloperValue) {
    // Static, so that the lambdas below can use them without a capture. The map keeps its content
    // between runs in one process and is therefore cleared first.
    static std::map<int32_t, int32_t> modes;
    static std::string logFolder;
    modes.clear();
    tk::TraceControl control;
    control.setMode = [](int32_t i, int32_t on) { modes[i] = on; };
    control.setLogfile = [](const char* folder, const char*, const char*) {
        // A null folder is stored as an empty text, because a std::string must not be assigned a
        // null pointer.
        logFolder = folder ? folder : "";
        return int32_t(1);
    };
    tk::TkSetTraceControl(control);
    auto c = read("[COMServer Settings]\nDoTracing=1\nTraceDebug=6\n");
    c->SetupTrace(true, false, true, true);
    // The file asks for level 6, but without the developer value the level ends at 4. Once
    // DeveloperDebug is set in the registry, the same settings text keeps its 6.
    EXPECT_EQ(c->values.traceDebug, 4);
    EXPECT_EQ(modes[10], 1);
    EXPECT_EQ(modes[11], 0);
    EXPECT_EQ(modes[13], 1);
    EXPECT_EQ(logFolder, module_.path() + "/logs/");

    ASSERT_TRUE(plat::setRegistryDword("SOFTWARE\\Corvid Marrow\\Podlink", "DeveloperDebug", 6));
    // The object is built anew after the registry value was set, so that reading and trace set-up
    // both run with it.
    c = read("[COMServer Settings]\nDoTracing=1\nTraceDebug=6\n");
    c->SetupTrace(true, true, false, true);
    EXPECT_EQ(c->values.traceDebug, 6);
    EXPECT_EQ(modes[12], 1);
    EXPECT_EQ(modes[6], 1);
    c->SetupTrace(false, false, false, false);
    EXPECT_EQ(modes[0], 0);
    // Takes the test's callbacks out again, so that later traces do not end up in the static map.
    tk::TkSetTraceControl({});
}

TEST_F(Config, SecretsStayOutOfTheSettingsDump) {
    // Starts before read(), so the search for the password covers the lines written while reading
    // as well as those of the dump.
    TraceRecorder trace;
    auto c = read("[WLAN]\nRadiusPassword=geheim\nRegion=EU\n");
    c->DumpSettings();
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceInformation, "  REGION=EU"));
    // The entry itself remains visible, with its name in capitals like REGION, but without the
    // value. The two searches below then require that the password appears at neither trace level.
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceInformation, "  RADIUSPASSWORD="));
    EXPECT_TRUE(TraceRecorder::find(tk::kTraceInformation, "geheim").empty());
    EXPECT_TRUE(TraceRecorder::find(tk::kTraceDebug4, "geheim").empty());
}

TEST_F(Config, LanguageFileTextsBuiltInsAndEnumerations) {
    write(module_.file("lib/language/mmide.xml"),
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Translation>\n"
          "<COMServer><Text id=\"Hello\">Hallo</Text><Text id=\"Two\">Zwei</Text></COMServer>\n"
          "<Windows><Window id=\"General\"><Text id=\"Button_OK\">Gut</Text></Window>\n"
          "<Window id=\"Other\"><Text id=\"Menu_Exit\">Ende</Text></Window></Windows>\n"
          "<Enumerations><Enumeration id=\"PodVondaErrorCodes\">"
          "<Enum id=\"599\">Speicherfehler \xC3\xBC</Enum></Enumeration></Enumerations>\n"
          "<WLANRegions><WLANRegion id=\"EU\">Europa</WLANRegion></WLANRegions>\n"
          "</Translation>");
    auto c = read("[Toolkit]\nToolkitLanguage=de\n");
    // Loads the texts that the lookups below search. The first argument of GetTranslation selects
    // the group: 1 for COMServer texts, 2 for window/text paths, 3 for enumerations and 4 for WLAN
    // regions.
    ASSERT_TRUE(c->ReadLanguageFile());
    tk::C_String out;
    EXPECT_TRUE(c->GetTranslation(1, "Hello", out, nullptr));
    EXPECT_STREQ(out, "Hallo");
    EXPECT_TRUE(c->GetTranslation(1, "Two", out, nullptr));
    EXPECT_TRUE(c->GetTranslation(2, "General/Button_OK", out, nullptr));
    EXPECT_STREQ(out, "Gut");
    EXPECT_TRUE(c->GetTranslation(2, "Other/Menu_Exit", out, nullptr));
    // The file has Menu_Exit only under Other, and the lookup does not cross over to another
    // window. The built-in text is given instead, marked with tbt:, and the call still returns
    // true.
    EXPECT_TRUE(c->GetTranslation(2, "General/Menu_Exit", out, nullptr));
    EXPECT_STREQ(out, "tbt:Toolkit beenden");
    EXPECT_TRUE(c->GetTranslation(3, "SelfTestResultCodes/2", out, nullptr));
    EXPECT_STREQ(out, "tbt:MUX Hardware defect");
    EXPECT_TRUE(c->GetTranslation(4, "EU", out, nullptr));
    // On failure the output is still filled: with the caller's default if there is one, otherwise
    // with the name Button_OK.
    EXPECT_FALSE(c->GetTranslation(257, nullptr, out, "Fine"));
    EXPECT_STREQ(out, "Fine");
    EXPECT_FALSE(c->GetTranslation(257, nullptr, out, nullptr));
    EXPECT_STREQ(out, "Button_OK");
    EXPECT_FALSE(c->GetTranslation(99, "x", out, "d"));
    // The enumeration is asked for as Vonda_eErrorCode and found in the file as
    // PodVondaErrorCodes. The two UTF-8 bytes C3 BC come out as the single byte FC. A number that
    // is not listed, such as 600, gives name=number.
    c->GetEnumSection(out, "Vonda_eErrorCode", 599);
    EXPECT_STREQ(out, "Speicherfehler \xFC");
    c->GetEnumSection(out, "Vonda_eErrorCode", 600);
    EXPECT_STREQ(out, "Vonda_eErrorCode=600");
    tk::C_String key, value;
    // Both calls have the same arguments, yet the second finds nothing: the object remembers the
    // position between calls, and the file has just one region.
    EXPECT_TRUE(c->GetNextTranslation(4, -1, key, value));
    EXPECT_STREQ(key, "EU");
    EXPECT_FALSE(c->GetNextTranslation(4, -1, key, value));
}

TEST_F(Config, DescriptionFileFallsBackToEnglish) {
    write(module_.file("d.xml"),
          "<Translation><Descriptions>"
          "<Description><Language>fr</Language><Text>Bonjour</Text></Description>"
          "<Description><Language>EN</Language><Text>Hello</Text></Description>"
          "</Descriptions><Names><Name><Language>de</Language><Text>Name</Text></Name></Names>"
          "</Translation>");
    auto c = read("");
    // Set directly on the object, as reading a description needs the language code but no language
    // file.
    c->settingsData.language = "de";
    tk::C_String description, name;
    // There is no German description, so the English one is taken, and its code EN matches in
    // capitals too. The name is chosen separately and does exist in German.
    EXPECT_TRUE(c->ReadDescriptionFile(module_.file("d.xml").c_str(), description, name));
    EXPECT_STREQ(description, "Hello");
    EXPECT_STREQ(name, "Name");
    EXPECT_FALSE(c->ReadDescriptionFile(module_.file("none.xml").c_str(), description, name));
    // The description still held Hello from the call before; a failed read has to empty it.
    EXPECT_TRUE(description.IsEmpty());
    // The text form, as a package member gives it; the file form reads through it.
    const std::string text = "<Translation><Descriptions><Description><Language>de</Language>"
                             "<Text>Beschreibung</Text></Description></Descriptions>"
                             "</Translation>";
    // A text without any Names section still succeeds and leaves the name empty.
    EXPECT_TRUE(c->ReadDescriptionText(text.data(), text.size(), description, name));
    EXPECT_STREQ(description, "Beschreibung");
    EXPECT_TRUE(name.IsEmpty());
    // The lengths 14 and 13 are the exact sizes of the two literals. Well-formed XML without
    // descriptions or names fails just like text that is no XML, and a null pointer is refused
    // even with a length given.
    EXPECT_FALSE(c->ReadDescriptionText("<Translation/>", 14, description, name));
    EXPECT_FALSE(c->ReadDescriptionText("no xml at all", 13, description, name));
    EXPECT_FALSE(c->ReadDescriptionText(nullptr, 5, description, name));
}

} // namespace
