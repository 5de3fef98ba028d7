#include "tkserver/channel_client.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace tk {
namespace {

// State letter and start time (clock ticks since boot) from /proc/<pid>/stat; false when the
// process does not exist.
bool readStat(uint32_t pid, char& state, uint64_t& startTime) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return false;
    // The command name may hold blanks and parentheses: the fields start after the last ')'.
    const size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return false;
    const char* p = line.c_str() + close + 2;
    state = *p;
    // Field 3 is the state; the start time is field 22.
    for (int field = 3; field < 22; ++field) {
        p = std::strchr(p, ' ');
        if (!p) return false;
        ++p;
    }
    startTime = std::strtoull(p, nullptr, 10);
    return true;
}

int openPidfd(uint32_t pid) {
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
#else
    (void)pid;
    return -1;
#endif
}

} // namespace

bool CClientProcess::Open(uint32_t pid) {
    std::lock_guard<std::mutex> g(m_);
    closeLocked();
    char state = 0;
    uint64_t start = 0;
    if (pid == 0 || !readStat(pid, state, start)) return false;
    pidfd_ = openPidfd(pid);
    pid_ = pid;
    startTime_ = start;
    return true;
}

void CClientProcess::Close() {
    std::lock_guard<std::mutex> g(m_);
    closeLocked();
}

void CClientProcess::closeLocked() {
    if (pidfd_ >= 0) ::close(pidfd_);
    pidfd_ = -1;
    pid_ = 0;
    startTime_ = 0;
}

bool CClientProcess::IsOpen() const {
    std::lock_guard<std::mutex> g(m_);
    return pid_ != 0;
}

bool CClientProcess::IsActive() const {
    std::lock_guard<std::mutex> g(m_);
    return activeLocked();
}

bool CClientProcess::CloseIfEnded(uint32_t& endedPid) {
    std::lock_guard<std::mutex> g(m_);
    if (pid_ == 0 || activeLocked()) return false;
    endedPid = pid_;
    closeLocked();
    return true;
}

bool CClientProcess::activeLocked() const {
    if (pid_ == 0) return false;
    if (pidfd_ >= 0) {
        // The pidfd becomes readable when the process ends.
        pollfd p{pidfd_, POLLIN, 0};
        const int r = ::poll(&p, 1, 0);
        return r == 0;
    }
    char state = 0;
    uint64_t start = 0;
    return readStat(pid_, state, start) && start == startTime_ && state != 'Z' && state != 'X';
}

} // namespace tk
