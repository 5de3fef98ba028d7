// The base of the server's device objects, one per known VCI: what every VCI has in common, a
// per-device lock and the 21 virtual operations (in this slot order) through which channels,
// the device list, the server object and the transfer into API records reach a device. The
// network and serial VCI classes derive from it; a plain CDevice only gives the defaults.
#pragma once
#include "tkcommon/c_info_list.h"
#include "tkcommon/c_mutex.h"
#include "tkcommon/c_string.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace tk {

class IDeviceData;

enum DeviceKind : int32_t { kDevicePlain = 0, kDeviceNetwork = 1, kDeviceSerial = 2 };

// Power sources of a device.
enum PowerSource : int32_t {
    kPowerUnknown = 0,
    kPowerExternal = 2,
    kPowerBattery = 4,
    kPowerEthernet = 10
};

// Seconds since 1970 as the devices see them; tests install their own source (null restores
// the system clock).
using NowSecondsSource = uint32_t (*)();
void TkSetNowSecondsSource(NowSecondsSource source);
uint32_t TkNowSeconds();

class CDevice {
  public:
    CDevice();
    // Slot 0.
    virtual ~CDevice();
    CDevice(const CDevice&) = delete;
    CDevice& operator=(const CDevice&) = delete;

    // Slots 1 to 20.
    virtual void SetVisibility(int32_t count);
    virtual void DecrementVisibility();
    virtual void ResetVisibility();
    virtual bool CmdAbort();
    virtual int32_t GetPartType();
    virtual int32_t GetPowerSource();
    virtual int32_t GetWorkingState();
    virtual int32_t GetConfigurationState();
    virtual int32_t GetAccessMedium();
    virtual int32_t DispatchSetValue(int32_t command, int32_t value);
    virtual int32_t DispatchGetValue(int32_t command, int32_t* value);
    virtual int32_t DispatchSetString(int32_t command, const char* text);
    // The server object passes a buffer of 4096 bytes.
    virtual int32_t DispatchGetString(int32_t command, char* buffer, int32_t size);
    virtual int32_t DispatchGetInfoList(int32_t command, C_InfoList& list);
    virtual int32_t DispatchValues(int32_t command, int32_t& value1, int32_t& value2,
                                   int32_t& value3, C_String& text1, C_String& text2,
                                   C_String& text3);
    virtual int32_t CmdConnect(const char* testerName, const char* applicationName, bool reattach,
                               bool checkMode, bool internal);
    virtual int32_t CmdDisconnect(bool urgent);
    virtual int32_t CmdKeepalive();
    virtual int32_t DispatchConfiguration(int32_t command, IDeviceData* configuration);
    virtual int32_t SetRunMode(int32_t mode);

    // The device objects that exist in this process.
    static int32_t GetDeviceCount();
    // The MulticastTime setting (ms) that the announce deadline is measured in.
    static void SetMulticastTime(int32_t ms);

    // A device without a lock behaves as if every Lock succeeded.
    bool Lock(const char* requester, uint32_t timeoutMs);
    void Unlock();
    bool HasLock() const { return lock_ != nullptr; }
    const C_String* GetLockName() const { return lock_ ? &lock_->GetName() : nullptr; }

    bool IsVisible() const;
    bool IsConnected() const { return connected_; }
    bool IsKind(int32_t kind) const { return kind_ == kind; }

    int32_t GetSerialNumber() const { return serialNumber_; }
    void SetSerialNumber(int32_t n) { serialNumber_ = n; }
    int32_t GetLogicalNumber() const { return logicalNumber_; }
    // "%02d"; "Osprey" for -1, "unknown" below; returns the length.
    int32_t GetLogicalName(C_String& out) const;
    C_String GetTesterName() const { return testerName_; }
    C_String GetApplicationName() const;
    const C_String& GetLastLogFile() const { return lastLogFile_; }
    void SetLastLogFile(const char* path) { lastLogFile_ = path; }

    // 1 stands for now; a visible device cannot be deregistered.
    void SetDeregistrationTime(uint32_t time);
    uint32_t GetDeregistrationTime() const { return deregistrationTime_; }
    uint32_t GetLastUseTime() const { return lastUseTime_; }
    void SetLastUseTime(uint32_t time) { lastUseTime_ = time; }
    int32_t GetDaysSinceLastUse() const;
    void SetAnnounceTime(bool on);
    bool IsWithinAnnounceTime() const;
    bool Matches(int32_t number, bool onlyVisible);

    int32_t GetVisibility() const { return visibility_; }
    int32_t GetPingCounter() const { return pingCounter_; }
    void SetPingCounter(int32_t n) { pingCounter_ = n; }
    int32_t GetKnownHwVersion() const {
        const int32_t v = hwVersion_;
        return v < 0 ? 0 : v;
    }
    int32_t GetHwVersionFlag() const { return hwVersionFlag_; }
    int32_t GetBoardCode() const { return boardCode_; }
    C_String GetWlanRegion() const { return wlanRegion_; }
    int32_t GetLastConnectionError() const { return lastConnectionError_; }
    void SetLastConnectionError(int32_t code) { lastConnectionError_ = code; }
    bool WasReattached() const { return reattach_; }

    uint8_t GetAutoSelectionMark() const { return autoSelectionMark_; }
    void SetAutoSelectionMark(uint8_t mark) { autoSelectionMark_ = mark; }
    int32_t GetSelectionMark() const { return selectionMark_; }
    void SetSelectionMark(int32_t mark) { selectionMark_ = mark; }

  protected:
    explicit CDevice(int32_t kind);

    // What a discovery answer rewrites while the hardware-information, ping and remote-check
    // threads read it: atomic, each on its own.
    std::atomic<int32_t> serialNumber_{0};
    std::atomic<int32_t> logicalNumber_{0};
    int32_t kind_ = kDevicePlain;
    std::atomic<int32_t> hwVersion_{0};
    int32_t hwVersionFlag_ = 0;
    int32_t boardCode_ = 0;
    std::atomic<int32_t> visibility_{0};
    std::atomic<int32_t> pingCounter_{0};
    std::atomic<uint32_t> deregistrationTime_{0};
    bool reattach_ = false;
    int32_t lastConnectionError_ = 0;
    C_String testerName_;
    C_String applicationName_;
    C_String lastLogFile_;
    int32_t workingState_ = 0;
    int32_t reportedState_ = 0;
    int32_t accessMedium_ = 0;
    bool connected_ = false;
    uint8_t autoSelectionMark_ = 0;
    uint32_t lastUseTime_ = 0;
    std::atomic<uint32_t> announceDeadline_{0}; // set by a connect and by multicast answers
    std::unique_ptr<C_Mutex> lock_;
    C_String wlanRegion_;
    int32_t selectionMark_ = 0;
};

} // namespace tk
