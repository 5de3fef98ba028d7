// A singly linked FIFO of records whose first field is the pointer to the next record, and the
// engine's debug print.
#pragma once
#include <cstdint>

struct queue_item {
    queue_item* next;
};

struct queue {
    queue_item* head;
    queue_item* tail;
    int32_t count;
};

void queueInit(queue* q);
// Never refuses an item; the per-link limit is its user's business.
void queuePut(queue* q, void* item);
void* queueGet(queue* q);
void* queueGetWithoutRemoving(queue* q);

// Debug print: levels 0 and below are written (to standard error), higher levels are not.
// Texts longer than 259 characters are cut.
void out(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
