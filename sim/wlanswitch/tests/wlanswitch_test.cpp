// The program as the toolkit runs it: each switch and each reading is one run, the exit code
// is the mode, and the mode lives in the simulation folder.
#include "testkit/ChildProcess.h"
#include "testkit/TempDir.h"

#include <fstream>
#include <gtest/gtest.h>

namespace {

class WlanSwitch : public ::testing::Test {
  protected:
    int run(const std::vector<std::string>& args) {
        testkit::CChildProcess p;
        if (!p.start(WLANSWITCH_PATH, args, {{"VCI_SIM_DIR", dir.path()}})) return -1;
        return p.wait(10000);
    }
    testkit::CTempDir dir{"wlansw_"};
};

TEST_F(WlanSwitch, ExitCodeIsTheModeItSetOrKeeps) {
    ASSERT_TRUE(dir.ok());
    const struct {
        std::vector<std::string> args;
        int exit;
    } steps[] = {
        {{"/mode"}, 0}, {{"/connects"}, 1},  {{"/mode"}, 1}, {{"/CONNECTW"}, 2},
        {{"/mode"}, 2}, {{"/connect"}, 255}, {{}, 255},      {{"/mode", "x"}, 255},
        {{"/mode"}, 2}, // a wrong command line changes nothing
    };
    for (const auto& s : steps)
        EXPECT_EQ(run(s.args), s.exit) << (s.args.empty() ? "(none)" : s.args[0]);
}

TEST_F(WlanSwitch, AnUnreadableModeFileReadsAsZero) {
    ASSERT_TRUE(dir.ok());
    for (const char* text : {"7\n", "garbage\n", "-1\n"}) {
        std::ofstream(dir.file("wlanswitch_mode")) << text;
        EXPECT_EQ(run({"/mode"}), 0) << text;
    }
}

} // namespace
