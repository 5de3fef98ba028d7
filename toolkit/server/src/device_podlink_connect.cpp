// Connecting, attaching, disconnecting and keeping alive the command connection of a network
// VCI.
#include "device_podlink_call.h"

#include "platform/clock.h"
#include "platform/local_time.h"
#include "platform/timed_wait.h"
#include "tkcommon/c_ip_config.h"
#include "tkcommon/c_syslog.h"
#include "tkcommon/tk_trace.h"
#include "tkserver/configuration.h"
#include "tkserver/device_list.h"
#include "tkserver/handshake.h"
#include "tkserver/multicast.h"
#include "tkserver/server_root.h"
#include "tkserver/tester_network.h"
#include "tkserver/zephra_find.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>

namespace tk {
namespace {

// Reply codes with a meaning of their own in this code. 501 answers a second connect, 200 is the
// connect result while no handle could be prepared, 533 marks a VCI refused for its serial number,
// and 160 and 152 are keepalive answers that change the working state.
constexpr int32_t kAlreadyConnected = 501;
constexpr int32_t kNoTarget = 200;
constexpr int32_t kMayNotBeUsed = 533;
constexpr int32_t kUserProcessReady = 160;
constexpr int32_t kApplicationEnded = 152;
constexpr uint32_t kAfterReadyMs = 250;
constexpr int32_t kBatteryChannel = 111; // VIB
constexpr long kLowBatteryMv = 6500;
constexpr int32_t kStatusChars = 128;
// Together with the pause below this bounds WaitKeepaliveIdle: 15 checks of 1000 ms give up after
// about 15 seconds.
constexpr int32_t kKeepaliveChecks = 15;
constexpr uint32_t kKeepaliveCheckMs = 1000;
constexpr const char* kVersionFile = "/_system/update/VERSION.TXT";

// Both ends belong to the range: 180000 and 189999 are refused, 190000 is not. cmdAttach asks with
// the number the VCI itself reported, once the attach has succeeded.
bool isRefusedSerial(int32_t serial) {
    return serial >= 180000 && serial <= 189999;
}

// The public codes of a connection that the network broke.
bool isNetworkFailure(int32_t code) {
    // The code is translated before the comparison, so callers pass the raw result of an exchange.
    // 748, 749 and 750 count as network failures.
    const int32_t pub = TkPublicCodeOf(uint32_t(code));
    return pub >= 748 && pub <= 750;
}

// An event-log record, or while the event log is off a line of the network log; true when
// either took it.
bool logEventOrNetwork(const char* function, const char* what, const char* text, bool failure) {
    // The event log has precedence, and the network log receives the bare text without function
    // and subject. The return value tells logNetworkFailure whether its longer dump would have a
    // record to belong to.
    if (C_SysLog::Event("running", function, what, text, failure, __FILE__, __LINE__)) return true;
    if (!TkTraceActive(kTraceNetworkLog)) return false;
    TkTrace(kTraceNetworkLog, "%s", text);
    return true;
}

// The DST shift of the local time zone in minutes (0 for a zone without one).
int32_t daylightShiftMinutes(int year) {
    // Compares the UTC offset at noon on 1 January with that on 1 July. With offsets of 3600 and
    // 7200 seconds the difference is 3600, which gives 60 minutes.
    long offsets[2] = {0, 0};
    const int months[2] = {0, 6};
    for (int i = 0; i < 2; ++i) {
        std::tm t{};
        t.tm_year = year - 1900;
        t.tm_mon = months[i];
        t.tm_mday = 1;
        t.tm_hour = 12;
        // A negative value leaves it to mktime to find out whether DST is in force on that day.
        // With 0 the summer date would be read as standard time.
        t.tm_isdst = -1;
        const std::time_t s = std::mktime(&t);
        std::tm local{};
        localtime_r(&s, &local);
        offsets[i] = local.tm_gmtoff;
    }
    // South of the equator January has the larger offset and the difference is negative, hence the
    // absolute value below.
    const long shift = offsets[1] - offsets[0];
    return int32_t((shift < 0 ? -shift : shift) / 60);
}

// The VCI's clock: the local time read as standard time, less the daylight bias (the negative
// DST shift).
int32_t vciClockSeconds() {
    const plat::LocalTime now = plat::localNow();
    std::tm t{};
    t.tm_year = now.year - 1900;
    t.tm_mon = now.month - 1;
    t.tm_mday = now.day;
    t.tm_hour = now.hour;
    t.tm_min = now.minute;
    t.tm_sec = now.second;
    // Forces the wall-clock fields to be read as standard time even in summer, so mktime applies
    // no DST correction of its own.
    t.tm_isdst = 0;
    const int32_t daylightBias = -daylightShiftMinutes(now.year);
    // Subtracting a negative bias adds the shift: with a shift of 60 minutes the bias is -60 and
    // the result is mktime plus 3600 seconds. The shift is that of the zone, so it is added in
    // winter as well.
    return int32_t(std::mktime(&t) - 60L * daylightBias);
}

// The handshake's exchanges on the attached handle, counted like every wrapper call.
class AuthSender final : public IAuthCommandSender {
  public:
    // Borrows the device and the handle without owning either. The sender is a local of cmdAttach
    // and must not outlive the handle.
    AuthSender(CDevice_Podlink& device, VciHandle handle) : device_(device), handle_(handle) {}
    int32_t SendSecurityAuth(const std::string& argument, std::string& replyText) override {
        CPodlinkCall c(device_, "SecurityAuth", false);
        // Starts out empty, so an exchange that writes nothing hands back an empty text. The text
        // is passed on whatever the result, which means the returned code has to be looked at
        // first.
        char reply[kAuthReplyMaxChars + 1] = "";
        TkPodlinkSend(c, handle_, false, [&](VciHandle h) {
            vciSecurityAuth(h, argument.c_str(), reply, sizeof reply);
        });
        replyText = reply;
        return c.Result();
    }

  private:
    CDevice_Podlink& device_;
    VciHandle handle_;
};

} // namespace

// Prepares a new handle, attaches through cmdAttach and calls the base class only after a
// successful attach; the base result then replaces that of the attach. The lock is held from the
// handle change to the end, which keeps CmdDisconnect from freeing the handle in between. An
// existing connection is left untouched.
int32_t CDevice_Podlink::CmdConnect(const char* testerName, const char* applicationName,
                                    bool reattach, bool checkMode, bool internal) {
    C_ApiCall call("CDevice_Podlink::CmdConnect", true);
    call.SetArguments("Tester:%s App:%s Reattach:%d CheckMode:%d Internal:%d",
                      testerName ? testerName : "", applicationName ? applicationName : "",
                      reattach ? 1 : 0, checkMode ? 1 : 0, internal ? 1 : 0);
    if (connected_) {
        call.SetResult(kAlreadyConnected);
        return kAlreadyConnected;
    }
    connectionLock_.Lock("CDevice_Podlink::CmdConnect");
    // A failed attempt leaves its handle in place, so the next attempt frees it here before the
    // pointer is overwritten. An exception while freeing must not prevent the new connection.
    if (handle_) {
        try {
            vciDataDeinit(handle_);
        } catch (...) {
        }
        handle_ = nullptr;
    }
    handle_ = vciDataInit();
    if (handle_) vciDataSetFnTrace(handle_, TkPodlinkTraceCallback);
    reattached_ = false;
    // Stays the answer when no handle was created or cmdFillCommParameter could not fill it;
    // nothing is attached then.
    int32_t result = kNoTarget;
    if (handle_ && cmdFillCommParameter(handle_)) {
        result = cmdAttach(testerName, applicationName, reattach, internal);
        if (TkIsReplySuccess(result)) {
            result =
                CDevice::CmdConnect(testerName, applicationName, reattach, checkMode, internal);
            reattached_ = reattach;
            // The next discovery answer may still show the VCI as it was before.
            ignoreCounter_ = 1;
        }
    }
    connectionLock_.UnLock();
    call.SetResult(uint32_t(result));
    return result;
}

// Attaches, finds out which VCI answered, then decides whether it may be used, and only after that
// runs the handshake and the follow-up work. It expects a filled handle_, and CmdConnect calls it
// with connectionLock_ held. Every exit for a refused VCI or a failed handshake closes the
// connection first.
int32_t CDevice_Podlink::cmdAttach(const char* testerName, const char* applicationName,
                                   bool reattach, bool internal) {
    C_ApiCall call("CDevice_Podlink::cmdAttach", true);
    char target[16] = "";
    vciDataGetVciIpAddress(handle_, target, sizeof target);
    // A stale entry would send the attach to a board that had the address before. Without an
    // address nothing is known to be stale.
    if (*target) netClearArpCache(target);
    call.SetArguments("Name: %s, App: %s, Reattach: %d (SN:%ld,IP:%s)",
                      testerName ? testerName : "", applicationName ? applicationName : "",
                      reattach ? 1 : 0, long(serialNumber_), target);

    // Cleared for 180000 to 209999, a wider range than the refused one: 195000 clears the flag yet
    // may connect. queryNetworkInterfaces stops after the LAN part when the flag is cleared.
    podlinkFlag_ = !(serialNumber_ >= 180000 && serialNumber_ <= 209999);
    lastConnectionError_ = 0;
    keepaliveBusy_ = false;
    char serial[16];
    // The stored number, padded to six digits (1234 becomes 001234), serves the log texts until
    // the VCI has named itself.
    std::snprintf(serial, sizeof serial, "%06ld", long(serialNumber_));

    // Kept as a lambda because the attach may be needed twice, and the second one must be of the
    // same kind as the first.
    auto attach = [&] {
        return reattach ? commConnReattach(testerName, applicationName)
                        : commConnAttach(testerName, applicationName);
    };
    int32_t result = attach();
    if (TkIsReplySuccess(result)) {
        char connected[8] = "";
        // Returns 0 when a serial number was found. That number replaces the stored one for the
        // checks, the handshake and the logs below.
        if (vciDataGetConnectedSerialNumber(handle_, connected) == 0) {
            std::snprintf(serial, sizeof serial, "%s", connected);
        } else {
            // The welcome line did not name the VCI: ask it, on a connection of its own.
            vciConnClose(handle_);
            char asked[16] = "";
            if (vciSystemGetSerialNumber(handle_, asked, sizeof asked) != 0) {
                // The attached connection was closed before asking, so this early return has no
                // reservation to give back.
                result = vciDataGetResponseCode(handle_);
                call.SetResult(uint32_t(result));
                return result;
            }
            std::snprintf(serial, sizeof serial, "%s", asked);
            // Asking required closing the first connection, so the VCI has to be attached again.
            // From here on the result is that of the second attach.
            result = attach();
        }
        // An empty text would convert to 0, lie outside the refused range and pass the check
        // further down. It is therefore turned into a refusal here.
        if (!*serial) {
            TkTrace(kTraceError,
                    "CDevice_Podlink::cmdAttach: Can't detect serial number of device");
            result = kMayNotBeUsed;
        }
    }

    C_IpConfig active;
    active.SetAddress(activeAddress_);
    // Adopts the address the connection really used if it differs from the stored one; an IP of 0
    // means there is none. This happens for a failed attach too.
    if (active.GetIp() != 0 && active.GetIp() != address_) {
        TkTrace(kTraceDebug1,
                "CDevice_Podlink::cmdAttach: Change active IP-Address to %s "
                "(%08lX->%08lX)",
                activeAddress_, (unsigned long)address_, (unsigned long)active.GetIp());
        address_ = active.GetIp();
        // Prefix length and mask describe the same network and have to change together: 24 leading
        // one bits are 0xFFFFFF00.
        answer_.prefixLength = 24;
        netmask_ = 0xFFFFFF00u;
        std::snprintf(answer_.address, sizeof answer_.address, "%s", activeAddress_);
    }

    // Only a broken network hides the VCI. One that answered with some other error keeps its
    // visibility. The raw code is stored, not the public one.
    if (isNetworkFailure(result)) {
        visibility_ = 0;
        lastConnectionError_ = result;
        C_String text;
        text.Format("Connect error %s/%s: (SN: %s, Code: %d, IP: %s / %s)",
                    testerName ? testerName : "", applicationName ? applicationName : "", serial,
                    int(result), activeAddress_, GetMediumText().GetData());
        logNetworkFailure("CDevice_Podlink::cmdAttach", "Connect VCI", text);
    }
    if (result == kMayNotBeUsed ||
        (TkIsReplySuccess(result) && isRefusedSerial(int32_t(std::strtol(serial, nullptr, 10))))) {
        // A VCI that may not be used is not left reserved for nobody.
        vciConnClose(handle_);
        call.SetResult(kMayNotBeUsed);
        return kMayNotBeUsed;
    }
    if (!TkIsReplySuccess(result)) {
        // A failed attach is reported by its public code, while a success below returns the code
        // of the attach unchanged.
        const int32_t pub = TkPublicCodeOf(uint32_t(result));
        call.SetResult(uint32_t(pub));
        return pub;
    }

    AuthSender sender(*this, handle_);
    // A nonzero bcValue_ counts as passed and skips the handshake. Otherwise the handshake uses
    // the serial number found above, not the stored one.
    const bool passed = bcValue_ != 0 || TkAuthHandshake(sender, serial, bcValue_);
    if (!passed) {
        vciConnClose(handle_);
        result = kAuthFailureCode;
    } else if (!reattach) {
        // Only a new attach sets the VCI's clock; a reattach leaves it as it is. The result is not
        // looked at, so a failure here does not undo the connection.
        commConnSetDate(vciClockSeconds());
    }
    if (bcValue_ == 0 && !IsZephraDevice() && !attachAfterUpdate_) {
        // Stands for undecided. checkForUpdate replaces it with 0 or a package count; after a
        // failed handshake it stays -1.
        updateState_ = -1;
        if (passed) checkForUpdate(reattach, internal);
    }
    if (passed) {
        SetAnnounceTime(true);
        MarkVisible();
        C_String text;
        text.Format("Connect ok    %s/%s: (SN: %s, Code: %d, IP: %s / %s)",
                    testerName ? testerName : "", applicationName ? applicationName : "", serial,
                    int(result), activeAddress_, GetMediumText().GetData());
        logEventOrNetwork("CDevice_Podlink::cmdAttach", "Connect VCI", text, false);
        checkBattery();
    }
    updateHoldOff_ = 0;
    call.SetResult(uint32_t(result));
    return result;
}

// Looks for updates only on a new connection that is not internal. In the other cases, and when
// the version file cannot be fetched or yields nothing, chosen stays 0 and earlier offers are
// dropped.
void CDevice_Podlink::checkForUpdate(bool reattach, bool internal) {
    int32_t chosen = 0;
    if (!reattach && !internal) {
        std::unique_ptr<char[]> text;
        if (TkIsReplySuccess(commFileDownloadBuffer(kVersionFile, text)) && text) {
            update_.SetBoardCode(GetUpdateBoardCode());
            chosen = update_.ParseVersionTxt(text.get());
        }
    }
    if (chosen == 0) {
        update_.Clear(false);
        updateState_ = 0;
    } else {
        updateState_ = update_.GetSpecialCount();
    }
}

// Runs last in cmdAttach because it needs the working connection. It returns nothing and gives up
// silently, so a failed measurement cannot spoil a successful connect. Without a configuration the
// check is done.
void CDevice_Podlink::checkBattery() {
    IServerRoot* root = TkGetServerRoot();
    CConfiguration* config = root ? root->GetConfiguration() : nullptr;
    const bool wanted = config ? config->values.checkAkkuVoltage != 0 : true;
    if (!wanted || bcValue_ != 0 || IsZephraDevice()) return;
    int32_t mv = 0;
    if (!TkIsReplySuccess(commPmGetVoltage(kBatteryChannel, true, mv))) return;
    C_String text;
    // The limit itself is not low: 6500 mV is logged plainly, 6499 mV gets the remark.
    text.Format("Voltage of akku is %ld mV%s", long(mv), mv < kLowBatteryMv ? " (is to low)" : "");
    logEventOrNetwork("CDevice_Podlink::cmdAttach", "Voltage", text, false);
}

// Writes the one-line record first and the device list and network state after it. When neither
// log took the record, the dump is skipped too.
void CDevice_Podlink::logNetworkFailure(const char* function, const char* what, const char* text) {
    if (!logEventOrNetwork(function, what, text, true)) return;
    IServerRoot* root = TkGetServerRoot();
    if (CDeviceList* list = root ? root->GetDeviceList() : nullptr) list->TraceDeviceInformation();
    TraceNetworkState(nullptr, false);
}

// A Zephra device has its remote application stopped and goes straight to the base class, without
// lock or handle. Other VCIs are closed under connectionLock_, politely or, when urgent, on this
// side only.
int32_t CDevice_Podlink::CmdDisconnect(bool urgent) {
    C_ApiCall call("CDevice_Podlink::CmdDisconnect", true);
    call.SetResult(100);
    IServerRoot* root = TkGetServerRoot();
    if (IsZephraDevice()) {
        TkTrace(kTraceDebug2,
                "CDevice_Podlink::CmdDisconnect: Try to stop ZephraConnect csd on %06ld",
                long(serialNumber_));
        CZephraConnectFind* finder = root ? root->GetZephraFind() : nullptr;
        // Without a finder 0 is traced. The outcome does not influence the disconnect, which goes
        // on either way.
        const int32_t stopped = finder ? finder->RunApplication(serialNumber_, false) : 0;
        SetAnnounceTime(false);
        TkTrace(kTraceDebug2, "CDevice_Podlink::CmdDisconnect: Stop ZephraConnect csd return %d",
                int(stopped));
        const int32_t result = CDevice::CmdDisconnect(urgent);
        reportedState_ = 0;
        return result;
    }
    connectionLock_.Lock("CDevice_Podlink::CmdDisconnect");
    // Tested under the lock, since another thread may have finished the connection while this one
    // was waiting.
    if (!connected_) {
        connectionLock_.UnLock();
        return 100;
    }
    if (handle_) {
        if (CMulticast* mc = root ? root->GetMulticast() : nullptr) mc->PostponePass();
        try {
            if (!urgent) {
                // The address has to be read before vciDataDeinit, as the handle it comes from is
                // gone when the ARP entry is cleared.
                char target[16] = "";
                vciDataGetVciIpAddress(handle_, target, sizeof target);
                // Visible again only after a confirmed close, and not while a discovery answer is
                // still to be ignored.
                if (TkIsReplySuccess(commConnClose()) && ignoreCounter_ == 0) MarkVisible();
                vciDataDeinit(handle_);
                if (*target) netClearArpCache(target);
            } else {
                // The VCI no longer holds the reservation: nothing to close on its side.
                vciDataDeinitUrgent(handle_);
            }
        } catch (...) {
        }
        // Cleared even after an exception, so that no later call works with a handle that may be
        // half freed.
        handle_ = nullptr;
    }
    update_.Clear(true);
    const int32_t result = CDevice::CmdDisconnect(urgent);
    // As after a connect, a discovery answer already under way may still show the state before the
    // disconnect.
    ignoreCounter_ = 1;
    // A reattached application keeps running on the VCI.
    reportedState_ = reattached_ ? 3 : 0;
    connectionLock_.UnLock();
    return result;
}

// Sends one keepalive and follows up on its answer. A network failure is stored and logged but
// does not disconnect; the caller gets the code and decides. keepaliveBusy_ covers the exchange
// alone, which is what WaitKeepaliveIdle polls.
int32_t CDevice_Podlink::CmdKeepalive() {
    C_ApiCall call("CDevice_Podlink::CmdKeepalive", false);
    keepaliveBusy_ = true;
    int32_t result = commConnKeepAlive(true);
    keepaliveBusy_ = false;
    if (isNetworkFailure(result)) {
        lastConnectionError_ = result;
        C_String text;
        text.Format("Keepalive error %s/%s: (SN: %06ld, Code: %d, IP: %s / %s)",
                    testerName_.GetData(), applicationName_.GetData(), long(serialNumber_),
                    int(result), activeAddress_, GetMediumText().GetData());
        logNetworkFailure("CDevice_Podlink::CmdKeepalive", "VCI connection", text);
    }
    if (result == kUserProcessReady) {
        // Gives the VCI 250 ms before its status is asked. The status code then replaces the
        // keepalive code, so it decides about visibility below.
        plat::pauseMs(kAfterReadyMs);
        result = RefreshConnectionStatus(true);
    } else if (result == kApplicationEnded && (workingState_ == 2 || workingState_ == 3)) {
        // The application has ended but the reservation remains. State 1 is also what
        // DispatchSetString demands before it starts another application.
        workingState_ = 1;
    }
    if (TkIsReplySuccess(result)) {
        SetAnnounceTime(true);
        MarkVisible();
    }
    call.SetResult(uint32_t(result));
    return result;
}

int32_t CDevice_Podlink::RefreshConnectionStatus(bool inThread) {
    // Nothing is sent without a connection or outside states 1 to 3, for example in state 8 after
    // a restart; 100 is returned instead.
    if (!connected_ || workingState_ < 1 || workingState_ > 3) return 100;
    char state[kStatusChars] = "", second[kStatusChars] = "", third[kStatusChars] = "";
    const int32_t code = commConnGetStatus(state, sizeof state, second, sizeof second, third,
                                           sizeof third, inThread);
    if (TkIsReplySuccess(code)) {
        // Only the first of the three texts counts, in either case. A text other than these two
        // leaves workingState_ unchanged.
        if (strcasecmp(state, "RESERVED") == 0)
            workingState_ = 1;
        else if (strcasecmp(state, "AVAILABLE") == 0)
            workingState_ = 0;
    }
    return code;
}

bool CDevice_Podlink::WaitKeepaliveIdle() {
    for (int32_t i = 0; i < kKeepaliveChecks; ++i) {
        // Tested before each pause, so an idle connection costs no waiting time.
        if (!keepaliveBusy_) return true;
        plat::pauseMs(kKeepaliveCheckMs);
    }
    return false;
}

} // namespace tk
