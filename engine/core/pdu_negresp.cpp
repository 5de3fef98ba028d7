// Negative responses that do not end a primitive: 0x21 (busy, repeat request), 0x23 (routine
// not complete, repeat request) and 0x78 (response pending). The link's ComParams choose the
// strategy per code: 0 delivers the answer like any other, 1 repeats or waits under a
// completion timer that bounds the whole handling, 2 repeats or waits without one.
#include "pdu_engine.h"

#include "cpsets/comparam_sets.h"

#include <cstdint>

namespace {

constexpr uint8_t NRC_BUSY_REPEAT = 0x21;
constexpr uint8_t NRC_NOT_COMPLETE = 0x23;
constexpr uint8_t NRC_PENDING = 0x78;
constexpr uint8_t NEG_RESP_SID = 0x7F;
constexpr uint32_t CP_NOT_SET = 0xFFFFFFFFu;

enum Strategy : uint32_t { STRATEGY_DELIVER = 0, STRATEGY_COMPLETION = 1, STRATEGY_UNBOUNDED = 2 };

// Where one code's ComParams sit in an application set.
struct NrcFields {
    uint16_t completionTimeout;
    uint16_t handling;
    uint16_t requestTime; // unused for 0x78
};

struct NegRespLayout {
    NrcFields rc21, rc23, rc78;
    uint16_t p2Star;
    uint16_t p3Min;
};

constexpr NegRespLayout ISO15765_LAYOUT = {
    {CP15765_3_OFS_RC21COMPLETIONTIMEOUT, CP15765_3_OFS_RC21HANDLING,
     CP15765_3_OFS_RC21REQUESTTIME},
    {CP15765_3_OFS_RC23COMPLETIONTIMEOUT, CP15765_3_OFS_RC23HANDLING,
     CP15765_3_OFS_RC23REQUESTTIME},
    {CP15765_3_OFS_RC78COMPLETIONTIMEOUT, CP15765_3_OFS_RC78HANDLING, 0},
    CP15765_3_OFS_P2STAR,
    CP15765_3_OFS_P3MIN,
};

constexpr NegRespLayout KWP2000_LAYOUT = {
    {CPKWP2000_OFS_RC21COMPLETIONTIMEOUT, CPKWP2000_OFS_RC21HANDLING,
     CPKWP2000_OFS_RC21REQUESTTIME},
    {CPKWP2000_OFS_RC23COMPLETIONTIMEOUT, CPKWP2000_OFS_RC23HANDLING,
     CPKWP2000_OFS_RC23REQUESTTIME},
    {CPKWP2000_OFS_RC78COMPLETIONTIMEOUT, CPKWP2000_OFS_RC78HANDLING, 0},
    CPKWP2000_OFS_P2STAR,
    CPKWP2000_OFS_P3MIN,
};

bool isKwpTransport(uint32_t protocolType) {
    return protocolType == VCI_PROT_TP20 || protocolType == VCI_PROT_TP16;
}

// K-Line links keep their application set in the ISO 15765-3 layout.
const NegRespLayout* layoutOf(uint32_t protocolType) {
    if (protocolType == VCI_PROT_ISO15765 || protocolType == VCI_PROT_KWP2000)
        return &ISO15765_LAYOUT;
    if (isKwpTransport(protocolType)) return &KWP2000_LAYOUT;
    return nullptr;
}

const NrcFields& fieldsOf(const NegRespLayout& lay, uint8_t nrc) {
    return nrc == NRC_BUSY_REPEAT ? lay.rc21 : nrc == NRC_NOT_COMPLETE ? lay.rc23 : lay.rc78;
}

// Strategy 1: one completion timer bounds the handling of a code; a second code replaces a
// running timer, a repeat of the same code (or a timer started without code) keeps it.
bool startCompletionTimer(PduLink& l, uint8_t nrc, uint32_t completionTimeout) {
    bool running = l.negRespCompletionTimer != PDU_TIMER_OFF;
    if (running && (l.negRespType == nrc || l.negRespType == 0)) return false;
    l.negRespCompletionTimer = PDU_iAsTimer(completionTimeout);
    l.negRespType = nrc;
    return true;
}

// The TP 2.0 and TP 1.6 transports note which code arrived in their channel state (their
// 0x21, 0x23 and 0x78 flags), so that they wait or reopen instead of closing the exchange.
void noteAtTransport(const PduLink&, ProtocolChannel* ch, uint8_t nrc) {
    const PDU_tProtocolOps* ops = ch ? PDU_pstOps(uint8_t(ch->link)) : nullptr;
    if (ops && ops->vNoteNegResponse) ops->vNoteNegResponse(ch, nrc);
}

// 0x21 and 0x23: the request is sent again after the P3 time or the code's request time,
// whichever is longer.
bool repeatRequest(uint8_t link, ProtocolChannel* ch, uint8_t nrc) {
    PduLink& l = pdu_links[link];
    QclChunkRecord* head = PDU_pstQueueHead(l);
    if (!head) return true;
    const NegRespLayout& lay = *layoutOf(l.protocolType);
    insertECUInNegResponseList(link, ch);

    uint32_t delay = PDU_uiAlField(l, lay.p3Min, 4);
    if (!isKwpTransport(l.protocolType) && delay == CP_NOT_SET)
        delay =
            PDU_uiAlField(l, isFunctional(link) ? CP15765_3_OFS_P3FUNC : CP15765_3_OFS_P3PHYS, 4);
    if (delay == CP_NOT_SET) delay = 0;
    uint32_t requestTime = PDU_uiAlField(l, fieldsOf(lay, nrc).requestTime, 4);
    if (requestTime != CP_NOT_SET && requestTime > delay) delay = requestTime;

    l.ruw_ApplTimer = PDU_TIMER_OFF;
    if (l.waitTimer == PDU_TIMER_OFF)
        l.waitTimer = delay > uint32_t(INT32_MAX) ? INT32_MAX : int32_t(delay);
    if (l.numReceiveCycles == VCI_RECV_CYCLES_MULTIPLE) l.isMultipleSuccess = 0;
    if (l.cntSendCycles >= 0) {
        ++l.cntSendCycles;
        head->sendCycles = l.cntSendCycles;
    }
    ++head->negRespCount;
    head->count = 0; // the repetitions start over
    l.p3MinApplied = 1;
    noteAtTransport(l, ch, nrc);
    return true;
}

// 0x78: the answer is still to come; the enhanced response time P2* now bounds the wait.
bool waitForResponse(uint8_t link, ProtocolChannel* ch) {
    PduLink& l = pdu_links[link];
    const NegRespLayout& lay = *layoutOf(l.protocolType);
    insertECUInNegResponseList(link, ch);
    l.ruw_ApplTimer = PDU_iAsTimer(PDU_uiAlField(l, lay.p2Star, 4));
    if (!isKwpTransport(l.protocolType)) {
        PDU_PutUserMsg_INFO(0,
                            "%d new ApplTimer %d after rc78, negRespCompl.: %d, MsgSent: %d, "
                            "sendtype: %d",
                            link, int(l.ruw_ApplTimer), int(l.negRespCompletionTimer),
                            int(l.rub_MsgSent), int(l.testerPresentSendType));
        if (l.numReceiveCycles == VCI_RECV_CYCLES_MULTIPLE) l.isMultipleSuccess = 0;
        if (l.rub_MsgSent == MSG_TP_SENT && l.testerPresentSendType == 1)
            setTimeForTesterPresentTimer(link);
    }
    if (QclChunkRecord* head = PDU_pstQueueHead(l)) ++head->negRespCount;
    noteAtTransport(l, ch, NRC_PENDING);
    return true;
}

bool handleByStrategy(uint8_t link, ProtocolChannel* ch, uint8_t nrc) {
    PduLink& l = pdu_links[link];
    const NrcFields& f = fieldsOf(*layoutOf(l.protocolType), nrc);
    uint32_t strategy = PDU_uiAlField(l, f.handling, 1);
    if (strategy == STRATEGY_COMPLETION)
        startCompletionTimer(l, nrc, PDU_uiAlField(l, f.completionTimeout, 4));
    else if (strategy != STRATEGY_UNBOUNDED)
        return false;
    return nrc == NRC_PENDING ? waitForResponse(link, ch) : repeatRequest(link, ch, nrc);
}

bool validChannel(const ProtocolChannel* ch) {
    return ch && ch->link < PDU_NUM_LINKS;
}

} // namespace

void insertECUInNegResponseList(uint8_t link, ProtocolChannel* ch) {
    array_list* list = pdu_links[link].ecuList;
    if (!list || !ch) return;
    for (int32_t i = 0; i < list->size; ++i)
        if (list->elements[i] == ch) return;
    array_list_add_append(ch, list);
}

void removeECUFromNegResponseList(uint8_t link, ProtocolChannel* ch) {
    PduLink& l = pdu_links[link];
    array_list* list = l.ecuList;
    if (!list || !ch) return;
    int32_t index = -1;
    for (int32_t i = 0; i < list->size && index < 0; ++i)
        if (list->elements[i] == ch) index = i;
    if (index < 0 || !array_list_remove_index(index, list) || list->size != 0) return;
    l.negRespCompletionTimer = PDU_TIMER_OFF;
    l.negRespType = 0;
    if (l.numReceiveCycles == VCI_RECV_CYCLES_MULTIPLE) {
        l.isMultipleSuccess = 1;
        PDU_PutUserMsg_INFO(0,
                            "CoP with IsMultiple finished RCxx handling -> isMultipleSuccess "
                            "becomes %s",
                            "TRUE");
    }
}

bool PDU_HandleTPNegativeResponse(ProtocolChannel* ch, uint16_t length, const uint8_t* answer) {
    if (!validChannel(ch) || !answer) return false;
    uint8_t link = uint8_t(ch->link);
    PduLink& l = pdu_links[link];
    if (l.rub_MsgSent != MSG_SENT && l.rub_MsgSent != MSG_TP_SENT) return false;
    if (!layoutOf(l.protocolType) || length != 3 || answer[0] != NEG_RESP_SID) return false;
    uint8_t nrc = answer[2];
    switch (nrc) {
    case NRC_BUSY_REPEAT:
    case NRC_NOT_COMPLETE:
        if (l.rub_MsgSent == MSG_TP_SENT) {
            // A busy answer to the tester present is its answer, not a reason to repeat.
            if (l.testerPresentSendType == 1) setTimeForTesterPresentTimer(link);
            return false;
        }
        return handleByStrategy(link, ch, nrc);
    case NRC_PENDING:
        return handleByStrategy(link, ch, nrc);
    default:
        return false;
    }
}

bool PDU_HandleTP20orTP16NegativeResponse(ProtocolChannel* ch, uint16_t length) {
    if (!validChannel(ch)) return false;
    uint8_t link = uint8_t(ch->link);
    PduLink& l = pdu_links[link];
    if (l.rub_MsgSent != MSG_SENT || length < 5) return false;
    // The negative response closes the received data: the last 5 bytes on TP 2.0, the last 6
    // on TP 1.6, the second of them 0x7F and the fourth the code.
    uint16_t tail;
    if (l.protocolType == VCI_PROT_TP20)
        tail = 5;
    else if (l.protocolType == VCI_PROT_TP16)
        tail = 6;
    else
        return false;
    const uint8_t* data = PDU_pubChannelData(ch);
    if (!data || length < tail) return false;
    const uint8_t* nr = data + (length - tail);
    // TP 2.0 hands its whole receive buffer (the two length bytes first): the message ends
    // with 7F SID NRC, the last three bytes.
    if (l.protocolType == VCI_PROT_TP20) {
        const PDU_tProtocolOps* ops = PDU_pstOps(link);
        const uint8_t* raw = ops && ops->pubRxData ? ops->pubRxData(ch) : nullptr;
        if (!raw) return false;
        nr = raw + (length - 4);
    }
    if (nr[1] != NEG_RESP_SID) return false;
    uint8_t nrc = nr[3];
    if (nrc != NRC_BUSY_REPEAT && nrc != NRC_NOT_COMPLETE && nrc != NRC_PENDING) return false;

    const NrcFields& f = fieldsOf(KWP2000_LAYOUT, nrc);
    uint32_t strategy = PDU_uiAlField(l, f.handling, 1);
    if (strategy != STRATEGY_COMPLETION && strategy != STRATEGY_UNBOUNDED) return false;
    uint32_t completion = PDU_uiAlField(l, f.completionTimeout, 4);
    if (nrc == NRC_PENDING) {
        if (strategy == STRATEGY_COMPLETION) {
            PDU_PutUserMsg_INFO(0, "Handle Neg-Resp 0x78 CP_RC78Handling=1");
            if (startCompletionTimer(l, nrc, completion))
                PDU_PutUserMsg_INFO(0, "Handle Neg-Resp 0x78 START Completion timer %ld",
                                    long(l.negRespCompletionTimer));
        }
        PDU_PutUserMsg_INFO(0, "Handle Neg-Resp 0x78 CP_RC78Handling=2");
        return waitForResponse(link, ch);
    }
    bool rc21 = nrc == NRC_BUSY_REPEAT;
    if (strategy == STRATEGY_COMPLETION) {
        PDU_PutUserMsg_INFO(0, rc21 ? "Handle Neg-Resp 0x21 CP_RC21Handling=1"
                                    : "Handle Neg-Resp 0x23 CP_RC23Handling=1");
        if (startCompletionTimer(l, nrc, completion))
            PDU_PutUserMsg_INFO(0,
                                rc21 ? "Handle Neg-Resp 0x21 START Completion timer %d"
                                     : "Handle Neg-Resp 0x23 START Completion timer %d",
                                int(l.negRespCompletionTimer));
    }
    PDU_PutUserMsg_INFO(0, rc21 ? "Handle Neg-Resp 0x21 CP_RC21Handling=2"
                                : "Handle Neg-Resp 0x23 CP_RC23Handling=2");
    return repeatRequest(link, ch, nrc);
}
