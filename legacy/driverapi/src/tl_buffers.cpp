#include "legacydrv/tl_ring_buf.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

bool usable(const RingBuf* ring) {
    return ring && ring->data && ring->size > 0 && ring->write < ring->size &&
           ring->read < ring->size;
}

// Copies n bytes out of the ring from `from` on, in at most two pieces.
void copyOut(const RingBuf* ring, uint16_t from, uint8_t* to, uint16_t n) {
    const uint16_t first = std::min<uint16_t>(n, uint16_t(ring->size - from));
    std::memcpy(to, ring->data + from, first);
    std::memcpy(to + first, ring->data, n - first);
}

uint16_t advanced(const RingBuf* ring, uint16_t index, uint16_t n) {
    return uint16_t((uint32_t(index) + n) % ring->size);
}

} // namespace

// ---- byte ring ----

void RingBufInit(RingBuf* ring, uint16_t size) {
    if (!ring) return;
    OSFree(ring->data);
    const uint16_t bytes = size ? size : 1;
    ring->data = static_cast<uint8_t*>(OSMalloc(bytes));
    ring->size = ring->data ? bytes : 0;
    RingBufClear(ring);
}

void RingBufClear(RingBuf* ring) {
    if (!ring) return;
    ring->write = 0;
    ring->read = 0;
    ring->owner = 0;
}

void RingBufFree(RingBuf* ring) {
    if (!ring) return;
    OSFree(ring->data);
    ring->data = nullptr;
    ring->size = 0;
    ring->write = 0;
    ring->read = 0;
}

uint16_t RingBufCount(const RingBuf* ring) {
    if (!usable(ring)) return 0;
    return uint16_t((uint32_t(ring->write) + ring->size - ring->read) % ring->size);
}

uint16_t RingBufRoom(const RingBuf* ring) {
    if (!usable(ring)) return 0;
    return uint16_t(ring->size - RingBufCount(ring) - 1);
}

uint16_t RingBufWrite(RingBuf* ring, const uint8_t* data, uint16_t n) {
    if (!usable(ring) || !data) return 0;
    n = std::min(n, RingBufRoom(ring));
    const uint16_t first = std::min<uint16_t>(n, uint16_t(ring->size - ring->write));
    std::memcpy(ring->data + ring->write, data, first);
    std::memcpy(ring->data, data + first, n - first);
    ring->write = advanced(ring, ring->write, n);
    return n;
}

uint16_t RingBufRead(RingBuf* ring, uint16_t max, uint8_t* buffer, uint16_t flags) {
    if (!usable(ring) || !buffer) return 0;
    const uint16_t n = std::min(max, RingBufCount(ring));
    copyOut(ring, ring->read, buffer, n);
    if (!(flags & kRingBufPeek)) ring->read = advanced(ring, ring->read, n);
    return n;
}

void RingBufSkip(RingBuf* ring, uint16_t n) {
    if (!usable(ring)) return;
    ring->read = advanced(ring, ring->read, std::min(n, RingBufCount(ring)));
}

uint16_t RingBufTransfer(RingBuf* source, RingBuf* destination, uint16_t max) {
    if (!usable(source) || !usable(destination) || source == destination) return 0;
    const uint16_t n = std::min({RingBufCount(source), RingBufRoom(destination), max});
    // In runs that wrap on neither side.
    for (uint16_t moved = 0; moved < n;) {
        const uint16_t run = std::min({uint16_t(n - moved), uint16_t(source->size - source->read),
                                       uint16_t(destination->size - destination->write)});
        std::memcpy(destination->data + destination->write, source->data + source->read, run);
        source->read = advanced(source, source->read, run);
        destination->write = advanced(destination, destination->write, run);
        moved = uint16_t(moved + run);
    }
    return n;
}

uint16_t RingBufReadBlock(RingBuf* ring, LinBuf* linear, uint16_t n) {
    if (!usable(ring) || !linear || !linear->data || RingBufCount(ring) < n) return 0;
    const uint16_t room = linear->fill < linear->capacity ? linear->capacity - linear->fill : 0;
    const uint16_t copied = std::min(n, uint16_t(room));
    copyOut(ring, ring->read, linear->data + linear->fill, copied);
    ring->read = advanced(ring, ring->read, n);
    linear->fill = uint16_t(linear->fill + copied);
    return n;
}

// ---- linear buffer ----

void LinBufCreate(LinBuf* linear) {
    if (!linear) return;
    LinBufFree(linear);
    linear->data = static_cast<uint8_t*>(OSMalloc(kLinBufCapacity));
    linear->lock = OSCreateLock();
    if (!linear->data || !linear->lock) {
        LinBufFree(linear);
        return;
    }
    linear->capacity = kLinBufCapacity;
}

void LinBufReset(LinBuf* linear) {
    if (linear) linear->fill = 0;
}

void LinBufFree(LinBuf* linear) {
    if (!linear) return;
    OSFree(linear->data);
    OSDeleteLock(linear->lock);
    linear->data = nullptr;
    linear->lock = nullptr;
    linear->fill = 0;
    linear->capacity = 0;
}

void LinBufLock(LinBuf* linear) {
    if (linear) OSEnterLock(linear->lock);
}

void LinBufUnlock(LinBuf* linear) {
    if (linear) OSLeaveLock(linear->lock);
}

uint16_t LinBufWrite(LinBuf* linear, const uint8_t* data, uint16_t n) {
    if (!linear || !linear->data || !linear->lock || !data) return 0;
    std::lock_guard<OSLock> g(*linear->lock);
    const uint16_t room = linear->fill < linear->capacity ? linear->capacity - linear->fill : 0;
    n = std::min(n, room);
    std::memcpy(linear->data + linear->fill, data, n);
    linear->fill = uint16_t(linear->fill + n);
    return n;
}

uint16_t LinBufRead(LinBuf* linear, uint8_t* destination, uint16_t offset, uint16_t max) {
    if (!linear || !linear->data || !linear->lock) return 0;
    std::lock_guard<OSLock> g(*linear->lock);
    const uint16_t fill = std::min(linear->fill, linear->capacity);
    if (offset > fill) return 0;
    const uint16_t held = uint16_t(fill - offset);
    if (destination) std::memcpy(destination, linear->data + offset, std::min(max, held));
    linear->fill = 0;
    return held;
}

uint8_t* LinBufAt(const LinBuf* linear, uint16_t offset) {
    if (!linear || !linear->data || offset > linear->capacity) return nullptr;
    return linear->data + offset;
}
