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
    uint8_t budgeted; // its bytes count against the queued-bytes budget until it is freed
};

// All link queues together hold at most this many payload bytes (the VCI has little memory);
// a primitive beyond it is refused like one for a full queue.
constexpr uint64_t PDU_QUEUE_BUDGET_BYTES = 4u << 20;

// Counts the record's payload against the budget; false (nothing counted) when it would not fit.
bool PDU_bTakeQueueBudget(QclChunkRecord* record);
uint64_t PDU_uiQueuedBytes();

// One chunk into a new queue entry; QCL_OK with *record set, else the chunk channel's result
// with *record null.
int qclRecvChunk(CSocket* channel, QclChunkRecord** record, int mode);
void qclFreeChunkRecord(QclChunkRecord* record);
