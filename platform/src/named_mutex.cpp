/*
 * Implements a mutex and a single-instance guard that work between processes by holding flock on a
 * file named after the object. NamedMutex first takes local_, which settles the order among
 * threads of this process, and only then the file lock, because flock on one shared descriptor
 * would not keep those threads apart. owner_ and depth_ are changed only while local_ is held and
 * let the owning thread lock again. SingleInstanceGuard needs no such layer: it tries once and
 * holds the file lock for as long as it lives.
 */
#include "platform/named_mutex.h"

#include "platform/clock.h"
#include "platform/paths.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace plat {

namespace {

bool hasPrefix(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

int openLockFile(const std::string& name) {
    const std::string path = namedObjectPath(name);
    if (path.empty()) return -1;
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}

// On failure errno is left as flock set it; tryAcquire reads it to tell a held lock from a real
// error.
bool tryFlock(int fd) {
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

// flock has no time-out of its own: poll, backing off from 1 ms to 10 ms.
bool flockWithin(int fd, int64_t timeoutMs) {
    if (timeoutMs < 0) {
        while (flock(fd, LOCK_EX) != 0)
            if (errno != EINTR) return false;
        return true;
    }
    const uint64_t deadline = monoMs() + uint64_t(timeoutMs);
    uint32_t pause = 1;
    for (;;) {
        if (tryFlock(fd)) return true;
        const uint64_t now = monoMs();
        if (now >= deadline) return false;
        // The pauses run 1, 2, 4, 8, 10, 10 ms, and the last is cut to the time left so that the
        // wait does not overshoot its deadline.
        sleepMs(uint32_t(std::min<uint64_t>(pause, deadline - now)));
        pause = std::min<uint32_t>(pause * 2, 10);
    }
}

} // namespace

// The scope prefix is dropped and characters outside the plain set become '_': "Global\app:1"
// gives "mutex.app_1.lock". Names that differ only in those respects therefore share one file. The
// result is empty when there is no runtime directory.
std::string namedObjectPath(const std::string& name) {
    std::string rest = name;
    if (hasPrefix(rest, "Global\\") || hasPrefix(rest, "Global/"))
        rest = rest.substr(7);
    else if (hasPrefix(rest, "Local\\") || hasPrefix(rest, "Local/"))
        rest = rest.substr(6);
    std::string file = "mutex.";
    for (char c : rest) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
        file += plain ? c : '_';
    }
    const std::string dir = runtimeDir();
    return dir.empty() ? std::string() : joinPath(dir, file + ".lock");
}

NamedMutex::NamedMutex(const std::string& name) : fd_(openLockFile(name)) {}

NamedMutex::~NamedMutex() {
    if (fd_ >= 0) ::close(fd_);
}

// A negative time-out waits without limit. When the lock file could not be opened, the call fails
// at once.
bool NamedMutex::lock(int64_t timeoutMs) {
    if (fd_ < 0) return false;
    const uint64_t start = monoMs();
    if (timeoutMs < 0)
        local_.lock();
    else if (!local_.try_lock_for(std::chrono::milliseconds(timeoutMs)))
        return false;
    // The owning thread gets through local_ again, so a nested hold only counts up. Each such hold
    // needs its own unlock, which also undoes one level of local_.
    if (depth_ > 0 && owner_ == std::this_thread::get_id()) {
        ++depth_;
        return true;
    }
    // The local lock is ours and nobody else of this process holds the file lock.
    int64_t left = timeoutMs;
    // Both waits share one time-out: if local_ took 40 of 100 ms, the file lock gets 60. The floor
    // of 0 matters because a negative value would mean an endless wait.
    if (timeoutMs >= 0) left = std::max<int64_t>(0, timeoutMs - int64_t(monoMs() - start));
    if (!flockWithin(fd_, left)) {
        local_.unlock();
        return false;
    }
    owner_ = std::this_thread::get_id();
    depth_ = 1;
    return true;
}

void NamedMutex::unlock() {
    if (depth_ == 0 || owner_ != std::this_thread::get_id()) return;
    if (--depth_ == 0) {
        owner_ = std::thread::id();
        // Comes before local_.unlock(), so the next thread of this process finds the file lock
        // free and depth_ at 0.
        flock(fd_, LOCK_UN);
    }
    local_.unlock();
}

InstanceResult SingleInstanceGuard::tryAcquire(const std::string& name,
                                               std::unique_ptr<SingleInstanceGuard>& out) {
    out.reset();
    const int fd = openLockFile(name);
    if (fd < 0) return InstanceResult::Failed;
    if (!tryFlock(fd)) {
        // Saved first because close may overwrite errno.
        const int err = errno;
        ::close(fd);
        return err == EWOULDBLOCK ? InstanceResult::AlreadyHeld : InstanceResult::Failed;
    }
    out.reset(new SingleInstanceGuard(fd));
    return InstanceResult::Acquired;
}

SingleInstanceGuard::~SingleInstanceGuard() {
    ::close(fd_);
}

} // namespace plat
