/*
 * Keeps the server's picture of one network VCI, fed by multicast answers and by the Zephra
 * finder. Both feeds mark the device visible, take over number, serial and address under the
 * device lock, and let applyReportedState bring the working state into line. Visibility counts
 * down between sightings, and at zero the address data is dropped. Calls to the VCI library use
 * the device's own handle when it is connected, or else a temporary one that cmdFillCommParameter
 * points at the VCI. The last answer is kept in answer_, from which the getters for medium, power
 * source and MAC addresses read.
 */
#include "tkserver/device_podlink.h"

#include "device_podlink_call.h"

#include "platform/clock.h"
#include "tkcommon/c_api_call.h"
#include "tkcommon/c_ip_config.h"
#include "tkcommon/c_syslog.h"
#include "tkcommon/tk_trace.h"
#include "tkserver/configuration.h"
#include "tkserver/multicast.h"
#include "tkserver/server_root.h"
#include "tkserver/zephra_find.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace tk {
namespace {

constexpr uint32_t kFactoryAddress = 0xAC1D7F81;      // 172.29.127.129
constexpr uint32_t kUnidentifiedAddress = 0xA9FEFF2A; // 169.254.255.42
constexpr int32_t kDiscoveryWlan = 2;
constexpr uint32_t kMulticastLockMs = 10;
constexpr uint32_t kFinderLockMs = 500;
constexpr int32_t kHwInfoSize = 300;

uint32_t tickCount() {
    return uint32_t(plat::monoMs());
}

// Turns a prefix length into a netmask, so 24 gives 0xFFFFFF00, or 255.255.255.0. The ends are
// handled apart because shifting a 32-bit value by 32 is undefined in C++.
uint32_t maskOf(int32_t prefix) {
    if (prefix <= 0) return 0;
    if (prefix >= 32) return 0xFFFFFFFFu;
    return 0xFFFFFFFFu << (32 - prefix);
}

// Maps the states 1 to 5 in an answer to 0 to 4, and anything else to 6. The value 5 never comes
// from here; UpdateFromMulticast and UpdateFromZphFind set it themselves.
int32_t reportedStateOf(int32_t vciState) {
    switch (vciState) {
    case 1:
        return 0;
    case 2:
        return 1;
    case 3:
        return 2;
    case 4:
        return 3;
    case 5:
        return 4;
    default:
        return 6;
    }
}

// Gives 0 for LAN, 1 for WLAN in a known mode (1 or 2) and 3 for WLAN in any other mode.
int32_t mediumOf(const VciDeviceAnswer& a) {
    if (a.discoveryMedium != kDiscoveryWlan) return 0;
    return a.wlanMode == 1 || a.wlanMode == 2 ? 1 : 3;
}

const char* mediumWord(int32_t medium) {
    return medium == 0 ? "LAN" : medium == 1 ? "WLAN" : "unknown";
}

// As much of the text as fits, always terminated, the rest of the field zero.
void copyText(char* to, size_t room, const char* from) {
    // room must be at least 1, since room - 1 would otherwise wrap to a huge length.
    std::memset(to, 0, room);
    std::memcpy(to, from, strnlen(from, room - 1));
}

} // namespace

std::string TkDottedAddress(uint32_t a) {
    char s[16];
    std::snprintf(s, sizeof s, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
    return s;
}

// Handles of this class trace through the toolkit.
int32_t TkPodlinkTraceCallback(int32_t kind, const char* text, int32_t length, const char*, int32_t,
                               int32_t, const char*) {
    return CDevice_Podlink::PodlinkTrace(kind, text, length);
}

CDevice_Podlink::CDevice_Podlink() : CDevice(kDeviceNetwork) {}

CDevice_Podlink::~CDevice_Podlink() {
    // An exception that left a destructor would end the process, so it is swallowed here.
    try {
        if (handle_) vciDataDeinit(handle_);
    } catch (...) {
    }
    handle_ = nullptr;
    std::memset(&answer_, 0, sizeof answer_);
}

// Start value for pingCounter_ when a device appears or changes its address: -1 if a ping time is
// configured, and 2 if it is not or there is no configuration.
int32_t CDevice_Podlink::freshPingCounter() const {
    IServerRoot* root = TkGetServerRoot();
    CConfiguration* c = root ? root->GetConfiguration() : nullptr;
    return c && c->values.pingTime > 0 ? -1 : 2;
}

// A count of zero or less also forgets the address, the netmask and the last answer, so a device
// that comes back starts with fresh data.
void CDevice_Podlink::SetVisibility(int32_t count) {
    visibility_ = count;
    if (count <= 0) {
        address_ = 0;
        netmask_ = 0;
        std::memset(&answer_, 0, sizeof answer_);
    }
}

// MarkVisible sets the count to 2, so a device without new sightings is dropped on the second
// call. Nothing is counted while the tick count is still below updateHoldOff_; a hold-off of 0
// means none.
void CDevice_Podlink::DecrementVisibility() {
    if (updateHoldOff_ > 0 && updateHoldOff_ > tickCount()) return;
    if (visibility_ > 0) --visibility_;
    if (visibility_ <= 0) SetVisibility(visibility_);
}

void CDevice_Podlink::ResetVisibility() {
    C_ApiCall call("CDevice_Podlink::ResetVisibility", true);
    call.SetArguments("SN: %ld", long(serialNumber_));
    // A connection that still holds needs no search; the status query comes with the
    // connection code.
    if (connected_ && workingState_ >= 1 && workingState_ <= 3) return;
    IServerRoot* root = TkGetServerRoot();
    CMulticast* mc = root ? root->GetMulticast() : nullptr;
    if (mc && serialNumber_ > 0) mc->updateVciTable(logicalNumber_, 1);
}

int32_t CDevice_Podlink::GetPartType() {
    if (!podlinkFlag_) return 3;
    return IsZephraDevice() ? 4 : 1;
}

int32_t CDevice_Podlink::GetPowerSource() {
    // The bits are tested in order of priority: with 0x8 and 0x2 both set, the answer is Ethernet.
    const uint32_t f = answer_.flags;
    if (f & 0x8) return kPowerEthernet;
    if (f & 0x2) return kPowerExternal;
    if (f & 0x4) return kPowerBattery;
    return kPowerUnknown;
}

int32_t CDevice_Podlink::GetWorkingState() {
    if (!IsVisible()) return 6;
    // Working state 0 falls through to the reported state, so a device that is idle here but
    // reported as 2 shows 2.
    return workingState_ != 0 ? workingState_ : reportedState_;
}

// A pending deregistration gives 2 and wins over everything else. Numbers 1 to 999 give 1. Number
// 0 gives 1 only for part types 1 and 3 with an address other than their factory address; the rest
// give 0.
int32_t CDevice_Podlink::GetConfigurationState() {
    if (deregistrationTime_ > 0) return 2;
    if (logicalNumber_ >= 1 && logicalNumber_ <= 999) return 1;
    if (logicalNumber_ == 0 && address_ != 0) {
        const int32_t part = GetPartType();
        if ((part == 1 || part == 3) && address_ != factoryAddress()) return 1;
    }
    return 0;
}

uint32_t CDevice_Podlink::factoryAddress() {
    return GetPartType() == 1 ? kFactoryAddress : kUnidentifiedAddress;
}

// The flags behind this choice come from SetBoardCode. The Zephra test precedes the Tarrow test,
// so a device that meets both gets 61.
int32_t CDevice_Podlink::GetUpdateBoardCode() const {
    if (!podlinkFlag_ || isUnidentifiedSerial(serialNumber_)) return 26;
    if (IsZephraDevice()) return 61;
    if (tarrowFlag_) return 36;
    return 25;
}

// serialNumber_ must be set before this call, because an unidentified serial overrides the code
// with 26. Otherwise 36 sets both flags, 43 sets the Podlink flag and bcValue_, and 26 or 38
// clears both flags.
void CDevice_Podlink::SetBoardCode(int32_t code) {
    if (isUnidentifiedSerial(serialNumber_)) {
        podlinkFlag_ = false;
        tarrowFlag_ = false;
        bcValue_ = 0;
        boardCode_ = 26;
    } else {
        podlinkFlag_ = code != 26 && code != 38;
        tarrowFlag_ = code == 36;
        boardCode_ = code;
        bcValue_ = code == 43 ? 43 : 0;
    }
    TkTrace(kTraceDebug4, "SetBoardCode: %d (%06ld) -> Podlink:%d Tarrow:%d BC:%d", int(code),
            long(serialNumber_), podlinkFlag_ ? 1 : 0, tarrowFlag_ ? 1 : 0, int(bcValue_));
}

void CDevice_Podlink::SetHwVersion(int32_t v) {
    hwVersion_ = v;
    UpdateHwVersionFlag();
}

// Depends on podlinkFlag_, so SetBoardCode must run first. With the flag set, version 208 is the
// first to give 1; without it, the serial range decides, both ends included.
void CDevice_Podlink::UpdateHwVersionFlag() {
    hwVersionFlag_ = 0;
    if ((podlinkFlag_ && hwVersion_ > 207) ||
        (!podlinkFlag_ && serialNumber_ >= 180000 && serialNumber_ <= 209999))
        hwVersionFlag_ = 1;
}

// answer_.prefixLength must be filled in before the call, as the netmask is computed from it. The
// ping counter restarts only when the address really changes. traceFormat must take a string and
// two integers, in that order.
void CDevice_Podlink::takeAddress(const char* text, const char* traceFormat) {
    C_IpConfig ip;
    ip.SetAddress(text);
    if (ip.GetIp() != address_) {
        address_ = ip.GetIp();
        TkTrace(kTraceDebug3, traceFormat, text, int(logicalNumber_), int(serialNumber_));
        pingCounter_ = freshPingCounter();
    }
    netmask_ = maskOf(answer_.prefixLength);
}

// Copies under answerLock_, so that an answer arriving meanwhile cannot mix old and new bytes.
// strnlen bounds the read in case the field is full and has no terminator.
C_String CDevice_Podlink::GetLanMac() const {
    std::lock_guard<std::mutex> g(answerLock_);
    return C_String(
        std::string(answer_.text7, strnlen(answer_.text7, sizeof answer_.text7)).c_str());
}

C_String CDevice_Podlink::GetWlanMac() const {
    std::lock_guard<std::mutex> g(answerLock_);
    return C_String(
        std::string(answer_.text8, strnlen(answer_.text8, sizeof answer_.text8)).c_str());
}

int32_t CDevice_Podlink::UpdateFromMulticastData(const VciDeviceAnswer& answer) {
    {
        std::lock_guard<std::mutex> g(answerLock_);
        answer_ = answer;
        // These fields are read as C strings below, so they are terminated here, whatever the
        // answer held.
        answer_.serial[sizeof answer_.serial - 1] = 0;
        answer_.address[sizeof answer_.address - 1] = 0;
        answer_.status[sizeof answer_.status - 1] = 0;
    }
    // The serial number comes first because SetBoardCode and the hardware version flag both use
    // it.
    serialNumber_ = int32_t(std::strtol(answer_.serial, nullptr, 10));
    // A Zephra device that already has a number keeps it, and the stored answer is changed to
    // match. Other devices take the number from the answer.
    if (IsZephraDevice() && logicalNumber_ != 0) {
        answer_.number = logicalNumber_;
        answer_.boardCode = 61;
    } else {
        logicalNumber_ = answer_.number;
    }
    SetBoardCode(answer_.boardCode);
    // Zero counts as not given, so a version that QueryHwVersion found earlier is kept.
    if (answer_.hardwareVersion != 0) SetHwVersion(answer_.hardwareVersion);

    // An answer without an address leaves the known address and medium as they are.
    if (answer_.address[0]) {
        takeAddress(answer_.address, "CDevice_Podlink::UpdateFromMulticastData, IP (%s) changed, "
                                     "reinit ping counter (%02d,%06d)");
        const int32_t medium = mediumOf(answer_);
        if (medium != accessMedium_) {
            accessMedium_ = medium;
            TK_SYSLOG_EVENT("running", "CDevice_Podlink::UpdateFromMulticastData",
                            "Ethernet medium changed", mediumWord(medium), false);
        }
    }
    reportedState_ = reportedStateOf(answer_.state);

    const char* rc = answer_.status[0] ? std::strstr(answer_.status, "RC:") : nullptr;
    int32_t c[3] = {0, 0, 0};
    // All three counters must parse: "RC:3P1Q2" gives 3, 1 and 2. roaming_ is updated only
    // together with the log entry, so unchanged counters are not logged again and nothing moves
    // while the log is off.
    if (C_SysLog::GetMode() != kSysLogOff && rc &&
        std::sscanf(rc, "RC:%dP%dQ%d", &c[0], &c[1], &c[2]) == 3 &&
        (c[0] != roaming_[0] || c[1] != roaming_[1] || c[2] != roaming_[2])) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "No:%02d SN:%06d PlugCount:%d RoamingFromPlug:%d RoamingByQuality:%d",
                      int(logicalNumber_), int(serialNumber_), int(c[0]), int(c[1]), int(c[2]));
        TK_SYSLOG_EVENT("running", "CDevice_Podlink::UpdateFromMulticastData", "RoamingCounter",
                        text, false);
        std::memcpy(roaming_, c, sizeof roaming_);
    }
    return serialNumber_;
}

void CDevice_Podlink::GetRoamingCounters(int32_t& plug, int32_t& fromPlug,
                                         int32_t& byQuality) const {
    plug = roaming_[0];
    fromPlug = roaming_[1];
    byQuality = roaming_[2];
}

// A reported 0 or 5 while the working state is 1 to 3 ends the connection. The assignment comes
// last, so the reported state is what remains afterwards.
void CDevice_Podlink::applyReportedState() {
    if (reportedState_ == workingState_) return;
    // The VCI no longer holds this PC's reservation.
    if ((reportedState_ == 0 || reportedState_ == 5) && workingState_ >= 1 && workingState_ <= 3)
        CmdDisconnect(true);
    workingState_ = reportedState_;
}

int32_t CDevice_Podlink::UpdateFromMulticast(const VciDeviceAnswer& answer, bool lock) {
    // The sighting is recorded before the lock is tried, so a busy device stays visible even when
    // its data is skipped.
    SetAnnounceTime(true);
    const bool becameVisible = MarkVisible();
    deregistrationTime_ = 0;
    if (lock && !Lock("UpdateFromMulticast", kMulticastLockMs)) {
        TkTrace(kTraceDebug3,
                "CDevice_Podlink::UpdateFromMulticast, can't access device (%02d,%06d)",
                int(logicalNumber_), int(serialNumber_));
        return 0;
    }
    // Each ignored answer uses up one count. Like a failed lock, this returns 0 instead of the
    // serial number.
    if (ignoreCounter_ >= 1) {
        --ignoreCounter_;
        if (lock) Unlock();
        TkTrace(kTraceDebug3, "CDevice_Podlink::UpdateFromMulticast, ignore data (%02d,%06d)",
                int(logicalNumber_), int(serialNumber_));
        return 0;
    }
    UpdateFromMulticastData(answer);
    // A WLAN device that would be free but has isLan set is shown as 5. This must come before
    // applyReportedState, which acts on the value.
    if (accessMedium_ == 1 && answer_.isLan && reportedState_ == 0) reportedState_ = 5;
    applyReportedState();
    // While connected, the names already stored are kept.
    if (!connected_) {
        // The client that holds the VCI, as the VCI names it.
        answer_.clientName[sizeof answer_.clientName - 1] = 0;
        answer_.applicationName[sizeof answer_.applicationName - 1] = 0;
        answer_.freeText[sizeof answer_.freeText - 1] = 0;
        testerName_ = answer_.clientName;
        // The free text stands in only if the application name is empty and there is free text to
        // use.
        applicationName_ = answer_.applicationName[0] || !answer_.freeText[0]
                               ? answer_.applicationName
                               : answer_.freeText;
    }
    if (lock) Unlock();
    // Asks for the hardware version once the device comes back into view with none known;
    // QueryHwVersion handles the request later.
    if (becameVisible && !hwQueryRequest_ && hwVersion_ == 0) hwQueryRequest_ = true;
    return serialNumber_;
}

int32_t CDevice_Podlink::UpdateFromZphFind(const ZephraFinderEntry& entry) {
    MarkVisible();
    deregistrationTime_ = 0;
    // A connected device is only marked visible; its numbers and address stay untouched.
    if (connected_) return serialNumber_;
    if (!Lock("CDevice_Podlink::UpdateFromZphFind", kFinderLockMs)) {
        TkTrace(kTraceDebug1, "CDevice_Podlink::UpdateFromZphFind, can't lock device (%02d,%06d)",
                int(logicalNumber_), int(serialNumber_));
        return 0;
    }
    logicalNumber_ = entry.logicalNumber;
    serialNumber_ = entry.serialNumber;
    // The extra byte guarantees a terminator, because the entry's field may be filled to its end.
    char address[sizeof entry.address + 1];
    std::memcpy(address, entry.address, sizeof entry.address);
    address[sizeof entry.address] = 0;
    if (address[0]) {
        copyText(answer_.address, sizeof answer_.address, address);
        // The finder entry supplies no prefix here, so 24 is assumed, which takeAddress turns into
        // 255.255.255.0. It must be set before that call.
        answer_.prefixLength = 24;
        answer_.discoveryMedium = 1;
    }
    answer_.number = logicalNumber_;
    std::snprintf(answer_.serial, sizeof answer_.serial, "%06ld", long(serialNumber_));
    takeAddress(answer_.address, "CDevice_Podlink::UpdateFromZphFind, IP (%s) changed, reinit "
                                 "ping counter (%02d,%06d)");
    accessMedium_ = 0;
    // Tested again because the first test ran before the lock was held. Entry state 1 becomes 0, 2
    // stays 2 and all others become 5.
    if (!connected_) {
        reportedState_ = entry.state == 1 ? 0 : entry.state == 2 ? 2 : 5;
        applyReportedState();
    }
    Unlock();
    return serialNumber_;
}

// Returns true only if the count was exactly 0, which is also when the ping counter restarts.
bool CDevice_Podlink::MarkVisible() {
    const bool was0 = visibility_ == 0;
    if (was0) pingCounter_ = freshPingCounter();
    visibility_ = 2;
    return was0;
}

void CDevice_Podlink::SetRemoteAddress(bool remote, const char* address, const char* name) {
    C_IpConfig ip;
    ip.SetAddress(address ? address : "");
    address_ = ip.GetIp();
    remote_ = remote;
    location_ = name ? name : "";
}

int32_t CDevice_Podlink::GetIpText(char* buffer, int32_t size) const {
    if (!buffer || size < 1) return 0;
    std::string text;
    // Address, slash, netmask and terminator need up to 15 + 1 + 15 + 1 = 32 bytes; an address
    // alone needs 16. Below 16 bytes the text stays empty instead of being cut. With no address, a
    // large enough buffer gets 0.0.0.0.
    if (address_ != 0 && size >= 32)
        text = TkDottedAddress(address_) + "/" + TkDottedAddress(netmask_);
    else if (size >= 16)
        text = TkDottedAddress(address_);
    copyText(buffer, size_t(size), text.c_str());
    return int32_t(std::strlen(buffer));
}

C_String CDevice_Podlink::GetMediumText() const {
    if (answer_.discoveryMedium != kDiscoveryWlan) return "LAN";
    if (answer_.wlanMode == 2) return "WLAN(I)";
    if (answer_.wlanMode == 1) return "WLAN(A)";
    return "unkown";
}

int32_t CDevice_Podlink::GetWlanModeCode() const {
    if (!podlinkFlag_ || answer_.discoveryMedium != kDiscoveryWlan) return 0;
    return answer_.wlanMode == 2 ? 2 : answer_.wlanMode == 1 ? 1 : 3;
}

// Tells a handle which VCI to talk to, by address if known, then by serial number, then by colour
// number. Returns false if there is none of these, and the handle must not be used for a call
// then.
bool CDevice_Podlink::cmdFillCommParameter(VciHandle handle) {
    if (!handle) {
        TkTrace(kTraceError, "CDevice_Podlink::cmdFillCommParameter no valid handle");
        return false;
    }
    if (address_ == 0) {
        IServerRoot* root = TkGetServerRoot();
        CMulticast* mc = root ? root->GetMulticast() : nullptr;
        const int32_t serial = serialNumber_, logical = logicalNumber_;
        // The search key is the serial number if positive, then the logical number including 0,
        // and 255 if neither is usable.
        const int32_t key = serial > 0 ? serial : logical >= 0 ? logical : 255;
        if (mc) mc->DoPerformMC(key, 3);
    }
    // address_ is read again here because the search above may have filled it in.
    if (address_ != 0) {
        const std::string ip = TkDottedAddress(address_);
        vciDataSetVciIpAddress(handle, ip.c_str());
        TkTrace(kTraceDebug2, "CDevice_Podlink::cmdFillCommParameter use IP %s", ip.c_str());
        return true;
    }
    if (serialNumber_ != 0) {
        char serial[16];
        std::snprintf(serial, sizeof serial, "%06d", int(serialNumber_));
        vciDataSetSerialNumber(handle, serial);
        TkTrace(kTraceDebug2, "CDevice_Podlink::cmdFillCommParameter use serialnumber %s", serial);
        return true;
    }
    if (logicalNumber_ >= 1) {
        vciDataSetColorNumber(handle, logicalNumber_);
        TkTrace(kTraceDebug2, "CDevice_Podlink::cmdFillCommParameter use colorcode %d",
                int(logicalNumber_));
        return true;
    }
    TkTrace(kTraceError, "CDevice_Podlink::cmdFillCommParameter get no parameters");
    return false;
}

// Runs only on a pending request and an unknown version. Returns true only if a real version was
// read; the request is cleared whatever the outcome, so a failure is not retried until a new
// request is made.
bool CDevice_Podlink::QueryHwVersion() {
    if (IsZephraDevice() || !hwQueryRequest_ || hwVersion_ != 0) return false;
    bool changed = false;
    VciHandle h = vciDataInit();
    if (h) {
        vciDataSetFnTrace(h, TkPodlinkTraceCallback);
        if (cmdFillCommParameter(h)) {
            // The extra byte keeps the text terminated even if the library fills all 300 bytes.
            char text[kHwInfoSize + 1] = {};
            const int32_t code = commSystemGetHwInfo(h, text, kHwInfoSize);
            if (code <= 199) {
                SetHwVersion(int32_t(std::strtol(text, nullptr, 10)));
                changed = hwVersion_ != 0;
            } else if (code > 300 && code != 306) {
                // A VCI error: asking again would give the same answer. A ping failure may not.
                SetHwVersion(-1);
            }
        }
        vciDataDeinit(h);
    }
    hwQueryRequest_ = false;
    return changed;
}

// Returns 191 for devices without the Podlink flag and passes Zephra devices to their own finder,
// with 0 if there is no finder.
int32_t CDevice_Podlink::RunKeyFinder() {
    if (!podlinkFlag_) return 191;
    if (IsZephraDevice()) {
        IServerRoot* root = TkGetServerRoot();
        CZephraConnectFind* finder = root ? root->GetZephraFind() : nullptr;
        return finder ? finder->ExecuteKeyfinder(serialNumber_) : 0;
    }
    CPodlinkCall c(*this, "RunKeyFinder", true);
    // The connection's own handle is borrowed and must stay open. The handle made further down
    // belongs to this call and is closed before returning.
    if (connected_ && handle_) {
        c.Count();
        vciToolKeyFinder(handle_);
        return c.Take(handle_);
    }
    VciHandle h = vciDataInit();
    if (!h) return c.Store(200);
    vciDataSetFnTrace(h, TkPodlinkTraceCallback);
    // 200 is the result when no handle can be made or cmdFillCommParameter finds nothing to
    // identify the VCI.
    int32_t code = 200;
    if (cmdFillCommParameter(h)) {
        vciToolKeyFinder(h);
        code = c.Take(h);
    } else {
        c.Store(code);
    }
    vciDataDeinit(h);
    return code;
}

bool CDevice_Podlink::CmdGetNetworkInterfaces(bool full, C_IpConfig& lan, C_IpConfig& infra,
                                              C_IpConfig& adhoc, int32_t& wlanMode) {
    C_ApiCall call("CDevice_Podlink::CmdGetNetworkInterfaces", false);
    TkTrace(kTraceDebug4, "CDevice_Podlink::CmdGetNetworkInterfaces: Full=%d Connected=%d",
            full ? 1 : 0, connected_ ? 1 : 0);
    lan.Clear();
    infra.Clear();
    adhoc.Clear();
    wlanMode = 0;
    // Only a full request on a connected device asks the VCI. All others are answered from the
    // last stored answer, without network traffic.
    if (full && connected_) return queryNetworkInterfaces(lan, infra, adhoc, wlanMode);
    lan.SetMac(GetLanMac().GetData());
    if (podlinkFlag_) {
        infra.SetMac(GetWlanMac().GetData());
        adhoc.SetMac(GetWlanMac().GetData());
    }
    C_IpConfig* target = &lan;
    // The address belongs to the interface through which the VCI was found: mode 2 fills infra,
    // mode 1 fills adhoc. With any other WLAN mode target is null and no interface gets the
    // address.
    if (podlinkFlag_ && answer_.discoveryMedium == kDiscoveryWlan)
        target = answer_.wlanMode == 2 ? &infra : answer_.wlanMode == 1 ? &adhoc : nullptr;
    if (target) {
        target->SetIp(address_);
        target->SetPrefixLength(answer_.prefixLength);
    }
    if (podlinkFlag_ && (answer_.wlanMode == 1 || answer_.wlanMode == 2))
        wlanMode = answer_.wlanMode;
    return true;
}

int32_t CDevice_Podlink::PodlinkTrace(int32_t kind, const char* text, int32_t length) {
    if (!text) return 0;
    // A length below 1 means the text is zero-terminated. With a positive length exactly that many
    // bytes are read, so no terminator is needed. Returns 0 if there is nothing to write and 1
    // after writing.
    if (length < 1) length = int32_t(std::strlen(text));
    if (length < 1) return 0;
    char label[64];
    switch (kind) {
    case 1:
        std::snprintf(label, sizeof label, "SEND %6d : ", int(length));
        break;
    case 2:
        std::snprintf(label, sizeof label, "RECV %6d : ", int(length));
        break;
    case 3:
        std::snprintf(label, sizeof label, "SEND BUFFER %d bytes: ", int(length));
        break;
    case 4:
        std::snprintf(label, sizeof label, "SOCKET      : ");
        break;
    case 5:
        std::snprintf(label, sizeof label, "MODULE ENTRY: ");
        break;
    case 6:
        std::snprintf(label, sizeof label, "MODULE LEAVE: ");
        break;
    case 7:
        std::snprintf(label, sizeof label, "DEBUG ONLY  : ");
        break;
    case 9:
    case 10:
        std::snprintf(label, sizeof label, "MULTICAST   : ");
        break;
    case 99:
        std::snprintf(label, sizeof label, "ERROR        : ");
        break;
    default:
        std::snprintf(label, sizeof label, "TRACE %4d bytes: ", int(length));
        break;
    }
    std::string line = std::string("DLL ") + label;
    line.append(text, size_t(length));
    TkTraceText(11, line.c_str());
    return 1;
}

} // namespace tk
