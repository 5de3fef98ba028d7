// Link-level timing: the application (P2max) timer, the P3min spacing between a response and
// the next request, the engine's own tester present on ISO 15765 links and the start and stop
// of communication. Every time is in units of 0.1 ms, read from the link's host-order sets.
#include "pdu_engine.h"

#include "cpsets/comparam_sets.h"

#include <cstdint>
#include <cstring>

namespace {

// Marks a time in the parameter set as absent. It has to be tested before any arithmetic, because
// as a number it would be a wait of days.
constexpr uint32_t CP_NOT_SET = 0xFFFFFFFFu;

bool p3MinSet(const PduLink& l) {
    return PDU_bIso15765AppLayout(l.protocolType) &&
           PDU_uiAlField(l, CP15765_3_OFS_P3MIN, 4) != CP_NOT_SET;
}

// Null for a link without channels, so callers test the result before using it.
ProtocolChannel* firstChannel(const PduLink& l) {
    if (!l.channels || l.channels->size < 1) return nullptr;
    return static_cast<ProtocolChannel*>(l.channels->elements[0]);
}

// Connects (or disconnects) a TP 2.0 or TP 1.6 channel; the transport reports the end
// through PDU_FinalizeCops.
void requestKwpConnection(ProtocolChannel* ch, bool connect) {
    const PDU_tProtocolOps* ops = PDU_pstOps(uint8_t(ch->link));
    if (ops && ops->vConnect) ops->vConnect(ch, connect);
}

// Mode 2 is functional addressing. The link's own request mode is kept unless the parameter set
// asks for functional tester present with the value 1.
uint8_t testerPresentMode(const PduLink& l) {
    uint8_t mode = l.requestMode;
    if (mode != 2 && PDU_uiAlField(l, CP15765_3_OFS_TESTERPRESENTADDRMODE, 1) == 1) mode = 2;
    return mode;
}

} // namespace

// Recognises the moment after a repeated request: the negative response handling is still running,
// but neither the wait before the repetition nor an application timer is.
bool isRC2xReRequest(uint8_t link) {
    const PduLink& l = pdu_links[link];
    return l.negRespCompletionTimer != PDU_TIMER_OFF && l.waitTimer == PDU_TIMER_OFF &&
           l.ruw_ApplTimer == PDU_TIMER_OFF;
}

void setP2MaxForApplicationTimer(uint8_t link) {
    PduLink& l = pdu_links[link];
    // With -1 the answers have no fixed end; handleAnswer limits them with the cyclic response
    // timer instead.
    if (l.numReceiveCycles == -1) return;
    bool delegates = PDU_bTransportTimesResponses();
    uint32_t type = l.protocolType;
    // On the VCI, K-Line links are timed exactly like ISO 15765 links.
    if (!delegates && type == VCI_PROT_KWP2000) type = VCI_PROT_ISO15765;
    switch (type) {
    case VCI_PROT_ISO15765: {
        uint32_t p2Max = PDU_uiAlField(l, CP15765_3_OFS_P2MAX, 4);
        // Has to be tested before the next branch, which also matches a running completion timer
        // and would leave the repeated request without a P2max limit.
        if (isRC2xReRequest(link)) {
            l.ruw_ApplTimer = PDU_iAsTimer(p2Max);
            PDU_PutUserMsg_INFO(0, "%d Application Timer (after RC2x re-request) = %ld", link,
                                long(l.ruw_ApplTimer));
        } else if (l.negRespCompletionTimer != PDU_TIMER_OFF) {
            PDU_PutUserMsg_INFO(0,
                                "%d Application Timer (=%ld) not set, due to ongoing RCxx handling",
                                link, long(l.ruw_ApplTimer));
        } else if (delegates && l.numSendCycles != 0) {
            // The transport layer supervises the response of a request it sends itself.
            l.ruw_ApplTimer = PDU_TIMER_OFF;
            PDU_PutUserMsg_INFO(0, "%d Application Timer (=%ld) was delegated", link,
                                long(PDU_iAsTimer(p2Max)));
        } else {
            l.ruw_ApplTimer = PDU_iAsTimer(p2Max);
            PDU_PutUserMsg_INFO(0, "%d hCop=0x%02x Application Timer = %ld", link, l.hCoP,
                                long(l.ruw_ApplTimer));
        }
        break;
    }
    case VCI_PROT_TP20:
    case VCI_PROT_TP16:
        l.ruw_ApplTimer = PDU_iAsTimer(PDU_uiAlField(l, CPKWP2000_OFS_P2MAX, 4));
        PDU_PutUserMsg_INFO(0, "%d Set new value auf ruw_ApplTimer TP20 %d ", link,
                            int(l.ruw_ApplTimer));
        break;
    case VCI_PROT_RAWCAN:
        l.ruw_ApplTimer = PDU_iAsTimer(PDU_uiAlField(l, CP11898_RAW_3_OFS_P2MAX, 4));
        break;
    default:
        break;
    }
}

void PDU_ResetP2MaxTimer(uint8_t link) {
    PduLink& l = pdu_links[link];
    // A timer with at least P2max still to run is left alone, so this call cannot shorten it.
    if (l.ruw_ApplTimer >= PDU_iAsTimer(PDU_getP2Max(link))) return;
    setP2MaxForApplicationTimer(link);
    PDU_PutUserMsg_INFO(0, "%d 0x%02x reset application timer", link, l.hCoP);
}

// Records what kind of request went out, for the spacing that checkForP3MinUsage works out before
// the next one. Mode 0 is no request, 1 and 2 are physical with and without answers, 3 and 4 the
// same for functional. One send cycle, no receive cycles and requestMode 2 give 4.
void setCopSendMode(uint8_t link, int32_t numSendCycles, int32_t numReceiveCycles,
                    uint8_t requestMode) {
    // The whole counts are tested: 256 send cycles are a request like any other.
    uint32_t mode;
    bool functional = requestMode == 2;
    if (numSendCycles == 0)
        mode = 0;
    else if (numReceiveCycles != 0)
        mode = functional ? 3 : 1;
    else
        mode = functional ? 4 : 2;
    pdu_links[link].lastRequestMode = mode;
}

// Returns the part of the spacing that is still to wait. A P3 of 500 with 200 already counted
// leaves 300, which is 30 ms; once the counter has reached 500 the result is 0, and the comparison
// keeps the unsigned subtraction from wrapping. The general P3min goes first, and the physical or
// functional value stands in when it is not set.
uint32_t getCorrectedP3Min(uint8_t link, bool physical) {
    const PduLink& l = pdu_links[link];
    uint32_t p3 = 0;
    if (PDU_bIso15765AppLayout(l.protocolType)) {
        p3 = PDU_uiAlField(l, CP15765_3_OFS_P3MIN, 4);
        if (p3 == CP_NOT_SET)
            p3 = PDU_uiAlField(l, physical ? CP15765_3_OFS_P3PHYS : CP15765_3_OFS_P3FUNC, 4);
    } else if (l.protocolType == VCI_PROT_TP20 || l.protocolType == VCI_PROT_TP16) {
        p3 = PDU_uiAlField(l, CPKWP2000_OFS_P3MIN, 4);
    } else if (l.protocolType == VCI_PROT_RAWCAN) {
        p3 = PDU_uiAlField(l, physical ? CP11898_RAW_3_OFS_P3PHYS : CP11898_RAW_3_OFS_P3FUNC, 4);
    }
    // Reached when the substitute value is not set either: no spacing then applies.
    if (p3 == CP_NOT_SET) return 0;
    return p3 > l.p3MinCounter ? p3 - l.p3MinCounter : 0;
}

// A result of 0 means that the request may go out at once. K-Line links and links with P3min set
// keep the spacing after any request. Otherwise the previous one decides: on a physical link only
// mode 2, which had no answer to wait for, calls for it. On a functional link modes 2, 3 and 4 do,
// and after 3 or 4 the functional time is used.
uint32_t checkForP3MinUsage(uint8_t link) {
    const PduLink& l = pdu_links[link];
    if (l.numSendCycles == 0) return 0;
    uint32_t last = l.lastRequestMode;
    bool needed = l.protocolType == VCI_PROT_KWP2000 || p3MinSet(l);
    bool physical = true;
    if (isFunctional(link)) {
        if (last == 2 || last == 3 || last == 4) needed = true;
        if (last == 3 || last == 4) physical = false;
    } else if (last == 2) {
        needed = true;
    }
    return needed ? getCorrectedP3Min(link, physical) : 0;
}

void initP3MinCounter(uint8_t link) {
    PduLink& l = pdu_links[link];
    // The counter stands for time already passed since the last exchange, so 0 means that the full
    // spacing is still owed.
    l.p3MinCounter = 0;
    // A fresh link owes no spacing: the first request goes out at once.
    if (l.protocolType == VCI_PROT_ISO15765 && p3MinSet(l)) l.p3MinCounter = 2500;
}

// Starts the spacing anew from this moment; linkTask then counts it up. ISO 15765 links take part
// only if P3min is set.
void resetP3MinCounterForKWP2000(uint8_t link) {
    PduLink& l = pdu_links[link];
    if (l.protocolType == VCI_PROT_KWP2000 || (l.protocolType == VCI_PROT_ISO15765 && p3MinSet(l)))
        l.p3MinCounter = 0;
}

uint32_t getRepeatReqCountApp(uint8_t link) {
    const PduLink& l = pdu_links[link];
    // With 0 repetitions, handleTesterPresentRepeatReq reports the first failure at once on other
    // protocols.
    if (l.protocolType != VCI_PROT_ISO15765) return 0;
    return PDU_uiAlField(l, CP15765_3_OFS_REPEATREQCOUNTAPP, 4);
}

void setTimeForTesterPresentTimer(uint8_t link) {
    PduLink& l = pdu_links[link];
    // The K-Line module restarts its tester present through here as well (same set layout).
    if (!PDU_bIso15765AppLayout(l.protocolType)) return;
    l.testerPresentTimer = PDU_iAsTimer(PDU_uiAlField(l, CP15765_3_OFS_TESTERPRESENTTIME, 4));
}

// Called by linkTask while the tester present timer is at 0. A short functional message that needs
// no response goes out unconfirmed and leaves the state of the link alone. Any other is sent as a
// request and puts the link into MSG_TP_SENT, so that channelTask can match its answer or failure.
// A return that does not set the timer means another attempt in the next run.
void DoTpTesterPresent(uint8_t link) {
    PduLink& l = pdu_links[link];
    if (l.protocolType != VCI_PROT_ISO15765 || l.rub_Status != PDU_LINK_COMM_STARTED) return;
    if (PDU_uiAlField(l, CP15765_3_OFS_TESTERPRESENTHANDLING, 1) == 0 ||
        l.testerPresentRepeatCounter > getRepeatReqCountApp(link))
        return;
    uint8_t mode = testerPresentMode(l);
    // A running primitive goes first; the timer stays 0, so the attempt repeats every run.
    if ((l.rub_MsgSent != MSG_IDLE || l.notFinished) && l.rub_MsgSent != MSG_TP_WAIT_P3) return;
    ProtocolChannel* ch0 = firstChannel(l);
    if (!ch0) return;

    uint32_t msgLen = PDU_uiAlField(l, CP15765_3_OFS_TESTERPRESENTMESSAGE_LEN, 1);
    const uint8_t* msg = l.al + CP15765_3_OFS_TESTERPRESENTMESSAGE;
    bool reqRsp = PDU_uiAlField(l, CP15765_3_OFS_TESTERPRESENTREQRSP, 1) != 0;
    if (msgLen < 7 && !reqRsp && mode == 2) {
        PDU_PutUserMsg_INFO(0, "%d sending functional testerpresent ...", link);
        memcpy(l.testerPresentMsg, msg, msgLen);
        if (const PDU_tProtocolOps* ops = PDU_pstOps(link); ops && ops->vTransmitUnconfirmed)
            ops->vTransmitUnconfirmed(ch0, l.testerPresentMsg, uint8_t(msgLen));
        PDU_PutUserMsg_INFO(0, "%d functional testerpresent released", link);
        setTimeForTesterPresentTimer(link);
        return;
    }

    // The spacing takes two visits. The first one puts the remaining time into the tester present
    // timer and sets MSG_TP_WAIT_P3, which also keeps linkTask from starting a queued record
    // meanwhile. When the timer is back at 0, this block is skipped and the message goes out.
    if (l.rub_MsgSent == MSG_IDLE) {
        // A primitive queued behind the last tester present goes first; the timer stays 0.
        if (l.testerPresentLast && PDU_pstQueueHead(l)) return;
        uint32_t wait = checkForP3MinUsage(link);
        if (wait != 0) {
            PDU_PutUserMsg_INFO(0,
                                "%d TesterPresent p3min (%ld) applied, numSendCycles=%d, "
                                "requestMode=%d, previousCopSendMode=%d",
                                link, long(wait), int(l.numSendCycles), int(mode),
                                int(l.lastRequestMode));
            l.testerPresentTimer = PDU_iAsTimer(wait);
            l.rub_MsgSent = MSG_TP_WAIT_P3;
            return;
        }
    }

    // Leaves the P3 wait before anything can fail, so that a failed send does not block queued
    // records.
    l.rub_MsgSent = MSG_IDLE;
    if (msgLen > sizeof l.testerPresentMsg) return;
    memcpy(l.testerPresentMsg, msg, msgLen);
    const PDU_tProtocolOps* ops = PDU_pstOps(link);
    if (!ops || !ops->bRequest ||
        !ops->bRequest(ch0, l.testerPresentMsg, msgLen, mode, VCI_COP_SEND_RECV, 0)) {
        PDU_PutUserMsg_INFO(0, "WARNING: Tester-Present send failed! Please check COM-PARAM "
                               "settings.");
        return;
    }
    if (isFunctional(link)) PDU_vSetAllChannelsWaiting(link);
    // handleTesterPresentAnswer and PDU_HandleTesterPresentError read a numReceiveCycles of 1 as
    // an answer being expected. It is set only for physical addressing with a required response.
    l.numReceiveCycles = 0;
    l.cntRecCycles = 0;
    setTimeForTesterPresentTimer(link);
    if (reqRsp) {
        if (mode != 2) {
            l.numReceiveCycles = 1;
            l.cntRecCycles = 1;
        } else {
            PDU_PutUserMsg_INFO(0, "WARNING: Tester-Present ResponseRequired not supported for "
                                   "functional addressing!");
        }
    }
    // Has to be cleared for each send, since a failure before the new confirmation is reported as
    // not sent and one after it as a missing answer.
    l.requestConfirmed = 0;
    l.rub_MsgSent = MSG_TP_SENT;
    l.testerPresentLast = 1;
}

// The K-Line link's tester present: a request of its own that the line protocol sends at once
// and that takes one answer; there is no functional, unconfirmed form on the line.
void DoKlTesterPresent(uint8_t link) {
    PduLink& l = pdu_links[link];
    if (l.protocolType != VCI_PROT_KWP2000 || !l.al) return;
    if (PDU_uiAlField(l, CP15765_3_OFS_TESTERPRESENTHANDLING, 1) == 0) return;
    uint8_t mode = testerPresentMode(l);
    // Unlike on ISO 15765, an unfinished primitive blocks the tester present even after its P3
    // wait has started.
    if ((l.rub_MsgSent != MSG_IDLE && l.rub_MsgSent != MSG_TP_WAIT_P3) || l.notFinished) return;
    if (l.rub_MsgSent == MSG_IDLE) {
        if (l.testerPresentLast && PDU_pstQueueHead(l)) return; // as on ISO 15765
        uint32_t wait = checkForP3MinUsage(link);
        if (wait != 0) {
            l.testerPresentTimer = PDU_iAsTimer(wait);
            l.rub_MsgSent = MSG_TP_WAIT_P3;
            return;
        }
    }
    // As on ISO 15765, the link is idle again before the checks below; if one of them fails, the
    // timer is still 0 and the next run tries again.
    l.rub_MsgSent = MSG_IDLE;
    uint32_t msgLen = PDU_uiAlField(l, CP15765_3_OFS_TESTERPRESENTMESSAGE_LEN, 1);
    if (msgLen > sizeof l.testerPresentMsg) return;
    memcpy(l.testerPresentMsg, l.al + CP15765_3_OFS_TESTERPRESENTMESSAGE, msgLen);
    ProtocolChannel* ch0 = firstChannel(l);
    const PDU_tProtocolOps* ops = PDU_pstOps(link);
    if (!ch0 || !ops || !ops->bTesterPresent ||
        !ops->bTesterPresent(ch0, l.testerPresentMsg, msgLen))
        return;
    l.numReceiveCycles = 0;
    l.cntRecCycles = 0;
    setTimeForTesterPresentTimer(link);
    // In other cases the counters stay 0, and a confirmed message without an answer is then no
    // error in PDU_HandleTesterPresentError.
    if (PDU_uiAlField(l, CP15765_3_OFS_TESTERPRESENTREQRSP, 1) == 1 && mode == 1) {
        l.numReceiveCycles = 1;
        l.cntRecCycles = 1;
    }
    l.requestConfirmed = 0;
    l.rub_MsgSent = MSG_TP_SENT;
    l.testerPresentLast = 1;
}

// Compares an answer with the expected ones in the parameter set. It returns 0 for an accepted
// answer and VCI_ERR_TP_NEGATIVE_ANSWER for a negative one, which the caller reports. For an
// unexpected one, the repetition or report has already been arranged here when the code is
// returned.
uint16_t handleExpTesterPresentResponses(uint8_t link, ProtocolChannel* ch, uint16_t length) {
    PduLink& l = pdu_links[link];
    if (l.protocolType != VCI_PROT_ISO15765) return 0;
    if (!l.al) return 0;
    const uint8_t* answer = ch ? PDU_pubChannelData(ch) : nullptr;
    // Missing data is treated as an empty answer, which also keeps the comparisons below from
    // reading through a null pointer.
    if (!answer) length = 0;

    uint32_t posLen = PDU_uiAlField(l, CP15765_3_OFS_TESTERPRESENTEXPPOSRESP_LEN, 1);
    uint32_t negLen = PDU_uiAlField(l, CP15765_3_OFS_TESTERPRESENTEXPNEGRESP_LEN, 1);
    // The lengths come from the parameter set, so they are cut to the size of their fields to keep
    // memcmp inside them.
    if (posLen > CP15765_3_NUM_TESTERPRESENTEXPPOSRESP)
        posLen = CP15765_3_NUM_TESTERPRESENTEXPPOSRESP;
    if (negLen > CP15765_3_NUM_TESTERPRESENTEXPNEGRESP)
        negLen = CP15765_3_NUM_TESTERPRESENTEXPNEGRESP;
    const uint8_t* pos = l.al + CP15765_3_OFS_TESTERPRESENTEXPPOSRESP;
    const uint8_t* neg = l.al + CP15765_3_OFS_TESTERPRESENTEXPNEGRESP;

    // Only the configured bytes are compared: with 7E 00 expected, 7E 00 01 matches too. A
    // configured length of 0 accepts any answer, even an empty one.
    if (length >= posLen && (posLen == 0 || memcmp(answer, pos, posLen) == 0)) {
        if (l.testerPresentSendType == 1) setTimeForTesterPresentTimer(link);
        return 0;
    }
    // An answer such as 7F 3E 21 counts as negative even if the parameter set does not list it.
    bool busy = length >= 3 && answer[0] == 0x7F && (answer[2] == 0x21 || answer[2] == 0x23);
    // An expected negative answer of no bytes is none configured, not a match for everything.
    bool expectedNegative = negLen != 0 && length >= negLen && memcmp(answer, neg, negLen) == 0;
    if (busy || expectedNegative) return VCI_ERR_TP_NEGATIVE_ANSWER;
    // An answer that matches nothing is unexpected only if negative answers are configured or it
    // was empty; otherwise it is accepted.
    if (negLen != 0 || length == 0) {
        handleTesterPresentRepeatReq(link, VCI_ERR_TP_UNEXPECTED_ANSWER);
        return VCI_ERR_TP_UNEXPECTED_ANSWER;
    }
    return 0;
}

void handleTesterPresentRepeatReq(uint8_t link, uint16_t code) {
    PduLink& l = pdu_links[link];
    // The first CP_RepeatReqCountApp failures are repeated at once, the next one is reported
    // and counting starts again.
    if (l.testerPresentRepeatCounter < getRepeatReqCountApp(link)) {
        // With a count of 2, the first and second failure end here and the third one is reported.
        // The timer at 0 makes linkTask send again as soon as the link is free.
        ++l.testerPresentRepeatCounter;
        l.testerPresentTimer = 0;
        l.negRespCompletionTimer = PDU_TIMER_OFF;
        l.negRespType = 0;
        return;
    }
    l.testerPresentRepeatCounter = 0;
    setTimeForTesterPresentTimer(link);
    PDU_PutUserMsg_ACK(link, code, VCI_HCOP_NOT_A_COP, can_getTimestamp());
}

// Closes a tester present that ended without an answer. One that was confirmed and expected no
// answer is simply over, so code stays 0 and nothing is repeated or reported.
void PDU_HandleTesterPresentError(uint8_t link) {
    PduLink& l = pdu_links[link];
    uint16_t code = 0;
    if (!l.requestConfirmed)
        code = VCI_ERR_TP_NOT_SENT;
    else if (l.numReceiveCycles == 1)
        code = VCI_ERR_TP_ANSWER_MISSING;
    if (code != 0) handleTesterPresentRepeatReq(link, code);
    l.rub_MsgSent = MSG_COMPLETED;
}

void PDU_HandleStartandStopComm(uint8_t link) {
    PduLink& l = pdu_links[link];
    // The state of the link has to fit the primitive. A start moves the link out of PDU_LINK_OPEN,
    // so a second call for the same primitive finds neither condition true and does nothing.
    bool start = l.rub_CopType == VCI_COP_START_COMM && l.rub_Status == PDU_LINK_OPEN;
    bool stop = l.rub_CopType == VCI_COP_STOP_COMM && l.rub_Status == PDU_LINK_COMM_STARTED;
    if (!start && !stop) return;
    switch (l.protocolType) {
    case VCI_PROT_TP20:
    case VCI_PROT_TP16: {
        ProtocolChannel* ch0 = firstChannel(l);
        if (start) {
            PDU_PutUserMsg_INFO(0, "%d 0x%x StartCom", link, l.hCoP);
            if (ch0) requestKwpConnection(ch0, true);
            // The connection is only requested at this point. With finalize cleared, handleAnswer
            // keeps the primitive open until the transport calls PDU_FinalizeCops.
            l.finalize = 0;
            PDU_PutUserMsg_INFO(0, "HandleStartandStopComm rub_CopType:%d", int(l.rub_CopType));
        } else {
            PDU_PutUserMsg_INFO(0, "%d 0x%x StopCom", link, l.hCoP);
            if (ch0) requestKwpConnection(ch0, false);
            l.finalize = 0;
        }
        break;
    }
    case VCI_PROT_ISO15765:
    case VCI_PROT_KWP2000:
        break;
    // Other protocols keep their state: they have no communication to start or stop here.
    default:
        return;
    }

    if (start) {
        PDU_PutUserMsg_INFO(0, "%d 0x%02x StartCom", link, l.hCoP);
        l.testerPresentRepeatCounter = 0;
        // For TP 2.0 and TP 1.6 this is set while the connection may still be under way;
        // handleFailure puts the link back to PDU_LINK_OPEN if it fails.
        l.rub_Status = PDU_LINK_COMM_STARTED;
        // Tester present from now on: its timer starts here, since the off value never runs out.
        setTimeForTesterPresentTimer(link);
        const PDU_tProtocolOps* ops = PDU_pstOps(link);
        if (ProtocolChannel* ch0 = firstChannel(l); ch0 && ops && ops->vStartTesterPresent)
            ops->vStartTesterPresent(ch0);
    } else {
        PDU_PutUserMsg_INFO(0, "%d 0x%x StopCom", link, l.hCoP);
        l.testerPresentRepeatCounter = 0;
        l.rub_Status = PDU_LINK_OPEN;
        // Without the off value the timer would run out and make tester present due on a link that
        // is no longer started.
        l.testerPresentTimer = PDU_TIMER_OFF;
        const PDU_tProtocolOps* ops = PDU_pstOps(link);
        if (ProtocolChannel* ch0 = firstChannel(l); ch0 && ops && ops->vStopTesterPresent)
            ops->vStopTesterPresent(ch0);
    }
}
