// The thread of a VCI search and its synchronisation, as the network discovery and the Zephra
// finder share it: a full pass when the thread starts, after each interval and on a refresh; a
// pass for a caller that waits for it (one caller at a time, under a process-wide mutex); the
// first-pass flag that callers wait for at start-up.
#pragma once
#include "tkcommon/c_mutex.h"
#include "tkcommon/user_thread.h"
#include "tkserver/worker_gate.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tk {

class CSearchPasses {
  public:
    // One pass for the key (255: every VCI) and the repeat count.
    using Pass = std::function<void(int32_t key, int32_t repeat)>;

    // mutexName: the process-wide mutex of the requested passes; label: the first word of the
    // traces ("Multicast", "ZphFind"); requester: the name the mutex is taken under.
    CSearchPasses(const char* mutexName, const char* label, const char* requester);
    ~CSearchPasses();
    CSearchPasses(const CSearchPasses&) = delete;
    CSearchPasses& operator=(const CSearchPasses&) = delete;

    // Starts the thread (six user events, the first three waited on); one pass at once.
    bool Start(const char* threadName, uint32_t intervalMs, Pass pass);
    // Stops the thread and waits for a pass still running; the first-pass flag is cleared.
    void Stop();
    bool IsRunning() const { return thread_ != nullptr; }

    // A pass run by the thread for the calling thread, waited for at most 30 s.
    void Perform(int32_t key, int32_t repeat);
    // Up to 20 steps of 200 ms for the first full pass; whether it is done.
    bool WaitFirstPass();
    void Refresh();
    void PostponePass();
    bool IsFirstPassDone() const { return firstPassDone_; }
    void ClearFirstPass() { firstPassDone_ = false; }

  private:
    static bool fnThread(void* self, void* parameter, int32_t reason);

    C_Mutex mutex_;
    std::string label_;
    std::string requester_;
    Pass pass_;
    std::unique_ptr<CUserThread> thread_;
    std::atomic<int32_t> requestedKey_{255};
    std::atomic<int32_t> requestedRepeat_{1};
    std::atomic<bool> firstPassDone_{false};
    CWorkerGate gate_;
};

} // namespace tk
