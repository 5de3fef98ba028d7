/*
 * Keeps a byte ring per channel. TLStreamBeginMessage discards what is held by moving the read
 * position and message start up to the write position, and TLStreamWrite appends from there. The
 * bytes are copied before the write position is stored with release, so a reader that acquires it
 * through TLStreamHeld also sees them.
 */
#include "legacydrv/tl_stream.h"

#include "legacydrv/tl_contexts.h"

#include <algorithm>
#include <cstring>

uint16_t TLStreamHeld(const TLStreamState& stream, uint16_t from) {
    const uint16_t write = stream.write.load(std::memory_order_acquire);
    if (write >= TL_STREAM_RING_BYTES || from >= TL_STREAM_RING_BYTES) return 0;
    // Adding the ring size first keeps the difference positive after a wrap: in a ring of 100,
    // write 5 and from 95 give 10.
    return uint16_t((write + TL_STREAM_RING_BYTES - from) % TL_STREAM_RING_BYTES);
}

void TLStreamBeginMessage(TLChannelContext* channel) {
    if (!channel) return;
    TLStreamState& s = channel->stream;
    const uint16_t write = s.write.load(std::memory_order_relaxed);
    s.read.store(write, std::memory_order_release);
    s.messageStart.store(write, std::memory_order_release);
}

uint16_t TLStreamWrite(TLChannelContext* channel, const uint8_t* data, uint16_t length) {
    if (!channel || (length && !data)) return 0;
    TLStreamState& s = channel->stream;
    uint16_t write = s.write.load(std::memory_order_relaxed);
    const uint16_t room =
        uint16_t(TL_STREAM_MESSAGE_MAX - TLStreamHeld(s, s.read.load(std::memory_order_acquire)));
    // Excess bytes are dropped, so callers must compare the result with length.
    const uint16_t n = std::min(length, room);
    for (uint16_t done = 0; done < n;) {
        const uint16_t piece = std::min<uint16_t>(n - done, TL_STREAM_RING_BYTES - write);
        std::memcpy(s.ring + write, data + done, piece);
        done = uint16_t(done + piece);
        write = uint16_t((write + piece) % TL_STREAM_RING_BYTES);
    }
    s.write.store(write, std::memory_order_release);
    return n;
}
