// The slave dialog of a dual-port-RAM device (letters A, C, V): per channel the host writes
// commands (mode 0) and message data (mode 2) into two host-to-slave rings of the DPR and reads
// replies (mode 1) and received data (mode 3) out of two slave-to-host rings (dpr/dpr_cs_area.h),
// as parts, lists of (reference, length) pairs moved one after another.
//
// Remote slave (the CS firmware runs; local-slave flag clear). The rings of a channel are those
// the CS firmware start laid out, or, while only the flash monitor runs, its two rings for modes
// 0 and 1 of channel 0. One pass takes the device lock and the page, reads the ring's indices
// (under semaphore 2 + channel), moves what fits into or out of the current part (at most two
// block copies), writes the index back and gives the lock up between passes; after a pass that
// moved nothing it paces: 0 ms on the first pause, then half the time since, at most 2 ms. A
// read pass first services the bus token (TLServiceToken, family 0); in mode 3 a slave flag that
// is not 0 makes the ring count as empty.
//   0     every part moved (a read with no parts at once, without the lock)
//   1     with SIAC_NO_WAIT, the ring was full (write) or empty (read) before any byte moved
//   -3    modes 0, 1: no room or no data for the time-out (0: SIAC_DIALOG_DEFAULT_MS) from the
//   -9    last pass that moved data, at the sixth pass after it passed (modes 2, 3); also a
//         semaphore the firmware kept for that long, or an index of the firmware at or beyond
//         the ring's size (nothing moved, traced). Bytes moved before stay moved.
//   -31   a mode other than 0/2 (write) or 1/3 (read), with or without SIAC_NO_WAIT; a channel
//         without rings; a part with a length but no data, parts counted but not given
// Event mode (the post-start option active and the card driver's wait hook there): no pacing;
// a full or empty ring gives the lock up and waits on the hook (the channel's event, the call's
// time-out), whose 0 is the time-out code.
//
// Local slave (flag set): TLChannelWrite and TLChannelRead of the card context (tl_local_rings.h)
// with the same arguments, the read's mode without SIAC_NO_WAIT.
#pragma once
#include "legacydrv/tl_backend_rows.h"
#include "legacydrv/tl_contexts.h"

#include <cstdint>

constexpr uint16_t SIAC_NO_WAIT = 0x4000;
constexpr uint32_t SIAC_DIALOG_DEFAULT_MS = 10000;
constexpr int16_t SIAC_COMMAND_TIMEOUT = -3; // modes 0 and 1
constexpr int16_t SIAC_DATA_TIMEOUT = -9;    // modes 2 and 3
constexpr int SIAC_DIALOG_MISSES = 6;
// The most parts the wrappers take.
constexpr uint16_t SIAC_PARTS_MAX = 16;

int16_t SIACSlaveWrite(TLDeviceContext* device, uint16_t channel, uint32_t timeoutMs, uint16_t mode,
                       uint16_t count, const TLDataPiece* parts);
int16_t SIACSlaveRead(TLDeviceContext* device, uint16_t channel, uint32_t timeoutMs, uint16_t mode,
                      uint16_t count, const TLDataPiece* parts);
// Bytes waiting in the channel's data-response ring (remote: after one bus-token step; 0 for a
// channel without rings or indices beyond the ring). Local: TLSlaveMessageCount.
uint16_t SIACSlaveResponseCount(TLDeviceContext* device, uint16_t channel);

// With the default time-out: `count` parts as pairs (void* data, int length).
int16_t SIACWriteSlaveCmd(TLDeviceContext* device, uint16_t channel, uint16_t count, ...);
int16_t SIACReadSlaveReply(TLDeviceContext* device, uint16_t channel, uint16_t count, ...);
int16_t SIACWriteSlaveData(TLDeviceContext* device, uint16_t channel, uint16_t count, ...);
int16_t SIACReadSlaveData(TLDeviceContext* device, uint16_t channel, uint16_t count, ...);
