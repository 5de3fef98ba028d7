// The bus-token arbiter: 20 tokens that the slave programs of different channels (local slaves
// in PC threads, the slaves of dual-port-RAM cards), on one device or several, take turns on.
// Token 0 is common to every channel; tokens 1-19 belong to 32-bit keys the protocols choose
// (TLTokenSlotForKey). At any moment a token has at most one holder.
//
// The arbiter has no thread. Its step, TLServiceToken, runs in the host thread that waits for a
// channel's data (the channel read loops and slave response counts). A channel asks by writing
// its token state: 1 take, 2 hold (offer the token back). The step answers:
//
//   from     what is served                            to                          result
//   none     take, token free                           holder (marked, timed 1)    1
//   none     take, token held                           queued (marked)             2
//   queued   another channel's release passes it here   holder (timed 1, grant      unchanged
//                                                       window, event bit)
//   holder   release, another channel qualifies         none (unmarked)             3
//   holder   release, nobody qualifies                  none (unmarked, timed 0),   4
//                                                       token free
//   queued   release                                    none (unmarked)             3
//
// and then writes the state 0. A released token goes, in this fixed order, to the releasing
// device's other marked channels by ascending number, then to the other devices in
// interest-table order, each by ascending channel number; a channel whose own state is 2 is
// passed over. The receiver's grant window is the releaser's hold time, counted from where the
// releaser's hold began (a card gives no start: the count starts at the pass).
//
// Token view of a device, the form its token state takes:
//   local-slave flag set          the channel's token fields (tl_contexts.h) and the token
//                                 records of the card in the device's family slot; the token
//                                 state lock is the record's lock; the device's channel count
//   A, C, V without the flag      the card's token area in dual-port RAM (tl_token_card.h):
//                                 token 0 for every channel, channels 0-3, the holder mask
//                                 as the timed flag; the state lock is the host/card lock
//   any other                     none: a step changes nothing
//
// Process-wide tables, each token's part changed only under that token's lock: the holder
// table (device and channel of each token's holder), the interest table (per token 24 entries
// of a device, its family and 256 channel marks; a mark is set from a channel's served take to
// its served release; one entry per device and token, emptied with its last mark) and the key
// table (19 keys, never given back).
//
// Lock order: token lock -> (a card: its access lock) -> the token state lock of the releasing
// device; a pass to another device takes that device's state lock first and the releasing
// device's second -> a channel's event lock (the token event bit). Nothing is allocated after
// the 20 token locks.
//
// Results are 0 or the 16-bit form of SI_NO_SEMAPHORE (-10: the token locks could not be
// made), SI_SEMAPHORE_TIMEOUT (-11: a card's lock or DPR semaphore not had within 20,000 ms;
// the channel's state stays as it was, so the next step tries again) or SI_TOKEN_ERROR (-26:
// a channel number of 256 or more or at or above the device's token channel count, a token
// number of 20 or more, no interest entry to be had). A state other than 1 and 2 is no request:
// 0, nothing changed.
#pragma once
#include "legacydrv/tl_backend_rows.h"
#include "legacydrv/tl_contexts.h"

#include <cstdint>

constexpr uint16_t TL_TOKEN_INTERESTS = 24;
constexpr uint16_t TL_TOKEN_MARKS = 256;
constexpr uint16_t TL_TOKEN_CARD_CHANNELS = 4;

// A channel's token state and the results the arbiter writes.
constexpr uint8_t TL_TOKEN_IDLE = 0;
constexpr uint8_t TL_TOKEN_TAKE = 1;
constexpr uint8_t TL_TOKEN_HOLD = 2;
constexpr uint8_t TL_TOKEN_GRANTED = 1;
constexpr uint8_t TL_TOKEN_QUEUED = 2;
constexpr uint8_t TL_TOKEN_PASSED = 3; // passed on, or a queued request withdrawn
constexpr uint8_t TL_TOKEN_FREED = 4;  // released with nobody waiting

// The family index of a step: what the read loops pass for their device.
constexpr uint16_t TL_TOKEN_FAMILY_DPR = 0;        // A, C, V
constexpr uint16_t TL_TOKEN_FAMILY_OSPREY = 1;     // D
constexpr uint16_t TL_TOKEN_FAMILY_SLAVE_LINK = 2; // W, X, Y, v
constexpr uint16_t TL_TOKEN_FAMILY_KESTREL = 3;    // J

struct TLTokenHolder {
    TLDeviceContext* device; // none: the token is free
    uint16_t channel;
};
struct TLTokenInterest {
    TLDeviceContext* device; // none: the entry is empty
    uint16_t family;         // the family index of the step that made the entry
    uint8_t marks[TL_TOKEN_MARKS];
};

// One arbiter step for the channel (see above).
uint16_t TLServiceToken(TLDeviceContext* device, uint16_t family, uint16_t channel);

// Releases the token on behalf of its holder when that is a channel of the device (whichever
// it is), as that channel's served release would; when the holder is another device, or the
// token is free, nothing changes. A device without an interest entry for the token traces
// "#####NOT POSSIBLE 24". 0, or the 16-bit -11 or -26.
uint16_t TLReleaseToken(TLDeviceContext* device, uint16_t token);

// The token of a key: 1-19, or 0 when the 19 keys are taken. A key seen before gives its token;
// a key of 0 gives the first free entry's number without taking it.
uint16_t TLTokenSlotForKey(uint32_t key);

// Makes the 20 token locks once (also when two steps start together); 0, or -10 when one could
// not be had (the next step tries again). The free deletes them; only for a process that no
// longer steps (nothing in the layer calls it).
int16_t TLInitTokenLocks();
void TLFreeTokenLocks();

// The device's token state lock (the view above): a local slave's token record lock, 0; a
// card's host/card lock, 0 or -11 (the caller holds the card's access lock, DPRSelectPage);
// other devices 0, nothing taken.
int16_t TLLockTokenState(TLDeviceContext* device, uint16_t token);
void TLUnlockTokenState(TLDeviceContext* device, uint16_t token);

// The two halves of a release that passes the token (the caller holds token lock `token` and
// has checked that `channel` of `device` holds it): to another marked channel of the device,
// then to a marked channel of another device. True when it passed; a token state lock that
// could not be had is reported through `status` (left alone otherwise).
bool TLPassTokenInDevice(TLDeviceContext* device, TLTokenInterest* entry, TLTokenHolder* holder,
                         uint16_t token, uint16_t channel, int16_t* status);
bool TLPassTokenToDevice(TLDeviceContext* device, TLTokenHolder* holder, uint16_t token,
                         uint16_t channel, int16_t* status);

// 4 for a device without the local-slave flag, else its channel count (at most 256).
uint16_t TLTokenChannelCount(const TLDeviceContext* device);
// Whether any of the entry's first TLTokenChannelCount(entry.device) marks is set.
bool TLTokenEntryInUse(const TLTokenInterest& entry);

// ---- the local slave's side of the token record's lock ----
// A hold that returns keeping the record's lock marks it here; whoever ends that hold (the
// slave's next hold, the stop of tester present, the reset or release of the channel) leaves
// it through TLTokenLeaveKeptLock, which leaves it once however many ask: true when it did.
void TLTokenKeepLock(TLChannelContext* channel);
bool TLTokenLeaveKeptLock(TLChannelContext* channel);

// ---- devices that go ----
// Takes the device out of every table, under each token's lock: a token it holds goes to the
// next waiting channel of another device (as its release would, its own token state left
// alone: its hold time when its record's lock is free at once, else 0) or is freed. The
// resource release calls it after the device's threads have ended; no step may run for the
// device meanwhile.
void TLTokenForgetDevice(TLDeviceContext* device);

// ---- looking at the tables (each copy made under the token's lock) ----
TLTokenHolder TLTokenHolderOf(uint16_t token);
// False for a token or entry number out of range.
bool TLTokenInterestOf(uint16_t token, uint16_t entry, TLTokenInterest* copy);

// The arbiter's row for the stop of tester present: TLTokenBackend() gives it while no other
// row is set (tl_backend_rows.h).
const TLTokenRow* TLArbiterRow();
