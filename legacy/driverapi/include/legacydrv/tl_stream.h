// The PC-side transmit ring of a channel, where a protocol puts the bytes of its outgoing
// messages, and the state of a streamed transmit that sends them ahead of their message command.
//
// The ring holds 8,200 positions (at most 8,199 bytes wait). One producer appends the bytes of
// its messages one behind the other (TLStreamWrite), publishing the write position after the
// bytes. The transmit side reads a message from the message start on; once the message is sent
// it moves the read position and the message start past it, to where the next message's bytes
// are (or will be) already. The producer never overwrites a byte at or after the read
// position; bytes sent ahead of their message (by the pump) stay in the ring until their
// message is sent. TLStreamBeginMessage starts afresh: the next message begins at the write
// position (the producer calls it while no transmit of the channel runs).
//
// A back-end that streams installs its pump in the channel's stream state; TLChannelPoll calls
// it with a byte count at every turn and looks again at once when it returns 0 and moved bytes.
// The rest of the state is the back-end's, changed under `lock`, which the back-end's
// operations that use the channel's window hold for their whole run (a pump that finds it taken
// moves nothing).
#pragma once
#include "legacydrv/os_layer.h"

#include <atomic>
#include <cstdint>

struct TLChannelContext;

constexpr uint16_t TL_STREAM_RING_BYTES = 8200;
constexpr uint16_t TL_STREAM_MESSAGE_MAX = TL_STREAM_RING_BYTES - 1;

// 0 or a TLStatus; the bytes it moved are added to `*count` (when given).
using TLStreamPumpFn = uint16_t (*)(TLChannelContext* channel, uint16_t* count);

struct TLStreamState {
    uint8_t ring[TL_STREAM_RING_BYTES];
    std::atomic<uint16_t> write{0};            // the producer's
    std::atomic<uint16_t> messageStart{0};     // the next message's first byte
    std::atomic<uint16_t> read{0};             // the transmit side's
    std::atomic<TLStreamPumpFn> pump{nullptr}; // none: no stream runs
    OSLock lock;
    // ---- the back-end's, under `lock` (read elsewhere only as single words) ----
    std::atomic<uint16_t> toggle{0};
    std::atomic<uint16_t> end{0};      // where the current stream's message ends
    std::atomic<uint16_t> position{0}; // where the pump goes on
    std::atomic<uint16_t> total{0};    // bytes the pump is to send for the next message
    std::atomic<uint16_t> sent{0};     // ... and has sent
    std::atomic<uint16_t> area{0};     // the back-end channel the stream runs on
};

// Bytes from `from` to the write position.
uint16_t TLStreamHeld(const TLStreamState& stream, uint16_t from);
// The next message starts at the write position; what was written before is done with.
void TLStreamBeginMessage(TLChannelContext* channel);
// Appends what fits (the bytes from the read position on are kept); the count taken.
uint16_t TLStreamWrite(TLChannelContext* channel, const uint8_t* data, uint16_t length);
