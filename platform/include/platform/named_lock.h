// Named mutexes with everything a Windows mutex reports: recursive for the holding thread,
// timed, released only by the holder, and "already existed" when another object (of this or
// another process) has the name open. Each name is a lock file held with flock, so a dead
// holder process frees it. "Global\" names live in a folder shared by all users
// (VCI_GLOBAL_RUNTIME_DIR, else TMPDIR/vdiag-global), other names in the user's runtime folder.
#pragma once
#include "platform/timed_mutex.h"

#include <cstdint>
#include <memory>
#include <string>

namespace plat {

std::string globalRuntimeDir();
// The lock file of a name; empty when its folder is unavailable.
std::string namedLockPath(const std::string& name);

class NamedLock {
  public:
    // Null when the lock file cannot be opened. created is false when the name was open
    // already, here or in another process. Objects of one process share one lock per name.
    static std::shared_ptr<NamedLock> open(const std::string& name, bool& created);
    // An in-process lock of its own (unnamed and unique mutexes).
    static std::shared_ptr<NamedLock> local();
    ~NamedLock();
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;

    // Abandoned: the holder thread ended without releasing; the caller holds it now.
    MutexWait lock(uint32_t timeoutMs);
    // False unless the calling thread holds it.
    bool unlock();

  private:
    NamedLock() = default;
    TimedRecursiveMutex threads_; // orders the threads of this process
    std::string name_;
    int fd_ = -1;       // the lock file, flock'ed while a thread here holds it
    int presence_ = -1; // shared-locked for as long as this object lives
    unsigned depth_ = 0;
};

} // namespace plat
