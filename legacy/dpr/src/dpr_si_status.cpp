/*
 * Reads and writes the status and control fields that host and slave share in the DPR window.
 * Single accesses take the device lock, add semaphore 1 where the field's offset lies in the
 * guarded range, and give both back; fields that must first change or become valid are polled with
 * the lock released between looks. Firmware version, host control, debug data and raw blocks use
 * the device lock alone. A separate atomic pointer names the device on which the global service
 * lock is taken.
 */
#include "legacydpr/dpr_si_status.h"

#include "dpr_si_remote.h"

#include "legacydrv/tl_trace.h"

#include "dpr/dpr_boot.h"
#include "dpr/dpr_cs_area.h"

#include <atomic>

namespace {

constexpr int kTimedOut = SI_SLAVE_TIMEOUT;

// The fields that semaphore 1 guards.
bool guarded(uint32_t offset) {
    // The end is exclusive: the field at DPR_CS_STATUS_END itself is accessed without the
    // semaphore.
    return offset >= DPR_CS_SERVICE && offset < DPR_CS_STATUS_END;
}

// One access of a status field under the device lock (and semaphore 1 where it guards the
// field); false when the semaphore was not had within the poll's time.
template <class Access>
bool statusAccess(TLDeviceContext* device, uint32_t offset, DPRWait& wait, Access access) {
    if (!guarded(offset)) {
        access();
        return true;
    }
    return DPRUnderSemaphore(device, DPR_SEM_STATUS, wait, access);
}

// One access with the lock taken and given back around it.
template <class Access> bool lockedAccess(TLDeviceContext* device, uint32_t offset, Access access) {
    DPRWait wait(SIAC_POLL_MS, SIAC_POLL_MISSES);
    DPRSelectPage(device);
    const bool ok = statusAccess(device, offset, wait, access);
    // Needed after a failure too: a refused semaphore returns with the device lock held.
    DPRUnlock(device, 0);
    if (!ok)
        TracePrintf("SIAC status: semaphore 1 not had within %u ms for offset %u\n",
                    unsigned(SIAC_POLL_MS), unsigned(offset));
    return ok;
}

// The poll rule: `look` at every poll (under the lock) until it holds: true; false at the sixth
// poll after the time has passed. Between polls the lock is given back and the processor yielded.
template <class Look> bool poll(TLDeviceContext* device, uint32_t offset, Look look) {
    DPRWait wait(SIAC_POLL_MS, SIAC_POLL_MISSES);
    DPRSelectPage(device);
    for (;;) {
        // The first pass merely starts the clock here, so at least one look is made unless the
        // wait has no time at all. Refusals of the semaphore count toward the same misses.
        if (wait.missed()) break;
        bool done = false;
        // Leaves with the device lock held, which the unlock after the loop gives back.
        if (!statusAccess(device, offset, wait, [&] { done = look(); })) break;
        if (done) return DPRUnlock(device, 1) != 0;
        wait.yield(device);
    }
    DPRUnlock(device, 0);
    return false;
}

std::atomic<TLDeviceContext*> g_globalServiceDevice{nullptr};

} // namespace

int SIACRemoteReadVoltage(TLDeviceContext* device, uint32_t offset, uint16_t* millivolts) {
    // The "not measured" value doubles as the result on a time-out, so the caller's variable is
    // set in either case.
    uint16_t value = DPR_CS_NOT_MEASURED;
    const bool measured = poll(device, offset, [&] {
        value = DPRRead16(device, offset);
        return value != DPR_CS_NOT_MEASURED;
    });
    *millivolts = measured ? value : DPR_CS_NOT_MEASURED;
    if (!measured)
        TracePrintf("SIAC: voltage at %u not measured within %u ms\n", unsigned(offset),
                    unsigned(SIAC_POLL_MS));
    return measured ? SI_OK : kTimedOut;
}

int SIACRemoteReadCounterDelta(TLDeviceContext* device, uint16_t mode, uint16_t* value) {
    uint8_t counter = 0;
    // On a time-out the previous reading is kept, so the next difference still covers the events
    // of this interval.
    if (!lockedAccess(device, DPR_CS_COUNTER,
                      [&] { counter = DPRRead8(device, DPR_CS_COUNTER); })) {
        *value = 0;
        return kTimedOut;
    }
    // A nonzero mode gives the raw count and leaves the stored reading alone, so it does not
    // disturb the differences of mode 0.
    if (mode != 0) {
        *value = counter;
        return SI_OK;
    }
    // The counter is a byte that wraps at 256: the events since the last reading.
    *value = uint8_t(counter - uint8_t(device->previousCounter.load()));
    // With 250 stored and 4 read, the byte subtraction above gives 10; 4 then becomes the base of
    // the next difference.
    device->previousCounter.store(counter);
    return SI_OK;
}

int SIACRemoteSlaveRunning(TLDeviceContext* device, uint32_t offset) {
    if (offset >= DPR_WINDOW_BYTES) return 0;
    uint8_t reference = 0;
    // The slave counts as running once the byte differs from this first reading. 0 therefore means
    // that no change was seen, which includes a semaphore not had in time.
    if (!lockedAccess(device, offset, [&] { reference = DPRRead8(device, offset); })) return 0;
    return poll(device, offset, [&] { return DPRRead8(device, offset) != reference; }) ? 1 : 0;
}

int SIACRemoteGetSlaveValue(TLDeviceContext* device, uint16_t channel, uint16_t* value) {
    *value = 0;
    // A channel out of range is no error: the caller gets 0 and SI_OK. The setters below likewise
    // do nothing and report success.
    if (channel >= SIAC_CHANNELS) return SI_OK;
    const uint32_t at = DPR_CS_SLAVE_VALUES + 2u * channel;
    uint16_t v = 0;
    if (!lockedAccess(device, at, [&] { v = DPRRead16(device, at); })) return kTimedOut;
    *value = v;
    return SI_OK;
}

int SIACRemoteSetSlaveValue(TLDeviceContext* device, uint16_t channel, uint16_t value) {
    if (channel >= SIAC_CHANNELS) return SI_OK;
    const uint32_t at = DPR_CS_SLAVE_VALUES + 2u * channel;
    return lockedAccess(device, at, [&] { DPRWrite16(device, at, value); }) ? SI_OK : kTimedOut;
}

int SIACRemoteSlaveControl(TLDeviceContext* device, uint16_t channel, uint16_t value) {
    if (channel >= SIAC_CHANNELS) return SI_OK;
    const uint32_t at = DPR_CS_CONTROL_WORDS + 2u * channel;
    // Both words get the same value under one hold of the lock, so no other holder of the device
    // lock sees just one of them changed.
    return lockedAccess(device, at,
                        [&] {
                            DPRWrite16(device, at, value);
                            DPRWrite16(device, DPR_CS_CONTROL_WORDS_2 + 2u * channel, value);
                        })
               ? SI_OK
               : kTimedOut;
}

int SIACRemoteSetSlaveFlag(TLDeviceContext* device, uint16_t channel) {
    if (channel >= SIAC_CHANNELS) return SI_OK;
    const uint32_t at = DPR_CS_SLAVE_FLAGS + channel;
    return lockedAccess(device, at, [&] { DPRWrite8(device, at, 1); }) ? SI_OK : kTimedOut;
}

int SIACRemoteHostControl(TLDeviceContext* device, uint16_t mode) {
    if (mode > 2) return SI_OK;
    DPRSelectPage(device);
    uint8_t byte = uint8_t(mode);
    if (mode == 2) {
        byte = DPRRead8(device, DPR_CS_HOST_CONTROL);
        // Mode 2 advances a running count and skips 0 on wrapping: 7 becomes 8, 255 becomes 1. A
        // byte that is 0 stays 0, so this mode never starts the count; modes 0 and 1 write their
        // own value.
        if (byte != 0) byte = uint8_t(byte + 1) ? uint8_t(byte + 1) : 1;
    }
    DPRWrite8(device, DPR_CS_HOST_CONTROL, byte);
    return DPRUnlock(device, SI_OK);
}

uint16_t DPRReadFirmwareVersion(TLDeviceContext* device) {
    if (!device) return 0;
    DPRSelectPage(device);
    // Major 3 and minor 7 give 307. The largest result, 25755, fits in 16 bits.
    const uint16_t version = uint16_t(DPRRead8(device, DPR_RUN_VERSION_MAJOR) * 100 +
                                      DPRRead8(device, DPR_RUN_VERSION_MINOR));
    return uint16_t(DPRUnlock(device, version));
}

void SIACReadDebugBlock(TLDeviceContext* device, uint8_t record[SIAC_DEBUG_RECORD_BYTES]) {
    if (!device || !record) return;
    DPRSelectPage(device);
    DPRReadBlock(device, DPR_DEBUG_AREA, record, DPR_DEBUG_BYTES);
    // The record holds the debug area first and then the start of the window, as many bytes as
    // fill the rest.
    DPRReadBlock(device, 0, record + DPR_DEBUG_BYTES, SIAC_DEBUG_RECORD_BYTES - DPR_DEBUG_BYTES);
    DPRUnlock(device, 0);
}

int SIACWriteDprBlock(TLDeviceContext* device, uint16_t offset, const void* source,
                      uint16_t length) {
    // The sum is made in 32 bits: offset 65535 with length 2 gives 65537 instead of wrapping to 1.
    // A null source is accepted for length 0.
    if (!device || (length && !source) || uint32_t(offset) + length > DPR_WINDOW_BYTES)
        return SI_INVALID_PARAMETER;
    DPRSelectPage(device);
    DPRWriteBlock(device, offset, source, length);
    return DPRUnlock(device, SI_OK);
}

int SIACReadDprBlock(TLDeviceContext* device, uint16_t offset, void* destination, uint16_t length) {
    if (!device || (length && !destination) || uint32_t(offset) + length > DPR_WINDOW_BYTES)
        return SI_INVALID_PARAMETER;
    DPRSelectPage(device);
    DPRReadBlock(device, offset, destination, length);
    return DPRUnlock(device, SI_OK);
}

int DPRSignalSlave(TLDeviceContext* device) {
    // Takes no lock and selects no page, unlike the accesses above; the caller must have done
    // both.
    DPRWrite16(device, DPR_CS_SIGNAL, DPR_CS_SIGNAL_VALUE);
    return 0;
}

void DPRSetGlobalServiceDevice(TLDeviceContext* device) {
    g_globalServiceDevice.store(device);
}

void DPRLockGlobalService() {
    // The pointer is loaded afresh here and in the unlock, so the device must not be replaced
    // between the two calls.
    DPRLock(g_globalServiceDevice.load(), DPR_LOCK_SERVICE);
}

void DPRUnlockGlobalService() {
    DPRLock(g_globalServiceDevice.load(), DPR_UNLOCK_SERVICE);
}

int DPRReturnZero() {
    return 0;
}
