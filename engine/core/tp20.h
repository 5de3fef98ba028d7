// TP 2.0 transport of links 200-209: one Tp20Channel per URID entry. A pure state machine:
// time advances only through TP20_vTask (one call per engine tick, 1 ms while the clock is
// valid), and everything it does outside the channel goes through the injected port, so the
// same code runs on both engine platforms and under the table tests.
//
// Application states reported through TP20_ubAppInd (5 and above: the core sees 0xFFFF):
//   TP20_APP_ERR_DATA_REPEAT    5  data block repeated more than MNT times / more than MNTB
//                                  not-ready acknowledges
//   TP20_APP_ERR_SETUP_REPEAT   6  channel setup or parameter frame repeated more than allowed
//   TP20_APP_ERR_SETUP_CONF     7  channel setup or parameter frame not confirmed
//   TP20_APP_ERR_SETUP_REPLY    8  unexpected setup reply from the tester address
//   TP20_APP_ERR_DC_CONF       29  own disconnect not confirmed
//   TP20_APP_ERR_ECU_DC        30  disconnect received from the control unit
//   TP20_APP_ERR_NO_DATA       32  no data in time, or the connection test failed
//   TP20_APP_ERR_CONF          39  data, acknowledge or connection test not confirmed
//   TP20_APP_ERR_OVERFLOW      40  a received message would pass the 4096-byte buffer
// TP20_APP_DISCONNECT (4, core sees 0xFFFE) follows an internal disconnect.
#pragma once
#include "cpsets/comparam_sets.h"
#include "pdu_link.h"
#include "pdu_platform.h"

#include <cstdint>

constexpr uint16_t TP20_BUFFER_SIZE = 4096;
constexpr uint16_t TP20_MAX_REQUEST = TP20_BUFFER_SIZE - 2; // behind the two length bytes
constexpr uint32_t TP20_NO_TIMEOUT = 0xFFFFFFFFu;
constexpr uint32_t TP20_TIMESTAMP_NONE = 0xFFFFFFFFu;
constexpr uint8_t TP20_URID_SIZE = 22;

enum Tp20AppState : uint32_t {
    TP20_APP_IDLE = 0,
    TP20_APP_READY = 1,
    APP_STATE_PROCESS = 3,
    APP_STATE_DISCONNECT = 4,
    APP_STATE_ERROR = 5,
    TP20_APP_ERR_DATA_REPEAT = 5,
    TP20_APP_ERR_SETUP_REPEAT = 6,
    TP20_APP_ERR_SETUP_CONF = 7,
    TP20_APP_ERR_SETUP_REPLY = 8,
    TP20_APP_ERR_DC_CONF = 29,
    TP20_APP_ERR_ECU_DC = 30,
    TP20_APP_ERR_NO_DATA = 32,
    TP20_APP_ERR_CONF = 39,
    TP20_APP_ERR_OVERFLOW = 40,
};

enum Tp20State : uint32_t {
    TP20_IDLE = 0,
    TP20_SEND_CHS = 1,
    TP20_WAIT_CHS_CONF = 2,
    TP20_WAIT_CHA_IND = 3,
    TP20_SEND_CS = 4,
    TP20_WAIT_CS_CONF = 5,
    TP20_WAIT_CA_IND = 6,
    TP20_OPENED = 7,
    TP20_SEND_DATA = 8,
    TP20_WAIT_DATA_CONF = 9,
    TP20_WAIT_DATA_ACK = 10,
    TP20_WAIT_DATA_IND = 11,
    TP20_SEND_ACK = 12,
    TP20_WAIT_ACK_CONF = 13,
    TP20_WAIT_DC_ECU = 14,
    TP20_SEND_DC = 15,
    TP20_WAIT_DC_CONF = 16,
};

enum Tp20CtState : uint32_t {
    TP20_CT_OFF = 0,
    TP20_CT_ACTIVE = 1,  // a test answer was sent
    TP20_CT_PASSIVE = 2, // send the next test when the timer expires
    TP20_CT_WAIT_CONF = 3,
    TP20_CT_WAIT_IND = 4,
};

struct Tp20Channel {
    uint8_t buffer[TP20_BUFFER_SIZE]; // [length high] [length low] [data]
    uint32_t appState;                // Tp20AppState
    uint32_t tpState;                 // Tp20State
    uint32_t savedTpState;
    uint32_t ctState; // Tp20CtState
    uint16_t msgLength;
    uint8_t respHeader[2];
    uint8_t txSn, rxSn, blockStartSn, blockFrames;
    // As wide as MNT, MNTB and MNCT, so that a large limit ends.
    uint16_t notReadyCount, ctRetryCount, setupRetryCount, dataRetryCount;
    uint8_t frame[8];
    uint32_t tpTimer, ctTimer; // 100 µs; TP20_NO_TIMEOUT: none
    uint16_t index, ackIndex, blockStartIndex;
    uint16_t msgStartIndex;   // where the message being received began in the buffer
    uint8_t lastAckRequested; // the frame awaiting confirmation asked for an acknowledge
    uint8_t cp[CPTP20_SIZE];  // the link's TP 2.0 set in host order
    bool concatPending, endOfMessage, nrc21, nrc23, nrc78, internalDisconnect, autoConnect,
        noTimeout, unexpectedResponse;
    uint32_t ecuT3;
    uint32_t urid, respTimestamp, acceptanceId;
};

// What the module needs outside the channel. The platform fills the CAN part, the core part
// defaults to the engine core (TP20_stCorePort); tests inject fakes.
struct Tp20Port {
    // CAN layer: 11-bit, confirmed, protocol type 2; 0 queued.
    uint8_t (*ubTransmit)(ProtocolChannel* ch, uint32_t id, const uint8_t* data, uint8_t length);
    bool (*bInsertRxId)(ProtocolChannel* ch, uint32_t id);
    bool (*bRemoveRxId)(ProtocolChannel* ch, uint32_t id);
    bool (*bRemoveAllRxId)(ProtocolChannel* ch);
    void (*vStopTxErrRetry)(ProtocolChannel* ch);
    // Core.
    uint32_t (*uiLinkStatus)(uint8_t link);
    void (*vFinalizeCops)(uint8_t link);
    void (*vDataCon)(ProtocolChannel* ch, uint32_t timestamp);
    void (*vStartOfMsg)(ProtocolChannel* ch, uint32_t timestamp);
    bool (*bExpectedResponse)(ProtocolChannel* ch, uint32_t urid, uint16_t length,
                              const uint8_t* data, uint32_t* acceptanceId);
    bool (*bNegResponse)(ProtocolChannel* ch, uint16_t length);
    void (*vResetP2Max)(ProtocolChannel* ch); // may be null
    void (*vTrace)(const char* text);         // may be null
};
void TP20_vSetPort(const Tp20Port* port);
const Tp20Port* TP20_pstPort();

inline Tp20Channel* TP20_pstState(ProtocolChannel* ch) {
    return ch ? static_cast<Tp20Channel*>(ch->protocolState) : nullptr;
}

// Time codes of the parameter frames (100 µs).
uint8_t TP20_uwGetTimeCs(uint32_t time100us);
uint32_t TP20_uwGetTime100micros(uint8_t code);

Tp20Channel* TP20_createChannel();
void TP20_initChannel(Tp20Channel* tp);
void TP20_destroyChannel(Tp20Channel** tp);
bool TP20_equalsChannel(const Tp20Channel* a, const Tp20Channel* b);
void TP20_InitParams(Tp20Channel* tp);
void TP20_InitCom(ProtocolChannel* ch);
void TP20_ResetCom(ProtocolChannel* ch);
bool TP20_vConReq(ProtocolChannel* ch);
bool TP20_vDisConReq(ProtocolChannel* ch);
// 1 accepted; 0 when the channel is not open or the request does not fit the buffer.
uint8_t TP20_ubAppReq(const uint8_t* data, uint32_t length, ProtocolChannel* ch);
uint32_t TP20_ubAppInd(uint16_t* length, ProtocolChannel* ch, uint32_t* timestamp,
                       uint16_t* headerLength);
void TP20_vSetInProcess(ProtocolChannel* ch);
uint8_t TP20_GetAppState(ProtocolChannel* ch);
void TP20_SetURID_TABLE_ENTRY(ProtocolChannel* ch, const uint8_t* record);
void TP20_vSetComParams(ProtocolChannel* ch, const uint8_t* set);
void TP20_vOpen(ProtocolChannel* ch);
void TP20_vClose(ProtocolChannel* ch);
// One tick; advance: the engine clock is valid (timers lose 1 ms).
void TP20_vTask(ProtocolChannel* ch, bool advance);
uint8_t TP20_ubCanInd(const uint8_t* data, ProtocolChannel* ch, uint8_t dlc, uint32_t timestamp);
void TP20_vCanCon(ProtocolChannel* ch, uint8_t dlc, uint32_t timestamp);

// ---- the protocol-table row ----
// Binds the module to the engine core and to the platform's CAN layer (the CAN fields of can;
// the core fields are the core's own).
void TP20_vAttachEngine(const Tp20Port& can);

bool TP20_bRowSetComParams(ProtocolChannel* ch, const uint8_t* tl, const uint8_t* al);
void TP20_vRowSetUridTableEntry(ProtocolChannel* ch, uint32_t index, uint32_t count,
                                const uint8_t* entry);
bool TP20_bRowRequest(ProtocolChannel* ch, const uint8_t* data, uint32_t length,
                      uint8_t requestMode, uint8_t copType, uint8_t txFlags);
void TP20_vRowTask(ProtocolChannel* ch, uint8_t flag);
uint16_t TP20_uwRowDataInd(ProtocolChannel* ch, PDU_tIndication* out);
const uint8_t* TP20_pubRowRxData(ProtocolChannel* ch);
void TP20_vRowSetAppState(ProtocolChannel* ch, PDU_eAppState state);
uint32_t TP20_uiRowRxId(ProtocolChannel* ch);
void TP20_vRowFreeState(ProtocolChannel* ch);
bool TP20_bRowLockResource(ProtocolChannel* ch, uint8_t lineSetting);
void TP20_vRowConnect(ProtocolChannel* ch, bool connect);
bool TP20_bRowConnectionClosed(ProtocolChannel* ch);
void TP20_vRowAutoConnect(ProtocolChannel* ch);
void TP20_vRowNoteNegResponse(ProtocolChannel* ch, uint8_t nrc);
void TP20_vRowCanDataInd(ProtocolChannel* ch, const PDU_tCanFrame& frame);
void TP20_vRowCanDataCon(ProtocolChannel* ch, const PDU_tCanFrame& frame);

// The operations of the TP 2.0 row; the platform adds .vInit, which attaches its CAN layer.
#define PDU_TP20_OPS                                                                               \
    .bLockResource = TP20_bRowLockResource, .vOpen = TP20_vOpen, .vClose = TP20_vClose,            \
    .bSetComParams = TP20_bRowSetComParams, .vSetUridTableEntry = TP20_vRowSetUridTableEntry,      \
    .bRequest = TP20_bRowRequest, .vTask = TP20_vRowTask, .uwDataInd = TP20_uwRowDataInd,          \
    .pubRxData = TP20_pubRowRxData, .vSetAppState = TP20_vRowSetAppState, .vReset = TP20_ResetCom, \
    .uiRxId = TP20_uiRowRxId, .vFreeState = TP20_vRowFreeState, .vConnect = TP20_vRowConnect,      \
    .bConnectionClosed = TP20_bRowConnectionClosed, .vAutoConnect = TP20_vRowAutoConnect,          \
    .vNoteNegResponse = TP20_vRowNoteNegResponse, .vCanDataInd = TP20_vRowCanDataInd,              \
    .vCanDataCon = TP20_vRowCanDataCon
