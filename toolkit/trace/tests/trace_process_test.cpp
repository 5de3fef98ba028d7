// Several real processes that load vxtrace.so share its modes, logs, mutex and viewer.
#include "TraceTestKit.h"

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <regex>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. Handing it to posix_spawn gives each peer the
// folders that SetUp puts into the environment.
extern char** environ;

namespace tracetest {
namespace {

// One trace_peer process, driven a command at a time.
class Peer {
  public:
    Peer() {
        int in[2], out[2];
        // Close-on-exec keeps these ends out of peers started later. If another peer held a copy
        // of this one's input, closing to_ would not end that input and the destructor would wait
        // forever.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // The copies made on 0 and 1 do not carry the close-on-exec flag, so they survive the exec
        // while the originals are closed.
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        char* argv[] = {const_cast<char*>(TRACE_PEER), nullptr};
        if (posix_spawn(&pid_, TRACE_PEER, &fa, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        // The parent must drop the child's ends. With out[1] still open here, a dead peer would
        // not show as end of file and run() would sit out its time limit.
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    // Input is closed before the wait because the peer leaves its loop only at end of input; the
    // other way round both would block. After kill9 pid_ is -1 and the wait is skipped.
    ~Peer() {
        if (to_ >= 0) close(to_); // end of input ends the peer
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        if (from_ >= 0) close(from_);
    }
    // Sends one command and returns its answer ("" when the peer does not answer in time).
    std::string run(const std::string& command) {
        const std::string line = command + "\n";
        if (write(to_, line.data(), line.size()) != ssize_t(line.size())) return std::string();
        std::string reply;
        char c;
        while (true) {
            // The 10 seconds apply to each byte, not the whole answer, and outlast the 1000 ms a
            // peer may spend waiting for the mutex.
            pollfd p{from_, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0 || read(from_, &c, 1) != 1) return std::string();
            if (c == '\n') return reply;
            reply += c;
        }
    }
    // SIGKILL gives the peer no chance to release anything. Waiting here makes sure it is gone
    // before the next command goes to another peer.
    void kill9() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
};

class Processes : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(runtime_.path().empty() || tmp_.path().empty() || logs_.path().empty());
        // Peers inherit both folders, so every name they share is this test's own.
        const char* tmp = std::getenv("TMPDIR");
        // Copied before setenv, which may invalidate the pointer from getenv. An empty string also
        // stands for an unset TMPDIR, which TearDown then unsets again.
        outerTmp_ = tmp ? tmp : "";
        setenv("VCI_RUNTIME_DIR", runtime_.path().c_str(), 1);
        setenv("TMPDIR", tmp_.path().c_str(), 1);
    }
    void TearDown() override {
        // The next test's folders are made where this one's were.
        if (outerTmp_.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", outerTmp_.c_str(), 1);
        unsetenv("VCI_RUNTIME_DIR");
    }
    // The one session log in the log folder.
    std::string sessionLog() const {
        std::string found;
        if (DIR* d = opendir(logs_.path().c_str())) {
            while (const dirent* e = readdir(d))
                if (std::string(e->d_name).rfind("Toolkit_", 0) == 0) found = logs_.file(e->d_name);
            // The match above accepts only names that begin with "Toolkit_", from the prefix given
            // to the logfile command. Without a match the result is empty.
            closedir(d);
        }
        return found;
    }
    std::string lastLine() const {
        const auto all = lines(readFile(sessionLog()));
        return all.empty() ? std::string() : all.back();
    }
    // Skips "ok " and formats the number as the log does, in upper-case hex of at least four
    // digits: "ok 255" gives 0x00FF.
    static std::string hexTid(const std::string& tidReply) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "0x%04lX", std::stoul(tidReply.substr(3)));
        return buf;
    }

    std::string outerTmp_;
    TempDir runtime_{"trace-proc-rt"};
    TempDir tmp_{"trace-proc-tmp"};
    TempDir logs_{"trace-proc-logs"};
};

TEST_F(Processes, ModesLogsAndViewerAreShared) {
    Peer a, b;
    ASSERT_EQ(a.run("mode 0 1"), "ok");
    EXPECT_EQ(b.run("active 90"), "ok 1");
    ASSERT_EQ(a.run("mode 0 0"), "ok");
    EXPECT_EQ(b.run("active 90"), "ok 0");
    ASSERT_EQ(a.run("mode 0 1"), "ok");
    // Switches on the time stamp that the expected line below starts with.
    ASSERT_EQ(a.run("mode 3 1"), "ok");
    // Only a sets the log and the modes. A line from b in this file therefore shows that both are
    // shared.
    ASSERT_EQ(a.run("logfile " + logs_.folder() + " Toolkit 1.0"), "ok 1");
    ASSERT_FALSE(sessionLog().empty());

    auto viewer = plat::WindowMessageReceiver::create("MfxTraceWindow");
    ASSERT_TRUE(viewer);
    ASSERT_EQ(b.run("module PeerB"), "ok");
    const std::string tid = hexTid(b.run("tid"));
    ASSERT_EQ(b.run("trace 90 hello from B"), "ok");
    const std::string line = lastLine();
    EXPECT_TRUE(
        std::regex_match(line, std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}; "
                                          "PeerB; " +
                                          tid + "; INFORMATION     ; hello from B")))
        << line;
    auto copy = viewer->receive(5000);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->dwData, 0x6E697774u);
    // The newline is added back because lastLine returns the line without it. Time stamp and
    // thread number must agree in both copies.
    EXPECT_EQ(copy->bytes, "--- " + line + "\n");

    // A process that never named its module.
    Peer c;
    ASSERT_EQ(c.run("tracef 99 from C"), "ok");
    EXPECT_NE(
        lastLine().find("; undefined; " + hexTid(c.run("tid")) + "; ERROR           ; from C"),
        std::string::npos)
        << lastLine();
}

TEST_F(Processes, SharedStateStartsFromZeroOnceEveryProcessIsGone) {
    {
        // The inner block ends both peers, and their destructors wait for the exits, before the
        // fresh one starts. The runtime folder stays the same, so leftover state would be found.
        Peer a;
        ASSERT_EQ(a.run("mode 0 1"), "ok");
        Peer b;
        EXPECT_EQ(b.run("active 1"), "ok 1");
    }
    Peer fresh;
    EXPECT_EQ(fresh.run("active 1"), "ok 0");
}

TEST_F(Processes, HolderKilledWithTheMutexDoesNotStopTheNextLine) {
    Peer writer;
    ASSERT_EQ(writer.run("mode 0 1"), "ok");
    ASSERT_EQ(writer.run("logfile " + logs_.folder() + " Toolkit 1.0"), "ok 1");
    Peer holder;
    ASSERT_EQ(holder.run("hold"), "ok 1");
    // While another process holds the mutex a line waits its 1000 ms and is dropped.
    ASSERT_EQ(writer.run("trace 90 while held"), "ok");
    // The peer answers "ok" even for a dropped line, so only the file can show that nothing was
    // written.
    EXPECT_EQ(readFile(sessionLog()).find("while held"), std::string::npos);
    holder.kill9();
    ASSERT_EQ(writer.run("trace 90 after the kill"), "ok");
    EXPECT_NE(lastLine().find("INFORMATION     ; after the kill"), std::string::npos) << lastLine();
    // A second line is needed: a takeover that left the mutex unusable could let the first one
    // through and stop this one.
    ASSERT_EQ(writer.run("trace 90 and on"), "ok");
    EXPECT_NE(lastLine().find("; and on"), std::string::npos);
}

} // namespace
} // namespace tracetest
