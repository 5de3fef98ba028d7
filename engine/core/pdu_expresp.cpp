// What the transports report to the core: a request left (data confirmation), the first frame
// of an answer arrived, a remote frame matched, and each complete answer, which is matched
// against the expected-response records of the primitive at the head of the link's queue.
// Also the identifier pass/block filter test and two helpers of the KWP2000-based transports.
#include "pdu_engine.h"

#include "cpsets/comparam_sets.h"

#include <cstdint>

namespace {

// CP_P2Max of the link's application set (K-Line links included).
uint32_t p2MaxOf(const PduLink& l) {
    // KWP2000 links read the field through the ISO 15765 layout, while TP20 and TP16 use the
    // CPKWP2000 layout. A protocol not listed here yields 0.
    switch (l.protocolType) {
    case VCI_PROT_ISO15765:
    case VCI_PROT_KWP2000:
        return PDU_uiAlField(l, CP15765_3_OFS_P2MAX, 4);
    case VCI_PROT_TP20:
    case VCI_PROT_TP16:
        return PDU_uiAlField(l, CPKWP2000_OFS_P2MAX, 4);
    case VCI_PROT_RAWCAN:
        return PDU_uiAlField(l, CP11898_RAW_3_OFS_P2MAX, 4);
    default:
        return 0;
    }
}

// The expected-response records of the queue head; false when the head is no primitive.
bool headPrimitive(PduLink& l, VCI_tCop* cop) {
    // Only a queue head that decodes as a VCI_CMD_COP message counts. In every other case, an
    // empty queue included, *cop is left unwritten, so the caller may read it only after true.
    QclChunkRecord* head = PDU_pstQueueHead(l);
    if (!head || !head->payload) return false;
    VCI_tPcMsg msg;
    if (VCI_eDecodePcMsg(head->payload, head->length, &msg) != VCI_DEC_OK || msg.cmd != VCI_CMD_COP)
        return false;
    *cop = msg.cop;
    return true;
}

// An empty list yields false here, although a record without identifiers accepts any sender. The
// caller therefore tests numUniqueIds == 0 before calling.
bool listsUniqueId(const VCI_tExpResp& r, uint32_t receiveId) {
    for (uint32_t i = 0; i < r.numUniqueIds; ++i)
        if (VCI_uiExpRespUniqueId(r, i) == receiveId) return true;
    return false;
}

// The caller must make sure that the answer holds at least numPairs bytes. With no pairs the
// result is true and answer is not read. The pattern is compared unmasked: mask 0xF0 with pattern
// 0x60 accepts 0x62, but with pattern 0x62 it accepts nothing.
bool masksMatch(const VCI_tExpResp& r, const uint8_t* answer) {
    for (uint32_t i = 0; i < r.numPairs; ++i)
        if ((answer[i] & VCI_ubExpRespMask(r, i)) != VCI_ubExpRespPattern(r, i)) return false;
    return true;
}

// The first filter of a list that the identifier matches, or null.
const FilterRecord* matchingFilter(const FilterRecord* filters, uint8_t count,
                                   uint32_t identifier) {
    // At most PDU_FILTER_MAX records are looked at, whatever the count says. Mask and pattern are
    // stored big-endian and converted for each comparison.
    uint8_t n = count < PDU_FILTER_MAX ? count : uint8_t(PDU_FILTER_MAX);
    for (uint8_t i = 0; i < n; ++i)
        if (applyIdFilterHelper(identifier, VCI_uiGetBe32(filters[i].mask),
                                VCI_uiGetBe32(filters[i].pattern)))
            return &filters[i];
    return nullptr;
}

} // namespace

// Returns true when the answer belongs to the waiting request. Besides matching, it restarts the
// application timer that PDU_HandleTPStartOfMsgInd switched off, so it must see the unexpected
// answers too.
bool PDU_HandleExpectedResponses(ProtocolChannel* ch, uint32_t receiveId, uint16_t length,
                                 const uint8_t* data, uint32_t* acceptanceId) {
    if (!ch || ch->link >= PDU_NUM_LINKS) return false;
    uint8_t link = uint8_t(ch->link);
    PduLink& l = pdu_links[link];
    if (l.rub_MsgSent == MSG_TP_SENT)
        return true; // the tester present's answer is judged on its own
    // A null data pointer is accepted only together with length 0; such an answer can still match
    // a record that has no mask bytes.
    if (l.rub_MsgSent != MSG_SENT || (!data && length != 0)) return false;

    // Number of leading transport bytes to skip, so that the masks apply from the first byte after
    // them. TP20 needs 3 bytes to leave one behind its 2. TP16 reads the header length from the
    // format byte: 0x82 gives 3.
    uint16_t start;
    switch (l.protocolType) {
    case VCI_PROT_ISO15765:
    case VCI_PROT_KWP2000:
    case VCI_PROT_RAWCAN:
        start = 0;
        break;
    case VCI_PROT_TP20:
        if (length < 3) return false;
        start = 2;
        break;
    case VCI_PROT_TP16:
        if (length < 2) return false;
        start = GetKW2000HeaderLength(data[0]);
        PDU_PutUserMsg_INFO(0, "GetKW2000HeaderLength(bufInp[0]) = %d", int(start));
        break;
    default:
        return false;
    }
    // The offset is limited to the length, because a header can claim more than arrived. A TP16
    // answer of 3 bytes with format byte 0x80 gives start 4, so answer points just past the data
    // and answerLen is 0.
    const uint8_t* answer = data ? data + (start < length ? start : length) : nullptr;
    uint32_t answerLen = start < length ? uint32_t(length - start) : 0;
    // Lets the messages below print three bytes of a shorter answer; the absent ones show as 0.
    auto byteAt = [&](uint32_t i) -> unsigned { return i < answerLen ? answer[i] : 0u; };

    bool matched = false;
    bool anyRecord = false;
    VCI_tCop cop;
    if (headPrimitive(l, &cop)) {
        size_t offset = 0;
        VCI_tExpResp r;
        // Records are tried in their stored order and the first match ends the search, so a
        // general record placed before a specific one hides it.
        while (!matched && VCI_bNextExpResp(cop, &offset, &r)) {
            anyRecord = true;
            // This check keeps masksMatch within the answer. The record is only skipped; a later
            // one with fewer mask bytes can still match.
            if (answerLen < r.numPairs) {
                PDU_PutUserMsg_INFO(0,
                                    "%d hCop=0x%02x response (0x%x,0x%x,0x%x,...) ignored: "
                                    "acceptanceID=%ld respType=%d MaskPatternBytes=%ld "
                                    "numURIDs=%d len=%d",
                                    link, l.hCoP, byteAt(0), byteAt(1), byteAt(2),
                                    long(r.acceptanceId), int(r.type), long(r.numPairs),
                                    int(r.numUniqueIds), int(answerLen));
                continue;
            }
            bool idOk = r.numUniqueIds == 0 || listsUniqueId(r, receiveId);
            if (idOk && masksMatch(r, answer)) {
                matched = true;
                // Written only on a match, so a caller that gets false finds its variable
                // unchanged.
                if (acceptanceId) *acceptanceId = r.acceptanceId;
                l.responseType = r.type;
                if (r.type == VCI_RESP_POSITIVE) resetP3MinCounterForKWP2000(link);
                PDU_PutUserMsg_INFO(0,
                                    "%d hCop=0x%02x response (0x%x,0x%x,0x%x,...) accepted: "
                                    "acceptanceID=%ld respType=%d",
                                    link, l.hCoP, byteAt(0), byteAt(1), byteAt(2),
                                    long(r.acceptanceId), int(r.type));
            } else {
                PDU_PutUserMsg_INFO(0,
                                    "%d hCop=0x%02x response (0x%x,0x%x,0x%x,...) rejected: "
                                    "acceptanceID=%ld respType=%d",
                                    link, l.hCoP, byteAt(0), byteAt(1), byteAt(2),
                                    long(r.acceptanceId), int(r.type));
            }
        }
    }

    // A timer that is still running is left alone. It is off when the first frame of this answer
    // stopped it, and without a restart the link would wait for the next answer with no time
    // limit.
    if (!matched && l.ruw_ApplTimer == PDU_TIMER_OFF) {
        // The primitive keeps waiting for an answer it expects. Where the engine times its
        // requests itself, that restart is all there is to do.
        setP2MaxForApplicationTimer(link);
        if (l.numReceiveCycles > 0 && PDU_bTransportTimesResponses()) {
            uint32_t p2Max = p2MaxOf(l);
            PDU_PutUserMsg_INFO(0, "%d hCop=0x%02x not expected response, apply p2max (p2max=%d)",
                                link, l.hCoP, int(p2Max));
            // Replaces the value that setP2MaxForApplicationTimer has just set, so this assignment
            // has to come second.
            l.ruw_ApplTimer = PDU_iAsTimer(p2Max);
        }
    }
    // With multiple receive cycles a match does not end the waiting: the timer is started again
    // for the next answer. That is skipped while the negative response timer runs, and on KWP2000
    // links whose concatenation parameter is 1.
    if (matched && l.numReceiveCycles == VCI_RECV_CYCLES_MULTIPLE &&
        l.negRespCompletionTimer == PDU_TIMER_OFF) {
        bool concatenating =
            l.protocolType == VCI_PROT_KWP2000 &&
            PDU_uiSetField(l.tl, l.tlSize, CP14230_2_OFS_ENABLECONCATENATION, 1) == 1;
        if (!concatenating) {
            setP2MaxForApplicationTimer(link);
            l.isMultipleSuccess = 1;
        }
    }
    // Runs for unmatched answers as well as matched ones.
    if (l.testerPresentSendType == 1) setTimeForTesterPresentTimer(link);
    // Also reported when the queue head is no primitive, since no record was looked at then
    // either.
    if (!anyRecord) PDU_PutUserMsg_INFO(0, "WARNING: No expected response specified!");
    // Comes last, so that the task finds the response type and timers already updated.
    if (matched) runVTaskOnce(link);
    return matched;
}

// Handles confirmations of primitives and of tester presents alike; testerPresentOut separates
// them. The state is moved on only after the timers, cycle counts and timestamp are settled.
void PDU_HandleTPDataCon(ProtocolChannel* ch, uint32_t timestamp) {
    if (!ch || ch->link >= PDU_NUM_LINKS) return;
    uint8_t link = uint8_t(ch->link);
    PduLink& l = pdu_links[link];
    bool testerPresentOut = l.rub_MsgSent == MSG_TP_SENT;

    // A tester present sent functionally on a physical link counts as functional.
    uint8_t mode = l.requestMode;
    // Only the local mode changes; l.requestMode keeps the link's own setting.
    if (testerPresentOut && mode != 2 && PDU_bIso15765AppLayout(l.protocolType) &&
        PDU_uiAlField(l, CP15765_3_OFS_TESTERPRESENTADDRMODE, 1) == 1)
        mode = 2;

    // A physical request always restarts the timer. A functional one does so only when less than
    // P2Max is left: with P2Max 50, a timer at 30 is restarted and one at 80 keeps its longer
    // wait. Monitoring links are left out.
    if (l.protocolType != VCI_PROT_MONITOR) {
        if (mode != 2)
            setP2MaxForApplicationTimer(link);
        else if (PDU_bIso15765AppLayout(l.protocolType) &&
                 int64_t(l.ruw_ApplTimer) < int64_t(p2MaxOf(l)))
            setP2MaxForApplicationTimer(link);
    }
    // Takes the cycle counts as they are before decrementCycleCount runs below.
    setCopSendMode(link, l.numSendCycles, l.numReceiveCycles, mode);

    QclChunkRecord* head = PDU_pstQueueHead(l);
    // A tester present must not use up a send cycle of the primitive or replace its transmit
    // timestamp, so all of this is skipped for it.
    if (!testerPresentOut) {
        l.p3MinCounter = 0;
        decrementCycleCount(link, l.hCoP, head);
        l.txTimestamp = timestamp;
        if (l.protocolType == VCI_PROT_ISO15765 &&
            PDU_uiAlField(l, CP15765_3_OFS_TRANSMITINDENABLE, 1) != 0)
            PDU_PutUserMsg_ACK(link, VCI_EVT_TRANSMIT_DONE, l.hCoP, timestamp);
    }
    l.requestConfirmed = 1;

    // No answer is awaited, so the confirmation itself ends the request. Setting the head's count
    // to one more than the maximum puts it past the repetition limit: with a maximum of 2 it
    // becomes 3.
    if (l.numReceiveCycles == 0) {
        PDU_PutUserMsg_INFO(0, "%d PDU_HandleTPDataCon numReceiveCycles==0", link);
        if (l.rub_MsgSent == MSG_SENT) {
            PDU_HandleStartandStopComm(link);
            l.rub_MsgSent = MSG_FINISHED;
            if (head) head->count = l.maxNumberOfRequestRepetitions + 1;
        } else if (l.rub_MsgSent == MSG_TP_SENT) {
            l.rub_MsgSent = MSG_COMPLETED;
            l.ruw_ApplTimer = 0;
        }
    }

    PDU_vSetAppState(ch, l.numReceiveCycles != 0 ? PDU_APP_WAITING : PDU_APP_IDLE);
    runVTaskOnce(link);
}

// Acts only while a primitive's request is out; a first frame that arrives during a tester present
// changes nothing.
void PDU_HandleTPStartOfMsgInd(ProtocolChannel* ch, uint32_t timestamp) {
    if (!ch || ch->link >= PDU_NUM_LINKS) return;
    uint8_t link = uint8_t(ch->link);
    PduLink& l = pdu_links[link];
    if (l.rub_MsgSent != MSG_SENT) return;
    // PDU_HandleExpectedResponses recognises this value and starts the timer again if the finished
    // answer matches no record.
    l.ruw_ApplTimer = PDU_TIMER_OFF; // the transport supervises the rest of the answer
    // Protocols without this parameter keep 0: their timer is stopped all the same, but no event
    // is sent.
    uint32_t enabled = 0;
    if (PDU_bIso15765AppLayout(l.protocolType))
        enabled = PDU_uiAlField(l, CP15765_3_OFS_STARTMSGINDENABLE, 1);
    else if (l.protocolType == VCI_PROT_TP20 || l.protocolType == VCI_PROT_TP16)
        enabled = PDU_uiAlField(l, CPKWP2000_OFS_STARTMSGINDENABLE, 1);
    if (enabled) PDU_PutUserMsg_ACK(link, VCI_EVT_START_OF_MSG, l.hCoP, timestamp);
}

// The length code goes out in the argument that holds the primitive's handle in the other events.
void PDU_HandleRemoteFrameInd(uint8_t link, uint8_t lengthCode, uint32_t timestamp) {
    if (link >= PDU_NUM_LINKS) return;
    uint32_t type = pdu_links[link].protocolType;
    if (type == VCI_PROT_ISO15765 || type == VCI_PROT_RAWCAN)
        PDU_PutUserMsg_ACK(link, VCI_EVT_REMOTE_FRAME, lengthCode, timestamp);
}

// With mask 0x7F0 and pattern 0x7E0 the identifiers 0x7E0 to 0x7EF match. Mask 0 with pattern 0
// matches everything, and a pattern bit outside the mask makes a match impossible.
bool applyIdFilterHelper(uint32_t identifier, uint32_t mask, uint32_t pattern) {
    return (identifier & mask) == pattern;
}

bool PDU_ApplyIdFilter(uint8_t link, uint32_t identifier) {
    if (link >= PDU_NUM_LINKS) return false;
    const PduLink& l = pdu_links[link];
    // An empty pass list lets every identifier through; once it has an entry, one of them must
    // match. Block filters are tested afterwards and win over a pass.
    bool passes = l.passFilterCount == 0;
    if (const FilterRecord* f = matchingFilter(l.passFilters, l.passFilterCount, identifier)) {
        PDU_PutUserMsg_INFO(0, "%d Passfilter found! mask:%lx pattern:%lx", link,
                            (unsigned long)VCI_uiGetBe32(f->mask),
                            (unsigned long)VCI_uiGetBe32(f->pattern));
        passes = true;
    }
    if (passes) {
        if (const FilterRecord* f =
                matchingFilter(l.blockFilters, l.blockFilterCount, identifier)) {
            PDU_PutUserMsg_INFO(0, "Blockfilter found! mask:%lx pattern:%lx",
                                (unsigned long)VCI_uiGetBe32(f->mask),
                                (unsigned long)VCI_uiGetBe32(f->pattern));
            passes = false;
        }
    }
    if (passes)
        PDU_PutUserMsg_INFO(0, "%d CanId: 0x%lx passes", link, (unsigned long)identifier);
    else
        PDU_PutUserMsg_INFO(0, "%d CanId: 0x%lx gets blocked!", link, (unsigned long)identifier);
    return passes;
}

// The result covers the format byte, two address bytes if bit 7 is set, and a separate length byte
// if the low six bits are 0. So 0x03 gives 1, 0x00 gives 2, 0x83 gives 3 and 0x80 gives 4.
uint8_t GetKW2000HeaderLength(uint8_t formatByte) {
    bool withAddresses = (formatByte & 0x80) != 0; // address mode 10 or 11
    bool lengthByteFollows = (formatByte & 0x3F) == 0;
    if (withAddresses) return lengthByteFollows ? 4 : 3;
    return lengthByteFollows ? 2 : 1;
}

// The second key byte is the high one: 0x57 followed by 0x8F makes 0x8F57, the lowest key that
// returns 2. The upper bound 0x8FF0 is excluded, and unlisted keys return 1.
uint8_t CheckZWKeyBytes(uint8_t keyByte1, uint8_t keyByte2) {
    uint16_t key = uint16_t(keyByte2 << 8 | keyByte1);
    if (key == 0x0808 || key == 0x9494) return 3;
    if (key >= 0x8F57 && key < 0x8FF0) return 2;
    return 1;
}
