// The server object's operations on a channel's device as a whole: connecting it for a client
// process (network, serial and Zephra VCIs), disconnecting it, its state for an icon and the
// information of one VCI; and the tester computer's WLAN mode through "wlanswitch".
#include "platform/timed_wait.h"
#include "podlink/podlink.h"
#include "tkcommon/c_syslog.h"
#include "tkcommon/process_tools.h"
#include "tkcommon/tk_trace.h"
#include "tkserver/channel_list.h"
#include "tkserver/configuration.h"
#include "tkserver/device.h"
#include "tkserver/device_list.h"
#include "tkserver/device_podlink.h"
#include "tkserver/global.h"
#include "tkserver/multicast.h"
#include "tkserver/serial_port_scan.h"
#include "tkserver/server_commands.h"
#include "tkserver/toolkit.h"
#include "tkserver/transfer_server.h"
#include "tkserver/zephra_find.h"

namespace tk {
namespace {

// Counts the terminating NUL, so a host name can have at most 79 characters.
constexpr int32_t kHostNameSize = 80;
constexpr int32_t kPathModuleFolder = 1;

// The Zephra VCI's command server after its application start: a pause, a targeted discovery
// pass, a pause, then polls until discovery has seen it.
constexpr uint32_t kZephraStartPauseMs = 1000;
// Gives the answers to the discovery pass time to arrive before the first look at the announce
// time.
constexpr uint32_t kZephraSearchPauseMs = 500;
constexpr uint32_t kZephraPollMs = 500;
// 60 polls of 500 ms bound the polling at 30 seconds. With the two pauses before it,
// startZephraServer pauses for up to 31.5 seconds, plus the time of the discovery pass.
constexpr int32_t kZephraPolls = 60;

// The kind is tested first, so a serial VCI never counts as Zephra, whatever its serial number is.
bool isZephra(CDevice& device) {
    return device.IsKind(kDeviceNetwork) &&
           CDevice_Podlink::isZephraSerial(device.GetSerialNumber());
}

void syslogRecord(const char* function, const char* what, bool ok) {
    if (C_SysLog::GetMode() != kSysLogOff)
        TK_SYSLOG_EVENT("running", function, what, ok ? "successful" : "failed", ok);
}

// The channel and its device for a connection: 599, 701, or 501 for a connected device.
int32_t connectTarget(CToolkit& server, int32_t channel, CChannel*& c, CDevice*& device) {
    // A look-up can succeed and still leave the device null, for a channel without one. That is
    // why the null test below is separate from the error test.
    const int32_t found = server.GetChannelDevice(channel, &c, &device);
    if (found != 0) return found;
    if (!device) return CToolkit::kCodeNoDevice;
    return device->IsConnected() ? CToolkit::kCodeDeviceConnected : 0;
}

} // namespace

// Gives the name under which this computer connects to a VCI. A failed query yields an empty
// string, and the last byte is forced to NUL so that a name filling the buffer still ends inside
// it.
C_String CToolkit::HostName() {
    char host[kHostNameSize] = {};
    if (vciNetHostName(host, kHostNameSize) < 0) host[0] = '\0';
    host[kHostNameSize - 1] = '\0';
    return C_String(host);
}

// Starts the command server on the VCI and waits until discovery has seen it. Only a refused start
// is an error; if the polls run out, that is traced and 0 is still returned, so DeviceConnect
// tries the connection anyway and its result decides. The calling thread is blocked for the whole
// wait, and DeviceConnect calls this before it takes the device lock.
int32_t CToolkit::startZephraServer(CDevice& device) {
    TkTrace(kTraceDebug2, "CToolkit::DeviceConnect: Try to start ZephraConnect csd");
    CZephraConnectFind* finder = root_ ? root_->GetZephraFind() : nullptr;
    // A finder without its library answers 1 as well: nothing to start, the connection goes on.
    const int32_t started = finder ? finder->RunApplication(device.GetSerialNumber(), true) : 1;
    if (started == 0) {
        TkTrace(kTraceError, "CToolkit::DeviceConnect: Couldn't start ZephraConnect application");
        return kCodeZephraStart;
    }
    plat::pauseMs(kZephraStartPauseMs);
    if (CMulticast* discovery = root_ ? root_->GetMulticast() : nullptr)
        discovery->DoPerformMC(device.GetLogicalNumber(), 1);
    plat::pauseMs(kZephraSearchPauseMs);
    int32_t polls = 0;
    // The condition is tested before the first pause, so a device that is already announced costs
    // no poll. Two polls make one second for the trace below: 7 polls are reported as 3 seconds.
    while (polls < kZephraPolls && !device.IsWithinAnnounceTime()) {
        plat::pauseMs(kZephraPollMs);
        ++polls;
    }
    if (device.IsWithinAnnounceTime())
        TkTrace(kTraceDebug2, "CToolkit::DeviceConnect: CSD is avaliable after %d seconds",
                int(polls / 2));
    else
        TkTrace(kTraceError,
                "CToolkit::DeviceConnect: Possible problem with starting CSD on ZephraConnect");
    return 0;
}

// Connects in a fixed order: scan lock for a serial VCI, start of the Zephra application, device
// lock, CmdConnect, then the channel's bookkeeping. Each step runs only while the record still
// holds success, and the cleanup at the end undoes what a failed attempt left behind. The result
// is the record's HRESULT, not the plain code.
int32_t CToolkit::DeviceConnect(int32_t channel, int32_t reattach, uint32_t processId,
                                plat::BSTR application) {
    C_ApiCall record("CToolkit::DeviceConnect", false);
    record.SetArguments("Channel:%d,Reattach:%d,ProcessId:%d", int(channel), int(reattach),
                        int(processId));
    CChannel* c = nullptr;
    CDevice* device = nullptr;
    record.SetResult(uint32_t(connectTarget(*this, channel, c, device)));
    // Without a root there is no scan to hold off, and a serial VCI is then connected without this
    // lock.
    CStatePort* scan = root_ ? root_->GetStatePort() : nullptr;
    // Two flags, because the lock can be held without the scan having been disabled, namely when
    // the second look-up fails. The cleanup reverses just the steps that were taken.
    bool scanLocked = false, scanFlagSet = false;
    if (record.Succeeded() && device->IsKind(kDeviceSerial) && scan) {
        // The scan stays off the port while the serial VCI is connected.
        if (!scan->LockUpdate("CToolkit::DeviceConnect")) {
            record.SetResult(kCodeLockFailed);
        } else {
            scanLocked = true;
            // Looked up again under the scan lock: while this thread waited for it, the channel's
            // device may have changed or been connected by another thread. The first result served
            // only to learn that the VCI is serial.
            record.SetResult(uint32_t(connectTarget(*this, channel, c, device)));
            if (record.Succeeded() && device->IsKind(kDeviceSerial)) {
                scan->SetDisabled(true);
                scanFlagSet = true;
            }
        }
    }
    // True only after a successful look-up, so the device is not null wherever this flag is set,
    // including the cleanup below.
    const bool zephra = record.Succeeded() && isZephra(*device);
    // A VCI that discovery has seen recently already has its command server running, and the long
    // start is skipped.
    if (zephra && !device->IsWithinAnnounceTime()) {
        const int32_t started = startZephraServer(*device);
        if (started != 0) {
            record.SetResult(uint32_t(started));
            return int32_t(record.GetHResult());
        }
    }
    if (record.Succeeded()) {
        if (!device->Lock("DeviceConnect", kDeviceLockMs)) {
            record.SetResult(kCodeLockFailed);
        } else {
            CConfiguration* configuration = root_ ? root_->GetConfiguration() : nullptr;
            if (C_SysLog::GetMode() != kSysLogOff && configuration &&
                !configuration->hardwareId.IsEmpty())
                TK_SYSLOG_EVENT("running", "CToolkit::DeviceConnect", "Tester Hardware-ID",
                                configuration->hardwareId.GetData(), true);
            const C_String tester = HostName();
            const C_String app = TkBstrToString(application);
            // The client's reattach number becomes a yes or no here, and the last argument tells
            // whether the connection is for the internal flag channel.
            record.SetResult(
                uint32_t(device->CmdConnect(tester.GetData(), app.GetData(), reattach != 0, true,
                                            channel == kInternalFlagChannel)));
            if (record.Succeeded()) {
                // The channel learns its client process only after the device has accepted the
                // connection, so a failed attempt leaves the channel's connection as it was.
                c->Connection(processId, true, !device->IsKind(kDeviceSerial));
                // Only client channels count as use of a network VCI. Connections on internal
                // channels leave the last use time alone.
                if (!IsInternalChannel(channel) && device->IsKind(kDeviceNetwork)) {
                    device->SetLastUseTime(TkNowSeconds());
                    root_->PoolDataSave(true, false);
                }
            }
            device->Unlock();
        }
    }
    if (zephra && !record.Succeeded()) {
        // The next connection starts the application again.
        device->CmdDisconnect(true);
        device->SetAnnounceTime(false);
    }
    // After a success the scan stays disabled beyond this call, and DeviceDisconnect enables it
    // again. After a failure it must be enabled here, while the scan lock is still held.
    if (!record.Succeeded() && scanFlagSet) scan->SetDisabled(false);
    if (scanLocked) scan->UnlockUpdate();
    syslogRecord("CToolkit::DeviceConnect", "Connection", record.Succeeded());
    return int32_t(record.GetHResult());
}

// Gives up the channel's connection, closes the device's connection and lets the port scan back
// onto a serial port. A missing or unconnected device is reported as an error, but the channel and
// the scan are handled all the same.
int32_t CToolkit::DeviceDisconnect(int32_t channel) {
    C_ApiCall record("CToolkit::DeviceDisconnect", false);
    record.SetArguments("Channel:%d", int(channel));
    CChannel* c = nullptr;
    CDevice* device = nullptr;
    record.SetResult(uint32_t(GetChannelDevice(channel, &c, &device)));
    // Done before the device is examined, so the channel drops its client process even if the
    // device is missing, not connected or cannot be locked.
    if (c) c->Connection(0, true, false);
    if (record.Succeeded()) {
        if (!device)
            record.SetResult(kCodeNoDevice);
        else if (!device->IsConnected())
            record.SetResult(kCodeNotConnected);
        else if (!device->Lock("DeviceDisconnect", kDeviceLockMs))
            record.SetResult(kCodeLockFailed);
        else {
            record.SetResult(uint32_t(device->CmdDisconnect(false)));
            device->Unlock();
        }
    }
    CStatePort* scan = root_ ? root_->GetStatePort() : nullptr;
    // The device lock has been given back by now. DeviceConnect takes the scan lock first and the
    // device lock inside it; holding them here in the opposite order could deadlock the two calls.
    if (device && device->IsKind(kDeviceSerial) && scan &&
        scan->LockUpdate("CToolkit::DeviceDisconnect")) {
        scan->SetDisabled(false);
        scan->UnlockUpdate();
    }
    syslogRecord("CToolkit::DeviceDisconnect", "Disconnection", record.Succeeded());
    return int32_t(record.GetHResult());
}

// Reads the state without taking the device lock, so an icon can be refreshed while another call
// works on the device. Each output pointer may be null. The outputs are written even if the
// look-up fails, then with number -1 and zeros for the device's values.
int32_t CToolkit::GetIconInformation(int32_t channel, int32_t* number, int32_t* serial,
                                     int32_t* state, int32_t* medium, int32_t* autoselection) {
    C_ApiCall record;
    if (root_) root_->CheckDayChange();
    int32_t n = -1, s = 0, st = 0, m = 0, a = 0;
    CChannel* c = nullptr;
    CDevice* device = nullptr;
    record.SetResult(uint32_t(GetChannelDevice(channel, &c, &device)));
    if (device && device->IsKind(kDeviceNetwork)) {
        const auto* vci = dynamic_cast<CDevice_Podlink*>(device);
        m = vci ? vci->GetWlanModeCode() : 0;
        s = device->GetSerialNumber();
        n = device->GetLogicalNumber();
        const int32_t working = device->GetWorkingState();
        // State 2 is connected, 1 is visible with working state 0 or 3, and 0 is the rest. A
        // visible, unconnected VCI in working state 1 therefore gives 0.
        st = device->IsConnected()                                   ? 2
             : device->IsVisible() && (working == 0 || working == 3) ? 1
                                                                     : 0;
    } else if (device && device->IsKind(kDeviceSerial)) {
        // -2 marks a serial VCI, which has no logical number here, and sets it apart from -1 for
        // no device. Serial number and medium stay 0.
        n = -2;
        st = device->IsConnected()                                   ? 2
             : device->IsVisible() && device->GetWorkingState() == 0 ? 1
                                                                     : 0;
    }
    a = c && c->HasAutoselection() ? 1 : 0;
    if (number) *number = n;
    if (serial) *serial = s;
    if (state) *state = st;
    if (medium) *medium = m;
    if (autoselection) *autoselection = a;
    return int32_t(record.GetHResult());
}

// Delivers one network VCI's data, addressed by device number instead of channel. Bit 0 of the
// mode tries discovery first, and bit 1 reads the software information over a connection if
// discovery gave nothing. With mode 3 and an answer from discovery no connection is made, and the
// information list is delivered empty.
int32_t CToolkit::GetVciInfo(int32_t number, int32_t mode, IDeviceData*** devices,
                             IInformationData*** infos) {
    C_ApiCall record("CToolkit::GetVciInfo", false);
    record.SetArguments("Device:%d,Mode:%d", int(number), int(mode));
    CDeviceList* list = root_ ? root_->GetDeviceList() : nullptr;
    int32_t found = 0;
    CDevice* device = list ? list->GetDevice(number, true, found) : nullptr;
    if (!device) {
        // The list's own code goes first; the general code serves when it gave none or there is no
        // list.
        record.SetResult(uint32_t(found ? found : kCodeNoDevice));
        return int32_t(record.GetHResult());
    }
    if (!device->IsKind(kDeviceNetwork)) {
        record.SetResult(kCodeNotNetworkVci);
        return int32_t(record.GetHResult());
    }
    C_InfoList information;
    // Mode bit 0: the VCI answers the information request of discovery. Its answer adds nothing
    // to the list; it only makes the record worth delivering without a connection.
    bool haveList = false;
    if ((mode & 1) != 0) {
        auto* vci = dynamic_cast<CDevice_Podlink*>(device);
        haveList = vci && vci->GetDeviceInfo() > 0;
    }
    // Only a connection made by this call is closed at the end. One that a client already holds is
    // used and left open.
    bool connectedHere = false;
    if (!haveList && (mode & 2) != 0) {
        if (!device->IsConnected()) {
            record.SetResult(uint32_t(
                device->CmdConnect(HostName().GetData(), "vxserver", false, false, false)));
            connectedHere = record.Succeeded();
        } else if (device->GetWorkingState() != 1) {
            record.SetResult(kCodeNotReserved);
        }
        if (record.Succeeded()) {
            record.SetResult(uint32_t(device->DispatchGetInfoList(SOFTWARE_INFO, information)));
            // A list that could not be read is no list: the failure stays the answer.
            haveList = record.Succeeded();
        }
    }
    if (haveList) {
        record.SetResult(uint32_t(CTransferServer::SERVER2COM(information, infos)));
        // The device list stays locked while the device's data is converted, so the entry is read
        // in one consistent state.
        if (list->Lock("CToolkit::GetVciInfo")) {
            CDevice* one[1] = {device};
            record.SetResult(uint32_t(CTransferServer::SERVER2COM(one, 1, true, devices)));
            list->Unlock();
        }
    }
    if (connectedHere) {
        // The closing always runs, but its code counts only if all before it went well. An earlier
        // failure is not hidden by a clean disconnection.
        const int32_t closed = device->CmdDisconnect(false);
        if (record.Succeeded()) record.SetResult(uint32_t(closed));
    }
    return int32_t(record.GetHResult());
}

// Runs a program from the module folder, with the command split at its first blank into program
// and arguments. Returns whether the process could be run, not whether it did its work; the exit
// code is handed out only if the call waited for the end.
bool CToolkit::RunToolkitProgram(const char* command, bool wait, uint32_t* exitCode) {
    if (!command || !*command) return false;
    C_String folder;
    if (root_ && root_->GetConfiguration())
        folder = root_->GetConfiguration()->GetFilePath(kPathModuleFolder);
    // The program's path is quoted, so a folder with blanks still names it.
    const char* arguments = command;
    // Stops at the first blank or the end, and that blank stays with the arguments. With the
    // folder "/a b/", the command "wlanswitch.exe /mode" becomes "/a b/wlanswitch.exe" in quotes,
    // followed by " /mode". No separator is added, so the folder has to end with one.
    while (*arguments && *arguments != ' ')
        ++arguments;
    C_String line = "\"";
    line.Append(folder);
    line.Append(C_String(command).Left(int32_t(arguments - command)));
    line.Append("\"");
    line.Append(arguments);
    uint32_t code = 0;
    if (TkRunProcess(line.GetData(), wait, &code, 0) != 0) return false;
    if (exitCode && wait) *exitCode = code;
    return true;
}

// Mode 1 switches with /connects and mode 2 with /connectw, each waiting for the program's end.
// Mode 0 is accepted and runs nothing. Failure means that the program could not be run; its exit
// code is not asked for.
int32_t CToolkit::SetTesterWlanMode(int32_t mode) {
    C_ApiCall record("CToolkit::SetTesterWlanMode", true);
    record.SetArguments("Mode:%d", int(mode));
    if (mode < 0 || mode > 2)
        record.SetResult(kCodeInvalid);
    else if (mode == 1 && !RunToolkitProgram("wlanswitch.exe /connects", true, nullptr))
        record.SetResult(kCodeTesterWlanAdhoc);
    else if (mode == 2 && !RunToolkitProgram("wlanswitch.exe /connectw", true, nullptr))
        record.SetResult(kCodeTesterWlanInfra);
    return int32_t(record.GetHResult());
}

// The program reports the mode as its exit code, which is passed on unchanged. If it could not be
// run, the caller gets mode 0 together with the error, so 0 alone does not prove a successful
// read.
int32_t CToolkit::GetTesterWlanMode(int32_t* mode) {
    C_ApiCall record("CToolkit::GetTesterWlanMode", true);
    uint32_t code = 0;
    int32_t m = 0;
    if (RunToolkitProgram("wlanswitch.exe /mode", true, &code))
        m = int32_t(code);
    else
        record.SetResult(kCodeTesterWlanRead);
    if (mode) *mode = m;
    record.SetArguments("Mode:%d", int(m));
    return int32_t(record.GetHResult());
}

} // namespace tk
