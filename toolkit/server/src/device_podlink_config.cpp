// The LAN and WLAN configuration of a network VCI and its logical number, from the wanted

#include "multicast_search.h"
// configuration of a device data object. Nothing is stored on the PC.
#include "device_podlink_call.h"

#include "platform/clock.h"
#include "platform/timed_wait.h"
#include "tkcommon/c_ip_config.h"
#include "tkcommon/c_syslog.h"
#include "tkcommon/tk_trace.h"
#include "tkserver/device_data.h"
#include "tkserver/multicast.h"
#include "tkserver/server_commands.h"
#include "tkserver/server_root.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace tk {
namespace {

// Most of these are result codes of this file's own steps, so a caller can tell which step
// stopped. kCommitted differs: it is the reply of the WLAN commit that announces a network
// restart.
constexpr int32_t kNotPodlink = 191;
constexpr int32_t kRefused = 301;
constexpr int32_t kCommitted = 180;
constexpr int32_t kLanFailed = 751;
constexpr int32_t kWlanCommitFailed = 752;
constexpr int32_t kInfraSsidFailed = 753;
constexpr int32_t kAdhocSsidFailed = 754;
constexpr int32_t kInfraAddressFailed = 755;
constexpr int32_t kAdhocAddressFailed = 756;
constexpr int32_t kInfraKeyFailed = 757;
constexpr int32_t kAdhocKeyFailed = 723;
constexpr int32_t kAdhocModeFailed = 758;
constexpr int32_t kInfraModeFailed = 759;
// Bits in the WLAN flags word, tested separately, so 0x03000000 asks for both blocks at once.
constexpr uint32_t kWlanAdhocBlock = 0x01000000;
constexpr uint32_t kWlanInfraBlock = 0x02000000;
constexpr int32_t kModeAdhoc = 1;
constexpr int32_t kModeInfra = 2;
constexpr uint32_t kAfterClearMs = 500;
constexpr uint32_t kSearchAfterCommitMs = 3000;
// Must outlast the whole WLAN restart: 10000 ms of pause plus up to 80000 ms of waiting makes
// 90000, which leaves 10000 ms to spare.
constexpr uint32_t kWlanHoldOffMs = 100000;
constexpr uint32_t kWlanRestartMs = 10000;
constexpr uint32_t kWlanComeBackMs = 80000;
constexpr int32_t kLanCasts = 0x11; // multicast and broadcast on LAN
constexpr int32_t kMacChars = 23;
constexpr int32_t kMacDigits = 12;

using TextReader = int32_t (IDeviceData::*)(TextOut);

// The getter is passed as a member pointer so that one helper serves all text fields. Its return
// code is dropped: if it leaves the pointer null the result is an empty string, which the callers
// treat as not set. The string is taken over before the BSTR is freed.
C_String readText(IDeviceData* data, TextReader read) {
    plat::BSTR text = nullptr;
    (data->*read)(&text);
    const C_String out = text ? C_String(text) : C_String();
    plat::sysFreeString(text);
    return out;
}

// The value starts at 0, so a getter that writes nothing counts as a flag that is off.
int16_t readFlag(IDeviceData* data, int32_t (IDeviceData::*read)(ShortOut)) {
    int16_t value = 0;
    (data->*read)(&value);
    return value;
}

// Both ends are handled apart because shifting a 32-bit value by 32 is undefined in C++. A prefix
// of 24 shifts by 8 and gives 0xFFFFFF00.
uint32_t maskOf(int32_t prefix) {
    if (prefix <= 0) return 0;
    if (prefix >= 32) return 0xFFFFFFFFu;
    return 0xFFFFFFFFu << (32 - prefix);
}

// The address with its prefix length as the VCI takes it ("a.b.c.d/nn"); empty when there is
// no address. A host mask (prefix 32) leaves no network and is refused with 301.
C_String addressWithPrefix(C_String address, const C_String& mask, int32_t& result, uint32_t& ip,
                           int32_t& prefix) {
    address.Trim();
    if (address.IsEmpty()) return C_String();
    C_IpConfig parsed;
    parsed.SetAddress(address);
    if (parsed.GetIp() == 0) return C_String();
    parsed.SetMask(mask);
    if (parsed.GetPrefixLength() == 32) {
        result = kRefused;
        return C_String();
    }
    ip = parsed.GetIp();
    prefix = parsed.GetPrefixLength();
    return parsed.GetIpWithPrefix();
}

// "WEP" when the encoding's second character is "E", any other text means WPA.
bool isWep(const C_String& encoding) {
    // The length is checked before the second character is read, so empty or one-letter text falls
    // to WPA. The comparison is case sensitive.
    return encoding.GetLength() >= 2 && encoding.GetData()[1] == 'E';
}

void postponeDiscovery() {
    if (CMulticast* mc = TkRootMulticast()) mc->PostponePass();
}

// Expects twelve characters without separators. A MAC written with colons has 17 and would count
// as no WLAN hardware, as does one of all zeros.
bool usableWlanMac(const char* mac) {
    return std::strlen(mac) == size_t(kMacDigits) && std::strcmp(mac, "000000000000") != 0;
}

} // namespace

// Handles the three configuration commands and leaves others to the base class. The VCI must be
// connected, answer the status refresh and be in working state 1 before anything is sent.
// CONFIGURE_DEVICE runs logical number, WLAN and LAN in that order and stops at the first failure.
int32_t CDevice_Podlink::DispatchConfiguration(int32_t command, IDeviceData* configuration) {
    if (command != CONFIG_LAN && command != CONFIG_WLAN && command != CONFIGURE_DEVICE)
        return CDevice::DispatchConfiguration(command, configuration);
    if (!connected_) return kDeviceNotConnected;
    const int32_t status = RefreshConnectionStatus(false);
    if (!TkIsReplySuccess(status)) return status;
    if (workingState_ != 1) return kDeviceNotReserved;
    // Without a configuration the call amounts to a check: it returns the refreshed status and
    // changes nothing.
    if (!configuration) return status;
    // No search may run while the VCI changes its network.
    postponeDiscovery();
    setCastMode();

    int32_t result = kDeviceOk;
    int32_t number = 0;
    bool reset = false;
    if (command == CONFIG_LAN) {
        result = SetConfiguration_LAN(configuration, reset);
    } else {
        result = logicalNumberStep(configuration, number);
        if (command == CONFIG_WLAN) {
            if (!podlinkFlag_)
                result = kNotPodlink;
            else if (TkIsReplySuccess(result))
                result = SetConfiguration_WLAN(configuration);
        } else {
            // LAN goes last because its commit ends the reservation of the connection that the
            // earlier steps use. On a device without podlinkFlag_ the WLAN step returns kDeviceOk,
            // so LAN still runs.
            if (TkIsReplySuccess(result)) result = SetConfiguration_WLAN(configuration);
            if (TkIsReplySuccess(result)) result = SetConfiguration_LAN(configuration, reset);
        }
    }
    // Taken over even if a later WLAN or LAN step failed, because the VCI has already accepted the
    // number.
    if (number > 0) logicalNumber_ = number;
    // The VCI restarted its network: it no longer holds the reservation of the old connection.
    if (reset) commConnResetStatus();
    return result;
}

// number stays 0 unless the VCI accepted the new name, and the caller relies on that. An empty
// name means no change and is a success, while text that does not start with a number of at least
// 1 is rejected before anything is sent.
int32_t CDevice_Podlink::logicalNumberStep(IDeviceData* configuration, int32_t& number) {
    number = 0;
    const C_String text = readText(configuration, &IDeviceData::GetLogicalName);
    if (text.IsEmpty()) return kDeviceOk;
    const long wanted = std::strtol(text, nullptr, 10);
    if (wanted < 1) return kDeviceNotThisDevice;
    const int32_t code = commSystemSetName(text);
    if (TkIsReplySuccess(code)) number = int32_t(wanted);
    return code;
}

// Sends address and gateway, commits them, then brings the cached address data in line. reset
// becomes true only after a successful commit and tells the caller that the reservation is gone.
int32_t CDevice_Podlink::SetConfiguration_LAN(IDeviceData* configuration, bool& reset) {
    reset = false;
    const uint32_t storedAddress = address_;
    // Starts from the known prefix, which is kept if the address after the commit cannot be found
    // out.
    int32_t prefix = answer_.prefixLength;
    const bool dhcp = readFlag(configuration, &IDeviceData::GetLanDhcp) != 0;
    int32_t result = kDeviceOk;
    uint32_t fixed = 0;
    C_String text;
    // AUTO wins when both flags are set. In both automatic cases fixed stays 0, which later makes
    // addressAfterCommit ask the network.
    if (readFlag(configuration, &IDeviceData::GetLanAuto) != 0)
        text = "AUTO";
    else if (dhcp)
        text = "DHCP";
    else
        text = addressWithPrefix(readText(configuration, &IDeviceData::GetLanIpAddress),
                                 readText(configuration, &IDeviceData::GetLanSubnetMask), result,
                                 fixed, prefix);
    C_String change;
    bool changed = false;
    if (!text.IsEmpty()) {
        change.Append(" LAN-IP: ").Append(text);
        changed = true;
        result = commLanSetIpAddr(text);
    }
    // A refused address or a failed send also skips the gateway.
    if (!dhcp && TkIsReplySuccess(result)) {
        const C_String gateway = readText(configuration, &IDeviceData::GetLanGateway);
        // Shorter than any dotted address: nothing to set.
        if (gateway.GetLength() > 6) {
            change.Append(" LAN-Gateway: ").Append(gateway);
            result = commLanSetGateway(gateway);
        }
    }
    uint32_t address = storedAddress;
    if (changed && TkIsReplySuccess(result)) {
        TK_SYSLOG_EVENT("running", "CDevice_Podlink::SetConfiguration_LAN", "ConfigLAN", change,
                        false);
        // Discovery is put off again because the WLAN step of CONFIGURE_DEVICE may have run for
        // well over 10 seconds since the first time.
        postponeDiscovery();
        WaitKeepaliveIdle();
        result = commLanCommit();
        if (TkIsReplySuccess(result)) {
            reset = true;
            address = addressAfterCommit(fixed, prefix);
        }
    }
    // Whichever LAN call failed, the caller sees 751, and the cached address data stays as it was.
    if (!TkIsReplySuccess(result)) return kLanFailed;
    // The next answer may still come from before the restart.
    ignoreCounter_ = 1;
    if (reset && address != storedAddress) {
        // address_, netmask_ and the stored answer describe the same address and must change
        // together. If the VCI was not found, address is 0 and the stored text becomes empty.
        address_ = address;
        answer_.prefixLength = prefix;
        netmask_ = maskOf(prefix);
        C_String dotted;
        if (address) dotted.FormatIpAddress(address);
        dotted.CopyTo(answer_.address, int32_t(sizeof answer_.address));
    }
    return result;
}

// Returns 0 when the new address is unknown. prefix is changed only when the search finds the VCI.
uint32_t CDevice_Podlink::addressAfterCommit(uint32_t fixed, int32_t& prefix) {
    if (fixed) return fixed;
    // DHCP or a link-local address: only the VCI knows it, once it is up again.
    plat::pauseMs(kSearchAfterCommitMs);
    std::vector<VciDeviceAnswer> answers(kSearchRoom);
    const int32_t n = vciMulticastSearch(serialNumber_, 1, answers.data(), kSearchRoom, nullptr,
                                         nullptr, kLanCasts);
    // Anything but exactly one answer for this serial number leaves the address open.
    if (n != 1) return 0;
    // Ends the text inside its buffer before it is parsed as a string, whatever the answer
    // contained.
    answers[0].address[sizeof answers[0].address - 1] = 0;
    UpdateFromMulticastData(answers[0]);
    C_IpConfig found;
    found.SetAddress(answers[0].address);
    prefix = answers[0].prefixLength;
    return found.GetIp();
}

// Sends region, then the ad hoc block, then the infrastructure block, then the mode, and commits
// once at the end. Locals shared with the lambdas carry the state: result holds the last reply,
// mode the last block with an address, and sent whether a commit is needed.
int32_t CDevice_Podlink::SetConfiguration_WLAN(IDeviceData* configuration) {
    if (!podlinkFlag_) return kDeviceOk;
    uint32_t flags = 0;
    configuration->GetWlanFlags(&flags);
    const bool adhoc = (flags & kWlanAdhocBlock) != 0;
    const bool infra = (flags & kWlanInfraBlock) != 0;
    if (!adhoc && !infra) return kDeviceOk;
    bool sent = false;
    int32_t result = kDeviceOk;
    // With both blocks wanted, the old WLAN settings are cleared first. The clearing counts as
    // sent, so it is committed even if no address follows.
    if (adhoc && infra) {
        if (!TkIsReplySuccess(commWlanClear())) return kWlanCommitFailed;
        plat::pauseMs(kAfterClearMs);
        sent = true;
    }
    char mac[kMacChars + 1] = "";
    result = commWlanGetMacAddr(mac, kMacChars + 1);
    if (!TkIsReplySuccess(result)) return result;
    // A VCI without WLAN hardware takes no WLAN settings.
    if (!usableWlanMac(mac)) return result;
    C_String general(" MAC:"), infraLog, adhocLog;
    general.Append(mac);

    C_String region = readText(configuration, &IDeviceData::GetWlanRegion);
    region.Trim();
    if (!region.IsEmpty()) {
        general.Append(" Region:").Append(region);
        result = commWlanSetRegion(region);
        if (!TkIsReplySuccess(result)) return result;
        sent = true;
    }

    // The key of one block and its selection; the log names the encoding only.
    auto setKey = [&](int32_t mode, const C_String& encoding, const C_String& key, C_String& log) {
        const bool wep = isWep(encoding);
        log.Append(" ENCODING:").Append(wep ? "WEP" : "WPA");
        // The type depends on block and encoding: infrastructure uses 1 for WEP and 16 for WPA, ad
        // hoc uses 2 and 32.
        const int32_t type = mode == kModeInfra ? (wep ? 1 : 16) : (wep ? 2 : 32);
        int32_t code = commWlanSetKey(type, key);
        if (!TkIsReplySuccess(code)) return code;
        // An empty key is still sent, then "NONE" is selected. The digit in the key name is not
        // the mode number: infrastructure is mode 2 but uses the names ending in 1.
        const char* name = key.IsEmpty()        ? "NONE"
                           : mode == kModeInfra ? (wep ? "WEPKEY1" : "PSKKEY1")
                                                : (wep ? "WEPKEY2" : "PSKKEY2");
        return commWlanSelectKey(mode, name);
    };

    // One block: its address, then its key and SSID when an address was sent.
    struct Block {
        int32_t mode;
        TextReader encoding, key, ssid;
        int32_t addressFailed, keyFailed, ssidFailed;
    };
    int32_t mode = 0;
    // Returns the code for the caller to check. A failure that addressWithPrefix left in result is
    // reported here as the block's address failure, so that call must come first.
    auto configureBlock = [&](const Block& b, const C_String& text, C_String& log) {
        if (!text.IsEmpty()) {
            log.Append(" IP:").Append(text);
            mode = b.mode;
            result = commWlanSetIpAddr(b.mode, text);
            sent = true;
        }
        if (!TkIsReplySuccess(result)) return b.addressFailed;
        // True when this block sent no address. If ad hoc sent one and infrastructure has none,
        // mode is still 1 here and the infrastructure key and SSID are skipped.
        if (mode != b.mode) return result;
        if (!TkIsReplySuccess(setKey(b.mode, readText(configuration, b.encoding),
                                     readText(configuration, b.key), log)))
            return b.keyFailed;
        const C_String ssid = readText(configuration, b.ssid);
        log.Append(" SSID:").Append(ssid);
        result = commWlanSetEssid(b.mode, ssid);
        return TkIsReplySuccess(result) ? result : b.ssidFailed;
    };
    if (adhoc) {
        C_String address = readText(configuration, &IDeviceData::GetWlanAdhocIpAddress);
        address.Trim();
        TkTrace(kTraceDebug1, "Set AdHoc-IP >>%s<<", address.GetData());
        uint32_t ip = 0;
        int32_t prefix = 0;
        const C_String text = addressWithPrefix(
            address, readText(configuration, &IDeviceData::GetWlanAdhocSubnetMask), result, ip,
            prefix);
        // The initialisers must follow the field order of Block: the three readers share one type
        // and the three codes another, so a swap would compile unnoticed.
        const Block block{kModeAdhoc,
                          &IDeviceData::GetWlanAdhocEncoding,
                          &IDeviceData::GetWlanAdhocKey,
                          &IDeviceData::GetWlanAdhocSsid,
                          kAdhocAddressFailed,
                          kAdhocKeyFailed,
                          kAdhocSsidFailed};
        const int32_t code = configureBlock(block, text, adhocLog);
        if (!TkIsReplySuccess(code)) return code;
    }
    // Runs after ad hoc, so when both blocks have an address, mode ends as 2 and infrastructure
    // wins.
    if (infra) {
        C_String text;
        uint32_t ip = 0;
        int32_t prefix = 0;
        if (readFlag(configuration, &IDeviceData::GetWlanInfraDhcp) != 0)
            text = "DHCP";
        else
            text = addressWithPrefix(readText(configuration, &IDeviceData::GetWlanInfraIpAddress),
                                     readText(configuration, &IDeviceData::GetWlanInfraSubnetMask),
                                     result, ip, prefix);
        const Block block{kModeInfra,
                          &IDeviceData::GetWlanInfraEncoding,
                          &IDeviceData::GetWlanInfraKey,
                          &IDeviceData::GetWlanInfraSsid,
                          kInfraAddressFailed,
                          kInfraKeyFailed,
                          kInfraSsidFailed};
        const int32_t code = configureBlock(block, text, infraLog);
        if (!TkIsReplySuccess(code)) return code;
    }
    // The block that sent an address last decides the mode.
    if (mode != 0) {
        result = commWlanSetMode(mode);
        if (!TkIsReplySuccess(result))
            return mode == kModeAdhoc ? kAdhocModeFailed : kInfraModeFailed;
        general.Append(mode == kModeAdhoc ? " MODE:adhoc" : " MODE:infrastructure");
    }
    // Nothing was cleared and neither region nor address was sent, so the commit and its long
    // restart wait are spared.
    if (!sent) return result;

    const char* function = "CDevice_Podlink::SetConfiguration_WLAN";
    // Logged only once the settings before the commit were accepted; the earlier error returns
    // leave no entry.
    TK_SYSLOG_EVENT("running", function, "ConfigWLAN", general, false);
    if (!infraLog.IsEmpty())
        TK_SYSLOG_EVENT("running", function, "ConfigWLAN Infra", infraLog, false);
    if (!adhocLog.IsEmpty())
        TK_SYSLOG_EVENT("running", function, "ConfigWLAN Adhoc", adhocLog, false);
    WaitKeepaliveIdle();
    // The device stays visible and the keep-alive quiet while the VCI takes the settings.
    updateHoldOff_ = uint32_t(plat::monoMs()) + kWlanHoldOffMs;
    result = commWlanCommit();
    // Only this reply leads to the wait, and the outcome of the wait then replaces it as the
    // result. Other success codes are returned unchanged.
    if (result == kCommitted) {
        // The VCI restarts its network.
        plat::pauseMs(kWlanRestartMs);
        result = WaitAfterBoot(kWlanComeBackMs, true);
    } else if (!TkIsReplySuccess(result)) {
        result = kWlanCommitFailed;
    }
    // Each path after the commit passes here. A return added above this line would leave the
    // hold-off in place.
    updateHoldOff_ = 0;
    return result;
}

} // namespace tk
