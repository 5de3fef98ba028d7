/*
 * Implements a device on a serial port, which a port scan creates and updates through two hooks
 * given to the device list. SetState turns scan results into the working state, reported state and
 * visibility. CmdConnect hands the connection to the base class and then marks the device busy
 * online. The self test depends on that order: DispatchSetString refuses it unless the device is
 * connected and still busy online. Commands not handled here go on to CDevice.
 */
#include "tkserver/device_osprey.h"

#include "tkcommon/tk_trace.h"
#include "tkserver/configuration.h"
#include "tkserver/device_list.h"
#include "tkserver/osprey_self_test.h"
#include "tkserver/outside_library.h"
#include "tkserver/serial_port.h"
#include "tkserver/server_commands.h"
#include "tkserver/server_root.h"

#include <dlfcn.h>
#include <new>

namespace tk {
namespace {

constexpr int32_t kStateAvailable = 0;
constexpr int32_t kStateBusyOnline = 2;
constexpr int32_t kStateNotAvailable = 8;
constexpr int32_t kNotBusyOnline = 503;

// Returns null when memory runs out, because of the nothrow new, so the caller of the hook must
// expect that.
CDevice* createOnPort(int32_t port) {
    auto* device = new (std::nothrow) CDevice_Osprey();
    if (device) device->SetComPort(port);
    return device;
}

// The hook receives a plain CDevice, so the cast filters out other device types and a null
// pointer, and both are ignored.
void setScanState(CDevice* device, bool found, bool active) {
    if (auto* osprey = dynamic_cast<CDevice_Osprey*>(device)) osprey->SetState(found, active);
}

} // namespace

CDevice_Osprey::CDevice_Osprey() : CDevice(kDeviceSerial) {
    logicalNumber_ = -1;
    serialNumber_ = 0;
    visibility_ = 1;
    pingCounter_ = 1;
    workingState_ = kStateAvailable;
    reportedState_ = kStateAvailable;
    probeLibrary_ = TkLoadOutsideLibrary("SerialProbe.dll");
    // The symbol can be missing even if the library loads. dlsym then gives null, and CmdConnect
    // skips its port check.
    if (probeLibrary_)
        probe_ = reinterpret_cast<ProbeFunction>(dlsym(probeLibrary_, "fnSerialProbe"));
}

CDevice_Osprey::~CDevice_Osprey() {
    // probe_ points into this library, so it must not be called after this.
    if (probeLibrary_) dlclose(probeLibrary_);
}

void CDevice_Osprey::InstallInDeviceList() {
    SerialVciHooks hooks;
    hooks.create = createOnPort;
    hooks.setState = setScanState;
    CDeviceList::SetSerialVciHooks(hooks);
}

void CDevice_Osprey::ResetVisibility() {}

int32_t CDevice_Osprey::GetPartType() {
    return 0;
}

int32_t CDevice_Osprey::GetConfigurationState() {
    return 1;
}

// Returns true only if one of the two states differs from before. A device at 0 that is found but
// inactive goes to 8, stays visible and gives true; the same scan result again gives false. A
// device not found also gets 8 but becomes invisible.
bool CDevice_Osprey::SetState(bool found, bool active) {
    const int32_t working = workingState_, reported = reportedState_;
    if (found) {
        workingState_ = reportedState_ = active ? kStateAvailable : kStateNotAvailable;
        visibility_ = 1;
        pingCounter_ = 1;
    } else {
        workingState_ = reportedState_ = kStateNotAvailable;
        visibility_ = 0;
        pingCounter_ = 0;
    }
    const bool changed = working != workingState_ || reported != reportedState_;
    TkTrace(changed ? kTraceDebug1 : kTraceDebug4, "CDevice_Osprey::SetState (Found=%d,Active=%d)",
            found ? 1 : 0, active ? 1 : 0);
    return changed;
}

int32_t CDevice_Osprey::CmdConnect(const char* testerName, const char* applicationName,
                                   bool reattach, bool checkMode, bool internal) {
    // The check runs before the base class connects, while an open port still points to another
    // holder. It only traces the holder's name; the connection attempt goes ahead either way.
    if (probe_ && CSerialPort().CheckPortState(comPort_) == kPortInUse) {
        char holder[kProbeBufferSize] = {};
        probe_(comPort_, holder, kProbeBufferSize);
        // Ends the text even if the probe filled the whole buffer.
        holder[kProbeBufferSize - 1] = '\0';
        TkTrace(kTraceError, "CDevice_Osprey::CmdConnect Port %d is opened by application %s",
                int(comPort_), holder);
    }
    const int32_t result =
        CDevice::CmdConnect(testerName, applicationName, reattach, checkMode, internal);
    workingState_ = kStateBusyOnline;
    TkTrace(kTraceDebug3, "CDevice_Osprey::CmdConnect (IsConnected=%d)", connected_ ? 1 : 0);
    return result;
}

int32_t CDevice_Osprey::DispatchGetValue(int32_t command, int32_t* value) {
    // Lets callers pass a null value pointer: the result goes to scratch, and the base class also
    // gets a valid address.
    int32_t scratch = 0;
    int32_t& out = value ? *value : scratch;
    out = 0;
    int32_t result = kDeviceOk;
    switch (command) {
    case SELFTEST_PROGRESS:
        if (!connected_) {
            out = 102;
            return kDeviceNotConnected;
        }
        out = 101;
        break;
    case GET_SEL_SN:
    case IS_REMOTE_DEVICE:
        break;
    case GET_SEL_NAME:
        out = -1;
        break;
    case GET_BRAND:
        out = 1;
        break;
    default:
        result = CDevice::DispatchGetValue(command, &out);
        break;
    }
    TkTrace(kTraceDebug3, "CDevice_Osprey::DispatchGetValue (Mode:%d,Value:%ld", int(command),
            long(out));
    return result;
}

int32_t CDevice_Osprey::DispatchSetString(int32_t command, const char* text) {
    if (command != SELFTEST_EXECUTE) return CDevice::DispatchSetString(command, text);
    if (!connected_) return kDeviceNotConnected;
    if (workingState_ != kStateBusyOnline) return kNotBusyOnline;
    return runSelfTest();
}

int32_t CDevice_Osprey::runSelfTest() {
    IServerRoot* root = TkGetServerRoot();
    CConfiguration* configuration = root ? root->GetConfiguration() : nullptr;
    OspreySelfTestPlace place;
    place.comPort = comPort_;
    if (configuration) {
        place.logFolder = configuration->GetFilePath(kFileSelfdiagLog);
        place.packageFolder = configuration->GetFilePath(kFileSelfdiagPackage);
        place.plainLog = configuration->values.useOldAdminMMI != 0;
    }
    C_String report;
    const int32_t result = TkRunOspreySelfTest(place, report);
    // An empty report leaves the path of the previous log file in place.
    if (!report.IsEmpty()) lastLogFile_ = report;
    return result;
}

} // namespace tk
