// Counts the calls of a worker's user function in progress. A thread stop gives up after its
// wait and leaves the thread to end on its own (a discovery window, a VCI that does not answer);
// its owner then waits here for the call to return before it frees what the call uses. The
// user functions take no part of the owner on their exit call.
#pragma once
#include <atomic>
#include <chrono>
#include <thread>

namespace tk {

class CWorkerGate {
  public:
    class Call {
      public:
        explicit Call(CWorkerGate& gate) : gate_(gate) { ++gate_.busy_; }
        ~Call() { --gate_.busy_; } // the call's last access to its owner
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

      private:
        CWorkerGate& gate_;
    };
    void WaitIdle() const {
        while (busy_.load() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

  private:
    std::atomic<int> busy_{0};
};

} // namespace tk
