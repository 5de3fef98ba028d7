/*
 * Starts real system programs and judges them by the output they write to a pipe and by the status
 * that waitChild returns. Together the tests cover the arguments, descriptors and working folder a
 * child gets, and how its end is collected.
 */
#include "platform/clock.h"
#include "platform/process.h"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

// Runs a program with its output on a pipe and gives that output.
std::string outputOf(const std::vector<std::string>& argv, plat::SpawnOptions o = {}) {
    int p[2];
    if (pipe(p) != 0) return "pipe failed";
    o.stdoutFd = p[1];
    const int pid = plat::spawnProcess(argv, o);
    // The parent must close its write end, or the read loop would never see the end of the output.
    // Reading comes before waiting, since a child facing a full pipe could not exit.
    close(p[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0)
        out.append(buf, size_t(n));
    close(p[0]);
    if (pid < 0 || plat::waitChild(pid, 10000) != 0) return "failed";
    return out;
}

TEST(Process, ArgumentsReachTheChildVerbatim) {
    EXPECT_EQ(outputOf({"/bin/echo", "a b; rm -rf x", "$HOME", "\"q\""}),
              "a b; rm -rf x $HOME \"q\"\n");
}

TEST(Process, OnlyTheStandardDescriptorsAreInherited) {
    // A descriptor without close-on-exec, as a careless caller would leave it.
    const int null = open("/dev/null", O_RDONLY);
    const int leaked = dup2(null, 57);
    close(null);
    ASSERT_EQ(leaked, 57);
    const std::string fds = outputOf({"/bin/ls", "/proc/self/fd"});
    close(leaked);
    EXPECT_EQ(fds.find("57"), std::string::npos) << fds;
    // ls also lists the descriptor it reads the folder with, so the text is searched and not
    // compared as a whole.
    EXPECT_NE(fds.find("0\n1\n2\n"), std::string::npos) << fds;
}

TEST(Process, WorkingFolderExitCodesAndErrors) {
    plat::SpawnOptions o;
    o.workingDir = "/proc";
    EXPECT_EQ(outputOf({"/bin/pwd"}, o), "/proc\n");
    const int pid = plat::spawnProcess({"/bin/false"}, {});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(plat::waitChild(pid, 10000), 1);
    EXPECT_EQ(plat::waitChild(pid, 0), std::nullopt) << "reaped once only";
    // A program that cannot be started is reported by the spawn call itself, not by an exit code.
    EXPECT_EQ(plat::spawnProcess({"/no/such/program"}, {}), -1);
    EXPECT_EQ(plat::spawnProcess({}, {}), -1);
}

TEST(Process, ReapingNeverWaitsForARunningChild) {
    plat::SpawnOptions o;
    o.stdinFd = o.stdoutFd = o.stderrFd = plat::kNullFd;
    const int pid = plat::spawnProcess({"/bin/sleep", "30"}, o);
    ASSERT_GT(pid, 0);
    const uint64_t t0 = plat::monoMs();
    EXPECT_EQ(plat::reapChildren(), 0u);
    EXPECT_LT(plat::monoMs() - t0, 1000u);
    // A child still running gives nullopt, the same answer as one already reaped.
    EXPECT_EQ(plat::waitChild(pid, 0), std::nullopt);
    kill(pid, SIGTERM);
    // An end by signal is reported as 128 plus its number: SIGTERM is 15, so 143.
    EXPECT_EQ(plat::waitChild(pid, 10000), 128 + SIGTERM);
}

} // namespace
