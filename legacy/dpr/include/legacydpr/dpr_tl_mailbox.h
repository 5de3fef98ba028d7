// The system mailbox of a slave that runs the transport-layer operating code on a dual-port-RAM
// device (letters A, C, V), and the slave's start-up.
//
// The mailbox serves one numbered command at a time: the PC writes the parameters into the
// system area's 80-byte data field (and the u32 at 94), then the command byte; the slave sets
// the command byte back to 0 when it is done, with its status byte and the number of reply
// bytes in the data field. Every user takes the card's mailbox lock and then the device lock
// (the lock hook) and selects the page; a wait gives the device lock back between its looks;
// both are given back on every return, the mailbox lock first.
//
// What the slave hands over is checked before it is used: a reply length beyond the 80-byte
// data field copies at most the data field, and input beyond it is refused before anything is
// written.
//
// Results: TLStatus (tl_status.h); the start-up SIStatus.
#pragma once
#include "legacydrv/tl_contexts.h"
#include "legacydrv/tl_status.h"

#include <cstdint>

// How long the slave has to complete a command.
constexpr uint32_t TL_MAILBOX_WAIT_MS = 10000;
// The start-up's failure: a ready word or the start command not seen in time.
constexpr SIStatus SI_SLAVE_BOOT_TIMEOUT = -16;
// How long the time synchronisation waits for the process clock's next tick.
constexpr uint32_t TL_SYNC_TICK_SPIN_MS = 100;

// The card of an A, C or V device (its DPR slot), or null.
TLCardContext* TLACCardOfDevice(TLDeviceContext* device);

// The mailbox lock and the device lock, the page selected; the unlock gives back the mailbox
// lock, then the device lock, and passes `result` through. Null does nothing.
void TLACLockMailbox(TLCardContext* card);
int TLACUnlockMailbox(TLCardContext* card, int result);

// Under the device lock: 1 once the command byte reads 0, 0 after TL_MAILBOX_WAIT_MS (the lock
// given back and taken again between looks).
uint16_t TLACWaitCommandDone(TLDeviceContext* device);

// One command: the input (at most 80 bytes) at the data field, the command byte, the wait; then,
// when both `output` and `capacity` are given, min(reply length, *capacity, 80) reply bytes
// into `output` and their number into `*capacity`.
//   0          done with status 0
//   0xFFE5     the slave's status byte is not 0 (the reply is copied all the same)
//   0xFFFD     not completed in time (the command byte is left as it was)
//   0xFFCC     more than 80 bytes of input, or input without data: nothing written
//   0xFF9E     no A, C or V device with a card
TLStatus TLACMailboxCommand(TLDeviceContext* device, uint8_t command, const uint8_t* input,
                            uint16_t inputLength, uint8_t* output, uint16_t* capacity);

// Starts the slave of an A, C or V device in TL mode with `channels` channels: sets the
// device's local-slave flag, makes the card context (TLAllocateResources with the device's card
// number; its non-zero result is returned as it is), waits for the ready word (two windows of
// 10,000 ms), writes the channel count (u16 for V, one byte for A and C), waits for the start
// word, writes the start flags and command 5 and waits for it; for V reads the identity from the
// second transfer ring (A and C have none: their identity stays unread). Then, when the card has
// its own poll thread, starts it and synchronises the time. 0, or SI_SLAVE_BOOT_TIMEOUT (the
// card context stays), -31 for a device of another letter.
int TLACConfigureSlave(TLDeviceContext* device, uint16_t startFlags, uint16_t channels);

// The time synchronisation (command 0x3F) right after a tick of the process clock; with
// `takeLock` under the mailbox lock taken here, else under the locks the caller holds. The clock
// value at completion becomes the card's time base. 0, 0xFFCD when not completed, 0xFF9E for a
// card of another letter.
TLStatus TLACSyncTime(TLCardContext* card, TLDeviceContext* device, uint16_t takeLock);

// The slave's version word, its build number / 10,000 and modulo 10,000, 0x30 and 0 (each
// output may be null). 0; 0xFF9E for null.
TLStatus TLACGetSlaveVersion(TLDeviceContext* device, uint16_t* version, uint16_t* buildHigh,
                             uint16_t* buildLow, uint16_t* kind, uint16_t* zero);
