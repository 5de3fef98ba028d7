// One classic CAN frame as the simulated bus carries it, shared by the daemon, its client
// library, the text fronts and the capture writer.
#pragma once
#include <cstdint>
#include <cstring>

namespace canbus {

// Flag bits of CanFrame::flags. Both are carried explicitly: a 29-bit frame with a small
// identifier stays 29-bit, and a remote frame is never guessed from its data.
constexpr uint8_t kCanFlagExtended = 0x01; // 29-bit identifier
constexpr uint8_t kCanFlagRemote = 0x02;   // remote transmission request (RTR)
constexpr uint8_t kCanFlagsKnown = kCanFlagExtended | kCanFlagRemote;

constexpr uint32_t kCanStandardIdMax = 0x7FF;
constexpr uint32_t kCanExtendedIdMax = 0x1FFFFFFF;
constexpr uint8_t kCanMaxLen = 8;

struct CanFrame {
    uint32_t id = 0;   // 11 or 29 bits, never with flag bits mixed in
    uint8_t flags = 0; // kCanFlag*
    uint8_t len = 0;   // 0..8; for a remote frame the requested length (no data sent)
    uint8_t data[kCanMaxLen] = {};
    uint64_t timestampUs =
        0; // CLOCK_MONOTONIC microseconds at which the frame completed on the bus

    bool extended() const { return (flags & kCanFlagExtended) != 0; }
    bool remote() const { return (flags & kCanFlagRemote) != 0; }
    // Bytes that go on the wire: none for a remote frame.
    uint8_t payloadLen() const { return remote() ? 0 : len; }
};

// Identifier in range for its format, length 0..8 and no unknown flag bits.
inline bool canFrameValid(const CanFrame& f) {
    if ((f.flags & ~kCanFlagsKnown) != 0 || f.len > kCanMaxLen) return false;
    return f.id <= (f.extended() ? kCanExtendedIdMax : kCanStandardIdMax);
}

// Same identifier, format, length and payload (timestamps are not compared).
inline bool canFrameSameContent(const CanFrame& a, const CanFrame& b) {
    return a.id == b.id && a.flags == b.flags && a.len == b.len &&
           std::memcmp(a.data, b.data, a.payloadLen()) == 0;
}

// A frame built in one expression, mostly for tests and simulated ECUs.
inline CanFrame makeCanFrame(uint32_t id, const uint8_t* data, uint8_t len, uint8_t flags = 0) {
    CanFrame f;
    f.id = id;
    f.flags = flags;
    f.len = len > kCanMaxLen ? kCanMaxLen : len;
    if (data && !(flags & kCanFlagRemote)) std::memcpy(f.data, data, f.len);
    return f;
}

} // namespace canbus
