// The access locks of a slave-link device, the resets of its rings and the boot of the slave's
// operating code.
#include "legacysl/sifs_command.h"
#include "legacysl/sifs_response.h"
#include "legacysl/sifs_si.h"
#include "legacysl/tlfs_api.h"

#include "legacydrv/tl_debug_panel.h"
#include "legacydrv/tl_trace.h"

#include "slwire/sl_commands.h"

#include <cstring>

namespace {

// The low byte of a request is the operation and the high byte the lock index: 0x0102 enters lock
// 1, 0x0103 leaves it.
constexpr uint16_t kLockEnter = 2, kLockLeave = 3;

uint16_t accessLockHook(TLDeviceContext* device, uint16_t request) {
    SIFSDevice* d = SIFSDeviceOf(device);
    const uint16_t index = uint16_t(request >> 8);
    // An unknown device, an index out of range and a lock not yet created all return 0, the same
    // value as success, so a caller cannot tell them apart.
    if (!d || index >= SIFS_ACCESS_LOCKS || !d->accessLocks[index]) return 0;
    if ((request & 0xFF) == kLockEnter) OSEnterLock(d->accessLocks[index]);
    if ((request & 0xFF) == kLockLeave) OSLeaveLock(d->accessLocks[index]);
    return 0;
}

void clearRing(SIFSRing& r) {
    RingBufClear(&r.bytes);
    r.overrun = 0;
    r.brake = SIFS_BRAKE_INACTIVE;
}

} // namespace

SIStatus SIFSInitLocks(SIFSDevice* device) {
    if (!device) return SI_INVALID_PARAMETER;
    for (OSLock*& lock : device->accessLocks) {
        // Locks that exist are kept, so a call after SI_NO_SEMAPHORE creates just the ones still
        // absent.
        if (!lock) lock = OSCreateLock();
        if (!lock) return SI_NO_SEMAPHORE;
    }
    // The hook goes in last, once each slot of accessLocks holds a lock.
    device->dprLock = accessLockHook;
    return SI_OK;
}

void SIFSFreeLocks(SIFSDevice* device) {
    if (!device) return;
    // The hook is taken out before the locks go, and only if it is this one; a hook set by other
    // code stays.
    if (device->dprLock == accessLockHook) device->dprLock = nullptr;
    for (OSLock*& lock : device->accessLocks) {
        OSDeleteLock(lock);
        lock = nullptr;
    }
}

void SIFSResetTLRings(SIFSDevice* device) {
    if (!device) return;
    // Event areas belong to the card, so they are reset only when one is attached.
    // SIFSResetEventQueue passes over an area whose event is still pending.
    if (TLCardContext* card = device->cardSlaveLink; card && card->eventAreas)
        for (uint16_t i = 0; i < card->eventAreaCount; ++i)
            SIFSResetEventQueue(&card->eventAreas[i]);
    for (auto& group : device->channelRings)
        for (SIFSRing& r : group)
            clearRing(r);
    for (SIFSRing& r : device->monitorRings)
        clearRing(r);
}

// Clears the channel rings alone; event areas and monitor rings keep their contents, unlike in
// SIFSResetTLRings.
void SIFSResetCSRings(SIFSDevice* device) {
    if (!device) return;
    for (auto& group : device->channelRings)
        for (SIFSRing& r : group)
            clearRing(r);
}

// The exact name "TLSlave" selects the TL path, which allocates resources first; any other name
// takes the CS path. Errors of sending or reading come back unchanged, while a status from the
// slave goes through TLMapSlaveStatus.
SIStatus SIFSBootSlave(SIFSDevice* device, const char* name, uint8_t configuration, uint8_t flags) {
    if (!device || !name) return SI_INVALID_PARAMETER;
    TracePrintf("Boot %s, configuration=%x %d\n", name, unsigned(configuration), int(flags));
    device->localSlave = 0;
    TLDebugPanelCloseAll(device);
    uint8_t tl = 0;
    if (!std::strcmp(name, "TLSlave")) {
        // Nothing goes to the slave before its TL resources are there.
        if (int r = SIFSAllocateTLResources(device)) return r;
        SIFSResetTLRings(device);
        tl = 1;
    } else {
        SIFSResetCSRings(device);
    }
    // Bit 3 is added to the caller's flags for a second controller: 0x01 becomes 0x09.
    if (device->secondController) flags = uint8_t(flags | 0x08);
    uint8_t command[5] = {slwire::kCmdBoot, tl, configuration, flags, 0};
    const TLDataPiece part{command, 5};
    uint8_t reply[2] = {};
    SIStatus r = SIFSSendCommand(device, 1, &part);
    // The reply is awaited only after a successful send; otherwise r keeps the send error.
    if (!r) r = SIFSReadControlResponse(device, SIFS_BOOT_REPLY_MS, reply, 2);
    if (r) {
        TracePrintf(".. firmware error %d\n", r);
        return r;
    }
    if (reply[1]) r = TLMapSlaveStatus(reply[1]);
    // The local TL slave of this build runs no protocols on the PC: nothing to start here.
    TracePrintf(".. done, status=%d\n", r);
    return r;
}
