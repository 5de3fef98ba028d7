// An in-process mutex with the traits of a Windows mutex: recursive for its owner, waited for
// with a time-out on the platform's monotonic clock, and abandoned when its owner thread ends
// while holding it (the next waiter obtains it and learns so).
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <sys/types.h>
#include <thread>

namespace plat {

enum class MutexWait { Obtained, Abandoned, TimedOut };

class TimedRecursiveMutex {
  public:
    TimedRecursiveMutex() = default;
    TimedRecursiveMutex(const TimedRecursiveMutex&) = delete;
    TimedRecursiveMutex& operator=(const TimedRecursiveMutex&) = delete;

    // Waits at most timeoutMs on plat::monoUs(). Abandoned also gives the mutex to the caller.
    MutexWait lock(uint32_t timeoutMs);
    // Only the owner releases; a release by another thread is ignored (false).
    bool unlock();
    bool ownedByCaller() const;

  private:
    bool ownerGone() const; // under m_
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::thread::id owner_;
    pid_t ownerTid_ = 0; // the owner's kernel thread id, asked whether it still runs
    unsigned depth_ = 0;
};

} // namespace plat
