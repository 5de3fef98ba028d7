// The server's diagnosis channels: each binds a caller's selected VCI, the result of the
// automatic selection and the client process that holds a connection on it, with a keep-alive
// thread per connected network VCI. The list watches the client processes and runs the
// automatic selection. Channels point into the device list and own no device.
#pragma once
#include "tkcommon/c_mutex.h"
#include "tkcommon/user_thread.h"
#include "tkserver/channel_client.h"
#include "tkserver/worker_gate.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace tk {

class CDevice;
class CDeviceList;

class CChannel {
  public:
    CChannel();
    ~CChannel();
    CChannel(const CChannel&) = delete;
    CChannel& operator=(const CChannel&) = delete;

    bool Lock(const char* requester);
    void Unlock();
    void SelectDevice(CDevice* device, bool autoselected);
    // With only set, the slot is emptied only while it holds that device (one step under the
    // channel's lock).
    void DeselectDevice(bool autoselected, CDevice* only = nullptr);
    // The autoselected device when asked for and present, else the selected one; null when
    // the lock fails.
    CDevice* GetSelectedDevice(bool autoselected);
    bool HasAutoselection() const { return autoselected_.load() != nullptr; }
    bool HasSelectedDevice() const { return selected_.load() != nullptr; }
    void AbortConnection(bool stopKeepalive);
    // The supervision's abort of what it saw (GetBinding() then): nothing happens when a client
    // was bound or released since.
    void AbortConnectionOf(uint64_t seen);
    // Changes with every bind and release of a client process.
    uint64_t GetBinding() const { return binding_.load(); }
    void Connection(uint32_t processId, bool stopKeepalive, bool startKeepalive);
    bool IsClientProcessAlive();
    // Releases the client if its process ended; released is then the binding after it.
    bool IsClientProcessDead(uint64_t* released = nullptr);
    bool HasClient() const { return clientId_ != 0; }
    bool IsConnected() const { return clientId_ != 0; }
    uint32_t GetClientProcessId() const { return clientId_; }
    void StartKeepalive();
    void StopKeepalive();
    void TriggerKeepalive();
    bool IsKeepaliveRunning() const;
    void SetChannelNumber(int32_t n) { number_ = n; }
    int32_t GetChannelNumber() const { return number_; }

  private:
    static bool keepaliveThread(void* self, void* parameter, int32_t reason);
    void retireKeepalive(std::unique_ptr<CUserThread> keepalive);
    void abortLocked(bool stopKeepalive);
    void abortDevice();
    bool keepaliveCheck();
    bool isMarkChannel() const;
    void clearMark(CDevice* device) const;

    std::unique_ptr<C_Mutex> mutex_;
    // Written under the channel's lock; read without it by the list's passes and the exports.
    std::atomic<CDevice*> selected_{nullptr};
    std::atomic<CDevice*> autoselected_{nullptr};
    // Written by request threads, read by the supervision and keep-alive threads.
    std::atomic<uint32_t> clientId_{0};
    // Binds and releases of the client, one at a time (the keep-alive starts and stops
    // outside it); binding_ counts them.
    std::mutex bindLock_;
    std::atomic<uint64_t> binding_{0};
    CClientProcess client_;
    // Started and stopped by request threads and the supervision, woken by request threads and
    // by itself: the pointer under keepaliveLock_, which no thread holds while it stops one.
    mutable std::mutex keepaliveLock_;
    std::unique_ptr<CUserThread> keepalive_;
    CWorkerGate gate_;
    int32_t number_ = -1;
};

class CChannelList {
  public:
    explicit CChannelList(int32_t count);
    ~CChannelList();
    CChannelList(const CChannelList&) = delete;
    CChannelList& operator=(const CChannelList&) = delete;

    int32_t GetCount() const { return count_; }
    CChannel* GetChannel(int32_t n);
    void SetDeviceList(CDeviceList* list) { deviceList_ = list; }
    void SetAutoselection(int32_t channel, int32_t networkWeight, int32_t serialWeight);
    void ResetAutoselection();
    int32_t GetAutoselectionChannel() const { return autoChannel_; }
    bool CheckAutoselection();
    void RemoveDevice(CDevice* device);
    bool StartProcessCheck();
    void StopProcessCheck();
    // One pass of the client-process supervision.
    void CheckProcessList();

    static constexpr uint32_t kProcessCheckMs = 10000;

  private:
    static bool processCheckThread(void* self, void* parameter, int32_t reason);

    std::unique_ptr<CChannel[]> channels_;
    int32_t count_ = 0;
    CDeviceList* deviceList_ = nullptr;
    std::atomic<int32_t> autoChannel_{1};
    std::atomic<int32_t> serialWeight_{2};
    std::atomic<int32_t> networkWeight_{1};
    // The serial scan, the Zephra finder and the discovery run the automatic selection from
    // their own threads: a pass looks and selects as one step, one pass at a time.
    std::recursive_mutex autoselectionPass_;
    std::unique_ptr<CUserThread> processCheck_;
    CWorkerGate gate_;
};

} // namespace tk
