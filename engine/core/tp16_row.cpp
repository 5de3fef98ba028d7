// The TP 1.6 module in the engine: its port to the core and its row of the protocol table.
#include "pdu_engine.h"
#include "zwtp_row.h"
#include "tp16.h"

namespace {

// Adapts the TP 1.6 state machine to the engine in both directions. Downwards, the row functions
// fetch the channel from the link's protocolState and pass requests, ticks and CAN frames to it.
// Upwards, the machine reaches the core through the callbacks collected in this port. The port
// starts out zeroed and is filled by TP16_vAttachEngine; its static storage keeps the address
// given to TP16_vSetPort valid.
Tp16Port g_enginePort{};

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

void TP16_vAttachEngine(const Tp20Port& can) {
    // The whole CAN port is copied first, because a later copy would overwrite the core callbacks
    // set below.
    g_enginePort.io = can;
    g_enginePort.io.uiLinkStatus = PDU_GetStatus;
    g_enginePort.io.vFinalizeCops = PDU_FinalizeCops;
    g_enginePort.io.vDataCon = handleDataCon;
    g_enginePort.io.vStartOfMsg = handleStartOfMsg;
    g_enginePort.io.bExpectedResponse = PDU_HandleExpectedResponses;
    g_enginePort.io.bNegResponse = PDU_HandleTP20orTP16NegativeResponse;
    g_enginePort.io.vTrace = traceToCore;
    g_enginePort.ubHeaderLength = GetKW2000HeaderLength;
    g_enginePort.ubCheckKeyBytes = CheckZWKeyBytes;
    TP16_vSetPort(&g_enginePort);
}

// Taking the link initialises its connection state.
bool TP16_bRowLockResource(ProtocolChannel* ch, uint8_t) {
    // A channel is allocated only if the link has none, so locking again reuses it and merely
    // restarts its connection state.
    if (ch && !ch->protocolState) ch->protocolState = TP16_createChannel();
    TP16_InitCom(ch);
    return true;
}

bool TP16_bRowSetComParams(ProtocolChannel* ch, const uint8_t* tl, const uint8_t*) {
    if (!tl) return false;
    TP16_vSetComParams(ch, tl);
    return true;
}

void TP16_vRowSetUridTableEntry(ProtocolChannel* ch, uint32_t, uint32_t, const uint8_t* entry) {
    TP16_SetURID_TABLE_ENTRY(ch, entry);
}

bool TP16_bRowRequest(ProtocolChannel* ch, const uint8_t* data, uint32_t length, uint8_t,
                      uint8_t copType, uint8_t) {
    Tp16Channel* tp = TP16_pstState(ch);
    if (!tp) return false;
    if (tp->tpState == TP16_CLOSED) {
        // A start-communication primitive on a closed link is refused too, but without the trace.
        if (copType != VCI_COP_START_COMM)
            PDU_PutUserMsg_INFO(
                0, "TP16 send request (TP16_ubAppReq) failed due TpState = TP16_CLOSED!");
        return false;
    }
    // 1 also covers a request held back behind a running tester present, so true does not mean the
    // data is already on the bus.
    if (TP16_ubAppReq(data, length, ch) != 1) return false;
    PDU_PutUserMsg_INFO(0, "%d TP16 request applied successful len: %u, ", int(ch->link),
                        unsigned(length));
    return true;
}

void TP16_vRowTask(ProtocolChannel* ch, uint8_t) {
    // While timerValid is false the machine still runs, but its timers stand still.
    TP16_vTask(ch, timerValid);
}

uint16_t TP16_uwRowDataInd(ProtocolChannel* ch, PDU_tIndication* out) {
    return zwtp::dataInd(ch, out, TP16_pstState(ch), TP16_ubAppInd, TP16_uiRowRxId, 1);
}

const uint8_t* TP16_pubRowRxData(ProtocolChannel* ch) {
    Tp16Channel* tp = TP16_pstState(ch);
    // Points into the channel's own buffer, so the bytes include the KWP2000 header.
    return tp ? tp->buffer : nullptr;
}

// Waiting again for further answers of the same request.
void TP16_vRowSetAppState(ProtocolChannel* ch, PDU_eAppState state) {
    Tp16Channel* tp = TP16_pstState(ch);
    if (tp && state == PDU_APP_WAITING && tp->tpState == TP16_OPENED) TP16_vSetInProcess(ch);
}

uint32_t TP16_uiRowRxId(ProtocolChannel* ch) {
    Tp16Channel* tp = TP16_pstState(ch);
    if (!tp) return PDU_RXID_NONE_MARK;
    // Keeps the 11 bits of a standard CAN identifier: 0x1234 becomes 0x234.
    return CPS_u32GetHost(tp->cp + CPTP16_OFS_ZWTP_PHYSRESPIDCON, CPTP16_WID_ZWTP_PHYSRESPIDCON) &
           0x7FF;
}

void TP16_vRowFreeState(ProtocolChannel* ch) {
    zwtp::freeState<Tp16Channel>(ch, TP16_destroyChannel);
}

void TP16_vRowConnect(ProtocolChannel* ch, bool connect) {
    zwtp::connect(ch, connect, TP16_pstState(ch), TP16_InitCom, TP16_vConReq, TP16_vDisConReq);
}

void TP16_vRowNoteNegResponse(ProtocolChannel* ch, uint8_t nrc) {
    zwtp::noteNegResponse(TP16_pstState(ch), nrc);
}

void TP16_vRowCanDataInd(ProtocolChannel* ch, const PDU_tCanFrame& f) {
    // Frames with 29-bit identifiers are dropped, matching the 11-bit mask in TP16_uiRowRxId.
    if (!f.is29Bit) TP16_ubCanInd(f.data, ch, f.length, f.timestamp);
}

void TP16_vRowCanDataCon(ProtocolChannel* ch, const PDU_tCanFrame& f) {
    TP16_vCanCon(ch, f.length, f.timestamp);
}
