// The status and control area of a remote slave's DPR (dpr/dpr_cs_area.h) as far as it is not
// in dpr_si_local.h (whose readings, values, flags and host control have both forms), the raw
// DPR blocks, and the lock operations of the DPR back-ends.
//
// Remote forms of dpr_si_local.h's operations:
//   readings     battery (u16 at 10) and pin voltage (u16 at 16) polled until not 0xFFFF: once
//                1,000 ms have passed each poll counts a miss, the sixth gives -3 and 0xFFFF;
//                the polls only yield. Pin level: above 3,000 mV (V) or 2,000 mV (A, C).
//   counter      byte 15: mode 0 its difference to the previous reading modulo 256 (the
//                counter wraps at 256), the previous reading then the byte; else the byte.
//   running      the byte at the offset (SIACSlaveRunning2: byte 3), read once before the
//                wait, changes within it (the polls of the readings): 1, else 0; an offset
//                outside the DPR is not running.
//   values       u16 at 26 + 2c; control words 42 + 2c and 50 + 2c; slave flag 22 + c = 1;
//                channels above 3 read 0 and write nothing.
//   host control byte 12: mode 0 writes 0, 1 writes 1, 2 adds 1 to a byte that is not 0 (a
//                sum that wraps to 0 is written as 1); other modes do nothing.
// The fields from 9 to 57 are read and written under semaphore 1; a semaphore the firmware
// keeps ends the operation at its 1,000 ms with -3 (readings 0xFFFF, values 0, nothing written).
#pragma once
#include "legacydrv/tl_contexts.h"

#include <cstddef>
#include <cstdint>

constexpr uint32_t SIAC_POLL_MS = 1000;
constexpr int SIAC_POLL_MISSES = 6;
constexpr uint16_t SIAC_CHANNELS = 4;
constexpr size_t SIAC_DEBUG_RECORD_BYTES = 84;

// Byte 13 x 100 + byte 14.
uint16_t DPRReadFirmwareVersion(TLDeviceContext* device);
// The 80 bytes of the debug block into record bytes 0-79, DPR bytes 0-3 into 80-83.
void SIACReadDebugBlock(TLDeviceContext* device, uint8_t record[SIAC_DEBUG_RECORD_BYTES]);
// A block at a DPR offset: 0, or -31 (nothing moved) for a block that ends past 16,384 bytes or
// a length without data.
int SIACWriteDprBlock(TLDeviceContext* device, uint16_t offset, const void* source,
                      uint16_t length);
int SIACReadDprBlock(TLDeviceContext* device, uint16_t offset, void* destination, uint16_t length);
// 0x55AB into the signal word, without the device lock. 0.
int DPRSignalSlave(TLDeviceContext* device);

// ---- lock operations (the device's lock hook; none does nothing) ----
// Lock hook codes 6 and 7 of the current device of the Falcon card driver: the one its device
// selection names through DPRSetGlobalServiceDevice (none: nothing).
void DPRSetGlobalServiceDevice(TLDeviceContext* device);
void DPRLockGlobalService();
void DPRUnlockGlobalService();
int DPRReturnZero();
