// Cyclic primitives and cancel. A cyclic primitive's record is held by the link's queue and by
// its cyclic list, each holding one reference; whenever its cycle time has passed, the record
// goes to the queue tail again (taking a new queue reference). A record is freed only when its
// last reference is released.
#include "pdu_engine.h"

#include <cstdint>

namespace {

constexpr size_t COP_OFS_HCOP = 2;
constexpr size_t COP_OFS_CYCLE_TIME = 6;
constexpr uint32_t CANCEL_NOTHING_FOUND = 29; // the handle is neither queued nor cyclic

// The primitive handle of a queued record: bytes 2 to 5 of its message (a primitive or a
// ComParam command), else what the record was given.
uint32_t recordHandle(const QclChunkRecord* r) {
    if (r->payload && r->length >= COP_OFS_HCOP + 4)
        return VCI_uiGetBe32(r->payload + COP_OFS_HCOP);
    return r->hCoP;
}

QclChunkRecord* asRecord(queue_item* item) {
    return static_cast<QclChunkRecord*>(static_cast<void*>(item));
}

bool isQueued(const PduLink& l, uint32_t hCoP) {
    for (queue_item* it = l.primitiveQueue.head; it; it = it->next)
        if (recordHandle(asRecord(it)) == hCoP) return true;
    return false;
}

// Unlinks the first record after the head that carries the handle.
QclChunkRecord* unlinkAfterHead(queue& q, uint32_t hCoP) {
    if (!q.head) return nullptr;
    for (queue_item* prev = q.head; prev->next; prev = prev->next) {
        queue_item* it = prev->next;
        if (recordHandle(asRecord(it)) != hCoP) continue;
        prev->next = it->next;
        if (q.tail == it) q.tail = prev;
        --q.count;
        it->next = nullptr;
        return asRecord(it);
    }
    return nullptr;
}

bool headIsRunning(const PduLink& l) {
    // A tester present in flight means the head has not been started.
    if (l.rub_MsgSent == MSG_TP_SENT || l.rub_MsgSent == MSG_TP_WAIT_P3) return false;
    return l.rub_MsgSent != MSG_IDLE || l.waitTimer != PDU_TIMER_OFF || l.notFinished ||
           l.tempParamsActive;
}

// Returns the link to idle after its running primitive was cancelled: nothing of it may
// finish, time out or be reported later, and its temporary ComParams are undone.
void abandonRunningHead(uint8_t link) {
    PduLink& l = pdu_links[link];
    PDU_PutUserMsg_INFO(0,
                        "%d running hCoP=0x%02x (msg sent) will be canceled, prepare link, "
                        "Queue Counter: %d",
                        link, l.hCoP, int(l.primitiveQueue.count));
    prepareLink(link, true);
    l.waitTimer = PDU_TIMER_OFF;
    l.negRespCompletionTimer = PDU_TIMER_OFF;
    l.cyclicRespTimer = PDU_TIMER_OFF;
    l.ruw_ApplTimer = PDU_TIMER_OFF;
    l.negRespType = 0;
    if (l.ecuList) array_list_clear(l.ecuList);
    if (l.channels) {
        for (int32_t i = 0; i < l.channels->size; ++i) {
            auto* ch = static_cast<ProtocolChannel*>(l.channels->elements[i]);
            if (!ch) continue;
            resetProtocol(link, ch);
            prepareChannel(ch);
            ch->rub_SendMsg = SEND_NOTHING;
        }
    }
    l.rub_MsgSent = MSG_IDLE;
    l.p3MinApplied = 0;
    l.requestConfirmed = 0;
    l.notFinished = 0;
    l.isMultipleSuccess = 0;
    l.lastError = 0;
    if (l.tempParamsActive) {
        restoreComParamsFromShadow(link);
        PDU_SetComParams(link);
        l.tempParamsActive = 0;
    }
    l.hCoP = PDU_NO_HCOP;
}

} // namespace

bool insertCyclic(uint8_t link, QclChunkRecord* record) {
    PduLink& l = pdu_links[link];
    if (!record || !record->payload || record->length < COP_OFS_CYCLE_TIME + 4) return false;
    if (l.cyclicCount >= PDU_CYCLIC_MAX) return false;
    uint32_t cycle = VCI_uiGetBe32(record->payload + COP_OFS_CYCLE_TIME);
    l.cyclic[l.cyclicCount] = CyclicEntry{cycle, cycle, record, 0};
    ++l.cyclicCount;
    ++record->refCount; // the cyclic list's reference
    return true;
}

bool isCopInCyclicList(uint8_t link, uint32_t hCoP) {
    const PduLink& l = pdu_links[link];
    for (int i = 0; i < l.cyclicCount && i < PDU_CYCLIC_MAX; ++i)
        if (l.cyclic[i].record && recordHandle(l.cyclic[i].record) == hCoP) return true;
    return false;
}

QclChunkRecord* removeCyclicByIndex(uint8_t link, int index) {
    PduLink& l = pdu_links[link];
    if (index < 0 || index >= l.cyclicCount || index >= PDU_CYCLIC_MAX) return nullptr;
    QclChunkRecord* record = l.cyclic[index].record;
    int last = l.cyclicCount - 1;
    l.cyclic[index] = l.cyclic[last];
    l.cyclic[last] = CyclicEntry{};
    --l.cyclicCount;
    return record;
}

QclChunkRecord* removeCyclicByHandle(uint8_t link, uint32_t hCoP) {
    const PduLink& l = pdu_links[link];
    for (int i = 0; i < l.cyclicCount && i < PDU_CYCLIC_MAX; ++i)
        if (l.cyclic[i].record && recordHandle(l.cyclic[i].record) == hCoP)
            return removeCyclicByIndex(link, i);
    return nullptr;
}

bool decrementCycleTimer(uint8_t link) {
    PduLink& l = pdu_links[link];
    bool becameDue = false;
    for (int i = 0; i < l.cyclicCount && i < PDU_CYCLIC_MAX; ++i) {
        CyclicEntry& e = l.cyclic[i];
        if (e.remaining < 11)
            e.remaining = 0;
        else if (timerValid)
            e.remaining -= 10;
        if (e.remaining == 0) {
            e.due = 1;
            e.remaining = e.cycleTime;
            becameDue = true;
        }
    }
    return becameDue;
}

void PDU_vHandleCyclicCops(uint8_t link) {
    PduLink& l = pdu_links[link];
    decrementCycleTimer(link);
    for (int i = 0; i < l.cyclicCount && i < PDU_CYCLIC_MAX; ++i) {
        CyclicEntry& e = l.cyclic[i];
        // A cycle whose previous run is still queued waits until that run has left.
        if (!e.due || !e.record || isQueued(l, recordHandle(e.record))) continue;
        e.record->negRespCount = 0;
        e.record->count = 0;
        queuePut(&l.primitiveQueue, e.record);
        ++e.record->refCount; // the queue's reference, released when this run concludes
        e.due = 0;
    }
}

void incrementCycleCount() {}

void decrementCycleCount(uint8_t link, uint32_t hCoP, QclChunkRecord* record) {
    PduLink& l = pdu_links[link];
    if (l.cntSendCycles > 0) {
        --l.cntSendCycles;
        if (record) record->sendCycles = l.cntSendCycles;
    }
    if (l.cntSendCycles != 0) return;
    // The last cycle is out: the cyclic list lets go. The running queue entry keeps its own
    // reference, so the record lives until that run concludes.
    if (QclChunkRecord* cyclic = removeCyclicByHandle(link, hCoP)) PDU_vReleaseRecord(cyclic);
}

uint32_t PDU_CancelComPrimitive(uint8_t link, uint32_t hCoP) {
    PduLink& l = pdu_links[link];
    PDU_PutUserMsg_INFO(0, "%d hCop=0x%02x cancel comprimitive", link, hCoP);
    bool cancelled = false;
    while (QclChunkRecord* cyclic = removeCyclicByHandle(link, hCoP)) {
        PDU_vReleaseRecord(cyclic);
        cancelled = true;
    }

    // Every queued record of the handle goes, the running head included.
    for (;;) {
        auto* head = PDU_pstQueueHead(l);
        if (!head) break;
        QclChunkRecord* found = nullptr;
        if (recordHandle(head) == hCoP) {
            bool running = headIsRunning(l);
            found = static_cast<QclChunkRecord*>(queueGet(&l.primitiveQueue));
            if (running) abandonRunningHead(link);
        } else {
            found = unlinkAfterHead(l.primitiveQueue, hCoP);
        }
        if (!found) break;
        PDU_vReleaseRecord(found);
        cancelled = true;
        PDU_PutUserMsg_INFO(0, "%d %d Cop 0x%02x canceled, Queue Counter: %d",
                            int(can_getTimestamp()), link, hCoP, int(l.primitiveQueue.count));
    }
    if (cancelled && l.primitiveQueue.count > 0) runVTaskOnce(link);
    return cancelled ? uint32_t(VCI_ACK) : CANCEL_NOTHING_FOUND;
}
