/*
 * Links records through their own first field, so the queue allocates nothing and a record must
 * stay alive until it is taken out. queueInit must run before the other calls.
 */
#include "tool.h"

#include <cstdarg>
#include <cstdio>

void queueInit(queue* q) {
    q->head = nullptr;
    q->tail = nullptr;
    q->count = 0;
}

void queuePut(queue* q, void* item) {
    queue_item* it = static_cast<queue_item*>(item);
    it->next = nullptr;
    if (q->tail)
        q->tail->next = it;
    else
        q->head = it;
    q->tail = it;
    ++q->count;
}

void* queueGetWithoutRemoving(queue* q) {
    if (!q || q->count < 1 || !q->head) return nullptr;
    return q->head;
}

void* queueGet(queue* q) {
    queue_item* it = static_cast<queue_item*>(queueGetWithoutRemoving(q));
    if (!it) return nullptr;
    q->head = it->next;
    // Without clearing tail here, the next queuePut would link behind a record already handed out.
    if (!q->head) q->tail = nullptr;
    --q->count;
    return it;
}

void out(int level, const char* fmt, ...) {
    if (level > 0) return;
    char text[260];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    fputs(text, stderr);
}
