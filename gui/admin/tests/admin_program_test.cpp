// The administration program: its command line, one instance at a time, the administration
// mode and run-mode guard around its toolkit start, and the unattended self-diagnosis of
// "/DSELF" in-process and as a process.
#include "admin_fixture.h"
#include "dialog_fixture.h"
#include "guiadmin/admin_command_line.h"
#include "guiadmin/administration_app.h"
#include "testkit/ChildProcess.h"
#include "testkit/LogWait.h"
#include "testkit/TempDir.h"
#include "tkcommon/admin_token.h"
#include "zip_fixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using admintest::PanelLog;
using admintest::ToolkitCalls;
using admintest::VciWorld;
using gui::CMmiAdministrationDlg;
using programtest::Vci;

// Two independent readings of one line: AdminStartPage() picks the page and ParseUnattendedRun()
// finds the report file. Both are checked for each line, since an option may set the page without
// arming the run.
TEST(AdminCommandLine, StartPageAndTheUnattendedRun) {
    struct Case {
        const char* line;
        int32_t page;
        bool armed;
        const char* file;
    };
    // Options are found in either case and also in the middle of the line. "/DSELF" arms the run
    // only with a colon, an equals sign or a space after it, and everything behind that is the
    // file name, spaces and further options included. "/DSELF=" is therefore armed with an empty
    // name, while "/DSELF" and "/DSELFX" merely open page 2.
    const Case cases[] = {
        {"", 0, false, ""},
        {"/sel", 2, false, ""},
        {"/SELFDIAG", 2, false, ""},
        {"/CONFIGURE", 1, false, ""}, // "/CON" inside it
        {"/con", 1, false, ""},
        {"/UPDATE", 3, false, ""},
        {"x /upd y", 3, false, ""},
        {"/DSELF:/data/My Reports/r.txt", 2, true, "/data/My Reports/r.txt"},
        {"/dself=r.txt", 2, true, "r.txt"},
        {"/DSELF r.txt", 2, true, "r.txt"},
        {"/DSELF=", 2, true, ""},
        {"/DSELF", 2, false, ""},
        {"/DSELFX", 2, false, ""},
        {"/DSELF:r.txt /CONFIG", 1, true, "r.txt /CONFIG"}, // "/CONFIG" wins the page
        {"/REMOTE", 0, false, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gui::AdminStartPage(c.line), c.page) << c.line;
        // An armed run with an empty file name is a state of its own: the program reports the
        // missing name and ends, as the process test below checks.
        const gui::UnattendedRun run = gui::ParseUnattendedRun(c.line);
        EXPECT_EQ(run.armed, c.armed) << c.line;
        EXPECT_EQ(run.reportFile, c.file) << c.line;
    }
    // The program path is not part of the command line.
    char program[] = "/opt/config/update/vxadmin";
    char option[] = "/sel";
    char second[] = "x";
    char* argv[] = {program, option, second, nullptr};
    // A count of 1 covers the program path alone, so nothing is left to join.
    EXPECT_EQ(gui::JoinAdminArguments(1, argv), "");
    // The path holds "/con" and "/upd", which would select page 1 or 3 if it were searched as
    // well. Page 0 shows that it is not.
    EXPECT_EQ(gui::AdminStartPage(gui::JoinAdminArguments(1, argv)), 0);
    EXPECT_EQ(gui::JoinAdminArguments(3, argv), "/sel x");
}

TEST(AdminProgram, OneInstanceAtATimeTheSecondEndsSilently) {
    VciWorld::get();
    int runs = 0;
    int32_t page = -1;
    // InitInstance() calls this function before it returns, so the first instance is still held
    // while the second one tries to start.
    gui::CMmiAdministrationApp first([&](int32_t p, const std::string&) {
        ++runs;
        page = p;
        // Meanwhile a second instance starts and ends at once.
        gui::CMmiAdministrationApp second([&](int32_t, const std::string&) {
            // Must not be reached; it would raise the count to 2.
            ++runs;
            return 0;
        });
        // A refused start is reported by the return value alone, and the function passed to the
        // second instance is not called.
        EXPECT_FALSE(second.InitInstance("/CONFIG"));
        return 0;
    });
    EXPECT_TRUE(first.InitInstance("/UPD"));
    EXPECT_EQ(runs, 1);
    // "/UPD" was turned into page 3 before the function was called.
    EXPECT_EQ(page, 3);
    EXPECT_EQ(first.ExitInstance(), 0);
    // Released: the next one runs.
    gui::CMmiAdministrationApp third([&](int32_t, const std::string&) {
        ++runs;
        return 0;
    });
    // Succeeds because ExitInstance() of the first has given up the instance; `first` itself still
    // exists here.
    EXPECT_TRUE(third.InitInstance(""));
    EXPECT_EQ(runs, 2);
    third.ExitInstance();
}

TEST(AdminProgram, AdministrationModeAndRunModeWhileTheDialogHoldsTheToolkit) {
    admintest::loadSettings();
    // The call log is shared by the whole process, so calls of earlier tests have to go before the
    // first entry can be checked.
    ToolkitCalls::get().clear();
    auto dialog = std::make_unique<CMmiAdministrationDlg>();
    PanelLog panels(*dialog);
    ASSERT_TRUE(admintest::startDialog(*dialog));
    // No other registration holds the toolkit here, so the dialog initialises it itself and takes
    // the run-mode name as well. With a toolkit that is already held it does neither.
    EXPECT_TRUE(dialog->InitialisedHere());
    EXPECT_TRUE(dialog->HoldsRunMode());
    std::unique_ptr<plat::SingleInstanceGuard> other;
    // A second attempt on the name is refused even within the same process, which shows that the
    // dialog really holds it.
    EXPECT_EQ(plat::SingleInstanceGuard::tryAcquire(gui::kAdminRunModeName, other),
              plat::InstanceResult::AlreadyHeld);
    std::vector<std::string> calls = ToolkitCalls::get().otherCalls();
    ASSERT_FALSE(calls.empty());
    // The mode has to be set before the other recorded calls, hence the check of the first entry.
    ASSERT_EQ(calls.front().rfind("SetAdminMode ", 0), 0u);
    // "SetAdminMode " is 13 characters long, so the number starts at index 13.
    const uint32_t token = uint32_t(std::stoul(calls.front().substr(13)));
    EXPECT_NE(token, 0u);
    EXPECT_TRUE(tk::TkCheckAdminToken(token));
    dialog->OnCancel();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_FALSE(dialog->HoldsRunMode());
    // The name is free again after the cancel, and this time `other` gets it.
    EXPECT_EQ(plat::SingleInstanceGuard::tryAcquire(gui::kAdminRunModeName, other),
              plat::InstanceResult::Acquired);
    // Given back at once, so that a later dialog in this process can take the name.
    other.reset();
    calls = ToolkitCalls::get().otherCalls();
    // The token 0 ends the administration mode and must be the last recorded call.
    EXPECT_EQ(calls.back(), "SetAdminMode 0");
    EXPECT_EQ(VondaToolkitIsInitialised(), 0); // the dialog's registration released
    EXPECT_TRUE(panels.panels.empty());
}

// Runs the program with "/DSELF". In-process runs let a test answer the panels; afterwards the
// kinds of the panels are in asked_ and the report is in dir_, a temporary folder.
class UnattendedRun : public ::testing::Test {
  protected:
    void SetUp() override {
        admintest::loadSettings();
        // Packages left by an earlier test would be offered as well, so the folder is emptied
        // before lan.zip is written as its single package.
        admintest::clearFolder(admintest::kSelftestPackages);
        ASSERT_TRUE(ziptest::writeZip(admintest::folder(admintest::kSelftestPackages) + "lan.zip",
                                      {{"selftest.ini", "[general]\napplication=selfDiag\n"
                                                        "network=yes\n"}}));
    }
    // The program as it runs with this command line in this process, the VCI selected on the
    // automatic-selection channel by another registration of the process; the panels answered
    // by `answer`.
    void runInProcess(const std::string& commandLine, const std::string& selectSerial,
                      std::function<int32_t(const admintest::ShownPanel&)> answer) {
        // Declared before the program, so this registration and its selection outlive the dialog's
        // whole run.
        admintest::HeldToolkit held;
        // With an empty serial number nothing is discovered or selected.
        if (!selectSerial.empty()) {
            ASSERT_TRUE(programtest::discoverUntilListed(1));
            ASSERT_EQ(VondaToolkitSelectDevice(1, selectSerial.c_str(), 1), 0);
        }
        gui::CMmiAdministrationApp program([&](int32_t page, const std::string& line) {
            CMmiAdministrationDlg dialog;
            dialog.SetStartPage(page);
            // The dialog needs both the page and the full line before exec(): the page alone does
            // not name the report file.
            dialog.SetCommandLine(line);
            PanelLog panels(dialog);
            panels.decide = answer;
            // Points to a local of this function, so current_ may be used only by an answer that
            // runs during exec().
            current_ = &panels;
            const int result = dialog.exec();
            // Copied out here because the recorder is gone once the function returns.
            asked_ = panels.kinds();
            return result;
        });
        EXPECT_TRUE(program.InitInstance(commandLine));
        program.ExitInstance();
    }
    std::vector<int32_t> asked_;
    PanelLog* current_ = nullptr;
    testkit::CTempDir dir_{"admdself_"};
};

TEST_F(UnattendedRun, CancelledAtTheAdapterQuestion) {
    Vci vci(7, 123456, "available", {"--conn-state", "on"});
    const std::string report = dir_.file("My Reports r.txt");
    runInProcess("/DSELF:" + report, "123456", [](const admintest::ShownPanel& p) {
        return p.kind == CMmiAdministrationDlg::kMsgAskAdapter
                   ? CMmiAdministrationDlg::kIdPanelCancel
                   : CMmiAdministrationDlg::kIdPanelOk;
    });
    // Cancel at the first question ends the run; the interaction question does not follow.
    EXPECT_EQ(asked_, std::vector<int32_t>{CMmiAdministrationDlg::kMsgAskAdapter});
    // Compared as a whole. The cancelled run carries result code 3 and counts as one error, where
    // a complete run has code 0.
    EXPECT_EQ(testkit::readFile(report),
              "Selfdiagnostic\n==============\n\nERROR: Test abortet by user\n\n"
              "Device: Podlink/EFLO\nToolkit-Resultcode: 3\nTestresult: 0\nNumber of errors: 1\n"
              "Number of warnings: 0\n\n");
}

TEST_F(UnattendedRun, FullRunWritesTheReportAndEnds) {
    Vci vci(7, 123456, "available",
            {"--conn-state", "on", "--selftest-port", "4002", "--selftest", "PS=50,END",
             "--selftest-task", "selfDiag"});
    const std::string report = dir_.file("r.txt");
    runInProcess("/DSELF=" + report, "123456", [](const admintest::ShownPanel& p) {
        // No to the adapter question does not end the run, unlike Cancel; it goes on to the
        // interaction question, which is answered Yes.
        return p.kind == CMmiAdministrationDlg::kMsgAskAdapter ? CMmiAdministrationDlg::kIdPanelNo
               : p.kind == CMmiAdministrationDlg::kMsgAskInteraction
                   ? CMmiAdministrationDlg::kIdPanelYes
                   : CMmiAdministrationDlg::kIdPanelOk;
    });
    EXPECT_EQ(asked_, (std::vector<int32_t>{CMmiAdministrationDlg::kMsgAskAdapter,
                                            CMmiAdministrationDlg::kMsgAskInteraction}));
    const std::string text = testkit::readFile(report);
    // rfind() with position 0 matches at the start alone, so a result of 0 means "begins with".
    // The rest of the report comes from the self-test and is not compared as a whole.
    EXPECT_EQ(text.rfind("Selfdiagnostic\n==============\n\nDevice: Podlink/EFLO\n"
                         "Toolkit-Resultcode: 0\n",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("Podlink Toolkit - device diagnostic\n"), std::string::npos);
}

// As a process: what needs no question.
TEST_F(UnattendedRun, ProgramWithoutFileOrWithoutSelectionReportsAndEnds) {
    std::map<std::string, std::string> env = VciWorld::get().environment();
    // Lets the Qt program run without a display.
    env["QT_QPA_PLATFORM"] = "offscreen";
    {
        testkit::CChildProcess program;
        ASSERT_TRUE(program.start(VXADMIN_PATH, {"/DSELF="}, env, dir_.file("out.log")));
        // The exit code is 0 although the run could not start. With no file to write to, the error
        // goes to the program's output.
        EXPECT_EQ(program.wait(60000), 0) << testkit::readFile(dir_.file("out.log"));
        EXPECT_NE(testkit::readFile(dir_.file("out.log"))
                      .find("ERROR: Wrong commandline parameter (filename is missing)"),
                  std::string::npos)
            << testkit::readFile(dir_.file("out.log"));
    }
    {
        const std::string report = dir_.file("none selected.txt");
        testkit::CChildProcess program;
        // The file name contains a space and is passed within a single argument.
        ASSERT_TRUE(program.start(VXADMIN_PATH, {"/DSELF:" + report}, env, dir_.file("out2.log")));
        EXPECT_EQ(program.wait(60000), 0) << testkit::readFile(dir_.file("out2.log"));
        // This time there is a file, so the error stands in the report and not just in the output.
        EXPECT_EQ(testkit::readFile(report).rfind("Selfdiagnostic\n==============\n\n"
                                                  "ERROR: No device selected\n\n",
                                                  0),
                  0u)
            << testkit::readFile(report);
    }
    // Report files that cannot be written: the program still ends, the files beside stay.
    const std::string beside = dir_.file("beside.txt");
    std::ofstream(beside) << "kept\n";
    const std::string readOnly = dir_.file("read-only");
    ::mkdir(readOnly.c_str(), 0500);
    // Each name fails for another reason: the first is far longer than a file name may be, the
    // second needs a folder where a plain file stands, and the third lies in /proc, where no files
    // can be created.
    std::vector<std::string> names = {dir_.file(std::string(4000, 'n')),
                                      beside + "/r.txt", // under a file
                                      "/proc/self/vxadmin report.txt"};
    if (::geteuid() != 0) names.push_back(readOnly + "/r.txt"); // root writes there anyway
    for (const std::string& name : names) {
        testkit::CChildProcess program;
        ASSERT_TRUE(program.start(VXADMIN_PATH, {"/DSELF:" + name}, env, dir_.file("out3.log")));
        // The name is cut to 80 characters because the first one would flood the message.
        EXPECT_EQ(program.wait(60000), 0) << name.substr(0, 80) << "\n"
                                          << testkit::readFile(dir_.file("out3.log"));
        // A result other than 0 means that there is no such file, so no partial report was left
        // behind.
        EXPECT_NE(::access(name.c_str(), F_OK), 0) << name.substr(0, 80);
    }
    EXPECT_EQ(testkit::readFile(beside), "kept\n");
    EXPECT_EQ(admintest::filesIn(readOnly).size(), 0u);
    EXPECT_EQ(testkit::runForOutput({VXADMIN_PATH, "--help"}).rfind("usage: vxadmin ", 0), 0u);
}

// The program's end request (SIGTERM) while the question waits: answered Cancel, the report
// says so, the program ends.
TEST_F(UnattendedRun, EndRequestCancelsTheWaitingQuestion) {
    Vci vci(7, 123456, "available", {"--conn-state", "on"});
    const std::string report = dir_.file("cancelled.txt");
    runInProcess("/DSELF:" + report, "123456", [this](const admintest::ShownPanel&) {
        // Called while the adapter question waits, so the request has to answer the open panel
        // itself before the dialog can end.
        current_->dialog().RequestEnd();
        return 0;
    });
    // The same course as a Cancel by the user: one question, then the end.
    EXPECT_EQ(asked_, std::vector<int32_t>{CMmiAdministrationDlg::kMsgAskAdapter});
    EXPECT_NE(testkit::readFile(report).find("ERROR: Test abortet by user\n"), std::string::npos);
}

} // namespace
