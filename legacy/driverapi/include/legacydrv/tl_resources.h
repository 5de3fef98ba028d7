// A device's card context and what hangs off it, the dual-port-RAM poll thread, card commands,
// the event callback, and the layer's process-wide locks and debug switches.
//
// When a family open has located a device it asks TLAllocateResources for the card context:
//   every letter    the channel contexts (channel number, a work buffer of 10 command-list entries,
//                   event and data locks, an auto-reset event, the name "Card%d/Gpd%d", a buffer
//                   of 2 x channel-count bytes), one status record per channel, the card's locks
//                   and its 20 bus-token entries
//   A, C            the ring set-up TLACInitDprRings over the window 6 bytes in, and the four
//                   monitor copy buffers sized from the rings: CAN bytes / 18 records of 18
//                   bytes, UART bytes / 8 records of 8 bytes
//   V               the same with DPRBuildChannelMap, and the Quasar response thread
//   A, C, V         with monitoring (the device's monitoring-disabled flag clear): the four
//                   PC-side monitor rings (CAN 2,222 records of 18 bytes, UART 5,000 of 8, each
//                   with its lock) and the poll lock
//   D               copy buffers of 24, 24, 54 and 54 records, and the event block
//   W, X, Y, v      the event block (one event area per channel)
//   J               nothing more
// The family open stores the card in the device's slot; TLReleaseResources undoes it all.
#pragma once
#include "legacydrv/tl_contexts.h"
#include "legacydrv/tl_status.h"

#include <cstdint>

// The fixed sizes of the card context's buffers.
// The work buffer is the local command processor's command list of {reference, length} entries
// (TLDataPiece, 16 bytes on 64-bit Linux; tl_local_rings.h).
constexpr uint16_t TL_WORK_BUFFER_ENTRIES = 10;
constexpr uint16_t TL_WORK_BUFFER_BYTES = TL_WORK_BUFFER_ENTRIES * 16;
constexpr uint16_t TL_CAN_RECORD_BYTES = 18;
constexpr uint16_t TL_UART_RECORD_BYTES = 8;
constexpr uint16_t TL_PC_CAN_RECORDS = 2222;
constexpr uint16_t TL_PC_UART_RECORDS = 5000;
constexpr uint16_t TL_OSPREY_CAN_RECORDS = 24;
constexpr uint16_t TL_OSPREY_UART_RECORDS = 54;
// The bound of every wait for another thread here: the poll thread's start and end, the end of
// the slave threads at release.
constexpr uint32_t TL_THREAD_WAIT_MS = 5000;
constexpr uint32_t TL_POLL_PERIOD_MS = 2;

// Builds the card context of the device's family and hands it out through `card`.
//   0    done; also when the family slot already holds a card (nothing is done, `*card` stays)
//   -31  a null device or `card`, a letter outside the table, more than TL_CHANNELS_MAX channels
//   -2   memory could not be had
//   -1   the ring set-up failed, or reported a ring larger than the dual-port RAM
// On failure everything built is freed again and `*card` and the device are left as they were.
int TLAllocateResources(TLDeviceContext* device, uint16_t cardNumber, uint16_t channels,
                        TLCardContext** card);

// Stops the threads that run on the card of the device's family slot (the channels' slave
// threads: abort, terminate and stop; the poll thread: its stop request), waits for them within
// one budget of TL_THREAD_WAIT_MS, frees the card and everything it holds, and clears the slot
// and the device's local-slave flag. A thread still running then cannot be ended from outside:
// it is left to itself with everything it may touch, which is the whole card (only the work
// buffers of the slaves that did end are freed), and the release traces it and gives -25.
// 0 otherwise; -31 for a null device or a letter outside the table.
int TLReleaseResources(TLDeviceContext* device);
// A library that keeps records of its own per device (the slave-handled CAN objects) lets go of
// them when the device is released: TLReleaseResources and the devices' frees without a card
// run the hook (null: none), so a later device at the same address starts without them.
void TLSetDeviceReleaseHook(void (*hook)(TLDeviceContext* device));
void TLRunDeviceReleaseHook(TLDeviceContext* device);

// Starts the card's poll thread (monitoring active only; one per card) and waits until the thread
// has taken its card: 0, or -25 when it did not within TL_THREAD_WAIT_MS (it may still take it
// later) or no thread could be started. The card travels to the thread as its start parameter.
// A card without monitoring gets no thread (there is nothing to poll into): 0. -31 for null.
int TLStartDprPollThread(TLCardContext* card);
// Asks the poll thread to stop (letting go of a poll lock a card command keeps) and waits for
// its end, at most TL_THREAD_WAIT_MS; a thread that did not end is left to itself, its stop
// request still set, so the card stays its own until it ends. Always 0.
int TLStopDprPollThread(TLCardContext* card);
// The thread body (parameter: the card): until stopped, one poll cycle of the DPR row
// (TLDprPollCycle, letters A, C, V) under the poll lock every TL_POLL_PERIOD_MS; it clears the
// stop request as its last touch of the card.
uint32_t TLDprPollThread(void* card);
// For tests: a hook each poll thread calls with its card before it takes it (null: none).
void TLSetPollThreadStartHook(void (*hook)(TLCardContext* card));

// The poll lock (null without monitoring: these do nothing). A card command that must keep the
// poll thread out across calls holds it (TLHoldPollLock, which marks it held); a stopper lets go
// of a held lock from any thread.
void TLEnterPollLock(TLCardContext* card);
void TLLeavePollLock(TLCardContext* card);
void TLHoldPollLock(TLCardContext* card);
void TLReleaseHeldPollLock(TLCardContext* card);

// A card command: A, C, V TLACCardCommand; other letters (and no back-end) -31, which is
// 0xFFE1 in the 16-bit form.
uint16_t TLCardCommand(TLCardContext* card, uint16_t command, uint32_t selector, void* record,
                       uint32_t value);
int TLCardCommandFull(TLCardContext* card, uint16_t command, uint32_t selector, void* record,
                      uint32_t value);

// The event callback of a W or v device (other letters -31). Mode 1 stores the callback and,
// when it is not null, the context and the device's own event record as the callback's record;
// mode 2 clears the callback; other modes do nothing. 0.
constexpr uint16_t TL_CALLBACK_SET = 1;
constexpr uint16_t TL_CALLBACK_CLEAR = 2;
int TLSetEventCallback(TLDeviceContext* device, uint16_t mode, void* context,
                       TLEventCallback callback);
// The same with the callback given by reference (null: a null callback).
int TLSetEventCallbackRef(uint16_t mode, const TLEventCallback* callback, TLDeviceContext* device,
                          void* context);

// The process-wide protocol-load lock and debug-line lock (TLDebugLineLock). They live as long as
// the process, since a thread may still take them after a free; TLInitGlobalLocks marks them
// ready and TLFreeGlobalLocks clears that mark. Both 0.
int TLInitGlobalLocks();
int TLFreeGlobalLocks();
bool TLGlobalLocksReady();
OSLock* TLProtocolLoadLock();

// Option 1 sets the local-slave switch (a cached protocol is read again at every load), option 3
// the debug-line log switch; both 0. Other options change nothing: -31.
constexpr uint16_t TL_SWITCH_LOCAL_SLAVE = 1;
constexpr uint16_t TL_SWITCH_DEBUG_LINE_LOG = 3;
int TLSetDebugSwitch(uint16_t option, uint16_t value);
uint16_t TLLocalSlaveSwitch();
