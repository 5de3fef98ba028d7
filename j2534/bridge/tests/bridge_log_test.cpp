#include "TempDir.h"
#include "bridge_clock.h"
#include "bridge_log.h"
#include "bridge_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

std::tm g_now{};
uint32_t g_tick = 0;
const ptb::ClockHooks kHooks{[] { return g_tick; }, [](uint32_t ms) { g_tick += ms; },
                             [] { return g_now; }};

// A session log in a private folder, with the local time pinned.
class SessionLog : public ::testing::Test {
  protected:
    void SetUp() override {
        g_now = std::tm{};
        g_now.tm_year = 2026 - 1900;
        g_now.tm_mon = 11;
        g_now.tm_mday = 17;
        g_now.tm_hour = 3;
        g_now.tm_min = 4;
        g_now.tm_sec = 5;
        ptb::SetClockHooks(&kHooks);
        saved_ = ptb::Settings();
        ptb::Settings().Logging.LogEnabled = 1;
        ptb::Settings().LogFilePath = dir_ / "Logs/session.log";
        ptb::ResetLogBanner();
    }
    void TearDown() override {
        ptb::SetClockHooks(nullptr);
        ptb::Settings() = saved_;
        ptb::ResetLogBanner();
    }
    static bool exists(const std::string& p) {
        struct stat st {};
        return stat(p.c_str(), &st) == 0;
    }
    TempDir dir_;
    ptb::BridgeSettings saved_;
};

TEST_F(SessionLog, BannerFirstThenLinesWithCrLf) {
    ptb::WriteLog("one");
    ptb::LogF("two %d", 2);
    EXPECT_EQ(ptb::TraceCallEnd(3), 3u);
    const std::string text = TempDir::read(dir_ / "Logs/session.log");
    ASSERT_EQ(text.rfind("Wrapper build: ", 0), 0u) << text;
    const std::string banner = text.substr(0, text.find("\r\n"));
    EXPECT_NE(banner.find(" | DLL="), std::string::npos);
    EXPECT_NE(banner.find(" | Dir="), std::string::npos);
    EXPECT_EQ(text.substr(banner.size()), "\r\none\r\ntwo 2\r\n=== END rc=3 ===\r\n");
}

TEST_F(SessionLog, DisabledLogWritesNothing) {
    ptb::Settings().Logging.LogEnabled = 0;
    ptb::WriteLog("x");
    ptb::LogF2("y");
    EXPECT_FALSE(exists(dir_ / "Logs/session.log"));
}

TEST_F(SessionLog, RotationStampsTheNameAndTheNewFileStartsWithTheBanner) {
    const std::string log = dir_ / "Logs/session.log";
    ptb::WriteLog("first");
    TempDir::write(log, std::string(ptb::kSessionLogRotateBytes, 'x'));
    ptb::WriteLog("after one");
    TempDir::write(log, std::string(ptb::kSessionLogRotateBytes, 'y'));
    ptb::WriteLog("after two"); // the same second: "_1" goes before the extension

    EXPECT_EQ(TempDir::read(dir_ / "Logs/session_20261217_030405.log").size(),
              ptb::kSessionLogRotateBytes);
    EXPECT_EQ(TempDir::read(dir_ / "Logs/session_20261217_030405_1.log"),
              std::string(ptb::kSessionLogRotateBytes, 'y'));
    const std::string fresh = TempDir::read(log);
    EXPECT_EQ(fresh.rfind("Wrapper build: ", 0), 0u);
    EXPECT_EQ(fresh.substr(fresh.find("\r\n") + 2), "after two\r\n");
    // Just below the limit nothing moves.
    TempDir::write(log, std::string(ptb::kSessionLogRotateBytes - 1, 'z'));
    ptb::WriteLog("still here");
    EXPECT_EQ(TempDir::read(log).size(), ptb::kSessionLogRotateBytes - 1 + 12);
}

TEST_F(SessionLog, ArchitectureSuffixAlsoWritesTheCompanion) {
    EXPECT_EQ(ptb::CompanionLogPath("/l/ptbridge_X64.log", "ptbridge"), "/l/ptbridge.log");
    EXPECT_EQ(ptb::CompanionLogPath("/l/trace_x86.txt", "ptbridge_x86"), "/l/ptbridge.txt");
    EXPECT_EQ(ptb::CompanionLogPath("/l/trace_x86", ""), "/l/trace");
    EXPECT_EQ(ptb::CompanionLogPath("/l/trace.log", "ptbridge"), "");

    // The companion takes the library's base name; in this test program that is its own.
    ptb::Settings().LogFilePath = dir_ / "Logs/session_x64.log";
    ptb::WriteLog("both");
    const std::string companion =
        ptb::CompanionLogPath(ptb::Settings().LogFilePath, "ptbridge_core_tests");
    EXPECT_NE(TempDir::read(dir_ / "Logs/session_x64.log").find("\r\nboth\r\n"), std::string::npos);
    EXPECT_NE(TempDir::read(companion).find("\r\nboth\r\n"), std::string::npos);
}

TEST(LoaderLog, LiesInTheApplicationDataFolder) {
    TempDir dir;
    setenv("VCI_PROGRAMDATA", dir.path().c_str(), 1);
    ptb::WriteLoaderLog("DllMain attach: variantLocked=%s", "Brio");
    EXPECT_EQ(ptb::LoaderLogPath(), dir / "Tollan/Marrow_J2534/loader.log");
    EXPECT_EQ(TempDir::read(dir / "Tollan/Marrow_J2534/loader.log"),
              "DllMain attach: variantLocked=Brio\r\n");
    // A line is cut at the buffer's 1024 bytes, line end included.
    ptb::WriteLoaderLog("%s", std::string(5000, 'a').c_str());
    EXPECT_EQ(TempDir::read(dir / "Tollan/Marrow_J2534/loader.log").size(), 36u + 1023u);
    unsetenv("VCI_PROGRAMDATA");
}

TEST(LogHelpers, HexTexts) {
    EXPECT_EQ(ptb::ToHexUpper(0x7e8), "7E8");
    EXPECT_EQ(ptb::ToHexUpper(0), "0");
    EXPECT_EQ(ptb::ToHex2Upper(0x0a), "0A");
}

} // namespace
