// The Osprey transport layer's transmits: frames and messages in frames of 250 payload bytes,
// and the streamed transmit of a channel's stream ring.
#include "legacyosprey/tld_transport.h"

#include "tld_command.h"

#include "legacydrv/tl_channel_events.h"
#include "legacydrv/tl_control_code.h"

#include <algorithm>
#include <cstring>

using namespace tld;

namespace {

constexpr uint16_t kHeadBytes = 5; // slave channel, mode, code length, u16 total
// With the 5 head bytes a full piece makes 245, so it goes out in a single frame.
constexpr uint16_t kPumpPiece = 240;
// The stream modes have the stream's alternating bit added, so each covers two values: 9 or 10 for
// the length, 7 or 8 for the end, 133 or 134 for a first piece and 5 or 6 for a later one.
constexpr uint8_t kModeLength = 9;
constexpr uint8_t kModeEnd = 7;
constexpr uint8_t kModeFirstPiece = 133;
constexpr uint8_t kModePiece = 5;
constexpr uint16_t kSetupOpenBracket = 40;

// Null means that the channel cannot stream: no Osprey device, no streams or a number past the
// last one. A null channel ends at the device lookup, before it is dereferenced.
TLDChannelStream* streamOf(TLChannelContext* channel) {
    TLDDevice* d = TLDDeviceOfChannel(channel);
    if (!d || !d->streams || channel->channelNumber >= d->streamCount) return nullptr;
    return &d->streams[channel->channelNumber];
}

uint16_t streamedOf(TLDDevice* d, const TLDChannelStream* s) {
    OSEnterLock(&d->transmitLock);
    const uint16_t n = s->streamed;
    OSLeaveLock(&d->transmitLock);
    return n;
}

uint16_t wrap(uint32_t position) {
    return uint16_t(position % TLD_STREAM_RING_BYTES);
}

// One transmit: the head and the two parts packed into frames of at most 250 payload bytes,
// the new-command flag only on the first, all within 10,000 ms.
struct Transmit {
    uint8_t type;
    uint8_t mode;
    const uint8_t* code; // parsed already
    uint16_t codeLength;
    const uint8_t* data;
    uint16_t length;
    const uint8_t* data2;
    uint16_t length2;
};

// The caller must have checked that the channel has an Osprey device, and must have left
// transmitLock. The lock is kept here from the first frame to the last so that two transmits do
// not mix their frames.
TLStatus send(TLChannelContext* channel, uint16_t slaveChannel, const Transmit& t) {
    TLDDevice* d = TLDDeviceOfChannel(channel);
    const uint32_t total = uint32_t(t.length) + t.length2;
    if (total > 0xFFFF) return TL_TOO_MUCH_DATA;
    if (slaveChannel > 0xFF) return TL_BLOCKED;
    uint8_t head[kHeadBytes + TL_CONTROL_CODE_MAX + 1] = {
        uint8_t(slaveChannel), t.mode, uint8_t(t.codeLength), uint8_t(total), uint8_t(total >> 8)};
    if (t.codeLength) std::memcpy(head + kHeadBytes, t.code, t.codeLength);
    const struct {
        const uint8_t* p;
        uint32_t n;
    } parts[3] = {
        {head, uint32_t(kHeadBytes + t.codeLength)}, {t.data, t.length}, {t.data2, t.length2}};

    OSStopwatch sw;
    OSStopwatchStart(&sw);
    OSEnterLock(&d->transmitLock);
    TLStatus result = TL_OK;
    int part = 0;
    uint32_t offset = 0;
    bool first = true;
    for (;;) {
        // Skipping empty parts here, before the end test, keeps a message that exactly fills a
        // frame from being followed by an empty one. The head always has bytes, so a transmit
        // without data still sends one frame.
        while (part < 3 && offset == parts[part].n) { // a part done, or one without bytes
            ++part;
            offset = 0;
        }
        if (part == 3 && !first) break;
        uint8_t frame[TLD_FRAME_BYTES];
        uint32_t n = 0;
        // The parts run on across frame borders: 5 head bytes, 3 of code and 300 of data make 308,
        // sent as 250 and 58.
        while (part < 3 && n < TLD_FRAME_BYTES) {
            const uint32_t take = std::min(parts[part].n - offset, TLD_FRAME_BYTES - n);
            if (take) std::memcpy(frame + n, parts[part].p + offset, take);
            n += take;
            offset += take;
            if (offset == parts[part].n) {
                ++part;
                offset = 0;
            }
        }
        // The limit covers the whole message, so a frame gets what the earlier ones left of it.
        const uint32_t spent = OSStopwatchElapsed(&sw);
        if (spent >= TLD_COMMAND_LIMIT_MS) {
            result = TL_TIMEOUT;
            break;
        }
        Request q{d, t.type, frame, n, nullptr, 0};
        q.limitMs = TLD_COMMAND_LIMIT_MS - spent;
        q.abortChannel = channel;
        q.heldLock = &d->transmitLock;
        q.fresh = first;
        first = false;
        if (run(q) != SIO_OK) {
            result = TL_TIMEOUT;
            break;
        }
    }
    OSLeaveLock(&d->transmitLock);
    return result;
}

TLStatus transmit(TLChannelContext* channel, uint16_t slaveChannel, uint8_t type,
                  const uint8_t* controlCode, const uint8_t* data, uint16_t length,
                  const uint8_t* data2, uint16_t length2) {
    // Arguments and code are checked before anything changes, so a refused transmit leaves the
    // stream and the events as they were.
    TLDDevice* d = TLDDeviceOfChannel(channel);
    if (!d || !channel->card) return TL_NOT_FOR_LETTER;
    if (!TLSpanValid(data, length) || !TLSpanValid(data2, length2)) return TL_NOT_FOR_LETTER;
    uint8_t code[TL_CONTROL_CODE_MAX + 1];
    uint16_t codeLength = 0;
    if (parseCode(controlCode, code, &codeLength) != TL_OK) return TL_BAD_CONTROL_CODE;
    TLDChannelStream* s = streamOf(channel);
    // An ordinary transmit ends streaming, so the next TLDTransmitWithControlCode sends its
    // message whole instead of relying on the pump.
    if (s) s->pump = nullptr;
    // A new message's events start from an empty list.
    TLResetChannelEvents(channel, slaveChannel);
    const TLStatus r =
        send(channel, slaveChannel,
             {type, TLD_MODE_TRANSMIT, code, codeLength, data, length, data2, length2});
    if (r == TL_OK) TLClearEventBits(channel, TLD_TRANSMIT_CLEARS);
    return r;
}

} // namespace

TLStatus TLDTransmitFrame(TLChannelContext* channel, uint16_t slaveChannel,
                          const uint8_t* controlCode, const uint8_t* data, uint16_t length,
                          const uint8_t* data2, uint16_t length2) {
    return transmit(channel, slaveChannel, kTypeFrame, controlCode, data, length, data2, length2);
}

TLStatus TLDTransmitMessage(TLChannelContext* channel, uint16_t slaveChannel,
                            const uint8_t* controlCode, const uint8_t* data, uint16_t length,
                            const uint8_t* data2, uint16_t length2) {
    return transmit(channel, slaveChannel, kTypeTransmit, controlCode, data, length, data2,
                    length2);
}

// ---- the streamed transmit ----

void TLDStreamBeginMessage(TLChannelContext* channel) {
    TLDChannelStream* s = streamOf(channel);
    if (!s) return;
    TLDDevice* d = TLDDeviceOfChannel(channel);
    OSEnterLock(&d->transmitLock);
    // The base marks where the coming message's bytes start in the ring, so this call must come
    // before they are written. TLDTransmitWithControlCode compares it with the position the pump
    // was set up for.
    s->base = s->write;
    OSLeaveLock(&d->transmitLock);
}

uint16_t TLDStreamWrite(TLChannelContext* channel, const uint8_t* data, uint16_t length) {
    TLDChannelStream* s = streamOf(channel);
    if (!s || !TLSpanValid(data, length)) return 0;
    TLDDevice* d = TLDDeviceOfChannel(channel);
    OSEnterLock(&d->transmitLock);
    const uint16_t held = wrap(uint32_t(s->write) + TLD_STREAM_RING_BYTES - s->read);
    // One byte of the ring stays unused so that full and empty differ. The count returned may be
    // less than the length, and the caller has to offer the rest again.
    const uint16_t n = std::min<uint16_t>(length, uint16_t(TLD_STREAM_RING_BYTES - 1 - held));
    for (uint16_t i = 0; i < n; ++i) {
        s->ring[s->write] = data[i];
        s->write = wrap(s->write + 1u);
    }
    OSLeaveLock(&d->transmitLock);
    return n;
}

int16_t TLDTransmitPump(TLChannelContext* channel) {
    // The result is the number of bytes sent, 0 when nothing is due, or TLD_COMMAND_FAILED.
    TLDChannelStream* s = streamOf(channel);
    if (!s) return TLD_COMMAND_FAILED;
    TLDDevice* d = TLDDeviceOfChannel(channel);
    // The piece is taken under the lock and sent without it (the send takes it again, and an
    // unwind of the local slave must find it left).
    uint8_t piece[kPumpPiece];
    OSEnterLock(&d->transmitLock);
    const uint16_t held = wrap(uint32_t(s->write) + TLD_STREAM_RING_BYTES - s->read);
    // What was carried over from the last message can exceed the target; the test keeps the
    // subtraction from wrapping round to a large count.
    const uint16_t left = s->target > s->streamed ? uint16_t(s->target - s->streamed) : 0;
    const uint16_t n = std::min({held, left, kPumpPiece});
    for (uint16_t i = 0; i < n; ++i)
        piece[i] = s->ring[wrap(uint32_t(s->read) + i)];
    const uint8_t mode = uint8_t(s->modeBit + (s->streamed == 0 ? kModeFirstPiece : kModePiece));
    const uint16_t slaveChannel = s->slaveChannel;
    OSLeaveLock(&d->transmitLock);
    if (n == 0) {
        waitTurn();
        return 0;
    }
    if (send(channel, slaveChannel, {kTypeTransmit, mode, nullptr, 0, piece, n, nullptr, 0}) !=
        TL_OK)
        return TLD_COMMAND_FAILED;
    // The read position moves after the send has succeeded, so a failed piece stays in the ring.
    // TLDStreamWrite may add bytes meanwhile but does not overwrite these, since they still count
    // as held.
    OSEnterLock(&d->transmitLock);
    s->read = wrap(uint32_t(s->read) + n);
    s->streamed = uint16_t(s->streamed + n);
    OSLeaveLock(&d->transmitLock);
    return int16_t(n);
}

int16_t TLDStreamPoll(TLChannelContext* channel) {
    TLDChannelStream* s = streamOf(channel);
    if (!s) return 0;
    TLDDevice* d = TLDDeviceOfChannel(channel);
    OSEnterLock(&d->transmitLock);
    const TLDPumpFn pump = s->read != s->write ? s->pump : nullptr;
    OSLeaveLock(&d->transmitLock);
    return pump ? pump(channel) : 0;
}

// Sends a message whose bytes were also written to the ring. If the pump has begun on it, the rest
// of the bytes or a correction of the length follows, then the end with the control code;
// otherwise the message goes out whole from `data`. Afterwards the pump is normally set up to
// stream the following message ahead of its own call.
TLStatus TLDTransmitWithControlCode(TLChannelContext* channel, uint16_t slaveChannel,
                                    const uint8_t* controlCode, const uint8_t* data,
                                    uint16_t length, uint16_t) {
    TLDChannelStream* s = streamOf(channel);
    if (!s || !channel->card) return TL_NOT_FOR_LETTER;
    TLDDevice* d = TLDDeviceOfChannel(channel);
    if (!TLSpanValid(data, length)) return TL_NOT_FOR_LETTER;
    uint8_t code[TL_CONTROL_CODE_MAX + 1];
    uint16_t codeLength = 0;
    if (parseCode(controlCode, code, &codeLength) != TL_OK) return TL_BAD_CONTROL_CODE;

    OSEnterLock(&d->transmitLock);
    const TLDPumpFn pump = s->pump && s->messagePos == s->base ? s->pump : nullptr;
    const uint16_t streamed = s->streamed;
    // The guess is raised before the loop, as the pump sends nothing beyond its target. With 100
    // guessed and sent and a length of 150, it has 50 more to go.
    if (pump && streamed < length) s->target = length;
    OSLeaveLock(&d->transmitLock);
    TLStatus r = TL_OK;
    uint16_t carry = 0; // bytes streamed beyond this message: the next one's first
    if (pump) {
        // The pump went ahead with a guess of the length: stream the rest, or tell the slave
        // where the message ends.
        if (streamed < length) {
            OSStopwatch sw;
            OSStopwatchStart(&sw);
            while (streamedOf(d, s) < length) {
                const int16_t sent = pump(channel);
                if (sent < 0) return TLStatus(sent);
                if (OSStopwatchElapsed(&sw) >= TLD_COMMAND_LIMIT_MS) return TL_TIMEOUT;
            }
        } else if (streamed > length) {
            uint8_t head[2];
            put16(head, length);
            r = send(channel, slaveChannel,
                     {kTypeTransmit, uint8_t(s->modeBit + kModeLength), nullptr, 0, head, 2,
                      nullptr, 0});
            if (r != TL_OK) return r;
            // With 100 bytes sent for a message of 80, the slave is told 80 and the other 20 count
            // for the next message.
            carry = uint16_t(streamed - length);
        }
        r = send(channel, slaveChannel,
                 {kTypeTransmit, uint8_t(s->modeBit + kModeEnd), code, codeLength, nullptr, 0,
                  nullptr, 0});
    } else {
        OSEnterLock(&d->transmitLock);
        s->pump = nullptr;
        // The message's copy in the ring goes with it.
        const uint16_t held = wrap(uint32_t(s->write) + TLD_STREAM_RING_BYTES - s->read);
        // The data goes out from the caller's buffer, so its copy in the ring is skipped, or the
        // pump would send it again as part of the next message.
        if (held >= length) s->read = wrap(uint32_t(s->read) + length);
        OSLeaveLock(&d->transmitLock);
        // As any message transmit: its events start from an empty list.
        TLResetChannelEvents(channel, slaveChannel);
        r = send(channel, slaveChannel,
                 {kTypeTransmit, TLD_MODE_TRANSMIT, code, codeLength, data, length, nullptr, 0});
        if (r == TL_OK) TLClearEventBits(channel, TLD_TRANSMIT_CLEARS);
    }
    if (r != TL_OK) return r;
    // A message that opens with the element '(' and has data is complete as it is.
    uint8_t again[TL_CONTROL_CODE_MAX + 1];
    if (codeLength) std::memcpy(again, code, codeLength);
    if (codeLength && length && TLCompileControlCode(again, codeLength) == kSetupOpenBracket)
        return TL_OK;
    OSEnterLock(&d->transmitLock);
    // A new pump starts from 0, so the flip below gives the first streamed message bit 1, the next
    // 0, then 1 again.
    if (!s->pump) {
        s->modeBit = 0;
        s->pump = TLDTransmitPump;
        s->slaveChannel = slaveChannel;
    }
    // The next message starts behind this one; the pump streams it with this length as its guess.
    s->pendingPos = wrap(uint32_t(s->base) + length);
    s->modeBit ^= 1;
    s->streamed = carry;
    s->target = length;
    // TLDStreamBeginMessage gives the next message the same position if exactly `length` bytes
    // were written for this one. If the two differ, the next message is sent whole.
    s->messagePos = s->pendingPos;
    OSLeaveLock(&d->transmitLock);
    return TL_OK;
}
