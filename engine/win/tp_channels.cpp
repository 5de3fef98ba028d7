// ISO 15765 channels over the legacy transport layer: the channel and receive-context records,
// sharing a context by receive identifier, the URID entries, open and close, requests and the
// fetch of their results.
#include "can_win.h"
#include "tp_win.h"

#include "array_list.h"
#include "engine_lock.h"
#include "pdu_engine.h"

#include "cpsets/comparam_sets.h"

#include "platform/clock.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// A null channel counts as link 0, which lets the traces take it.
uint16_t linkOf(const ProtocolChannel* ch) {
    return ch ? ch->link : 0;
}

// The range test must come first, as it guards the index into pdu_links.
bool isIsoLink(uint32_t link) {
    return link < PDU_NUM_LINKS && pdu_links[link].protocolType == VCI_PROT_ISO15765;
}

// Channels are matched in a context's list by address, not by content.
uint8_t equalsChannelCallback(const void* a, const void* b) {
    return a == b ? 1 : 0;
}

// A link's URID identifier entry from the 22-byte record (wire order).
struct UridEndpoint {
    uint8_t ext;
    uint8_t format;
    uint32_t id;
};
// Reads six bytes from extOfs: extended address, format, then the identifier big-endian. The bytes
// 00 05 00 00 07 E0 give ext 0, format 0x05 and id 0x7E0.
UridEndpoint endpointAt(const uint8_t* entry, uint32_t extOfs) {
    return UridEndpoint{entry[extOfs], entry[extOfs + 1], VCI_uiGetBe32(entry + extOfs + 2)};
}

// Holds the context mutex of a context for a scope (null: none).
class ContextGuard {
  public:
    // Waits without limit, so the scope runs only with the mutex held.
    explicit ContextGuard(TpThreadContext* ctx) : ctx_(ctx) {
        if (ctx_) ctx_->mutex.lock(UINT32_MAX);
    }
    ~ContextGuard() { release(); }
    // Clearing ctx_ makes a second call, or the destructor after an early release, do nothing
    // instead of unlocking twice.
    void release() {
        if (ctx_) ctx_->mutex.unlock();
        ctx_ = nullptr;
    }
    ContextGuard(const ContextGuard&) = delete;
    ContextGuard& operator=(const ContextGuard&) = delete;

  private:
    TpThreadContext* ctx_;
};

// Lets go of the engine lock and of the context mutex (as far as this thread holds it) while
// it waits for the context's thread, which needs both to end or to start.
class WaitForThread {
  public:
    explicit WaitForThread(TpThreadContext* ctx) : ctx_(ctx) {
        // The mutex can be held several times by one thread, so each hold is undone and counted.
        // Two nested locks give mutexHolds_ = 2, and the destructor locks twice again.
        while (ctx_->mutex.ownedByCaller()) {
            ctx_->mutex.unlock();
            ++mutexHolds_;
        }
        coreHolds_ = ENG_uiReleaseCore();
    }
    ~WaitForThread() {
        // Retaken in the reverse order of the release: the engine lock first, then the context
        // mutex. Swapping them could deadlock with a thread that takes the context mutex while it
        // holds the engine lock.
        ENG_vRetakeCore(coreHolds_);
        for (uint32_t i = 0; i < mutexHolds_; ++i)
            ctx_->mutex.lock(UINT32_MAX);
    }
    WaitForThread(const WaitForThread&) = delete;
    WaitForThread& operator=(const WaitForThread&) = delete;

  private:
    TpThreadContext* ctx_;
    uint32_t mutexHolds_ = 0;
    uint32_t coreHolds_ = 0;
};

// A trace from a thread that has let go of the engine lock for a wait.
template <class... A> void traceWhileWaiting(const char* fmt, A... args) {
    // Taken for this one trace and given back at once, so the thread being waited for can still
    // get the engine lock between two attempts.
    CEngineCoreLock core;
    PDU_PutUserMsg_INFO(0, fmt, args...);
}

// Keeps at most one entry per channel, because TP_vClose() reads the list's size as the number of
// channels sharing the context.
void ensureListed(ProtocolChannel* ch, TpThreadContext* ctx) {
    if (!array_list_contains(ch, ctx->channels)) array_list_add_append(ch, ctx->channels);
}

// Gives the channel a context of its own, leaving the one it shared.
void freshContext(ProtocolChannel* ch, TpChannel* tp) {
    // The old context is dropped last and may be deleted by that. If no new one could be
    // allocated, tp->ctx stays null and TP_vOpen() tries again.
    TpThreadContext* old = tp->ctx;
    tp->ctx = TP_newContext();
    if (tp->ctx) ++tp->ctx->users;
    if (old) TP_vDropContext(old);
    PDU_PutUserMsg_INFO(0, "%d %d new recv thread context %p", linkOf(ch), linkOf(ch),
                        static_cast<void*>(tp->ctx));
}

void traceContext(const char* what, ProtocolChannel* ch, TpThreadContext* ctx) {
    PDU_PutUserMsg_INFO(0, "%d %s %p (%d, %d, state: %p, listing channels: %p)", linkOf(ch), what,
                        static_cast<void*>(ctx), int(ctx->canContext), int(ctx->channel),
                        static_cast<void*>(&ctx->state), static_cast<void*>(ctx->channels));
}

// The thread of a context asked to stop: state 0, its event set, its poll aborted, then up to
// 100 looks for its end.
bool stopThread(ProtocolChannel* ch, TpThreadContext* ctx) {
    // Returns true when the thread ended and was joined. On false the context belongs to the
    // thread left running, and the caller has to give the channel another one.
    const uint16_t link = linkOf(ch);
    TP_StopTesterPresent(ch);
    ctx->state.store(TP_THREAD_NONE);
    ctx->wake.set();
    TLChannelHandle* h = can_getContext(ctx->canContext);
    PDU_PutUserMsg_INFO(0, "%d %d %d closing thread for channel %p", link, link,
                        int(ctx->canContext), static_cast<void*>(ch));
    bool ended = false;
    {
        // From here to the end of the block both locks are let go; holding either would keep the
        // thread from reaching its end.
        WaitForThread wait(ctx);
        BICAbortChannelTL(h);
        for (int attempt = 1; attempt <= 100 && !ended; ++attempt) {
            const plat::MutexWait w = ctx->stateMutex.lock(10000);
            // A lock that timed out uses up one of the 100 attempts without a look at the state.
            if (w == plat::MutexWait::TimedOut) {
                traceWhileWaiting("%d Terminating thread of channel %p failed with %d, Mutex (%p)",
                                  link, static_cast<void*>(ch), int(w),
                                  static_cast<void*>(&ctx->stateMutex));
                continue;
            }
            const uint32_t state = ctx->state.load();
            if (state == TP_THREAD_ENDED) {
                // The state was set to TP_THREAD_NONE above, so reading RUNNING means it was
                // stored again since, as by a thread just starting up. The request to stop is
                // therefore repeated.
                ended = true;
            } else if (state == TP_THREAD_RUNNING) {
                BICAbortChannelTL(h);
                ctx->state.store(TP_THREAD_NONE);
            }
            ctx->stateMutex.unlock();
            if (ended) {
                traceWhileWaiting("%d Terminating thread of channel %p successful (%d), Mutex (%p)",
                                  link, static_cast<void*>(ch), attempt,
                                  static_cast<void*>(&ctx->stateMutex));
                break;
            }
            traceWhileWaiting("%d Terminating thread of channel %p pending(%d/100 trys), thread "
                              "state %d, Mutex (%p)",
                              link, static_cast<void*>(ch), attempt, int(state),
                              static_cast<void*>(&ctx->stateMutex));
            plat::sleepMs(2);
        }
    }
    if (ended) {
        // This join runs with the locks taken again, so it relies on a thread that has stored
        // TP_THREAD_ENDED needing neither of them any more.
        if (ctx->thread.joinable()) ctx->thread.join();
    } else {
        // A thread cannot be killed here: it is left to itself with its context, which is
        // never freed, so that it never touches freed memory.
        PDU_PutUserMsg_INFO(0, "hard terminating of thread of channel %p", static_cast<void*>(ch));
        if (ctx->thread.joinable()) ctx->thread.detach();
        // This extra user is not given back. With one channel on the context the count goes from 1
        // to 2, and freshContext() brings it back to 1, so TP_vDropContext() does not delete it.
        ++ctx->users;
    }
    return ended;
}

} // namespace

// ---- records ----

TpThreadContext* TP_newContext() {
    // The user count is not raised here: whoever stores the context in a channel adds itself. Null
    // when memory runs out.
    auto* ctx = new (std::nothrow) TpThreadContext();
    if (!ctx) return nullptr;
    ctx->channels = new_array_list(equalsChannelCallback, nullptr);
    return ctx;
}

// The last user of a context whose thread still runs (its link was never closed) stops the
// thread and closes the layer's channel before the context goes.
void TP_vDropContext(TpThreadContext* ctx) {
    // While other users remain, only the count changes; the thread and the layer's channel go on
    // serving them. A caller must not hold this context's mutex when it may be the last user,
    // because the mutex goes with the context.
    if (!ctx || --ctx->users > 0) return;
    if (ctx->state.load() == TP_THREAD_RUNNING && ctx->thread.joinable()) {
        ctx->state.store(TP_THREAD_NONE);
        ctx->wake.set();
        BICAbortChannelTL(can_getContext(ctx->canContext));
        // Declared before the join so that both locks are free during it; the thread needs them to
        // end, and joining with them held would deadlock.
        WaitForThread wait(ctx);
        ctx->thread.join();
    }
    if (ctx->thread.joinable()) ctx->thread.join();
    // The layer's channel is closed before the CAN context is freed, since the close needs the
    // handle that context gives. After a full TP_vClose() both numbers are already reset and
    // nothing is closed twice.
    if (ctx->canContext != TP_NO_CONTEXT) {
        if (ctx->channel != TP_NO_CHANNEL)
            BICCloseChannelTL(can_getContext(ctx->canContext), ctx->channel);
        can_freeContext(ctx->canContext);
    }
    array_list_destroy(false, &ctx->channels);
    delete ctx;
}

// Allocated with calloc, so it must go through TP_destroyChannel(), which uses free. The context
// may be null after a failed allocation, which TP_vOpen() makes up for.
TpChannel* TP_createChannel() {
    auto* tp = static_cast<TpChannel*>(calloc(1, sizeof(TpChannel)));
    if (!tp) return nullptr;
    TP_initChannel(tp);
    // Refused until the open clears it.
    tp->rejecting = 1;
    tp->ctx = TP_newContext();
    if (tp->ctx) ++tp->ctx->users;
    return tp;
}

// Sets parameters, identifiers and results to their starting values but leaves the context and the
// rejecting flag alone. The table pointer is overwritten without a free, so the channel must not
// own a table at this point.
void TP_initChannel(TpChannel* tp) {
    if (!tp) return;
    tp->udsState = UDS_STATE_IDLE;
    // The default set goes in first, because the four values after it (STmin 0, block size 15,
    // filler handling on, filler byte 0) replace entries in it.
    CPS_iWireToHost(CPS_SET_ISO15765_2, tp->cp, ISO_15765_2_DEFAULT);
    CPS_vPutHost(tp->cp + CP15765_2_OFS_STMIN, CP15765_2_WID_STMIN, 0);
    tp->cp[CP15765_2_OFS_BLOCKSIZE] = 15;
    tp->cp[CP15765_2_OFS_CANFILLERBYTEHANDLING] = 1;
    tp->cp[CP15765_2_OFS_CANFILLERBYTE] = 0;
    tp->txId = tp->usdtId = tp->uudtId = TP_ID_NONE;
    tp->urid = TP_URID_NONE;
    tp->rxId = TP_ID_NONE;
    tp->msgLength = tp->rxLength = 0;
    tp->result = 0;
    tp->errorCode = 0;
    tp->acceptanceId = 0;
    tp->uridTable = nullptr;
    tp->uridCount = 0;
}

// Dropping the context can stop and join its thread, which is why the channel's own memory is
// freed only afterwards. Null and an already cleared pointer are accepted.
void TP_destroyChannel(TpChannel** tp) {
    if (!tp || !*tp) return;
    free((*tp)->uridTable);
    TP_vDropContext((*tp)->ctx);
    free(*tp);
    *tp = nullptr;
}

bool TP_equalsChannel(const void* a, const void* b) {
    return a == b;
}

// True only for channels of two different ISO 15765 links that wait for the same identifier of the
// same width. 0x7E8 as 11 bit and 0x7E8 as 29 bit are different identifiers on CAN, so the XOR of
// the formats must leave the 29-bit flag clear. Channels without a response identifier do not
// match.
bool TP_equalsRxID(ProtocolChannel* a, ProtocolChannel* b) {
    if (!a || !b || a->link == b->link || !isIsoLink(a->link) || !isIsoLink(b->link)) return false;
    const TpChannel* ta = TP_pstState(a);
    const TpChannel* tb = TP_pstState(b);
    return ta && tb && ta->rxId != TP_ID_NONE && tb->rxId != TP_ID_NONE && ta->rxId == tb->rxId &&
           ((ta->rxFormat ^ tb->rxFormat) & TP_FORMAT_29BIT) == 0;
}

// Gives the first match among the links in openLinkList, or null. The channel's rxId and rxFormat
// must already be set, as they are what is compared.
ProtocolChannel* getChannelWithSameRxID(ProtocolChannel* ch) {
    for (uint8_t i = 0; i < openLinkListSize; ++i) {
        const uint8_t link = openLinkList[i];
        if (!isIsoLink(link) || link == ch->link) continue;
        for (int32_t k = 0; k < PDU_iNumChannels(link); ++k) {
            ProtocolChannel* other = PDU_pstChannel(link, k);
            if (!TP_equalsRxID(ch, other)) continue;
            PDU_PutUserMsg_INFO(0, "%d %p link conflicts: double RXID:0x%x of link %d %p",
                                linkOf(ch), static_cast<void*>(ch), unsigned(TP_pstState(ch)->rxId),
                                int(link), static_cast<void*>(other));
            return other;
        }
    }
    return nullptr;
}

// A channel that goes takes itself off its context's list, so that no thread hands it a
// response afterwards.
void TP_vFreeState(ProtocolChannel* ch) {
    TpChannel* tp = TP_pstState(ch);
    if (!tp) return;
    if (TpThreadContext* ctx = tp->ctx) {
        // The guard's scope ends before the channel is destroyed, because that can delete the
        // context together with this mutex.
        ContextGuard g(ctx);
        array_list_remove_element(ch, ctx->channels);
    }
    TP_destroyChannel(&tp);
    // TP_destroyChannel() cleared only the local copy of the pointer, so the channel's own one is
    // cleared here.
    ch->protocolState = nullptr;
}

// Forgets the running request and its error but keeps identifiers, context and the rejecting flag,
// so an open channel stays usable.
void TP_reset(ProtocolChannel* ch) {
    TpChannel* tp = TP_pstState(ch);
    if (!tp) return;
    tp->udsState = UDS_STATE_IDLE;
    tp->result = 0;
    tp->errorCode = 0;
    tp->msgLength = 0;
}

// Does not store the state, despite its name: it only wakes the context's thread when processing
// begins. The state itself is written by TP_ubDataReq() and TP_ubUdsDataInd().
void TP_SetUdsState(ProtocolChannel* ch, uint8_t state) {
    TpChannel* tp = TP_pstState(ch);
    if (tp && tp->ctx && state == UDS_STATE_PROCESS) tp->ctx->wake.set();
}

// 0x78 is the UDS code for "response pending": the final answer is still to come, so the thread is
// woken for it. Other codes have no effect here.
void TP_vNoteNegResponse(ProtocolChannel* ch, uint8_t nrc) {
    TpChannel* tp = TP_pstState(ch);
    if (tp && tp->ctx && nrc == 0x78) tp->ctx->wake.set();
}

// The same buffer takes the next request in TP_ubDataReq(), so the received data has to be read
// before another request is made.
const uint8_t* TP_pubRxData(ProtocolChannel* ch) {
    TpChannel* tp = TP_pstState(ch);
    return tp ? tp->buffer : nullptr;
}

// Returns the URID of the channel, not the CAN identifier it receives on; that one is in rxId.
uint32_t TP_uiRxId(ProtocolChannel* ch) {
    TpChannel* tp = TP_pstState(ch);
    return tp ? tp->urid : PDU_RXID_NONE_MARK;
}

void TP_vTask(ProtocolChannel*, uint8_t) {}

// ---- URID entries and sharing ----

void TP_SetURID_TABLE_ENTRY(ProtocolChannel* ch, uint32_t index, uint32_t count,
                            const uint8_t* entry) {
    // Stores one URID record in the channel, enters it in the link's table and settles which
    // receive context the channel uses. The default channel's record has to come first for a link,
    // as it creates the table the others write to.
    if (!ch || !entry) return;
    const uint16_t link = linkOf(ch);
    TpChannel* tp = TP_pstState(ch);
    if (!tp) {
        tp = TP_createChannel();
        if (!tp) return;
        ch->protocolState = tp;
        PDU_PutUserMsg_INFO(0, "%d %p %p new TP_Channel created", link, static_cast<void*>(ch),
                            static_cast<void*>(tp));
    }
    // Remembers which mutex was taken, since tp->ctx may point to another context by the time it
    // is unlocked.
    TpThreadContext* locked = tp->ctx;
    if (locked) locked->mutex.lock(UINT32_MAX);

    tp->urid = VCI_uiGetBe32(entry + CPURID_ISOTP_OFS_URID);
    const UridEndpoint req = endpointAt(entry, CPURID_ISOTP_OFS_CANPHYSREQEXTADDR);
    const UridEndpoint usdt = endpointAt(entry, CPURID_ISOTP_OFS_CANRESPUSDTEXTADDR);
    const UridEndpoint uudt = endpointAt(entry, CPURID_ISOTP_OFS_CANRESPUUDTEXTADDR);
    tp->txId = req.id;
    tp->txFormat = req.format;
    tp->txExt = req.ext;
    tp->usdtId = usdt.id;
    tp->usdtFormat = usdt.format;
    tp->usdtExt = usdt.ext;
    tp->uudtId = uudt.id;
    tp->uudtFormat = uudt.format;
    tp->uudtExt = uudt.ext;

    ProtocolChannel* def = getDefaultChannel(uint8_t(link));
    // The default channel owns the table for the whole link. Its record replaces the old table
    // with a zeroed one, so entries made earlier are lost. A count of 0 still allocates one
    // element, and a failed allocation leaves uridCount at 0, which makes the index test below
    // refuse entries.
    if (def == ch) {
        free(tp->uridTable);
        tp->uridTable = static_cast<TLUridEntry*>(calloc(count ? count : 1, sizeof(TLUridEntry)));
        tp->uridCount = tp->uridTable ? uint16_t(count) : 0;
    }
    TpChannel* dtp = TP_pstState(def);
    const bool ext = (req.format & TP_FORMAT_EXTADDR) != 0;
    TLUridEntry e{};
    e.requestId = req.id;
    // Identifier width plus 8 for an extended address byte: 11, 19, 29 or 37.
    e.bits = uint16_t(((req.format & TP_FORMAT_29BIT) ? 29 : 11) + (ext ? 8 : 0));
    if (ext) e.requestExt = req.ext;
    uint32_t response = TP_ID_NONE;
    uint8_t responseFormat = 0;
    if (usdt.id != TP_ID_NONE) {
        response = usdt.id;
        responseFormat = usdt.format;
        if (usdt.format & TP_FORMAT_EXTADDR) e.responseExt = usdt.ext;
    }
    // Tested after the USDT identifier, so the UUDT one wins when both are given: USDT 0x7E8 with
    // UUDT 0x5E8 gives 0x5E8. With neither, the response stays TP_ID_NONE and the channel shares
    // with no one.
    if (uudt.id != TP_ID_NONE) {
        response = uudt.id;
        responseFormat = uudt.format;
        if (uudt.format & TP_FORMAT_EXTADDR) e.responseExt = uudt.ext;
    }
    e.responseId = response;
    // An index outside the table is traced and dropped; the channel's own identifiers stay set all
    // the same.
    if (dtp && dtp->uridTable && index < dtp->uridCount)
        dtp->uridTable[index] = e;
    else
        PDU_PutUserMsg_INFO(0, "%d URID entry %u outside the table of %u ignored", link,
                            unsigned(index), unsigned(dtp ? dtp->uridCount : 0));
    // Has to be set before the search below, which compares these fields with those of other
    // links' channels.
    tp->rxId = response;
    tp->rxFormat = responseFormat;
    ch->receiveId = response;

    // Another open link already listens for this identifier, so the channel joins that link's
    // context and is served by the same thread instead of opening a second one.
    if (ProtocolChannel* other = getChannelWithSameRxID(ch)) {
        TpThreadContext* theirs = TP_pstState(other)->ctx;
        if (theirs && !array_list_contains(ch, theirs->channels)) {
            if (theirs == tp->ctx) {
                PDU_PutUserMsg_INFO(0,
                                    "%d and %d using the same rev thread context %p (%d, %d, "
                                    "state: %p, listing channels: %p)",
                                    link, other->link, static_cast<void*>(theirs),
                                    int(theirs->canContext), int(theirs->channel),
                                    static_cast<void*>(&theirs->state),
                                    static_cast<void*>(theirs->channels));
            } else {
                PDU_PutUserMsg_INFO(0,
                                    "%d %p replace thread context: %p with %d %p %p (%d, %d, "
                                    "state: %p, listing channels: %p)",
                                    link, static_cast<void*>(ch), static_cast<void*>(tp->ctx),
                                    other->link, static_cast<void*>(other),
                                    static_cast<void*>(theirs), int(theirs->canContext),
                                    int(theirs->channel), static_cast<void*>(&theirs->state),
                                    static_cast<void*>(theirs->channels));
                TpThreadContext* own = tp->ctx;
                if (own) array_list_remove_element(ch, own->channels);
                // The drop below may delete this context, so its mutex is unlocked first, and the
                // null keeps the unlock at the end from touching it.
                if (locked == own) {
                    locked->mutex.unlock();
                    locked = nullptr;
                }
                TP_vDropContext(own);
                tp->ctx = theirs;
                // Counted as a user before it is listed, so the shared context outlives whichever
                // of its channels goes first.
                ++theirs->users;
                ContextGuard g(theirs);
                array_list_add_append(ch, theirs->channels);
            }
        }
    } else if (tp->ctx) {
        // With no sharing partner the channel becomes the first entry of its own context. A list
        // that holds others but not this channel is only traced.
        if (array_list_is_empty(tp->ctx->channels))
            array_list_add_append(ch, tp->ctx->channels);
        else if (!array_list_contains(ch, tp->ctx->channels))
            traceContext("rev thread context", ch, tp->ctx);
    }
    PDU_PutUserMsg_INFO(0, "%d URID entry set (0x%x / 0x%x [%d] - %d Bit)", link,
                        unsigned(e.requestId), unsigned(e.responseId), int(index), int(e.bits));
    if (locked) locked->mutex.unlock();
}

// ---- open and close ----

void TP_vOpen(ProtocolChannel* ch) {
    // Only a link's default channel opens anything; calls for its other channels, or while the
    // link still counts as closed, return without effect.
    if (!ch) return;
    const uint16_t link = linkOf(ch);
    TpChannel* tp = TP_pstState(ch);
    if (PDU_GetStatus(uint8_t(link)) <= PDU_LINK_CLOSED || getDefaultChannel(uint8_t(link)) != ch ||
        !tp)
        return;
    if (!tp->ctx) {
        PDU_PutUserMsg_INFO(0, "%d context of channel %p is NULL, realloc ...", link,
                            static_cast<void*>(ch));
        tp->ctx = TP_newContext();
        if (!tp->ctx) return;
        ++tp->ctx->users;
        // TP_StartReceiveThread() lists the channel itself, so this path can return right after
        // it.
        TP_StartReceiveThread(ch, tp);
        return;
    }
    TpThreadContext* ctx = tp->ctx;
    // A close emptied the list; the channel is served again by its context once it reopens.
    {
        ContextGuard g(ctx);
        ensureListed(ch, ctx);
    }
    const uint32_t state = ctx->state.load();
    // The context may already run for another link that shares it. Then no second layer channel or
    // thread is made: the configuration is built and requests are let through.
    if (state == TP_THREAD_RUNNING) {
        PDU_PutUserMsg_INFO(0, "%d %d channel %p: context already assigned and thread running",
                            link, link, static_cast<void*>(ch));
        TP_BuildChannelConfig(ch, tp->cp, PDU_GetAppParams(uint8_t(link)));
        tp->rejecting = 0;
    } else if (state == TP_THREAD_NONE || state == TP_THREAD_ENDED) {
        // An ended thread is treated like none at all; the start joins it before making a new one.
        TP_StartReceiveThread(ch, tp);
    } else {
        PDU_PutUserMsg_INFO(0, "%d %d error channel %p thread context uninitialized!", link, link,
                            static_cast<void*>(ch));
    }
}

// Takes a CAN context, opens the layer's channel on it and starts the thread, then waits for it to
// report running. The early returns leave the rejecting flag as it was, so a channel that could
// not be opened keeps refusing requests.
void TP_StartReceiveThread(ProtocolChannel* ch, TpChannel* tp) {
    const uint16_t link = linkOf(ch);
    TpThreadContext* ctx = tp->ctx;
    // Assigning a new thread to a std::thread that is still joinable ends the program, so the old
    // one is joined first.
    if (ctx->thread.joinable()) ctx->thread.join(); // one that ended before
    const uint32_t slot = can_allocContext(getControlerNumber(uint8_t(link)));
    if (slot == CAN_NO_CONTEXT) {
        PDU_PutUserMsg_INFO(0, "%d no free CAN context: channel %p not opened", link,
                            static_cast<void*>(ch));
        return;
    }
    ctx->canContext = slot;
    TP_BuildChannelConfig(ch, tp->cp, PDU_GetAppParams(uint8_t(link)));
    const TLStatus r = BICOpenChannelTL(can_getContext(slot), tp->config);
    // The result is status and channel number in one: values below TL_FIRST_ERROR are the number
    // kept in ctx->channel. On an error the CAN context just taken is given back.
    if (r >= TL_FIRST_ERROR) {
        PDU_PutUserMsg_INFO(0, "BICOpenChannelTL failed with %d", int(r));
        can_freeContext(slot);
        ctx->canContext = TP_NO_CONTEXT;
        return;
    }
    ctx->channel = r;
    ctx->owner = link;
    ctx->state.store(TP_THREAD_NONE);
    // stopThread() leaves the event set; without this reset the new thread would start with a
    // stale wake-up.
    ctx->wake.reset();
    {
        // Listed before the thread starts, so it finds its channel from the first look.
        ContextGuard g(ctx);
        ensureListed(ch, ctx);
    }
    ctx->thread = std::thread(ISOTPThread, ctx);
    bool running = false;
    {
        WaitForThread wait(ctx);
        for (int attempt = 1; attempt <= 100 && !running; ++attempt) {
            const plat::MutexWait w = ctx->stateMutex.lock(10000);
            if (w == plat::MutexWait::TimedOut) {
                traceWhileWaiting("%d opening thread for channel failed with %d, Mutex (%p)", link,
                                  int(w), static_cast<void*>(&ctx->stateMutex));
                continue;
            }
            running = ctx->state.load() == TP_THREAD_RUNNING;
            ctx->stateMutex.unlock();
            if (running)
                traceWhileWaiting("%d opening thread for channel %p successful (%d), Mutex (%p)",
                                  link, static_cast<void*>(ch), attempt,
                                  static_cast<void*>(&ctx->stateMutex));
            else
                plat::sleepMs(uint32_t(attempt));
        }
    }
    tp->rejecting = 0;
    PDU_PutUserMsg_INFO(0, " channel %p realy opend", static_cast<void*>(ch));
}

// Leaves a shared context to the others, or stops the thread, closes the layer's channel and frees
// the CAN context when the channel is alone on it. As with the open, only the default channel of
// an open link acts.
void TP_vClose(ProtocolChannel* ch) {
    if (!ch) return;
    const uint16_t link = linkOf(ch);
    TpChannel* tp = TP_pstState(ch);
    if (PDU_GetStatus(uint8_t(link)) < PDU_LINK_OPEN || getDefaultChannel(uint8_t(link)) != ch ||
        !tp || !tp->ctx)
        return;
    TpThreadContext* ctx = tp->ctx;
    if (array_list_size(ctx->channels) >= 2) {
        PDU_PutUserMsg_INFO(0, "%d %d remove channel %p from context: %p with %d channels", link,
                            link, static_cast<void*>(ch), static_cast<void*>(ctx),
                            int(array_list_size(ctx->channels)));
        {
            // The context lives on for the remaining channels, so ownership passes to the first of
            // them. If links 1 and 2 share and link 1 closes, link 2 becomes the owner.
            ContextGuard g(ctx);
            array_list_remove_element(ch, ctx->channels);
            if (auto* first = static_cast<ProtocolChannel*>(array_list_get(0, ctx->channels)))
                ctx->owner = first->link;
        }
        // The closing channel must not keep the shared context; with one of its own, a later open
        // starts its own thread.
        freshContext(ch, tp);
        tp->rejecting = 1;
        return;
    }
    PDU_PutUserMsg_INFO(0, "%d %d not removing channel %p from context: %p", link, link,
                        static_cast<void*>(ch), static_cast<void*>(ctx));
    const uint32_t state = ctx->state.load();
    if (state == TP_THREAD_RUNNING) {
        if (!stopThread(ch, ctx)) {
            // The thread was left running: the channel takes a fresh context and leaves the
            // old one with it.
            freshContext(ch, tp);
            tp->rejecting = 1;
            return;
        }
    } else {
        PDU_PutUserMsg_INFO(0, "%d %d no receive thread to terminate, state: %d", link, link,
                            int(state));
        // A thread that ended by itself still has to be joined.
        if (ctx->thread.joinable()) ctx->thread.join();
    }
    // Comes after the thread was stopped, and before the CAN context is freed, because the close
    // needs its handle.
    if (ctx->channel != TP_NO_CHANNEL) {
        const TLStatus r = BICCloseChannelTL(can_getContext(ctx->canContext), ctx->channel);
        if (r == TL_OK)
            ctx->channel = TP_NO_CHANNEL;
        else
            PDU_PutUserMsg_INFO(0, "%d close of channel failed with %d", link, int(r));
    } else {
        PDU_PutUserMsg_INFO(0, "%d no channel to close", link);
    }
    if (ctx->canContext != TP_NO_CONTEXT) {
        can_freeContext(ctx->canContext);
        // Both numbers are cleared so that TP_vDropContext() does not close or free them a second
        // time; this also covers a close that failed above.
        ctx->canContext = TP_NO_CONTEXT;
        ctx->channel = TP_NO_CHANNEL;
    } else {
        PDU_PutUserMsg_INFO(0, "%d no context to free", link);
    }
    {
        ContextGuard g(ctx);
        // The list is emptied but the context stays with the channel; TP_vOpen() lists the channel
        // again.
        array_list_clear(ctx->channels);
    }
    tp->rejecting = 1;
    PDU_PutUserMsg_INFO(0, "%d %d channel %p cleaned, recv thread context: %p, list: %p", link,
                        link, static_cast<void*>(ch), static_cast<void*>(ctx),
                        static_cast<void*>(ctx->channels));
}

// ---- requests and results ----

bool TP_ubDataReq(const uint8_t* data, ProtocolChannel* ch, uint32_t length, uint8_t requestMode) {
    // True means the request was accepted, which for a channel other than the link's default means
    // stored but not sent.
    TpChannel* tp = TP_pstState(ch);
    if (!tp) return false;
    const uint16_t link = linkOf(ch);
    if (tp->rejecting) {
        PDU_PutUserMsg_INFO(0, "%d TP layer rejected request, TP_ubDataReq %d, requestmode %d ",
                            link, int(length), int(requestMode));
        return false;
    }
    // Must come before the copy, as it is what bounds the write into the channel's buffer.
    if (length > TP_MESSAGE_MAX) {
        PDU_PutUserMsg_INFO(0, "%d request of %u bytes refused (at most %u)", link,
                            unsigned(length), unsigned(TP_MESSAGE_MAX));
        return false;
    }
    // An empty request succeeds without sending anything or changing the state.
    if (length == 0) return true;
    // With remote frames switched on the data is neither needed nor copied, so null is accepted
    // only in that case.
    if (!tp->cp[CP15765_2_OFS_SENDREMOTEFRAME]) {
        if (!data) return false;
        memcpy(tp->buffer, data, length);
    }
    tp->msgLength = uint16_t(length);
    PDU_PutUserMsg_INFO(0, "%d %d TP layer accept request, TP_ubDataReq %d, requestmode %d ", link,
                        link, int(length), int(requestMode));
    if (getDefaultChannel(uint8_t(link)) != ch) return true;
    TpThreadContext* ctx = tp->ctx;
    if (!ctx) return false;
    // Held until return, so a thread taking this mutex does not see the channel between the
    // transmit and its change to UDS_STATE_PROCESS.
    ContextGuard g(ctx);
    TLChannelHandle* h = can_getContext(ctx->canContext);
    // The number the open gave: the slave link's slave numbers its channels itself, so it need
    // not be the CAN context's.
    const uint16_t number = ctx->channel;
    TLStatus r;
    // A functional request may be answered by several ECUs, so the layer gets the link's whole
    // URID table. It reads the entries as 32-bit words, which makes the layout of TLUridEntry part
    // of this call.
    if (isFunctional(uint8_t(link)))
        r = BICTransmitFunctionalTL(h, number, tp->config,
                                    reinterpret_cast<const uint32_t*>(tp->uridTable), tp->uridCount,
                                    tp->buffer, uint16_t(length));
    else
        r = BICTransmitMessageTL(h, number, tp->config, tp->buffer, uint16_t(length), nullptr, 0);
    // A failed transmit leaves msgLength set and the UDS state unchanged; success clears the
    // length and starts the processing state.
    if (r != TL_OK) {
        PDU_PutUserMsg_INFO(0, "%d %d message transmit failed (%X)", link, link, unsigned(r));
        return false;
    }
    PDU_PutUserMsg_INFO(0, "%d %d %d successful send", link, link, int(number));
    tp->msgLength = 0;
    tp->udsState = UDS_STATE_PROCESS;
    ctx->wake.set();
    return true;
}

// Fetches the outcome of a request once: the length of a response, PDU_IND_FAILURE for an error,
// or 0 when there is nothing to report. The output pointers may be null. Length, timestamp and
// identifier are preset to "none" on each call, while protErr is written only for an error.
uint16_t TP_ubUdsDataInd(uint16_t* length, ProtocolChannel* ch, uint16_t* protErr,
                         uint32_t* timestamp, uint32_t* receiveId) {
    TpChannel* tp = TP_pstState(ch);
    if (!tp) return 0;
    if (length) *length = 0;
    if (timestamp) *timestamp = TP_ID_NONE;
    if (receiveId) *receiveId = TP_ID_NONE;
    uint16_t result = 0;
    switch (tp->udsState) {
    // Returns directly, because falling through to the end would reset the state to idle and lose
    // the running request.
    case UDS_STATE_PROCESS:
        return 0;
    case UDS_STATE_READY:
        if (timestamp) *timestamp = tp->timestamp;
        if (receiveId) *receiveId = tp->rxId;
        if (length) *length = tp->rxLength;
        result = tp->rxLength;
        // Cleared so the same response is not reported again; its bytes stay in the buffer for
        // TP_pubRxData().
        tp->rxLength = 0;
        break;
    case UDS_STATE_ERROR:
        if (protErr) *protErr = tp->errorCode;
        PDU_PutUserMsg_INFO(0, "%d hCop=0x%02x RxID: 0x%x ERROR: occured error: %d", linkOf(ch),
                            unsigned(gethCop(uint8_t(linkOf(ch)))), unsigned(tp->rxId),
                            int(tp->errorCode));
        can_StopTxErrRetry(1, ch);
        if (length) *length = PDU_IND_FAILURE;
        result = PDU_IND_FAILURE;
        break;
    default:
        break;
    }
    // Reached after a result, an error or an idle look, so the next request starts from idle.
    tp->udsState = UDS_STATE_IDLE;
    return result;
}

// Picks the transmit mode from the link's parameters: 2 when they ask for functional tester
// present, otherwise 1. A null channel has no parameters to look up, so al stays null.
void TP_vTransmitUnconfirmed(ProtocolChannel* ch, const uint8_t* data, uint8_t length) {
    const uint8_t* al = ch ? PDU_GetAppParams(uint8_t(ch->link)) : nullptr;
    TP_uiTransmitUnconfirmed(data, length, ch, TP_bTesterPresentFunctional(al) ? 2 : 1);
}
