// One thread whose body is run(); its end is asked for by stop() and waited for by join().
// A thread is never killed: a join that waits long logs an ERROR and goes on waiting, because
// killing it would leave its locks held.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace pdu {

class AWorkerThread {
  public:
    static constexpr uint32_t kStopped = 0;
    static constexpr uint32_t kRunning = 2;
    static constexpr uint32_t kJoinWarnMs = 5000;

    virtual ~AWorkerThread();
    bool start(uint32_t argument); // true when a thread runs (new or existing)
    virtual bool stop();
    bool join();
    bool isRunning() const { return runState_ == kRunning; }
    // A thread was started and not yet joined (asked by the owner, who alone starts and joins).
    bool hasThread() const { return thread_.joinable(); }

  protected:
    virtual uint32_t run(uint32_t argument) = 0;
    // Wakes a blocked run() after stop(); join() calls it.
    virtual void wake() {}
    bool onWorkerThread() const { return std::this_thread::get_id() == thread_.get_id(); }

    std::atomic<uint32_t> runState_{kStopped};

  private:
    std::thread thread_;
    std::mutex doneLock_;
    std::condition_variable doneSignal_;
    bool done_ = false;
};

} // namespace pdu
