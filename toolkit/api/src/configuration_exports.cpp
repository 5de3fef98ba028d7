// The configuration and administration exports: LAN and WLAN settings of the connected VCI with
// the checks made before anything is sent, flags, factory settings, registration, remote
// devices, locking, restart, WLAN mode and region.
#include "api_frame.h"
#include "export_support.h"

#include "platform/timed_wait.h"
#include "tkserver/device_data.h"
#include "tkserver/toolkit.h"
#include "tkserver/toolkit_server.h"
#include "tkserver/server_commands.h"
#include "tkserver/transfer_client.h"
#include "vonda/vonda_toolkit.h"

#include <cstring>
#include <memory>
#include <new>
#include <strings.h>

namespace tk {
namespace {

// Unsigned copies of the public flag values, so that the masks below, including the complement,
// work on uint32_t. The flags become int32_t only when they are stored in a record.
enum : uint32_t {
    kAdhocMode = VONDA_WLAN_ADHOC_MODE,
    kInfraMode = VONDA_WLAN_INFRA_MODE,
    kAdhocPresent = VONDA_WLAN_ADHOC_PRESENT,
    kInfraPresent = VONDA_WLAN_INFRA_PRESENT
};

constexpr uint32_t kFactoryResetPauseMs = 1000;
// One buffer of this size holds the SSID, the encoding and the key in turn. The address size
// leaves room to spare, as a dotted quad needs at most 16 bytes with its terminator.
constexpr size_t kNameBufferSize = 1024;
constexpr size_t kAddressBufferSize = 32;

// The lengths the checks ask for.
constexpr size_t kMinAddress = 7;
// Lengths are counted without the terminator, so a one-character SSID is refused and one of two
// characters passes.
constexpr size_t kMinSsid = 2;
constexpr size_t kMinKey = 5;

// Null counts as length 0, so the checks treat a missing text and an empty one alike.
size_t lengthOf(const char* text) {
    return text ? std::strlen(text) : 0;
}

// A key is needed only when an encoding is given.
bool keyMissing(const char* encoding, const char* key) {
    // With an encoding given, the key "abcd" (4) counts as missing and "abcde" (5) does not.
    // Without an encoding the key is not looked at, so an open network passes.
    return lengthOf(encoding) > 0 && lengthOf(key) < kMinKey;
}

// The checks of one WLAN part: 0 or the code of the first that fails.
int32_t adhocCheck(const char* address, const char* mask, const char* ssid, const char* encoding,
                   const char* key) {
    if (lengthOf(address) < kMinAddress || lengthOf(mask) < kMinAddress)
        return VONDA_ERR_ADHOC_ADDRESS;
    if (lengthOf(ssid) < kMinSsid) return VONDA_ERR_ADHOC_SSID;
    if (keyMissing(encoding, key)) return VONDA_ERR_ADHOC_KEY;
    return 0;
}

// Leaves the address out, because the callers treat a missing one differently:
// VondaToolkitConfigurePodVonda then skips the infrastructure part, while the others answer
// VONDA_ERR_INFRA_ADDRESS.
int32_t infraCheck(const char* ssid, const char* encoding, const char* key) {
    if (lengthOf(ssid) < kMinSsid) return VONDA_ERR_INFRA_SSID;
    if (keyMissing(encoding, key)) return VONDA_ERR_INFRA_KEY;
    return 0;
}

// Any nonzero dhcp makes the address and mask optional. With 0 both must reach the minimum length.
bool infraAddressMissing(int32_t dhcp, const char* address, const char* mask) {
    return dhcp == 0 && (lengthOf(address) < kMinAddress || lengthOf(mask) < kMinAddress);
}

// Sends a caller's record as a configuration command: the record goes to the server as a
// device-data object that lives for the call.
template <class Record>
int32_t TkApiDeviceConfiguration(int32_t command, int32_t channel, Record* record,
                                 C_ApiCall& call) {
    TkApiConnection server(call);
    // Without a server nothing is built or sent, and the record already holds the connection
    // error.
    if (!server) return call.GetPublicResult();
    // Declared after the connection, so it is destroyed before the connection is handed back.
    CDeviceData data;
    // The type of Record picks the overload: Vonda_DEVICE for CONFIGURE_DEVICE, VCIStructEx for
    // the LAN and WLAN commands.
    CTransferClient::FillDeviceData(record, &data);
    call.SetHResult(uint32_t(server->DeviceConfiguration(channel, command, &data)));
    return call.GetPublicResult();
}

// The logical name of the VCI connected on the channel, as the connected-VCI query gives it;
// false when none is connected or the server cannot tell.
bool connectedLogicalName(int32_t channel, C_String& name) {
    // Zeroed, because the struct is released below even when the query fails and may have filled
    // nothing.
    VCIStruct vci{};
    const bool found = VondaToolkitGetConnectedVCI(channel, &vci) == 0;
    // The name is taken before the struct's texts are released. A connected VCI without a name
    // gives an empty text and still counts as found.
    if (found) name = vci.logicalName ? vci.logicalName : "";
    VondaToolkitDeleteVCIStruct(&vci);
    return found;
}

char* writable(const char* text) {
    // The record is only read (into the data object); it never owns these texts.
    return const_cast<char*>(text);
}

// GET_FLAG: the name goes out in a buffer of the given size that receives the server's text.
int32_t getFlag(int32_t channel, const char* name, int32_t* value, size_t bufferSize,
                C_ApiCall& record) {
    // A refusal here comes before *value is cleared, so the caller's value stays as it was.
    if (!name || !value) return TkApiFail(record, kPublicAccessViolation);
    TkApiWorkBuffer buffer(name, bufferSize);
    *value = 0;
    // Sent as 0 and overwritten by the server. It reaches *value only on success; after a failed
    // call the caller reads 0.
    int32_t first = 0;
    if (TkApiDispatchValues(channel, GET_FLAG, &first, nullptr, nullptr, buffer.inOut(),
                            TkApiIn(nullptr), TkApiIn(nullptr), record))
        *value = first;
    return record.GetPublicResult();
}

// FACTORY_RESET with a serial number text, then the pause the VCI needs before it is asked
// again.
int32_t factoryReset(int32_t channel, const char* serial, C_ApiCall& record) {
    // TkApiSetString returns true once the server was reached, whatever it answered, so the pause
    // also follows a reset the server refused. Without a connection there is no pause.
    if (TkApiSetString(channel, FACTORY_RESET, serial, record)) plat::pauseMs(kFactoryResetPauseMs);
    return record.GetPublicResult();
}

int32_t lock(int32_t channel, const char* name, const char* application, const char* reason,
             C_ApiCall& record) {
    // The returned bool can be ignored, since the record holds either the connection error or the
    // server's result. Null texts go out as empty ones.
    TkApiDispatchValues(channel, LOCK_PODLINK, nullptr, nullptr, nullptr, TkApiIn(name),
                        TkApiIn(application), TkApiIn(reason), record);
    return record.GetPublicResult();
}

// Checks the parts that the record's WLAN flags declare present, rebuilds those flags from what
// was checked, writes them back and sends the whole record. A part not declared present is not
// checked at all, so a record without either flag goes out unchecked.
int32_t deviceConfigure(int32_t channel, Vonda_DEVICE* device, C_ApiCall& record) {
    // A record the record functions refuse is unusable too.
    if (!device || device->version != VONDA_DEVICE_VERSION)
        return TkApiFail(record, kPublicAccessViolation);
    // The non-throwing new turns short memory into an error code; an exception would end in the
    // guard's server exception code instead.
    std::unique_ptr<char[]> name(new (std::nothrow) char[kNameBufferSize]);
    std::unique_ptr<char[]> address(new (std::nothrow) char[kAddressBufferSize]);
    std::unique_ptr<char[]> mask(new (std::nothrow) char[kAddressBufferSize]);
    if (!name || !address || !mask) return TkApiFail(record, kDeviceBufferTooSmall);
    // A field that cannot be read counts as empty or 0.
    auto text = [&](int32_t field, char* buffer, size_t size) -> const char* {
        VondadeviceGetText(device, field, 0, buffer, int32_t(size));
        return buffer;
    };
    auto number = [&](int32_t field) {
        int32_t value = 0;
        VondadeviceGetValueLong(device, field, 0, &value);
        return value;
    };
    const uint32_t flags = uint32_t(number(Vonda_DEV_WLAN_FLAGS));
    // Starts at 0 and gains the bits of a part only once its addresses have passed. Mode bits in
    // the caller's flags are therefore not taken over but derived. With both parts present the
    // result is kAdhocPresent, kInfraPresent and kInfraMode.
    uint32_t checked = 0;
    int32_t failed = 0;
    if (flags & kAdhocPresent) {
        text(Vonda_DEV_ADHOC_IP, address.get(), kAddressBufferSize);
        text(Vonda_DEV_ADHOC_MASK, mask.get(), kAddressBufferSize);
        // Address and mask are held in separate buffers because they are tested together.
        if (lengthOf(address.get()) < kMinAddress || lengthOf(mask.get()) < kMinAddress) {
            failed = VONDA_ERR_ADHOC_ADDRESS;
        } else {
            // The name buffer is reused for SSID, encoding and key, so each length has to be taken
            // before the next field is read.
            if (lengthOf(text(Vonda_DEV_ADHOC_SSID, name.get(), kNameBufferSize)) < kMinSsid)
                failed = VONDA_ERR_ADHOC_SSID;
            // The && reads the encoding first and the key only when the encoding is not empty; the
            // key then overwrites the encoding in the same buffer, whose length is no longer
            // needed.
            if (!failed && lengthOf(text(Vonda_DEV_ADHOC_ENCODING, name.get(), kNameBufferSize)) &&
                lengthOf(text(Vonda_DEV_ADHOC_KEY, name.get(), kNameBufferSize)) < kMinKey)
                failed = VONDA_ERR_ADHOC_KEY;
            checked |= kAdhocPresent | kAdhocMode;
        }
    }
    // Skipped after an ad hoc failure, so the first failing check determines the code.
    if ((flags & kInfraPresent) && !failed) {
        text(Vonda_DEV_INFRA_IP, address.get(), kAddressBufferSize);
        text(Vonda_DEV_INFRA_MASK, mask.get(), kAddressBufferSize);
        // The DHCP number comes from the record as well; when it is nonzero, empty address texts
        // are fine.
        if (infraAddressMissing(number(Vonda_DEV_INFRA_DHCP), address.get(), mask.get())) {
            failed = VONDA_ERR_INFRA_ADDRESS;
        } else {
            if (lengthOf(text(Vonda_DEV_INFRA_SSID, name.get(), kNameBufferSize)) < kMinSsid)
                failed = VONDA_ERR_INFRA_SSID;
            if (!failed && lengthOf(text(Vonda_DEV_INFRA_ENCODING, name.get(), kNameBufferSize)) &&
                lengthOf(text(Vonda_DEV_INFRA_KEY, name.get(), kNameBufferSize)) < kMinKey)
                failed = VONDA_ERR_INFRA_KEY;
            // Infrastructure wins the mode when both are configured.
            checked = (checked | kInfraPresent | kInfraMode) & ~uint32_t(kAdhocMode);
        }
    }
    // Done before the failure is answered, so the caller's own record can change even when nothing
    // is sent. Flags that already match are not written again.
    if (checked != flags) VondadevicePutValue(device, Vonda_DEV_WLAN_FLAGS, 0, int32_t(checked));
    if (failed) return TkApiFail(record, failed);
    return TkApiDeviceConfiguration(CONFIGURE_DEVICE, channel, device, record);
}

} // namespace
} // namespace tk

using namespace tk;

extern "C" {

VONDA_EXPORT int32_t VondaToolkitDeviceConfigure(int32_t channel, Vonda_DEVICE* device) {
    return TkApiGuarded("VondaToolkitDeviceConfigure", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitConfigureDevice", true);
        return deviceConfigure(channel, device, record);
    });
}

// Builds a WLAN record from single arguments. logicalNumber must match the logical name of the VCI
// now connected, while logicalName is the name sent with the settings. The ad hoc part is
// mandatory here and the infrastructure part optional.
VONDA_EXPORT int32_t VondaToolkitConfigurePodVonda(
    const char* logicalNumber, const char* logicalName, int32_t infraDhcp, const char* infraAddress,
    const char* infraMask, const char* /*unused6*/, const char* infraSsid,
    const char* infraEncoding, const char* infraKey, const char* radiusServer,
    const char* radiusUser, const char* radiusPassword, const char* adhocAddress,
    const char* adhocMask, const char* /*unused15*/, const char* adhocSsid,
    const char* adhocEncoding, const char* adhocKey, int32_t channel) {
    return TkApiGuarded("VondaToolkitConfigurePodVonda", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitConfigurePodVonda", true);
        auto fail = [&](int32_t code) { return TkApiFail(record, code); };
        if (!logicalNumber || !logicalName) return fail(kPublicAccessViolation);
        C_String connected;
        // Keeps the settings from going to another VCI than the one the caller means. No connected
        // VCI and a different name give the same code.
        if (!connectedLogicalName(channel, connected) || connected != logicalNumber)
            return fail(VONDA_ERR_NOT_CONNECTED_VCI);
        uint32_t flags = VONDA_WLAN_FROM_ARGUMENTS;
        if (const int32_t code =
                adhocCheck(adhocAddress, adhocMask, adhocSsid, adhocEncoding, adhocKey))
            return fail(code);
        // Ad hoc is the mode to begin with; a complete infrastructure part below replaces it.
        flags |= kAdhocPresent | kAdhocMode;
        // The infrastructure part counts as given with DHCP or with both addresses. With dhcp 0
        // and an empty mask it is left out without an error, and its SSID and key are not checked.
        if (infraDhcp != 0 ||
            (lengthOf(infraAddress) >= kMinAddress && lengthOf(infraMask) >= kMinAddress)) {
            if (const int32_t code = infraCheck(infraSsid, infraEncoding, infraKey))
                return fail(code);
            // The ad hoc part stays marked present; only its mode bit gives way, as one mode is
            // selected.
            flags = (flags | kInfraPresent | kInfraMode) & ~uint32_t(kAdhocMode);
        }
        // Depends on the user name alone, whether or not the infrastructure part counted as given.
        if (lengthOf(radiusUser) > 0) flags |= VONDA_WLAN_RADIUS_USER;
        // Zeroed, so members not set below, such as the MAC addresses, stay null. The struct
        // borrows the caller's texts and must not go to VondaToolkitDeleteVCIStruct, which would
        // release memory it does not own.
        VCIStructEx vci{};
        vci.logicalName = writable(logicalName);
        vci.wlan.flags = int32_t(flags);
        VCIWlanInfra& infra = vci.wlan.infra;
        infra.DHCP = infraDhcp;
        infra.Address.ipAdress = writable(infraAddress);
        infra.Address.subnetMask = writable(infraMask);
        infra.SSID = writable(infraSsid);
        infra.encoding = writable(infraEncoding);
        infra.key = writable(infraKey);
        infra.user.RADIUS = writable(radiusServer);
        infra.user.username = writable(radiusUser);
        infra.user.password = writable(radiusPassword);
        VCIWlanAdhoc& adhoc = vci.wlan.adhoc;
        adhoc.Address.ipAdress = writable(adhocAddress);
        adhoc.Address.subnetMask = writable(adhocMask);
        adhoc.SSID = writable(adhocSsid);
        adhoc.encoding = writable(adhocEncoding);
        adhoc.key = writable(adhocKey);
        return TkApiDeviceConfiguration(CONFIG_WLAN, channel, &vci, record);
    });
}

// Takes the settings as a struct whose flags say which parts are present. Neither part is
// mandatory: without a present flag nothing is checked and the record is sent with the flags as
// given.
VONDA_EXPORT int32_t VondaToolkitConfigurePodVondaEx(int32_t /*unused*/, const char* logicalName,
                                                     const VCIWlanEx* wlan, int32_t channel) {
    return TkApiGuarded("VondaToolkitConfigurePodVondaEx", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitConfigurePodVonda", true);
        auto fail = [&](int32_t code) { return TkApiFail(record, code); };
        if (!logicalName || !wlan) return fail(kPublicAccessViolation);
        // Worked on as a copy, because the caller's struct is const and must keep its flags.
        uint32_t flags = uint32_t(wlan->flags);
        const VCIWlanAdhoc& adhoc = wlan->adhoc;
        const VCIWlanInfra& infra = wlan->infra;
        if (flags & kAdhocPresent) {
            if (const int32_t code = adhocCheck(adhoc.Address.ipAdress, adhoc.Address.subnetMask,
                                                adhoc.SSID, adhoc.encoding, adhoc.key))
                return fail(code);
            // Fills in ad hoc mode only when the caller chose no mode; a mode already set is kept
            // at this point.
            if ((flags & (kAdhocMode | kInfraMode)) == 0) flags |= kAdhocMode;
        }
        if (flags & kInfraPresent) {
            // Infrastructure takes the mode even if the caller asked for ad hoc: present flags for
            // both parts plus kAdhocMode end as both present flags plus kInfraMode.
            flags = (flags | kInfraMode) & ~uint32_t(kAdhocMode);
            // Unlike the export with single arguments, a present infrastructure part without DHCP
            // and without addresses is an error here.
            if (infraAddressMissing(infra.DHCP, infra.Address.ipAdress, infra.Address.subnetMask))
                return fail(VONDA_ERR_INFRA_ADDRESS);
            if (const int32_t code = infraCheck(infra.SSID, infra.encoding, infra.key))
                return fail(code);
        }
        VCIStructEx vci{};
        vci.logicalName = writable(logicalName);
        // Copies the pointers, not the texts, so the caller's strings must live until the call
        // returns. The flags are replaced after this copy, since it would overwrite them.
        vci.wlan = *wlan;
        vci.wlan.flags = int32_t(flags);
        // The MAC addresses are the VCI's own, never configured.
        vci.wlan.infra.Address.macAddress = nullptr;
        vci.wlan.adhoc.Address.macAddress = nullptr;
        return TkApiDeviceConfiguration(CONFIG_WLAN, channel, &vci, record);
    });
}

// The address selects one of three cases, compared without regard to case. "DHCP" sends DHCP 1
// with empty addresses, "AUTO" sends DHCP 0 with empty addresses, and any other text is sent as a
// fixed address with its mask and gateway.
VONDA_EXPORT int32_t VondaToolkitSetPodVondaLANParameters(const char* address, const char* mask,
                                                          const char* gateway, int32_t channel) {
    return TkApiGuarded(
        "VondaToolkitSetPodVondaLANParameters", int32_t(kPublicServerException), [&] {
            C_ApiCall record("VondaToolkitSetPodVondaLANParameters", false);
            // Traced before the null check and before the keywords blank the arguments, so the
            // trace shows what the caller passed, even for a refused call.
            record.TraceExport("Channel:%d,IP:%s,Mask:%s,Gateway:%s", int(channel),
                               TkApiShown(address), TkApiShown(mask), TkApiShown(gateway));
            if (!address) return TkApiFail(record, kPublicAccessViolation);
            VCIStructEx vci{};
            // "dhcp" and "Dhcp" match as well. The result is kept because the block below serves
            // both keywords and needs it to tell them apart.
            const bool dhcp = ::strcasecmp(address, "DHCP") == 0;
            if (dhcp || ::strcasecmp(address, "AUTO") == 0) {
                vci.lan.DHCP = dhcp ? 1 : 0;
                // The mask and gateway passed with a keyword are dropped. Empty texts are sent in
                // their place, not null.
                address = mask = gateway = "";
            }
            vci.lan.Address.ipAdress = writable(address);
            vci.lan.Address.subnetMask = writable(mask);
            vci.lan.gateway = writable(gateway);
            return TkApiDeviceConfiguration(CONFIG_LAN, channel, &vci, record);
        });
}

// Needs no name check of its own: the flag text goes as it is to the shared set-string helper,
// which also gives the public result.
VONDA_EXPORT int32_t VondaToolkitDeviceSetFlag(int32_t channel, const char* flag) {
    return TkApiGuarded("VondaToolkitDeviceSetFlag", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitDeviceSetFlag", true);
        return TkApiSetStringResult(channel, SET_FLAG, flag, record);
    });
}

// Sends the same SET_FLAG command as VondaToolkitDeviceSetFlag, but takes the channel last and
// ignores the middle argument.
VONDA_EXPORT int32_t VondaToolkitSetPodVondaFlag(const char* flag, int32_t /*unused*/,
                                                 int32_t channel) {
    return TkApiGuarded("VondaToolkitSetPodVondaFlag", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitSetPodVondaFlag", true);
        return TkApiSetStringResult(channel, SET_FLAG, flag, record);
    });
}

VONDA_EXPORT int32_t VondaToolkitDeviceGetFlag(int32_t channel, const char* name, int32_t* value) {
    return TkApiGuarded("VondaToolkitDeviceGetFlag", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitDeviceGetFlag", true);
        // The buffer has to hold the name and the text that comes back: "ABC" gives 2 * 3 + 2 = 8
        // bytes. A null name counts as length 0 here, so the size can be computed before getFlag
        // refuses it.
        const int32_t result = getFlag(channel, name, value, 2 * lengthOf(name) + 2, record);
        // Set after the call, so that the trace can show the value that was read.
        record.SetArguments("Channel:%d, Flag:%s, Value:%d", int(channel), TkApiShown(name),
                            value ? int(*value) : 0);
        return result;
    });
}

VONDA_EXPORT int32_t VondaToolkitGetPodVondaFlag(const char* name, int32_t channel,
                                                 int32_t* value) {
    return TkApiGuarded("VondaToolkitGetPodVondaFlag", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitGetPodVondaFlag", true);
        // One byte less than in VondaToolkitDeviceGetFlag: "ABC" gives 7 bytes, and an empty name
        // still gets 1 byte for its terminator.
        const int32_t result = getFlag(channel, name, value, 2 * lengthOf(name) + 1, record);
        record.SetArguments("Flag: %s, Value: %d)", TkApiShown(name), value ? int(*value) : 0);
        return result;
    });
}

// Needs no serial number from the caller: it asks the server for the one selected on the channel
// and resets with that.
VONDA_EXPORT int32_t VondaToolkitDeviceFactoryReset(int32_t channel) {
    return TkApiGuarded("VondaToolkitDeviceFactoryReset", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitDeviceFactoryReset", true);
        int32_t serial = 0;
        // Ends here when the server cannot be reached; the record then holds the connection error
        // and no reset is sent.
        if (!TkApiGetValue(channel, GET_SEL_SN, &serial, record)) return record.GetPublicResult();
        C_String text;
        // GET_SEL_SN delivers a number while FACTORY_RESET takes a text, hence the conversion.
        text.SetLong(long(serial));
        return factoryReset(channel, text.GetData(), record);
    });
}

// Runs the same reset as VondaToolkitDeviceFactoryReset, but with the caller's serial text, which
// is passed on unchanged and may be null.
VONDA_EXPORT int32_t VondaToolkitSetFactorySettings(const char* serial, int32_t channel) {
    return TkApiGuarded("VondaToolkitSetFactorySettings", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitSetFactorySettings", true);
        return factoryReset(channel, serial, record);
    });
}

// The device is named by its serial number, not by a connection, so the command is sent with -1 in
// place of a channel.
VONDA_EXPORT int32_t VondaToolkitDeviceDeRegister(const char* serial) {
    return TkApiGuarded("VondaToolkitDeviceDeRegister", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitDeviceDeRegister", false);
        record.TraceExport("Serial:%s", TkApiShown(serial));
        return TkApiSetStringResult(-1, DEREGISTER_DEVICE, serial, record);
    });
}

// Sends the same command as VondaToolkitDeviceDeRegister; the two differ in how they trace the
// call.
VONDA_EXPORT int32_t VondaToolkitDeRegisterPodVonda(const char* serial) {
    return TkApiGuarded("VondaToolkitDeRegisterPodVonda", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitDeRegisterPodVonda", true);
        return TkApiSetStringResult(-1, DEREGISTER_DEVICE, serial, record);
    });
}

VONDA_EXPORT int32_t VondaToolkitSetRemoteDevice(const char* serial, const char* address,
                                                 const char* location, int32_t activate) {
    return TkApiGuarded("VondaToolkitSetRemoteDevice", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitSetRemoteDevice", false);
        record.TraceExport("Serial:%s, IP:%s, Location:%s, Activate:%d", TkApiShown(serial),
                           TkApiShown(address), TkApiShown(location), int(activate));
        // All three texts are required. Without this check TkApiDispatchValues would send a null
        // one as an empty text.
        if (!serial || !address || !location) return TkApiFail(record, kPublicAccessViolation);
        // A local is needed because the glue writes the server's value back through the pointer;
        // what comes back is not used.
        int32_t flag = activate;
        TkApiDispatchValues(-1, SET_REMOTE_DEVICE, &flag, nullptr, nullptr, TkApiIn(serial),
                            TkApiIn(address), TkApiIn(location), record);
        return record.GetPublicResult();
    });
}

// Null texts are not refused: the trace shows them as <NULL> and the server receives empty ones.
VONDA_EXPORT int32_t VondaToolkitDeviceLock(int32_t channel, const char* name,
                                            const char* application, const char* reason) {
    return TkApiGuarded("VondaToolkitDeviceLock", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitDeviceLock", false);
        record.TraceExport("Channel:%d, Name:%s, App:%s, Reason:%s", int(channel), TkApiShown(name),
                           TkApiShown(application), TkApiShown(reason));
        return lock(channel, name, application, reason, record);
    });
}

// Shares lock() with VondaToolkitDeviceLock; here the channel comes last.
VONDA_EXPORT int32_t VondaToolkitLockPodVonda(const char* name, const char* application,
                                              const char* reason, int32_t channel) {
    return TkApiGuarded("VondaToolkitLockPodVonda", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitLockPodVonda", true);
        return lock(channel, name, application, reason, record);
    });
}

VONDA_EXPORT int32_t VondaToolkitRestartDevice(int32_t channel) {
    return TkApiGuarded("VondaToolkitRestartDevice", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitRestartDevice", false);
        record.TraceExport("Channel:%d", int(channel));
        // The glue for values needs a number, so a fixed 0 goes along with the command.
        return TkApiSetValueResult(channel, RESTART_DEVICE, 0, record);
    });
}

// Reads with WLAN_MODE_DEVICE, the same command VondaToolkitSetPodlinkWLANMode writes with, so a
// change to it affects both.
VONDA_EXPORT int32_t VondaToolkitGetWLANMode(int32_t channel, int32_t* mode) {
    return TkApiGuarded("VondaToolkitGetWLANMode", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitGetWLANMode", true);
        return TkApiGetValueResult(channel, WLAN_MODE_DEVICE, mode, record);
    });
}

// The mode is passed to the server as given; no range is checked here.
VONDA_EXPORT int32_t VondaToolkitSetPodlinkWLANMode(int32_t mode, int32_t channel) {
    return TkApiGuarded("VondaToolkitSetPodlinkWLANMode", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitSetPodlinkWLANMode", true);
        return TkApiSetValueResult(channel, WLAN_MODE_DEVICE, mode, record);
    });
}

// Differs from VondaToolkitSetPodlinkWLANMode only in the command, WLAN_MODE_BOTH. The mode comes
// before the channel, the reverse of VondaToolkitGetWLANMode, and as both are int32_t the compiler
// does not notice a swap.
VONDA_EXPORT int32_t VondaToolkitSetWLANMode(int32_t mode, int32_t channel) {
    return TkApiGuarded("VondaToolkitSetWLANMode", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitSetWLANMode", true);
        return TkApiSetValueResult(channel, WLAN_MODE_BOTH, mode, record);
    });
}

// Takes no channel from the caller and sends -1, as does the setter below.
VONDA_EXPORT int32_t VondaToolkitGetTesterWLANMode(int32_t* mode) {
    return TkApiGuarded("VondaToolkitGetTesterWLANMode", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitGetTesterWLANMode", true);
        return TkApiGetValueResult(-1, WLAN_MODE_TESTER, mode, record);
    });
}

// Must keep the command and the -1 of VondaToolkitGetTesterWLANMode, so that a mode set here is
// the one read there.
VONDA_EXPORT int32_t VondaToolkitSetTesterWLANMode(int32_t mode) {
    return TkApiGuarded("VondaToolkitSetTesterWLANMode", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitSetTesterWLANMode", true);
        return TkApiSetValueResult(-1, WLAN_MODE_TESTER, mode, record);
    });
}

VONDA_EXPORT int32_t VondaToolkitGetRegion(int32_t channel, char** region) {
    return TkApiGuarded("VondaToolkitGetRegion", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitGetRegion", true);
        // Refused before the server is asked, since there would be nowhere to put the text.
        if (!region) return TkApiFail(record, kPublicAccessViolation);
        // On success *region is a copy the caller frees with VondaToolkitDeleteChar; on failure it
        // is null. The bool is not needed, as the record holds the result in either case.
        TkApiGetString(channel, WLAN_REGION, region, record);
        return record.GetPublicResult();
    });
}

// Writes with the WLAN_REGION command that VondaToolkitGetRegion reads with; the text is not
// compared with a list of regions here.
VONDA_EXPORT int32_t VondaToolkitSetRegion(int32_t channel, const char* region) {
    return TkApiGuarded("VondaToolkitSetRegion", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitSetRegion", true);
        return TkApiSetStringResult(channel, WLAN_REGION, region, record);
    });
}

// Answers kDeviceNotSupported without contacting the server. Neither argument is used, so *status
// keeps whatever the caller had in it.
VONDA_EXPORT int32_t VondaToolkitGetWLANLinkStatus(int32_t /*channel*/, int32_t* /*status*/) {
    return TkApiGuarded("VondaToolkitGetWLANLinkStatus", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitGetWLANLinkStatus", true);
        return TkApiFail(record, kDeviceNotSupported);
    });
}

} // extern "C"
