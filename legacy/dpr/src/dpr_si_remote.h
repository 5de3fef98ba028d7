// What the operations of a remote slave share (a DPR device running the CS operating code, its
// local-slave flag clear): the wait of one operation and the hardware semaphores around the
// fields the slave shares with the host.
//
// A wait measures on the layer's stopwatch (the platform's clock) from its first look that
// finds nothing after its start or its last restart (a pass that moved data); once its time has
// passed, each further look counts a miss. From that look on it is a timed wait of the platform
// whose deadline moves with every restart, so a test's virtual clock sees it.
//
// Semaphore n (when the device's semaphore use is on and it has the register): ask (write 0),
// read back up to 20 times for the grant (0), do the access, give it back (write 1). Not granted:
// give the request back, the device lock with it, pause as the wait does between its looks,
// take the lock and the page again and ask anew; each refusal after the wait's time has passed
// is one of its misses, so a firmware that keeps the semaphore ends the operation at its own
// time-out instead of hanging it.
#pragma once
#include "legacydpr/dpr_access.h"
#include "legacydpr/dpr_boot.h"

#include "legacydrv/os_layer.h"

#include "dpr/dpr_layout.h"
#include "platform/timed_wait.h"

#include <cstdint>
#include <optional>

// Semaphores of the CS firmware's DPR.
constexpr unsigned DPR_SEM_MONITOR_INDICES = 0;
constexpr unsigned DPR_SEM_STATUS = 1;
constexpr unsigned DPR_SEM_CHANNEL_RINGS = 2; // + channel
constexpr int DPR_SEM_LOOKS = 20;

// A DPR-family device whose slave runs in its firmware: the local-slave flag clear and the CS
// firmware started since the last reset.
bool DPRRemoteSlave(const TLDeviceContext* device);
// Its boot state once the CS firmware laid out at least `channels` channels, else null.
DPRBootState* DPRLaidOut(TLDeviceContext* device, uint16_t channels);

class DPRWait {
  public:
    // `misses`: the look that ends the wait once the time has passed (the dialog's sixth);
    // `paced`: between looks the dialog's pace, else a yield.
    DPRWait(uint32_t timeoutMs, int misses, bool paced = false);
    DPRWait(const DPRWait&) = delete;
    DPRWait& operator=(const DPRWait&) = delete;

    void restart();
    // The time has passed since the start or the last restart.
    bool passed();
    // One look that found nothing: true when it ends the wait (the time has passed and this was
    // the last miss).
    bool missed();
    // Between two looks: the device lock given back, the processor yielded, lock and page again.
    void yield(TLDeviceContext* device);
    // The same with the dialog's pacing: 0 ms on the first pause of the wait, then half the time
    // since, at most 2 ms, the time being the one of the pass's last look at the clock.
    void pace(TLDeviceContext* device);
    // The pacing pause alone (the caller holds no lock).
    void sleep();
    // Between two looks as the wait was made: pace or yield.
    void between(TLDeviceContext* device);
    uint32_t timeoutMs() const { return timeoutMs_; }
    // What is left of the time (all of it before the first look).
    uint32_t leftMs();

  private:
    uint32_t timeoutMs_;
    int missLimit_;
    bool paced_;
    int misses_ = 0;
    OSStopwatch watch_{};
    bool started_ = false;  // the stopwatch runs since the first look after the last restart
    uint64_t lookedMs_ = 0; // the clock at the last look
    bool paceNoted_ = false;
    uint64_t pacedFromMs_ = 0;
    std::optional<plat::TimedWaitScope> scope_;
};

// Whether accesses to semaphore `n`'s fields go through the semaphore on this device.
bool DPRSemaphoreInUse(const TLDeviceContext* device, unsigned n);
// Takes semaphore `n` (the device lock held): true when held or not in use; false when `wait`
// ran out while it was refused.
bool DPRTakeSemaphore(TLDeviceContext* device, unsigned n, DPRWait& wait);
void DPRGiveSemaphore(TLDeviceContext* device, unsigned n);
// `access` under semaphore `n`; false (access not made) when the semaphore was not had in time.
template <class Access>
bool DPRUnderSemaphore(TLDeviceContext* device, unsigned n, DPRWait& wait, Access access) {
    if (!DPRTakeSemaphore(device, n, wait)) return false;
    access();
    DPRGiveSemaphore(device, n);
    return true;
}

// ---- the remote forms of operations whose local forms are in dpr_si_local.cpp ----
int SIACRemoteSlaveService(TLDeviceContext* device, uint16_t service, const uint8_t* request,
                           uint16_t requestLength, uint8_t* reply, uint16_t* replyCapacity);
int SIACRemoteGetRecordList(TLDeviceContext* device, uint8_t* records, uint16_t* count);
int SIACRemoteCheckSlaveState(TLDeviceContext* device, uint16_t* state, uint16_t* subState);

// ---- status and control words (dpr_si_status.cpp) ----
int SIACRemoteReadVoltage(TLDeviceContext* device, uint32_t offset, uint16_t* millivolts);
int SIACRemoteReadCounterDelta(TLDeviceContext* device, uint16_t mode, uint16_t* value);
int SIACRemoteSlaveRunning(TLDeviceContext* device, uint32_t offset);
int SIACRemoteGetSlaveValue(TLDeviceContext* device, uint16_t channel, uint16_t* value);
int SIACRemoteSetSlaveValue(TLDeviceContext* device, uint16_t channel, uint16_t value);
int SIACRemoteSlaveControl(TLDeviceContext* device, uint16_t channel, uint16_t value);
int SIACRemoteSetSlaveFlag(TLDeviceContext* device, uint16_t channel);
int SIACRemoteHostControl(TLDeviceContext* device, uint16_t mode);

// ---- bus monitors (dpr_si_monitors.cpp) ----
// Record sizes and what a read or reset accepts.
struct SIACMonitorKind {
    uint16_t recordBytes;
    uint8_t types[2];  // the slot types the operation accepts (0: none)
    uint8_t byType[2]; // by type: selector 1 picks the first, any other the second
    uint16_t command;  // the reset's command value
};
extern const SIACMonitorKind SIAC_MONITOR_CAN, SIAC_MONITOR_UART, SIAC_MONITOR_TYPE6;
// The ring of a slot's low nibble: 0-3 the channels' rings E, 4 the trace ring (counted in
// words); false for any other or one that is not laid out.
bool SIACMonitorRing(TLDeviceContext* device, uint16_t ring, DprRingDesc* words);
// Claims keep the device lock on success (the type, the ring in `*ring`); 0 otherwise, the lock
// given back; `*status` -3 when semaphore 1 was not had in time.
uint16_t SIACClaimMonitorBySlot(TLDeviceContext* device, uint16_t slot, uint16_t* ring,
                                int* status);
uint16_t SIACClaimMonitorByType(TLDeviceContext* device, uint16_t type, uint16_t* ring,
                                int* status);
int SIACReleaseMonitor(TLDeviceContext* device, uint16_t ring);
int SIACMonitorCommand(TLDeviceContext* device, uint16_t slot, uint16_t value, uint16_t ring);
// Up to `*count` whole records of `recordBytes` out of the ring: 0, or -3 (0 records) for an
// index beyond the ring.
int SIACReadMonitorRing(TLDeviceContext* device, uint16_t ring, uint8_t* buffer, uint16_t* count,
                        uint16_t recordBytes);
int SIACRemoteReadMonitor(TLDeviceContext* device, const SIACMonitorKind& kind, uint16_t selector,
                          uint8_t* records, uint16_t* count, uint16_t mode);
int SIACRemoteResetMonitor(TLDeviceContext* device, const SIACMonitorKind& kind, uint16_t slot);
