// The channel event word and the wait for its bits.
//
// Every channel context carries a 32-bit event word. Producers set bits in it: the channel
// timers, the host side of a local slave (a host message arrived), the bus-token arbiter (token
// granted) and the back-ends' channel events. A protocol in the interpreter waits for a chosen set
// of bits with TLChannelPoll, and the engine's channel poll uses the same wait for the host side.
//
//   bit      value             meaning                                         set by
//   0-4      0x01-0x10         channel timer 0-4 expired                        the wait
//   6        0x40              back-end event, flag 1 (when 0x4000 is not wanted)  back-end poll
//   7        0x80              back-end error, flag 2 (third form)               back-end poll
//   8        0x100             back-end event, flag 0 (when 0x2000 is not wanted)  back-end poll
//   9        0x200             back-end error, flag 2 (second form)              back-end poll
//   11       0x800             host message present (local slave)               host side
//   13       0x2000            back-end event, flag 0                           back-end poll
//   14       0x4000            back-end event, flag 1                           back-end poll
//   15       0x8000            back-end error (flag 2) or time-out              back-end poll
//   16-18    0x10000-0x40000   further back-end events (DPR and Quasar)         back-end poll
//   0-15     1 << (n % 32)     the bus token was passed to this channel         token arbiter
//
// Every writer of the event word takes the channel's event lock (TLSetEventBits and the rest
// below); the timers change under the same lock. The event lock is the innermost lock of the
// layer. Bits stay set until a wait delivers them or a service clears them; a timer's expiry is
// seen only inside a wait.
#pragma once
#include "legacydrv/tl_contexts.h"
#include "legacydrv/tl_status.h"

#include <cstdint>

constexpr uint32_t TL_EVENT_TIMER0 = 0x0001; // timer n: TL_EVENT_TIMER0 << n
constexpr uint32_t TL_EVENT_FLAG1_LOW = 0x0040;
constexpr uint32_t TL_EVENT_ERROR_THIRD = 0x0080;
constexpr uint32_t TL_EVENT_FLAG0_LOW = 0x0100;
constexpr uint32_t TL_EVENT_ERROR_SECOND = 0x0200;
constexpr uint32_t TL_EVENT_HOST_MESSAGE = 0x0800;
constexpr uint32_t TL_EVENT_FLAG0 = 0x2000;
constexpr uint32_t TL_EVENT_FLAG1 = 0x4000;
constexpr uint32_t TL_EVENT_ERROR = 0x8000;
// The bits looked for in the back-ends.
constexpr uint32_t TL_EVENT_BACKEND_MASK = 0x7E3C0;
// A wait that polls Osprey or slave-link channels longer than this gives its error bit with the
// last error TL_TIMEOUT.
constexpr uint32_t TL_EVENT_SCAN_TIMEOUT_MS = 25000;

// ---- the event word ----
uint32_t TLEventWord(const TLChannelContext* channel);
void TLSetEventBits(TLChannelContext* channel, uint32_t bits);
void TLClearEventBits(TLChannelContext* channel, uint32_t bits);
// Clears the whole word (the start of a run and the reset of a local slave's channel).
void TLResetEventWord(TLChannelContext* channel);

// ---- the five channel timers (numbers of 5 or more are ignored) ----
// Stores the period, starts the timer and makes it active; with period 0 its bit is set at once,
// else cleared. Like every timer start and stop it keeps only the low 16 bits of the word.
void TLStartChannelTimer(TLChannelContext* channel, uint16_t timer, uint16_t periodMs);
// Makes the timer inactive and clears its bit (and bits 16-31).
void TLStopChannelTimer(TLChannelContext* channel, uint16_t timer);
// Milliseconds left of an active timer (period minus elapsed), 0 when elapsed or inactive.
uint16_t TLChannelTimerRemaining(TLChannelContext* channel, uint16_t timer);

// ---- the open channel list that the wait polls ----
// TL_NO_FREE_CHANNEL when the list holds TL_OPEN_CHANNELS_MAX numbers already.
TLStatus TLAddOpenChannel(TLChannelContext* channel, uint16_t number);
void TLRemoveOpenChannel(TLChannelContext* channel, uint16_t number);

// ---- the wait ----
// Waits for one bit of `wanted` and returns it (cleared from the word), or 0 when nothing wanted
// is present and `noWait` is set, or when an abort or terminate flag of the channel ended the
// wait. The binding is any record whose first field is the channel reference (the engine's
// TLChannelHandle, the interpreter's run context). Each turn:
//   1. device wait: while the engine asks for the device (its wait flag 1), mark it 2 and yield
//      until the engine clears it, the channel is aborted or terminated;
//   2. timers that have run their period set their bit and become inactive;
//   3. when `wanted` has back-end bits, the back-end channels of the open channel list are polled
//      in order through the device family's row (A, C TLACFlashChannelPoll, D FlashChannelPoll,
//      V TLVCIFlashChannelPoll, W X Y v the transport's wake-up and TLScanChannelEvents), up to
//      the first that reports a bit;
//   4. the lowest wanted bit of the word and the poll's result is cleared and returned; a bit the
//      poll reported is first acknowledged on its back-end channel (A, C TLACClearEvent; D, W, X,
//      Y, v TLClearChannelEvent; V TLVCIClearEvent). A polled bit not delivered is not kept: the
//      back-end's record stays current and the next poll finds it again;
//   5. an abort or terminate flag: in the channel's own slave thread the local slave unwinds
//      (TLLocalSlaveRow::TLSlaveUnwind); in another thread while the slave thread runs the wait
//      ends with 0 and leaves the flags to the slave; without a slave thread both flags are
//      cleared and the wait ends with 0;
//   6. the channel's stream pump (tl_stream.h), when a stream runs: when it moved bytes and
//      gave 0, the turn starts again at once;
//   7. the channel's receive hook, unless the card is a 'J' card;
//   8. `noWait`: 0;
//   9. the paced sleep: a yield on the first turn, then half the time waited, at most 2 ms.
// Where it may unwind the wait holds no lock and no object that needs destroying.
uint32_t TLChannelPoll(const TLChannelHandle* binding, uint32_t wanted, uint16_t noWait);

// ---- the event records of Osprey and slave-link back-end channels ----
// Scans the records of back-end channel `number` from the read position to the write position
// for a wanted bit that is not already pending in the event word, and makes the record that gave
// it the current one. Per record: with 0x8000 wanted an error record gives 0x8000; otherwise an
// error record gives 0x200 when wanted, else 0x80 when wanted (the last error takes the record's
// code). When no error record gave the error bit and more than 25,000 ms have passed on
// `waitStart` (null: never), that error bit comes with the last error TL_TIMEOUT, also when the
// ring holds no record. Flag 0 gives 0x2000, or 0x100 when 0x2000 is not wanted; flag 1 gives
// 0x4000, or 0x40. A channel number outside the card's event block, or a position outside the
// ring, gives 0 and reads nothing.
uint32_t TLScanChannelEvents(uint16_t number, TLChannelContext* channel, uint32_t wanted,
                             OSStopwatch* waitStart);
// Acknowledges a delivered bit on the current record of back-end channel `number`: 0x100 and
// 0x2000 clear flag 0; 0x40 and 0x4000 flag 1; 0x80, 0x200 and 0x8000 flag 2; the last two kinds
// copy the record's data offset, expected length and error code into the area's last-event
// words. Once the record's three flags are clear the read position moves on. Other bits, and a
// ring with no current record, do nothing.
void TLClearChannelEvent(TLChannelContext* channel, uint32_t bit, uint16_t number);
// Empties the event records of back-end channel `number`: for the slave-link families through
// the transport (SIFSWaitTransferDone, -3 when it stayed busy), for the Osprey by setting the
// positions and the pending word to 0. -31 for a channel outside the event block.
int TLResetChannelEvents(TLChannelContext* channel, uint16_t number);
