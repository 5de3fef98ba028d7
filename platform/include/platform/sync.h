// Locks and events of the platform layer (the roles of Windows critical sections and events).
#pragma once
#include <condition_variable>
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
class Event {
  public:
    explicit Event(bool manualReset = false, bool initiallySet = false)
        : manual_(manualReset), set_(initiallySet) {}
    void set();
    void reset();
    // timeoutMs < 0 waits without limit.
    bool wait(int64_t timeoutMs = -1);

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool manual_;
    bool set_;
};

} // namespace plat
