// The frame across processes: the first toolkit process of a session, and ending the earlier
// server programs by the files they run.
#include "api_frame.h"
#include "server_env.h"
#include "testkit/ChildProcess.h"
#include "testkit/TempDir.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <thread>
#include <chrono>

namespace {

namespace fs = std::filesystem;

const std::string kPeer = TKFRAME_PEER;

class Processes : public ::testing::Test {
  protected:
    std::map<std::string, std::string> env() const {
        return {{"VCI_PROGRAMDATA", world_.path()},
                {"VCI_RUNTIME_DIR", world_.runtimeDir()},
                {"VCI_GLOBAL_RUNTIME_DIR", world_.runtimeDir()}};
    }
    // Starts an "instance" peer and returns what it says of itself.
    std::string startInstance(testkit::CChildProcess& p) {
        if (!p.startPiped({kPeer, "instance"}, env())) return "cannot start";
        std::string line;
        return p.readLine(line, 20000) ? line : "no answer";
    }
    testenv::ServerWorld world_;
};

TEST_F(Processes, OnlyTheFirstToolkitProcessOwnsTheInstanceMark) {
    testkit::CChildProcess first, second, third;
    EXPECT_EQ(startInstance(first), "first=1");
    EXPECT_EQ(startInstance(second), "first=0");
    // A first process that dies without a word gives the mark up; the next one alone has it.
    first.stop(SIGKILL);
    second.stop(SIGKILL);
    EXPECT_EQ(startInstance(third), "first=1");
    third.stop(SIGKILL);
}

TEST_F(Processes, KillComServerEndsOnlyTheProgramBesideTheLibrary) {
    testkit::CTempDir library("tklib_"), elsewhere("tkother_");
    // The peer's code finds its module folder from its own file: a copy of it is a library
    // folder of its own.
    const std::string peer = library.file("frame_peer");
    fs::copy_file(kPeer, peer);
    fs::copy_file("/bin/sleep", library.file("vxserver"));
    fs::copy_file("/bin/sleep", elsewhere.file("vxserver"));
    testkit::CChildProcess server, other;
    ASSERT_TRUE(server.start(library.file("vxserver"), {"60"}));
    ASSERT_TRUE(other.start(elsewhere.file("vxserver"), {"60"}));
    // Both run their files before the peer looks (a child is not its program until exec).
    for (const auto* p : {&library, &elsewhere}) {
        const std::string file = p->file("vxserver");
        for (int i = 0; i < 1000 && !tk::TkIsFileLocked(file.c_str()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(tk::TkIsFileLocked(file.c_str())) << file;
    }
    testkit::CChildProcess kill;
    ASSERT_TRUE(kill.startPiped({peer, "kill"}, env()));
    std::string line;
    ASSERT_TRUE(kill.readLine(line, 30000));
    EXPECT_EQ(line, "kill=0");
    EXPECT_EQ(kill.wait(30000), 0);
    EXPECT_NE(server.wait(10000), -1) << "the program beside the library still runs";
    EXPECT_TRUE(other.running()) << "a program of the same name elsewhere was ended";
    other.stop(SIGKILL);
}

} // namespace
