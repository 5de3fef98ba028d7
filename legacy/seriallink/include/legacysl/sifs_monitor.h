// The monitor rings of a slave link as their readers take them: a ring is taken by its slot
// (or by the first slot of a kind) under the monitor lock, read as whole records, and released.
// A slot that names no ring of the device (a ring above 5) gives nothing and leaves the lock
// free.
//
// Monitor kinds: 1, 2 UART (8-byte records), 3, 4 CAN (18-byte records), 5 56-byte records,
// 6 further 18-byte records.
#pragma once
#include "legacysl/sifs_device.h"

#include <cstdint>

constexpr uint8_t SIFS_KIND_UART1 = 1;
constexpr uint8_t SIFS_KIND_UART2 = 2;
constexpr uint8_t SIFS_KIND_CAN1 = 3;
constexpr uint8_t SIFS_KIND_CAN2 = 4;

// The ring of the slot, or of the first slot whose kind is `kind` (only that slot counts), with
// the monitor lock held and the ring marked busy: 1 with *kind and *ring set; 0 with the lock
// free (an unused slot, a busy ring, a ring above 5, no slot of the kind).
int SIFSLockMonitorSlot(SIFSDevice* device, uint16_t slot, uint8_t* kind, uint8_t* ring);
int SIFSLockMonitorKind(SIFSDevice* device, uint8_t kind, uint8_t* ring);
void SIFSUnlockMonitor(SIFSDevice* device, uint8_t ring);

// Reads whole records of `recordSize` bytes from the ring (its taker holds it): a ring that
// does not deliver (inactive, or braked and drained to one record or less) is switched on with
// [activation, ring, 1] first. *count is in: room in records, out: records copied; a ring with
// no whole record and its overrun flag set is emptied. 1.
int SIFSMonitorRead(SIFSDevice* device, uint8_t ring, uint16_t* count, uint16_t recordSize,
                    uint8_t* records, uint8_t activation);
