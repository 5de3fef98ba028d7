/*
 * Takes the client's messages for the links, carries them out and reports back through
 * acknowledgements, result messages and info texts. Link opening and closing, filter lists and
 * IOCTLs run as soon as they arrive, while primitives and parameter blocks join the link's queue.
 * handleUserMsg decodes a queued record again; it finishes a parameter block in one call but
 * leaves a primitive at the queue head, so that it can be run again. What must survive between
 * such runs lives in the record's count and in the link's cycle counters, timers and rub_MsgSent.
 */
#include "pdu_engine.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t kEngineDateWord = 0x2C050600;

// Acknowledges the link itself, so no primitive handle and no timestamp go with it.
bool linkAck(uint8_t link, uint16_t code) {
    return PDU_PutUserMsg_ACK(link, code, VCI_HCOP_NONE, VCI_TIMESTAMP_NONE);
}

void sendIor(uint8_t link, uint8_t code, uint32_t r1, uint32_t r2) {
    uint8_t msg[VCI_LEN_IOR];
    VCI_uiEncodeIor(msg, sizeof msg, VCI_tIor{link, code, r1, r2});
    PDU_bSendUserMsg(msg, sizeof msg);
}

// Only these two protocols take filters. filterList reports an error for others, while the two
// removal functions return without touching the link.
bool filterLink(uint32_t protocol) {
    return protocol == VCI_PROT_ISO15765 || protocol == VCI_PROT_RAWCAN;
}

// A closed link becomes open only when PDU_lockResource grants the request; a refusal is
// acknowledged with VCI_ERR_OPEN_REFUSED and rub_Status is not changed here. The protocol type is
// read only after that call, and each filter mode is written only for the protocol it belongs to.
void openLink(const VCI_tOpen& m) {
    PduLink* l = &pdu_links[m.link];
    if (l->rub_Status != PDU_LINK_CLOSED) {
        linkAck(m.link, VCI_ACK); // already open: nothing changes
        return;
    }
    bool locked = PDU_lockResource(m);
    memoryLogging("open ");
    if (!locked) {
        linkAck(m.link, VCI_ERR_OPEN_REFUSED);
        return;
    }
    insertLink(m.link);
    if (l->protocolType == VCI_PROT_RAWCAN)
        l->rawCanFilterMode = (m.flags & VCI_OPENFLAG_RAWCAN_FILTER) ? 1 : 0;
    l->rub_Status = PDU_LINK_OPEN;
    if (l->protocolType == VCI_PROT_ISO15765)
        l->isoFilterMode = (m.flags & VCI_OPENFLAG_ISO15765_FILTER) ? 1 : 0;
    linkAck(m.link, VCI_ACK);
}

// Does not look at the link's state, so closing a link that is not open runs the same steps and is
// also acknowledged with VCI_ACK. The link is reset before its resource is given back, and the two
// traces show the queue count before and after.
void closeLink(uint8_t link) {
    PDU_PutUserMsg_INFO(0, "%d link closing ... %d", link, pdu_links[link].primitiveQueue.count);
    PDU_vInitFwLink(link);
    PDU_unlockResource(link);
    memoryLogging("close");
    PDU_PutUserMsg_INFO(0, "%d link closed %d", link, pdu_links[link].primitiveQueue.count);
    linkAck(link, VCI_ACK);
}

// A selector other than 0 is dropped without an acknowledgement. Otherwise the client gets exactly
// one answer: the protocol takes no filters, the length is not a whole number of records, or
// success.
void filterList(const VCI_tFilter& f) {
    if (f.selector != 0) return;
    PduLink* l = &pdu_links[f.link];
    if (!filterLink(l->protocolType)) {
        linkAck(f.link, VCI_ERR_FILTERS_NOT_SUPPORTED);
        return;
    }
    if (f.byteLength % VCI_LEN_FILTER_RECORD != 0) {
        linkAck(f.link, VCI_ERR_INVALID_FILTER_LIST);
        return;
    }
    // The lists change only between PDU_vClose and PDU_vOpen, as in the removal functions, so a
    // new way of editing them needs the same bracket. An empty list passes the length check,
    // because 0 leaves no remainder, and still goes through this cycle.
    PDU_vClose(f.link);
    updateFilterList(f.link, VCI_uiFilterCount(f), f.records);
    PDU_vOpen(f.link);
    linkAck(f.link, VCI_ACK);
}

// Takes over the record: it is either queued or, when refused, freed here, so the caller must not
// touch it afterwards. The handle is read first because the refusal has to name the primitive it
// belongs to.
void queueMessage(uint8_t link, uint8_t cmd, QclChunkRecord* rec) {
    PduLink* l = &pdu_links[link];
    rec->hCoP = VCI_uiGetBe32(rec->payload + 2);
    // The budget is asked for only when the queue has room, so a full queue does not charge a
    // record that is about to be freed.
    if (l->primitiveQueue.count >= PDU_QUEUE_LIMIT || !PDU_bTakeQueueBudget(rec)) {
        PDU_PutUserMsg_INFO(0, "%d 0lx%02x send queue full!!!, containing Chunks: %d", link,
                            rec->hCoP, l->primitiveQueue.count);
        PDU_PutUserMsg_ACK(link, ERR_COP_CMD_QUEUE_FULL, rec->hCoP, VCI_TIMESTAMP_NONE);
        qclFreeChunkRecord(rec);
        return;
    }
    // The reference count starts at zero before the cyclic list sees the record; a reset after
    // insertCyclic would wipe out a reference counted there.
    rec->refCount = 0;
    if (cmd == VCI_CMD_COP) {
        rec->firstRun = 1;
        rec->sendCycles = int32_t(VCI_uiGetBe32(rec->payload + 10));
        // The infinite value needs its own test because the count is signed and the comparison
        // with 2 need not cover it. A primitive with 0 or 1 cycles is not entered in the cyclic
        // list.
        if (rec->sendCycles >= 2 || rec->sendCycles == VCI_CYCLES_INFINITE) {
            PDU_PutUserMsg_INFO(0, "%d hCOP=0x%02x insert cycles %d", link, rec->hCoP,
                                rec->sendCycles);
            insertCyclic(link, rec);
        }
    }
    rec->count = 0;
    rec->negRespCount = 0;
    queuePut(&l->primitiveQueue, rec);
    PDU_PutUserMsg_INFO(0, "%d hCop=0x%02x accepted, containing Chunks: %d", link, rec->hCoP,
                        l->primitiveQueue.count);
    // This counts the queue's own reference, which removeQueueHead gives back. It has to be in
    // place before the task runs, and rec is not used after that call, since the record may
    // already be finished.
    ++rec->refCount;
    runVTaskOnce(link);
}

// Removes the finished queue head and releases the queue's reference to it.
void removeQueueHead(uint8_t link) {
    PduLink* l = &pdu_links[link];
    QclChunkRecord* head = static_cast<QclChunkRecord*>(queueGet(&l->primitiveQueue));
    PDU_PutUserMsg_INFO(0, "%d 0x%02lx REM_FIRST_ELEMENT, Queue Counter: %d", link,
                        static_cast<unsigned long>(head ? head->hCoP : 0), l->primitiveQueue.count);
    PDU_vReleaseRecord(head);
}

bool rawCanSequence(const PduLink& l) {
    return l.protocolType == VCI_PROT_RAWCAN && l.rawCanSequence;
}

// Hands the request to the link's protocol; true when the protocol accepted it. A protocol
// this engine does not carry refuses it, and the repetition limit ends the primitive.
bool startRequest(uint8_t link, QclChunkRecord* rec, const VCI_tCop& c, ProtocolChannel* ch0) {
    PduLink* l = &pdu_links[link];
    // A monitoring primitive starts, stops or reads the monitor once it has started.
    if (l->protocolType == VCI_PROT_MONITOR) return true;
    bool functional = isFunctional(link);
    bool iso = l->protocolType == VCI_PROT_ISO15765;
    // Nothing is to be sent, so the channels are only set waiting for data: the default one for
    // physical addressing, all of them for a functional primitive with multiple receive cycles.
    // The false result is not a failure, because handlePrimitive goes on when numSendCycles is 0.
    if (iso && l->cntSendCycles == 0) {
        if (!functional && (l->numReceiveCycles >= 1 || l->numReceiveCycles == -1))
            PDU_vSetAppState(ch0, PDU_APP_WAITING);
        if (functional && l->numReceiveCycles == VCI_RECV_CYCLES_MULTIPLE)
            PDU_vSetAllChannelsWaiting(link);
        return false;
    }
    // A raw-CAN frame sequence runs on its own time, once per primitive.
    if (rawCanSequence(*l)) {
        // A sequence with any send count other than 1 is refused, yet the link is marked sent and
        // confirmed with its timer at 0. An accepted sequence switches the timer off instead, and
        // handlePrimitive leaves it off.
        if (l->cntSendCycles != 1) {
            PDU_PutUserMsg_INFO(0, "RawCanSequence rejected because cntSendCycles=%d",
                                l->cntSendCycles);
            ch0->errorCode = 0;
            l->ruw_ApplTimer = 0;
            l->rub_MsgSent = MSG_SENT;
            l->requestConfirmed = 1;
            return false;
        }
        l->ruw_ApplTimer = PDU_TIMER_OFF;
    }
    // Drive control sends one command per primitive.
    if (l->protocolType == VCI_PROT_DRIVECTRL && l->cntSendCycles != 1) return false;
    // A K-Line primitive always goes to the line, the start of communication with the line's
    // initialisation first (the primitive type is the telegram's init flag).
    if (l->protocolType == VCI_PROT_KWP2000) {
        PDU_PutUserMsg_INFO(0, c.copType == VCI_COP_START_COMM  ? "KWP2000 PDU_COPT_STARTCOMM"
                               : c.copType == VCI_COP_STOP_COMM ? "KWP2000 PDU_COPT_STOPCOMM"
                                                                : "KWP2000 PDU_COPT_REQUEST");
        // A start of communication that came with 0 send cycles is raised to 1. Otherwise
        // handlePrimitive would treat it as receive-only, and afterStart could complete it at once
        // when no receive cycles are set either.
        if (c.copType == VCI_COP_START_COMM && l->cntSendCycles == 0)
            l->numSendCycles = l->cntSendCycles = 1;
    }
    const PDU_tProtocolOps* ops = PDU_pstOps(link);
    // A request on a closed connection opens it first; the transport ends that connect with a
    // failure, and the request goes out again on the open connection.
    if (c.copType == VCI_COP_SEND_RECV && ops && ops->bConnectionClosed && ops->vAutoConnect &&
        ops->bConnectionClosed(ch0)) {
        // The parameters are set before the connect that depends on them. This path returns before
        // rec->count is raised, so the connect does not use up one of the request's repetitions.
        PDU_SetComParams(link);
        ops->vAutoConnect(ch0);
        PDU_PutUserMsg_INFO(0, "TP20 auto StartComm injected");
        return true;
    }
    bool ok = ops && ops->bRequest &&
              ops->bRequest(ch0, c.request, c.requestLen, l->requestMode, c.copType, c.txFlags);
    // Failed attempts count as well. This is what lets the repetition test in handlePrimitive end
    // a primitive whose protocol keeps refusing it or has no request function.
    ++rec->count;
    if (!ok) {
        if (iso)
            PDU_PutUserMsg_INFO(PDU_TRACE_TP_ERROR,
                                "%d 0x%02lx send TP-Request failed. chunk counter = %u increased. "
                                "cntSendCycle = %d\n",
                                link, static_cast<unsigned long>(l->hCoP), rec->count,
                                l->cntSendCycles);
        return false;
    }
    if (iso)
        PDU_PutUserMsg_INFO(PDU_TRACE_TP_DETAIL,
                            "%d 0x%02lx send TP-Request success. chunk counter = %u (was "
                            "increased)",
                            link, static_cast<unsigned long>(l->hCoP), rec->count);
    else
        PDU_PutUserMsg_INFO(0, "%d request applied successful len: %u, ", link, c.requestLen);
    // A functional request may be answered on more than one channel, so all are set waiting, but
    // only after the protocol has accepted the request and only if answers are expected.
    if (functional && (l->numReceiveCycles == VCI_RECV_CYCLES_MULTIPLE || l->numReceiveCycles >= 1))
        PDU_vSetAllChannelsWaiting(link);
    if (l->testerPresentSendType == 1) setTimeForTesterPresentTimer(link);
    return true;
}

void startMonitor(uint8_t link, ProtocolChannel* ch0, bool start) {
    const PDU_tProtocolOps* ops = PDU_pstOps(link);
    if (ops && ops->vMonitor) ops->vMonitor(ch0, start);
}

// The controllers' status goes out at once, as the primitive's monitored data.
void sendMonitorStatus(uint8_t link, ProtocolChannel* ch0) {
    const PDU_tProtocolOps* ops = PDU_pstOps(link);
    if (!ops || !ops->uwReadStatus || !ops->pubStatus) return;
    uint32_t timestamp = VCI_TIMESTAMP_NONE;
    // The status is read before its buffer is fetched, and the read may fill in the timestamp. If
    // it does not, VCI_TIMESTAMP_NONE goes out; a length of 0 sends nothing.
    uint16_t n = ops->uwReadStatus(ch0, &timestamp);
    const uint8_t* status = ops->pubStatus(ch0);
    if (n != 0 && status) PDU_PutUserMsg_COP_MON(link, pdu_links[link].hCoP, status, n, timestamp);
}

// Finishes a primitive in the same run that started it. The count is set one past the limit, 3 for
// a limit of 2, which is the first value that the repetition test in handlePrimitive rejects.
void completeAtOnce(uint8_t link, QclChunkRecord* rec, bool startStop) {
    PduLink* l = &pdu_links[link];
    if (startStop) PDU_HandleStartandStopComm(link);
    l->rub_MsgSent = MSG_FINISHED;
    rec->count = l->maxNumberOfRequestRepetitions + 1;
}

void afterStart(uint8_t link, QclChunkRecord* rec, const VCI_tCop& c, ProtocolChannel* ch0) {
    PduLink* l = &pdu_links[link];
    // True when the primitive neither sends nor receives, so there is no later event that could
    // finish it. cntSendCycles is read after startRequest, which may have raised it for a K-Line
    // start of communication.
    bool nothingLeft = l->numReceiveCycles == 0 && l->cntSendCycles == 0;
    switch (l->protocolType) {
    case VCI_PROT_ISO15765:
    case VCI_PROT_KWP2000:
    case VCI_PROT_DRIVECTRL:
        if (nothingLeft) completeAtOnce(link, rec, true);
        break;
    case VCI_PROT_RAWCAN:
        if (nothingLeft) completeAtOnce(link, rec, false);
        break;
    case VCI_PROT_TP20:
    case VCI_PROT_TP16:
        // Unlike the cases above, the primitive is not finished here: rub_MsgSent stays at the
        // MSG_SENT that handlePrimitive has just set.
        if (nothingLeft) PDU_HandleStartandStopComm(link);
        break;
    case VCI_PROT_MONITOR:
        l->ruw_ApplTimer = PDU_TIMER_OFF;
        if (c.copType == VCI_COP_START_COMM) {
            startMonitor(link, ch0, true);
            // The status moves between open and started only from the matching state. A second
            // start or a stop without a start leaves it as it is and is traced, and the primitive
            // still completes below.
            if (l->rub_Status == PDU_LINK_OPEN)
                l->rub_Status = PDU_LINK_COMM_STARTED;
            else
                PDU_PutUserMsg_INFO(0, "monitoring start invalid, rub_Status = %u ", l->rub_Status);
        } else if (c.copType == VCI_COP_STOP_COMM) {
            startMonitor(link, ch0, false);
            if (l->rub_Status == PDU_LINK_COMM_STARTED)
                l->rub_Status = PDU_LINK_OPEN;
            else
                PDU_PutUserMsg_INFO(0, "monitoring stop invalid, rub_Status = %u ", l->rub_Status);
        } else if (l->numReceiveCycles == 1 && l->cntSendCycles == 0) {
            sendMonitorStatus(link, ch0);
        }
        completeAtOnce(link, rec, nothingLeft);
        break;
    default:
        break;
    }
    ch0->dataLength = 0;
}

void applyTemporaryComParams(uint8_t link, QclChunkRecord* rec, const VCI_tCop& c) {
    PduLink* l = &pdu_links[link];
    // The block is applied at most once per primitive, before its first counted attempt. A run
    // that ended in a P3min wait leaves count at 0, so tempParamsActive is also needed: a second
    // pass would overwrite the shadow copy with the temporary values.
    if (!(c.txFlags & VCI_TXFLAG_TEMP_PARAM_UPDATE) || l->tempParamsActive || rec->count != 0)
        return;
    PDU_PutUserMsg_INFO(0,
                        "apply VCI_TXFLAG_TEMP_PARAM_UPDATE for link=%d, CoP=0x%02lx, "
                        "cntSendCycles=%d, numSendCycles=%d, cntRecCycles=%d, numRecCycles=%d, "
                        "chunk->count=%u",
                        link, static_cast<unsigned long>(l->hCoP), l->cntSendCycles,
                        l->numSendCycles, l->cntRecCycles, l->numReceiveCycles, rec->count);
    if (c.tempParamsLen == 0) return;
    // The shadow copy must be taken before the first value is changed, because it is the only
    // source for the restore below.
    storeComParamsInShadow(link);
    uint16_t err =
        copyComParamsFromUserMsgToInternalStructure(link, c.tempParamsLen, c.tempParams, false);
    if (err == 0) err = PDU_SetComParams(link);
    if (err == 0) {
        l->tempParamsActive = 1;
        return;
    }
    // A block the link or its protocol refused must not linger in the sets.
    restoreComParamsFromShadow(link);
    PDU_SetComParams(link);
}

// Runs the primitive at the queue head, possibly several times. Each run reloads the link's
// working values from the record, then takes the first path that fits: repetitions used up, a
// delay, a P3min wait, or the request itself. Without a default channel it returns with the link's
// state untouched.
void handlePrimitive(uint8_t link, QclChunkRecord* rec, const VCI_tCop& c) {
    PduLink* l = &pdu_links[link];
    ProtocolChannel* ch0 = getDefaultChannel(link);
    if (!ch0) return;
    // numSendCycles is loaded on the first run only, so later runs keep the link's value, while
    // cntSendCycles is reloaded from the record every time.
    if (rec->firstRun) {
        l->numSendCycles = rec->sendCycles;
        rec->firstRun = 0;
    }
    l->cntSendCycles = rec->sendCycles;
    l->rub_CopType = c.copType;
    l->hCoP = c.hCoP;
    l->numReceiveCycles = l->cntRecCycles = c.numRecvCycles;
    l->txTimestamp = VCI_TIMESTAMP_NONE;
    PDU_PutUserMsg_INFO(0,
                        "%d processing CoP 0x%02x numSendCycles: %d, numReceiveCycles: %d "
                        "maxNumberOfRequestRepetitions %u",
                        link, l->hCoP, l->numSendCycles, l->numReceiveCycles,
                        l->maxNumberOfRequestRepetitions);

    // With a limit of 2, the runs that find count at 0, 1 and 2 may send, which is one request and
    // two repetitions. The run that finds 3 ends the primitive with an error. Receive-only
    // primitives are exempt because they send nothing to repeat.
    if (l->cntSendCycles != 0 && rec->count > l->maxNumberOfRequestRepetitions) {
        ch0->timestamp = can_getTimestamp();
        ch0->errorCode = VCI_ERR_REPETITIONS_EXHAUSTED;
        ch0->rub_SendMsg = SEND_ERROR;
        l->rub_MsgSent = MSG_FINISHED;
        return;
    }
    // A delay sends nothing and expects nothing, so the receive cycles are cleared and only
    // waitTimer is loaded.
    if (c.copType == VCI_COP_DELAY) {
        l->numReceiveCycles = l->cntRecCycles = 0;
        l->waitTimer = int32_t(c.delay);
        l->rub_MsgSent = MSG_IDLE;
        PDU_PutUserMsg_ACK(link, VCI_EVT_EXECUTING, l->hCoP, can_getTimestamp());
        return;
    }
    applyTemporaryComParams(link, rec, c);
    if (!l->p3MinApplied) {
        uint32_t w = checkForP3MinUsage(link);
        if (w != 0) {
            PDU_PutUserMsg_INFO(0,
                                "%d hCop=0x%02x p3min (%u) applied, numSendCycles=%d, "
                                "requestMode=%d, previousCopSendMode=%u",
                                link, l->hCoP, w, l->numSendCycles, l->requestMode,
                                l->lastRequestMode);
            // Nothing has gone out yet, although the link is marked MSG_SENT. The answer timer is
            // switched off so that only waitTimer runs, and p3MinApplied keeps the next run from
            // starting the same wait again.
            l->ruw_ApplTimer = PDU_TIMER_OFF;
            l->waitTimer = int32_t(w);
            l->p3MinApplied = 1;
            l->rub_MsgSent = MSG_SENT;
            return;
        }
    }
    l->suppressPosResp = (c.txFlags & VCI_TXFLAG_SUPPRESS_POS_RESP) ? 1 : 0;
    ch0->dataLength = uint16_t(c.requestLen);

    bool accepted = startRequest(link, rec, c, ch0);
    // With numSendCycles at 0 the primitive only receives, so a false result from startRequest
    // still lets it move on to MSG_SENT.
    if (accepted || l->numSendCycles == 0) {
        PDU_PutUserMsg_INFO(0, "%d hCop=0x%02x MsgSent to MSG_SENT...", link, l->hCoP);
        l->rub_MsgSent = MSG_SENT;
        l->responseType = PDU_RESPTYPE_NONE;
        if (l->numSendCycles != 0) {
            l->requestConfirmed = 0;
            PDU_PutUserMsg_ACK(link, VCI_EVT_EXECUTING, l->hCoP, can_getTimestamp());
        } else if (!l->requestConfirmed) {
            // A receive-only primitive reports that it is executing only while requestConfirmed is
            // 0, so running it again does not repeat the event. A sending primitive reports it on
            // each accepted run.
            PDU_PutUserMsg_ACK(link, VCI_EVT_EXECUTING, l->hCoP, can_getTimestamp());
            l->requestConfirmed = 1;
        }
        bool functional = isFunctional(link);
        // Where the engine times the answer itself, an ISO 15765 request's P2max starts when
        // the transport confirms the whole request (PDU_HandleTPDataCon): a long multi-frame
        // request must not time out while it is still being sent.
        bool timedFromConfirmation =
            !PDU_bTransportTimesResponses() && l->protocolType == VCI_PROT_ISO15765 && accepted;
        // A physical primitive gets P2max unless it receives without end (-1). A functional ISO
        // 15765 one only has its timer lengthened: with a P2max of 50, a timer at 20 is set again
        // and one at 80 is kept. The sign is tested first because the unsigned cast would turn a
        // negative timer into a huge value.
        if (rawCanSequence(*l))
            ; // no answer time: the sequence reports its end
        else if (!timedFromConfirmation && !functional && l->numReceiveCycles != -1)
            setP2MaxForApplicationTimer(link);
        else if (!timedFromConfirmation && functional && l->protocolType == VCI_PROT_ISO15765 &&
                 (l->ruw_ApplTimer < 0 || uint32_t(l->ruw_ApplTimer) < PDU_getP2Max(link)))
            setP2MaxForApplicationTimer(link);
        setCopSendMode(link, l->numSendCycles, l->numReceiveCycles, l->requestMode);
        // This has to come last, since it may replace the MSG_SENT set above with MSG_FINISHED
        // and, for a monitor, switch off the timer.
        afterStart(link, rec, c, ch0);
    } else {
        // The request was refused with cycles still to send. MSG_SENT is not set here, so
        // rub_MsgSent keeps its earlier value or the one startRequest gave it.
        ch0->dataLength = 0;
    }
}

// Carries out a whole parameter block in one call. The channel's rub_SendMsg selects what
// PDU_PutUserMsg_COP reports: it starts as an acknowledgement, a restore type changes it to a
// read-back, and an error overrides it.
void handleParam(uint8_t link, const VCI_tParam& p) {
    PduLink* l = &pdu_links[link];
    ProtocolChannel* ch0 = getDefaultChannel(link);
    l->hCoP = p.hCoP;
    PDU_PutUserMsg_INFO(0, "%d processing comparams command (VCI_CMD_PARAM type: %d, size:%u )",
                        link, p.paramType, p.dataSize);
    PDU_PutUserMsg_ACK(link, VCI_EVT_EXECUTING, p.hCoP, can_getTimestamp());
    // Without a default channel there is nothing to build a result from, so the client sees only
    // the executing event. handleUserMsg still removes the record from the queue.
    if (!ch0) return;
    ch0->rub_SendMsg = SEND_ACK;
    ch0->errorCode = 0;
    void* chp = static_cast<void*>(ch0);
    uint16_t err = 0;
    switch (p.paramType) {
    case VCI_TYP_PARAM_ALTL:
        PDU_PutUserMsg_INFO(0, "%d apply ALTL comparams on channel %p", link, chp);
        err = copyComParamsFromUserMsgToInternalStructure(link, p.dataSize, p.data, true);
        // The values reach the protocol only if the whole block was copied without an error; the
        // first error found is the one reported.
        if (err == 0) err = PDU_SetComParams(link);
        if (err != 0)
            PDU_PutUserMsg_INFO(0, "%d apply ALTL comparams failed with error: %d", link, err);
        break;
    case VCI_TYP_PARAM_PL:
        PDU_PutUserMsg_INFO(0, "%d apply PL comparams on channel %p", link, chp);
        err = PDU_uwSetPhysicalParams(link, p.dataSize, p.data);
        break;
    case VCI_TYP_PARAM_URID:
        // Links whose protocol has URID records take a table.
        if (VCI_uiUridRecordSize(uint8_t(l->protocolType)) == 0) {
            err = VCI_ERR_URID_NOT_SUPPORTED;
            break;
        }
        PDU_PutUserMsg_INFO(0, "%d apply URID table on channel %p", link, chp);
        if (PDU_SetURID_TABLE(link, p.numUrid, p.dataSize, p.data)) {
            PDU_PutUserMsg_INFO(0, "%d setting URID table successful", link);
        } else {
            PDU_PutUserMsg_INFO(0, "%d setting URID table failed", link);
            err = VCI_ERR_URID_REJECTED;
        }
        break;
    case VCI_TYP_PARAM_SINGLE:
        PDU_PutUserMsg_INFO(0, "%d apply SINGLE comparam on channel %p", link, chp);
        err = copyComParamFromUserMsgToInternalStructure(link, p.dataSize, p.data);
        if (err == 0) err = PDU_SetComParams(link);
        if (err != 0)
            PDU_PutUserMsg_INFO(0, "%d apply SINGLE comparam failed with error: %d", link, err);
        break;
    case VCI_TYP_PARAM_RESTORE_ALTL:
        PDU_PutUserMsg_INFO(0, "%d restore ALTL comparams on channel %p", link, chp);
        ch0->rub_SendMsg = SEND_ALTL_READBACK;
        break;
    case VCI_TYP_PARAM_RESTORE_PL:
        PDU_PutUserMsg_INFO(0, "%d restore PL comparams on channel %p", link, chp);
        ch0->rub_SendMsg = SEND_PL_READBACK;
        break;
    default:
        PDU_PutUserMsg_INFO(0, "%d unknown type (%d) for VCI_CMD_PARAM on channel %p", link,
                            p.paramType, chp);
        err = VCI_ERR_PARAM_TYPE_NOT_SUPPORTED;
        break;
    }
    // A failure produces two results, first the error with its code and time, then the closing
    // acknowledgement. The restore types cannot get here because they leave err at 0, so their
    // read-back is not overwritten.
    if (err != 0) {
        ch0->rub_SendMsg = SEND_ERROR;
        ch0->errorCode = err;
        ch0->timestamp = can_getTimestamp();
        PDU_PutUserMsg_COP(link, ch0);
        ch0->rub_SendMsg = SEND_ACK;
    }
    PDU_PutUserMsg_COP(link, ch0);
    ch0->rub_SendMsg = SEND_NOTHING;
}

} // namespace

void PDU_vSetAllChannelsWaiting(uint8_t link) {
    for (int32_t i = 0; i < PDU_iNumChannels(link); ++i)
        PDU_vSetAppState(PDU_pstChannel(link, i), PDU_APP_WAITING);
}

// Owns the record from here on. Each path either frees it or passes it to queueMessage, which then
// takes over that duty. Commands other than primitives and parameter blocks are complete when the
// switch ends.
void PDU_vUserMsgInd(QclChunkRecord* rec) {
    if (!rec) return;
    // The first two bytes are the command and the link, and both are read before the decoder has
    // checked the message.
    if (!rec->payload || rec->length < 2) {
        qclFreeChunkRecord(rec);
        return;
    }
    // Until the decoder has accepted the message, this value is used only in trace texts and not
    // as an index into pdu_links.
    uint8_t link = rec->payload[1];
    PDU_PutUserMsg_INFO(0, "%d VCI task indication cmd: %d...", link, rec->payload[0]);
    VCI_tPcMsg m{};
    VCI_eDecode r = VCI_eDecodePcMsg(rec->payload, rec->length, &m);
    // Only a malformed message is traced; other refusals are dropped without a text. The client
    // gets no acknowledgement in either case.
    if (r != VCI_DEC_OK) {
        if (r == VCI_DEC_MALFORMED)
            PDU_PutUserMsg_INFO(0, "%d message of command %d refused: %s", link, rec->payload[0],
                                VCI_szDecodeResult(r));
        qclFreeChunkRecord(rec);
        return;
    }
    switch (m.cmd) {
    case VCI_CMD_COP:
    case VCI_CMD_PARAM:
        queueMessage(link, m.cmd, rec);
        return;
    case VCI_CMD_OPEN:
        openLink(m.open);
        break;
    case VCI_CMD_CLOSE:
        closeLink(link);
        break;
    case VCI_CMD_IOCTL:
        PDU_PutUserMsg_IOCTL(link, m.ioctl);
        break;
    case VCI_CMD_FILTER:
        filterList(m.filter);
        break;
    default:
        break;
    }
    // Freed only after the handler has returned, because the handlers work on the message while
    // the record still exists.
    qclFreeChunkRecord(rec);
}

// Expects the record at the head of its link's queue, because removeQueueHead takes whatever
// stands there and not rec itself. A primitive stays queued after this call; a parameter block or
// an unknown command is removed at once so that it cannot hold up the records behind it.
void handleUserMsg(QclChunkRecord* rec) {
    uint8_t link = rec->payload[1];
    pdu_links[link].testerPresentLast = 0;
    VCI_tPcMsg m{};
    // Queued records were checked on arrival; the decode only gives the fields their names.
    if (VCI_eDecodePcMsg(rec->payload, rec->length, &m) == VCI_DEC_OK) {
        if (m.cmd == VCI_CMD_COP) {
            handlePrimitive(link, rec, m.cop);
            return;
        }
        if (m.cmd == VCI_CMD_PARAM) {
            handleParam(link, m.param);
            pdu_links[link].rub_MsgSent = MSG_IDLE;
            // This gives up the queue's reference, so neither rec nor the decoded message may be
            // used afterwards.
            removeQueueHead(link);
            return;
        }
    }
    PDU_PutUserMsg_INFO(0, "ERROR handleUserMsg: UNKNOWN COMMAND IN QUEUE...for link: %d", link);
    pdu_links[link].rub_MsgSent = MSG_IDLE;
    removeQueueHead(link);
}

// A known code gets exactly one reply, with both results at 0 unless a case fills them in. An
// unknown code gets none.
void PDU_PutUserMsg_IOCTL(uint8_t link, const VCI_tIoctl& io) {
    if (!VCI_bKnownIoctl(io.code)) return;
    // An IOCTL may carry a link number outside the table, for instance when it concerns the whole
    // device. Cases that need a link are then skipped and the reply still goes out.
    bool onLink = link < PDU_NUM_LINKS;
    uint32_t r1 = 0, r2 = 0;
    // The platform is asked first, and what it handles does not reach the switch below.
    if (PDU_bPlatformIoctl(link, io, &r1, &r2)) {
        sendIor(link, io.code, r1, r2);
        return;
    }
    switch (io.code) {
    case VCI_IOCTL_VBAT:
        r1 = PDU_GetVBAT();
        break;
    case VCI_IOCTL_SET_PROG_VOLTAGE:
        r1 = PDU_SetProgVoltage(io.input1);
        break;
    case VCI_IOCTL_GET_PROG_VOLTAGE:
        r1 = PDU_GetProgVoltage();
        break;
    case VCI_IOCTL_REMOVE_FILTER:
        if (onLink) PDU_vRemoveFilter(link, io.input1);
        break;
    case VCI_IOCTL_REMOVE_ALL_FILTERS:
        if (onLink) PDU_vRemoveAllFilters(link);
        break;
    case VCI_IOCTL_CABLE_ID:
        r1 = PDU_GetCableID();
        break;
    case VCI_IOCTL_NOP:
        break;
    case VCI_IOCTL_IGNITION: {
        int32_t kl15 = can_KL15ViaCAN2GetValue();
        // A value of -1 means that no ignition state is available over CAN, and the sense input
        // selected by input1 is read instead.
        r1 = kl15 != -1 ? uint32_t(kl15) : PDU_GetIgnitionSenseSate(io.input1);
        PDU_PutUserMsg_INFO(0, "Ignition=%d", int(r1));
        break;
    }
    case VCI_IOCTL_VERSION:
        r1 = PQJ_VERSION;
        r2 = kEngineDateWord;
        break;
    case QCL_IOCTL_CANCEL_COP:
        if (onLink) r1 = PDU_CancelComPrimitive(link, io.input1);
        break;
    case VCI_IOCTL_ETH_SWITCH:
        r1 = PDU_SetEthSwitchState(io.input1);
        break;
    case VCI_IOCTL_TIMESTAMP:
        r1 = can_getTimestamp();
        break;
    case VCI_IOCTL_TRACE_LEVELS:
        PDU_vSetTraceLevels(io.input1);
        break;
    }
    sendIor(link, io.code, r1, r2);
}

// Type 1 selects the pass list and any other value the block list, so callers check the type
// first. The result points into the link's array, and a removal may move another filter into that
// slot.
FilterRecord* findFilter(uint8_t link, uint32_t type, uint32_t number) {
    PduLink* l = &pdu_links[link];
    FilterRecord* list = type == 1 ? l->passFilters : l->blockFilters;
    uint8_t n = type == 1 ? l->passFilterCount : l->blockFilterCount;
    for (uint8_t i = 0; i < n; ++i)
        if (list[i].number == number) return &list[i];
    return nullptr;
}

// Merges the records into the existing lists and does not clear them first. A number already in
// the list of its type is overwritten in place, and the same number may stand in both lists.
// Records of another type are skipped.
void updateFilterList(uint8_t link, uint32_t count, const uint8_t* records) {
    PduLink* l = &pdu_links[link];
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* p = records + size_t(i) * VCI_LEN_FILTER_RECORD;
        uint32_t type = VCI_uiGetBe32(p);
        if (type != 1 && type != 2) continue;
        uint32_t number = VCI_uiGetBe32(p + 4);
        FilterRecord* f = findFilter(link, type, number);
        if (!f) {
            uint8_t* n = type == 1 ? &l->passFilterCount : &l->blockFilterCount;
            // A full list turns away new numbers without an error, but records that replace an
            // existing filter still go through.
            if (*n >= PDU_FILTER_MAX) continue;
            // The old count is the index of the free slot: with 2 filters stored, the new one goes
            // to index 2 and the count becomes 3, which is the number traced.
            f = (type == 1 ? l->passFilters : l->blockFilters) + (*n)++;
            PDU_PutUserMsg_INFO(0,
                                type == 1 ? "%d pass filter no. + set to %ld"
                                          : "%d block filter no. + set to %ld",
                                link, long(*n));
        }
        f->type = type;
        f->number = number;
        f->compareSize = VCI_uiGetBe32(p + 8);
        memcpy(f->mask, p + 12, 12);
        memcpy(f->pattern, p + 24, 12);
    }
}

// The link is closed and opened again even if the number is not found. The pass list is searched
// first and the loop stops at the first hit, so a block filter with the same number stays.
void PDU_vRemoveFilter(uint8_t link, uint32_t number) {
    PduLink* l = &pdu_links[link];
    if (!filterLink(l->protocolType)) return;
    PDU_vClose(link);
    for (uint32_t type = 1; type <= 2; ++type) {
        FilterRecord* f = findFilter(link, type, number);
        if (!f) continue;
        uint8_t* n = type == 1 ? &l->passFilterCount : &l->blockFilterCount;
        FilterRecord* list = type == 1 ? l->passFilters : l->blockFilters;
        *f = list[*n - 1];
        // The last entry has just been copied into the freed slot, so the list stays without gaps
        // but not in order: removing the first of 3 filters leaves the third in its place.
        --*n;
        PDU_PutUserMsg_INFO(
            0, type == 1 ? "%d pass filter no. - set to %ld" : "%d block filter no. - set to %ld",
            link, long(*n));
        break;
    }
    PDU_vOpen(link);
}

void PDU_vRemoveAllFilters(uint8_t link) {
    PduLink* l = &pdu_links[link];
    if (!filterLink(l->protocolType)) return;
    PDU_vClose(link);
    // Resetting the counts is enough, because the lists are read only up to them; the old entries
    // stay in memory until they are overwritten.
    l->passFilterCount = l->blockFilterCount = 0;
    PDU_vOpen(link);
}

namespace {
// Both formats must take a long and then a string. The early return saves formatting every entry
// when tracing is off.
void dumpList(uint8_t link, const FilterRecord* list, uint8_t n, const char* maskFmt,
              const char* patternFmt) {
    if (!PDU_bTraceEnabled(0)) return;
    (void)link;
    for (uint8_t i = 0; i < n; ++i) {
        // Twelve bytes at three characters each, plus the terminator, need 37 of the 40
        // characters. Each step writes two digits, a space and a terminator, and the next step
        // overwrites that terminator.
        char mask[40], pattern[40];
        for (int k = 0; k < 12; ++k) {
            snprintf(mask + 3 * k, 4, "%02X ", list[i].mask[k]);
            snprintf(pattern + 3 * k, 4, "%02X ", list[i].pattern[k]);
        }
        PDU_PutUserMsg_INFO(0, maskFmt, long(list[i].number), mask);
        PDU_PutUserMsg_INFO(0, patternFmt, long(list[i].number), pattern);
    }
}
} // namespace

void dumpPassFilterList(uint8_t link) {
    const PduLink* l = &pdu_links[link];
    dumpList(link, l->passFilters, l->passFilterCount, "pass mask \tfilter no.: %ld, - %s",
             "pass pattern filter no.: %ld, - %s");
}

void dumpBlockFilterList(uint8_t link) {
    const PduLink* l = &pdu_links[link];
    dumpList(link, l->blockFilters, l->blockFilterCount, "block mask \tfilter no.: %ld, - %s",
             "block pattern filter no.: %ld, - %s");
}
