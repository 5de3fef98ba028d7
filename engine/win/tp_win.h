// ISO 15765 of the PC engine over the legacy transport layer: segmentation, flow control,
// timing and cyclic tester present run inside the layer (on the Quasar, inside the device);
// this module opens one transport-layer channel and one receive thread per receive context and
// hands the layer's events to the core. Links whose channels have the same receive identifier
// share one context: its channel, its thread and its mutex.
//
// Threads and locks: the core calls the TP_ operations on the engine's main thread, which holds
// the engine lock (engine_lock.h); each context's receive thread (ISOTPThread) takes the engine
// lock, then the context mutex, around every event it hands to the core and traces, and holds
// neither while it waits in the layer's poll. The thread-state mutex orders the start and the
// end of a thread and is never held together with the others. Waiting for its thread, the main
// thread lets go of the engine lock and of the context mutex, and takes them again after.
//
// Errors handed to the core (TP_ubUdsDataInd returns PDU_IND_FAILURE with the code):
//   layer code                         engine code
//   0xFFE9 (a frame the bus refused)   305 response time-out
//   0xFFE7, 0xFFEA (sequence, Cr)      307 application time-out
//   0xFFE6 (no flow control within Bs) 308 completion time-out
//   0xFFE8, 0xFFEB, 0xFFED, 0xFFEE     310 request time-out
//   any other                          the layer's code as it is
//   a functional request that ended without a complete answer: 307
#pragma once
#include "pdu_iso15765.h"
#include "pdu_platform.h"

#include "legacydrv/bic_api.h"
#include "platform/sync.h"
#include "platform/timed_mutex.h"

#include <atomic>
#include <cstdint>
#include <thread>

struct array_list;

constexpr uint16_t TP_BUFFER_SIZE = 4096;
constexpr uint16_t TP_MESSAGE_MAX = 4095;
constexpr uint32_t TP_ID_NONE = 0xFFFFFFFFu;
constexpr uint32_t TP_URID_NONE = 0xFFFFFFFEu;
constexpr uint8_t TP_FORMAT_29BIT = 0x02;
constexpr uint8_t TP_FORMAT_EXTADDR = 0x08;
constexpr uint16_t TP_CONFIG_BYTES = 80;
constexpr uint32_t TP_NO_CONTEXT = 65535;
constexpr uint16_t TP_NO_CHANNEL = 65535;
// The layer's events the receive thread waits for.
constexpr uint32_t TP_EVENT_RECEIVE = 0x40;
constexpr uint32_t TP_EVENT_ERROR = 0x80;
constexpr uint32_t TP_EVENT_SENT = 0x100;
constexpr uint32_t TP_EVENT_FIRST_FRAME = 0x10000;
constexpr uint32_t TP_EVENT_TESTER_PRESENT = 0x40000;
constexpr uint32_t TP_EVENTS = TP_EVENT_RECEIVE | TP_EVENT_ERROR | TP_EVENT_SENT |
                               TP_EVENT_FIRST_FRAME | TP_EVENT_TESTER_PRESENT;
// The tester-present message, its expected answers: at most this many bytes.
constexpr uint8_t TP_TESTER_PRESENT_BYTES = 12;

enum TpUdsState : uint32_t {
    UDS_STATE_IDLE = 0,
    UDS_STATE_READY = 1,   // an accepted response waits in the buffer
    UDS_STATE_PROCESS = 3, // a request was sent, its answer is awaited
    UDS_STATE_ERROR = 4,   // the error code says why
};

enum TpThreadState : uint32_t {
    TP_THREAD_NONE = 0, // none yet, or asked to stop
    TP_THREAD_RUNNING = 1,
    TP_THREAD_ENDED = 2,
};

// The receive context shared by the channels of one receive identifier.
struct TpThreadContext {
    plat::TimedRecursiveMutex mutex; // the context mutex
    plat::Event wake{true, false};   // manual reset: lets the thread poll the layer
    plat::TimedRecursiveMutex stateMutex;
    std::thread thread;
    std::atomic<uint32_t> state{TP_THREAD_NONE};
    uint32_t owner = 0;                  // link
    uint32_t canContext = TP_NO_CONTEXT; // slot of the layer's channel handle (can_win.h)
    uint16_t channel = TP_NO_CHANNEL;    // what the layer's open returned
    array_list* channels = nullptr;      // the ProtocolChannels that share it
    uint32_t users = 0;                  // TpChannels that point at it
    // For diagnostics: the thread's waits for its event, and its receive events by result
    // (0 polled again at once, 1 waited for the next wake-up).
    std::atomic<uint32_t> wakeWaits{0};
    std::atomic<uint32_t> receives[2] = {0, 0};
};

struct TpChannel {
    uint8_t buffer[TP_BUFFER_SIZE]; // the request before it is sent, the response after
    uint32_t udsState;
    uint32_t rejecting; // requests are refused while set
    uint8_t cp[46];     // the link's ISO 15765-2 set, host order
    uint16_t msgLength; // of the request to send
    uint16_t rxLength;  // received
    uint32_t txId, usdtId, uudtId;
    uint8_t txFormat, usdtFormat, uudtFormat;
    uint32_t timestamp; // of the last event, µs
    uint32_t urid;      // TP_URID_NONE until a URID entry is set
    uint32_t rxId;      // TP_ID_NONE: none
    uint8_t rxFormat;
    uint8_t txExt, usdtExt, uudtExt;
    uint16_t result;
    uint16_t errorCode;
    uint32_t acceptanceId; // filled by the expected-response check
    uint8_t config[TP_CONFIG_BYTES];
    TLUridEntry* uridTable; // the default channel's only
    uint16_t uridCount;
    TpThreadContext* ctx;
};

inline TpChannel* TP_pstState(ProtocolChannel* ch) {
    return ch ? static_cast<TpChannel*>(ch->protocolState) : nullptr;
}

TpChannel* TP_createChannel();
void TP_initChannel(TpChannel* tp);
void TP_destroyChannel(TpChannel** tp);
bool TP_equalsChannel(const void* a, const void* b);
// Different links, both with a TpChannel and the same receive identifier set.
bool TP_equalsRxID(ProtocolChannel* a, ProtocolChannel* b);
// A channel of another open ISO 15765 link with the receive identifier of `ch`, or null.
ProtocolChannel* getChannelWithSameRxID(ProtocolChannel* ch);

// A negative response the core handles: after a response pending (0x78) the receive thread
// polls for the answer still to come, which no request of the core wakes it for.
void TP_vNoteNegResponse(ProtocolChannel* ch, uint8_t nrc);

// ---- control codes and tester present ----
// The tenth rule of the control codes' times: above 10 t / 10, 1 to 10 gives 1, 0 gives 0.
uint32_t TP_uiTenth(uint32_t t);
// Writes the channel's 80-byte configuration from the two sets (host order); may set the
// receive identifier.
void TP_BuildChannelConfig(ProtocolChannel* ch, const uint8_t* tl, const uint8_t* al);
// The tester-present control code into `out` (80 bytes); false when the link's sets give a
// message or an answer longer than 12 bytes (nothing is started then).
bool TP_BuildTesterPresentCode(ProtocolChannel* ch, uint8_t* out);
// The link's tester present is functional: its ComParam is 1 (0 physical), as the PC sends it
// and the core reads it.
bool TP_bTesterPresentFunctional(const uint8_t* al);
// The unconfirmed single frame of the core's tester present, addressing 2 functional (else
// physical): 1 queued, 0 refused (more than 8 bytes with its header).
uint8_t TP_uiTransmitUnconfirmed(const uint8_t* data, uint8_t length, ProtocolChannel* ch,
                                 uint8_t addressing);

// ---- the receive thread ----
void TP_StartReceiveThread(ProtocolChannel* ch, TpChannel* tp);
void ISOTPThread(TpThreadContext* ctx);
// One event, with the engine lock and the context mutex held: 1 wait for the next wake-up, 0
// poll again.
uint32_t ISOTPThreadReceive(uint32_t event, TpThreadContext* ctx, uint8_t* buffer);
uint32_t TP_getTimestamp(ProtocolChannel* ch, uint32_t canContext);
// The engine code of a transport-layer error code.
uint16_t TP_uwErrorCode(uint16_t layerCode);

// ---- contexts ----
TpThreadContext* TP_newContext();
// One TpChannel lets go of its context; the last one frees it.
void TP_vDropContext(TpThreadContext* ctx);

// The ISO 15765 row of the PC engine's protocol table.
extern const PDU_tProtocolOps TP_stWinIso15765Ops;
