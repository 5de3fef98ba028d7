// The TP 2.0 module in the engine: its port to the core and its row of the protocol table.
#include "pdu_engine.h"
#include "zwtp_row.h"
#include "tp20.h"

namespace {

Tp20Port g_enginePort{};

void traceToCore(const char* text) {
    PDU_PutUserMsg_INFO(PDU_TRACE_TP_DETAIL, "%s", text);
}

void handleDataCon(ProtocolChannel* ch, uint32_t ts) {
    PDU_HandleTPDataCon(ch, ts);
}
void handleStartOfMsg(ProtocolChannel* ch, uint32_t ts) {
    PDU_HandleTPStartOfMsgInd(ch, ts);
}

} // namespace

void TP20_vAttachEngine(const Tp20Port& can) {
    g_enginePort = can;
    g_enginePort.uiLinkStatus = PDU_GetStatus;
    g_enginePort.vFinalizeCops = PDU_FinalizeCops;
    g_enginePort.vDataCon = handleDataCon;
    g_enginePort.vStartOfMsg = handleStartOfMsg;
    g_enginePort.bExpectedResponse = PDU_HandleExpectedResponses;
    g_enginePort.bNegResponse = PDU_HandleTP20orTP16NegativeResponse;
    g_enginePort.vTrace = traceToCore;
    TP20_vSetPort(&g_enginePort);
}

bool TP20_bRowSetComParams(ProtocolChannel* ch, const uint8_t* tl, const uint8_t*) {
    if (!tl) return false;
    TP20_vSetComParams(ch, tl);
    return true;
}

void TP20_vRowSetUridTableEntry(ProtocolChannel* ch, uint32_t, uint32_t, const uint8_t* entry) {
    TP20_SetURID_TABLE_ENTRY(ch, entry);
}

bool TP20_bRowRequest(ProtocolChannel* ch, const uint8_t* data, uint32_t length, uint8_t, uint8_t,
                      uint8_t) {
    return TP20_ubAppReq(data, length, ch) == 1;
}

void TP20_vRowTask(ProtocolChannel* ch, uint8_t) {
    TP20_vTask(ch, timerValid);
}

uint16_t TP20_uwRowDataInd(ProtocolChannel* ch, PDU_tIndication* out) {
    return zwtp::dataInd(ch, out, TP20_pstState(ch), TP20_ubAppInd, TP20_uiRowRxId, 2);
}

const uint8_t* TP20_pubRowRxData(ProtocolChannel* ch) {
    Tp20Channel* tp = TP20_pstState(ch);
    return tp ? tp->buffer : nullptr;
}

// Waiting again for further answers of the same request; while an answer is still being
// received or acknowledged the channel keeps waiting on its own.
void TP20_vRowSetAppState(ProtocolChannel* ch, PDU_eAppState state) {
    Tp20Channel* tp = TP20_pstState(ch);
    if (tp && state == PDU_APP_WAITING && tp->tpState == TP20_OPENED) TP20_vSetInProcess(ch);
}

uint32_t TP20_uiRowRxId(ProtocolChannel* ch) {
    Tp20Channel* tp = TP20_pstState(ch);
    if (!tp) return PDU_RXID_NONE_MARK;
    return CPS_u32GetHost(tp->cp + CPTP20_OFS_ZWTP_PHYSRESPIDCON, CPTP20_WID_ZWTP_PHYSRESPIDCON) &
           0x7FF;
}

void TP20_vRowFreeState(ProtocolChannel* ch) {
    zwtp::freeState<Tp20Channel>(ch, TP20_destroyChannel);
}

void TP20_vRowConnect(ProtocolChannel* ch, bool connect) {
    zwtp::connect(ch, connect, TP20_pstState(ch), TP20_InitCom, TP20_vConReq, TP20_vDisConReq);
}

void TP20_vRowNoteNegResponse(ProtocolChannel* ch, uint8_t nrc) {
    zwtp::noteNegResponse(TP20_pstState(ch), nrc);
}

void TP20_vRowCanDataInd(ProtocolChannel* ch, const PDU_tCanFrame& f) {
    if (!f.is29Bit) TP20_ubCanInd(f.data, ch, f.length, f.timestamp);
}

void TP20_vRowCanDataCon(ProtocolChannel* ch, const PDU_tCanFrame& f) {
    TP20_vCanCon(ch, f.length, f.timestamp);
}
