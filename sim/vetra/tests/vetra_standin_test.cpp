// The self-test tool stand-in as a caller starts it: an argument vector, its own folder.
#include "testkit/ChildProcess.h"
#include "testkit/TempDir.h"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

// A file that is missing reads as an empty text.
std::string read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Vetra : public ::testing::Test {
  protected:
    // Each call replaces the whole ini, so keys of an earlier script do not carry over.
    void script(const std::string& lines) {
        std::ofstream(sim_.file("vetra.ini")) << "[Vetra]\n" << lines;
    }
    int run(const std::vector<std::string>& args) {
        testkit::CChildProcess tool;
        EXPECT_TRUE(tool.start(VETRA, args, {{"VCI_SIM_DIR", sim_.path()}}));
        return tool.wait(10000);
    }
    testkit::CTempDir sim_{"vetra_sim_"};
};

TEST_F(Vetra, WritesItsProtocolAndEndsWithTheScriptedCode) {
    script("Protocol=line one\\nline two\nExitCode=0\n");
    const std::string protocol = sim_.file("protocol.dat");
    // No shell takes the quotes away: they reach the tool as part of the argument, and the tool
    // strips them.
    EXPECT_EQ(run({"part=osprey2", "com=3", "FILE=\"" + protocol + "\""}), 0);
    EXPECT_EQ(read(protocol), "line one\r\nline two");
    const std::string log = read(sim_.file("vetra.log"));
    EXPECT_NE(log.find("arg com=3\n"), std::string::npos) << log;
    EXPECT_NE(log.find("cwd "), std::string::npos);

    script("Protocol=ignored\nExitCode=1\n");
    // With the old protocol gone the tool has to create the file anew; the code 1 comes from the
    // ini.
    std::remove(protocol.c_str());
    EXPECT_EQ(run({"FILE=" + protocol}), 1);
}

TEST_F(Vetra, AHangingToolRunsUntilItIsEnded) {
    script("Hang=1\n");
    testkit::CChildProcess tool;
    ASSERT_TRUE(tool.start(VETRA, {}, {{"VCI_SIM_DIR", sim_.path()}}));
    // Here -1 means that the tool was still running after 300 ms.
    EXPECT_EQ(tool.wait(300), -1);
    // A death by signal is reported as 128 plus the signal's number, so 137 for SIGKILL.
    EXPECT_EQ(tool.stop(SIGKILL), 128 + SIGKILL);
}

} // namespace
