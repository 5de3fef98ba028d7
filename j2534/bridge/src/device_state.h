// The process-wide J2534 device of the bridge: its state, the API lock, the per-thread error
// text and the steps shared by the exports (device gate, cleanup, comm-lost back-off,
// LockDevice recovery, single-instance lock).
#pragma once
#include "channel_record.h"

#include "platform/named_mutex.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ptb {

constexpr const char* kInstanceMutexName = "Global\\ptbridge_SingleInstance";
constexpr const char* kInstanceMutexFallback = "ptbridge_SingleInstance";

struct DeviceState {
    uint32_t deviceId = 1;
    bool deviceOpen = false;
    std::vector<ChannelRecord> channels; // in the order they were opened
    uint32_t nextChannelId = 1;
    bool dpduInitialised = false;
    bool moduleConnected = false;
    uint32_t moduleHandle = 0; // bridge module handle, 0 = none
    std::atomic<bool> commLost{false};
    std::atomic<uint32_t> commLostTick{0};
    std::atomic<bool> closing{false};
    std::unique_ptr<plat::SingleInstanceGuard> instanceMutex;
    bool instanceLockHeld = false;
    uint32_t commLostNextAllowedTick = 0;
    uint32_t programmingVoltage = 0;
    uint32_t lastBatteryValue = 0;
    std::atomic<bool> periodicThreadStarted{false};
};

DeviceState& Device();
// Recursive: steps under it (the comm-lost back-off) may take it again.
std::recursive_mutex& ApiMutex();

// The calling thread's last error text; it keeps its value until the next one is stored.
std::string& LastErrorText();

// 8 with "Device not open." when closed; else 0 for id 0 or the open id, 26 for another.
uint32_t CheckDeviceOpen(uint32_t deviceId, const char* caller);

// Releases every channel and the D-PDU module. Call with ApiMutex held.
void CleanupDeviceStateLocked();

// Waits out the comm-lost back-off, then takes the D-PDU side down.
void CommLostBackoff(const char* caller);

bool IsLockDeviceFailure(const std::string& errorText);
bool RecoverLockDeviceFailure(uint32_t& moduleHandle, std::string& errorText);
bool EnsureDpduInit(std::string& errorText);

// Runs `change` on the live record of the channel under ApiMutex; false when it is gone.
template <class F> bool WithLiveChannel(uint32_t channelId, F change) {
    std::lock_guard<std::recursive_mutex> g(ApiMutex());
    ChannelRecord* live = FindChannel(channelId);
    if (!live) return false;
    change(*live);
    return true;
}

// Frees the single-instance lock when this process holds it.
void ReleaseInstanceLock();

// The detach's last step: frees the library's lasting records (settings, device, tables) unless
// the host left the device open.
void ReleaseLibraryRecords();

// The single-instance step of PassThruOpen: 0, or 14 when another instance holds the name.
uint32_t AcquireInstanceLock();

// Shutdown of the D-PDU side with the keep-loaded switch forced off when `forceUnload`.
void ShutdownDpdu(bool forceUnload);

} // namespace ptb
