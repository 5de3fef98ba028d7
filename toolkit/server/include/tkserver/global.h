// The root of the in-process toolkit server, one per process: it owns the server's parts and
// starts and stops them in order, keeps the device pool and the channels' selections, writes
// the life-info overview, restarts the trace files on a new day and switches the
// administration mode.
#pragma once
#include "tkcommon/c_mutex.h"
#include "tkcommon/c_string.h"
#include "tkcommon/user_thread.h"
#include "tkserver/server_root.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace tk {

constexpr int32_t kServerChannels = 20;
// Channels whose selection is stored (18 and 19 never are).
constexpr int32_t kStoredChannels = 18;

class CGlobal : public IServerRoot {
  public:
    CGlobal();
    ~CGlobal() override;
    CGlobal(const CGlobal&) = delete;
    CGlobal& operator=(const CGlobal&) = delete;

    CGlobal* Connect();
    void Release();
    void PoolDataLoad();
    void PoolDataLoadSelected();
    void PoolDataSave(bool savePool, bool saveSelection) override;
    void CheckDayChange();
    void SetAdminMode(bool on);
    // One pass of the life-info overview.
    void TraceLifeInfo();

    CConfiguration* GetConfiguration() override { return configuration_.get(); }
    CChannelList* GetChannelList() override { return channelList_.get(); }
    CDeviceList* GetDeviceList() override { return deviceList_.get(); }
    CMulticast* GetMulticast() override { return multicast_.get(); }
    CStatePort* GetStatePort() override { return statePort_.get(); }
    CZephraConnectFind* GetZephraFind() override { return zephraFind_.get(); }

    // Whether this process was the first toolkit process (it sets up tracing and packs logs).
    bool IsFirstInstance() const;
    int32_t GetConnectionCount() const { return connections_; }
    const C_String& GetLastLifeInfo() const { return lastLine_; }
    bool HasLifeInfoThread() const { return lifeInfoThread_ != nullptr; }
    bool IsSerialScanSkipped() const { return skipSerialScan_; }

  private:
    void Init();
    void Deinit();
    bool createParts();
    void deleteParts();
    void startPackingThread(const char* name);
    void stopPackingThread();
    void setupTrace(bool on);
    static bool packingFunction(void* self, void* parameter, int32_t reason);
    static bool lifeInfoFunction(void* self, void* parameter, int32_t reason);

    std::unique_ptr<CUserThread> packingThread_;
    std::unique_ptr<CUserThread> lifeInfoThread_;
    C_String lastLine_;
    int32_t lifeInfoPasses_ = 0;
    std::unique_ptr<C_Mutex> globalMutex_;
    std::unique_ptr<C_Mutex> poolMutex_;
    // Changed under the global mutex; the life-info thread reads it for its line.
    std::atomic<int32_t> connections_{0};
    uint32_t lastTraceDay_ = 0;
    std::unique_ptr<CStatePort> statePort_;
    std::unique_ptr<CMulticast> multicast_;
    std::unique_ptr<CDeviceList> deviceList_;
    std::unique_ptr<CChannelList> channelList_;
    std::unique_ptr<CConfiguration> configuration_;
    std::unique_ptr<CZephraConnectFind> zephraFind_;
    std::unique_ptr<C_Mutex> instanceMutex_;
    bool skipSerialScan_ = false;
    bool eventLogActive_ = false;
    IServerRoot* previousRoot_ = nullptr;
};

} // namespace tk
