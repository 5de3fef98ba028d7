/*
 * Encodes messages for the client and writes them to the one registered socket. For a channel, the
 * kind of message waits in rub_SendMsg; PDU_PutUserMsg_COP builds the matching error,
 * acknowledgement, data or readback message and clears that mark once the send succeeded.
 * Acknowledgements without a channel and monitored frames are sent directly. Sending ends in
 * PDU_bSendUserMsg, which flushes at once or, between PDU_vBeginSendBatch and PDU_bEndSendBatch,
 * leaves the bytes for one later flush.
 */
#include "pdu_engine.h"

#include <cstring>
#include <vector>

namespace {

CSocket* g_client = nullptr;
bool g_batching = false;

// One buffer for the engine's outgoing messages (the engine sends from one thread).
uint8_t* messageBuffer(size_t need) {
    // The buffer grows on demand and does not shrink. The next call hands out the same memory and
    // may move it, so a returned pointer is good only until then.
    static std::vector<uint8_t> buf(4096 + VCI_LEN_RSP_HEADER);
    if (buf.size() < need) buf.resize(need);
    return buf.data();
}

bool sendErr(uint8_t link, uint32_t hCoP, uint32_t timestamp, uint16_t code, uint8_t extra) {
    uint8_t msg[VCI_LEN_ERR];
    VCI_uiEncodeErr(msg, sizeof msg, VCI_tErr{link, hCoP, timestamp, code, extra});
    return PDU_bSendUserMsg(msg, sizeof msg);
}

bool sendReadback(uint8_t link, uint32_t hCoP, uint8_t type) {
    uint32_t size =
        type == VCI_TYP_PARAM_RESTORE_PL ? getComParamsSizePL(link) : getComParamsSizeALTL(link);
    // One request covers both parts, because a second messageBuffer call would return the same
    // memory. With size 100 the set fills bytes 0 to 99 and the message is encoded from byte 100
    // on.
    uint8_t* set = messageBuffer(size + VCI_LEN_PARAM_READBACK_EXTRA + size);
    uint8_t* msg = set + size;
    uint16_t err = type == VCI_TYP_PARAM_RESTORE_PL
                       ? copyComParamsPLFromInternalStructureToUserMsg(link, size, set)
                       : copyComParamsALTLFromInternalStructureToUserMsg(link, size, set);
    // The client gets the copy's error code in place of the readback. A sent error counts as
    // success, so the caller clears the channel's mark.
    if (err != 0) return sendErr(link, hCoP, can_getTimestamp(), err, 0);
    size_t n = VCI_uiEncodeParamReadback(msg, size + VCI_LEN_PARAM_READBACK_EXTRA,
                                         VCI_tParamReadback{link, hCoP, type, size, set});
    return PDU_bSendUserMsg(msg, n);
}

} // namespace

void PDU_vSetClientChannel(CSocket* channel) {
    g_client = channel;
}

CSocket* PDU_pstClientChannel() {
    return g_client;
}

bool PDU_bSendUserMsg(const uint8_t* msg, size_t len) {
    if (!g_client || !g_client->bOpen) return false;
    // A full buffer is written out on the way, so a batch never holds more than one buffer.
    if (g_batching) return qclSendDataChunkNoFlush(g_client, uint32_t(len), msg) == QCL_OK;
    return qclSendDataChunk(g_client, uint32_t(len), msg) == QCL_OK;
}

void PDU_vBeginSendBatch() {
    g_batching = true;
}

bool PDU_bEndSendBatch() {
    g_batching = false;
    // False also means that there was nothing to flush, so it does not prove a failed send.
    if (!g_client || !g_client->bOpen || g_client->sendFill == 0) return false;
    return CSocket_Flush(g_client) == 0;
}

uint32_t PDU_ConvParam(const uint8_t* bytes, uint32_t n) {
    uint32_t v = 0;
    // The first byte is the most significant: 0x12 0x34 with n = 2 gives 0x1234. Bytes after the
    // fourth are ignored, and n = 0 gives 0.
    for (uint32_t i = 0; i < n && i < 4; ++i)
        v = v << 8 | bytes[i];
    return v;
}

void convUNUM32(uint32_t value, uint8_t* bytes) {
    VCI_vPutBe32(bytes, value);
}

void convUNUM16(uint16_t value, uint8_t* bytes) {
    VCI_vPutBe16(bytes, value);
}

bool PDU_PutUserMsg_ACK(uint8_t link, uint16_t code, uint32_t hCoP, uint32_t timestamp) {
    return sendErr(link, hCoP, timestamp, code, 0);
}

// True means that a message went out; channelTask then prepares the channel anew.
bool PDU_PutUserMsg_COP(uint8_t link, ProtocolChannel* ch) {
    if (!ch) return false;
    PduLink* l = &pdu_links[link];
    bool sent = false;
    switch (ch->rub_SendMsg) {
    case SEND_NOTHING:
        return false;
    case SEND_ACK:
        sent = sendErr(link, l->hCoP, VCI_TIMESTAMP_NONE, VCI_ACK, 0);
        break;
    case SEND_ERROR:
        sent = sendErr(link, l->hCoP, ch->timestamp, ch->errorCode, ch->extraInfo);
        break;
    case SEND_DATA: {
        VCI_tRsp r{};
        r.link = link;
        r.hCoP = l->hCoP;
        r.uniqueRespId = ch->uniqueRespId;
        r.acceptanceId = ch->acceptanceId;
        r.txTimestamp = l->txTimestamp;
        r.rxTimestamp = ch->timestamp;
        VCI_vSetRspRxId(&r, ch->receiveId, l->protocolType == VCI_PROT_TP20 ? 2 : 4);
        r.data = PDU_pubChannelData(ch);
        r.dataLen = r.data ? ch->dataLength : 0;
        uint8_t* msg = messageBuffer(VCI_uiSizeRsp(r.dataLen));
        size_t n = VCI_uiEncodeRsp(msg, VCI_uiSizeRsp(r.dataLen), r);
        sent = PDU_bSendUserMsg(msg, n);
        break;
    }
    case SEND_PL_READBACK:
        sent = sendReadback(link, l->hCoP, VCI_TYP_PARAM_RESTORE_PL);
        break;
    case SEND_ALTL_READBACK:
        sent = sendReadback(link, l->hCoP, VCI_TYP_PARAM_RESTORE_ALTL);
        break;
    default:
        return false;
    }
    // A message that could not be sent stays in the channel and is offered again.
    if (sent) ch->rub_SendMsg = SEND_NOTHING;
    return sent;
}

bool PDU_PutUserMsg_COP_MON(uint8_t link, uint32_t hCoP, const uint8_t* frames, uint32_t length,
                            uint32_t timestamp) {
    VCI_tRsp r{};
    r.link = link;
    r.hCoP = hCoP;
    r.uniqueRespId = VCI_HCOP_NOT_A_COP;
    r.rxTimestamp = timestamp;
    r.data = frames;
    r.dataLen = length;
    uint8_t* msg = messageBuffer(VCI_uiSizeRsp(length));
    size_t n = VCI_uiEncodeRsp(msg, VCI_uiSizeRsp(length), r);
    return PDU_bSendUserMsg(msg, n);
}
