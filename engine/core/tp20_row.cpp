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
void resetP2Max(ProtocolChannel* ch) {
    if (ch && ch->link < PDU_NUM_LINKS) PDU_ResetP2MaxTimer(uint8_t(ch->link));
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
    g_enginePort.vResetP2Max = resetP2Max;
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
    Tp20Channel* tp = TP20_pstState(ch);
    if (!tp) return 0;
    uint16_t length = 0, header = 0;
    uint32_t ts = 0;
    uint32_t state = TP20_ubAppInd(&length, ch, &ts, &header);
    if (state >= APP_STATE_ERROR) out->protErr = uint16_t(state);
    if (state != TP20_APP_READY) return length;
    // A finished connect or disconnect carries no data; the core's automatic connect ends as a
    // failure, so that its request is sent again.
    if (length <= 2 || length == PDU_IND_FAILURE) {
        ch->dataOffset = 0;
        return length == PDU_IND_FAILURE ? length : PDU_IND_CONNECTION_DONE;
    }
    ch->dataOffset = header;
    ch->uniqueRespId = tp->urid;
    ch->acceptanceId = tp->acceptanceId;
    out->timestamp = ts;
    out->receiveId = TP20_uiRowRxId(ch);
    return uint16_t(length - header);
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

// A link that opens starts from a closed connection.
bool TP20_bRowLockResource(ProtocolChannel* ch, uint8_t) {
    TP20_InitCom(ch);
    return true;
}

// StartComm connects afresh, whatever the channel did before; StopComm disconnects.
void TP20_vRowConnect(ProtocolChannel* ch, bool connect) {
    if (connect) {
        TP20_InitCom(ch);
        TP20_vConReq(ch);
    } else {
        TP20_vDisConReq(ch);
    }
}

bool TP20_bRowConnectionClosed(ProtocolChannel* ch) {
    Tp20Channel* tp = TP20_pstState(ch);
    return tp && tp->tpState == TP20_IDLE;
}

void TP20_vRowAutoConnect(ProtocolChannel* ch) {
    Tp20Channel* tp = TP20_pstState(ch);
    if (!tp) return;
    TP20_InitCom(ch);
    if (TP20_vConReq(ch)) tp->autoConnect = true;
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
