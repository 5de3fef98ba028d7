/*
 * Holds the single device state of the process and takes the D-PDU side through init, module open
 * and teardown. EnsureDpduInit returns early while library and module are up. Comm loss and lock
 * recovery clear the initialised flag, the connected flag and the module handle together, which
 * makes the next EnsureDpduInit start over. The back-off tick has a mutex of its own, released
 * before the sleep, so that callers arriving meanwhile can work out their share of the wait.
 */
#include "device_state.h"

#include "bridge_clock.h"
#include "bridge_log.h"
#include "bridge_settings.h"
#include "dpdu_client.h"
#include "lasting.h"
#include "link_open.h"
#include "native_doip.h"

#include "platform/named_mutex.h"

namespace ptb {

namespace {

// Only the tick decision of the back-off needs to be atomic; the waits run outside it.
std::mutex g_backoffLock;

} // namespace

// Lasting: the detach step and late threads may still reach them while the process runs its
// exit handlers. The mutex is never destroyed (nor on the heap).
DeviceState& Device() {
    static Lasting<DeviceState> d;
    return d.get();
}

std::recursive_mutex& ApiMutex() {
    static std::recursive_mutex m;
    return m;
}

std::string& LastErrorText() {
    thread_local std::string text;
    return text;
}

uint32_t CheckDeviceOpen(uint32_t deviceId, const char* caller) {
    DeviceState& d = Device();
    if (!d.deviceOpen) {
        LastErrorText() = "Device not open.";
        WriteLog(std::string(caller) + ": device not open");
        return ERR_DEVICE_NOT_CONNECTED;
    }
    if (deviceId == 0 || deviceId == d.deviceId) return STATUS_NOERROR;
    return ERR_INVALID_DEVICE_ID;
}

void ShutdownDpdu(bool forceUnload) {
    // The switch is passed, not flipped in the settings: readers on other threads never see
    // a forced value.
    Dpdu_Shutdown(!forceUnload && Settings().KeepToolkitLoaded);
}

void CleanupDeviceStateLocked() {
    DeviceState& d = Device();
    const BridgeSettings& s = Settings();
    d.closing = true;
    bool dpduChannelHadLink = false;
    for (auto& ch : d.channels) {
        if (ch.kind == ChannelKind::NativeDoip && ch.doipSession) DoipClose(ch.doipSession);
        if (ch.linkHandle != 0) {
            // Noted while the handle is still set, because the handle is zeroed below and the
            // table is empty by the time the module decision needs the answer.
            if (ch.kind == ChannelKind::Dpdu) dpduChannelHadLink = true;
            // The error text of a failed close is dropped: the handle is zeroed regardless and the
            // loop goes on to release the remaining channels.
            std::string ignored;
            Dpdu_CloseLink(ch.linkHandle, ignored);
            ch.linkHandle = 0;
        }
    }
    d.channels.clear();

    const bool trxNoEcu =
        s.Profile.NoEcuMode && s.Backend.TypeValid && s.Backend.Type == BridgeVariant::TRX4410;
    // The library and module stay up in this case, with dpduInitialised and moduleHandle
    // untouched, so a later EnsureDpduInit can return at once unless comm loss was flagged.
    // Without such a link the same mode goes the other way and forces the unload below.
    if (trxNoEcu && dpduChannelHadLink) {
        WriteLog("CleanupDeviceStateLocked: skipping Dpdu_CloseModule/Shutdown (NoEcuMode, "
                 "ZW/KAIRO)");
        d.closing = false;
    } else {
        if (d.moduleHandle != 0) {
            std::string ignored;
            Dpdu_CloseModule(d.moduleHandle, ignored);
            d.moduleHandle = 0;
        }
        const bool forceUnload = (s.PcmflashProfileActive() && s.PCMflash.ForceUnloadOnClose) ||
                                 (s.Host.Zephra && s.Zephra.ForceUnloadOnClose) || trxNoEcu;
        ShutdownDpdu(forceUnload);
        d.dpduInitialised = false;
        d.moduleConnected = false;
    }
    // Reached from both branches: the device counts as closed and the instance lock is given up
    // even when the module was left connected.
    d.deviceOpen = false;
    ReleaseInstanceLock();
}

void CommLostBackoff(const char* caller) {
    DeviceState& d = Device();
    uint32_t wait;
    bool fresh;
    {
        std::lock_guard<std::mutex> g(g_backoffLock);
        const uint32_t now = TickCount();
        // Tick arithmetic on 32 bits: "before" survives the wrap of the counter.
        fresh = int32_t(now - d.commLostNextAllowedTick) >= 0;
        // The first caller opens a one-second window and later callers wait only for what is left
        // of it. With the allowed tick at 5000, a call at 5000 moves it to 6000 and waits 1000 ms;
        // a second call at 5400 waits 600 ms.
        if (fresh) {
            d.commLostNextAllowedTick = now + 1000;
            wait = 1000;
        } else {
            wait = d.commLostNextAllowedTick - now;
        }
    }
    WriteLog(std::string(fresh ? "CommLost: backoff " : "CommLost: backoff wait ") +
             std::to_string(wait) + "ms at " + caller);
    SleepMs(wait);
    ShutdownDpdu(false);
    // The fields are cleared after the shutdown, so the next EnsureDpduInit runs Dpdu_Init and
    // opens a new module instead of using the old handle.
    std::lock_guard<std::recursive_mutex> g(ApiMutex());
    d.dpduInitialised = false;
    d.moduleConnected = false;
    d.moduleHandle = 0;
}

bool IsLockDeviceFailure(const std::string& e) {
    for (const char* needle : {"PDU_ERR_FCT_FAILED", "0x01", "LockDevice", "Device thread locking"})
        if (e.find(needle) != std::string::npos) return true;
    // The module open reports a busy VCI (result 1) in the short hexadecimal form.
    static const std::string busy = "PDUModuleConnect failed with error 0x1";
    // Compared only with the end of the text, because a search anywhere would also accept codes
    // such as 0x10 or 0x1F.
    return e.size() >= busy.size() && e.compare(e.size() - busy.size(), busy.size(), busy) == 0;
}

// Opens the module and, when the error text points to a lock failure, unloads the toolkit,
// initialises it again and tries once more. Other errors return at once with the first attempt's
// text, and the second attempt is the last.
bool RecoverLockDeviceFailure(uint32_t& moduleHandle, std::string& errorText) {
    DeviceState& d = Device();
    if (Dpdu_OpenModule(moduleHandle, errorText) && moduleHandle != 0) return true;
    if (!IsLockDeviceFailure(errorText)) return false;
    WriteLog("LockDevice failure; forcing toolkit unload and retry");
    // Passing true overrides KeepToolkitLoaded; with the setting honoured, the retry could meet
    // the same loaded toolkit that refused the lock.
    ShutdownDpdu(true);
    d.dpduInitialised = false;
    d.moduleConnected = false;
    d.moduleHandle = 0;
    SleepMs(900);
    std::string initError;
    if (!Dpdu_Init(initError)) {
        errorText = "Dpdu_Init failed after PCMflash reset: " + initError;
        return false;
    }
    d.dpduInitialised = true;
    // The new handle goes back through the parameter. The device's own moduleHandle was zeroed
    // above and stays 0 unless the caller passed that very field.
    return Dpdu_OpenModule(moduleHandle, errorText) && moduleHandle != 0;
}

bool EnsureDpduInit(std::string& errorText) {
    DeviceState& d = Device();
    if (d.dpduInitialised && d.moduleHandle != 0 && !d.commLost) return true;
    // After a comm loss the old handle is forgotten here without a close call; a handle that
    // stayed nonzero would make the check further down skip the module open.
    if (d.dpduInitialised && d.moduleHandle != 0 && d.commLost) {
        d.dpduInitialised = false;
        d.moduleConnected = false;
        d.moduleHandle = 0;
    }
    if (!Dpdu_Init(errorText)) return false;
    WriteLog("Dpdu_Init: marker dpdu_init");
    WriteLog("PDUConstruct returned (wrapper marker)");
    if (d.moduleHandle == 0) {
        if (!Dpdu_OpenModule(d.moduleHandle, errorText)) return false;
        d.moduleConnected = d.moduleHandle != 0;
        if (d.moduleHandle != 0) WriteLog("ModuleConnect OK (wrapper marker)");
    }
    // Raised only once the module open has succeeded, so after a failed open this call leaves the
    // flag as it was and the next one goes through Dpdu_Init again.
    d.dpduInitialised = true;
    return true;
}

void ReleaseInstanceLock() {
    DeviceState& d = Device();
    d.instanceMutex.reset();
    d.instanceLockHeld = false;
}

void ReleaseLibraryRecords() {
    std::lock_guard<std::recursive_mutex> g(ApiMutex());
    // A device the host left open keeps its records: its channels and links may still run.
    if (Device().deviceOpen) return;
    ReleaseLastingObjects();
}

uint32_t AcquireInstanceLock() {
    DeviceState& d = Device();
    const BridgeSettings& s = Settings();
    const bool exclusive = (s.PcmflashProfileActive() && s.PCMflash.ExclusiveDevice) ||
                           (s.Host.Zephra && s.Zephra.ExclusiveDevice);
    // A guard that is already held makes a repeated call succeed without asking for the name
    // again.
    if (!s.General.EnableInstanceLock || d.instanceMutex || !exclusive) return STATUS_NOERROR;
    std::unique_ptr<plat::SingleInstanceGuard> guard;
    plat::InstanceResult r = plat::SingleInstanceGuard::tryAcquire(kInstanceMutexName, guard);
    // The name without the Global prefix is tried only when the first could not be created, not
    // when another holder has it. On Windows that second name is visible within one session only.
    // If both fail, the function still returns STATUS_NOERROR and the open continues without a
    // guard.
    if (r == plat::InstanceResult::Failed)
        r = plat::SingleInstanceGuard::tryAcquire(kInstanceMutexFallback, guard);
    if (r == plat::InstanceResult::AlreadyHeld) {
        // Nothing of the other holder's name is kept, so the next open asks again.
        LastErrorText() = "Device is already in use by another ptbridge instance.";
        return ERR_DEVICE_IN_USE;
    }
    if (r == plat::InstanceResult::Acquired) {
        d.instanceMutex = std::move(guard);
        d.instanceLockHeld = true;
    }
    return STATUS_NOERROR;
}

} // namespace ptb
