/*
 * Resets and waits on the event areas of a slave link, and keeps the table that assigns monitor
 * slots to rings. An area with a pending event is not reset here; the waiter raises waitFlag and
 * polls until it is cleared. Slot bytes are atomics, written from one packed word and decoded on
 * each lookup.
 */
#include "legacysl/sifs_response.h"

#include "legacydrv/tl_trace.h"

namespace {

void reset(TLEventArea* a) {
    a->writePos.store(0, std::memory_order_release);
    a->readPos.store(0, std::memory_order_release);
    a->dataWrite.store(0);
    a->dataRead.store(0);
    a->waitFlag.store(0);
}

bool waitCleared(const void* context) {
    return static_cast<const TLEventArea*>(context)->waitFlag.load() == 0;
}

} // namespace

int16_t SIFSWaitTransferDone(TLEventArea* area) {
    if (!area) return int16_t(SI_INVALID_PARAMETER);
    if (!area->pending.load()) {
        reset(area);
        return 0;
    }
    // The response thread resets the queue when the pending event completes.
    area->waitFlag.store(1);
    OSYield();
    // A time-out returns SI_SLAVE_TIMEOUT and leaves waitFlag set.
    return OSWaitUntil(waitCleared, area, SIFS_TRANSFER_DONE_MS) ? 0 : int16_t(SI_SLAVE_TIMEOUT);
}

void SIFSResetEventQueue(TLEventArea* area) {
    if (area && !area->pending.load()) reset(area);
}

void SIFSSetMonitorSlots(uint32_t slots, SIFSDevice* device) {
    if (!device) return;
    // Byte i of the word goes to slot i: 0x2100 puts 0x21 into slot 1.
    for (uint16_t i = 0; i < SIFS_MONITOR_SLOTS; ++i)
        device->monitorSlots[i].store(uint8_t(slots >> (8 * i)));
}

int SIFSMonitorSlot(SIFSDevice* device, uint16_t slot, uint8_t* kind, uint8_t* ring) {
    if (!device || slot >= SIFS_MONITOR_SLOTS) return 0;
    const uint8_t b = device->monitorSlots[slot].load();
    // The high half is the kind, the low half the ring: 0x21 is kind 2, ring 1. Kind 0 marks an
    // unused slot.
    const uint8_t k = uint8_t(b >> 4), r = uint8_t(b & 0x0F);
    if (k == 0) return 0;
    if (r >= SIFS_MONITOR_RINGS) {
        TracePrintf("## Monitor slot %d names ring %d, limit %d\n", int(slot), int(r),
                    int(SIFS_MONITOR_RINGS));
        return 0;
    }
    if (kind) *kind = k;
    if (ring) *ring = r;
    return 1;
}
