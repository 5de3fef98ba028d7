// The serial VCI's self-test against the stand-in tool: its command line, where it runs, the
// report and plain log it leaves, and a tool that hangs, on a clock the test moves.
#include "platform/clock.h"
#include "platform/local_time.h"
#include "testkit/ChildProcess.h"
#include "testkit/LogWait.h"
#include "testkit/RealClock.h"
#include "testkit/TempDir.h"
#include "tkcommon/tk_trace.h"
#include "tkserver/osprey_self_test.h"
#include "trace_recorder.h"

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <time.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using testkit::readFile;

// The rows show the limits of the replacement: the first number and the first %s are filled in,
// %ld counts as a number, and %% becomes a single percent sign. Whatever else looks like a
// conversion stays as text, also a percent sign at the very end, so a command line from a file is
// not handed to a printf-style formatter as it stands.
TEST(OspreyCommandLine, OnlyThePortAndThePathAreFilledIn) {
    struct Row {
        const char* text;
        const char* expected;
    } rows[] = {
        {tk::kOspreyDefaultCommandLine,
         "vetra_w32.exe part=osprey2 chksys chkslave hwdetect detailed NODISPLAY com=3 "
         "FILE=\"/log/protocol.dat\""},
        {"tool FILE=%s com=%d", "tool FILE=/log/protocol.dat com=3"},
        {"tool %ld %-5i %s", "tool 3 %-5i /log/protocol.dat"},
        {"tool %s%s%n %x 100%%", "tool /log/protocol.dat%s%n %x 100%"},
        {"tool %", "tool %"},
        {"tool %5", "tool %5"},
    };
    for (const Row& r : rows)
        EXPECT_STREQ(tk::TkOspreyCommandLine(r.text, 3, "/log/protocol.dat").GetData(), r.expected)
            << r.text;
}

// Report names contain the second, so tests move it to get separate files. It is atomic because
// one test runs the self-test on another thread.
std::atomic<int> g_second{5};
// With the starting second 5 this gives the name part 20240102_030405.
plat::LocalTime fixedMinute() {
    plat::LocalTime t;
    t.year = 2024;
    t.month = 1;
    t.day = 2;
    t.hour = 3;
    t.minute = 4;
    t.second = g_second.load();
    return t;
}

// The system's monotonic time plus what the test added.
std::atomic<uint64_t> g_aheadUs{0};
// Real time keeps running underneath, and the offset is only added to it in microseconds. As long
// as the offset only grows during a run, the clock never steps back.
uint64_t movedUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u + g_aheadUs.load();
}

class OspreySelfTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(toolDir());
        fs::create_directories(dir_.file("log"));
        fs::create_symlink(VETRA, toolDir() + "/vetra_w32");
        setenv("VCI_SIM_DIR", dir_.path().c_str(), 1);
        g_second = 5;
        plat::setLocalTimeSource(fixedMinute);
        place_.logFolder = dir_.file("log").c_str();
        place_.packageFolder = dir_.file("packages").c_str();
        place_.comPort = 3;
    }
    // The time source and the environment belong to the whole process, so they are put back for
    // the tests that follow.
    void TearDown() override {
        plat::setLocalTimeSource(nullptr);
        unsetenv("VCI_SIM_DIR");
    }
    std::string toolDir() const { return dir_.file("packages/vetra"); }
    std::string logFile(const std::string& name) const { return dir_.file("log/" + name); }
    void script(const std::string& ini) { std::ofstream(dir_.file("vetra.ini")) << ini; }
    std::string vetraLog() const { return readFile(dir_.file("vetra.log")); }
    // Leaves the report's path in report_ and returns the result code; the path is empty when no
    // report was made.
    int32_t run() {
        tk::C_String report;
        const int32_t result = tk::TkRunOspreySelfTest(place_, report);
        report_ = report.GetData();
        return result;
    }

    testkit::CTempDir dir_{"osprey_"};
    tk::OspreySelfTestPlace place_;
    std::string report_;
};

// The body expected in a report whenever the run failed or left no protocol.
const char* kNoProtocol = "Error: Protocol file for Osprey not found";

// The comparison is byte for byte, line ends included, so the body has to be passed already
// escaped and in UTF-8.
std::string reportOf(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
           "<?xml-stylesheet type=\"text/xsl\" encoding=\"UTF-8\" href=\"selfdiag_logfile.xsl\" "
           "?>\r\n<LogFileOsprey xml:space=\"preserve\">\r\n" +
           body + "\r\n</LogFileOsprey>";
}

TEST_F(OspreySelfTest, ThePassingToolGivesAReportBesideItsStylesheet) {
    // The doubled backslash puts a backslash and an n into the ini file, which arrive as a line
    // break in the report. The byte E4 is a Latin-1 letter.
    script("[Vetra]\nExitCode=0\nProtocol=Slave <2> & master\\nVersion \xE4 1.2\n");
    TraceRecorder trace;
    const std::string before = fs::current_path().string();
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(fs::current_path().string(), before);
    EXPECT_EQ(report_, logFile("Osprey_20240102_030405.xml"));
    // Markup characters are escaped, the line break is CR LF, and the single byte E4 has become
    // the UTF-8 pair C3 A4.
    EXPECT_EQ(readFile(report_), reportOf("Slave &lt;2&gt; &amp; master\r\nVersion \xC3\xA4 1.2"));
    EXPECT_TRUE(fs::exists(logFile("selfdiag_logfile.xsl")));
    // The tool's protocol is an intermediate file and is gone once the report is written.
    EXPECT_FALSE(fs::exists(logFile("protocol.dat")));
    EXPECT_FALSE(fs::exists(logFile("Osprey_20240102_0304.log"))); // no old administration

    // The tool ran in its own folder with the default arguments, each one whole.
    const std::string log = vetraLog();
    // The folder is made canonical because the tool logs its resolved directory, while the
    // temporary path may contain links. One arg line per argument also shows that the quotes
    // around FILE were removed without splitting it.
    for (const std::string& part :
         {"cwd " + fs::canonical(toolDir()).string() + "\n",
          "arg part=osprey2\narg chksys\narg chkslave\narg hwdetect\narg detailed\n"
          "arg NODISPLAY\narg com=3\narg FILE=" +
              logFile("protocol.dat") + "\n"})
        EXPECT_NE(log.find(part), std::string::npos) << log;
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceDebug1, "SelfTest with Osprey"));
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceDebug3, "Command for execting selftest is: "
                                                     "vetra_w32.exe part=osprey2"));

    // xmllint has to be installed at this path. It checks that both the report and the stylesheet
    // are well-formed.
    testkit::CChildProcess lint;
    ASSERT_TRUE(lint.start("/usr/bin/xmllint",
                           {"--noout", report_, logFile("selfdiag_logfile.xsl")}, {},
                           dir_.file("lint.txt")));
    EXPECT_EQ(lint.wait(), 0) << readFile(dir_.file("lint.txt"));
}

TEST_F(OspreySelfTest, AFailingOrMissingToolStillLeavesAReport) {
    struct Row {
        const char* ini;
        bool removeTool;
        // The expected error trace; null means that the run has to succeed.
        const char* trace;
    } rows[] = {
        {"[Vetra]\nExitCode=1\nProtocol=half done\n", false, "Can't start vetra_w32.exe"},
        {"[Vetra]\nExitCode=0\n", false, nullptr}, // no protocol written: the run still counts
        {"[Vetra]\nExitCode=0\nProtocol=x\n", true, "Can't start vetra_w32.exe"},
    };
    for (const Row& r : rows) {
        script(r.ini);
        // The link is not restored, so the row that removes it has to be the last.
        if (r.removeTool) fs::remove(toolDir() + "/vetra_w32");
        TraceRecorder trace;
        EXPECT_EQ(run(), r.trace ? tk::kOspreySelfTestFailed : 0) << r.ini;
        // The first row's tool did write a protocol, but its exit code 1 makes the report discard
        // it.
        EXPECT_EQ(readFile(report_), reportOf(kNoProtocol)) << r.ini;
        if (r.trace) {
            EXPECT_TRUE(TraceRecorder::has(tk::kTraceError, r.trace)) << r.ini;
        }
        EXPECT_FALSE(fs::exists(logFile("protocol.dat")));
        // The next row writes a report under a new name, so it cannot pass with the file of the
        // row before.
        g_second = g_second + 1;
    }
}

// The length is counted after trimming: "  abcd " is longer than five characters as written but
// only four without its spaces, so the default command line still applies. In the last row only
// the first %s is replaced, and %s%n reaches the tool as text.
TEST_F(OspreySelfTest, TheParameterFileReplacesTheCommandLineFromFiveCharactersOn) {
    script("[Vetra]\nExitCode=0\nProtocol=ok\n");
    const std::string protocol = logFile("protocol.dat");
    struct Row {
        const char* par;
        std::string argument; // one argument the tool received
    } rows[] = {
        {"  ab \n", "arg part=osprey2\n"},
        {"abc", "arg part=osprey2\n"},
        {"  abcd \n", "arg part=osprey2\n"},
        {"vetra_w32 port=%d out=%s", "arg port=3\narg out=" + protocol + "\n"},
        {"vetra_w32 %s%s%n", "arg " + protocol + "%s%n\n"},
    };
    for (const Row& r : rows) {
        std::ofstream(toolDir() + "/vetra.par") << r.par;
        // Without this the argument could be found in the log of an earlier row.
        fs::remove(dir_.file("vetra.log"));
        EXPECT_EQ(run(), 0) << r.par;
        EXPECT_NE(vetraLog().find(r.argument), std::string::npos) << r.par << "\n" << vetraLog();
    }
}

TEST_F(OspreySelfTest, MissingFoldersAnswer610) {
    TraceRecorder trace;
    place_.packageFolder = dir_.file("nothing").c_str();
    EXPECT_EQ(run(), tk::kOspreySelfTestNoFolder);
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceError, "Path for selftest packages is "));
    // Both folders are missing now, and the error names the one for the log files.
    place_.logFolder = dir_.file("nowhere").c_str();
    EXPECT_EQ(run(), tk::kOspreySelfTestNoFolder);
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceError, "Path for selftest logfiles is "));
    EXPECT_EQ(report_, "");
    // The tool wrote no log, so it was not started in either case.
    EXPECT_EQ(vetraLog(), "");
}

TEST_F(OspreySelfTest, ThePlainLogOfTheOldAdministrationKeepsOnlyTheMinute) {
    place_.plainLog = true;
    script("[Vetra]\nProtocol=first \xE4\n");
    EXPECT_EQ(run(), 0);
    // Same minute, other second: the XML report gets a name of its own, while the plain log's name
    // ends at 0304 and is overwritten.
    g_second = 50;
    script("[Vetra]\nProtocol=second <b>\n");
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(fs::exists(logFile("Osprey_20240102_030405.xml")));
    EXPECT_TRUE(fs::exists(logFile("Osprey_20240102_030450.xml")));
    // The plain log holds the protocol unescaped, without the first run's text.
    EXPECT_EQ(readFile(logFile("Osprey_20240102_0304.log")), "second <b>");
    script("[Vetra]\nExitCode=2\n");
    EXPECT_EQ(run(), tk::kOspreySelfTestFailed);
    // A failed run replaces the earlier protocol too, so the plain log always speaks of the latest
    // run.
    EXPECT_EQ(readFile(logFile("Osprey_20240102_0304.log")), kNoProtocol);
}

TEST_F(OspreySelfTest, AHangingToolIsEndedByItsProcessIdAfter80Seconds) {
    // A program of the same name that is no part of this self-test.
    testkit::CTempDir other("vetra_other_");
    std::ofstream(other.file("vetra.ini")) << "[Vetra]\nHang=1\n";
    fs::create_symlink(VETRA, other.file("vetra_w32"));
    testkit::CChildProcess bystander;
    // Its own VCI_SIM_DIR keeps its settings and its log apart from those of the tool under test.
    ASSERT_TRUE(bystander.start(other.file("vetra_w32"), {}, {{"VCI_SIM_DIR", other.path()}}));
    ASSERT_TRUE(testkit::waitForLogLine(other.file("vetra.log"), "pid ", 5000));

    script("[Vetra]\nHang=1\n");
    TraceRecorder trace;
    const std::string before = fs::current_path().string();
    g_aheadUs = 0;
    plat::setMonoUsSource(movedUs);
    // The self-test blocks until the tool has ended, so it runs on a thread of its own while this
    // one moves the clock.
    auto result = std::async(std::launch::async, [this] { return run(); });
    // The pid line shows that the tool is up and gives the process id checked below.
    ASSERT_TRUE(testkit::waitForLogLine(dir_.file("vetra.log"), "pid ", 5000));
    const std::string log = vetraLog();
    const int toolPid = std::stoi(log.substr(log.find("pid ") + 4));
    // The process's current directory is not the tool's while the tool runs.
    EXPECT_EQ(fs::current_path().string(), before);
    // Nothing ends before the time is up; then each step is past any deadline taken so far.
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    // 79 s plus the fractions of real time spent so far stay below the limit of 80 s.
    g_aheadUs = 79'000'000;
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    // Signal 0 delivers nothing and only asks whether the process exists.
    EXPECT_EQ(::kill(toolPid, 0), 0);
    // Once the runner gives up on the tool, the clock stands still: ending the tool takes its
    // grace times, which a clock racing ahead would cut short.
    const uint64_t started = testkit::realMs();
    while (result.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready &&
           testkit::realMs() - started < 10000)
        if (!TraceRecorder::has(tk::kTraceError, "Process vetra_w32.exe part=osprey2"))
            g_aheadUs += 81'000'000;
    ASSERT_EQ(result.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    plat::setMonoUsSource(nullptr);

    EXPECT_EQ(result.get(), tk::kOspreySelfTestFailed);
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceError, "Process vetra_w32.exe part=osprey2"));
    // An ended child that nobody has waited for would still be found here, so the runner must have
    // collected it as well.
    EXPECT_NE(::kill(toolPid, 0), 0);
    // The namesake survives, so the tool was ended by process id and not by program name.
    EXPECT_TRUE(bystander.running());
    EXPECT_EQ(readFile(report_), reportOf(kNoProtocol));
    EXPECT_EQ(fs::current_path().string(), before);
}

} // namespace
