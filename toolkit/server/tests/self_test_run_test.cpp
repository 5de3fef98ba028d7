/*
 * Tests how a running self-test is followed to its end and turned into a report, with a fake VCI
 * and a fixed clock. TkSelfTestProgress reads the progress; once the test has ended it stops the
 * task, downloads the log, has the network analysed if the package settings ask for it, and writes
 * the report. The fake records these calls in one string, so that a test can check their order.
 * Package settings must be read into diag_ before the run.
 */
#include "testkit/TempDir.h"
#include "tkserver/self_test_run.h"
#include "trace_recorder.h"
#include "zip_fixture.h"

#include <deque>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>

namespace {

// Plays the VCI and the tester's computer. The reply fields let a test make one step fail, and a
// fresh object assigned to the fixture's member clears the record and the replies between two
// runs.
class FakeSelfTestVci final : public tk::ISelfTestVci {
  public:
    int32_t ReadProgress(int32_t& value) override {
        ++readings;
        // The readings are served in turn and the last one repeats: {100, 100, 105} gives 105 from
        // the third reading on. An empty queue gives 100 each time.
        value = progress.empty() ? 100 : progress.front();
        if (progress.size() > 1) progress.pop_front();
        return 100;
    }
    int32_t GetWorkingState() override { return workingState; }
    void SetWorkingState(int32_t s) override { workingState = s; }
    int32_t UtaskStop() override {
        log += "STOP;";
        return 100;
    }
    int32_t Download(const char* f, tk::C_String& out) override {
        log += std::string("DOWNLOAD ") + f + ";";
        // The text is filled in even if downloadReply is a failure, so the code under test has to
        // go by the reply.
        out = logText.c_str();
        return downloadReply;
    }
    tk::C_String CurrentFolder() override { return "/selftest"; }
    tk::C_String FileList() override { return "a.txt"; }
    int32_t Analyse(tk::C_String& network, tk::C_String& casting, tk::C_String& ping,
                    tk::C_String& dhcp, tk::C_String& roaming) override {
        log += "ANALYSE;";
        network = "eth0 <up>";
        casting = "Analyse of MULTICAST (LAN):\n- MC LAN & more";
        ping = "Ping Tester:127.0.0.1";
        dhcp = "DHCP logging LAN interface:\nlease";
        roaming = "roam=1";
        return analyseReply;
    }
    tk::C_String HostName() override { return "bench"; }
    tk::C_String AdapterDescription() override { return "eth0 adapter"; }
    tk::C_String NetworkState() override { return "-- Interface  1: lo\n"; }
    // Only recorded, so the pauses take no time in the test but still show their place among the
    // other calls.
    void Sleep(uint32_t ms) override { log += "SLEEP " + std::to_string(ms) + ";"; }
    void SetLastLogFile(const char* path) override { lastLog = path; }

    std::deque<int32_t> progress;
    int readings = 0;
    int32_t workingState = 2, downloadReply = 100, analyseReply = 100;
    std::string logText = "1 2.0.0\n2 end\n3 OK\n";
    std::string log, lastLog;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The report's file name contains the time, so it has to be fixed for a test to know the name:
// 09:08:07 becomes 090807.
plat::LocalTime fixedNow() {
    return ziptest::localTime(2026, 12, 17, 9, 8, 7);
}

class SelfTestRun : public ::testing::Test {
  protected:
    void SetUp() override { plat::setLocalTimeSource(&fixedNow); }
    // The time source is shared by the whole process; it is taken back here so that later tests
    // don't run with the fixed time.
    void TearDown() override { plat::setLocalTimeSource(nullptr); }
    int32_t run(int32_t& progress) {
        place_.folder = dir_.path().c_str();
        return tk::TkSelfTestProgress(vci_, diag_, place_, progress);
    }
    testkit::CTempDir dir_{"h37st_"};
    FakeSelfTestVci vci_;
    tk::CSelfDiag diag_;
    tk::SelfTestReportPlace place_{"", 123456, 5};
};

// A progress that stays at 100 is not an end: after 41 readings the call returns, the task is not
// stopped and the working state stays 2, so the caller can ask again.
TEST_F(SelfTestRun, SteadyProgressIsRead41Times) {
    int32_t progress = 0;
    EXPECT_EQ(run(progress), 100);
    EXPECT_EQ(progress, 100);
    EXPECT_EQ(vci_.readings, 41);
    EXPECT_EQ(vci_.log.find("STOP"), std::string::npos);
    EXPECT_EQ(vci_.workingState, 2);
}

TEST_F(SelfTestRun, EndedTestGivesReportWithNetworkAnalysis) {
    const std::string pkg = dir_.file("selftest.zip");
    // The value is in capitals here and in small letters in the test below; both ask for the
    // analysis. A package without a description is still accepted.
    ASSERT_TRUE(ziptest::writeZip(pkg, {{"selftest.ini", "[general]\nnetwork=YES\n"}}));
    ASSERT_TRUE(diag_.ReadPackage(pkg.c_str()));
    vci_.progress = {100, 100, 105};
    int32_t progress = 0;
    EXPECT_EQ(run(progress), 100);
    // The reading 105 ends the test but is handed on as 101.
    EXPECT_EQ(progress, 101);
    EXPECT_EQ(vci_.readings, 3);
    EXPECT_EQ(vci_.workingState, 1);
    // The order matters: the task is stopped, with a pause on either side, before its log is
    // downloaded, and the analysis follows the download.
    EXPECT_NE(vci_.log.find("SLEEP 1000;STOP;SLEEP 1000;DOWNLOAD LOGFILE.001;ANALYSE;"),
              std::string::npos)
        << vci_.log;
    const std::string report = dir_.file("Podlink_123456_05_20261217_090807.xml");
    EXPECT_EQ(vci_.lastLog, report);
    const std::string xml = readFile(report);
    // The environment section is put together from the host name, the adapter description and the
    // network state, and line feeds become CRLF.
    for (const char* part :
         {"Hostname: bench\r\n\r\neth0 adapter\r\n\r\nEnvironment of tester:"
          "\r\n-- Interface  1: lo",
          "<FileNetwork>\r\neth0 &lt;up&gt;\r\n</FileNetwork>", "- MC LAN &amp; more",
          "<FileRoaming>\r\nroam=1\r\n</FileRoaming>", "<ColorNumber>05</ColorNumber>"})
        EXPECT_NE(xml.find(part), std::string::npos) << part;
    struct stat st {};
    EXPECT_EQ(::stat(dir_.file("selfdiag_logfile.xsl").c_str(), &st), 0);
}

TEST_F(SelfTestRun, FailuresOfTheSteps) {
    // Created before the run, so that the trace lines of the failed download are caught.
    TraceRecorder trace;
    vci_.progress = {101};
    vci_.downloadReply = 242;
    int32_t progress = 0;
    // A failed download ends the run with its own reply. The folder and file list of the VCI are
    // traced, and no log file path is set.
    EXPECT_EQ(run(progress), 242);
    EXPECT_TRUE(trace.has(tk::kTraceError, "Download PWD : /selftest"));
    EXPECT_TRUE(trace.has(tk::kTraceError, "Download List: a.txt"));
    EXPECT_TRUE(vci_.lastLog.empty());

    // Without network analysis wanted nothing is analysed; a silent analysis answers 912.
    vci_ = FakeSelfTestVci();
    // diag_ has read no package at this point, so the analysis isn't wanted.
    vci_.progress = {102};
    EXPECT_EQ(run(progress), 100);
    EXPECT_EQ(vci_.log.find("ANALYSE"), std::string::npos);
    const std::string pkg = dir_.file("selftest.zip");
    ASSERT_TRUE(ziptest::writeZip(pkg, {{"selftest.ini", "[general]\nnetwork=yes\n"}}));
    ASSERT_TRUE(diag_.ReadPackage(pkg.c_str()));
    vci_ = FakeSelfTestVci();
    vci_.progress = {102};
    vci_.analyseReply = 303;
    // The reply 303 of the analysis is not passed through, unlike the 242 of the download above.
    EXPECT_EQ(run(progress), 912);
}

} // namespace
