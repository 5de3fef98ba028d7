/*
 * Runs the periodic work of the open links: PDU_vTask picks the links, linkTask advances one link
 * and channelTask one of its channels. In a run, an idle link starts the record at the head of its
 * queue, the channels report answers or failures, expired timers are handled, and a primitive in
 * MSG_FINISHED is concluded or kept for another try. rub_MsgSent holds this progress, and the
 * record's count against maxNumberOfRequestRepetitions tells whether tries remain. Handlers mark a
 * message in the channel's rub_SendMsg, which is sent afterwards. A timer at 0 has expired, while
 * PDU_TIMER_OFF means that it is not running.
 */
#include "pdu_engine.h"

#include "cpsets/comparam_sets.h"

#include <cstring>

namespace {

// Written to a record's count, this value uses up its tries. With 2 repetitions allowed the count
// becomes 3, so the tests for count > 2 in bFinishCoP and bReleaseError hold.
uint32_t maxPlusOne(const PduLink* l) {
    return l->maxNumberOfRequestRepetitions + 1;
}

void setCount(QclChunkRecord* head, uint32_t v) {
    if (head) head->count = v;
}

void waitAgain(ProtocolChannel* ch) {
    PDU_vSetAppState(ch, PDU_APP_WAITING);
}

void emptyEcuList(PduLink* l) {
    array_list_clear(l->ecuList);
}

// The cyclic response time-out of the link's application set (0.1 ms), 0 when none.
uint32_t cyclicRespTimeout(const PduLink* l) {
    if (!l->al) return 0;
    switch (l->protocolType) {
    case VCI_PROT_ISO15765:
    case VCI_PROT_KWP2000:
        return PDU_uiAlField(*l, CP15765_3_OFS_CYCLICRESPTIMEOUT, 4);
    case VCI_PROT_TP20:
    case VCI_PROT_TP16:
        return PDU_uiAlField(*l, 11 * 4, 4);
    case VCI_PROT_RAWCAN:
        return PDU_uiAlField(*l, 0, 4);
    default:
        return 0;
    }
}

// The channel's indication for this run: the length of a finished answer, 0 for nothing,
// PDU_IND_FAILURE / PDU_IND_DISCONNECT for failures.
uint16_t channelIndication(uint8_t link, ProtocolChannel* ch, uint8_t flag, uint16_t* protErr) {
    PduLink* l = &pdu_links[link];
    *protErr = 0;
    // A monitoring channel delivers only while monitoring runs.
    if (l->protocolType == VCI_PROT_MONITOR && l->rub_Status != PDU_LINK_COMM_STARTED) {
        // Clearing the mark keeps channelTask, which offers the channel's message right after
        // this, from sending something left over.
        ch->rub_SendMsg = SEND_NOTHING;
        return 0;
    }
    const PDU_tProtocolOps* ops = PDU_pstOps(link);
    if (!ops) return 0;
    if (ops->vTask) ops->vTask(ch, flag);
    if (!ops->uwDataInd) return 0;
    PDU_tIndication ind{0, 0, ch->receiveId};
    uint16_t len = ops->uwDataInd(ch, &ind);
    if (l->protocolType == VCI_PROT_MONITOR) {
        // Monitored frames belong to no primitive: each packet goes out as it is due.
        if (len != 0 && len != PDU_IND_FAILURE && len != PDU_IND_DISCONNECT)
            if (const uint8_t* data = PDU_pubChannelData(ch))
                PDU_PutUserMsg_COP_MON(link, VCI_HCOP_NONE, data, len, ind.timestamp);
        // Returning 0 keeps monitored frames out of the answer and failure handling in
        // channelTask.
        return 0;
    }
    if (len != 0) {
        *protErr = ind.protErr;
        ch->dataLength = len;
        // The indication codes are not lengths and bring no frame with them, so the channel keeps
        // the time stamp and identifier it had.
        if (len != PDU_IND_FAILURE && len != PDU_IND_DISCONNECT && len != PDU_IND_CONNECTION_DONE) {
            ch->timestamp = ind.timestamp;
            ch->receiveId = ind.receiveId;
        }
    }
    return len;
}

bool isConnectionOriented(uint32_t protocolType) {
    return protocolType == VCI_PROT_TP20 || protocolType == VCI_PROT_TP16;
}

// Sorts a failure by what the link had sent. A tester present goes to its own error handling, and
// without a sent primitive nothing more happens. For a primitive it picks the error code first,
// then whether a repetition is left, and then either marks the error for the client, lets
// handleTimeout report it, or finishes this try.
void handleFailure(uint8_t link, ProtocolChannel* ch, QclChunkRecord* head, uint16_t protErr) {
    PduLink* l = &pdu_links[link];
    PDU_PutUserMsg_INFO(0,
                        "%d hCop=0x%02x WARNING: Timeout/Failure indication for channel: %p, Len "
                        "== 0xFFFF, rub_MsgSent=%d",
                        link, l->hCoP, static_cast<void*>(ch), l->rub_MsgSent);
    ch->dataLength = 0;
    can_acquireBusState(l->controller);
    if (l->rub_MsgSent == MSG_TP_SENT) {
        PDU_HandleTesterPresentError(link);
        // The call above left MSG_COMPLETED, so an expired timer takes linkTask into
        // handleTimeout, which prepares the link and resets its channels.
        l->ruw_ApplTimer = 0;
        return;
    }
    if (l->rub_MsgSent != MSG_SENT) return;
    ch->timestamp = can_getTimestamp();
    // Confirmation of the request separates the two cases: a confirmed request lacks its response,
    // while an unconfirmed one was not acknowledged on the bus.
    if (l->requestConfirmed) {
        ch->errorCode = VCI_ERR_RESPONSE_TIMEOUT;
        PDU_PutUserMsg_INFO(0,
                            "%d hCop=0x%02x ERROR: receive failed due to internal timeout "
                            "(ERR_RESPONSE_TIMEOUT)",
                            link, l->hCoP);
    } else {
        ch->errorCode = VCI_ERR_REQUEST_TIMEOUT;
        PDU_PutUserMsg_INFO(0, "%d hCop=0x%02x Message unacknowledged (ERR_REQUEST_TIMEOUT)", link,
                            l->hCoP);
        can_clear_pending_tx(l->controller);
        decrementCycleCount(link, l->hCoP, head);
    }
    // An error from the protocol itself overrides the two timeouts above. The branches for
    // VCI_ERR_NRC_COMPLETION_TIMEOUT and VCI_ERR_APPL_TIMEOUT below can only be reached through
    // this override.
    if (protErr != 0) {
        ch->errorCode = protErr;
        PDU_PutUserMsg_INFO(0, "%d hCop=0x%02x prot_error:%d", link, l->hCoP, protErr);
    }
    // With 2 repetitions allowed, counts up to 2 repeat and a count of 3 does not. A failure
    // without a record counts as repeatable.
    bool repeat = !head || head->count <= l->maxNumberOfRequestRepetitions;
    // A connect of TP 2.0 / TP 1.6 that failed is not repeated: the link is open, not started.
    bool connected = isConnectionOriented(l->protocolType);
    if (connected && l->rub_CopType == VCI_COP_START_COMM) {
        repeat = false;
        l->rub_Status = PDU_LINK_OPEN;
    }
    // Gives back the send cycle of the failed try, so that the repetition has one to use. The
    // record gets the same number as the link, and a negative counter is left alone.
    if (repeat && l->cntSendCycles >= 0 && l->numSendCycles != 0) {
        PDU_PutUserMsg_INFO(0, "%d hCop=0x%02lx send again correct send cylcle counter", link,
                            static_cast<unsigned long>(l->hCoP));
        ++l->cntSendCycles;
        if (head) head->sendCycles = l->cntSendCycles;
    }
    bool functional = isFunctional(link);
    uint16_t err = ch->errorCode;
    if (err == VCI_ERR_NRC_COMPLETION_TIMEOUT) {
        PDU_PutUserMsg_INFO(0, "%d hCop=0x%02x protocol triggered negative response completion",
                            link, l->hCoP);
        // No error is marked here. The expired timer takes linkTask into handleTimeout, which sets
        // this error on the default channel and decides about reporting it. That needs rub_MsgSent
        // to be still MSG_SENT, which is why the end of this function leaves it unchanged for this
        // code.
        l->negRespCompletionTimer = 0;
        l->negRespType = 0x78;
    } else if (err == VCI_ERR_APPL_TIMEOUT) {
        PDU_PutUserMsg_INFO(0, "%d hCop=0x%02x protocol triggered application error", link,
                            l->hCoP);
        // Handled by handleTimeout in the same way, through its application timer branch.
        l->ruw_ApplTimer = 0;
    } else if (functional) {
        // A channel of a functional request reports one error at most, even while repetitions
        // remain. Once functionalDone is set, later answers on it are not delivered either.
        if (!ch->functionalDone) {
            ch->rub_SendMsg = SEND_ERROR;
            ch->functionalDone = 1;
            removeECUFromNegResponseList(link, ch);
        }
    } else if (!repeat) {
        ch->rub_SendMsg = SEND_ERROR;
    }
    // A functional request that was not acknowledged is over for the whole link. After a response
    // timeout the link stays in MSG_SENT, because other channels may still answer.
    if (functional && err == VCI_ERR_REQUEST_TIMEOUT) {
        l->rub_MsgSent = MSG_FINISHED;
        waitAgain(ch);
    } else if (!functional && err != VCI_ERR_APPL_TIMEOUT &&
               err != VCI_ERR_NRC_COMPLETION_TIMEOUT) {
        // MSG_FINISHED ends this try, not necessarily the primitive: concludePrimitive asks
        // bFinishCoP whether the record leaves the queue.
        l->rub_MsgSent = MSG_FINISHED;
    }
    if (!connected) return;
    // The error carries the channel's application state. A failure that ends the primitive
    // closes the connection; one that is repeated starts the channel over from its last good
    // state.
    ch->extraInfo = uint8_t(protErr);
    const PDU_tProtocolOps* ops = PDU_pstOps(link);
    if (!repeat) {
        if (ops && ops->vConnect) ops->vConnect(ch, false);
        l->rub_Status = PDU_LINK_OPEN;
    } else {
        resetProtocol(link, ch);
    }
}

// Uses up an answer to the engine's own tester present without marking it for the client. It is
// checked only if one was expected, that is with numReceiveCycles at 1. MSG_COMPLETED with an
// expired application timer then leads linkTask through handleTimeout, which prepares the link for
// the next primitive.
void handleTesterPresentAnswer(uint8_t link, ProtocolChannel* ch, uint16_t len) {
    PduLink* l = &pdu_links[link];
    if (l->numReceiveCycles == 1) {
        uint16_t code = handleExpTesterPresentResponses(link, ch, len);
        // An unexpected answer has already gone through handleTesterPresentRepeatReq, which
        // repeats or reports it; sending the code here too could report it twice.
        if (code != 0 && code != VCI_ERR_TP_UNEXPECTED_ANSWER)
            PDU_PutUserMsg_ACK(link, code, VCI_HCOP_NOT_A_COP, can_getTimestamp());
        if (code == 0) {
            l->testerPresentRepeatCounter = 0;
            l->negRespCompletionTimer = PDU_TIMER_OFF;
        }
    }
    ch->dataLength = 0;
    l->ruw_ApplTimer = 0;
    l->rub_MsgSent = MSG_COMPLETED;
}

// A raw-CAN answer holds one 21-byte record per frame, each counting as one answer: no more
// go out than the primitive still waits for.
void countRawCanFrames(PduLink* l, ProtocolChannel* ch, uint16_t len) {
    constexpr uint16_t RECORD = 21;
    if (len % RECORD != 0)
        PDU_PutUserMsg_INFO(0, "WARNING expected frame size for raw-can found!!!");
    // A delivered answer counts at least once, so that a short one cannot keep the primitive.
    uint32_t frames = len / RECORD > 0 ? len / RECORD : 1;
    // With len 63 and 2 answers outstanding, 3 records are cut to 2, dataLength becomes 42 and the
    // counter reaches 0. The casts need cntRecCycles above 0, which handleAnswer checks before the
    // call.
    if (frames > uint32_t(l->cntRecCycles)) {
        frames = uint32_t(l->cntRecCycles);
        ch->dataLength = uint16_t(frames * RECORD);
    }
    l->cntRecCycles -= int32_t(frames);
}

// Takes in one answer: it updates the timing, decides on delivery, starts the cyclic timer if
// needed and counts the answer against cntRecCycles. On a physical link the primitive ends when
// nothing is outstanding and finalize is set; on a functional link the counter alone decides. A
// len of 0 stands for a finished connection or disconnection.
void handleAnswer(uint8_t link, ProtocolChannel* ch, QclChunkRecord* head, uint16_t len) {
    PduLink* l = &pdu_links[link];
    bool functional = isFunctional(link);
    if (l->protocolType == VCI_PROT_ISO15765 || l->protocolType == VCI_PROT_KWP2000) {
        PDU_HandleModifyTiming(link, ch);
        if (!functional) PDU_ApplyModifyTiming(link);
    }
    if (l->testerPresentSendType == 1) setTimeForTesterPresentTimer(link);

    bool positive = l->responseType == VCI_RESP_POSITIVE;
    bool delivered = true;
    if (l->suppressPosResp && positive) {
        // After a negative response a positive one is legitimate despite the suppression. It is
        // not marked for the client, but delivered stays true, so it still counts as received.
        if (head && head->negRespCount != 0) {
            PDU_PutUserMsg_INFO(0, "suppressed positive response active and positive response "
                                   "received after NRC!");
        } else {
            PDU_PutUserMsg_INFO(0, "suppressed positive response active but UNEXPECTED positive "
                                   "response received!");
            ch->errorCode = VCI_ERR_UNEXPECTED_POS_RESP;
            ch->timestamp = can_getTimestamp();
            // This test has to come before setCount below, which raises the count past the limit
            // and would make it true every time.
            if (head && head->count > l->maxNumberOfRequestRepetitions)
                ch->rub_SendMsg = SEND_ERROR;
            l->rub_MsgSent = MSG_FINISHED;
            prepareLink(link, false);
            setCount(head, maxPlusOne(l));
            // TP 2.0 takes up the open connection again instead of waiting for more.
            if (l->protocolType == VCI_PROT_TP20) resetProtocol(link, ch);
            return;
        }
    } else if (!ch->functionalDone) {
        // A finished connect counts as the answer but has nothing to deliver.
        if (len != 0) ch->rub_SendMsg = SEND_DATA;
    } else {
        delivered = false;
    }
    // Remembers that at least one answer arrived, so that handleTimeout later takes the
    // application timeout as the normal end and not as an error.
    if (delivered && l->numReceiveCycles == VCI_RECV_CYCLES_MULTIPLE) l->isMultipleSuccess = 1;
    if (functional && delivered && positive && !ch->functionalDone) {
        PDU_PutUserMsg_INFO(0, "channel finished during functional addressing");
        ch->functionalDone = 1;
        removeECUFromNegResponseList(link, ch);
    }
    // Only the first answer starts this timer; while it runs, later answers do not extend it. With
    // numReceiveCycles at -1 setP2MaxForApplicationTimer does nothing, so this is the timer that
    // limits the wait.
    if (l->numReceiveCycles == -1 && l->cyclicRespTimer == PDU_TIMER_OFF) {
        uint32_t t = cyclicRespTimeout(l);
        if (t > 0) {
            l->cyclicRespTimer = int32_t(t);
            PDU_PutUserMsg_INFO(0, "%d hCop=0x%02x CyclicRespTimer (%d) applied", link, l->hCoP,
                                l->cyclicRespTimer);
        }
    }
    if (!functional) {
        PDU_PutUserMsg_INFO(0, "%d hCop=0x%02x got physical response %d/%d, len=%d", link, l->hCoP,
                            l->cntRecCycles, l->numReceiveCycles, len);
        if (l->cntRecCycles > 0 && delivered) {
            if (l->protocolType == VCI_PROT_RAWCAN)
                countRawCanFrames(l, ch, len);
            else
                --l->cntRecCycles;
        }
        // Only a counter above 0 is counted down, so a negative one does not reach 0 here and the
        // primitive keeps waiting. P2max starts anew for the next answer.
        if (l->cntRecCycles != 0) {
            setP2MaxForApplicationTimer(link);
            waitAgain(ch);
        } else {
            // This call has to precede the finalize test. For TP 2.0 and TP 1.6 it may request the
            // connection and clear finalize, and the primitive then stays open until
            // PDU_FinalizeCops sets the flag again.
            if (positive) PDU_HandleStartandStopComm(link);
            if (l->finalize) {
                l->rub_MsgSent = MSG_FINISHED;
                setCount(head, maxPlusOne(l));
            }
        }
        return;
    }
    // An answer on a functional link is counted even if its channel was already done. A counter
    // that starts at 0 or below sets no number of answers, so the primitive is left to a timer.
    if (l->cntRecCycles > 0) {
        --l->cntRecCycles;
        if (l->cntRecCycles > 0) {
            setP2MaxForApplicationTimer(link);
            waitAgain(ch);
        } else {
            l->rub_MsgSent = MSG_FINISHED;
            prepareLink(link, true);
            setCount(head, maxPlusOne(l));
        }
    } else {
        setP2MaxForApplicationTimer(link);
        waitAgain(ch);
    }
}

// Handles one expired timer per call, in the order negative response completion, application,
// cyclic response. It then settles the sent primitive or tester present and, whatever happened
// before, prepares the link and resets the protocol of its channels.
void handleTimeout(uint8_t link, QclChunkRecord* head) {
    PduLink* l = &pdu_links[link];
    ProtocolChannel* ch0 = getDefaultChannel(link);
    if (l->negRespCompletionTimer == 0) {
        PDU_PutUserMsg_INFO(0,
                            "%d hCop=0x%02x negative response completion TIMEOUT "
                            "(negRespCompletionTimer)",
                            link, l->hCoP);
        ch0->errorCode = VCI_ERR_NRC_COMPLETION_TIMEOUT;
        l->waitTimer = PDU_TIMER_OFF;
        emptyEcuList(l);
        // With the tries used up, bReleaseError reports the error instead of asking for a
        // repetition.
        setCount(head, maxPlusOne(l));
    } else if (l->ruw_ApplTimer == 0) {
        PDU_PutUserMsg_INFO(0,
                            "%d hCop=0x%02x MsgSent=%d Application TIMEOUT (multiple success: %s)",
                            link, l->hCoP, l->rub_MsgSent, l->isMultipleSuccess ? "TRUE" : "FALSE");
        if (!l->isMultipleSuccess) {
            ch0->errorCode = VCI_ERR_APPL_TIMEOUT;
            l->lastError = VCI_ERR_APPL_TIMEOUT;
        } else {
            PDU_HandleStartandStopComm(link);
        }
        l->ruw_ApplTimer = PDU_TIMER_OFF;
        emptyEcuList(l);
        resetP3MinCounterForKWP2000(link);
    } else {
        PDU_PutUserMsg_INFO(0, "%d hCop=0x%02x cyclic response TIMEOUT (cyclicRespTimer)", link,
                            l->hCoP);
    }
    if (l->rub_MsgSent == MSG_SENT) {
        PDU_ApplyModifyTiming(link);
        bool cleanUp = false;
        // With positive responses suppressed, silence until P2max is the good outcome. A start or
        // stop of communication takes effect now, and the error code is cleared so that the client
        // does not get a timeout.
        if (ch0->errorCode == VCI_ERR_APPL_TIMEOUT && l->suppressPosResp) {
            PDU_PutUserMsg_INFO(0,
                                "%d hCop=0x%02x suppressPosResp TIMEOUT (p2max) rep:%u, nrc:%d, "
                                "count:%u",
                                link, l->hCoP, l->maxNumberOfRequestRepetitions, l->negRespType,
                                head ? head->count : 0);
            l->lastError = VCI_ERR_APPL_TIMEOUT;
            if (l->maxNumberOfRequestRepetitions != 0) {
                setCount(head, maxPlusOne(l));
                PDU_PutUserMsg_INFO(0, "%d hCop=0x%02x do finish the Cop count:%u", link, l->hCoP,
                                    head ? head->count : 0);
            }
            PDU_HandleStartandStopComm(link);
            ch0->errorCode = 0;
            cleanUp = true;
        } else if (!(isCopInCyclicList(link, l->hCoP) && ch0->errorCode != VCI_ERR_APPL_TIMEOUT)) {
            if (!l->isMultipleSuccess) {
                can_acquireBusState(l->controller);
                if (bReleaseError(link, head)) {
                    ch0->rub_SendMsg = SEND_ERROR;
                    ch0->timestamp = can_getTimestamp();
                    // If the send fails, cleanUp stays false and prepareChannel is skipped.
                    cleanUp = PDU_PutUserMsg_COP(link, ch0);
                } else if (l->cntSendCycles >= 0) {
                    PDU_PutUserMsg_INFO(0, "%d 0x%02x trigger repeat request Protchannel ", link,
                                        l->hCoP);
                    ++l->cntSendCycles;
                    if (head) head->sendCycles = l->cntSendCycles;
                }
            } else {
                cleanUp = true;
            }
        }
        if (cleanUp) {
            PDU_PutUserMsg_INFO(0, "%d hCop=0x%02x channel clean-up after timeout (MsgSent:%d)",
                                link, l->hCoP, l->rub_MsgSent);
            prepareChannel(ch0);
        }
    } else if (l->rub_MsgSent == MSG_TP_SENT) {
        PDU_HandleTesterPresentError(link);
    }
    prepareLink(link, isFunctional(link));
    PDU_PutUserMsg_INFO(0,
                        "%d hCop=0x%02x link prepared, caused by timeout, cll comm state: %u, "
                        "time: %u",
                        link, l->hCoP, l->rub_Status, can_getTimestamp());
    for (int32_t i = 0; i < PDU_iNumChannels(link); ++i)
        resetProtocol(link, PDU_pstChannel(link, i));
}

// Ends a try that reached MSG_FINISHED. If bFinishCoP agrees, the record leaves the queue, the
// client is told and temporary parameters are undone. Otherwise the record stays at the head, and
// MSG_IDLE lets linkTask hand it to handleUserMsg again in a later run. Both ways end with the
// timers of this try switched off.
void concludePrimitive(uint8_t link, QclChunkRecord* head) {
    PduLink* l = &pdu_links[link];
    if (bFinishCoP(link, head)) {
        PDU_PutUserMsg_INFO(0, "%d 0x%02x finished", link, l->hCoP);
        l->rub_MsgSent = MSG_IDLE;
        QclChunkRecord* rec = static_cast<QclChunkRecord*>(queueGet(&l->primitiveQueue));
        PDU_PutUserMsg_INFO(0, "%d 0x%02lx REM_FIRST_ELEMENT, Queue Counter: %d", link,
                            static_cast<unsigned long>(l->hCoP), l->primitiveQueue.count);
        if (rec) {
            bool primitive = rec->length > 0 && rec->payload[0] == VCI_CMD_COP;
            // With one reference left the record is on its way out, so the client gets the final
            // acknowledgement. A record that is still referenced and in the cyclic list reports
            // VCI_EVT_WAITING, since it will be due again.
            if (rec->refCount <= 1) {
                if (primitive) {
                    ProtocolChannel* ch0 = getDefaultChannel(link);
                    if (ch0 && ch0->rub_SendMsg == SEND_ERROR)
                        PDU_PutUserMsg_COP(link, ch0); // an error still waiting goes first
                    if (ch0) {
                        ch0->rub_SendMsg = SEND_ACK;
                        PDU_PutUserMsg_COP(link, ch0);
                        // An acknowledgement that failed to go out is dropped. PDU_PutUserMsg_COP
                        // takes hCoP from the link, so a later attempt could carry the handle of
                        // the next primitive.
                        ch0->rub_SendMsg = SEND_NOTHING;
                    }
                }
            } else if (isCopInCyclicList(link, rec->hCoP)) {
                PDU_PutUserMsg_ACK(link, VCI_EVT_WAITING, rec->hCoP, can_getTimestamp());
            }
            // Comes last because the payload and hCoP of the record are read above.
            PDU_vReleaseRecord(rec);
        }
        // The link's regular parameters have to be back before the next record starts, or that one
        // would run with the temporary set.
        if (l->tempParamsActive) {
            restoreComParamsFromShadow(link);
            PDU_SetComParams(link);
            l->tempParamsActive = 0;
        }
        l->lastError = 0;
        l->notFinished = 0;
        l->isMultipleSuccess = 0;
        if (l->primitiveQueue.count > 0) runVTaskOnce(link);
    } else {
        // Keeps DoTpTesterPresent and DoKlTesterPresent from starting a tester present between two
        // tries of the same primitive.
        l->notFinished = 1;
        l->rub_MsgSent = MSG_IDLE;
        l->isMultipleSuccess = 0;
        PDU_PutUserMsg_INFO(0, "%d 0x%02x NOT finished", link, l->hCoP);
    }
    l->p3MinApplied = 0;
    l->negRespCompletionTimer = PDU_TIMER_OFF;
    l->negRespType = 0;
    l->ruw_ApplTimer = PDU_TIMER_OFF;
    l->cyclicRespTimer = PDU_TIMER_OFF;
    l->requestConfirmed = 0;
}

} // namespace

const uint8_t* PDU_pubChannelData(ProtocolChannel* ch) {
    const PDU_tProtocolOps* ops = PDU_pstOps(uint8_t(ch->link));
    const uint8_t* p = ops && ops->pubRxData ? ops->pubRxData(ch) : nullptr;
    return p ? p + ch->dataOffset : nullptr;
}

// Sets the flag that handleAnswer and channelTask require before they close a physical primitive.
void PDU_FinalizeCops(uint8_t link) {
    PduLink* l = &pdu_links[link];
    PDU_PutUserMsg_INFO(0, "Finalize cops link: %d type: %u", link, l->rub_CopType);
    if (l->rub_CopType == VCI_COP_START_COMM)
        PDU_PutUserMsg_INFO(0, "connection indicated succesfull");
    else if (l->rub_CopType == VCI_COP_STOP_COMM)
        PDU_PutUserMsg_INFO(0, "disconnect completed");
    l->finalize = 1;
}

// True lets the head record leave the queue, false keeps it for another try. With 2 repetitions
// allowed and one send and one receive cycle, a count of 1 gives false and a count of 3 gives
// true. Handlers that want a primitive ended for good therefore raise the count with maxPlusOne
// first.
bool bFinishCoP(uint8_t link, QclChunkRecord* rec) {
    PduLink* l = &pdu_links[link];
    if (!rec) return true;
    bool result;
    uint8_t nrc = l->negRespType;
    // A running cyclic timer keeps a primitive with numReceiveCycles -1 even when its tries are
    // used up. With VCI_RECV_CYCLES_MULTIPLE and no answer so far, the record stays after an
    // application timeout if it has send cycles, or if it has neither send cycles nor an error.
    if (rec->count > l->maxNumberOfRequestRepetitions)
        result = !(l->numReceiveCycles == -1 && l->cyclicRespTimer != 0 &&
                   l->cyclicRespTimer != PDU_TIMER_OFF);
    else if (l->numSendCycles > 0 && l->numReceiveCycles > 0 && nrc != 0x21 && nrc != 0x23)
        result = false;
    else if (l->numReceiveCycles == VCI_RECV_CYCLES_MULTIPLE && !l->isMultipleSuccess)
        result = (l->numSendCycles != 0 || l->lastError != 0) &&
                 !(l->numSendCycles > 0 && l->lastError == VCI_ERR_APPL_TIMEOUT);
    else
        result = !(l->numReceiveCycles == -1 && l->cyclicRespTimer != 0 &&
                   l->cyclicRespTimer != PDU_TIMER_OFF);
    if (!result)
        PDU_PutUserMsg_INFO(0,
                            "Do NOT FINISH CoP with numReceiveCycles=%d, numSendCycles=%d, "
                            "cntSendCycles=%d and negRespType=%x",
                            l->numReceiveCycles, l->numSendCycles, l->cntSendCycles, nrc);
    return result;
}

// True means that the error goes to the client now, false that handleTimeout may repeat the
// request. While tries remain, a request with send cycles and a fixed number of answers holds its
// error back, unless the negative response was 0x21 or 0x23.
bool bReleaseError(uint8_t link, QclChunkRecord* rec) {
    PduLink* l = &pdu_links[link];
    ProtocolChannel* ch0 = getDefaultChannel(link);
    PDU_PutUserMsg_INFO(0,
                        "%d Error (%d) to release? %u (try) > %u (max) cntSendCycles=%d "
                        "negRespType=%d",
                        link, ch0 ? ch0->errorCode : 0, rec ? rec->count : 0,
                        l->maxNumberOfRequestRepetitions, l->cntSendCycles, l->negRespType);
    if (!rec) return false;
    if (rec->count > l->maxNumberOfRequestRepetitions) return true;
    if (l->numReceiveCycles == VCI_RECV_CYCLES_MULTIPLE && ch0 &&
        ch0->errorCode != VCI_ERR_APPL_TIMEOUT)
        return true;
    if (l->numReceiveCycles != -1) {
        if (l->numSendCycles < 1) return true;
        return l->negRespType == 0x21 || l->negRespType == 0x23;
    }
    return true;
}

// Fetches the channel's indication and passes it on by what the link had sent. An answer that
// arrives while neither a primitive nor a tester present is out changes nothing on the link.
void channelTask(uint8_t link, QclChunkRecord* head, ProtocolChannel* ch, uint8_t flag) {
    PduLink* l = &pdu_links[link];
    if (!head) head = PDU_pstQueueHead(pdu_links[link]);
    uint16_t protErr = 0;
    uint16_t len = channelIndication(link, ch, flag, &protErr);
    if (len == PDU_IND_DISCONNECT &&
        (l->protocolType == VCI_PROT_TP20 || l->protocolType == VCI_PROT_TP16)) {
        PDU_PutUserMsg_ACK(link, VCI_ERR_CONNECTION_LOST, VCI_HCOP_NOT_A_COP, VCI_TIMESTAMP_NONE);
        ch->dataLength = 0;
    } else if (len == PDU_IND_CONNECTION_DONE) {
        PDU_PutUserMsg_INFO(0, "PDU_vTask TP20 / TP16 Connection/Disconnection successful...");
        ch->dataLength = 0;
        if (l->rub_MsgSent == MSG_SENT) handleAnswer(link, ch, head, 0);
    } else if (len == PDU_IND_FAILURE) {
        handleFailure(link, ch, head, protErr);
    } else if (len > 0 && l->rub_MsgSent == MSG_TP_SENT) {
        handleTesterPresentAnswer(link, ch, len);
    } else if (len > 0 && l->rub_MsgSent == MSG_SENT) {
        handleAnswer(link, ch, head, len);
    }
    // Reached with or without a new indication, so a message whose earlier send failed is offered
    // again here.
    if (PDU_PutUserMsg_COP(link, ch)) {
        prepareChannel(ch);
        if (!isFunctional(link) && l->cntRecCycles == 0 && l->finalize) prepareLink(link, false);
    }
}

void linkTask(uint8_t link) {
    PduLink* l = &pdu_links[link];
    if (l->rub_Status <= PDU_LINK_CLOSED) return;
    if (l->testerPresentTimer != 0) {
        PDU_vAdvanceTimer(&l->testerPresentTimer);
    } else if (l->rub_Status == PDU_LINK_COMM_STARTED) {
        if (l->protocolType == VCI_PROT_KWP2000)
            DoKlTesterPresent(link);
        else if (l->protocolType == VCI_PROT_ISO15765)
            DoTpTesterPresent(link);
    }
    PDU_vHandleCyclicCops(link);
    QclChunkRecord* head = PDU_pstQueueHead(pdu_links[link]);
    bool waiting = false;
    // A run that advances the timer still counts as waiting, so its expiry is acted on in the next
    // run.
    if (l->waitTimer >= 1) {
        PDU_vAdvanceTimer(&l->waitTimer);
        waiting = true;
    } else if (l->waitTimer == 0) {
        // For VCI_COP_DELAY the wait was the whole job, so the primitive is finished with its
        // tries used up. After an internal wait, MSG_IDLE lets the head record start in this same
        // run.
        if (l->rub_CopType == VCI_COP_DELAY) {
            PDU_PutUserMsg_INFO(0, "%d hCop=0x%02x was delayed", link, l->hCoP);
            l->rub_MsgSent = MSG_FINISHED;
            setCount(head, maxPlusOne(l));
        } else {
            PDU_PutUserMsg_INFO(0, "%d hCop=0x%02x was delayed internal", link, l->hCoP);
            l->rub_MsgSent = MSG_IDLE;
        }
        l->waitTimer = PDU_TIMER_OFF;
    }
    if (l->rub_MsgSent == MSG_IDLE && !waiting && head) {
        handleUserMsg(head);
        head = PDU_pstQueueHead(pdu_links[link]); // a ComParam command leaves the queue at once
    }
    for (int32_t i = 0; i < PDU_iNumChannels(link); ++i)
        channelTask(link, head, PDU_pstChannel(link, i), 0);
    // The timers are tested before they are advanced below. One that reaches 0 there is handled in
    // the next run, after the channels had another chance to deliver an answer, while one that a
    // handler set to 0 is seen right away.
    if (l->rub_MsgSent != MSG_IDLE &&
        (l->ruw_ApplTimer == 0 || l->negRespCompletionTimer == 0 || l->cyclicRespTimer == 0))
        handleTimeout(link, head);
    PDU_vAdvanceTimer(&l->ruw_ApplTimer);
    PDU_vAdvanceTimer(&l->negRespCompletionTimer);
    PDU_vAdvanceTimer(&l->cyclicRespTimer);
    // Comes after the channels and the timeouts, so that a primitive they finished leaves the
    // queue in the same run.
    if (l->rub_MsgSent == MSG_FINISHED) concludePrimitive(link, head);
    // The counter is in 0.1 ms, so 10 adds one millisecond.
    if (timerValid) l->p3MinCounter += 10;
}

void PDU_vTask() {
    if (PDU_TimerFlag == 0 && !runvTaskOnce) return;
    // Read before the decrement below, so that the protocols learn whether a timer tick or only an
    // extra request caused this run.
    uint8_t timed = PDU_TimerFlag > 0 ? 1 : 0;
    if (PDU_TimerFlag > 0) --PDU_TimerFlag;
    for (uint32_t type = 0; type < PDU_PROTOCOL_TYPES; ++type)
        if (const PDU_tProtocolOps* ops = PDU_pstProtocolOps(type); ops && ops->vEngineTask)
            ops->vEngineTask(timed);
    // An express run serves this one link and leaves the others for a later call.
    if (runvTaskOnce && expressLink != PDU_NO_EXPRESS_LINK) {
        linkTask(uint8_t(expressLink));
        return;
    }
    uint8_t links[PDU_NUM_LINKS];
    uint8_t n = openLinkListSize;
    // Looping over a copy keeps a change to the list of open links during linkTask from disturbing
    // the loop.
    memcpy(links, openLinkList, n);
    for (uint8_t i = 0; i < n; ++i)
        linkTask(links[i]);
}
