// The logon settings file: what it holds, the defaults, and the files it refuses (another user
// may read it, a bad line), with reasons that never show a value.
#include "petrelwire/logon_settings.h"

#include "slwire/sl_commands.h"
#include "testkit/TempDir.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using petrelwire::LogonSettings;
using petrelwire::LogonSettingsResult;

// 32 digits for 16 bytes. The first byte is 0x00 and the second 0x11, which matters to the wipe
// check below.
const char* const kKeyText = "00112233445566778899AABBCCDDEEFF";

class LogonSettingsFile : public ::testing::Test {
  protected:
    // The temporary stream is destroyed at the end of its statement, so the text is on file before
    // the mode changes. Setting the mode explicitly makes it independent of the umask and of the
    // mode a previous call left on the same path.
    std::string write(const std::string& text, mode_t mode = 0600) {
        const std::string path = dir_.file("slavelink.keys");
        std::ofstream(path, std::ios::trunc) << text;
        EXPECT_EQ(chmod(path.c_str(), mode), 0);
        return path;
    }
    testkit::CTempDir dir_{"logon_"};
};

// The first file has a comment, blanks around the name and value and a lower-case name, and gives
// no words, so both must take their defaults. The second has CRLF line ends, one hexadecimal and
// one decimal number, and is loaded into the same record, so the earlier defaults must be
// replaced.
TEST_F(LogonSettingsFile, KeyAndWordsAreReadAndTheWordsHaveDefaults) {
    LogonSettings s{};
    std::string why;
    ASSERT_EQ(petrelwire::loadLogonSettings(
                  write(std::string("# logon\n  logonkey = ") + kKeyText + "  \n"), s, why),
              LogonSettingsResult::Ok)
        << why;
    const uint8_t expected[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                  0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    EXPECT_EQ(std::memcmp(s.key, expected, 16), 0);
    EXPECT_EQ(s.enterDiagWord, petrelwire::kDefaultEnterDiagWord);
    EXPECT_EQ(s.bootGuardWord, slwire::kBootGuardWord);

    ASSERT_EQ(petrelwire::loadLogonSettings(write(std::string("LogonKey=") + kKeyText +
                                                  "\r\nEnterDiagWord=0x1234\r\n"
                                                  "BootGuardWord=305419896\r\n"),
                                            s, why),
              LogonSettingsResult::Ok)
        << why;
    EXPECT_EQ(s.enterDiagWord, 0x1234);
    EXPECT_EQ(s.bootGuardWord, 305419896u);
    petrelwire::forgetLogonSettings(s);
    // Byte 1 held 0x11, so a zero proves the wipe; byte 0 was zero from the start and would prove
    // nothing.
    EXPECT_EQ(s.key[1], 0);
}

// Most rows start with a valid key line, so only the defect named in the row can cause the
// refusal. The numeric rows sit one past the limit: 0x10000 is 65536 against a 16-bit maximum of
// 65535, and 4294967296 is 2 to the power 32. The overlong file is a valid key plus one long
// comment, leaving its size as the only reason.
TEST_F(LogonSettingsFile, RefusedFilesLeaveTheRecordAndNameNoValue) {
    const std::string key = std::string("LogonKey=") + kKeyText + "\n";
    struct Row {
        const char* name;
        std::string text;
        mode_t mode;
        LogonSettingsResult result;
    };
    const Row rows[] = {
        {"others may read", key, 0604, LogonSettingsResult::Exposed},
        {"the group may read", key, 0640, LogonSettingsResult::Exposed},
        {"the group may write", key, 0620, LogonSettingsResult::Exposed},
        {"no key", "EnterDiagWord=1\n", 0600, LogonSettingsResult::Malformed},
        {"short key", "LogonKey=00112233\n", 0600, LogonSettingsResult::Malformed},
        {"key not hexadecimal", "LogonKey=0011223344556677889XAABBCCDDEEFF\n", 0600,
         LogonSettingsResult::Malformed},
        {"word above 16 bits", key + "EnterDiagWord=0x10000\n", 0600,
         LogonSettingsResult::Malformed},
        {"guard above 32 bits", key + "BootGuardWord=4294967296\n", 0600,
         LogonSettingsResult::Malformed},
        {"no equals sign", key + "EnterDiagWord 12\n", 0600, LogonSettingsResult::Malformed},
        {"unknown name", key + "LogonKee=1\n", 0600, LogonSettingsResult::Malformed},
        {"too long", key + std::string(5000, '#'), 0600, LogonSettingsResult::Malformed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LogonSettings s{};
        // A marker that no row contains. The row without a key carries a valid EnterDiagWord=1, so
        // a loader that stored values while still parsing would leave 1 here.
        s.enterDiagWord = 7;
        std::string why;
        EXPECT_EQ(petrelwire::loadLogonSettings(write(row.text, row.mode), s, why), row.result);
        EXPECT_EQ(s.enterDiagWord, 7) << "untouched";
        EXPECT_FALSE(why.empty());
        // These are the first eight digits of the key, and the whole value in the short-key row,
        // so even a partly quoted key is caught.
        EXPECT_EQ(why.find("00112233"), std::string::npos) << why;
        EXPECT_EQ(why.find("0x10000"), std::string::npos) << why;
    }
}

// The reason for a missing file must name its path, while a path that exists but is a folder has a
// result of its own.
TEST_F(LogonSettingsFile, AMissingFileAndAFolderAreToldApart) {
    LogonSettings s{};
    std::string why;
    EXPECT_EQ(petrelwire::loadLogonSettings(dir_.file("none"), s, why),
              LogonSettingsResult::Missing);
    EXPECT_NE(why.find(dir_.file("none")), std::string::npos) << why;
    EXPECT_EQ(petrelwire::loadLogonSettings(dir_.path(), s, why), LogonSettingsResult::Unreadable);
}

TEST_F(LogonSettingsFile, ThePathIsInTheApplicationDataFolder) {
    // The environment belongs to the whole process, so the variable is removed again for later
    // tests. The check between is an EXPECT, which lets the removal run even when it fails.
    setenv("VCI_PROGRAMDATA", dir_.path().c_str(), 1);
    EXPECT_EQ(petrelwire::logonSettingsPath(), dir_.file("slavelink.keys"));
    unsetenv("VCI_PROGRAMDATA");
}

} // namespace
