// The ISO 15765 transport of a platform under the names both platforms give it: the Linux
// engine's state machine and the simulation's scripted double. The platform's ISO 15765 row of
// the protocol table points at these; the core reaches them only through the row.
#pragma once
#include "pdu_platform.h"

#include <cstdint>

void TP_vOpen(ProtocolChannel* ch);
void TP_vClose(ProtocolChannel* ch);
void TP_SetComParams(ProtocolChannel* ch, const uint8_t* tl);
void TP_SetURID_TABLE_ENTRY(ProtocolChannel* ch, uint32_t index, uint32_t count,
                            const uint8_t* entry);
bool TP_ubDataReq(const uint8_t* data, ProtocolChannel* ch, uint32_t length, uint8_t requestMode);
void TP_vTransmitUnconfirmed(ProtocolChannel* ch, const uint8_t* data, uint8_t length);
void TP_vTask(ProtocolChannel* ch, uint8_t flag);
// The channel's state: length of a complete answer, 0 nothing, PDU_IND_FAILURE with *protErr.
uint16_t TP_ubUdsDataInd(uint16_t* length, ProtocolChannel* ch, uint16_t* protErr,
                         uint32_t* timestamp, uint32_t* receiveId);
void TP_SetUdsState(ProtocolChannel* ch, uint8_t state); // PDU_eAppState
void TP_reset(ProtocolChannel* ch);
void TP_StartTesterPresent(ProtocolChannel* ch);
void TP_StopTesterPresent(ProtocolChannel* ch);
// The receive buffer of the channel's transport state (answers start at dataOffset).
const uint8_t* TP_pubRxData(ProtocolChannel* ch);
// The channel's receive identifier, PDU_RXID_NONE_MARK when it has none.
uint32_t TP_uiRxId(ProtocolChannel* ch);
// Frees the transport state of a channel (called when the channel is destroyed).
void TP_vFreeState(ProtocolChannel* ch);

// The row operations whose form differs from the TP_ functions above, shared by both
// platforms' rows.
inline bool TP_bRowRequest(ProtocolChannel* ch, const uint8_t* data, uint32_t length,
                           uint8_t requestMode, uint8_t /*copType*/, uint8_t /*txFlags*/) {
    return TP_ubDataReq(data, ch, length, requestMode);
}
inline bool TP_bRowSetComParams(ProtocolChannel* ch, const uint8_t* tl, const uint8_t*) {
    if (!tl) return false;
    TP_SetComParams(ch, tl);
    return true;
}
inline uint16_t TP_uwRowDataInd(ProtocolChannel* ch, PDU_tIndication* out) {
    uint16_t len = 0;
    return TP_ubUdsDataInd(&len, ch, &out->protErr, &out->timestamp, &out->receiveId);
}
inline void TP_vRowSetAppState(ProtocolChannel* ch, PDU_eAppState state) {
    TP_SetUdsState(ch, uint8_t(state));
}

// The operations of the ISO 15765 row that the core calls (the CAN layer's entries come on top
// where the platform has frames).
#define PDU_ISO15765_CORE_OPS                                                                      \
    .vOpen = TP_vOpen, .vClose = TP_vClose, .bSetComParams = TP_bRowSetComParams,                  \
    .vSetUridTableEntry = TP_SetURID_TABLE_ENTRY, .bRequest = TP_bRowRequest,                      \
    .vTransmitUnconfirmed = TP_vTransmitUnconfirmed, .vTask = TP_vTask,                            \
    .uwDataInd = TP_uwRowDataInd, .pubRxData = TP_pubRxData, .vSetAppState = TP_vRowSetAppState,   \
    .vReset = TP_reset, .vStartTesterPresent = TP_StartTesterPresent,                              \
    .vStopTesterPresent = TP_StopTesterPresent, .uiRxId = TP_uiRxId, .vFreeState = TP_vFreeState
