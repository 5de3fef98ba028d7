// The layer's linear buffer: 50 bytes with a fill count and a lock of its own, in which the
// slave-link back-ends collect a block taken from a byte ring (tl_ring_buf.h).
#pragma once
#include "legacydrv/os_layer.h"

#include <cstdint>

constexpr uint16_t kLinBufCapacity = 50;

struct LinBuf {
    uint16_t fill;     // bytes held
    uint8_t* data;     // capacity bytes
    uint16_t capacity; // 50; 0 while the buffer has no data
    OSLock* lock;
};

// Fill 0, a new 50-byte buffer and a new lock (an earlier buffer and lock are released). On no
// memory the buffer is left without data (capacity 0).
void LinBufCreate(LinBuf* linear);
void LinBufReset(LinBuf* linear);
// Frees the data and the lock; capacity 0.
void LinBufFree(LinBuf* linear);
void LinBufLock(LinBuf* linear);
void LinBufUnlock(LinBuf* linear);
// Under the lock: appends min(n, capacity - fill) bytes; the count appended.
uint16_t LinBufWrite(LinBuf* linear, const uint8_t* data, uint16_t n);
// Under the lock: copies min(max, fill - offset) bytes from `offset` to `destination` and
// empties the buffer; returns fill - offset, which may exceed the count copied (0 when empty).
// An offset beyond the fill copies nothing, leaves the buffer as it is and returns 0.
uint16_t LinBufRead(LinBuf* linear, uint8_t* destination, uint16_t offset, uint16_t max);
// The buffer's data `offset` bytes on; null beyond the capacity.
uint8_t* LinBufAt(const LinBuf* linear, uint16_t offset);
