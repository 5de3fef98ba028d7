/*
 * Turns received chunks into queue entries that own their payload, and keeps one running total of
 * the bytes in budgeted entries.
 */
#include "chunk_record.h"

#include <new>

namespace {
uint64_t g_queuedBytes = 0;
} // namespace

bool PDU_bTakeQueueBudget(QclChunkRecord* record) {
    if (g_queuedBytes + record->length > PDU_QUEUE_BUDGET_BYTES) return false;
    g_queuedBytes += record->length;
    record->budgeted = 1;
    return true;
}

uint64_t PDU_uiQueuedBytes() {
    return g_queuedBytes;
}

int qclRecvChunk(CSocket* channel, QclChunkRecord** record, int mode) {
    *record = nullptr;
    QclChunk* chunk = nullptr;
    // The QclChunk argument selects the channel's overload, so this is no recursion.
    int r = qclRecvChunk(channel, &chunk, mode);
    if (r != QCL_OK) return r;
    QclChunkRecord* rec = new (std::nothrow) QclChunkRecord{};
    if (!rec) {
        qclFreeChunk(chunk);
        return QCL_ERROR;
    }
    // The entry takes the payload over; the chunk's own record goes.
    rec->payload = chunk->payload;
    rec->length = chunk->length;
    chunk->payload = nullptr;
    qclFreeChunk(chunk);
    *record = rec;
    return QCL_OK;
}

void qclFreeChunkRecord(QclChunkRecord* record) {
    if (!record) return;
    // Gives back exactly what was counted, so length must not change while the entry is budgeted.
    if (record->budgeted) g_queuedBytes -= record->length;
    qclReleaseDataChunk(record->payload);
    delete record;
}
