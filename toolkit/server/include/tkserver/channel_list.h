// The server's diagnosis channels: each binds a selected and an automatically selected device
// and the client process that holds a connection on it.
// Stand-in until the channels are built: selection only, no threads, no client checks.
#pragma once
#include <cstdint>

namespace tk {

class CDevice;

class CChannel {
  public:
    CChannel();
    ~CChannel();
    CChannel(const CChannel&) = delete;
    CChannel& operator=(const CChannel&) = delete;

    bool Lock(const char* requester);
    void Unlock();
    void SelectDevice(CDevice* device, bool autoselected);
    void DeselectDevice(bool autoselected);
    // With autoselected and an autoselected device, that one; else the selected device.
    CDevice* GetSelectedDevice(bool autoselected);
    bool HasAutoselection() const;
    bool HasSelectedDevice() const;
    void AbortConnection(bool stopKeepalive);
    void Connection(uint32_t processId, bool stopKeepalive, bool startKeepalive);
    bool IsClientProcessAlive();
    bool IsClientProcessDead();
    bool HasClient() const;
    bool IsConnected() const;
    uint32_t GetClientProcessId() const;
    void StartKeepalive();
    void StopKeepalive();
    void TriggerKeepalive();
    void SetChannelNumber(int32_t n);

  private:
    CDevice* selected_ = nullptr;
    CDevice* autoselected_ = nullptr;
    uint32_t clientProcessId_ = 0;
    int32_t number_ = -1;
};

class CChannelList {
  public:
    explicit CChannelList(int32_t count);
    ~CChannelList();
    CChannelList(const CChannelList&) = delete;
    CChannelList& operator=(const CChannelList&) = delete;

    // Null outside 0 to count - 1.
    CChannel* GetChannel(int32_t n);
    void SetAutoselection(int32_t channel, int32_t networkWeight, int32_t serialWeight);
    void ResetAutoselection();
    bool CheckAutoselection();
    void RemoveDevice(CDevice* device);
    bool StartProcessCheck();
    void StopProcessCheck();

  private:
    CChannel* channels_ = nullptr;
    int32_t count_ = 0;
};

} // namespace tk
