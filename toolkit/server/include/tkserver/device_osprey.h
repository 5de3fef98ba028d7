// The device object of a serial VCI of the Osprey generation, reached over a COM port: the
// serial-port scan finds it, the device list keeps one per port and reports each scan result
// through SetState. Connecting checks whether another application holds the port (named by the
// outside probe library "SerialProbe.so" from the toolkit's folder); the self-test runs the
// outside tool (osprey_self_test.h).
#pragma once
#include "tkserver/device.h"
#include "tkserver/vci_views.h"

#include <cstdint>

namespace tk {

class CDevice_Osprey : public CDevice, public ISerialVci {
  public:
    // The probe's one function: the port, a buffer and its size; the buffer receives the name
    // of the application that holds the port.
    using ProbeFunction = int32_t (*)(int32_t port, char* buffer, int32_t size);

    CDevice_Osprey();
    ~CDevice_Osprey() override;

    void ResetVisibility() override;
    int32_t GetPartType() override;
    int32_t GetConfigurationState() override;
    int32_t DispatchGetValue(int32_t command, int32_t* value) override;
    int32_t DispatchSetString(int32_t command, const char* text) override;
    int32_t CmdConnect(const char* testerName, const char* applicationName, bool reattach,
                       bool checkMode, bool internal) override;

    int32_t GetComPort() const override { return comPort_; }
    void SetComPort(int32_t port) { comPort_ = port; }
    // One scan result; whether the working or the reported state changed.
    bool SetState(bool found, bool active);
    bool HasProbe() const { return probe_ != nullptr; }

    // Makes the device list create and update its serial VCIs as this class.
    static void InstallInDeviceList();

    static constexpr int32_t kProbeBufferSize = 256;

  private:
    int32_t runSelfTest();

    int32_t comPort_ = 0;
    void* probeLibrary_ = nullptr;
    ProbeFunction probe_ = nullptr;
};

} // namespace tk
