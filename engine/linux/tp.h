// ISO 15765-2 transport of the Linux engine: one TpChannel per URID entry of an ISO 15765
// link. Frames and confirmations come from the CAN layer (TP_vCanDataInd, TP_vCanDataCon,
// TP_vCanRemoteFrameInd, declared in can_ifc.h), the core drives it through the TP_*
// operations of pdu_platform.h. Everything runs on the engine's main thread.
//
// Failures handed to the core: TP_ubUdsDataInd returns PDU_IND_FAILURE and sets the code.
//   code                  value  cause
//   TP_ERR_TIMEOUT_A        0    N_As / N_Ar: no confirmation of a sent SF, FF, CF within
//                                CP_As, of a sent FC within CP_Ar (the core then reports its
//                                own request or response time-out)
//   TP_ERR_TIMEOUT_BS_CR    1    N_Bs / N_Cr: no FC within CP_Bs, no CF within CP_Cr
//   TP_ERR_WFT_OVRN         4    more FC WAIT than CP_CanMaxNumWaitFrames
//   TP_ERR_BUFFER_OVFLW     5    FC with flow status overflow
//   TP_ERR_UNEXP_PDU        6    PCI type none of SF, FF, CF, FC
// Frames that are ignored (no error; the running timer decides): a DLC too short for what the
// PCI announces or above 8, SF_DL 0 or above a SF's capacity, FF_DL a SF could carry (or 0),
// a CF with the wrong sequence number (the message completes when the right one follows
// within CP_Cr), a CF too short for its part of the message, a FC with a reserved flow status,
// any frame that does not fit the current state.
//
// Local refusals of a request (TP_ubDataReq false, nothing sent): TpReqResult below.
#pragma once
#include "pdu_iso15765.h"
#include "pdu_platform.h"
#include "isotp/TpResult.h"
#include "isotp/tp_codec.h"

#include <cstdint>

enum class TpReqResult : uint8_t {
    OK,
    NO_CHANNEL, // the protocol channel has no TpChannel
    BUSY,       // a message is being sent or received
    TOO_LONG,   // above 4095 bytes, or above 8 as a remote frame
    NO_DATA,    // null request bytes
};

constexpr uint16_t TP_BUFFER_SIZE = 4096;
constexpr uint32_t TP_ID_NONE = 0xFFFFFFFFu;
constexpr uint8_t TP_MODE_PHYSICAL = 1;
constexpr uint8_t TP_MODE_FUNCTIONAL = 2;
// Format bits of CP_CanPhysReqFormat, CP_CanResp*Format and CP_CanFuncReqFormat.
constexpr uint8_t TP_FORMAT_29BIT = 0x02;
constexpr uint8_t TP_FORMAT_EXTADDR = 0x08;

// What the channel does; every change sets the deadline with it.
enum TpState : uint8_t {
    TP_STATE_IDLE = 0,
    TP_STATE_SEND_SF = 1, // send a SF when the deadline is reached
    TP_STATE_SEND_FF = 2,
    TP_STATE_SEND_CF = 3, // send the next CF when the deadline (STmin) is reached
    TP_STATE_SEND_FC = 4,
    TP_STATE_CON = 5, // waiting for a transmit confirmation (N_As / N_Ar)
    TP_STATE_IND = 6, // waiting for a FC (sending) or a CF (receiving)
};

// What the core sees.
enum TpUdsState : uint8_t {
    UDS_STATE_IDLE = 0,
    UDS_STATE_READY = 1,   // a complete, accepted response waits in the buffer
    UDS_STATE_PROCESS = 3, // a request is under way and responses are accepted
    UDS_STATE_ERROR = 4,   // the error code tells why
};

// Which message the CON and IND states belong to: a FC is taken only while sending, a CF
// only while receiving, so that a stray frame never writes into the other direction's data.
enum class TpDir : uint8_t { NONE, TX, RX };

struct TpEndpoint {
    uint32_t id;     // CAN identifier, TP_ID_NONE when not set
    uint8_t format;  // TP_FORMAT_* bits
    uint8_t extAddr; // address byte (only the request's is sent)
};

struct TpTx {
    uint16_t length;    // bytes of the request
    uint16_t index;     // bytes already put into frames
    uint8_t sn;         // last sent CF sequence number (low 4 bits)
    uint8_t blockLeft;  // CFs left before the next FC; 0 = no limit
    uint32_t sepTime;   // 100 µs between two CFs
    uint16_t waitCount; // FC WAIT received for this request
    bool remote;        // the request goes out as one remote frame
};

struct TpRx {
    uint16_t length;     // bytes of the response
    uint16_t index;      // bytes received so far
    uint8_t sn;          // last received CF sequence number
    uint8_t blockLeft;   // CFs left before the engine's next FC; 0 = no limit
    uint8_t fcBlockSize; // BS of the FC last sent, the block once it is confirmed
    uint32_t timestamp;  // receive timestamp of the response, VCI_TIMESTAMP_NONE while none
    uint32_t respId;     // CAN identifier (without the 29-bit marker) it came on
};

struct TpChannel {
    uint8_t buffer[TP_BUFFER_SIZE]; // the request while sending, then the response
    uint8_t udsState;               // TpUdsState
    TpState state;
    TpDir dir;
    TpPci conPci;        // the frame whose confirmation TP_STATE_CON waits for
    bool conExt;         // that frame carries an address byte
    uint32_t deadlineUs; // of the current state, on the injected clock
    // The link's 46-byte ISO 15765-2 set in host order; byte 0 holds the addressing mode of
    // the current request (TP_MODE_*).
    uint8_t cp[46];
    TpTx tx;
    TpRx rx;
    TpEndpoint req, usdt, uudt;
    uint32_t urid;         // PDU_RXID_NONE_MARK until an entry is set
    uint32_t acceptanceId; // of the expected response that matched
    uint16_t errorCode;    // TpError, valid with UDS_STATE_ERROR
    // Identifiers entered in the CAN layer's table (with CAN_ID_29BIT), TP_ID_NONE when not.
    uint32_t rxKeyUsdt, rxKeyUudt;
};

inline TpChannel* TP_pstState(ProtocolChannel* ch) {
    return ch ? static_cast<TpChannel*>(ch->protocolState) : nullptr;
}

// Microseconds on a monotonic clock; wraps at 2^32 (deadlines compare by difference).
using TP_tpfNowUs = uint32_t (*)();
// Injects the clock of all deadlines; nullptr restores the platform's monotonic clock.
void TP_vSetClock(TP_tpfNowUs now);

TpChannel* TP_createChannel();
void TP_initChannel(TpChannel* tp);
void TP_destroyChannel(TpChannel** tp);
bool TP_equalsChannel(const TpChannel* a, const TpChannel* b);

// TP_ubDataReq with the reason of a refusal.
TpReqResult TP_eDataReq(const uint8_t* data, ProtocolChannel* ch, uint32_t length, uint8_t mode);
// One unconfirmed SF in the given addressing mode, the state machine untouched; false when
// the bytes do not fit one SF (or there is nothing to send).
bool TP_bTransmitUnconfirmed(ProtocolChannel* ch, const uint8_t* data, uint8_t length,
                             uint8_t mode);

// Frame entry points from the CAN layer; id carries CAN_ID_29BIT for a 29-bit identifier.
uint8_t TP_vCanDataInd(const uint8_t* data, ProtocolChannel* ch, uint8_t dlc, uint32_t id,
                       uint32_t timestamp);
void TP_vCanDataCon(const uint8_t* data, ProtocolChannel* ch, uint32_t timestamp);
void TP_vCanRemoteFrameInd(ProtocolChannel* ch, uint8_t dlc, uint32_t id, uint32_t timestamp);

// The ISO 15765 row of the Linux engine's protocol table.
extern const PDU_tProtocolOps TP_stIso15765Ops;
