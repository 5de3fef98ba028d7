// Helpers of the canbus socket tests: a private folder, loopback TCP, child processes.
#pragma once
#include "platform/clock.h"
#include "platform/net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace canbus::test {

// A private folder that is removed with everything in it.
struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/canbus-test-XXXXXX";
        const char* p = ::mkdtemp(tmpl);
        path = p ? p : "";
    }
    ~TempDir() {
        if (!path.empty())
            ::nftw(
                path.c_str(),
                [](const char* f, const struct stat*, int, struct FTW*) { return ::remove(f); }, 8,
                FTW_DEPTH | FTW_PHYS);
    }
    std::string file(const std::string& name) const { return path + "/" + name; }
};

inline int connectTcp(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    plat::setNoDelay(fd, true);
    return fd;
}

inline void sendText(int fd, std::string_view s) { plat::sendAll(fd, s.data(), s.size()); }

// Reads into acc until it contains needle or timeoutMs passed; true when found.
inline bool readUntil(int fd, std::string& acc, std::string_view needle, int timeoutMs = 3000) {
    const uint64_t deadline = plat::monoMs() + uint64_t(timeoutMs);
    while (acc.find(needle) == std::string::npos) {
        const uint64_t now = plat::monoMs();
        if (now >= deadline || plat::waitReadable(fd, int(deadline - now)) <= 0)
            return false;
        char buf[4096];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return false;
        acc.append(buf, size_t(n));
    }
    return true;
}

// A child process with its standard output on a pipe.
struct Child {
    pid_t pid = -1;
    int out = -1;

    bool start(const std::vector<std::string>& argv) {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, p[1], 1);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const int rc = ::posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(p[1]);
        out = p[0];
        if (rc != 0)
            pid = -1;
        return rc == 0;
    }
    // Standard output until the child closes it (or the time-out).
    std::string readAll(int timeoutMs = 10000) {
        std::string acc;
        const uint64_t deadline = plat::monoMs() + uint64_t(timeoutMs);
        for (;;) {
            const uint64_t now = plat::monoMs();
            if (now >= deadline || plat::waitReadable(out, int(deadline - now)) <= 0)
                break;
            char buf[4096];
            const ssize_t n = ::read(out, buf, sizeof buf);
            if (n <= 0)
                break;
            acc.append(buf, size_t(n));
        }
        return acc;
    }
    bool readLine(std::string& line, int timeoutMs = 5000) {
        const uint64_t deadline = plat::monoMs() + uint64_t(timeoutMs);
        while (pending.find('\n') == std::string::npos) {
            const uint64_t now = plat::monoMs();
            if (now >= deadline || plat::waitReadable(out, int(deadline - now)) <= 0)
                return false;
            char buf[512];
            const ssize_t n = ::read(out, buf, sizeof buf);
            if (n <= 0)
                return false;
            pending.append(buf, size_t(n));
        }
        const size_t nl = pending.find('\n');
        line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        return true;
    }
    // Exit status after waiting up to timeoutMs; -1 if it is still running (then killed).
    int wait(int timeoutMs = 10000) {
        const uint64_t deadline = plat::monoMs() + uint64_t(timeoutMs);
        int status = 0;
        while (pid > 0) {
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (plat::monoMs() >= deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                pid = -1;
                return -1;
            }
            plat::sleepMs(10);
        }
        return -1;
    }
    ~Child() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (out >= 0)
            ::close(out);
    }

    std::string pending;
};

} // namespace canbus::test
