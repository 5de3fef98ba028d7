// The receive thread of an ISO 15765 receive context: it sleeps on its event between requests,
// waits in the layer's channel poll while one runs, and turns the layer's events into the
// core's indications: confirmations, start-of-message, tester-present failures, responses
// (handed to the core's channel task at once) and protocol errors.
#include "can_win.h"
#include "tp_win.h"

#include "array_list.h"
#include "engine_lock.h"
#include "pdu_engine.h"

#include "platform/clock.h"

#include <cstring>
#include <sched.h>

namespace {

constexpr uint16_t ERR_TP_TRANSMIT_TIMEOUT = 370;
constexpr uint16_t ERR_TP_RECEIVE_TIMEOUT = 372;
constexpr uint16_t ERR_TP_NEGATIVE = 373;
constexpr uint32_t HCOP_LINK_EVENT = 0xFFFFFFFEu; // -2: the link's own tester present
constexpr uint16_t TP_STATUS_TRANSMIT_TIMEOUT = 1;
constexpr uint16_t TP_STATUS_RECEIVE_TIMEOUT = 2;
constexpr uint16_t TP_STATUS_NEGATIVE = 3;
constexpr uint16_t TP_STATUS_OTHER = 4;

// The engine lock, then the context mutex, for one event.
class EventLocks {
  public:
    // Code that needs both locks must take them in this order, or two threads could each hold one
    // and wait for the other. The destructor releases them in reverse, also when a break leaves
    // the scope.
    explicit EventLocks(TpThreadContext* ctx) : ctx_(ctx) {
        ENG_vLockCore();
        ctx_->mutex.lock(UINT32_MAX);
    }
    ~EventLocks() {
        ctx_->mutex.unlock();
        ENG_vUnlockCore();
    }
    EventLocks(const EventLocks&) = delete;
    EventLocks& operator=(const EventLocks&) = delete;

  private:
    TpThreadContext* ctx_;
};

ProtocolChannel* channelAt(TpThreadContext* ctx, int32_t i) {
    return static_cast<ProtocolChannel*>(array_list_get(i, ctx->channels));
}

// Bytes beyond the received length read as 0, so the traces of a short answer do not show what an
// earlier message left in the buffer.
uint32_t b(const uint8_t* data, uint16_t length, uint16_t i) {
    return i < length ? data[i] : 0;
}

// One link above PDU_LINK_CLOSED is enough to make the thread poll, as the channels of a context
// share its layer channel.
bool anyLinkOpen(TpThreadContext* ctx) {
    for (int32_t i = 0; i < array_list_size(ctx->channels); ++i) {
        ProtocolChannel* ch = channelAt(ctx, i);
        if (ch && PDU_GetStatus(uint8_t(ch->link)) > PDU_LINK_CLOSED) return true;
    }
    return false;
}

// Call it after PDU_HandleExpectedResponses has said yes: that call gets the address of
// tp->acceptanceId, which is copied to the channel here. It must also come before channelTask, so
// that the task finds the state ready and the ids set.
void accept(ProtocolChannel* ch, TpChannel* tp, uint32_t canContext) {
    TP_getTimestamp(ch, canContext);
    tp->udsState = UDS_STATE_READY;
    ch->uniqueRespId = tp->urid;
    ch->acceptanceId = tp->acceptanceId;
}

// Offers one received message to the channels of the context in turn. The result is 1 on every
// path, which ends the poll loop of ISOTPThread for this pass.
uint32_t physicalReceive(TpThreadContext* ctx, uint8_t* buffer) {
    TLChannelHandle* h = can_getContext(ctx->canContext);
    // In and out: the room in the buffer before the call, the length of the message after it.
    uint16_t length = TP_MESSAGE_MAX;
    if (BICReceiveTL(h, ctx->channel, buffer, &length) != TL_OK) return 1;
    if (length > TP_MESSAGE_MAX) {
        PDU_PutUserMsg_INFO(0, "[ISOTPThread %d] receive of %u bytes cut to %u",
                            int(ctx->canContext), unsigned(length), unsigned(TP_MESSAGE_MAX));
        // Cut before the copies below, which use this length for both the source and the channel's
        // own buffer.
        length = TP_MESSAGE_MAX;
    }
    if (length == 0) return 1;
    // The core's channel task may change the list: it is read again at every step.
    for (int32_t i = 0; i < array_list_size(ctx->channels); ++i) {
        ProtocolChannel* ch = channelAt(ctx, i);
        TpChannel* tp = TP_pstState(ch);
        if (!tp) continue;
        tp->rxLength = length;
        tp->msgLength = length;
        // A channel without a receive id has its lengths updated but is not offered the message.
        if (tp->rxId == TP_ID_NONE) continue;
        // The handlers work on the channel's own copy, so it has to be filled before the first of
        // them is called.
        memcpy(tp->buffer, buffer, length);
        const uint8_t link = uint8_t(ch->link);
        const unsigned hcop = unsigned(gethCop(link));
        // Tried first, so a message that it takes is not also compared with the expected
        // responses.
        if (PDU_HandleTPNegativeResponse(ch, length, tp->buffer)) {
            PDU_PutUserMsg_INFO(0,
                                "[ISOTPThread] %d %p %p %d hCop=0x%02x RCXX response "
                                "(0x%02x:0x%02x,0x%02x,0x%02x) (%d/%d) processed",
                                link, static_cast<void*>(ch), static_cast<void*>(tp),
                                int(ctx->canContext), hcop, b(buffer, length, 0),
                                b(buffer, length, 1), b(buffer, length, 2), b(buffer, length, 3),
                                int(i + 1), int(array_list_size(ctx->channels)));
        } else if (PDU_HandleExpectedResponses(ch, tp->urid, length, tp->buffer,
                                               &tp->acceptanceId)) {
            accept(ch, tp, ctx->canContext);
            PDU_PutUserMsg_INFO(0,
                                "[ISOTPThread] %d %p %p %d hCop=0x%02x response "
                                "(0x%02x:0x%02x,0x%02x,0x%02x) accepted (%d/%d)",
                                link, static_cast<void*>(ch), static_cast<void*>(tp),
                                int(ctx->canContext), hcop, b(buffer, length, 0),
                                b(buffer, length, 1), b(buffer, length, 2), b(buffer, length, 3),
                                int(i + 1), int(array_list_size(ctx->channels)));
            // Run within the loop, before the next channel sees the message.
            channelTask(link, nullptr, ch, 1);
        } else {
            PDU_PutUserMsg_INFO(0,
                                "[ISOTPThread] %d %p %p %d hCop=0x%02x response "
                                "(0x%02x:0x%02x,0x%02x,0x%02x) rejected (%d/%d)",
                                link, static_cast<void*>(ch), static_cast<void*>(tp),
                                int(ctx->canContext), hcop, b(buffer, length, 0),
                                b(buffer, length, 1), b(buffer, length, 2), b(buffer, length, 3),
                                int(i + 1), int(array_list_size(ctx->channels)));
        }
    }
    return 1;
}

// Unlike the physical path, the answer belongs to one channel, found in two steps: the layer's
// index selects a URID entry, and the entry's response id selects the first channel of the link
// with the same rxId. The result is 0 for an accepted answer, so polling goes on, and 1 otherwise.
uint32_t functionalReceive(TpThreadContext* ctx, uint8_t* buffer) {
    TLChannelHandle* h = can_getContext(ctx->canContext);
    uint16_t length = TP_MESSAGE_MAX;
    // Starts at the highest value so that an index the layer leaves unset is caught by the
    // comparison with uridCount.
    uint16_t index = 0xFFFF;
    const TLStatus r = BICReceiveFunctionalTL(h, buffer, &length, &index);
    const uint8_t link = uint8_t(ctx->owner);
    ProtocolChannel* def = getDefaultChannel(link);
    TpChannel* dtp = TP_pstState(def);
    // Status 0 marks the end of the request, and the time-out is put on the default channel
    // because no answering channel is known at this point.
    if (r == 0) {
        // The request ended without a further complete answer.
        if (dtp) {
            dtp->udsState = UDS_STATE_ERROR;
            dtp->errorCode = VCI_ERR_APPL_TIMEOUT;
        }
        return 1;
    }
    // Status 1 with a nonzero length is an answer; other results end the pass with the channel
    // states unchanged.
    if (r != 1 || length == 0) return 1;
    if (length > TP_MESSAGE_MAX) length = TP_MESSAGE_MAX;
    // This check has to come before the table access below, since the index comes from the layer
    // and the table may be absent.
    if (!dtp || !dtp->uridTable || index >= dtp->uridCount) {
        PDU_PutUserMsg_INFO(0,
                            "[ISOTPThread ] %d functional answer of entry %u ignored: the URID "
                            "table has %u entries",
                            int(link), unsigned(index), unsigned(dtp ? dtp->uridCount : 0));
        return 1;
    }
    const TLUridEntry& entry = dtp->uridTable[index];
    const unsigned hcop = unsigned(gethCop(link));
    PDU_PutUserMsg_INFO(0, "[ISOTPThread ] %d %d hCop=0x%02x incomming functional pdu for 0x%x[%d]",
                        int(link), int(ctx->canContext), hcop, unsigned(entry.responseId),
                        int(index));
    ProtocolChannel* ch = nullptr;
    TpChannel* tp = nullptr;
    for (int32_t i = 0; i < PDU_iNumChannels(link); ++i) {
        ProtocolChannel* c = PDU_pstChannel(link, i);
        TpChannel* t = TP_pstState(c);
        // Relies on responseItem, which stores rxId even when it leaves the response out of the
        // configuration.
        if (t && t->rxId != TP_ID_NONE && t->rxId == entry.responseId) {
            ch = c;
            tp = t;
            break;
        }
    }
    // An answer from an identifier that no channel of the link listens to is dropped after the
    // trace above.
    if (!ch) return 1;
    PDU_PutUserMsg_INFO(0, "[ISOTPThread] incomming functional pdu matches channel with rx id: %x",
                        unsigned(tp->rxId));
    tp->rxLength = length;
    tp->msgLength = length;
    memcpy(tp->buffer, buffer, length);
    const int n = int(PDU_iNumChannels(link));
    if (PDU_HandleTPNegativeResponse(ch, length, tp->buffer)) {
        PDU_PutUserMsg_INFO(0,
                            "[ISOTPThread] %d %p %p %d hCop=0x%02x func. RCXX "
                            "(0x%02x:0x%02x,0x%02x,0x%02x) processed (%d/%d)",
                            int(link), static_cast<void*>(ch), static_cast<void*>(tp),
                            int(ctx->canContext), hcop, b(buffer, length, 0), b(buffer, length, 1),
                            b(buffer, length, 2), b(buffer, length, 3), int(index + 1), n);
        return 1;
    }
    if (!PDU_HandleExpectedResponses(ch, tp->urid, length, tp->buffer, &tp->acceptanceId)) {
        PDU_PutUserMsg_INFO(0,
                            "[ISOTPThread] %d %d hCop=0x%02x functional response "
                            "(0x%02x:0x%02x,0x%02x,0x%02x) rejected (%d/%d)",
                            int(link), int(ctx->canContext), hcop, b(buffer, length, 0),
                            b(buffer, length, 1), b(buffer, length, 2), b(buffer, length, 3),
                            int(index + 1), n);
        return 1;
    }
    accept(ch, tp, ctx->canContext);
    PDU_PutUserMsg_INFO(0,
                        "[ISOTPThread] %d %d hCop=0x%02x functional response "
                        "(0x%02x:0x%02x,0x%02x,0x%02x) accepted (%d/%d)",
                        int(link), int(ctx->canContext), hcop, b(buffer, length, 0),
                        b(buffer, length, 1), b(buffer, length, 2), b(buffer, length, 3),
                        int(index + 1), n);
    channelTask(link, nullptr, ch, 1);
    // Run after the channel task and before the next poll, while the caller still holds both
    // locks.
    runVTaskOnce(link);
    return 0; // further answers are polled for at once
}

// Returns 0 for every status, so a tester-present event does not end the polling for a request
// that is still running.
uint32_t testerPresentEvent(TpThreadContext* ctx) {
    const uint16_t status = BICGetTesterPresentStatusTL(can_getContext(ctx->canContext));
    const uint8_t link = uint8_t(ctx->owner);
    const int number = int(ctx->canContext);
    // Called in the cases that report to the link directly; it also stores the time in the default
    // channel's state.
    auto stamp = [&] { return TP_getTimestamp(getDefaultChannel(link), ctx->canContext); };
    switch (status) {
    case TP_STATUS_TRANSMIT_TIMEOUT:
        PDU_PutUserMsg_INFO(0,
                            "[ISOTPThread %d] Got TesterPresentEvent "
                            "TLVCI_TP_TRANSMIT_TIMEOUT_STATUS",
                            number);
        PDU_PutUserMsg_ACK(link, ERR_TP_TRANSMIT_TIMEOUT, HCOP_LINK_EVENT, stamp());
        break;
    case TP_STATUS_RECEIVE_TIMEOUT:
        PDU_PutUserMsg_INFO(0, "[ISOTPThread] Got TesterPresentEvent "
                               "TLVCI_TP_RECEIVE_TIMEOUT_STATUS\n");
        // A missing answer goes through the repeat handling, whereas a failed transmission or a
        // negative answer is reported to the link at once.
        handleTesterPresentRepeatReq(link, ERR_TP_RECEIVE_TIMEOUT);
        break;
    case TP_STATUS_NEGATIVE:
        PDU_PutUserMsg_INFO(0,
                            "[ISOTPThread] Got TesterPresentEvent TLVCI_TP_RECEIVE_NACK_STATUS\n");
        PDU_PutUserMsg_ACK(link, ERR_TP_NEGATIVE, HCOP_LINK_EVENT, stamp());
        break;
    case TP_STATUS_OTHER:
        // An unknown status is treated like a receive time-out, with the same error code.
        handleTesterPresentRepeatReq(link, ERR_TP_RECEIVE_TIMEOUT);
        PDU_PutUserMsg_INFO(0, "[ISOTPThread] Got TesterPresentEvent "
                               "TLVCI_TP_RECEIVE_UNKNOWN_STATUS\n");
        break;
    default:
        break;
    }
    return 0;
}

} // namespace

// Several layer codes share one core error: 0xFFE7 and 0xFFEA both become VCI_ERR_APPL_TIMEOUT,
// the error that functionalReceive also sets when a request ends unanswered. A code not listed
// passes through unchanged.
uint16_t TP_uwErrorCode(uint16_t code) {
    switch (code) {
    case 0xFFE9:
        return VCI_ERR_RESPONSE_TIMEOUT;
    case 0xFFE7:
    case 0xFFEA:
        return VCI_ERR_APPL_TIMEOUT;
    case 0xFFEB:
    case 0xFFE8:
    case 0xFFEE:
    case 0xFFED:
        return VCI_ERR_REQUEST_TIMEOUT;
    case 0xFFE6:
        return VCI_ERR_NRC_COMPLETION_TIMEOUT;
    default:
        return code;
    }
}

// Returns the time in microseconds and also stores it in the channel when that has a state, so
// callers such as accept can ignore the result. With ticks preset to 0 the conversion has a
// defined input even if the layer writes nothing.
uint32_t TP_getTimestamp(ProtocolChannel* ch, uint32_t canContext) {
    uint32_t ticks = 0;
    BICGetTimestampTL(can_getContext(canContext), 0, &ticks);
    const uint32_t us = can_uiTicksToUs(ticks);
    if (TpChannel* tp = TP_pstState(ch)) tp->timestamp = us;
    return us;
}

// Handles one event with the engine lock and the context mutex held by the caller. A result of 0
// asks for another poll at once, 1 ends the pass.
uint32_t ISOTPThreadReceive(uint32_t event, TpThreadContext* ctx, uint8_t* buffer) {
    const int number = int(ctx->canContext);
    switch (event) {
    case TP_EVENT_SENT:
        PDU_PutUserMsg_INFO(0, "[ISOTPThread ] %d %d frame send", int(ctx->owner), number);
        // The layer reports the sending once for the context, so the confirmation is passed to
        // each channel in its list. More events follow a sent frame, hence the 0 below.
        for (int32_t i = 0; i < array_list_size(ctx->channels); ++i) {
            ProtocolChannel* ch = channelAt(ctx, i);
            PDU_HandleTPDataCon(ch, TP_getTimestamp(ch, ctx->canContext));
        }
        return 0;
    case TP_EVENT_FIRST_FRAME:
        for (int32_t i = 0; i < array_list_size(ctx->channels); ++i) {
            ProtocolChannel* ch = channelAt(ctx, i);
            PDU_PutUserMsg_INFO(0,
                                "[ISOTPThread %d] Send on frm channel %d successful "
                                "(EVNT_CAN_RECEIVERFF)",
                                int(ch->link), number);
            PDU_HandleTPStartOfMsgInd(ch, TP_getTimestamp(ch, ctx->canContext));
        }
        return 0;
    case TP_EVENT_TESTER_PRESENT:
        return testerPresentEvent(ctx);
    case TP_EVENT_RECEIVE:
        if (isFunctional(uint8_t(ctx->owner))) {
            const uint32_t r = functionalReceive(ctx, buffer);
            // Slot 0 counts the receives after which polling went on, slot 1 those that ended the
            // pass.
            ++ctx->receives[r ? 1 : 0];
            return r;
        } else {
            const uint32_t r = physicalReceive(ctx, buffer);
            ++ctx->receives[r ? 1 : 0];
            return r;
        }
    case TP_EVENT_ERROR: {
        const uint16_t code =
            BICGetChannelStatusTL(can_getContext(ctx->canContext), uint16_t(ctx->canContext));
        PDU_PutUserMsg_INFO(0, "[ISOTPThread %d] Protocol ERROR Event 0x%x", number,
                            unsigned(code));
        // The status belongs to the layer's channel, not to one link, so the error is set on each
        // channel of the context that has a state.
        for (int32_t i = 0; i < array_list_size(ctx->channels); ++i) {
            if (TpChannel* tp = TP_pstState(channelAt(ctx, i))) {
                tp->udsState = UDS_STATE_ERROR;
                tp->errorCode = TP_uwErrorCode(code);
            }
        }
        return 1;
    }
    default:
        return 0;
    }
}

// Runs until the state is no longer TP_THREAD_RUNNING. Setting it to TP_THREAD_NONE asks the
// thread to stop, and the wake event must be set as well to get it out of its wait. The thread
// answers with TP_THREAD_ENDED on both ways out.
void ISOTPThread(TpThreadContext* ctx) {
    const int number = int(ctx->canContext);
    TLChannelHandle* h = can_getContext(ctx->canContext);
    bool empty;
    {
        // The channel list is shared with the core, so it is read under the engine lock. The scope
        // ends before stateMutex is taken, which keeps the two from being nested here.
        CEngineCoreLock core;
        empty = array_list_is_empty(ctx->channels);
        if (empty)
            PDU_PutUserMsg_INFO(0, "[ISOTPThread %d %p] invalid receiver thread context ... ",
                                number, static_cast<void*>(ctx));
    }
    if (empty) {
        ctx->stateMutex.lock(UINT32_MAX);
        ctx->state.store(TP_THREAD_ENDED);
        ctx->stateMutex.unlock();
        return;
    }
    ctx->stateMutex.lock(UINT32_MAX);
    ctx->state.store(TP_THREAD_RUNNING);
    ctx->stateMutex.unlock();
    {
        CEngineCoreLock core;
        PDU_PutUserMsg_INFO(0, "[ISOTPThread %d %p] starting ... ", number,
                            static_cast<void*>(ctx));
    }
    // Matches the room that both receive functions announce to the layer; a smaller buffer would
    // be overrun.
    uint8_t buffer[TP_MESSAGE_MAX];
    bool stop = false;
    while (!stop && ctx->state.load() == TP_THREAD_RUNNING) {
        ++ctx->wakeWaits;
        ctx->wake.wait();
        // Reset before the state and the links are looked at, so a wake that arrives during the
        // pass is kept for the next wait.
        ctx->wake.reset();
        if (ctx->state.load() == TP_THREAD_NONE) break;
        bool open;
        {
            EventLocks locks(ctx);
            // Read again because the state may have changed while the thread waited for the locks.
            stop = ctx->state.load() == TP_THREAD_NONE;
            open = !stop && anyLinkOpen(ctx);
        }
        uint32_t r = 1;
        bool handled = false;
        do {
            if (!open || stop) break;
            // Polled without the locks, because the call can wait and would otherwise keep the
            // core from working meanwhile. That is why the state is checked once more after it.
            const uint32_t event = BICChannelPollTL(h, TP_EVENTS);
            {
                EventLocks locks(ctx);
                stop = ctx->state.load() == TP_THREAD_NONE;
                // Leaves the poll loop; the destructor of locks releases both locks on the way,
                // and the outer condition then ends the thread.
                if (stop) break;
                if (event != 0) {
                    handled = true;
                    r = ISOTPThreadReceive(event, ctx, buffer);
                    // The set outlasts this loop. A sent frame returns 0 and sets the event, the
                    // answer then returns 1 and ends the loop, and the next wait falls through at
                    // once for another pass.
                    if (r == 0) ctx->wake.set();
                } else {
                    // A poll without an event ends this loop but sets the wake, so the thread
                    // comes back to poll again after the short pause below instead of sleeping
                    // until the next request.
                    ctx->wake.set();
                    PDU_PutUserMsg_INFO(0, "[ISOTPThread %d] %d no Event", int(ctx->owner), number);
                    r = 1;
                }
            }
            // Comes after the locks are released, giving threads that wait for them a chance to
            // run before the next poll.
            sched_yield();
        } while (r == 0);
        // A pass that handled an event goes back to its event at once: the next request may
        // follow the answer within microseconds. The pause keeps a pass that found nothing to
        // do (no open link, an aborted poll) from turning into a spin.
        if (!stop && !handled) plat::sleepMs(1);
    }
    {
        CEngineCoreLock core;
        PDU_PutUserMsg_INFO(0, "[ISOTPThread %d] %d terminating ... ", int(ctx->owner), number);
    }
    ctx->stateMutex.lock(UINT32_MAX);
    // Stored after the last trace that reads ctx, so whoever sees the ended state has just the
    // unlock of stateMutex left to wait for.
    ctx->state.store(TP_THREAD_ENDED);
    ctx->stateMutex.unlock();
}
