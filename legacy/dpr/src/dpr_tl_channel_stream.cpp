// The streamed transmit: a message whose bytes a protocol put into the channel's transmit ring,
// and the pump that sends the next message's bytes ahead while the channel waits for events.
#include "dpr_tl_channel_internal.h"

#include "legacydrv/tl_channel_events.h"

#include <algorithm>
#include <mutex>

namespace {

constexpr uint16_t kRing = TL_STREAM_RING_BYTES;

uint16_t advance(uint16_t position, uint16_t n) {
    return uint16_t((uint32_t(position) + n) % kRing);
}

struct Produced {
    const TLStreamState* stream;
    uint16_t from;
};

bool producerAhead(const TLACArea&, const void* c) {
    const auto* p = static_cast<const Produced*>(c);
    return TLStreamHeld(*p->stream, p->from) > 0;
}

// `n` ring bytes from `from` through the window, in two pieces where the ring ends.
bool sendRing(const TLACArea& area, const TLStreamState& s, uint16_t from, uint16_t n) {
    const uint16_t first = std::min<uint16_t>(n, uint16_t(kRing - from));
    if (!TLACWriteWindow(area, s.ring + from, first)) return false;
    return first == n || TLACWriteWindow(area, s.ring, uint16_t(n - first));
}

// The message's `length` bytes from `from` on, each once the producer has put it there.
TLStatus writeFromRing(const TLACArea& area, const TLStreamState& s, uint16_t from,
                       uint16_t length) {
    while (length) {
        const Produced p{&s, from};
        if (!TLACWaitFor(area, producerAhead, &p, "the stream's next bytes")) return TL_TIMEOUT;
        const uint16_t n = std::min({TLStreamHeld(s, from), length, uint16_t(kRing - from)});
        if (!TLACWriteWindow(area, s.ring + from, n)) return TL_TIMEOUT;
        from = advance(from, n);
        length = uint16_t(length - n);
    }
    return TL_OK;
}

// Up to TL_PUMP_CHUNKS chunks of what the producer has put behind the pump's position, while
// the job's total is not sent.
TLStatus pumpChunks(const TLACArea& area, TLStreamState& s, uint16_t* count) {
    for (uint16_t i = 0; i < TL_PUMP_CHUNKS && s.sent.load() < s.total.load(); ++i) {
        const uint16_t position = s.position.load();
        const uint16_t n =
            std::min({TLStreamHeld(s, position), uint16_t(s.total.load() - s.sent.load()),
                      uint16_t(DPR_CA_WINDOW_BYTES)});
        if (!n) break;
        if (!sendRing(area, s, position, n)) return TL_TIMEOUT;
        s.sent.store(uint16_t(s.sent.load() + n));
        s.position.store(advance(position, n));
        if (count) *count = uint16_t(*count + n);
    }
    return TL_OK;
}

// The pump until it has sent `length` bytes of the message (it has sent fewer).
TLStatus pumpUntilSent(const TLACArea& area, TLStreamState& s, uint16_t length) {
    s.total.store(length);
    while (s.sent.load() < length) {
        const Produced p{&s, s.position.load()};
        if (!TLACWaitFor(area, producerAhead, &p, "the stream's next bytes")) return TL_TIMEOUT;
        if (const TLStatus st = pumpChunks(area, s, nullptr)) return st;
        OSYield();
    }
    return TL_OK;
}

} // namespace

TLStatus TLACTransmitWithControlCode(TLChannelContext* channel, uint16_t number,
                                     const uint8_t* controlCode, const uint8_t* data,
                                     uint16_t length, uint16_t streamLength) {
    if (!TLACChannelCard(channel)) return TL_NOT_OFFERED; // the Quasar has no channel areas
    if (!TLACAreaOwned(channel, number)) return TL_NO_FREE_CHANNEL;
    if (length && !data) return TL_NOT_OFFERED;
    if (streamLength > TL_STREAM_MESSAGE_MAX) return TL_TOO_MUCH_DATA;
    TLACPreparedCode code;
    if (const TLStatus s = TLACPrepareCode(nullptr, controlCode, &code)) return s;
    TLStreamState& s = channel->stream;
    std::lock_guard<OSLock> window(s.lock);
    TLACDeviceLock lock(channel->device);
    const TLACArea area{channel, channel->device, number, TLACAreaBase(number), &lock};
    if (!TLACWaitChannelState(area, DPR_CA_IDLE)) return TL_TIMEOUT;
    TLClearEventBits(channel, TL_AREA_TRANSMIT_CLEARS);
    const uint16_t start = uint16_t(s.messageStart.load(std::memory_order_acquire) % kRing);
    if (s.pump.load() && s.end.load() == start && s.area.load() == number) {
        // The stream goes on: the pump sent this message's bytes, or some of them, ahead.
        if (s.sent.load() < streamLength) {
            if (const TLStatus st = pumpUntilSent(area, s, streamLength)) return st;
        } else if (s.sent.load() > streamLength) {
            area.write16(DPR_CA_CODE, streamLength);
            area.write8(DPR_CA_STATE, DPR_CA_CMD_STREAM);
            if (!TLACWaitCommandTaken(area, DPR_CA_CMD_STREAM)) return TL_TIMEOUT;
            s.position.store(advance(start, streamLength));
        }
        if (controlCode || length) {
            if (!TLACSetWindowMode(area, DPR_CA_MODE_ADD)) return TL_TIMEOUT;
            if (const TLStatus st = TLACWriteCodeAndData(area, code, data, length, nullptr, 0))
                return st;
        }
    } else {
        const bool streamed = s.pump.exchange(nullptr) != nullptr;
        if (!TLACFreshWindow(area, streamed)) return TL_TIMEOUT;
        if (const TLStatus st = TLACWriteCodeAndData(area, code, data, length, nullptr, 0))
            return st;
        if (const TLStatus st = writeFromRing(area, s, start, streamLength)) return st;
    }
    if (area.read8(DPR_CA_MODE) == DPR_CA_MODE_RECEIVE &&
        !TLACSetWindowMode(area, DPR_CA_MODE_LEAVE))
        return TL_TIMEOUT;
    area.write8(DPR_CA_STATE, DPR_CA_CMD_MESSAGE);
    if (!TLACWaitCommandTaken(area, DPR_CA_CMD_MESSAGE)) return TL_TIMEOUT;
    // The next message starts behind this one.
    const uint16_t end = advance(start, streamLength);
    s.read.store(end, std::memory_order_release);
    s.messageStart.store(end, std::memory_order_release);
    // A frame channel's message with data of its own starts no stream.
    if (code.setupElement != TLCC_FRAME_CHANNEL || length == 0) {
        if (!s.pump.load()) {
            s.toggle.store(0);
            s.position.store(end);
            s.area.store(number);
            s.pump.store(TLACStreamPump);
        }
        s.toggle.store(uint16_t(s.toggle.load() ^ 1));
        s.sent.store(0);
        s.total.store(streamLength);
        s.end.store(s.position.load());
    }
    return TLACSetWindowMode(area, uint8_t(DPR_CA_MODE_TOGGLE_1 + s.toggle.load())) ? TL_OK
                                                                                    : TL_TIMEOUT;
}

TLStatus TLACStreamPump(TLChannelContext* channel, uint16_t* count) {
    if (!TLACChannelCard(channel)) return TL_NOT_OFFERED;
    TLStreamState& s = channel->stream;
    // Another operation has the channel's window: a transmit sends what is due itself.
    if (!s.lock.tryEnter()) return TL_OK;
    std::lock_guard<OSLock> window(s.lock, std::adopt_lock);
    if (!s.pump.load()) return TL_OK;
    const uint16_t number = s.area.load();
    if (!TLACAreaOwned(channel, number)) {
        s.pump.store(nullptr);
        return TL_OK;
    }
    TLACDeviceLock lock(channel->device);
    const TLACArea area{channel, channel->device, number, TLACAreaBase(number), &lock};
    return pumpChunks(area, s, count);
}
