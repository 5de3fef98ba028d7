// The exports that choose the VCI of a channel, connect and disconnect it, run the key finder
// and report whether a channel or a VCI is connected or present; the current and the older
// family side by side.
#include "api_frame.h"
#include "system_update.h"

#include "platform/bstr.h"
#include "tkserver/server_commands.h"
#include "tkserver/toolkit.h"
#include "tkserver/toolkit_server.h"
#include "tkserver/toolkit_ui.h"
#include "vonda/vonda_toolkit.h"

#include <cctype>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <unistd.h>

namespace tk {
namespace {

enum : int32_t {
    kCodeNoKeyFinderDevice = 531,
    kCodeRemoteDeclined = 533,
    kCodeLanguageNotSet = 680,
    kCodeLanguageUnknown = 681
};
// Smaller serial numbers count as no device for the key finder: 999 is turned down, 1000 goes on.
constexpr int32_t kSmallestSerial = 1000;

// The number in a text's leading decimal digits; 0 without any, INT32_MAX when too large.
int32_t leadingNumber(const char* text) {
    // The limit is tested after each digit, so n is at most 2147483647 before the next
    // multiplication and 64 bits are enough. "1234-A" gives 1234; a sign or a leading blank gives
    // 0, since the loop stops at once.
    int64_t n = 0;
    for (const char* p = text; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        n = n * 10 + (*p - '0');
        if (n > INT32_MAX) return INT32_MAX;
    }
    return int32_t(n);
}

// The text as a long number, held within 32 bits.
int32_t longNumber(const char* text) {
    // Unlike leadingNumber, strtol accepts leading blanks and a sign, so "-5" gives -5. Where long
    // has 64 bits, "3000000000" is held at 2147483647 instead of changing its value in the cast.
    const long n = std::strtol(text, nullptr, 10);
    if (n > INT32_MAX) return INT32_MAX;
    if (n < INT32_MIN) return INT32_MIN;
    return int32_t(n);
}

// Serves both select exports. A null number is refused before the server is asked, but a text
// without leading digits goes on as device number 0.
int32_t selectDevice(int32_t channel, const char* number, int32_t type, int32_t wlan,
                     C_ApiCall& record) {
    if (!number) return TkApiRefused(record);
    TkApiConnection server(record, false);
    if (server)
        record.SetHResult(
            uint32_t(server->DeviceSelect(channel, leadingNumber(number), type, wlan)));
    return record.GetPublicResult();
}

// The language set after a fresh connection; its failure, unless the VCI only lacks the
// language, becomes the connection's.
void setLanguageAfterConnect(int32_t channel, C_ApiCall& record) {
    // The language call has a record of its own, so 680 or 681 leaves the successful connection as
    // it was. Any other result is copied over, success included.
    C_ApiCall language;
    TkApiSetValue(channel, SET_LANGUAGE, 0, language);
    const int32_t result = language.GetPublicResult();
    if (result != kCodeLanguageNotSet && result != kCodeLanguageUnknown)
        record.SetResult(uint32_t(result));
}

// Shared by the four connect exports. The mark follows the outcome both ways, so a failed
// reconnect also clears a mark left by an earlier connect.
int32_t connectExport(const char* application, int32_t channel, bool reattach, C_ApiCall& record) {
    const int32_t result = TkApiDeviceConnect(application, channel, reattach, record);
    TkToolkitServer().SetChannel(channel, result == 0);
    return result;
}

int32_t disconnectExport(int32_t channel, C_ApiCall& record) {
    {
        // The inner block ends the server object's life before the channel mark changes. The mark
        // is cleared even when the server gave no connection or the disconnect failed; the record
        // still carries that failure to the caller.
        TkApiConnection server(record, false);
        if (server) record.SetHResult(uint32_t(server->DeviceDisconnect(channel)));
    }
    TkToolkitServer().SetChannel(channel, false);
    return record.GetPublicResult();
}

// A flag of the channel's VCI into *out; 599 for a null out.
int32_t channelFlag(int32_t channel, int32_t command, int32_t* out, C_ApiCall& record) {
    if (!out) return TkApiRefused(record);
    TkApiGetValue(channel, command, out, record);
    return record.GetPublicResult();
}

} // namespace

// Connects and, for a fresh connection on a channel that is not internal, runs the system update
// and then sets the language. Both follow-ups need the record to show success, so a failed update
// also skips the language. The channel mark is not touched here: a caller has to pass the outcome
// to SetChannel itself, as connectExport does.
int32_t TkApiDeviceConnect(const char* application, int32_t channel, bool reattach,
                           C_ApiCall& record) {
    {
        TkApiConnection server(record, true);
        if (!server) return record.GetPublicResult();
        int32_t remote = 0;
        // A failed query does not stop the connection: no question is asked and DeviceConnect is
        // still tried. Only a device known to be remote needs consent, and the answer 0 ends the
        // call with 533 before anything is connected.
        record.SetHResult(uint32_t(server->GetValue(channel, IS_REMOTE_DEVICE, &remote)));
        if (record.Succeeded() && remote != 0 && TkApiAskRemoteConnect() == 0) {
            record.SetResult(kCodeRemoteDeclined);
            return record.GetPublicResult();
        }
        // The wide copy belongs to this function and must last through DeviceConnect, so it is
        // freed only afterwards. A null application stays null instead of becoming an empty text.
        plat::BSTR wide = application ? C_String(application).AllocSysString() : nullptr;
        record.SetHResult(
            uint32_t(server->DeviceConnect(channel, reattach ? 1 : 0, uint32_t(::getpid()), wide)));
        plat::sysFreeString(wide);
        // With reattach set, neither the update nor the language setting is repeated.
        if (!CToolkit::IsInternalChannel(channel) && !reattach) {
            // The automatic system update keeps its outcome in the record.
            if (record.Succeeded()) toolkitSystemUpdate(channel, 0, record);
            if (record.Succeeded()) setLanguageAfterConnect(channel, record);
        }
    }
    // setlocale acts on the whole process, not just this thread. It is reached after a failed
    // DeviceConnect too, but not after the two early returns above.
    if (!CToolkit::IsInternalChannel(channel)) std::setlocale(LC_ALL, "C");
    return record.GetPublicResult();
}
} // namespace tk

using namespace tk;

extern "C" {

// Passes 0 as wlan, the place where VondaToolkitSelectVCI hands over its medium.
VONDA_EXPORT int32_t VondaToolkitSelectDevice(int32_t channel, const char* number, int32_t type) {
    return TkApiGuarded("VondaToolkitSelectDevice", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitSelectDevice", false);
        record.TraceExport("Channel:%d, Number:%d, Type:%d", int(channel),
                           int(number ? leadingNumber(number) : 0), int(type));
        return selectDevice(channel, number, type, 0, record);
    });
}

// The name is read as a number as well: "1234" selects 1234, while a name that starts with a
// letter selects 0.
VONDA_EXPORT int32_t VondaToolkitSelectVCI(const char* name, int32_t type, int32_t medium,
                                           int32_t channel) {
    return TkApiGuarded("VondaToolkitSelectVCI", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitSelectVCI", false);
        record.TraceExport("Name:%d,Type:%d,Media:%d,Channel:%d",
                           int(name ? leadingNumber(name) : 0), int(type), int(medium),
                           int(channel));
        return selectDevice(channel, name, type, medium, record);
    });
}

// Works on the VCI already selected for the channel: its serial number is fetched first, and the
// server then gets the serial instead of the channel. A failed fetch and a serial that is too
// small both end as 531, which replaces the fetch's own error.
VONDA_EXPORT int32_t VondaToolkitKeyFinder(int32_t channel) {
    return TkApiGuarded("VondaToolkitKeyFinder", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitKeyFinder", false);
        record.TraceExport("Channel:%d", int(channel));
        int32_t serial = 0;
        if (!TkApiGetValue(channel, GET_SEL_SN, &serial, record) || serial < kSmallestSerial) {
            record.SetResult(kCodeNoKeyFinderDevice);
            return record.GetPublicResult();
        }
        // Only the low 16 bits of the answer are kept, so 0x80070213 would be recorded as 0x0213,
        // which is 531.
        TkApiConnection server(record, false);
        // The key finder answers the VCI's reply code, or the list's own error.
        if (server) record.SetResult(uint32_t(server->DoKeyFinder(serial)) & 0xFFFF);
        return record.GetPublicResult();
    });
}

VONDA_EXPORT int32_t VondaToolkitConnect(int32_t channel, const char* application) {
    return TkApiGuarded("VondaToolkitConnect", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitConnect", false);
        record.TraceExport("Channel:%d, Application:%s", int(channel), TkApiShown(application));
        return connectExport(application, channel, false, record);
    });
}

// Differs from VondaToolkitConnect only in passing reattach as true, which leaves out the update
// and the language setting.
VONDA_EXPORT int32_t VondaToolkitReconnect(int32_t channel, const char* application) {
    return TkApiGuarded("VondaToolkitReconnect", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitReconnect", false);
        record.TraceExport("Channel:%d, Application:%s", int(channel), TkApiShown(application));
        return connectExport(application, channel, true, record);
    });
}

// Same path as VondaToolkitConnect, but with the two parameters in the opposite order.
VONDA_EXPORT int32_t VondaToolkitConnectTesterToVCI(const char* application, int32_t channel) {
    return TkApiGuarded("VondaToolkitConnectTesterToVCI", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitConnectTesterToVCI", true);
        return connectExport(application, channel, false, record);
    });
}

VONDA_EXPORT int32_t VondaToolkitReConnectTesterToVCI(const char* application, int32_t channel) {
    return TkApiGuarded("VondaToolkitReConnectTesterToVCI", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitReConnectTesterToVCI", true);
        return connectExport(application, channel, true, record);
    });
}

VONDA_EXPORT int32_t VondaToolkitDisconnect(int32_t channel) {
    return TkApiGuarded("VondaToolkitDisconnect", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitDisconnect", false);
        record.TraceExport("Channel:%d", int(channel));
        return disconnectExport(channel, record);
    });
}

// Ends in the same disconnectExport as VondaToolkitDisconnect, so the channel mark is cleared here
// too.
VONDA_EXPORT int32_t VondaToolkitDisconnectTesterFromVCI(int32_t channel) {
    return TkApiGuarded("VondaToolkitDisconnectTesterFromVCI", int32_t(kPublicServerException),
                        [&] {
                            C_ApiCall record("VondaToolkitDisconnectTesterFromVCI", true);
                            return disconnectExport(channel, record);
                        });
}

VONDA_EXPORT int32_t VondaToolkitIsChannelConnected(int32_t channel, int32_t* connected) {
    return TkApiGuarded("VondaToolkitIsChannelConnected", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitIsChannelConnected", true);
        const int32_t result = channelFlag(channel, TOOLKIT_CONNECTED, connected, record);
        // Set after the call because the flag is known only then; a null pointer is shown as 0 and
        // must not be read.
        record.SetArguments("Channel:%d, Connected:%d", int(channel),
                            int(connected ? *connected : 0));
        return result;
    });
}

// Asks for the same TOOLKIT_CONNECTED flag as VondaToolkitIsChannelConnected, without adding
// arguments to the record.
VONDA_EXPORT int32_t VondaToolkitIsToolkitConnected(int32_t channel, int32_t* connected) {
    return TkApiGuarded("VondaToolkitIsToolkitConnected", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitIsToolkitConnected", true);
        return channelFlag(channel, TOOLKIT_CONNECTED, connected, record);
    });
}

VONDA_EXPORT int32_t VondaToolkitIsDevicePresent(int32_t channel, int32_t* present) {
    return TkApiGuarded("VondaToolkitIsDevicePresent", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitIsDevicePresent", true);
        const int32_t result = channelFlag(channel, PRESENT_FLAG, present, record);
        record.SetArguments("Channel:%d,Present:%d", int(channel), int(present ? *present : 0));
        return result;
    });
}

// Reads the same PRESENT_FLAG as VondaToolkitIsDevicePresent; the two differ only in what they
// record.
VONDA_EXPORT int32_t VondaToolkitGetPodVondaPresentFlag(int32_t channel, int32_t* present) {
    return TkApiGuarded("VondaToolkitGetPodVondaPresentFlag", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitGetPodVondaPresentFlag", true);
        return channelFlag(channel, PRESENT_FLAG, present, record);
    });
}

VONDA_EXPORT int32_t VondaToolkitGetConnectionState(const char* serialNumber, int32_t* state) {
    return TkApiGuarded("VondaToolkitGetConnectionState", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitGetConnectionState", true);
        if (!serialNumber || !state) return TkApiRefused(record);
        // The device is named by its serial number, so the channel passed below is -1. The
        // dispatch takes pointers, hence the local copies.
        int32_t serial = longNumber(serialNumber);
        int32_t value = 0;
        TkApiDispatchValues(-1, DEVICE_CONNECTION, &serial, &value, nullptr, TkApiIn(nullptr),
                            TkApiIn(nullptr), TkApiIn(nullptr), record);
        *state = value;
        // By now the state has been written whether or not the dispatch succeeded, so a caller
        // must check the return code before relying on a state of 0.
        record.SetArguments("Device:%ld,State:%d", long(serial), int(value));
        return record.GetPublicResult();
    });
}

} // extern "C"
