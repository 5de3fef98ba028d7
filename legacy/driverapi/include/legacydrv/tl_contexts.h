// The records through which every TL and SI operation reaches its hardware: the device context
// of a VCI, the card context that the layer builds for it, one channel context per channel and
// the channel binding. The hardware letter (first field of the device and of the card context)
// chooses the back-end (tl_backend_rows.h).
//
// Layout for 64-bit Linux: references are native pointers; the fields stand in the order below,
// each family's own fields after the shared ones. The records hold locks and atomics, so they
// are made with value-initialising new (OSNew, `new TLCardContext()`), never with memset or
// malloc. Flags that one thread sets and another polls are atomics.
//
// Lock order, outermost first: the protocol-load lock, a card's lock and its further locks, a
// token record's lock, a channel's data lock, a channel's event lock. The event lock is the
// innermost: nothing is called while it is held. The trace lock nests nothing and may be taken
// under any of them. The poll lock of a card (tl_resources.h) comes before all of them: the poll
// cycle runs under it, and a card command takes it before the card's lock. A DPR card in TL mode
// takes its poll lock, then its mailbox lock, then the device lock (the DPR access's lock hook),
// then a PC-side monitor ring's lock, which nests nothing.
#pragma once
#include "legacydrv/os_layer.h"
#include "legacydrv/tl_local_slave.h"
#include "legacydrv/tl_ring_buf.h"
#include "legacydrv/tl_stream.h"

#include <atomic>
#include <cstdint>
#include <cstdio>

// Hardware letters.
constexpr uint16_t TL_LETTER_MERLIN = 'A';    // Merlin card (dual-port RAM)
constexpr uint16_t TL_LETTER_FALCON = 'C';    // Falcon card (dual-port RAM)
constexpr uint16_t TL_LETTER_QUASAR = 'V';    // Quasar on local dual-port RAM
constexpr uint16_t TL_LETTER_OSPREY = 'D';    // Osprey serial device
constexpr uint16_t TL_LETTER_PLOVER = 'W';    // slave link
constexpr uint16_t TL_LETTER_PETREL = 'X';    // Petrel or Condor, slave link
constexpr uint16_t TL_LETTER_HARRIER = 'Y';   // slave link
constexpr uint16_t TL_LETTER_QUASAR_IP = 'v'; // Quasar over IP through the toolkit
constexpr uint16_t TL_LETTER_KESTREL = 'J';   // every TL channel operation does nothing

constexpr uint16_t TL_CHANNEL_KIND_UART = 1;
constexpr uint16_t TL_CHANNEL_KIND_CAN = 2;
constexpr int TL_CHANNEL_TIMERS = 5;
constexpr int TL_TOKENS = 20;
constexpr size_t TL_DEBUG_TEXT_SIZE = 1000;
constexpr uint16_t TL_RECEIVE_RING_SIZE = 8200;
// The back-end channels a protocol may have open on one channel at a time.
constexpr uint16_t TL_OPEN_CHANNELS_MAX = 32;
// The most channels a card context is built for.
constexpr uint16_t TL_CHANNELS_MAX = 256;

struct TLDeviceContext;
struct TLCardContext;
struct TLChannelContext;
struct ProtocolDebugPanel; // tl_debug_panel.h

// The protocol slots of a device, each with its debug-panel record.
constexpr uint16_t TL_PROTOCOL_SLOTS = 4;

// The event callback of a W or v device, called by the slave-link response thread with the
// context value and the device's event record.
using TLEventCallback = void (*)(void* context, void* eventRecord);
struct TLEventCallbackEntry {
    std::atomic<TLEventCallback> callback;
    std::atomic<void*> context;
    std::atomic<void*> eventRecord; // the device's own event record once a callback was set
};
// What the slave-link response thread hands the event callback: the event's flag and value and
// its data.
struct TLDeviceEventRecord {
    uint32_t flag;
    uint32_t value;
    uint16_t length;
    uint8_t data[2000];
};

// How an A, C or V device reaches its dual-port RAM when it has no mapped window, and its
// reset, locks and page (legacy/dpr's dpr_access.h uses them; the family's open sets them).
struct TLDprPage {
    uint16_t port;  // the port whose write selects the device's page
    uint16_t value; // the value written
};
using TLDprResetHook = void (*)(TLDeviceContext* device, uint16_t assert);
using TLDprCloseHook = void (*)(TLDeviceContext* device);
// Low byte of the request: 0/1 take and give back the device lock, 2/3 the multiplexer lock,
// 4/5 the lock of the channel in the high byte, 6/7 the service lock; others do nothing.
using TLDprLockHook = uint16_t (*)(TLDeviceContext* device, uint16_t request);
using TLDprPrePageHook = void (*)(TLDeviceContext* device);
using TLDprWriteHook = void (*)(uint16_t board, const void* source, uint16_t offset,
                                uint16_t length);
// Without a destination a read of 1, 2 or 4 bytes gives the bytes read as a little-endian
// number; a longer one reads nothing and gives 0.
using TLDprReadHook = uint32_t (*)(uint16_t board, void* destination, uint16_t offset,
                                   uint16_t length);
using TLDprPortWriteHook = void (*)(uint32_t port, uint16_t value);
using TLDprPortReadHook = uint16_t (*)(uint32_t port);

// What a slave running the transport-layer operating code reports about itself after its start
// (legacy/dpr's dpr_tl_mailbox.h); the protocol load hands the record on unchanged.
struct TLSlaveIdentity {
    uint16_t status;
    uint8_t record[32];
    uint16_t version;
    uint32_t build;
};

struct TLDeviceContext {
    uint16_t letter;
    uint16_t localSlave;   // the slave runs as a local TL slave in a PC thread
    uint16_t channelCount; // written by the resource allocation
    TLCardContext* cardJ;
    uint8_t* dprWindow; // A, C, V: the dual-port RAM; the ring set-up starts 6 bytes in
    TLCardContext* cardD;
    TLEventCallbackEntry eventCallback; // W, v
    uint8_t monitoringDisabled;         // no bus-monitor records, no PC-side monitor rings
    TLCardContext* cardDpr;             // A, C, V
    TLCardContext* cardSlaveLink;       // W, X, Y, v
    void** transferBlocks;              // W, Y, v: one block-transfer record per channel
    std::atomic<uint16_t> deviceWait;   // the engine's device request (1 asked, 2 waiting)
    TLDeviceEventRecord eventRecord;    // W, v: filled by the slave-link response thread
    // The debug panels of the protocol slots; the device's owner closes them
    // (TLDebugPanelCloseAll).
    ProtocolDebugPanel* debugPanels[TL_PROTOCOL_SLOTS];
    // ---- A, C, V: the dual-port-RAM access (dprWindow above, or these hooks) ----
    uint16_t dprBoard;               // the memory hooks' board number
    uint16_t dprSemaphores;          // semaphore registers behind the window: 0 or 8
    uint16_t dprSemaphoreMode;       // 1 (the firmware start's): the DPR semaphore guards DPR
    uint16_t dprSemaphoreWord;       // accesses; its register: ask 0, held while 0, release 1
    uint16_t dprBeatSemaphore;       // the semaphore the heartbeat reads take (0 unless the card's)
    const TLDprPage* dprPage;        // none, or the device's page
    TLDprResetHook dprReset;         // asserts (1) or releases (0) the slave's reset line
    TLDprCloseHook dprClose;         // releases the driver resources of the device
    TLDprLockHook dprLock;           // none: every lock request does nothing
    TLDprPrePageHook dprPrePage;     // called before each page selection
    TLDprWriteHook dprWrite;         // memory, when there is no window
    TLDprReadHook dprRead;           // memory, when there is no window
    TLDprPortWriteHook dprPortWrite; // ports; also the page selection
    TLDprPortReadHook dprPortRead;

    // ---- A, C, V: the firmware boot and the CS firmware (legacy/dpr's dpr_boot.h) ----
    uint16_t traceOption;         // the CS firmware's trace ring, thread and debug dump
    struct DPRBootState* dprBoot; // made by the boot's first use, freed by the device's owner

    // ---- A, C, V in TL mode: filled by the slave's start, the counter's last reading ----
    uint16_t cardNumber; // the slave's number on its card; the card context takes it
    TLSlaveIdentity identity;
    uint16_t identityRead;
    std::atomic<uint16_t> previousCounter;

    // ---- protocol loads (gbf_reader.h, si_load_gpd.h) ----
    uint16_t debugFlag; // its protocols run with the debug panel
    // The protocol loaded on each of the first TL_PROTOCOL_SLOTS channels of a remote slave, and
    // the slave's flash directory as last read: 36-byte entries, malloc'd, freed with the
    // device's resources (TLReleaseResources).
    char protocolNames[TL_PROTOCOL_SLOTS][21];
    uint16_t flashCount;
    uint8_t* flashEntries;
};

// A dual-port-RAM monitor ring as the ring set-up reports it.
struct TLDprRingDesc {
    uint8_t* base;
    uint32_t sizeBytes;
};
// The dual-port RAM of a card: no ring the set-up reports may be larger.
constexpr uint32_t TL_DPR_WINDOW_BYTES = 16384;

// A copy buffer of records fetched from a DPR monitor ring.
struct TLMonitorCopy {
    uint8_t* records;
    uint16_t capacity; // records
};

// A PC-side monitor ring of records, with its own lock.
struct TLMonitorRing {
    RingBuf bytes;
    uint16_t capacity; // records
    OSLock lock;
};

// The per-channel status record of a card; the slave-link and Osprey transports write it.
struct TLChannelStatusRecord {
    std::atomic<uint16_t> dataWaiting; // count of received data waiting (slave-link families)
    std::atomic<uint16_t> statusWord;  // channel status word (D, J, W, X, Y, v)
};

// One bus-token entry of a card (tl_token.h). The slave's hold of the token writes the hold
// time and restarts the hold stopwatch; a pass of the token to a channel of the card writes the
// grant window and its stopwatch. Both happen, and are read, under the record's lock. That lock
// is left by whichever thread ends a pending hold, not only by the one that took it, so it is a
// lock without an owner: an auto-reset event that is set while the lock is free.
struct TLTokenRecord {
    uint16_t holdMs;
    OSStopwatch hold;
    uint16_t grantMs;
    OSStopwatch grant;
    OSEvent lock{false, true};
};

// The event records of one back-end channel of an Osprey or slave-link card (5,568 bytes), kept
// in the card's event block. One writer, the family's transport thread, fills the record at the
// write position whole and only then moves the write position on; it never writes a record
// between the read and the write position (the queue is full when write + 1 equals read). One
// reader, the channel wait, takes the records from the read position on and acknowledges them.
// Record: byte 0 flag 0, byte 1 flag 1, byte 2 flag 2 (error), u16 at 3 the error code, u16 at 5
// the offset of the event's data in the data ring, u16 at 7 the bytes received so far, u16 at 9
// the expected length (0xFFFE: an event without data); little-endian. A flag is set when
// non-zero.
constexpr uint16_t TL_EVENT_RECORDS = 50;
constexpr uint16_t TL_EVENT_RECORD_BYTES = 11;
constexpr uint16_t TL_EVENT_DATA_BYTES = 5000;
struct TLEventArea {
    uint8_t records[TL_EVENT_RECORDS][TL_EVENT_RECORD_BYTES];
    std::atomic<uint16_t> writePos; // the record the transport fills next (0..49)
    std::atomic<uint16_t> readPos;  // the current record (0..49); the transport's reset empties
    std::atomic<uint16_t> pending;  // an event's data are still arriving
    std::atomic<uint16_t> waitFlag; // a transmit waits for the queue to be reset
    uint8_t data[TL_EVENT_DATA_BYTES];
    std::atomic<uint16_t> dataWrite;
    std::atomic<uint16_t> dataRead;
    // Data offset, expected length and error code of the last acknowledged error or flag-1 event.
    std::atomic<uint16_t> lastEvent[3];
};
static_assert(sizeof(TLEventArea) == 5568, "the event area of a back-end channel");

// A monitor index: CAN1, CAN2, UART1, UART2.
enum TLMonitorIndex : int { TL_MON_CAN1 = 0, TL_MON_CAN2, TL_MON_UART1, TL_MON_UART2, TL_MONS };

// The trigger of a TL-mode DPR card's CAN monitors, called by the poll thread for new records:
// (context, value, 1 for an error frame or 2 for another record, 0).
using TLMonitorTriggerFn = void (*)(uint32_t context, uint32_t value, uint32_t kind, uint32_t zero);

struct TLCardContext {
    uint16_t letter; // copied from the device context
    uint16_t channelCount;
    OSLock cardLock;
    OSLock backendLocks[3]; // three further locks of the back-ends
    TLDeviceContext* device;
    uint16_t cardNumber;        // the slave's number on the card; also in channel names
    TLChannelContext* channels; // channelCount entries, indexed by channel number
    uint8_t* dprArea;           // set by the ring set-up
    uint8_t* transferAreas;     // A, V: 124 bytes per channel, the data 2 bytes into each
    TLDprRingDesc dprMonitors[TL_MONS];
    uint16_t monitoringActive; // A, C, V with monitoring not disabled
    OSThread* pollThread;
    uint32_t pollThreadId;
    std::atomic<uint16_t> pollStop;     // set by the stopper, cleared by the thread as it ends
    std::atomic<uint16_t> pollHandOver; // set by the start, cleared by the thread taking the card
    TLMonitorCopy monitorCopies[TL_MONS];
    TLMonitorRing pcMonitors[TL_MONS]; // monitoring active only
    // Held by the poll thread around each cycle (monitoring active only). It is an auto-reset
    // event that is set while the lock is free, so that a stopper may let go of it for a card
    // command that keeps it (tl_resources.h).
    OSEvent* pollLock;
    std::atomic<uint16_t> pollLockHeld;
    // ---- A, C, V in TL mode (legacy/dpr's dpr_tl_*.h) ----
    OSLock mailboxLock;     // one system-area command at a time; before the device lock
    uint16_t parkedUart[2]; // UART records parked in the UART copy buffers (poll cycle)
    std::atomic<uint16_t> monitorStopped; // a card command keeps the poll lock
    std::atomic<uint16_t> triggerArmed;   // the card's trigger filter
    std::atomic<TLMonitorTriggerFn> trigger;
    std::atomic<uint32_t> triggerContext;
    std::atomic<uint32_t> triggerValue;
    std::atomic<uint32_t> triggerSelectors[2];
    std::atomic<uint32_t> timeBase; // the process clock at the last time synchronisation

    // ---- V: the Quasar's transport layer (legacy/dpr's quasar_tl.h), made with the card ----
    struct TLQuasarCard* quasar;

    TLChannelStatusRecord* channelStatus; // one per channel
    TLTokenRecord tokens[TL_TOKENS];
    OSLock lastLock;
    TLEventArea* eventAreas; // D, W, X, Y, v: one per channel, by back-end channel number
    uint16_t eventAreaCount;

    // ---- A, C in TL mode: the channel areas (legacy/dpr's dpr_tl_channel.h) ----
    OSLock channelAreaLock; // claiming and freeing areas; before the device lock
    uint16_t areasInUse;    // the highest open channel area + 1, under channelAreaLock
};

// A channel timer; its fields change under the channel's event lock.
struct TLChannelTimer {
    OSStopwatch started;
    uint16_t durationMs;
    uint16_t active;
};

// The receive hook of a channel, which the back-ends may set; the channel wait calls it.
using TLReceiveHook = void (*)(TLChannelContext* channel);

struct TLChannelContext {
    uint16_t channelNumber; // its index in the card's array
    TLDeviceContext* device;
    TLCardContext* card;
    uint8_t* workBuffer;
    uint16_t workCapacity; // entries
    OSLock eventLock;
    OSLock dataLock;
    OSEvent event{false, false};     // auto reset, not signalled
    char name[32];                   // "Card%d/Gpd%d"
    uint8_t* channelBytes;           // 2 x channel count bytes
    std::atomic<uint16_t> lastError; // A, C: read as the channel status; the event scan's error
    std::atomic<uint16_t> quasarStatus;
    std::atomic<uint16_t> quasarTesterPresentStatus; // 1 tx, 2 rx time-out, 3 NAK, 4 other
    uint16_t kind;                                   // TL_CHANNEL_KIND_*
    uint16_t index;                                  // CAN: the controller, 1 or 2
    std::atomic<uint16_t> abort;     // set by the engine's abort, cleared when a handle binds
    std::atomic<uint16_t> terminate; // ends the channel's waits early while set
    // The event word (tl_channel_events.h): read by anyone, changed under eventLock only.
    std::atomic<uint32_t> eventWord;
    // The bus-token request of a local slave's channel (tl_token.h). The slave side writes the
    // state 1 (take) or 2 (hold: offer the token back) and waits; the arbiter answers with the
    // result and the state 0, in that order. The arbiter sets timed on every grant and clears it
    // when the channel's release frees the token or passes it to another device.
    std::atomic<uint8_t> tokenState;
    std::atomic<uint8_t> tokenResult;
    std::atomic<uint8_t> tokenTimed;
    std::atomic<uint16_t> tokenNumber;        // 0-19
    std::atomic<uint16_t> tokenEventMask;     // 1 << tokenEventBit, as the slave stores it
    std::atomic<uint16_t> tokenEventBit;      // raised as 1 << (n % 32) on a pass, if below 16
    std::atomic<uint16_t> tokenHoldAnnounced; // the slave side's: 1 after the first hold
    std::atomic<uint16_t> tokenPhase;         // the slave side's: 0, 1 passed, 2 held
    // 1 while the slave's hold has returned keeping the token record's lock (the offer was not
    // served within the hold time); whoever ends that hold leaves the lock (tl_token.h).
    std::atomic<uint16_t> tokenLockKept;
    TLChannelTimer timers[TL_CHANNEL_TIMERS];
    std::atomic<TLReceiveHook> receiveHook;
    // The back-end channels the protocol opened on this channel; the wait polls exactly these.
    std::atomic<uint16_t> openChannels[TL_OPEN_CHANNELS_MAX];
    std::atomic<uint16_t> openChannelCount;
    // The local slave's thread (its handle and identifier are the local slave's to set).
    OSThread* slaveThread;
    std::atomic<uint32_t> slaveThreadId;
    std::atomic<uint16_t> slaveRunning; // 1 while the slave thread exists
    std::atomic<uint16_t> slaveStop;    // ends the slave thread (the resource release sets it)
    // The positions of the channel's 8,200-byte receive ring, each written by its own side only:
    // bytes held = (write - read) modulo TL_RECEIVE_RING_SIZE.
    std::atomic<uint16_t> receiveReadIndex;
    std::atomic<uint16_t> receiveWriteIndex;
    char debugText[TL_DEBUG_TEXT_SIZE]; // the text of the channel's last debug line
    FILE* debugLog;                     // "Debug%d.log", opened by the first debug line logged

    // ---- A, C, V in TL mode ----
    std::atomic<uint16_t> slaveValue; // with a local slave: the channel's slave value
    std::atomic<uint32_t> bitRate;    // the last bit or baud rate asked of the slave

    // ---- a local TL slave: rings, message space, slave thread, run context ----
    TLLocalSlave local;

    // ---- the transmit ring of streamed messages and the stream's state (tl_stream.h) ----
    TLStreamState stream;
};

// A channel binding: zero-filled but for its channel-context reference. The interpreter's run
// context starts with the same field, so every TL operation takes either.
struct TLChannelHandle {
    TLChannelContext* channel;
};
