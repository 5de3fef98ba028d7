// The short slave dialogs that every family shares, written once against a pair of slave-write
// and slave-read functions (SISlaveDialogFn, tl_backend_rows.h) that the caller passes in: the
// multiplexer service 10 and the request-and-reply primitive of the SI slave dialog.
//
// Service 10 request (4 bytes): 10, the first pin or channel, the second pin or UART, the mode
// (1 route a channel, 2 with byte 2 = 0 the pin service, or the caller's value). Reply: 2 bytes,
// byte 1 the status: 5 -> -107, 6 -> -102, 7 -> -15, 16 -> -501 at once; any other status is
// success after the multiplexer has settled for SI_MUX_SETTLE_MS on the monotonic clock.
//
// The dialogs hold no lock: the families' slave functions serialise access to their slave.
// Items with a count but no array, and a piece with a length but no data, are refused with -31
// before anything is sent.
#pragma once
#include "legacydrv/tl_backend_rows.h"
#include "legacydrv/tl_contexts.h"
#include "legacydrv/tl_status.h"

#include <cstdint>

constexpr uint8_t SI_MUX_SERVICE = 10;
constexpr uint32_t SI_MUX_SETTLE_MS = 50;
// The slave-dialog modes: a command written, its reply read; host data written, slave data read.
constexpr uint16_t SI_DIALOG_COMMAND = 0;
constexpr uint16_t SI_DIALOG_REPLY = 1;
constexpr uint16_t SI_DIALOG_HOST_DATA = 2;
constexpr uint16_t SI_DIALOG_SLAVE_DATA = 3;

// Whether `count` pieces at `items` may be handed to a slave function.
bool SIPiecesValid(uint16_t count, const TLDataPiece* items);

// Calls `write`(device, channel, default time-out, command mode, count, items) and
// `read`(device, channel, default time-out, reply mode, count, items); -31 without a function.
SIStatus SISlaveWrite(TLDeviceContext* device, SISlaveDialogFn write, uint16_t channel,
                      uint16_t count, const TLDataPiece* items);
SIStatus SISlaveRead(TLDeviceContext* device, SISlaveDialogFn read, uint16_t channel,
                     uint16_t count, const TLDataPiece* items);
// Service 10 {10, pin, 0x00, 0x02}, then the 2-byte status and the 2-byte reply (stored low byte
// first in `*reply`): 0 or the dialog's error. The slave-link families' pin service.
SIStatus SIMuxPinService(TLDeviceContext* device, SISlaveDialogFn write, SISlaveDialogFn read,
                         uint16_t channel, uint8_t pin, uint16_t* reply);
// Service 10 {10, a, b, c} over the dual-port-RAM slave dialog (SIACSlaveWrite / SIACSlaveRead),
// with the status mapping and the settle time.
SIStatus SIMuxPinServiceDpr(TLDeviceContext* device, uint16_t channel, uint8_t a, uint8_t b,
                            uint8_t c);
// Service 10 {10, a, b, 1} through the given functions, with the status mapping and the settle
// time.
SIStatus SIMuxSelectService(TLDeviceContext* device, SISlaveDialogFn write, SISlaveDialogFn read,
                            uint16_t channel, uint8_t a, uint8_t b);
// The offset of a slave code: 1 -> 8, 5 -> 26, 6 -> 28, 7 -> 30, 8 -> 32, any other -> 0.
uint16_t SICodeToOffset(uint16_t code);

// One slave command and its reply by the device's letter: the write pieces as one command (A, C, V
// SIACSlaveWrite; D SIDSlaveWrite; W, X, Y, v SIFSSlaveWrite; default time-out), a write error
// returned; then the reply into the read pieces with the family's slave read, and its status.
// Other letters, a family without its functions and refused pieces -31. For a local slave the
// families' functions end in the channel rings.
int16_t TLSlaveRequest(TLDeviceContext* device, uint16_t channel, uint16_t writeCount,
                       const TLDataPiece* writes, uint16_t readCount, const TLDataPiece* reads);
