// The J2534 exports of the device frame. Each runs its body through Guarded, so a failure
// inside becomes ERR_FAILED and never crosses into the application.
#include "bridge_log.h"
#include "channel_connect.h"
#include "bridge_settings.h"
#include "device_state.h"
#include "guard.h"
#include "dpdu_client.h"
#include "link_open.h"
#include "host_profile.h"
#include "ioctl.h"
#include "native_doip.h"
#include "periodic_msgs.h"
#include "read_msgs.h"
#include "settings_loader.h"
#include "write_msgs.h"

#include "platform/process.h"

#include "j2534/j2534.h"

#include <cstring>

// C linkage keeps the plain J2534 names a host looks up at run time, and default visibility
// exports them even in a build that hides symbols.
#define PTBRIDGE_EXPORT extern "C" __attribute__((visibility("default")))

using namespace ptb;

namespace {

constexpr size_t kTextBufferBytes = 80;

// Writes all 80 bytes each time, because strncpy pads a short text with zeros, so `out` needs that
// much room even for "04.04". With 79 characters or more strncpy adds no terminator, hence the
// last byte is set by hand.
void copyText(char* out, const char* text) {
    std::strncpy(out, text, kTextBufferBytes - 1);
    out[kTextBufferBytes - 1] = '\0';
}

// Must run after DetectProfile, whose PCMflash preset sets the switches tested here. The changes
// go into the shared settings and outlast this open.
void applyPcmflashAdjustments(BridgeSettings& s) {
    const bool pcmPath = IsPcmflashHost();
    if (!s.PcmflashProfileActive() && !pcmPath) return;
    // A recognised host forces the unload even with the switch off; otherwise the active profile
    // needs the switch.
    if (s.PCMflash.ForceUnloadOnClose || pcmPath) {
        if (s.KeepToolkitLoaded)
            WriteLog("PCMflash: forcing KeepLoaded=0 to avoid stale toolkit lock");
        s.KeepToolkitLoaded = false;
    }
    if (s.PCMflash.UseSendRecvIso15765 || s.PCMflash.UseSendRecvIso15765FD)
        s.J2534.WriteUsesSendRecv = true;
    // Cleared before openDevice works out keepTrxModule, so under this profile no module is kept
    // and an accepted open starts with module handle 0.
    if (s.Profile.NoEcuMode) {
        s.Profile.NoEcuMode = false;
        WriteLog("PCMflash: disabling NoEcuMode to allow real TX/RX");
    }
}

void applyZephraAdjustments(BridgeSettings& s) {
    if (!s.Host.Zephra) return;
    if (s.Zephra.UseSendRecvIso15765) {
        if (!s.J2534.WriteUsesSendRecv)
            WriteLog("ZEPHRA: forcing WriteUsesSendRecv=1 for ISO15765");
        s.J2534.WriteUsesSendRecv = true;
    }
    if (s.Zephra.ForceUnloadOnClose) {
        if (s.KeepToolkitLoaded)
            WriteLog("ZEPHRA: forcing KeepLoaded=0 to avoid stale toolkit lock");
        s.KeepToolkitLoaded = false;
    }
    if (s.Host.Forced) {
        s.Host.Flavour = "HX/Zephra";
        WriteLog("OEM detection overridden by Profile Mode: ZEPHRA");
    }
}

// Settings are loaded, the profile detected and the adjustments made before the configuration is
// judged. Device state changes only after the last check, so a refused open leaves an already open
// device as it was.
uint32_t openDevice(uint32_t* pDeviceID) {
    LoadConfigOnce();
    // Held for the whole open: the profile steps change settings that other calls read.
    std::lock_guard<std::recursive_mutex> g(ApiMutex());
    BridgeSettings& s = Settings();
    plat::reapChildren();
    DetectProfile();
    WriteLog("[OEM] Detected: " + s.Host.Flavour);
    WriteLog("PassThruOpen");
    applyPcmflashAdjustments(s);
    applyZephraAdjustments(s);
    // Tested before AcquireInstanceLock, so an open denied for its configuration never asks for
    // that lock.
    if (s.ConfigFatal) {
        LastErrorText() = "Configuration error (see log file)";
        WriteLog("Configuration fatal: PassThruOpen denied");
        return ERR_FAILED;
    }
    if (const uint32_t rc = AcquireInstanceLock(); rc != STATUS_NOERROR) return rc;
    if (!pDeviceID) return ERR_NULL_PARAMETER;
    DeviceState& d = Device();
    if (d.deviceOpen) return ERR_DEVICE_IN_USE;
    // One device is modelled, with the fixed ID 1; the deviceOpen test above turns a second open
    // away.
    d.deviceId = 1;
    d.deviceOpen = true;
    d.channels.clear();
    // Every condition must hold for the module of an earlier session to be reused. With NoEcuMode
    // on and type TRX4410 but moduleHandle 0, the result is false, and the block below resets the
    // handle and both flags together so that they stay consistent.
    const bool keepTrxModule = s.Profile.NoEcuMode && s.Backend.TypeValid &&
                               s.Backend.Type == BridgeVariant::TRX4410 && d.dpduInitialised &&
                               d.moduleConnected && d.moduleHandle != 0;
    if (!keepTrxModule) {
        d.moduleHandle = 0;
        d.dpduInitialised = false;
        d.moduleConnected = false;
    }
    if (s.Bench.BenchEnabled) d.lastBatteryValue = s.BenchBatteryMilliVolts;
    // The helper start reports no result, so a spawn that fails still leaves the open successful.
    if (s.Ignition.LauncherEnabled) StartIgnitionHelper();
    *pDeviceID = 1;
    return STATUS_NOERROR;
}

} // namespace

PTBRIDGE_EXPORT uint32_t PassThruOpen(void* /*pName*/, uint32_t* pDeviceID) noexcept {
    return Guarded([&] { return openDevice(pDeviceID); });
}

PTBRIDGE_EXPORT uint32_t PassThruClose(uint32_t DeviceID) noexcept {
    return Guarded([&] {
        WriteLog("PassThruClose");
        std::lock_guard<std::recursive_mutex> g(ApiMutex());
        // The result of the ID check is kept for the caller, but the cleanup runs whatever it
        // says. Both happen under one hold of the lock, so no other holder can change the state
        // between them.
        const uint32_t rc = CheckDeviceOpen(DeviceID, "PassThruClose");
        CleanupDeviceStateLocked();
        plat::reapChildren();
        return rc;
    });
}

PTBRIDGE_EXPORT uint32_t PassThruConnect(uint32_t DeviceID, uint32_t ProtocolID, uint32_t Flags,
                                         uint32_t BaudRate, uint32_t* pChannelID) noexcept {
    return Guarded(
        [&] { return ConnectChannel(DeviceID, ProtocolID, Flags, BaudRate, pChannelID); });
}

// Like the other forwarding exports, this one checks no argument and takes no lock itself; it
// passes everything on unchanged and returns the code it gets.
PTBRIDGE_EXPORT uint32_t PassThruWriteMsgs(uint32_t ChannelID, PASSTHRU_MSG* pMsg,
                                           uint32_t* pNumMsgs, uint32_t Timeout) noexcept {
    return Guarded([&] { return WriteMsgs(ChannelID, pMsg, pNumMsgs, Timeout); });
}

PTBRIDGE_EXPORT uint32_t PassThruReadMsgs(uint32_t ChannelID, PASSTHRU_MSG* pMsg,
                                          uint32_t* pNumMsgs, uint32_t Timeout) noexcept {
    return Guarded([&] { return ReadMsgs(ChannelID, pMsg, pNumMsgs, Timeout); });
}

PTBRIDGE_EXPORT uint32_t PassThruStartPeriodicMsg(uint32_t ChannelID, PASSTHRU_MSG* pMsg,
                                                  uint32_t* pMsgID,
                                                  uint32_t TimeInterval) noexcept {
    return Guarded([&] { return StartPeriodicMsg(ChannelID, pMsg, pMsgID, TimeInterval); });
}

PTBRIDGE_EXPORT uint32_t PassThruStopPeriodicMsg(uint32_t ChannelID, uint32_t MsgID) noexcept {
    return Guarded([&] { return StopPeriodicMsg(ChannelID, MsgID); });
}

PTBRIDGE_EXPORT uint32_t PassThruStartMsgFilter(uint32_t ChannelID, uint32_t FilterType,
                                                PASSTHRU_MSG* pMaskMsg, PASSTHRU_MSG* pPatternMsg,
                                                PASSTHRU_MSG* pFlowControlMsg,
                                                uint32_t* pFilterID) noexcept {
    return Guarded([&] {
        return StartMsgFilter(ChannelID, FilterType, pMaskMsg, pPatternMsg, pFlowControlMsg,
                              pFilterID);
    });
}

PTBRIDGE_EXPORT uint32_t PassThruStopMsgFilter(uint32_t ChannelID, uint32_t FilterID) noexcept {
    return Guarded([&] { return StopMsgFilter(ChannelID, FilterID); });
}

PTBRIDGE_EXPORT uint32_t PassThruDisconnect(uint32_t ChannelID) noexcept {
    return Guarded([&] { return DisconnectChannel(ChannelID); });
}

// Works without an open device: the ID is ignored, and a null pointer merely skips that text.
PTBRIDGE_EXPORT uint32_t PassThruReadVersion(uint32_t /*DeviceID*/, char* pFirmwareVersion,
                                             char* pDllVersion, char* pApiVersion) noexcept {
    return Guarded([&] {
        if (pFirmwareVersion) copyText(pFirmwareVersion, "27.03.26");
        if (pDllVersion) copyText(pDllVersion, "27.03.26");
        if (pApiVersion) copyText(pApiVersion, "04.04");
        return STATUS_NOERROR;
    });
}

// No voltage is applied here. The value is remembered, the pin is ignored, and the error text
// becomes "OK", which PassThruGetLastError then returns instead of "No error".
PTBRIDGE_EXPORT uint32_t PassThruSetProgrammingVoltage(uint32_t /*DeviceID*/,
                                                       uint32_t /*PinNumber*/,
                                                       uint32_t Voltage) noexcept {
    return Guarded([&] {
        LastErrorText() = "OK";
        Device().programmingVoltage = Voltage;
        WriteLog("PassThruSetProgrammingVoltage (store-only)");
        return STATUS_NOERROR;
    });
}

PTBRIDGE_EXPORT uint32_t PassThruGetLastError(char* pErrorDescription) noexcept {
    return Guarded([&] {
        if (!pErrorDescription) return ERR_NULL_PARAMETER;
        // Reading does not clear the text, so repeated calls give the same answer until another
        // call changes it.
        const std::string& text = LastErrorText();
        copyText(pErrorDescription, text.empty() ? "No error" : text.c_str());
        return STATUS_NOERROR;
    });
}

PTBRIDGE_EXPORT uint32_t PassThruIoctl(uint32_t ChannelID, uint32_t IoctlID, void* pInput,
                                       void* pOutput) noexcept {
    return Guarded([&] { return Ioctl(ChannelID, IoctlID, pInput, pOutput); });
}
