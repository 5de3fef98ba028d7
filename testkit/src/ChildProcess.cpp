/*
 * Runs child programs through posix_spawn and follows them by polling waitpid. Both ways to start
 * end in spawn, which sets the pid, log path and pipe end the other methods work on. Once wait
 * collects an exit it clears pid_ and keeps the result in status_; stop, running and waitForLog
 * build on that. Pipe bytes read but not yet handed out stay in pending_, shared by readLine and
 * readAll.
 */
#include "testkit/ChildProcess.h"

#include "testkit/LogWait.h"
#include "testkit/RealClock.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testkit {

namespace {

// Waits until fd is readable; false after timeoutMs.
bool readable(int fd, uint64_t until) {
    const uint64_t now = realMs();
    // until is a moment on the realMs clock, not a duration; leaving here also keeps the unsigned
    // difference below from wrapping.
    if (now >= until) return false;
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, int(until - now)) > 0;
}

} // namespace

CChildProcess::~CChildProcess() {
    // running() also reaps a program that has already ended, so it leaves no zombie.
    if (running()) stop(SIGKILL, 2000);
    if (out_ >= 0) ::close(out_);
}

bool CChildProcess::start(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env,
                          const std::string& logFile) {
    return spawn(program, args, env, logFile, false);
}

bool CChildProcess::startPiped(const std::vector<std::string>& argv,
                               const std::map<std::string, std::string>& env) {
    if (argv.empty()) return false;
    return spawn(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()), env, "", true);
}

bool CChildProcess::spawn(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env, const std::string& logFile,
                          bool piped) {
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        // Names in env replace inherited ones: with KIT_VALUE in env, an inherited KIT_VALUE=1 is
        // left out, so the name does not occur twice.
        if (!env.count(kv.substr(0, kv.find('=')))) envStrings.push_back(kv);
    }
    for (const auto& [k, v] : env)
        envStrings.push_back(k + "=" + v);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Pointers are taken only once envStrings is complete, since a growing vector may move its
    // strings.
    std::vector<char*> envp;
    for (std::string& s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    if (piped && ::pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The test's own standard input (a terminal, /dev/null under CI) is no child's business:
    // a program reading it would behave differently from one run to the next.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (piped) {
        // The duplicate does not carry the close-on-exec flag, so it stays open in the program
        // while the original pipe ends close.
        posix_spawn_file_actions_adddup2(&fa, pipeFds[1], 1);
    } else if (!logFile.empty()) {
        posix_spawn_file_actions_addopen(&fa, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
    }
    log_ = logFile;
    pending_.clear();
    int r = posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // While the parent held the write end, reading would never reach the end of the output.
    if (piped) {
        ::close(pipeFds[1]);
        if (out_ >= 0) ::close(out_);
        out_ = pipeFds[0];
    }
    // After a failure the pid is unspecified, and the other methods take a negative one for no
    // program.
    if (r != 0) pid_ = -1;
    return r == 0;
}

bool CChildProcess::waitForLog(const std::string& text, int timeoutMs) {
    return waitForLogLine(log_, text, timeoutMs, [this] { return running(); });
}

int CChildProcess::wait(int timeoutMs) {
    if (pid_ < 0) return status_;
    const uint64_t until = realMs() + uint64_t(timeoutMs);
    for (;;) {
        int st = 0;
        if (::waitpid(pid_, &st, WNOHANG) == pid_) {
            pid_ = -1;
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return status_;
        }
        // Checked after a first waitpid, so a timeout of 0 is one look without sleeping, as
        // running() needs.
        if (realMs() >= until) return -1;
        realSleepMs(5);
    }
}

int CChildProcess::stop(int sig, int timeoutMs) {
    if (pid_ < 0) return status_;
    ::kill(pid_, sig);
    int r = wait(timeoutMs);
    // -1 with pid_ still set means the time ran out; SIGKILL cannot be caught or ignored.
    if (r == -1 && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        r = wait(2000);
    }
    return r;
}

bool CChildProcess::running() {
    return pid_ >= 0 && wait(0) == -1;
}

bool CChildProcess::suspend() {
    if (pid_ < 0 || ::kill(pid_, SIGSTOP) != 0) return false;
    int st = 0;
    for (;;) {
        // Without WUNTRACED only an exit would be reported, and this call would block on the
        // stopped program.
        pid_t r = ::waitpid(pid_, &st, WUNTRACED);
        if (r == pid_ && WIFSTOPPED(st)) return true;
        if (r == pid_) { // it ended instead
            pid_ = -1;
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return false;
        }
        if (r < 0 && errno != EINTR) return false;
    }
}

void CChildProcess::resume() {
    if (pid_ >= 0) ::kill(pid_, SIGCONT);
}

bool CChildProcess::readLine(std::string& line, int timeoutMs) {
    const uint64_t until = realMs() + uint64_t(timeoutMs);
    // A line may arrive in pieces; after a time-out the part already read waits in pending_ for
    // the next call.
    while (pending_.find('\n') == std::string::npos) {
        if (out_ < 0 || !readable(out_, until)) return false;
        char buf[512];
        const ssize_t n = ::read(out_, buf, sizeof buf);
        if (n <= 0) return false;
        pending_.append(buf, size_t(n));
    }
    const size_t nl = pending_.find('\n');
    line = pending_.substr(0, nl);
    pending_.erase(0, nl + 1);
    return true;
}

std::string CChildProcess::readAll(int timeoutMs) {
    std::string acc;
    // What readLine read beyond its line comes first.
    acc.swap(pending_);
    const uint64_t until = realMs() + uint64_t(timeoutMs);
    while (out_ >= 0 && readable(out_, until)) {
        char buf[4096];
        const ssize_t n = ::read(out_, buf, sizeof buf);
        if (n <= 0) break;
        acc.append(buf, size_t(n));
    }
    return acc;
}

std::string runForOutput(const std::vector<std::string>& argv, int timeoutMs) {
    CChildProcess p;
    if (argv.empty() || !p.startPiped(argv)) return "cannot start " + (argv.empty() ? "" : argv[0]);
    std::string out = p.readAll(timeoutMs);
    p.wait(timeoutMs);
    return out;
}

} // namespace testkit
