// The one way every dual-port-RAM back-end reaches a device's DPR: through the mapped window
// (the Quasar, PCI cards) or, without one, through the device's memory hooks, with the device
// lock and the page selection around it (the DPR access fields of TLDeviceContext).
//
// - Window: every access is an atomic access of the window. Loads of 16- and 32-bit values are
//   acquire loads and stores release stores, so an index or command word hands over the data
//   written before it; bytes and block copies are relaxed.
// - Hooks: a read is the read hook preceded, a write the write hook followed, by the flush read
//   (read hook (board, none, DPR_FLUSH_OFFSET, 2)).
// - Every value is little-endian. An access that does not lie wholly within the 16 KB window
//   (or, for DPRReadSemaphore/DPRWriteSemaphore, a semaphore the device does not have) touches
//   nothing: a read gives 0, a block copy false. A device with neither window nor hooks reads 0.
//
// Locking: a DPR step takes the device lock and selects the page (DPRSelectPage), works, and
// gives the lock back (DPRUnlock); a long wait gives it back between its polls. A device
// without a lock hook (the Quasar) locks nothing; one without a page selects none.
#pragma once
#include "legacydrv/tl_contexts.h"

#include <cstdint>

// Lock requests of the lock hook (the low byte; the channel locks carry the channel in the
// high byte).
constexpr uint16_t DPR_LOCK_DEVICE = 0;
constexpr uint16_t DPR_UNLOCK_DEVICE = 1;
constexpr uint16_t DPR_LOCK_MUX = 2;
constexpr uint16_t DPR_UNLOCK_MUX = 3;
constexpr uint16_t DPR_LOCK_CHANNEL = 4;
constexpr uint16_t DPR_UNLOCK_CHANNEL = 5;
constexpr uint16_t DPR_LOCK_SERVICE = 6;
constexpr uint16_t DPR_UNLOCK_SERVICE = 7;
constexpr uint16_t DPRChannelLockRequest(uint16_t request, uint8_t channel) {
    return uint16_t(channel << 8 | (request & 0xFF));
}

// ---- locks and page ----
// The lock hook with `request`, when the device has one.
void DPRLock(TLDeviceContext* device, uint16_t request);
// Takes the device lock, then, when the device has a page, calls the pre-page hook and writes
// the page pair through the port write hook.
void DPRSelectPage(TLDeviceContext* device);
// Gives the device lock back and passes `result` through.
int DPRUnlock(TLDeviceContext* device, int result);
void DPRLockSecond(TLDeviceContext* device);
void DPRUnlockSecond(TLDeviceContext* device);

// ---- values at a DPR offset ----
uint8_t DPRRead8(TLDeviceContext* device, uint32_t offset);
uint16_t DPRRead16(TLDeviceContext* device, uint32_t offset);
uint32_t DPRRead32(TLDeviceContext* device, uint32_t offset);
void DPRWrite8(TLDeviceContext* device, uint32_t offset, uint8_t value);
void DPRWrite16(TLDeviceContext* device, uint32_t offset, uint16_t value);
void DPRWrite32(TLDeviceContext* device, uint32_t offset, uint32_t value);

// ---- little-endian values in a block read from the card, or to be written to it ----
inline uint32_t DPRGetLE32(const uint8_t* b) {
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}
inline void DPRPutLE(uint8_t* at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        at[i] = uint8_t(value >> (8 * i));
}

// ---- blocks ----
bool DPRReadBlock(TLDeviceContext* device, uint32_t offset, void* destination, uint32_t length);
bool DPRWriteBlock(TLDeviceContext* device, uint32_t offset, const void* source, uint32_t length);
// Fills a block with one byte value (through the hooks in pieces of at most 100 bytes).
bool DPRFillBlock(TLDeviceContext* device, uint32_t offset, uint8_t value, uint32_t length);

// ---- hardware semaphores behind the window (n < device->dprSemaphores) ----
uint16_t DPRReadSemaphore(TLDeviceContext* device, unsigned n);
void DPRWriteSemaphore(TLDeviceContext* device, unsigned n, uint16_t value);
