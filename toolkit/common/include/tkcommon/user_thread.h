// The toolkit's one worker-thread type: a named thread that calls a user function at start,
// on each of a set of user events, after each idle interval and at exit, and that is stopped
// from outside. The interval counts on the platform's monotonic clock while a test has put a
// virtual source there. A thread that does not end within the stop wait is left to finish on
// its own: it shares ownership of its events and name, so nothing it uses is freed underneath
// it.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tk {

// Reasons the user function is called with, besides the user event numbers.
enum UserThreadReason : int32_t {
    kReasonExit = 32765,
    kReasonStart = 32766,
    kReasonInterval = 32767
};

constexpr uint32_t kIntervalForever = 0xFFFFFFFFu;

class CUserThread {
  public:
    // False ends the thread.
    using UserFunction = bool (*)(void* userData, void* parameter, int32_t reason);

    CUserThread(UserFunction function, const char* name, uint32_t intervalMs,
                int32_t userEventCount, int32_t waitedEventCount);
    ~CUserThread();
    CUserThread(const CUserThread&) = delete;
    CUserThread& operator=(const CUserThread&) = delete;

    bool ThreadStart(void* userData, void* parameter);
    void ThreadStop();
    // Gives the thread up at once: it is asked to stop and left to finish on its own, never
    // killed, so whatever its user data shares with it must stay alive for it.
    void ThreadTerminate();
    void SetInterval(uint32_t ms);
    void SetUserEvent(int32_t i);
    void ResetUserEvent(int32_t i);
    bool WaitUserEvent(int32_t i, uint32_t timeoutMs);
    bool IsStopped() const;
    uint32_t GetThreadId() const;

    // How long ThreadStop waits for the end and ThreadStart for the start.
    static constexpr uint32_t kStopWaitMs = 10000;
    static constexpr uint32_t kStartWaitMs = 5000;

    struct Shared; // what the thread and this object both own

  private:
    std::shared_ptr<Shared> current() const;
    void replace(std::shared_ptr<Shared> s);
    std::shared_ptr<Shared> idleState(const Shared& from) const;
    UserFunction function_;
    std::string name_;
    int32_t userEventCount_;
    int32_t waitedEventCount_;
    mutable std::mutex sharedLock_; // guards the pointer, not what it points to
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

} // namespace tk
