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
// cycle runs under it, and a card command takes it before the card's lock.
#pragma once
#include "legacydrv/os_layer.h"
#include "legacydrv/tl_ring_buf.h"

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
    const TLDprPage* dprPage;        // none, or the device's page
    TLDprResetHook dprReset;         // asserts (1) or releases (0) the slave's reset line
    TLDprCloseHook dprClose;         // releases the driver resources of the device
    TLDprLockHook dprLock;           // none: every lock request does nothing
    TLDprPrePageHook dprPrePage;     // called before each page selection
    TLDprWriteHook dprWrite;         // memory, when there is no window
    TLDprReadHook dprRead;           // memory, when there is no window
    TLDprPortWriteHook dprPortWrite; // ports; also the page selection
    TLDprPortReadHook dprPortRead;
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

// One bus-token entry of a card.
struct TLTokenRecord {
    uint16_t holdMs;
    OSStopwatch hold;
    uint16_t grantMs;
    OSStopwatch grant;
    OSLock lock;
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
    TLChannelStatusRecord* channelStatus; // one per channel
    TLTokenRecord tokens[TL_TOKENS];
    OSLock lastLock;
    TLEventArea* eventAreas; // D, W, X, Y, v: one per channel, by back-end channel number
    uint16_t eventAreaCount;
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
    std::atomic<uint16_t> quasarTesterPresentStatus; // 0 tx time-out, 1 rx time-out, 2 NAK
    uint16_t kind;                                   // TL_CHANNEL_KIND_*
    uint16_t index;                                  // CAN: the controller, 1 or 2
    std::atomic<uint16_t> abort;     // set by the engine's abort, cleared when a handle binds
    std::atomic<uint16_t> terminate; // ends the channel's waits early while set
    // The event word (tl_channel_events.h): read by anyone, changed under eventLock only.
    std::atomic<uint32_t> eventWord;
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
};

// A channel binding: zero-filled but for its channel-context reference. The interpreter's run
// context starts with the same field, so every TL operation takes either.
struct TLChannelHandle {
    TLChannelContext* channel;
};
