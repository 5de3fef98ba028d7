// Locks and events of the platform layer (the roles of Windows critical sections and events).
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

namespace plat {

// Recursive like a Windows critical section: the owning thread may enter again.
class CriticalSection {
  public:
    void enter() { m_.lock(); }
    void leave() { m_.unlock(); }
    bool tryEnter() { return m_.try_lock(); }
    // Lets std::lock_guard / std::unique_lock hold it.
    void lock() { enter(); }
    void unlock() { leave(); }

  private:
    std::recursive_mutex m_;
};

// An event with auto or manual reset. wait() returns false on time-out.
// It waits on the state word itself: a woken waiter takes no lock that the setter may still
// hold, so a hand-over costs one wake and nothing after it.
class Event {
  public:
    explicit Event(bool manualReset = false, bool initiallySet = false)
        : manual_(manualReset), state_(initiallySet ? 1 : 0) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    void set();
    void reset();
    // timeoutMs < 0 waits without limit.
    bool wait(int64_t timeoutMs = -1);

  private:
    // Takes the signal (auto reset) or sees it (manual reset).
    bool take();

    const bool manual_;
    std::atomic<uint32_t> state_; // 1 set, 0 not
    std::atomic<uint32_t> waiters_{0};
};

} // namespace plat
