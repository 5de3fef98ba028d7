// Device classes of the tests: a plain device, a network VCI and a serial VCI, each with its
// fields open to the test.
#pragma once
#include "tkserver/device.h"
#include "tkserver/vci_views.h"

#include <vector>

namespace testdev {

class PlainDevice : public tk::CDevice {
  public:
    PlainDevice() = default;
    explicit PlainDevice(int32_t kind) : tk::CDevice(kind) {}
    void setLogicalNumber(int32_t n) { logicalNumber_ = n; }
    void setConnected(bool on) { connected_ = on; }
    void setWorkingState(int32_t s) { workingState_ = s; }
    void setAccessMedium(int32_t m) { accessMedium_ = m; }
    void setBoardCode(int32_t c) { boardCode_ = c; }
    void setHwVersion(int32_t v, int32_t flag) {
        hwVersion_ = v;
        hwVersionFlag_ = flag;
    }
    void setWlanRegion(const char* r) { wlanRegion_ = r; }
    void setTester(const char* t, const char* a) {
        testerName_ = t;
        applicationName_ = a;
    }
    // Visible: counted by discovery and answered its ping.
    void makeVisible() {
        SetVisibility(2);
        SetPingCounter(1);
    }
    int32_t partType = 2;
    int32_t GetPartType() override { return partType; }
};

class NetworkDevice : public PlainDevice, public tk::INetworkVci {
  public:
    NetworkDevice() : PlainDevice(tk::kDeviceNetwork) { partType = 1; }
    uint32_t GetIpAddress() const override { return address; }
    bool CmdGetNetworkInterfaces(bool full, tk::C_IpConfig& l, tk::C_IpConfig& i, tk::C_IpConfig& a,
                                 int32_t& mode) override {
        queries.push_back(full);
        if (full && !answersFullQuery) return false;
        l = lan;
        i = infra;
        a = adhoc;
        mode = wlanMode;
        return true;
    }
    bool GetDefectiveFlag() const override { return defective; }
    bool IsRemoteDevice() const override { return remote; }
    tk::C_String GetLocationText() const override { return location; }
    int32_t GetUpdateBoardCode() const override { return updateBoardCode; }
    int32_t GetWlanLinkStatus() const override { return linkStatus; }
    int32_t GetUpdateState() const override { return updateState; }
    int32_t GetPowerSource() override { return powerSource; }

    uint32_t address = 0;
    tk::C_IpConfig lan, infra, adhoc;
    int32_t wlanMode = 0;
    bool answersFullQuery = true;
    std::vector<bool> queries;
    bool defective = false, remote = false;
    tk::C_String location;
    int32_t updateBoardCode = 25, linkStatus = 0, updateState = 0, powerSource = 0;
};

class SerialDevice : public PlainDevice, public tk::ISerialVci {
  public:
    SerialDevice() : PlainDevice(tk::kDeviceSerial) {
        partType = 0;
        setLogicalNumber(-1);
    }
    int32_t GetComPort() const override { return port; }
    int32_t port = 3;
};

} // namespace testdev
