// The records through which every TL and SI operation reaches its hardware: the device context
// of a VCI, the card context that the layer builds for it, one channel context per channel and
// the channel binding. The hardware letter (first field of the device and of the card context)
// chooses the back-end (tl_backend_rows.h).
//
// Layout for 64-bit Linux: references are native pointers; the fields stand in the order below,
// each family's own fields after the shared ones. The records hold locks and atomics, so they
// are made with value-initialising new (`new TLCardContext()`), never with memset or malloc.
// Flags that one thread sets and another polls are atomics.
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

struct TLCardContext;
struct TLChannelContext;

// The event callback of a W or v device, called by the slave-link response thread.
using TLEventCallback = void (*)(void* context, void* eventRecord);
struct TLEventCallbackEntry {
    TLEventCallback callback;
    void* context;
    void* eventRecord; // the device's own event record while a callback is set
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
};

// A dual-port-RAM monitor ring as the ring set-up reports it.
struct TLDprRingDesc {
    uint8_t* base;
    uint32_t sizeBytes;
};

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
    std::atomic<uint16_t> pollStop; // set by the stopper, cleared by the thread as it ends
    TLMonitorCopy monitorCopies[TL_MONS];
    TLMonitorRing pcMonitors[TL_MONS]; // monitoring active only
    OSLock pollLock;                   // held by the poll thread around each cycle
    std::atomic<uint16_t> pollLockHeld;
    TLChannelStatusRecord* channelStatus; // one per channel
    TLTokenRecord tokens[TL_TOKENS];
    OSLock lastLock;
};

// A channel timer.
struct TLChannelTimer {
    OSStopwatch started;
    uint16_t durationMs;
};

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
    std::atomic<uint16_t> lastError; // A, C: read as the channel status
    std::atomic<uint16_t> quasarStatus;
    std::atomic<uint16_t> quasarTesterPresentStatus; // 0 tx time-out, 1 rx time-out, 2 NAK
    uint16_t kind;                                   // TL_CHANNEL_KIND_*
    uint16_t index;                                  // CAN: the controller, 1 or 2
    std::atomic<uint16_t> abort;     // set by the engine's abort, cleared when a handle binds
    std::atomic<uint16_t> terminate; // ends the channel's waits early while set
    TLChannelTimer timers[TL_CHANNEL_TIMERS];
    uint16_t receiveReadIndex;          // of the channel's 8,200-byte receive ring
    char debugText[TL_DEBUG_TEXT_SIZE]; // the text of the channel's last debug line
    FILE* debugLog;                     // "Debug%d.log", opened by the first debug line logged
};

// A channel binding: zero-filled but for its channel-context reference. The interpreter's run
// context starts with the same field, so every TL operation takes either.
struct TLChannelHandle {
    TLChannelContext* channel;
};
