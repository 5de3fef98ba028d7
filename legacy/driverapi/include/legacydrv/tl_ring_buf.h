// The layer's byte ring, for the slave-link streams and the PC-side rings. It holds
// (write - read) mod size bytes and never more than size - 1, so a full ring differs from an
// empty one. A ring has no lock: one writer and one reader thread. The writer moves only the
// write index and publishes it (release) after the bytes; the reader moves only the read index
// and publishes it after it has copied the bytes out, so each side reads the other's index
// (acquire) and sees the bytes it covers. The owners serialise anything else (RingBufInit,
// RingBufClear, RingBufFree while neither side runs).
#pragma once
#include "legacydrv/tl_lin_buf.h"

#include <atomic>
#include <cstdint>

struct RingBuf {
    std::atomic<uint16_t> write;
    std::atomic<uint16_t> read;
    uint8_t* data;
    uint16_t size;  // bytes; 0 while the ring has no data
    uint32_t owner; // free for the owner's use; cleared by RingBufInit and RingBufClear
};

// A bit of RingBufRead's flags: copy without moving the read index.
constexpr uint16_t kRingBufPeek = 0x0001;

// A new buffer of `size` bytes (1 when 0), an earlier one released; indices and owner 0. On no
// memory the ring is left without data (size 0).
void RingBufInit(RingBuf* ring, uint16_t size);
// Indices and owner 0; the data stays.
void RingBufClear(RingBuf* ring);
void RingBufFree(RingBuf* ring);
uint16_t RingBufCount(const RingBuf* ring);
// Room for a write: size - held - 1.
uint16_t RingBufRoom(const RingBuf* ring);
// Appends up to n bytes, at most the room; the count written.
uint16_t RingBufWrite(RingBuf* ring, const uint8_t* data, uint16_t n);
// Copies up to max held bytes; with kRingBufPeek the read index stays. The count copied.
uint16_t RingBufRead(RingBuf* ring, uint16_t max, uint8_t* buffer, uint16_t flags);
// Drops up to n held bytes (more than are held empties the ring).
void RingBufSkip(RingBuf* ring, uint16_t n);
// Moves min(held in source, room in destination, max) bytes; the count.
uint16_t RingBufTransfer(RingBuf* source, RingBuf* destination, uint16_t max);
// Only when at least n bytes are held: copies them behind the linear buffer's fill as far as
// its capacity allows (the rest of the block is dropped), moves the ring on by n and the fill
// by the count copied, and returns n; else 0 and nothing moves. It does not take the linear
// buffer's lock: its caller holds it.
uint16_t RingBufReadBlock(RingBuf* ring, LinBuf* linear, uint16_t n);
