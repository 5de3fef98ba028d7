// TP 1.6 transport of links 210-219: one Tp16Channel per URID entry. KWP2000 messages with
// their K-Line header and checksum, started on CAN as on K-Line (5-baud address, key bytes,
// inverted key byte, address invitation) and kept alive with tester present. A pure state
// machine like TP 2.0: time advances only through TP16_vTask, everything outside the channel
// goes through the injected port, so both engine platforms and the table tests run it alike.
//
// Application states reported through TP16_ubAppInd (5 and above: the core sees 0xFFFF):
//   TP16_APP_ERR_CONFIG        5  unsupported bus-type class or header format, no identifiers,
//                                 or service data over 255 bytes in a format with a length byte
//   TP16_APP_ERR_SETUP         6  setup or parameter frame repeated too often, a third not-ready
//                                 frame, an unexpected parameter reply, no key bytes or
//                                 invitation in time
//   TP16_APP_ERR_SETUP_CONF    7  a frame of the connection start not confirmed
//   TP16_APP_ERR_SETUP_REPLY   8  unexpected setup reply
//   TP16_APP_ERR_DEST_CLASS1  11  destination above 31 (bus-type class 1)
//   TP16_APP_ERR_DEST_CLASS2  12  destination outside 48-63 (bus-type class 2)
//   TP16_APP_ERR_KEYBYTES     13  a short key-byte frame that is no not-ready frame
//   TP16_APP_ERR_ECU_DC       35  disconnect received from the control unit
//   TP16_APP_ERR_CHECKSUM     36  wrong checksum
//   TP16_APP_ERR_RETRIES      38  retries of 5-baud, key inversion or data exhausted; no data
//   TP16_APP_ERR_OVERFLOW     40  a received message would pass the 4096-byte buffer
//   TP16_APP_ERR_CONF         45  a frame not confirmed while connected
//   TP16_APP_ERR_TESTER       47  tester present unanswered or answered without 0x7E
// TP16_APP_DISCONNECT (4, core sees 0xFFFE) follows an internal disconnect.
#pragma once
#include "cpsets/comparam_sets.h"
#include "pdu_link.h"
#include "pdu_platform.h"
#include "tp20.h"

#include <cstdint>

constexpr uint16_t TP16_BUFFER_SIZE = 4096;
constexpr uint32_t TP16_NO_TIMEOUT = 0xFFFFFFFFu;
constexpr uint32_t TP16_TIMESTAMP_NONE = 0xFFFFFFFFu;
constexpr uint8_t TP16_INDICATION_SIZE = 6;

enum Tp16AppState : uint32_t {
    TP16_APP_IDLE = 0,
    TP16_APP_READY = 1,
    TP16_APP_PROCESS = 3,
    TP16_APP_DISCONNECT = 4,
    TP16_APP_ERROR = 5,
    TP16_APP_ERR_CONFIG = 5,
    TP16_APP_ERR_SETUP = 6,
    TP16_APP_ERR_SETUP_CONF = 7,
    TP16_APP_ERR_SETUP_REPLY = 8,
    TP16_APP_ERR_DEST_CLASS1 = 11,
    TP16_APP_ERR_DEST_CLASS2 = 12,
    TP16_APP_ERR_KEYBYTES = 13,
    TP16_APP_ERR_ECU_DC = 35,
    TP16_APP_ERR_CHECKSUM = 36,
    TP16_APP_ERR_RETRIES = 38,
    TP16_APP_ERR_OVERFLOW = 40,
    TP16_APP_ERR_CONF = 45,
    TP16_APP_ERR_TESTER = 47,
};

enum Tp16State : uint32_t {
    TP16_CLOSED = 0,
    TP16_SEND_CS = 1,
    TP16_WAIT_CS_CONF = 2,
    TP16_WAIT_CHA_IND = 3,
    TP16_SEND_PARAMS = 4,
    TP16_WAIT_PARAMS_CONF = 5,
    TP16_WAIT_CA_IND = 6,
    TP16_SEND_5BAUD = 7,
    TP16_WAIT_5BAUD_CONF = 8,
    TP16_WAIT_5BAUD_ACK = 9,
    TP16_WAIT_KEYBYTES = 10,
    TP16_SEND_KEYBYTES_ACK = 11,
    TP16_WAIT_KEYBYTES_ACK_CONF = 12,
    TP16_SEND_KEYINV = 13,
    TP16_WAIT_KEYINV_CONF = 14,
    TP16_WAIT_KEYINV_ACK = 15,
    TP16_WAIT_ADRINV_IND = 16,
    TP16_SEND_ADRINV_ACK = 17,
    TP16_WAIT_ADRINV_ACK_CONF = 18,
    TP16_OPENED = 19,
    TP16_SEND_DATA = 20,
    TP16_WAIT_DATA_CONF = 21,
    TP16_WAIT_DATA_ACK = 22,
    TP16_WAIT_DATA_IND = 23,
    TP16_SEND_ACK = 24,
    TP16_SEND_EOM_ACK = 25,
    TP16_WAIT_ACK_CONF = 26,
    TP16_SEND_TESTER = 27,
    TP16_WAIT_TESTER_CONF = 28,
    TP16_WAIT_TESTER_ACK = 29,
    TP16_WAIT_TESTER_RESP = 30,
    TP16_SEND_TESTER_ACK = 31,
    TP16_WAIT_TESTER_ACK_CONF = 32,
    TP16_WAIT_DC_ECU = 33,
    TP16_SEND_DC = 34,
    TP16_WAIT_DC_CONF = 35,
};

struct Tp16Channel {
    uint8_t buffer[TP16_BUFFER_SIZE]; // KWP2000 message with header and checksum
    uint32_t appState;                // Tp16AppState
    uint32_t tpState;                 // Tp16State
    uint16_t msgLength;               // header and checksum included
    uint8_t sn, blockFrames;
    uint8_t frame[8];
    uint32_t tpTimer, testerTimer; // 100 µs; TP16_NO_TIMEOUT: none
    uint16_t index;
    uint8_t cp[CPTP16_SIZE]; // the link's TP 1.6 set in host order
    uint8_t keyByte1, keyByte2;
    bool keyBytesValid;
    uint32_t respTimestamp, acceptanceId;
    bool postponed, segmentTransfer;
    uint32_t segState;  // 0, 1 while a segmented message continues
    uint16_t segStart;  // where the segment being received began in the buffer
    uint16_t joinedEnd; // end of the joined data (no checksum) of a segmented message
    // As wide as their limits (MNTC, MNT), so that a large limit ends.
    uint32_t notReadyCount, setupRetryCount, dataRetryCount;
    uint8_t lastDlc;
    // The byte index at which each sequence number was sent; 16-bit, so that a block of a
    // message of 256 bytes or more restarts at its own byte.
    uint16_t savedIndex[16];
    uint8_t blockStartSn;
    uint8_t replyAddr;
    uint32_t ecuT1, ecuT2, ecuT3, ecuT4;
    uint32_t urid;
    bool nrc21, nrc23, nrc78, internalDisconnect;
    bool lastAckRequested; // the frame awaiting confirmation asked for an acknowledge
    bool lastFrameOfMsg;   // ... and was the last of its message
    bool ackEndsMessage;   // the acknowledge being sent closes a received message
    uint8_t indication[TP16_INDICATION_SIZE]; // [b1] [5-baud address] [kb1] [kb2] [b5] [2]
    uint32_t configError;   // identifiers refused on open: a connect reports this code
    bool connectIndication; // the buffer holds the connection indication
};

// The TP 2.0 port plus the two KWP2000 helpers of the core.
struct Tp16Port {
    Tp20Port io;
    uint8_t (*ubHeaderLength)(uint8_t formatByte);        // GetKW2000HeaderLength
    uint8_t (*ubCheckKeyBytes)(uint8_t kb1, uint8_t kb2); // CheckZWKeyBytes: 2 valid
};
void TP16_vSetPort(const Tp16Port* port);

inline Tp16Channel* TP16_pstState(ProtocolChannel* ch) {
    return ch ? static_cast<Tp16Channel*>(ch->protocolState) : nullptr;
}

inline uint8_t TP16_uwGetTimeCs(uint32_t time100us) {
    return TP20_uwGetTimeCs(time100us);
}
inline uint32_t TP16_uwGetTime100micros(uint8_t code) {
    return TP20_uwGetTime100micros(code);
}
// True when the last byte is the low byte of the sum of the bytes before it; false for an
// empty buffer.
bool TP16_CheckSum(const uint8_t* buffer, uint16_t length);

Tp16Channel* TP16_createChannel();
void TP16_initChannel(Tp16Channel* tp);
void TP16_destroyChannel(Tp16Channel** tp);
bool TP16_equalsChannel(const Tp16Channel* a, const Tp16Channel* b);
void TP16_InitParams(Tp16Channel* tp);
void TP16_InitCom(ProtocolChannel* ch);
void TP16_ResetCom(ProtocolChannel* ch);
bool TP16_vConReq(ProtocolChannel* ch);
bool TP16_vDisConReq(ProtocolChannel* ch);
// 1 accepted (sent now or after the running tester present); 0 refused.
uint8_t TP16_ubAppReq(const uint8_t* data, uint32_t length, ProtocolChannel* ch);
uint32_t TP16_ubAppInd(uint16_t* length, ProtocolChannel* ch, uint32_t* timestamp,
                       uint16_t* headerLength);
void TP16_vSetInProcess(ProtocolChannel* ch);
uint8_t TP16_GetAppState(ProtocolChannel* ch);
void TP16_SetURID_TABLE_ENTRY(ProtocolChannel* ch, const uint8_t* record);
void TP16_vSetComParams(ProtocolChannel* ch, const uint8_t* set);
void TP16_vOpen(ProtocolChannel* ch);
void TP16_vClose(ProtocolChannel* ch);
void TP16_vProtInitFinished(ProtocolChannel* ch);
// One tick; advance: the engine clock is valid (timers lose 1 ms).
void TP16_vTask(ProtocolChannel* ch, bool advance);
uint8_t TP16_ubCanInd(const uint8_t* data, ProtocolChannel* ch, uint8_t dlc, uint32_t timestamp);
void TP16_vCanCon(ProtocolChannel* ch, uint8_t dlc, uint32_t timestamp);

// ---- the protocol-table row ----
void TP16_vAttachEngine(const Tp20Port& can);

bool TP16_bRowLockResource(ProtocolChannel* ch, uint8_t lineSetting);
bool TP16_bRowSetComParams(ProtocolChannel* ch, const uint8_t* tl, const uint8_t* al);
void TP16_vRowSetUridTableEntry(ProtocolChannel* ch, uint32_t index, uint32_t count,
                                const uint8_t* entry);
bool TP16_bRowRequest(ProtocolChannel* ch, const uint8_t* data, uint32_t length,
                      uint8_t requestMode, uint8_t copType, uint8_t txFlags);
void TP16_vRowTask(ProtocolChannel* ch, uint8_t flag);
uint16_t TP16_uwRowDataInd(ProtocolChannel* ch, PDU_tIndication* out);
const uint8_t* TP16_pubRowRxData(ProtocolChannel* ch);
void TP16_vRowSetAppState(ProtocolChannel* ch, PDU_eAppState state);
uint32_t TP16_uiRowRxId(ProtocolChannel* ch);
void TP16_vRowFreeState(ProtocolChannel* ch);
void TP16_vRowConnect(ProtocolChannel* ch, bool connect);
void TP16_vRowNoteNegResponse(ProtocolChannel* ch, uint8_t nrc);
void TP16_vRowCanDataInd(ProtocolChannel* ch, const PDU_tCanFrame& frame);
void TP16_vRowCanDataCon(ProtocolChannel* ch, const PDU_tCanFrame& frame);

// The operations of the TP 1.6 row; the platform adds .vInit, which attaches its CAN layer.
#define PDU_TP16_OPS                                                                               \
    .bLockResource = TP16_bRowLockResource, .vOpen = TP16_vOpen, .vClose = TP16_vClose,            \
    .bSetComParams = TP16_bRowSetComParams, .vSetUridTableEntry = TP16_vRowSetUridTableEntry,      \
    .bRequest = TP16_bRowRequest, .vTask = TP16_vRowTask, .uwDataInd = TP16_uwRowDataInd,          \
    .pubRxData = TP16_pubRowRxData, .vSetAppState = TP16_vRowSetAppState, .vReset = TP16_ResetCom, \
    .uiRxId = TP16_uiRowRxId, .vFreeState = TP16_vRowFreeState, .vConnect = TP16_vRowConnect,      \
    .vNoteNegResponse = TP16_vRowNoteNegResponse, .vCanDataInd = TP16_vRowCanDataInd,              \
    .vCanDataCon = TP16_vRowCanDataCon
