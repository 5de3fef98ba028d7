// A received chunk as the entry of a link's primitive queue: the chunk channel's record with
// the primitive's run state beside it.
#pragma once
#include "qclchunk/qclComm.h"

#include <cstdint>

struct QclChunkRecord {
    QclChunkRecord* next; // first: the engine's queue links its items through it
    uint8_t* payload;     // owned by the record
    uint32_t length;
    int32_t sendCycles;
    uint32_t hCoP;
    uint8_t refCount;      // 1 queue only, 2 also the cyclic list
    uint32_t count;        // requests of this primitive sent so far
    uint16_t negRespCount; // negative responses received for this primitive
    uint8_t firstRun;
};

// One chunk into a new queue entry; QCL_OK with *record set, else the chunk channel's result
// with *record null.
int qclRecvChunk(CSocket* channel, QclChunkRecord** record, int mode);
void qclFreeChunkRecord(QclChunkRecord* record);
