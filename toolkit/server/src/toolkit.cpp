/*
 * Carries out the toolkit's calls from outside: a channel number picks the target and a command
 * number the action. In the value and string calls channel -1 means the server itself; other
 * channels lead through GetChannelDevice to the selected device, where onChannelDevice runs the
 * command under the device's lock. A C_ApiCall record collects the arguments for the trace and the
 * result, and its HResult is what the caller gets. Configuration, channels and devices are reached
 * through root_, which the constructor connects and which is tested for null before use.
 */
#include "tkserver/toolkit.h"

#include "platform/timed_wait.h"
#include "podlink/podlink.h"
#include "tkcommon/admin_token.h"
#include "tkcommon/c_syslog.h"
#include "tkserver/channel_list.h"
#include "tkserver/configuration.h"
#include "tkserver/device.h"
#include "tkserver/device_list.h"
#include "tkserver/global.h"
#include "tkserver/multicast.h"
#include "tkserver/toolkit_server.h"
#include "tkserver/transfer_server.h"

#include <cstdlib>
#include <memory>
#include <vector>

namespace tk {
namespace {

// Both sizes include the terminating zero, which leaves 4095 and 15999 characters of text.
constexpr int32_t kTextBufferSize = 4096;
constexpr int32_t kWlanInfoSize = 16000;
// Server command 136 resets the devices of these channels only.
constexpr int32_t kVisibilityResetChannels = 15;

// Replaces the BSTR in slot (freeing the old one) by the narrow text.
void putText(plat::BSTR* slot, const C_String& text) {
    // A null slot means that the caller does not want this text back.
    if (!slot) return;
    plat::sysFreeString(*slot);
    *slot = text.AllocSysString();
}

// Gives the %s arguments of the traces a valid text for an empty string, whatever GetData returns
// for one.
const char* textOf(const C_String& s) {
    return s.IsEmpty() ? "" : s.GetData();
}

} // namespace

// A null text becomes an empty string, so the methods below need no check of their own for it.
C_String TkBstrToString(const char16_t* text) {
    return text ? C_String(text) : C_String();
}

CToolkit::CToolkit() {
    if (CGlobal* root = TkGetGlobal()) root_ = root->Connect();
}

CToolkit::~CToolkit() {
    // Releases the root only while it is still the global one; a root that has been replaced or
    // taken down meanwhile is not touched.
    if (root_ && TkGetGlobal() == root_) root_->Release();
    root_ = nullptr;
}

// Has three outcomes: kCodeInvalid for a negative or unknown channel or a missing list, 0 with a
// device, and 0 with a null device if the channel has none selected. Callers therefore have to
// test the device as well as the result. Both outputs are cleared first, and no lock is taken on
// the device.
int32_t CToolkit::GetChannelDevice(int32_t channel, CChannel** outChannel, CDevice** outDevice) {
    if (outChannel) *outChannel = nullptr;
    if (outDevice) *outDevice = nullptr;
    CChannelList* list = root_ ? root_->GetChannelList() : nullptr;
    CChannel* c = channel >= 0 && list ? list->GetChannel(channel) : nullptr;
    if (!c) return kCodeInvalid;
    if (outChannel) *outChannel = c;
    if (outDevice) *outDevice = c->GetSelectedDevice(true);
    return 0;
}

// Looks up the channel's selected device, locks it, runs call on it and puts the result into the
// record. A missing channel, a missing device and a failed lock each leave a code of their own
// there, and call is then not run.
template <class Call>
void CToolkit::onChannelDevice(int32_t channel, C_ApiCall& record, const char* requester, Call call,
                               bool* hadDevice) {
    CDevice* device = nullptr;
    const int32_t found = GetChannelDevice(channel, nullptr, &device);
    record.SetResult(uint32_t(found));
    if (found != 0) return;
    if (!device) {
        record.SetResult(kCodeNoDevice);
        return;
    }
    // Set before the lock is tried, so it is also true if the lock then fails: it tells that a
    // device exists, not that call has run.
    if (hadDevice) *hadDevice = true;
    if (!device->Lock(requester, kDeviceLockMs)) {
        record.SetResult(kCodeLockFailed);
        return;
    }
    record.SetResult(uint32_t(call(*device)));
    // The unlock is written out by hand, so call has to return normally; an exception would leave
    // the device locked.
    device->Unlock();
}

// Without a configuration the text is just "Podlink Toolkit V" and the call still succeeds. The
// caller has to free the BSTR.
int32_t CToolkit::GetVersion(plat::BSTR* out) {
    C_ApiCall record("CToolkit::GetVersion", true);
    C_String text = "Podlink Toolkit V";
    C_String version;
    if (root_ && root_->GetConfiguration())
        root_->GetConfiguration()->GetModuleVersion(version, false);
    text.Append(version);
    if (out) *out = text.AllocSysString();
    return int32_t(record.GetHResult());
}

int32_t CToolkit::GetFilePath(int32_t id, plat::BSTR* out) {
    C_ApiCall record("CToolkit::GetFilePath", true);
    C_String path;
    // Without a configuration the path stays empty; that is not reported as an error.
    if (root_ && root_->GetConfiguration()) path = root_->GetConfiguration()->GetFilePath(id);
    if (out) *out = path.AllocSysString();
    return int32_t(record.GetHResult());
}

int32_t CToolkit::GetTranslation(int32_t category, plat::BSTR widget, plat::BSTR* out) {
    C_ApiCall record("CToolkit::GetTranslation", true);
    const C_String key = TkBstrToString(widget);
    C_String text;
    if (root_ && root_->GetConfiguration())
        root_->GetConfiguration()->GetTranslation(category, key.GetData(), text, "");
    if (out) *out = text.AllocSysString();
    record.SetArguments("Mode:%d,Widget:%s,String:%s", int(category), textOf(key), textOf(text));
    return int32_t(record.GetHResult());
}

// Keeps no record, so this call leaves no trace; without a configuration the version is 0.
int32_t CToolkit::GetServerVersion(uint32_t* version) {
    uint32_t v = 0;
    if (root_ && root_->GetConfiguration()) v = root_->GetConfiguration()->GetModuleVersionNumber();
    if (version) *version = v;
    return 0;
}

int32_t CToolkit::Reserved() {
    return 0;
}

// On channel -1 the server carries out the command itself. On other channels the device gets it
// first, and the commands 125 and 137 then have a second step on the server's side.
int32_t CToolkit::SetValue(int32_t channel, int32_t command, int32_t value) {
    C_ApiCall record("CToolkit::SetValue", false);
    const C_String name = GetCommandName(command);
    // The administration token is never traced.
    if (command == 135)
        record.SetArguments("Channel:%d,Mode:%s", int(channel), name.GetData());
    else
        record.SetArguments("Channel:%d,Mode:%s,Value:%ld", int(channel), name.GetData(),
                            long(value));
    if (channel == -1) {
        // A number without a case here changes nothing and leaves the record's result as it was.
        switch (command) {
        case 124:
            record.SetHResult(uint32_t(SetTesterWlanMode(value)));
            break;
        case 131:
            if (root_ && root_->GetConfiguration()) root_->GetConfiguration()->SetRunMode(value);
            break;
        case 135:
            // Zero ends the administration mode without a token. Any other value has to pass
            // TkCheckAdminToken; if it does not, the mode stays as it is and the caller gets
            // kCodeInvalid.
            if (value == 0) {
                if (root_) root_->SetAdminMode(false);
            } else if (TkCheckAdminToken(uint32_t(value))) {
                if (root_) root_->SetAdminMode(true);
            } else {
                record.SetResult(kCodeInvalid);
            }
            break;
        case 136:
            // Goes over the channels 0 to 14. Channels that do not exist or have no device are
            // passed over and do not affect the result.
            for (int32_t i = 0; i < kVisibilityResetChannels; ++i) {
                CDevice* device = nullptr;
                if (GetChannelDevice(i, nullptr, &device) == 0 && device) device->ResetVisibility();
            }
            break;
        default:
            break;
        }
        return int32_t(record.GetHResult());
    }
    bool hadDevice = false;
    onChannelDevice(
        channel, record, "SetValue", [&](CDevice& d) { return d.DispatchSetValue(command, value); },
        &hadDevice);
    // Without a device there is nothing to follow up; going on would log a failed restart for
    // command 137 although no device was there to restart.
    if (!hadDevice) return int32_t(record.GetHResult());
    // The tester's own mode is set only after the device has accepted the value, and the result of
    // that second step is then the one returned.
    if (command == 125 && record.Succeeded()) {
        record.SetHResult(uint32_t(SetTesterWlanMode(value)));
    } else if (command == 137) {
        // The outcome is noted before the disconnect and decides both whether to disconnect and
        // what is logged. A failed restart, such as one with a failed lock, is logged as well. The
        // device lock is already released at this point.
        const bool ok = record.Succeeded();
        if (ok) DeviceDisconnect(channel);
        if (C_SysLog::GetMode() != kSysLogOff)
            TK_SYSLOG_EVENT("running", "CToolkit::SetValue", "Restart Device",
                            ok ? "successful" : "failed", ok);
    }
    return int32_t(record.GetHResult());
}

int32_t CToolkit::GetValue(int32_t channel, int32_t command, int32_t* value) {
    C_ApiCall record("CToolkit::GetValue", true);
    int32_t v = 0;
    // Gives the caller a defined value on every path, also where no device or command answers.
    if (value) *value = 0;
    if (channel == -1) {
        if (command == 124) {
            record.SetHResult(uint32_t(GetTesterWlanMode(&v)));
            if (value) *value = v;
        }
    } else {
        CDevice* device = nullptr;
        const int32_t found = GetChannelDevice(channel, nullptr, &device);
        // Only command 101 waits, and only if the channel exists but has no device yet. The
        // setting drops by two with each pause, so 5 allows up to three pauses (at 5, 3 and 1),
        // while 0 or 120 allows none.
        if (found == 0 && !device && command == 101 && root_ && root_->GetConfiguration()) {
            // A device that its discovery has not reported yet may still come.
            for (int32_t wait = root_->GetConfiguration()->values.waitForEFLO;
                 wait >= 1 && wait <= 119 && !device; wait -= 2) {
                plat::pauseMs(kDeviceWaitStepMs);
                GetChannelDevice(channel, nullptr, &device);
            }
        }
        // Looks the device up once more, so one that turned up during the wait is used, and one
        // that is still missing gives kCodeNoDevice.
        onChannelDevice(channel, record, "CToolkit::GetValue",
                        [&](CDevice& d) { return d.DispatchGetValue(command, &v); });
        if (value) *value = v;
    }
    // Recorded at the end because the value is known only now.
    record.SetArguments("Chan:%d,Mode:%s,Value:%ld", int(channel),
                        GetCommandName(command).GetData(), long(v));
    return int32_t(record.GetHResult());
}

int32_t CToolkit::SetString(int32_t channel, int32_t command, plat::BSTR text) {
    C_ApiCall record("CToolkit::SetString", false);
    const C_String s = TkBstrToString(text);
    record.SetArguments("Channel:%d,Mode:%s,String:%s", int(channel),
                        GetCommandName(command).GetData(), textOf(s));
    // The server handles only 163 and 168 here; both need the device list and report kCodeNoDevice
    // without it. Other numbers leave the record's result unchanged.
    if (channel == -1) {
        CDeviceList* list = root_ ? root_->GetDeviceList() : nullptr;
        if (command == 163) {
            record.SetResult(list ? uint32_t(list->Deregister(s.GetData()))
                                  : uint32_t(kCodeNoDevice));
            // The pool data is saved only after a successful deregistration, so that a refused one
            // writes nothing.
            if (record.Succeeded() && root_) root_->PoolDataSave(true, false);
        } else if (command == 168) {
            record.SetResult(list ? uint32_t(list->ResetStatus(s.GetData()))
                                  : uint32_t(kCodeNoDevice));
        }
        return int32_t(record.GetHResult());
    }
    onChannelDevice(channel, record, "SetString",
                    [&](CDevice& d) { return d.DispatchSetString(command, s.GetData()); });
    // The steps below belong to a command that the device has accepted. They run after
    // onChannelDevice has released the device lock.
    if (!record.Succeeded()) return int32_t(record.GetHResult());
    CChannel* c = nullptr;
    CDevice* device = nullptr;
    // Needed again because onChannelDevice hands out neither the channel nor the device. Either
    // may be gone by now, hence the null checks that follow.
    GetChannelDevice(channel, &c, &device);
    if (command == 126 && c) {
        c->Connection(0, true, true);
        if (device) device->CmdDisconnect(false);
    } else if ((command == 161 || command == 162) && c) {
        c->TriggerKeepalive();
    }
    return int32_t(record.GetHResult());
}

// The text is handed out on failure too, empty if nothing was read, so the caller has to free the
// BSTR whatever the result.
int32_t CToolkit::GetString(int32_t channel, int32_t command, plat::BSTR* out) {
    C_ApiCall record("CToolkit::GetString", true);
    C_String text;
    if (channel == -1) {
        CConfiguration* c = root_ ? root_->GetConfiguration() : nullptr;
        switch (command) {
        case 141:
            text = HostName();
            break;
        case 142: {
            plat::BSTR version = nullptr;
            GetVersion(&version);
            text = TkBstrToString(version);
            // GetVersion has allocated this BSTR for its caller, which is this method, so it is
            // freed here once its text has been taken.
            plat::sysFreeString(version);
            break;
        }
        case 144:
            // Without a configuration the text stays empty and the call succeeds, unlike an
            // unknown command, which gives kCodeInvalid.
            if (c) text = c->toolkitLanguage;
            break;
        case 145:
            if (c) text = c->deviceLanguage;
            break;
        default:
            record.SetResult(kCodeInvalid);
            break;
        }
    } else {
        // Filled with zeros, so that the text is empty if the device was not reached or wrote
        // nothing.
        std::vector<char> buffer(kTextBufferSize, '\0');
        onChannelDevice(channel, record, "GetString", [&](CDevice& d) {
            return d.DispatchGetString(command, buffer.data(), kTextBufferSize);
        });
        // Ends the text inside the buffer even if the device has filled it to the last byte.
        buffer[kTextBufferSize - 1] = '\0';
        text = buffer.data();
    }
    if (out) *out = text.AllocSysString();
    record.SetArguments("Chan:%d,Mode:%s,String:%s", int(channel),
                        GetCommandName(command).GetData(), textOf(text));
    return int32_t(record.GetHResult());
}

// Carries out the DispatchValues commands for channel -1. The values and texts are both input and
// output; the return value is a result code that the caller puts into its record.
int32_t CToolkit::serverDispatch(int32_t command, int32_t& value1, int32_t& value2, C_String& text1,
                                 C_String& text2, C_String& text3, C_ApiCall& /*record*/) {
    CDeviceList* list = root_ ? root_->GetDeviceList() : nullptr;
    switch (command) {
    case 188: {
        if (value1 < 0) return kCodeBadSerial;
        int32_t found = 0;
        CDevice* d = list ? list->GetDevice(value1, false, found) : nullptr;
        // A code that the list has put into found says more than kCodeNoDevice and goes first;
        // without a list only kCodeNoDevice is left.
        if (!d) return list && found ? found : kCodeNoDevice;
        const int32_t state = d->GetWorkingState();
        // A connection counts before visibility: a connected device gives 2 even if it is not
        // visible. Without a connection, an invisible device gives 0, and a visible one gives 1 in
        // the working states 0 and 3 and 3 in the states 1 and 2, so a visible device in state 2
        // yields 3.
        value2 = d->IsConnected()             ? 2
                 : !d->IsVisible()            ? 0
                 : (state == 0 || state == 3) ? 1
                 : (state == 1 || state == 2) ? 3
                                              : 0;
        return 0;
    }
    case 195:
    case 196:
    case 197: {
        // The three network queries share one path; only 197 gets the larger buffer. 195 and 197
        // take value1 as their first argument, while 196 does not use it.
        const int32_t size = command == 197 ? kWlanInfoSize : kTextBufferSize;
        std::vector<char> buffer(size_t(size), '\0');
        const int32_t n = command == 195 ? netInterfaceGetDescription(value1, buffer.data(), size)
                          : command == 196
                              ? netInterfaceGetAllIP(buffer.data(), size)
                              : netInterfaceGetDescriptionWlan(value1, buffer.data(), size);
        buffer[size_t(size) - 1] = '\0';
        // A negative return is passed on as an empty text with result 0, so the caller has to look
        // at the text.
        text1 = n >= 0 ? buffer.data() : "";
        return 0;
    }
    case 198: {
        if (value1 < 0) return kCodeBadSerial;
        int32_t found = 0;
        CDevice* d = list ? list->GetDevice(value1, true, found) : nullptr;
        if (!d) return list && found ? found : kCodeNoDevice;
        // The run mode can be set only while the device is visible and not connected. An invisible
        // device also ends in kCodeDeviceConnected.
        if (!d->IsConnected() && d->IsVisible()) return d->SetRunMode(value2);
        return kCodeDeviceConnected;
    }
    case 199:
        // A refused registration (a serial number outside the usable ranges) is an error.
        if (!list || !list->SetRemoteDevice(value1, text1.GetData(), text2.GetData(), nullptr,
                                            text3.GetData()))
            return kCodeInvalid;
        return 0;
    default:
        return kCodeInvalid;
    }
}

// Every value and text goes in and comes back through the same pointer. The call works on copies
// of the values and writes them back at the end, whether it succeeded or not.
int32_t CToolkit::DispatchValues(int32_t channel, int32_t command, int32_t* value1, int32_t* value2,
                                 int32_t* value3, plat::BSTR* text1, plat::BSTR* text2,
                                 plat::BSTR* text3) {
    C_ApiCall record("CToolkit::DispatchValues", false);
    // A null pointer and a null BSTR behind a valid pointer both count as an empty text; a null
    // value pointer counts as 0.
    C_String t1 = TkBstrToString(text1 ? *text1 : nullptr);
    C_String t2 = TkBstrToString(text2 ? *text2 : nullptr);
    C_String t3 = TkBstrToString(text3 ? *text3 : nullptr);
    int32_t v1 = value1 ? *value1 : 0, v2 = value2 ? *value2 : 0, v3 = value3 ? *value3 : 0;
    const C_String name = GetCommandName(command);
    record.SetArguments("Channel:%d,Mode:%s,Values:%ld,%ld,%ld,%s,%s,%s", int(channel),
                        name.GetData(), long(v1), long(v2), long(v3), textOf(t1), textOf(t2),
                        textOf(t3));
    if (channel == -1) {
        record.SetResult(0);
        // The third value is not passed on, so on channel -1 it comes back as it was given.
        const int32_t r = serverDispatch(command, v1, v2, t1, t2, t3, record);
        record.SetResult(uint32_t(r));
    } else {
        onChannelDevice(channel, record, "DispatchValues", [&](CDevice& d) {
            return d.DispatchValues(command, v1, v2, v3, t1, t2, t3);
        });
    }
    if (value1) *value1 = v1;
    if (value2) *value2 = v2;
    if (value3) *value3 = v3;
    // The texts go back also after a failure: the device may have explained it there.
    putText(text1, t1);
    putText(text2, t2);
    putText(text3, t3);
    // Takes the place of the arguments recorded on entry, so that the trace shows the values and
    // texts as they are after the call.
    record.ReplaceArguments("Chan:%d,Mode:%s,Values:%ld,%ld,%ld,%s,%s,%s", int(channel),
                            name.GetData(), long(v1), long(v2), long(v3), textOf(t1), textOf(t2),
                            textOf(t3));
    return int32_t(record.GetHResult());
}

// Returns true only with a device to work on; otherwise the record already holds the reason and
// the caller just returns it. A channel without a device gives kCodeNoChannelDevice here, where
// onChannelDevice gives kCodeNoDevice. The device is not locked.
bool CToolkit::recordDevice(int32_t channel, C_ApiCall& record, CDevice*& device) {
    device = nullptr;
    if (channel == -1) {
        record.SetResult(kCodeInvalid);
        return false;
    }
    const int32_t found = GetChannelDevice(channel, nullptr, &device);
    record.SetResult(uint32_t(found));
    if (found != 0) return false;
    if (!device) record.SetResult(kCodeNoChannelDevice);
    return device != nullptr;
}

int32_t CToolkit::GetInfoList(int32_t channel, int32_t mode, IInformationData*** out) {
    C_ApiCall record("CToolkit::GetInfoList", false);
    record.SetArguments("Channel:%d,Mode:%d", int(channel), int(mode));
    CDevice* device = nullptr;
    if (!recordDevice(channel, record, device)) return int32_t(record.GetHResult());
    C_InfoList list;
    record.SetResult(uint32_t(device->DispatchGetInfoList(mode, list)));
    // The list is converted only if the device has delivered it and the caller wants it; with a
    // null out the device's result is returned alone.
    if (record.Succeeded() && out)
        record.SetResult(uint32_t(CTransferServer::SERVER2COM(list, out)));
    return int32_t(record.GetHResult());
}

// The device has to be of the network kind, connected and lockable, tested in this order, and the
// first test that fails decides the code.
int32_t CToolkit::DeviceConfiguration(int32_t channel, int32_t command, IDeviceData* data) {
    C_ApiCall record("CToolkit::DeviceConfiguration", false);
    record.SetArguments("Channel:%d,Mode:%d", int(channel), int(command));
    CDevice* device = nullptr;
    if (!recordDevice(channel, record, device)) return int32_t(record.GetHResult());
    if (!device->IsKind(kDeviceNetwork))
        record.SetResult(kCodeNotNetworkVci);
    else if (!device->IsConnected())
        record.SetResult(kCodeNotConnected);
    else if (!device->Lock("DeviceConfiguration", kDeviceLockMs))
        record.SetResult(kCodeLockFailed);
    else {
        record.SetResult(uint32_t(device->DispatchConfiguration(command, data)));
        device->Unlock();
        // The commands 302 and 304 end the connection once the device has accepted them; this
        // comes after Unlock, so the disconnect does not run under this call's device lock.
        if (record.Succeeded() && (command == 302 || command == 304)) DeviceDisconnect(channel);
    }
    return int32_t(record.GetHResult());
}

// Channel -1 lists the devices of the whole server that match the filter. Any other channel yields
// at most its own selected device, as a list of one entry.
int32_t CToolkit::GetDeviceList(int32_t channel, int32_t device, int32_t onlyActive,
                                int32_t discoveryPasses, int32_t network, IDeviceData*** out) {
    C_ApiCall record("CToolkit::GetDeviceList", false);
    record.SetArguments("Channel:%d,Device:%d,OnlyActive:%d,PerformMC:%d,Network:%d", int(channel),
                        int(device), int(onlyActive), int(discoveryPasses), int(network));
    CDeviceList* list = root_ ? root_->GetDeviceList() : nullptr;
    CChannel* c = nullptr;
    if (channel != -1) GetChannelDevice(channel, &c, nullptr);
    // A list can only come from a root, so root_ needs no further check below this point.
    if ((channel != -1 && !c) || !list) {
        record.SetResult(kCodeInvalid);
        return int32_t(record.GetHResult());
    }
    if (discoveryPasses != 0 && root_->GetMulticast()) {
        // A negative number of passes counts as one: -3 runs the discovery once, 3 runs it three
        // times, and 0 has skipped it above.
        for (int32_t i = 0; i < (discoveryPasses < 1 ? 1 : discoveryPasses); ++i)
            root_->GetMulticast()->DoPerformMC(device, 1);
    }
    CDevice** devices = nullptr;
    int32_t count = 0;
    bool locked = false;
    CDevice* channelDevice = nullptr;
    if (channel == -1) {
        list->GetDevices(device, onlyActive != 0, devices, count);
        locked = list->Lock("CToolkit::GetDeviceList (All)");
    } else {
        locked = list->Lock("CToolkit::GetDeviceList (Channel)");
        channelDevice = c->GetSelectedDevice(true);
        if (!channelDevice) {
            // This code also keeps the transfer below from running.
            record.SetResult(kCodeNoChannelDevice);
        } else if (channelDevice->Matches(device, onlyActive != 0)) {
            // The same C-heap array as the list's, freed alike below.
            devices = static_cast<CDevice**>(std::calloc(1, sizeof(CDevice*)));
            if (devices) {
                devices[0] = channelDevice;
                count = 1;
            }
        }
    }
    // If no device matches, nothing is transferred, out is not written and the call still
    // succeeds.
    if (count > 0 && record.Succeeded() && out) {
        int32_t duplicates = 0;
        list->CheckDuplicates(device, onlyActive != 0, duplicates);
        const uint8_t mark = channelDevice ? channelDevice->GetAutoSelectionMark() : 0;
        // The device carries this channel's autoselection mark only during the transfer; the
        // former mark is put back right after it, whether the transfer worked or not.
        if (channelDevice) channelDevice->SetAutoSelectionMark(c->HasAutoselection() ? 1 : 0);
        record.SetResult(uint32_t(CTransferServer::SERVER2COM(devices, count, network != 0, out)));
        if (channelDevice) channelDevice->SetAutoSelectionMark(mark);
        // The code for duplicates is set last, so the caller can get a non-zero result together
        // with a complete list.
        if (record.Succeeded() && duplicates != 0) record.SetResult(uint32_t(duplicates));
    }
    std::free(devices);
    // Gives back the lock only if this call obtained it.
    if (locked) list->Unlock();
    return int32_t(record.GetHResult());
}

int32_t CToolkit::DoKeyFinder(int32_t device) {
    C_ApiCall record("CToolkit::DoKeyFinder", false);
    record.SetArguments("Device:%d", int(device));
    CDeviceList* list = root_ ? root_->GetDeviceList() : nullptr;
    // The list's return value is used as the HResult unchanged, so without a list the error flag
    // has to be joined to 533 here.
    record.SetHResult(list ? uint32_t(list->DoKeyFinder(device)) : (kResultErrorFlag | 533));
    return int32_t(record.GetHResult());
}

// Selects a device for a channel. The channel's range, the device, its connection and the channel
// itself are tested in turn, and the selection changes only if all of them pass.
int32_t CToolkit::DeviceSelect(int32_t channel, int32_t device, int32_t type, int32_t wlan) {
    C_ApiCall record("CToolkit::DeviceSelect", false);
    record.SetArguments("Channel:%d,Nr:%d,Type:%d,Wlan:%d", int(channel), int(device), int(type),
                        int(wlan));
    CDeviceList* list = root_ ? root_->GetDeviceList() : nullptr;
    CChannelList* channels = root_ ? root_->GetChannelList() : nullptr;
    // The channel's range is checked before the device is looked up.
    if (channel < 0 || !list || !channels || channel > channels->GetCount()) {
        record.SetResult(kCodeInvalid);
        return int32_t(record.GetHResult());
    }
    if (type == 0) device = -1; // the serial VCI
    int32_t found = 0;
    CDevice* d = list->GetDevice(device, false, found);
    // The list's own reason is preferred; kCodeNoDevice stands in if found is still 0.
    if (!d) record.SetResult(uint32_t(found ? found : kCodeNoDevice));
    if (d) {
        CChannel* c = channels->GetChannel(channel);
        // A device that is connected cannot be selected, not even for the channel that already has
        // it.
        if (d->IsConnected())
            record.SetResult(kCodeDeviceConnected);
        else if (!c)
            record.SetResult(kCodeInvalid);
        else
            c->SelectDevice(d, false);
    }
    // Saved only after a successful selection. root_ cannot be null here, because both lists were
    // obtained from it.
    if (record.Succeeded()) root_->PoolDataSave(false, true);
    return int32_t(record.GetHResult());
}

} // namespace tk
