// The Quasar's transport layer (letter V) while it runs the transport-layer operating code: the
// channels execute on the device, the PC writes command records into its command ring and a
// response thread files what the device reports per channel (dpr/quasar_tl.h gives both rings'
// records). The legacy dispatch reaches these through the Quasar row (dpr_backend_rows.h).
//
// Access: every operation takes the card lock, then the device lock and the page; a wait for
// ring space gives the device lock back between its looks. The response thread takes neither:
// it owns the response ring's read index, the device its write index, and the per-channel
// pending flags are atomics the thread sets and the poll reads and clears.
//
// What the device hands over is checked before it is used: a ring index at or beyond its ring,
// a channel beyond the card, a functional entry beyond those sent and a length beyond the
// receive buffer are traced, and the record is skipped or cut (its remaining data read and
// dropped), so that the records after it arrive whole.
#pragma once
#include "legacydrv/bic_api.h"
#include "legacydrv/tl_contexts.h"
#include "legacydrv/tl_status.h"

#include <cstdint>

// How long a command waits for room in the command ring.
constexpr uint32_t TLVCI_RING_WAIT_MS = 10000;
// The channel's receive buffer, and the most a functional record keeps.
constexpr uint16_t TLVCI_RECEIVE_BYTES = 4095;
// The event bits that a new request or the open and close clear.
constexpr uint32_t TLVCI_REQUEST_EVENTS = 0xE3C0;

// ---- channels ----
// The open: command 1 with the code 200, kind, index, 201 and the caller's code, which the
// channel keeps; the channel goes onto its own poll list. The channel number, or 0xFFCC for a
// code that does not parse, 0xFFCD when the ring stayed full, 0xFF9E for a channel without a
// Quasar card.
TLStatus TLVCIOpenChannel(TLChannelContext* channel, const uint8_t* controlCode);
// Command 2; the channel leaves its poll list.
TLStatus TLVCICloseChannel(TLChannelContext* channel);
// Command 5 (frame) or 6 (message) with the code and the data (the two parts one after the
// other). More than 4095 bytes are refused with 0xFFE1 and nothing is sent.
TLStatus TLVCITransmitFrame(TLChannelContext* channel, uint16_t number, const uint8_t* controlCode,
                            const uint8_t* data, uint16_t length, const uint8_t* data2,
                            uint16_t length2);
TLStatus TLVCITransmitMessage(TLChannelContext* channel, uint16_t number,
                              const uint8_t* controlCode, const uint8_t* data, uint16_t length,
                              const uint8_t* data2, uint16_t length2);
// A functional request to the `count` URID entries at `entries` (TLUridEntry records): the
// address table (command 8), then the request (command 7), both with the code built as for the
// open from the given code or, without one, the channel's own. More than 256 entries give
// 0xFFCE, an entry of another bit count 0xFFE1, both before anything changes.
TLStatus TLVCITransmitFunctional(TLChannelContext* channel, const uint8_t* controlCode,
                                 const uint32_t* entries, uint16_t count, const uint8_t* data,
                                 uint16_t length);

// ---- results ----
// The channel's received data into `buffer` (`*length` in: its room, out: the bytes copied;
// longer data are cut with a trace). 0.
TLStatus TLQuasarReceive(TLChannelContext* channel, uint8_t* buffer, uint16_t* length);
// The first complete functional response (lowest entry): its data, its URID entry index in
// `*entryIndex`, 1. Without a complete one: 1 while the request runs, 0 once it has ended.
// 0xFF9E before any functional request.
TLStatus TLVCIReceiveFunctional(TLChannelContext* channel, uint8_t* buffer, uint16_t* length,
                                uint16_t* entryIndex);
// The device's time, in ticks of 625 kHz (system-area command 31 under the card, mailbox and
// device locks). 0, 0xFFCD when not completed.
TLStatus TLVCIGetTimestamp(TLChannelContext* channel, uint32_t* ticks);
// The UART driver command (23) of a Quasar channel: 0, 0xFFCF, 0xFFBF, 0xFF9F by the status
// byte, 0xFFCD when not completed, 0xFFE1 for a channel of another letter.
TLStatus TLACUartDriverCommand(TLChannelContext* channel);

// ---- events ----
// The first pending event of `wanted` that the event word does not hold yet, in this order:
// error (0x8000, else 0x200, else 0x80; the device's code becomes the channel's last error),
// 0x20000 first frame sent, sent (0x2000, else 0x100), 0x10000 first frame received, data
// received (0x4000, else 0x40), 0x40000 tester-present event; 0 when none.
uint32_t TLVCIFlashChannelPoll(TLChannelContext* channel, uint32_t wanted);
// Clears the pending flag of a bit the poll returned.
void TLVCIClearEvent(uint32_t bit, uint16_t zero, TLChannelContext* channel);

// ---- the card ----
// Makes the card's Quasar state (one record per channel) and starts its response thread: 0, -2
// when memory or the thread could not be had (the card then has no Quasar transport).
int TLVCIStartResponseThread(TLCardContext* card);
// Asks the thread to stop and waits for its end (its steps are bounded).
void TLVCIStopResponseThread(TLCardContext* card);
// Frees the card's Quasar state: the functional records, the URID copies, the channel records.
void TLVCIFreeChannelBuffers(TLCardContext* card);
