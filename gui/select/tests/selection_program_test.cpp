// vxselect as a process over the toolkit stand-in (its folder first on LD_LIBRARY_PATH): the
// direct selection of the command line, told by the stand-in's call log; a command line that
// does not select opens the dialog; one instance at a time; the usage text.
#include "standin_world.h"
#include "testkit/ChildProcess.h"
#include "testkit/LogWait.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <string>
#include <vector>

namespace {

using programtest::StandInWorld;
using Calls = std::vector<std::string>;

const std::string kInitialise = "VondaToolkitInitialiseToolkit";
const std::string kUninitialise = "VondaToolkitUnInitialiseToolkit";

class SelectionProgram : public ::testing::Test {
  protected:
    SelectionProgram() {
        StandInWorld::get().settings();
        standin_.device("Number", "07");
        standin_.device("Serial", "123456");
    }
    // The program's environment: the stand-in first, its folder, its own named locks.
    std::map<std::string, std::string> environment() const {
        // Both runtime variables name the same folder, and processes started in one test share it.
        // The second-instance test needs that, since its processes must meet at the same named
        // locks.
        return {{"LD_LIBRARY_PATH", standin::ToolkitStandIn::folder()},
                {"VCI_SIM_DIR", standin_.simDir()},
                {"VCI_PROGRAMDATA", StandInWorld::get().path()},
                {"VCI_RUNTIME_DIR", runtime_.path()},
                {"VCI_GLOBAL_RUNTIME_DIR", runtime_.path()},
                {"QT_QPA_PLATFORM", "offscreen"}};
    }
    // The log goes into the runtime folder. A program that stays up while others run needs a name
    // of its own, because run() uses the default one.
    bool start(testkit::CChildProcess& p, const std::vector<std::string>& args,
               const std::string& log = "vxselect.log") const {
        return p.start(VXSELECT_PATH, args, environment(), runtime_.file(log));
    }
    // Runs the program to its end: its exit status (-1 when it did not end within 30 s).
    int run(const std::vector<std::string>& args) const {
        testkit::CChildProcess p;
        // A program that cannot start gives -1 too, so a check for 0 covers the start as well.
        if (!start(p, args)) return -1;
        return p.wait(30000);
    }
    // Waits until the stand-in logged a call of the export (the dialog's first list) while the
    // program runs.
    bool waitForCall(testkit::CChildProcess& p, const std::string& exportName) const {
        return testkit::waitForLogLine(standin_.simDir() + "/vxmgr_calls.log", exportName, 30000,
                                       [&] { return p.running(); });
    }

    // Both members outlive the child processes, which are locals of a test or of run().
    standin::ToolkitStandIn standin_;
    testkit::CTempDir runtime_{"vxsel_"};
};

TEST_F(SelectionProgram, DirectSelectionCallsInitialiseSelectUninitialiseAndNoMore) {
    struct Case {
        std::vector<std::string> args;
        std::string select;
    };
    // A logged selection reads channel, device, 1. The device has at least two digits up to 999 (5
    // becomes 05) and six from 1000 on (1000 becomes 001000). Channel 17 is taken, while 0, 18, an
    // overflowing number and the unseparated /CHANNEL3 leave channel 1.
    const Case cases[] = {
        {{"/CHANNEL", "3", "/SELECT", "12"}, "VondaToolkitSelectDevice 3 12 1"},
        {{"/select=123456"}, "VondaToolkitSelectDevice 1 123456 1"},
        {{"/SELECT", "999"}, "VondaToolkitSelectDevice 1 999 1"},
        {{"/SELECT", "1000"}, "VondaToolkitSelectDevice 1 001000 1"},
        {{"/CHANNEL3", "/SELECT", "12"}, "VondaToolkitSelectDevice 1 12 1"},
        {{"/CHANNEL", "18", "/SELECT", "12"}, "VondaToolkitSelectDevice 1 12 1"},
        {{"/CHANNEL", "0", "/SELECT", "12"}, "VondaToolkitSelectDevice 1 12 1"},
        {{"/CHANNEL", "99999999999", "-SELECT:5"}, "VondaToolkitSelectDevice 1 05 1"},
        {{"-channel=17", "-select=998877"}, "VondaToolkitSelectDevice 17 998877 1"},
    };
    for (const Case& c : cases) {
        // The comparison below takes the whole log, so the calls of the previous case must go
        // first.
        standin_.clearCalls();
        EXPECT_EQ(run(c.args), 0) << c.select;
        EXPECT_EQ(standin_.calls(), (Calls{kInitialise, c.select, kUninitialise})) << c.select;
    }
    // The selection's result is neither shown nor returned.
    standin_.force("VondaToolkitSelectDevice", 701);
    standin_.clearCalls();
    EXPECT_EQ(run({"/SELECT", "12"}), 0);
    EXPECT_EQ(standin_.calls(),
              (Calls{kInitialise, "VondaToolkitSelectDevice 1 12 1", kUninitialise}));
}

TEST_F(SelectionProgram, InitialisationResultsFrom101SkipTheSelection) {
    struct Case {
        int result;
        Calls calls;
    };
    // 100 and 101 are the two sides of the limit, and -5 shows that a negative result still
    // selects. A skipped selection also leaves out the uninitialise call, yet the program ends
    // with 0.
    const Case cases[] = {
        {101, {kInitialise}},
        {899, {kInitialise}},
        {100, {kInitialise, "VondaToolkitSelectDevice 1 12 1", kUninitialise}},
        {-5, {kInitialise, "VondaToolkitSelectDevice 1 12 1", kUninitialise}},
    };
    for (const Case& c : cases) {
        standin_.force("VondaToolkitInitialiseToolkit", c.result);
        standin_.clearCalls();
        EXPECT_EQ(run({"/SELECT", "12"}), 0) << c.result;
        EXPECT_EQ(standin_.calls(), c.calls) << c.result;
    }
}

TEST_F(SelectionProgram, ANumberOutsideTheRangeOpensTheDialog) {
    // 999999 is refused here while 998877 is selected in the direct test, so the upper limit lies
    // between them. A channel without a selection opens the dialog too.
    const std::vector<std::vector<std::string>> cases = {
        {"/SELECT", "0"},           {"/SELECT", "abc"},         {"/SELECT", "-5"},
        {"/SELECT", "999999"},      {"/SELECT", "99999999999"}, {},
        {"/CHANNEL", "99999999999"}};
    for (const auto& args : cases) {
        // back() on an empty vector is undefined, hence the separate name for the case without
        // arguments.
        const std::string name = args.empty() ? "(none)" : args.back();
        standin_.clearCalls();
        testkit::CChildProcess p;
        ASSERT_TRUE(start(p, args));
        ASSERT_TRUE(waitForCall(p, "VondaToolkitGetDeviceList")) << name;
        // This check means something only after the list was asked for; earlier, an empty result
        // could just mean a program still starting.
        EXPECT_TRUE(standin_.calls("VondaToolkitSelectDevice").empty()) << name;
        // The stop request closes the dialog as Close does.
        EXPECT_EQ(p.stop(SIGTERM, 20000), 0) << name;
        const Calls calls = standin_.calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.front(), "VondaToolkitIsInitialised") << name;
        // Only the balance is checked, not the number of pairs. As the last call must be an
        // uninitialise, there is at least one pair.
        EXPECT_EQ(standin_.calls(kInitialise).size(), standin_.calls(kUninitialise).size()) << name;
        EXPECT_EQ(calls.back(), kUninitialise) << name;
    }
}

TEST_F(SelectionProgram, ASecondInstanceEndsAtOnceAlsoWithSelect) {
    testkit::CChildProcess first;
    ASSERT_TRUE(start(first, {}, "first.log"));
    // The first instance must be up to its dialog before the others start, or one of them could
    // become the first.
    ASSERT_TRUE(waitForCall(first, "VondaToolkitGetDeviceList"));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"/CHANNEL", "3", "/SELECT", "12"}, std::vector<std::string>{}}) {
        // A refused instance also ends with 0, so the status alone does not tell it from a
        // selection; the call log below does.
        EXPECT_EQ(run(args), 0);
    }
    EXPECT_TRUE(standin_.calls("VondaToolkitSelectDevice").empty());
    EXPECT_TRUE(first.running());
    EXPECT_EQ(first.stop(SIGTERM, 20000), 0);
    // Once the first one ended, the next one runs.
    standin_.clearCalls();
    EXPECT_EQ(run({"/SELECT", "12"}), 0);
    EXPECT_EQ(standin_.calls(),
              (Calls{kInitialise, "VondaToolkitSelectDevice 1 12 1", kUninitialise}));
}

TEST_F(SelectionProgram, HelpPrintsTheUsageWithoutTouchingTheToolkit) {
    for (const char* option : {"--help", "-h"}) {
        testkit::CChildProcess p;
        ASSERT_TRUE(p.startPiped({VXSELECT_PATH, option}, environment()));
        // The output is read before the wait, as a child that fills its pipe would block and never
        // end.
        const std::string out = p.readAll(30000);
        EXPECT_EQ(p.wait(30000), 0);
        EXPECT_NE(out.find("usage: vxselect"), std::string::npos) << out;
        EXPECT_NE(out.find("/SELECT N"), std::string::npos) << out;
    }
    // The log is not cleared between the two options, so this covers both runs.
    EXPECT_TRUE(standin_.calls().empty());
}

} // namespace
