// The software update of a network VCI, its application uploads and the wait for a VCI that

#include "multicast_search.h"
// restarts: the sequences themselves run against IUpdateTarget, which the device gives here.
#include "device_podlink_call.h"

#include "platform/clock.h"
#include "platform/timed_wait.h"
#include "tkcommon/tk_trace.h"
#include "tkserver/configuration.h"
#include "tkserver/server_commands.h"
#include "tkserver/server_root.h"
#include "tkserver/update_run.h"
#include "tkserver/vci_answers.h"

#include <algorithm>
#include <vector>

namespace tk {
namespace {

// The pause after a reset comes before the wait and is not part of it: 10 s or 20 s of pause, then
// up to 120 s of searching.
constexpr uint32_t kAfterResetMs = 10000;
constexpr uint32_t kAfterResetSlowMs = 20000;
constexpr uint32_t kWaitAfterResetMs = 120000;
constexpr uint32_t kAvailableSettleMs = 1000;
constexpr uint32_t kSearchAgainMs = 3000;
// Channel masks for the multicast search. WaitAfterBoot tries the first and falls back to the
// second only when the first brings no answer.
constexpr int32_t kMulticastLanWlan = 0x03;
constexpr int32_t kBroadcastLanWlan = 0x30;

} // namespace

// The device and its VCI as the update sequences see them.
class CPodlinkUpdateTarget final : public IUpdateTarget {
  public:
    explicit CPodlinkUpdateTarget(CDevice_Podlink& device) : d_(device) {}
    bool IsConnected() override { return d_.connected_; }
    int32_t GetWorkingState() override { return d_.workingState_; }
    int32_t GetUpdateBoardCode() override { return d_.GetUpdateBoardCode(); }
    bool IsPodlink() override { return d_.podlinkFlag_; }
    int32_t GetBcValue() override { return d_.bcValue_; }
    // The device reports a signed value, the interface wants an unsigned one. millivolts is
    // written even when the code tells of a failure, and is then 0 if the call left mv alone.
    int32_t GetVoltage(int32_t channelId, uint32_t& millivolts) override {
        int32_t mv = 0;
        const int32_t code = d_.commPmGetVoltage(channelId, true, mv);
        millivolts = uint32_t(mv);
        return code;
    }
    void SetUpdateHoldOff(uint32_t ms) override {
        // Kept as a point in time on the low 32 bits of the millisecond clock, which wrap after
        // about 49.7 days: at 4294967000 a hold-off of 1000 is stored as 704.
        d_.updateHoldOff_ = uint32_t(plat::monoMs()) + ms;
    }
    int32_t FileChangeDir(const char* folder) override { return d_.commFileChDir(folder); }
    int32_t FileMakeDir(const char* folder) override { return d_.commFileMkDir(folder); }
    int32_t FileUpload(const char* localPath, const char* vciName) override {
        return d_.commFileUpload(localPath, vciName);
    }
    int32_t FileDelete(const char* vciName) override { return d_.commFileDelete(vciName); }
    int32_t FileExtract(const char* vciName) override { return d_.commFileExtract(vciName); }
    void Sleep(uint32_t ms) override { plat::pauseMs(ms); }
    int32_t WaitAfterBoot(uint32_t ms, bool checkMode) override {
        return d_.WaitAfterBoot(ms, checkMode);
    }

  private:
    CDevice_Podlink& d_;
};

// Supplies the minimum voltages from the configuration and leaves the sequence to TkRunUpdate,
// which reaches the device through the target. Without a configuration the defaults of
// UpdateSupplySettings hold.
int32_t CDevice_Podlink::cmdRunUpdate(const char* packagePath) {
    UpdateSupplySettings supply;
    if (CConfiguration* c = TkRootConfiguration()) {
        supply.minVoltageVExt = c->values.minUpdateVoltageVExt;
        supply.minVoltageVBatt = c->values.minUpdateVoltageVBatt;
    }
    CPodlinkUpdateTarget target(*this);
    return TkRunUpdate(target, supply, packagePath);
}

// Resets the VCI, lets it go down and come up, then hands over to WaitAfterBoot, whose code is the
// result. The caller is blocked for the whole time.
int32_t CDevice_Podlink::cmdRunUpdateWait(bool checkMode) {
    TkTrace(kTraceDebug1, "CDevice_Podlink::cmdRunUpdateWait");
    if (!connected_) {
        TkTrace(kTraceDebug1, "CDevice_Podlink::cmdRunUpdateWait not connected");
        return kDeviceNotConnected;
    }
    // Read before the reset, while the VCI is still connected. 16 characters hold the longest
    // dotted IPv4 address, 15 characters, and its terminator.
    char target[16] = "";
    vciDataGetVciIpAddress(handle_, target, sizeof target);
    commPmReset();
    // The lists must not show the old address while the VCI restarts.
    SetVisibility(0);
    // Either flag alone is enough for the slow 20 s; only a device with neither gets 10 s.
    plat::pauseMs(!podlinkFlag_ && !tarrowFlag_ ? kAfterResetMs : kAfterResetSlowMs);
    // The PC may still map the old IP address to a hardware address from before the restart. An
    // empty address leaves nothing to clear.
    if (*target) netClearArpCache(target);
    // Cleared again, so that a visibility set during the pause does not last into the wait.
    SetVisibility(0);
    return WaitAfterBoot(kWaitAfterResetMs, checkMode);
}

// Searches for the VCI by serial number until it answers or ms have passed, then attaches and
// connects again under the names it had. Returns kDeviceNoTarget when it stays away or its
// communication parameters cannot be filled, otherwise the code of cmdAttach.
int32_t CDevice_Podlink::WaitAfterBoot(uint32_t ms, bool checkMode) {
    const uint64_t start = plat::monoMs();
    bool back = false;
    std::vector<VciDeviceAnswer> answers(kSearchRoom);
    // The time is checked only before a pass, so the last one may end after ms. With ms 0 there is
    // no search at all and the device is disconnected.
    for (int32_t attempt = 1; !back && plat::monoMs() - start < ms; ++attempt) {
        TkTrace(kTraceDebug3, "Wait for device availability (no. %d)", int(attempt));
        // Emptied for each pass, so that an answer from an earlier search cannot match.
        answers.assign(kSearchRoom, VciDeviceAnswer{});
        int32_t n = vciMulticastSearch(serialNumber_, 1, answers.data(), kSearchRoom, nullptr,
                                       nullptr, kMulticastLanWlan);
        if (n <= 0)
            n = vciMulticastSearch(serialNumber_, 1, answers.data(), kSearchRoom, nullptr, nullptr,
                                   kBroadcastLanWlan);
        // A VCI that the PC reaches on its LAN and its WLAN channel answers on both.
        if (const VciDeviceAnswer* a =
                TkAnswerOfVci(answers.data(), std::min(n, kSearchRoom), serialNumber_)) {
            // Takes over what the answer says before the parameters are filled and the attach
            // runs, since the VCI may have a new address after its restart.
            UpdateFromMulticastData(*a);
            TkTrace(kTraceDebug1, "Device is available after boot");
            plat::pauseMs(kAvailableSettleMs);
            back = true;
        } else {
            // With 3 s between passes, 120 s allow at most 40 passes, fewer by the time the
            // searches take.
            plat::pauseMs(kSearchAgainMs);
        }
    }
    // A VCI that did not come back is given up: attaching to its old address would only time
    // out.
    if (!back || !handle_ || !cmdFillCommParameter(handle_)) {
        CDevice::CmdDisconnect(false);
        return kDeviceNoTarget;
    }
    // Copies, so that the attach and the connect get the same values whatever these calls do to
    // the members.
    const C_String tester = testerName_, application = applicationName_;
    const bool reattach = reattach_;
    // Set only around cmdAttach and cleared before its code is looked at, so it does not stay set
    // after a failed attach.
    attachAfterUpdate_ = true;
    const int32_t code = cmdAttach(tester, application, reattach, true);
    attachAfterUpdate_ = false;
    if (TkIsReplySuccess(code)) {
        // The base class version is named on purpose: the attach was already done above, and only
        // the connect bookkeeping of CDevice is wanted here.
        CDevice::CmdConnect(tester, application, reattach, checkMode, true);
        setCastMode();
        ignoreCounter_ = 1;
    } else {
        CDevice::CmdDisconnect(false);
    }
    return code;
}

int32_t CDevice_Podlink::UploadApplication(const char* packagePath, const char* application) {
    CPodlinkUpdateTarget target(*this);
    return TkUploadApplication(target, packagePath, application);
}

// Sends the configured cast flags and time to the VCI; WaitAfterBoot repeats this after each
// restart that ends in a successful attach. Without a configuration the VCI keeps what it has.
void CDevice_Podlink::setCastMode() {
    CConfiguration* c = TkRootConfiguration();
    if (c) commSystemSetCastMode(c->values.deviceCastFlags, c->values.deviceCastTime);
}

} // namespace tk
