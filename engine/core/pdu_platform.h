// Everything the engine core calls of its platform: process and board functions, the CAN
// layer and the table of the protocol modules. Each engine program links exactly one
// implementation (the Linux VCI platform or the simulation).
#pragma once
#include "cpsets/comparam_sets.h"
#include "pdu_link.h"

#include <cstdint>

// ---- values that cross the seam ----
// What the core asks of a channel's application side.
enum PDU_eAppState : uint8_t {
    PDU_APP_IDLE = 0,
    PDU_APP_WAITING = 3, // a request is out, answers are taken
};

// The filter entries a link hands to the CAN layer in filter mode; the values are the protocol
// types of those links, by which the CAN layer dispatches the frames the filters pass.
enum PDU_eFilterKind : uint32_t {
    PDU_FILTER_ISO15765 = 1,
    PDU_FILTER_RAWCAN = 3,
};

// Trace levels of PDU_PutUserMsg_INFO: 0 whenever tracing is on; otherwise level 3 x (band - 1)
// + detail, detail 1 to 3, with each band switched by IOCTL 133.
enum PDU_eTraceLevel : int {
    PDU_TRACE_ALWAYS = 0,
    PDU_TRACE_TP_ERROR = 13, // ISO 15765 transport: refusals and failures
    PDU_TRACE_TP_INFO = 14,
    PDU_TRACE_TP_DETAIL = 15, // every frame and answer
};

// ---- process, module and board ----
int initFirmwareEngine();
void closeFirmwareEngine();
bool initModule();
bool moduleKeepAlive(uint32_t elapsedMs);
void deinitModule();
uint32_t PDU_GetFwVersion();
uint32_t PDU_GetVBAT();
uint32_t PDU_SetProgVoltage(uint32_t voltage);
uint32_t PDU_GetProgVoltage();
uint32_t PDU_GetCableID();
uint32_t PDU_GetIgnitionSenseSate(uint32_t pin);
uint32_t PDU_SetEthSwitchState(uint32_t state);
// An IOCTL the platform answers in a form of its own; false leaves it to the core.
bool PDU_bPlatformIoctl(uint8_t link, const VCI_tIoctl& io, uint32_t* result1, uint32_t* result2);
// The platform's memory report, traced after a link's resource is taken ("open ") and after
// it is released ("close").
void memoryLogging(const char* what);

// Whether the platform's ISO 15765 transport supervises the answer to a request it sent (the
// PC build's transport layer does); otherwise the engine times every request with P2max, and
// K-Line links are timed like ISO 15765 links (the VCI build).
bool PDU_bTransportTimesResponses();

// Whether the platform has work for its next tick at once (frames queued for sending), so the
// engine's loop does not pause before it.
bool PDU_bPlatformWorkPending();

// ---- CAN layer ----
// The 11-byte physical set as the core parses it.
using CanPhysParams = CPS_tCanPhys;

int can_iOpen();
int can_iClose();
void can_vTask();
bool can_bInit(ProtocolChannel* ch, uint8_t bus1, uint8_t bus2, uint8_t lowSpeed);
bool can_bDeinit(uint32_t protocolType, ProtocolChannel* ch);
bool can_bInitCan4Mon();
bool can_bDeinitCan4Mon();
uint32_t can_uiSetComParams(const CanPhysParams* set, uint32_t protocolType, ProtocolChannel* ch);
void can_uiGetComParams(ProtocolChannel* ch, CanPhysParams* out);
void can_insertFilters(PDU_eFilterKind kind, ProtocolChannel* ch, uint8_t passCount,
                       const FilterRecord* pass, uint8_t blockCount, const FilterRecord* block);
void can_removeFilters(PDU_eFilterKind kind, ProtocolChannel* ch);
uint32_t can_getTimestamp();
void can_clear_pending_tx(uint8_t controller);
void can_acquireBusState(uint8_t controller);
void can_KL15ViaCAN2Start();
void can_KL15ViaCAN2Stop();
int32_t can_KL15ViaCAN2GetValue(); // -1: not available
// Queues one frame into the transmit ring of the channel's controller; 0, or 1 when the ring
// is full and the frame was refused.
uint8_t can_vTransmit(uint8_t protocolType, uint8_t is29Bit, uint8_t isRemote, uint32_t id,
                      const uint8_t* data, uint8_t length, ProtocolChannel* ch,
                      uint8_t unconfirmed);
void can_StopTxErrRetry(uint32_t unused, ProtocolChannel* ch);
// The receive-identifier table of the channel's controller. An identifier is entered with its
// 29-bit flag (CAN_ID_29BIT) so that an 11-bit and a 29-bit identifier of the same value
// never meet.
constexpr uint32_t CAN_ID_29BIT = 0x80000000u;
bool can_insertRxID(uint8_t protocolType, uint32_t id, ProtocolChannel* ch);
bool can_removeRxID(uint8_t protocolType, uint32_t id, ProtocolChannel* ch);

// ---- the protocol table ----
// Each protocol type (VCI_PROT_*, 0 to 7) is one row of operations that the platform fills for
// the protocol modules it has; the core calls rows and never names a module. A missing row, or
// a null operation in a row, is a protocol the engine does not carry: the core does what the
// comment of the operation says (its open, close and sets succeed, its requests are refused so
// that the repetition limit ends them, it indicates nothing).

// One frame as the CAN layer hands it to a protocol.
struct PDU_tCanFrame {
    uint32_t id;         // the identifier's bits of its format
    uint8_t is29Bit;     // 1: a 29-bit identifier
    uint8_t length;      // DLC, at most 8
    const uint8_t* data; // 8 bytes
    uint32_t timestamp;  // the driver's time base
};

// What a channel reports to its data indication.
struct PDU_tIndication {
    uint16_t protErr;   // with PDU_IND_FAILURE: the protocol's error, 0 for a time-out
    uint32_t timestamp; // of a complete answer
    uint32_t receiveId; // the identifier it came on
};

struct PDU_tProtocolOps {
    // ---- called by the core ----
    // Once at the end of PDU_vInit.
    void (*vInit)() = nullptr;
    // The protocol's own resource when its link opens (after the CAN controller of a CAN
    // link was taken) and closes; null: granted, nothing to release.
    bool (*bLockResource)(ProtocolChannel* ch, uint8_t lineSetting) = nullptr;
    void (*vUnlockResource)(ProtocolChannel* ch) = nullptr;
    // The channel starts / stops receiving on its identifiers.
    void (*vOpen)(ProtocolChannel* ch) = nullptr;
    void (*vClose)(ProtocolChannel* ch) = nullptr;
    // Takes the link's host-order sets (transport, application); false refuses them (350).
    // Null: the link keeps the values.
    bool (*bSetComParams)(ProtocolChannel* ch, const uint8_t* tl, const uint8_t* al) = nullptr;
    // Takes URID entry index of count (one record in wire order).
    void (*vSetUridTableEntry)(ProtocolChannel* ch, uint32_t index, uint32_t count,
                               const uint8_t* entry) = nullptr;
    // Hands a request over; true = accepted for sending. Null: refused.
    bool (*bRequest)(ProtocolChannel* ch, const uint8_t* data, uint32_t length, uint8_t requestMode,
                     uint8_t copType, uint8_t txFlags) = nullptr;
    // Sends up to 7 bytes in one frame without confirmation (functional tester present).
    void (*vTransmitUnconfirmed)(ProtocolChannel* ch, const uint8_t* data,
                                 uint8_t length) = nullptr;
    // One engine-task run of the channel, then its indication: the length of a complete
    // answer (data at pubRxData + dataOffset), 0 nothing, PDU_IND_FAILURE with out->protErr,
    // PDU_IND_DISCONNECT. Null: nothing.
    void (*vTask)(ProtocolChannel* ch, uint8_t flag) = nullptr;
    uint16_t (*uwDataInd)(ProtocolChannel* ch, PDU_tIndication* out) = nullptr;
    const uint8_t* (*pubRxData)(ProtocolChannel* ch) = nullptr;
    void (*vSetAppState)(ProtocolChannel* ch, PDU_eAppState state) = nullptr;
    // Aborts what the channel does.
    void (*vReset)(ProtocolChannel* ch) = nullptr;
    // Tester present inside the transport (the PC build's transport layer runs its own).
    void (*vStartTesterPresent)(ProtocolChannel* ch) = nullptr;
    void (*vStopTesterPresent)(ProtocolChannel* ch) = nullptr;
    // The channel's receive identifier, PDU_RXID_NONE_MARK when it has none (null: none).
    uint32_t (*uiRxId)(ProtocolChannel* ch) = nullptr;
    // Frees the channel's protocol state; null: it is one block of malloc.
    void (*vFreeState)(ProtocolChannel* ch) = nullptr;
    // Takes / fills the 7-byte physical set of a K-Line link (wire order).
    void (*vSetBusParams)(ProtocolChannel* ch, const uint8_t* set7) = nullptr;
    void (*vGetBusParams)(ProtocolChannel* ch, uint8_t* set7) = nullptr;
    // Connects (true) or disconnects a connection-oriented transport; the module reports the
    // end through PDU_FinalizeCops.
    void (*vConnect)(ProtocolChannel* ch, bool connect) = nullptr;
    // Connection-oriented transports: whether the channel's connection is closed (null: never
    // closed), and the connection the core opens on its own for a request that found it closed
    // (null: none); the transport ends that connect with a failure indication, so that the
    // core sends the request again on the open connection.
    bool (*bConnectionClosed)(ProtocolChannel* ch) = nullptr;
    void (*vAutoConnect)(ProtocolChannel* ch) = nullptr;
    // Notes a negative response code 0x21, 0x23 or 0x78 the core handles, so that the
    // transport waits or reopens instead of closing the exchange.
    void (*vNoteNegResponse)(ProtocolChannel* ch, uint8_t nrc) = nullptr;

    // ---- called by the platform's CAN layer (frames carry the row's protocol type) ----
    void (*vCanDataInd)(ProtocolChannel* ch, const PDU_tCanFrame& frame) = nullptr;
    void (*vCanDataCon)(ProtocolChannel* ch, const PDU_tCanFrame& frame) = nullptr;
    void (*vCanRemoteFrameInd)(ProtocolChannel* ch, const PDU_tCanFrame& frame) = nullptr;
    // Every frame of a monitored controller: direction 0 sent, 1 received; flags as the
    // driver's frame record.
    void (*vCanMonitorInd)(ProtocolChannel* monitor, const PDU_tCanFrame& frame, uint8_t direction,
                           uint8_t controller, uint8_t flags) = nullptr;
};

constexpr uint32_t PDU_PROTOCOL_TYPES = 8;
// The platform's rows by protocol type; null where it has no module. Tests may swap a row.
extern const PDU_tProtocolOps* PDU_apstProtocolOps[PDU_PROTOCOL_TYPES];

inline const PDU_tProtocolOps* PDU_pstProtocolOps(uint32_t protocolType) {
    return protocolType < PDU_PROTOCOL_TYPES ? PDU_apstProtocolOps[protocolType] : nullptr;
}
