/*
 * Claims a monitor ring for one reader, by slot or by kind, and reads whole records out of it. A
 * successful claim returns with the link's monitorLock still held and the ring's busy mark set, so
 * the caller reads and then gives back both with SIFSUnlockMonitor. The read takes no lock itself.
 * It also starts an inactive ring and restarts a braked one, through the brake state that the
 * delivery of monitor records sets too.
 */
#include "legacysl/sifs_monitor.h"

#include "legacysl/sifs_command.h"
#include "legacysl/sifs_response.h"

#include "legacydrv/tl_trace.h"

namespace {

// Marks the ring busy with the lock held; else leaves the lock.
int take(SIFSDevice* device, uint8_t ring) {
    if (device->monitorBusy[ring].load()) {
        OSLeaveLock(device->link->monitorLock);
        return 0;
    }
    device->monitorBusy[ring].store(1);
    return 1;
}

} // namespace

int SIFSLockMonitorSlot(SIFSDevice* device, uint16_t slot, uint8_t* kind, uint8_t* ring) {
    if (!device || !device->link) return 0;
    OSEnterLock(device->link->monitorLock);
    uint8_t k = 0, r = 0;
    if (!SIFSMonitorSlot(device, slot, &k, &r)) {
        OSLeaveLock(device->link->monitorLock);
        return 0;
    }
    // take has already left the lock when it fails, so it must not be left again here.
    if (!take(device, r)) return 0;
    if (kind) *kind = k;
    if (ring) *ring = r;
    return 1;
}

int SIFSLockMonitorKind(SIFSDevice* device, uint8_t kind, uint8_t* ring) {
    if (!device || !device->link) return 0;
    for (uint16_t slot = 0; slot < SIFS_MONITOR_SLOTS; ++slot) {
        if ((device->monitorSlots[slot].load() >> 4) != kind) continue;
        uint8_t k = 0;
        return SIFSLockMonitorSlot(device, slot, &k, ring);
    }
    return 0;
}

void SIFSUnlockMonitor(SIFSDevice* device, uint8_t ring) {
    if (!device || !device->link || ring >= SIFS_MONITOR_RINGS) return;
    device->monitorBusy[ring].store(0);
    OSLeaveLock(device->link->monitorLock);
}

int SIFSMonitorRead(SIFSDevice* device, uint8_t index, uint16_t* count, uint16_t recordSize,
                    uint8_t* records, uint8_t activation) {
    SIFSRing* ring = &device->monitorRings[index];
    const uint16_t brake = ring->brake.load();
    const uint16_t held = RingBufCount(&ring->bytes);
    // A braked ring restarts once at most one record is left: with recordSize 20 at held 20, not
    // yet at 21.
    if (brake == SIFS_BRAKE_INACTIVE || (brake == SIFS_BRAKE_BRAKED && held <= recordSize)) {
        TracePrintf("ACTIVATE MONITORING on SIFSReadMonitor\n");
        uint8_t command[3] = {activation, index, 1};
        const TLDataPiece part{command, 3};
        if (SIFSSendCommand(device, 1, &part) == SI_OK) ring->brake.store(SIFS_BRAKE_ACTIVE);
    } else if (brake == SIFS_BRAKE_ACTIVE && SIFSIsSlaveLinkLetter(device)) {
        SIFSWakeTransferThread(device);
    }
    // With held 50 and recordSize 20, whole is 2 and the last 10 bytes stay in the ring.
    const uint16_t whole = recordSize ? uint16_t(held / recordSize) : 0;
    if (whole == 0) {
        if (ring->overrun.load()) RingBufClear(&ring->bytes);
        *count = 0;
        return 1;
    }
    const uint16_t n = whole < *count ? whole : *count;
    RingBufRead(&ring->bytes, uint16_t(n * recordSize), records, 0);
    *count = n;
    return 1;
}
