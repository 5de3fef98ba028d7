/*
 * Provides locks that are known by name and shared between threads and processes. A NamedLock
 * joins a thread-level lock, threads_, with flock on a file derived from the name: lock takes the
 * thread lock first and the file second, and unlock gives them back in reverse. A table of weak
 * pointers lets users of one name in this process share one object while it lives. A second file,
 * ending in .open, shows whether the name is open elsewhere.
 */
#include "platform/named_lock.h"

#include "platform/clock.h"
#include "platform/named_mutex.h"
#include "platform/paths.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {
namespace {

// Guards table(). open holds it from lookup to insertion, so two threads opening one name at once
// get the same object.
std::mutex g_tableLock;
std::map<std::string, std::weak_ptr<NamedLock>>& table() {
    static std::map<std::string, std::weak_ptr<NamedLock>> t;
    return t;
}

bool isGlobal(const std::string& name) {
    return name.rfind("Global\\", 0) == 0 || name.rfind("Global/", 0) == 0;
}

int openShared(const std::string& path, bool forAllUsers) {
    // An flock belongs to the open file, so without O_CLOEXEC a started program would inherit the
    // descriptor and could keep the lock alive after this process closed its own.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, forAllUsers ? 0666 : 0600);
    if (fd >= 0 && forAllUsers) fchmod(fd, 0666); // the creator's umask must not lock others out
    return fd;
}

// flock has no time-out of its own: poll, backing off from 1 ms to 10 ms. The wait ends on the
// platform's clock (which tests may move) and in any case after as much real time.
bool flockWithin(int fd, uint32_t timeoutMs) {
    const uint64_t deadline = monoMs() + timeoutMs;
    const auto realDeadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    uint32_t pause = 1;
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        // Tested after the attempt, so a time-out of 0 still tries once.
        if (monoMs() >= deadline || std::chrono::steady_clock::now() >= realDeadline) return false;
        sleepMs(pause);
        if (pause < 10) pause *= 2;
    }
}

} // namespace

std::string globalRuntimeDir() {
    std::string dir;
    if (const char* v = std::getenv("VCI_GLOBAL_RUNTIME_DIR"); v && *v)
        dir = v;
    else
        dir = joinPath(tempDir(), "vdiag-global");
    struct stat st {};
    // Looked up before makeDirs, since afterwards the directory exists either way. One that was
    // already there keeps its mode.
    const bool existed = ::stat(dir.c_str(), &st) == 0;
    if (!makeDirs(dir)) return std::string();
    if (!existed) chmod(dir.c_str(), 01777); // every user may add lock files, none remove others'
    return dir;
}

std::string namedLockPath(const std::string& name) {
    if (!isGlobal(name)) return namedObjectPath(name);
    const std::string dir = globalRuntimeDir();
    if (dir.empty()) return std::string();
    return joinPath(dir, baseName(namedObjectPath(name)));
}

std::shared_ptr<NamedLock> NamedLock::open(const std::string& name, bool& created) {
    created = false;
    std::lock_guard<std::mutex> g(g_tableLock);
    if (auto existing = table()[name].lock()) return existing;
    const std::string path = namedLockPath(name);
    if (path.empty()) return nullptr;
    std::shared_ptr<NamedLock> lock(new NamedLock());
    lock->name_ = name;
    lock->fd_ = openShared(path, isGlobal(name));
    lock->presence_ = openShared(path + ".open", isGlobal(name));
    if (lock->fd_ < 0 || lock->presence_ < 0) return nullptr;
    // Nobody else has the name open when the presence file can be held alone.
    created = flock(lock->presence_, LOCK_EX | LOCK_NB) == 0;
    // The shared hold lasts until the destructor closes the file. It makes the exclusive attempt
    // of a later opener in another process fail, which then reports created as false.
    flock(lock->presence_, LOCK_SH);
    table()[name] = lock;
    return lock;
}

// Opens no file and enters no table, so only threads that share the returned pointer can meet on
// this lock.
std::shared_ptr<NamedLock> NamedLock::local() {
    return std::shared_ptr<NamedLock>(new NamedLock());
}

NamedLock::~NamedLock() {
    if (fd_ >= 0) ::close(fd_);
    if (presence_ >= 0) ::close(presence_);
    if (!name_.empty()) {
        std::lock_guard<std::mutex> g(g_tableLock);
        auto it = table().find(name_);
        // open may have put a new object under the same name by now, so the entry goes only if it
        // has expired.
        if (it != table().end() && it->second.expired()) table().erase(it);
    }
}

MutexWait NamedLock::lock(uint32_t timeoutMs) {
    const uint64_t start = monoMs();
    const MutexWait got = threads_.lock(timeoutMs);
    if (got == MutexWait::TimedOut) return got;
    if (got == MutexWait::Abandoned) depth_ = 0; // the dead thread's holds are void
    // Only the outermost hold takes the file lock. Time spent on the thread lock is deducted: of
    // 100 ms with 30 ms spent, 70 ms remain for the file.
    if (depth_ == 0 && fd_ >= 0) {
        const uint64_t spent = monoMs() - start;
        const uint32_t left = spent >= timeoutMs ? 0 : uint32_t(timeoutMs - spent);
        // After an abandoned hold flock is not called again: the lock belongs to the open file,
        // not to the dead thread, so one it had taken is still in place.
        if (got == MutexWait::Obtained && !flockWithin(fd_, left)) {
            threads_.unlock();
            return MutexWait::TimedOut;
        }
    }
    ++depth_;
    return got;
}

bool NamedLock::unlock() {
    if (!threads_.ownedByCaller()) return false;
    // The file lock is released while threads_ is still held, so no other thread of this process
    // can touch depth_ in between.
    if (--depth_ == 0 && fd_ >= 0) flock(fd_, LOCK_UN);
    return threads_.unlock();
}

} // namespace plat
