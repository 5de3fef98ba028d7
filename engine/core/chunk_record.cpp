#include "chunk_record.h"

#include <new>

int qclRecvChunk(CSocket* channel, QclChunkRecord** record, int mode) {
    *record = nullptr;
    QclChunk* chunk = nullptr;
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
    qclReleaseDataChunk(record->payload);
    delete record;
}
