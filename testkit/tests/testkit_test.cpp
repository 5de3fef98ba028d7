/*
 * Tests the kit against real processes, files and sockets. The child process cases run small shell
 * scripts whose output and exit codes are known, and wait for a first line before sending signals,
 * so they don't depend on how fast the script starts. The folder cases change TMPDIR for a scope,
 * and the port case forks to get a second process that competes for the lock.
 */
#include "testkit/BuiltProgram.h"
#include "testkit/ChildProcess.h"
#include "testkit/LogWait.h"
#include "testkit/LoopbackPort.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using testkit::CChildProcess;
using testkit::CTempDir;

// Sets TMPDIR for one scope.
struct TmpDirSetting {
    // A copy, because the text getenv points to may not outlive the setenv that follows.
    std::string old;
    // Tells an unset variable from an empty one, so that the destructor restores the right state.
    bool had;
    explicit TmpDirSetting(const std::string& value) : had(getenv("TMPDIR") != nullptr) {
        if (had) old = getenv("TMPDIR");
        setenv("TMPDIR", value.c_str(), 1);
    }
    ~TmpDirSetting() {
        if (had)
            setenv("TMPDIR", old.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
};

TEST(TempDir, LivesUnderTmpdirAndGoesWithEverythingInIt) {
    CTempDir outer("kit_outer_");
    ASSERT_TRUE(outer.ok());
    std::string inner;
    {
        // Declared before d and so destroyed after it: the inner folder goes while TMPDIR still
        // names the outer one.
        TmpDirSetting s(outer.path());
        CTempDir d("kit_");
        ASSERT_TRUE(d.ok());
        inner = d.path();
        EXPECT_EQ(fs::path(inner).parent_path(), fs::path(outer.path()));
        EXPECT_EQ(fs::path(inner).filename().string().rfind("kit_", 0), 0u);
        fs::create_directories(d.file("a/b"));
        std::ofstream(d.file("a/b/c.txt")) << "x";
    }
    EXPECT_FALSE(fs::exists(inner));
}

TEST(TempDir, MissingTmpdirFolderGivesNoPath) {
    // mkdtemp creates only the last folder of a path, so a missing parent makes it fail.
    TmpDirSetting s("/nonexistent-kit-folder");
    CTempDir d;
    EXPECT_FALSE(d.ok());
    EXPECT_EQ(d.path(), "");
}

TEST(ChildProcess, ExitStatusLogAndEnvironment) {
    CTempDir dir;
    CChildProcess c;
    ASSERT_TRUE(c.start("/bin/sh", {"-c", "echo \"ready $KIT_VALUE\"; exit 3"},
                        {{"KIT_VALUE", "42"}}, dir.file("log")));
    // The script may already have ended and been reaped in here; wait then returns the kept
    // status.
    EXPECT_TRUE(c.waitForLog("ready 42"));
    EXPECT_EQ(c.wait(5000), 3);
    EXPECT_FALSE(c.running());
    EXPECT_EQ(testkit::readFile(dir.file("log")), "ready 42\n");
}

TEST(ChildProcess, StandardInputIsEmptyWhateverTheTestHas) {
    CChildProcess c;
    // read fails at once on /dev/null, so the script takes the else branch.
    ASSERT_TRUE(c.startPiped({"/bin/sh", "-c", "if read x; then echo line; else echo end; fi"}));
    EXPECT_EQ(c.readAll(), "end\n");
    EXPECT_EQ(c.wait(), 0);
}

TEST(ChildProcess, WaitForLogEndsWhenTheProgramEnds) {
    CTempDir dir;
    CChildProcess c;
    ASSERT_TRUE(c.start("/bin/sh", {"-c", "echo other"}, {}, dir.file("log")));
    // The long time-out is not used up: the wait ends when running() sees the exit, and the status
    // it kept answers the wait(0) below.
    EXPECT_FALSE(c.waitForLog("never written", 10000));
    EXPECT_EQ(c.wait(0), 0);
}

TEST(ChildProcess, StopSignalsAndReportsTheSignal) {
    CChildProcess c;
    // exec puts sleep in the shell's place under the same pid, so the signal reaches sleep itself
    // and no child of the shell is left over.
    ASSERT_TRUE(c.startPiped({"/bin/sh", "-c", "echo up; exec sleep 60"}));
    std::string line;
    ASSERT_TRUE(c.readLine(line));
    EXPECT_EQ(line, "up");
    EXPECT_TRUE(c.running());
    // SIGTERM is 15, so the status is 143.
    EXPECT_EQ(c.stop(SIGTERM), 128 + SIGTERM);
    EXPECT_EQ(c.stop(SIGTERM), 128 + SIGTERM); // stays what it was
}

TEST(ChildProcess, SuspendReturnsOnceStoppedAndResumeGoesOn) {
    CChildProcess c;
    // A program that never ends by itself, caught once it surely runs.
    ASSERT_TRUE(c.startPiped({"/bin/sh", "-c", "echo up; exec sleep 60"}));
    std::string line;
    ASSERT_TRUE(c.readLine(line));
    ASSERT_TRUE(c.suspend());
    std::ifstream stat("/proc/" + std::to_string(c.pid()) + "/stat");
    std::string pid, name, state;
    // The fields are the pid, the name in parentheses and the state; splitting at blanks works
    // because neither sh nor sleep has one in its name.
    stat >> pid >> name >> state;
    EXPECT_EQ(state, "T");
    c.resume();
    EXPECT_TRUE(c.running());
    EXPECT_EQ(c.stop(SIGTERM), 128 + SIGTERM);
    // The exit has been collected and pid_ is -1, so no signal is sent.
    EXPECT_FALSE(c.suspend());
}

TEST(ChildProcess, PipedOutputLineByLineThenTheRest) {
    CChildProcess c;
    // The last line has no line end, so readLine would not return it; readAll does, together with
    // what the first read took in beyond "one".
    ASSERT_TRUE(c.startPiped({"/bin/sh", "-c", "printf 'one\\ntwo\\nthree'"}));
    std::string line;
    ASSERT_TRUE(c.readLine(line));
    EXPECT_EQ(line, "one");
    EXPECT_EQ(c.readAll(), "two\nthree");
    EXPECT_FALSE(c.readLine(line, 100));
    EXPECT_EQ(c.wait(), 0);
}

TEST(ChildProcess, MissingProgramDoesNotStart) {
    CChildProcess c;
    EXPECT_FALSE(c.start("/nonexistent/program", {}));
    EXPECT_FALSE(c.running());
    // Nothing ever ran, so status_ still has its initial -1.
    EXPECT_EQ(c.wait(0), -1);
}

TEST(LoopbackPort, IsFreeToBind) {
    uint16_t port = testkit::freeLoopbackPort();
    ASSERT_NE(port, 0);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(fd);
}

// Programs of the suite run side by side: a port one of them was handed (and may not have bound
// yet) is refused to every other, TCP and UDP alike.
TEST(LoopbackPort, APortHandedOutIsRefusedToOtherProcesses) {
    std::set<uint16_t> taken;
    for (const uint16_t port :
         {testkit::freeLoopbackPort(), testkit::freeUdpPortBelow10000(taken)}) {
        ASSERT_NE(port, 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child opens the lock file anew, and flock treats that as a rival of the parent's
        // lock even though the child inherited that descriptor. _exit keeps the child from running
        // the test program's exit handlers.
        if (child == 0) _exit(testkit::reserveLoopbackPort(port) ? 1 : 0);
        int status = -1;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "port " << port;
    }
}

TEST(BuiltProgram, LiesBesideTheRunningProgram) {
    std::string self = testkit::builtProgram("testkit_tests");
    // Compares the files themselves, not the spelling of their paths; /proc/self/exe is a link to
    // the running program.
    EXPECT_TRUE(fs::equivalent(self, "/proc/self/exe"));
}

} // namespace
