// The raw-CAN channel of links 222 to 241: one CAN frame per request, one 21-byte record per
// received frame that matches, and the fixed frame sequences that clear trouble codes on some
// control units. In raw mode the request names its identifier and every frame the filters pass
// is reported with its own. One record per link channel, behind its protocol-state pointer.
#pragma once
#include "pdu_platform.h"

#include <cstdint>

constexpr uint8_t RAWCAN_PROT = 3;
constexpr uint16_t RAWCAN_BUFFER_SIZE = 4096;
constexpr uint16_t RAWCAN_RECORD_SIZE = 21;
constexpr uint32_t RAWCAN_ID_NONE = 0xFFFFFFFFu;
constexpr uint8_t RAWCAN_FORMAT_29BIT = 2;
constexpr uint8_t RAWCAN_FORMAT_EXTADDR = 8;

enum RawCanAppState : uint32_t {
    RAWAPP_STATE_IDLE = 0,
    RAWAPP_STATE_READY = 1, // result records wait
    RAWAPP_STATE_PROCESS = 3,
    RAWAPP_STATE_ERROR = 4,
};

struct RawCanChannel {
    uint32_t appState;
    uint32_t sendState;
    uint16_t timer;     // 0.1 ms
    uint8_t cp[7];      // the link's raw-CAN transport set, host order
    uint16_t reqLength; // request bytes waiting; a sequence's description length
    uint16_t rxFill;    // bytes of result records
    uint8_t rxBuf[RAWCAN_BUFFER_SIZE];
    uint8_t reqBuf[RAWCAN_BUFFER_SIZE];
    uint16_t step; // the sequence step in reqBuf
    uint8_t frame[8];
    uint32_t reqId, respId; // RAWCAN_ID_NONE when not set
    uint8_t reqFormat, respFormat, reqExt, respExt;
    uint32_t urid;
    uint32_t respTimestamp;
    uint32_t acceptanceId;
    uint8_t sequence;           // 1 to 5
    uint16_t sequenceDelay;     // 0.1 ms
    uint32_t sequenceTimestamp; // the last confirmation of a sequence
    uint32_t rxKey;             // the identifier entered with the CAN layer, RAWCAN_ID_NONE
};

RawCanChannel* RawCan_createChannel();
void RawCan_initChannel(RawCanChannel* rc);
void RawCan_destroyChannel(RawCanChannel** rc);
RawCanChannel* RawCan_pstState(ProtocolChannel* ch);

void RawCan_SetURID_TABLE_ENTRY(ProtocolChannel* ch, uint32_t index, uint32_t count,
                                const uint8_t* entry);
void RawCan_SetComParams(ProtocolChannel* ch, const uint8_t* tl);
void RawCan_vOpen(ProtocolChannel* ch);
void RawCan_vClose(ProtocolChannel* ch);
void RawCan_reset(ProtocolChannel* ch);
void RawCan_ResetChannelState(ProtocolChannel* ch);
// 1 accepted, 0 refused: no channel, busy, or more than one frame of data.
uint8_t RawCan_ubDataReq(const uint8_t* data, ProtocolChannel* ch, uint32_t length, uint8_t flags);
bool RawCan_bSendSequence(ProtocolChannel* ch, const uint8_t* data, uint32_t length);
void RawCan_vTask(ProtocolChannel* ch, uint8_t flag);
void RawCan_vCanDataInd(ProtocolChannel* ch, uint32_t id, const uint8_t* data, uint8_t dlc,
                        uint8_t is29Bit, uint32_t timestamp);
void RawCan_vCanDataCon(ProtocolChannel* ch, uint32_t timestamp);
void RawCan_vCanRemoteFrameInd(ProtocolChannel* ch, uint8_t dlc, uint32_t id, uint32_t timestamp);

extern const PDU_tProtocolOps RawCan_stOps;
