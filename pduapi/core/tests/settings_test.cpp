// Where the settings file is found and how single values are read from it.
#include <gtest/gtest.h>

#include "CoreFixture.h"

using namespace pdu;
using pdutest::writeFile;

// Everything lies below the fixture's own folder. The library path is only a place to look beside;
// the tests here never create a file there.
class SettingsTest : public pdutest::CoreFixture {
  protected:
    std::string lib() const { return dir.file("lib/pduhost.so"); }
    std::string beside() const { return dir.file("lib/pduhost.INI"); }
    std::string inDataFolder() const {
        return plat::joinPath(CSettings::getDataFolder(), "pduhost.INI");
    }
};

// Both files exist at first and hold different levels, so the value read tells which one was used.
// Deleting them one after the other moves the search on to the next place.
TEST_F(SettingsTest, FileBesideTheLibraryElseInTheDataFolderElseInvalid) {
    writeFile(beside(), "[Logging]\nLogLevel=DEBUG\n");
    writeFile(inDataFolder(), "[Logging]\nLogLevel=TRACE\n");
    {
        CSettings s(lib());
        EXPECT_TRUE(s.isValid());
        EXPECT_EQ(s.getPath(), beside());
        EXPECT_EQ(s.getLogLevel(), "DEBUG");
        EXPECT_EQ(s.getFolder(), dir.file("lib/"));
    }
    std::remove(beside().c_str());
    {
        CSettings s(lib());
        EXPECT_TRUE(s.isValid());
        EXPECT_EQ(s.getPath(), inDataFolder());
        EXPECT_EQ(s.getLogLevel(), "TRACE");
    }
    std::remove(inDataFolder().c_str());
    // With neither file left the object is invalid but still usable: getters answer with their
    // defaults.
    CSettings s(lib());
    EXPECT_FALSE(s.isValid());
    EXPECT_EQ(s.getLogLevel(), "ERROR"); // defaults still answer
}

struct ValueCase {
    const char* name;
    const char* file;
    const char* expected; // of Logging/LogLevel, default "ERROR"
};

// Takes the parameter through WithParamInterface because SettingsTest already brings the test base
// class; TestWithParam would bring a second one.
class SettingsValue : public SettingsTest, public testing::WithParamInterface<ValueCase> {};

TEST_P(SettingsValue, ReadsByTheFileRules) {
    writeFile(beside(), GetParam().file);
    CSettings s(lib());
    EXPECT_EQ(s.getValue("Logging", "LogLevel", "ERROR"), GetParam().expected);
}

// An expected "ERROR" is the default and means the key was not found. Brackets anywhere in a line
// make it a header: "Foo=[x]" ends the section and hides the LogLevel after it, while ";[note]" is
// skipped as a comment and does not. Blanks before the equals sign become part of the key, so
// "LogLevel = INFO" does not match.
INSTANTIATE_TEST_SUITE_P(
    Rules, SettingsValue,
    testing::Values(
        ValueCase{"TrailingSpaceDropped", "[Logging]\nLogLevel=debug \n", "debug"},
        ValueCase{"KeyIgnoresCase", "[Logging]\nloglevel=INFO\n", "INFO"},
        ValueCase{"SpacesAroundEqualsDoNotMatch", "[Logging]\nLogLevel = INFO\n", "ERROR"},
        ValueCase{"TwoEqualsNotFound", "[Logging]\nLogLevel=a=b\n", "ERROR"},
        ValueCase{"RunOfEqualsIsOne", "[Logging]\nLogLevel==INFO\n", "INFO"},
        ValueCase{"OtherSectionNotSearched", "[Other]\nLogLevel=INFO\n[Logging]\nX=1\n", "ERROR"},
        ValueCase{"AfterAnotherHeader", "[Logging]\n[SETTING]\nLogLevel=INFO\n", "ERROR"},
        ValueCase{"BracketLineEndsSection", "[Logging]\nFoo=[x]\nLogLevel=INFO\n", "ERROR"},
        ValueCase{"CommentSkipped", "[Logging]\n;[note]\nLogLevel=INFO\n", "INFO"},
        ValueCase{"CrLfLines", "[Logging]\r\nLogLevel=WARNING\r\n", "WARNING"},
        ValueCase{"TabsStay", "[Logging]\nLogLevel=\tX\n", "\tX"},
        ValueCase{"HeaderAnywhereInLine", "x [Logging] y\nLogLevel=ALL\n", "ALL"}),
    [](const testing::TestParamInfo<ValueCase>& i) { return std::string(i.param.name); });

TEST_F(SettingsTest, EngineLogMaskSwitchesAndTracePaths) {
    writeFile(beside(), "[Logging]\nISOTP=MAX\nRemoteLogging=on\nRAWCAN=mid\nCanTrace=ON\n"
                        "[SETTING]\nKL15ViaCAN2=on\nDiscretizeVBatt=off\n");
    CSettings s(lib());
    // ISOTP and RemoteLogging give 0xC01, as the next test shows on their own, and RAWCAN=mid adds
    // 2 shifted left by 4, which is 0x20: together 0xC21.
    EXPECT_EQ(s.getEngineLogMask(), 0xC01u | (2u << 4));
    EXPECT_TRUE(s.isKL15ViaCAN2());
    EXPECT_FALSE(s.isDiscretizeVBatt());
    EXPECT_EQ(s.getCanTraceFile(), dir.file("lib/logs/PDU_API.asc"));
    EXPECT_TRUE(s.isCanTraceOn());
    EXPECT_FALSE(s.isKlineTraceOn());
    EXPECT_EQ(s.getKlineTraceFile(), "");
    // Only the folder of the log file is taken over. The trace keeps its fixed name, so
    // PDU_API_1.log leads to PDU_API.asc without the number.
    s.setTraceFileNames("/x/logs/PDU_API_1.log");
    EXPECT_EQ(s.getCanTraceFile(), "/x/logs/PDU_API.asc");
    s.setDiscretizeVBatt("ON");
    EXPECT_TRUE(s.isDiscretizeVBatt());

    // Switches keep their first value; plain values follow edits of the file.
    writeFile(beside(), "[Logging]\nLogLevel=INFO\n[SETTING]\nKL15ViaCAN2=off\n");
    // The file now says off, but the switch was already read as on; the log level beside it is
    // read from the file again.
    EXPECT_TRUE(s.isKL15ViaCAN2());
    EXPECT_EQ(s.getLogLevel(), "INFO");
}

TEST_F(SettingsTest, MaskOfIsoTpMaxAndRemoteLogging) {
    writeFile(beside(), "[Logging]\nISOTP=MAX\nRemoteLogging=on\n");
    CSettings s(lib());
    EXPECT_EQ(s.getEngineLogMask(), 0xC01u);
}

// The order of the checks matters: neither "noext" nor "a%b.INI" exists, yet they give 3 and 4 and
// not 5, so the form of the path is judged before the file is looked for. An empty file is good
// enough for 0.
TEST_F(SettingsTest, PathCheckCodes) {
    writeFile(dir.file("a.INI"), "");
    EXPECT_EQ(CSettings::checkFilePath(""), 2);
    EXPECT_EQ(CSettings::checkFilePath(dir.file("noext")), 3);
    EXPECT_EQ(CSettings::checkFilePath(dir.file("a%b.INI")), 4);
    EXPECT_EQ(CSettings::checkFilePath(dir.file("missing.INI")), 5);
    EXPECT_EQ(CSettings::checkFilePath(dir.file("a.INI")), 0);
    EXPECT_TRUE(CSettings::createFolderPath(dir.file("x/y/z")));
    EXPECT_EQ(CSettings::getDefaultLogFile(),
              dir.path() +
                  "/programdata/Corvid Marrow GmbH/QLX D PDU API 1.8.16.0/logs/PDU_API.log");
}
