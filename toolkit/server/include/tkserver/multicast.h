// The network discovery of the server: a thread that searches for VCIs periodically, on request
// and for one VCI on behalf of a caller, an optional watcher that listens for announcements, and
// the hand-over of every result to the device list.
#pragma once
#include "tkcommon/user_thread.h"
#include "tkserver/search_passes.h"
#include "tkserver/worker_gate.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace tk {

class CDeviceList;

// Search flags: multicast on LAN and WLAN, broadcast on LAN and WLAN.
constexpr int32_t kCastAll = 0x33;

class CMulticast {
  public:
    CMulticast();
    virtual ~CMulticast();
    CMulticast(const CMulticast&) = delete;
    CMulticast& operator=(const CMulticast&) = delete;

    void SetDeviceList(CDeviceList* list) { deviceList_ = list; }
    void SetMcBcMode(int32_t flags);
    int32_t GetMcBcMode() const { return flags_; }
    // interval in ms; watcher: also listen for announcements every 100 ms.
    bool Start(uint32_t intervalMs, bool watcher);
    void Stop();
    // Up to 20 steps of 200 ms for the first full pass; whether it is done.
    bool WaitFirstPass();
    void Refresh();
    void PostponePass();
    // A targeted search run by the discovery thread for the caller.
    void DoPerformMC(int32_t key, int32_t repeat);
    // One search on the calling thread; the number of answers.
    int32_t updateVciTable(int32_t key, int32_t repeat);
    int32_t watchForVci();

    bool IsFirstPassDone() const { return passes_.IsFirstPassDone(); }
    bool IsSearchRunning() const { return searchRunning_; }

  private:
    static bool fnThreadWatcher(void* self, void* parameter, int32_t reason);

    CDeviceList* deviceList_ = nullptr;
    CSearchPasses passes_;
    std::unique_ptr<CUserThread> watcher_;
    std::atomic<int32_t> flags_{kCastAll};
    uint32_t interval_ = 5000;
    std::atomic<bool> searchRunning_{false};
    CWorkerGate gate_; // of the watcher
};

} // namespace tk
