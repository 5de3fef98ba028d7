// The device object of one network VCI (and of a Zephra VCI that the finder reports): what
// discovery and the finder told about it, its state words, board-code rules, visibility and the
// hardware-version query. The device list creates one per VCI and feeds it every answer.
#pragma once
#include "podlink/podlink.h"
#include "tkcommon/c_critical_section.h"
#include "tkcommon/c_string.h"
#include "tkserver/device.h"
#include "tkserver/vci_views.h"

#include <atomic>
#include <cstdint>

namespace tk {

// One entry of the Zephra finder's list (72 bytes, little-endian).
struct ZephraFinderEntry {
    int32_t serialNumber; // 0: entry not used
    int32_t logicalNumber;
    int32_t state; // 1, 2 or another value
    int32_t reserved;
    char address[56];
};
static_assert(sizeof(ZephraFinderEntry) == 72, "ZephraFinderEntry is 72 bytes");

class CDevice_Podlink : public CDevice, public INetworkVci {
  public:
    CDevice_Podlink();
    ~CDevice_Podlink() override;

    void SetVisibility(int32_t count) override;
    void DecrementVisibility() override;
    void ResetVisibility() override;
    int32_t GetPartType() override;
    int32_t GetPowerSource() override;
    int32_t GetWorkingState() override;
    int32_t GetConfigurationState() override;
    int32_t CmdDisconnect(bool urgent) override;

    // INetworkVci
    uint32_t GetIpAddress() const override { return address_; }
    bool CmdGetNetworkInterfaces(bool full, C_IpConfig& lan, C_IpConfig& infra, C_IpConfig& adhoc,
                                 int32_t& wlanMode) override;
    bool GetDefectiveFlag() const override { return defective_; }
    bool IsRemoteDevice() const override { return remote_; }
    C_String GetLocationText() const override { return location_; }
    int32_t GetUpdateBoardCode() const override;
    int32_t GetWlanLinkStatus() const override { return wlanLinkStatus_; }
    int32_t GetUpdateState() const override { return updateState_; }

    // Discovery and finder input; the serial number, 0 when the data were not taken.
    int32_t UpdateFromMulticast(const VciDeviceAnswer& answer, bool lock);
    int32_t UpdateFromMulticastData(const VciDeviceAnswer& answer);
    int32_t UpdateFromZphFind(const ZephraFinderEntry& entry);

    void SetBoardCode(int32_t code);
    void SetLogicalNumber(int32_t n) { logicalNumber_ = n; }
    void SetHwVersion(int32_t v);
    int32_t GetHwVersion() const { return hwVersion_; }
    // Reads the hardware version from the VCI once it is requested and unknown.
    bool QueryHwVersion();
    void RequestHwQuery() { hwQueryRequest_ = true; }
    bool IsHwQueryRequested() const { return hwQueryRequest_; }
    void SetRemoteAddress(bool remote, const char* address, const char* name);
    uint32_t GetNetmask() const { return netmask_; }
    // "a.b.c.d/m.m.m.m" with 32 bytes of room, "a.b.c.d" with 16; the length.
    int32_t GetIpText(char* buffer, int32_t size) const;
    C_String GetMediumText() const;
    int32_t GetWlanModeCode() const;
    bool IsZephraDevice() const { return isZephraSerial(serialNumber_); }
    bool MarkVisible();
    int32_t RunKeyFinder();

    bool IsPodlink() const { return podlinkFlag_; }
    bool IsTarrow() const { return tarrowFlag_; }
    int32_t GetBcValue() const { return bcValue_; }
    int32_t GetReportedState() const { return reportedState_; }
    int32_t GetIgnoreCounter() const { return ignoreCounter_; }
    void SetIgnoreCounter(int32_t n) { ignoreCounter_ = n; }
    C_String GetLanMac() const { return C_String(answer_.text7); }
    C_String GetWlanMac() const { return C_String(answer_.text8); }
    const VciDeviceAnswer& GetAnswer() const { return answer_; }
    void GetRoamingCounters(int32_t& plug, int32_t& fromPlug, int32_t& byQuality) const;

    // Gives a handle this VCI as its target: its address, else its logical number.
    bool cmdFillCommParameter(VciHandle handle);
    // "CONN RESETSTATUS" over a handle of its own; the reply code.
    int32_t commConnResetStatus();
    // The network checks of the ping and remote threads.
    int32_t PingVerifyIP();
    int32_t VerifyRemoteConnection(bool visibleOnly);
    // The trace sink of this class's handles: one line per call of the library; 0 or 1.
    static int32_t PodlinkTrace(int32_t kind, const char* text, int32_t length);

    static bool isZephraSerial(int32_t serial) { return serial >= 400000 && serial <= 499999; }
    static bool isUnidentifiedSerial(int32_t serial) {
        return serial >= 190000 && serial <= 209999;
    }

  protected:
    void UpdateHwVersionFlag();
    void takeAddress(const char* text, const char* traceFormat);
    void applyReportedState();
    int32_t freshPingCounter() const;

    VciHandle handle_ = nullptr;
    VciDeviceAnswer answer_{};
    uint32_t address_ = 0;
    uint32_t netmask_ = 0;
    bool defective_ = false;
    int32_t updateState_ = -1;
    uint32_t updateHoldOff_ = 0;
    bool keepaliveBusy_ = false;
    int32_t ignoreCounter_ = 0;
    bool remote_ = false;
    bool podlinkFlag_ = true;
    bool tarrowFlag_ = false;
    int32_t bcValue_ = 0;
    C_String location_;
    int32_t wlanLinkStatus_ = 0;
    char activeAddress_[16] = {};
    std::atomic<bool> hwQueryRequest_{false};
    C_CriticalSection commandLock_;
    C_CriticalSection connectionLock_;
    int32_t roaming_[3] = {0, 0, 0};
};

} // namespace tk
