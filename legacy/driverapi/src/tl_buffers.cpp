/*
 * Moves bytes through two kinds of buffer: a ring shared without a lock by one writing and one
 * reading side, and a linear buffer whose writes and reads take its own lock. In the ring the
 * writer advances only the write index and the reader only the read index, each after its copying
 * is done. Equal indexes mean empty, so one byte of the storage always stays unused. Init, clear
 * and free touch both indexes and must not run while either side is at work.
 */
#include "legacydrv/tl_ring_buf.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

// Used for the other side's index. It pairs with that side's release store, so the bytes copied
// before the store are visible once the new index is.
constexpr auto kAcquire = std::memory_order_acquire;
constexpr auto kRelease = std::memory_order_release;
constexpr auto kOwn = std::memory_order_relaxed; // a side's own index

// A size above zero also keeps the modulo in held() and advanced() from dividing by zero.
bool usable(const RingBuf* ring) {
    return ring && ring->data && ring->size > 0;
}

// An index as a side reads it; kBroken for one at or beyond the size (a ring its owner broke),
// which the operations treat as an unusable ring.
constexpr uint16_t kBroken = 0xFFFF;
uint16_t indexOf(const RingBuf* ring, const std::atomic<uint16_t>& index, std::memory_order order) {
    // The index is loaded once, so the value tested is the value used. kBroken cannot be a real
    // index: the size is at most 65535, which makes 65534 the highest one.
    const uint16_t i = index.load(order);
    return i < ring->size ? i : kBroken;
}
bool broken(uint16_t a, uint16_t b) {
    return a == kBroken || b == kBroken;
}

// The size is added before subtracting so that a wrapped write index gives no negative count: with
// size 8, write 2 and read 6, (2 + 8 - 6) % 8 is 4. The result is at most size - 1.
uint16_t held(const RingBuf* ring, uint16_t write, uint16_t read) {
    return uint16_t((uint32_t(write) + ring->size - read) % ring->size);
}

// Copies n bytes out of the ring from `from` on, in at most two pieces.
void copyOut(const RingBuf* ring, uint16_t from, uint8_t* to, uint16_t n) {
    // With size 8, from 6 and n 5, the first piece is the 2 bytes up to the end and the second the
    // 3 bytes at the start. Without a wrap the second piece has length 0.
    const uint16_t first = std::min<uint16_t>(n, uint16_t(ring->size - from));
    std::memcpy(to, ring->data + from, first);
    std::memcpy(to + first, ring->data, n - first);
}

// The sum is made in 32 bits, since index plus n can pass 65535 in a large ring.
uint16_t advanced(const RingBuf* ring, uint16_t index, uint16_t n) {
    return uint16_t((uint32_t(index) + n) % ring->size);
}

} // namespace

// ---- byte ring ----

void RingBufInit(RingBuf* ring, uint16_t size) {
    if (!ring) return;
    // Storage from an earlier init is released first, so data must be null or come from OSMalloc
    // when this is called; a ring with an unset pointer must not be passed.
    OSFree(ring->data);
    // Size 0 becomes a one-byte ring, which is usable but has room for nothing, because one byte
    // is kept free.
    const uint16_t bytes = size ? size : 1;
    ring->data = static_cast<uint8_t*>(OSMalloc(bytes));
    // After a failed allocation the size is 0, usable() is false and the operations return 0
    // instead of touching the null pointer.
    ring->size = ring->data ? bytes : 0;
    RingBufClear(ring);
}

void RingBufClear(RingBuf* ring) {
    if (!ring) return;
    ring->write.store(0, kRelease);
    ring->read.store(0, kRelease);
    ring->owner = 0;
}

void RingBufFree(RingBuf* ring) {
    if (!ring) return;
    OSFree(ring->data);
    // With data null and size 0 a freed ring counts as unusable, and it can be initialised again.
    ring->data = nullptr;
    ring->size = 0;
    ring->write.store(0);
    ring->read.store(0);
}

// Both indexes are loaded with acquire, so either side may ask. The count is a snapshot that the
// other side can change at once.
uint16_t RingBufCount(const RingBuf* ring) {
    if (!usable(ring)) return 0;
    const uint16_t write = indexOf(ring, ring->write, kAcquire);
    const uint16_t read = indexOf(ring, ring->read, kAcquire);
    return broken(write, read) ? 0 : held(ring, write, read);
}

uint16_t RingBufRoom(const RingBuf* ring) {
    if (!usable(ring)) return 0;
    const uint16_t write = indexOf(ring, ring->write, kAcquire);
    const uint16_t read = indexOf(ring, ring->read, kAcquire);
    // The 1 is the byte kept free: an empty ring of size 8 has room for 7. If all 8 were filled,
    // the indexes would be equal and the ring would look empty.
    return broken(write, read) ? 0 : uint16_t(ring->size - held(ring, write, read) - 1);
}

uint16_t RingBufWrite(RingBuf* ring, const uint8_t* data, uint16_t n) {
    if (!usable(ring) || !data) return 0;
    const uint16_t write = indexOf(ring, ring->write, kOwn);
    const uint16_t read = indexOf(ring, ring->read, kAcquire);
    if (broken(write, read)) return 0;
    // Writes what fits and returns that count. With size 8, write 6, read 4 and n 7, 2 bytes are
    // held and 5 fit: 2 go to the end, 3 to the start, and the write index becomes 3.
    n = std::min(n, uint16_t(ring->size - held(ring, write, read) - 1));
    const uint16_t first = std::min<uint16_t>(n, uint16_t(ring->size - write));
    std::memcpy(ring->data + write, data, first);
    std::memcpy(ring->data, data + first, n - first);
    // Stored only after both copies; an earlier store would let the reader take bytes not yet
    // written.
    ring->write.store(advanced(ring, write, n), kRelease);
    return n;
}

uint16_t RingBufRead(RingBuf* ring, uint16_t max, uint8_t* buffer, uint16_t flags) {
    if (!usable(ring) || !buffer) return 0;
    const uint16_t read = indexOf(ring, ring->read, kOwn);
    const uint16_t write = indexOf(ring, ring->write, kAcquire);
    if (broken(write, read)) return 0;
    const uint16_t n = std::min(max, held(ring, write, read));
    copyOut(ring, read, buffer, n);
    // A peek leaves the read index alone, so the same bytes come again next time. Otherwise the
    // store frees their space for the writer and must follow the copy.
    if (!(flags & kRingBufPeek)) ring->read.store(advanced(ring, read, n), kRelease);
    return n;
}

void RingBufSkip(RingBuf* ring, uint16_t n) {
    if (!usable(ring)) return;
    const uint16_t read = indexOf(ring, ring->read, kOwn);
    const uint16_t write = indexOf(ring, ring->write, kAcquire);
    if (broken(write, read)) return;
    // Clipped to what is held, so the read index never passes the write index.
    ring->read.store(advanced(ring, read, std::min(n, held(ring, write, read))), kRelease);
}

// The caller acts as the reader of source and the writer of destination at once, so no other
// thread may hold either of those roles during the call.
uint16_t RingBufTransfer(RingBuf* source, RingBuf* destination, uint16_t max) {
    if (!usable(source) || !usable(destination) || source == destination) return 0;
    uint16_t read = indexOf(source, source->read, kOwn);
    uint16_t write = indexOf(destination, destination->write, kOwn);
    const uint16_t sourceWrite = indexOf(source, source->write, kAcquire);
    const uint16_t destinationRead = indexOf(destination, destination->read, kAcquire);
    if (broken(read, sourceWrite) || broken(write, destinationRead)) return 0;
    const uint16_t inSource = held(source, sourceWrite, read);
    const uint16_t room =
        uint16_t(destination->size - held(destination, write, destinationRead) - 1);
    const uint16_t n = std::min({inSource, room, max});
    // In runs that wrap on neither side.
    for (uint16_t moved = 0; moved < n;) {
        // Both rings of size 8, read 6, write 5 and n 5 give runs of 2, 1 and 2, ending at read 3
        // and write 2. Each run is at least one byte, since both indexes lie below their sizes, so
        // the loop ends.
        const uint16_t run = std::min({uint16_t(n - moved), uint16_t(source->size - read),
                                       uint16_t(destination->size - write)});
        std::memcpy(destination->data + write, source->data + read, run);
        read = advanced(source, read, run);
        write = advanced(destination, write, run);
        moved = uint16_t(moved + run);
    }
    // Both indexes are published once, after all runs: the destination's reader sees the whole
    // transfer together, and the source's writer gets the space only when the bytes are out of it.
    destination->write.store(write, kRelease);
    source->read.store(read, kRelease);
    return n;
}

// Takes n bytes off the ring or, if fewer are held, none. The linear buffer gets as many as it has
// room for, and its fill shows how many; the return value counts what left the ring. Its lock is
// not taken here.
uint16_t RingBufReadBlock(RingBuf* ring, LinBuf* linear, uint16_t n) {
    if (!usable(ring) || !linear || !linear->data) return 0;
    const uint16_t read = indexOf(ring, ring->read, kOwn);
    const uint16_t write = indexOf(ring, ring->write, kAcquire);
    if (broken(write, read) || held(ring, write, read) < n) return 0;
    // A fill beyond the capacity gives no room instead of a difference that wraps to a large
    // number.
    const uint16_t room = linear->fill < linear->capacity ? linear->capacity - linear->fill : 0;
    const uint16_t copied = std::min(n, uint16_t(room));
    copyOut(ring, read, linear->data + linear->fill, copied);
    ring->read.store(advanced(ring, read, n), kRelease);
    linear->fill = uint16_t(linear->fill + copied);
    return n;
}

// ---- linear buffer ----

void LinBufCreate(LinBuf* linear) {
    if (!linear) return;
    // Whatever the structure held is released first, so it must be zeroed or already in use before
    // the first call.
    LinBufFree(linear);
    linear->data = static_cast<uint8_t*>(OSMalloc(kLinBufCapacity));
    linear->lock = OSCreateLock();
    if (!linear->data || !linear->lock) {
        LinBufFree(linear);
        return;
    }
    // Set only when both the storage and the lock exist; in the failure path above, LinBufFree has
    // left the capacity at 0.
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
    // Held until return, so the room computed next still applies when the bytes are copied and the
    // fill moves on.
    std::lock_guard<OSLock> g(*linear->lock);
    const uint16_t room = linear->fill < linear->capacity ? linear->capacity - linear->fill : 0;
    n = std::min(n, room);
    std::memcpy(linear->data + linear->fill, data, n);
    linear->fill = uint16_t(linear->fill + n);
    return n;
}

// Returns how many bytes lie from offset on, copies at most max of them and empties the buffer.
// With fill 10, offset 4 and max 3, it copies 3 bytes, returns 6 and leaves the fill at 0. A null
// destination copies nothing but still empties; an offset beyond the fill returns 0 and leaves the
// content.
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
    // An offset equal to the capacity is allowed and gives the pointer just past the storage,
    // which may be compared with but not read or written.
    if (!linear || !linear->data || offset > linear->capacity) return nullptr;
    return linear->data + offset;
}
