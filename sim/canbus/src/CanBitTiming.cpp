#include "canbus/CanBitTiming.h"

namespace canbus {
namespace {

// CRC delimiter, ACK slot, ACK delimiter, 7 bits end of frame, 3 bits intermission.
constexpr uint32_t kUnstuffedTailBits = 1 + 1 + 1 + 7 + 3;
constexpr uint32_t kMaxStuffedBits = 1 + 11 + 1 + 1 + 18 + 1 + 2 + 4 + 64 + 15;

// The stuffed part of a frame (SOF .. CRC) as a bit sequence, most significant bit first.
struct BitSeq {
    uint8_t bits[kMaxStuffedBits];
    uint32_t n = 0;
    void put(uint32_t value, uint32_t count) {
        for (uint32_t i = count; i-- > 0;)
            bits[n++] = uint8_t((value >> i) & 1u);
    }
};

// SOF through the data field (what the CRC covers).
void headerAndData(const CanFrame& f, BitSeq& s) {
    s.put(0, 1); // SOF
    const uint32_t rtr = f.remote() ? 1 : 0;
    if (f.extended()) {
        s.put(f.id >> 18, 11);
        s.put(1, 1); // SRR
        s.put(1, 1); // IDE
        s.put(f.id & 0x3FFFF, 18);
        s.put(rtr, 1);
        s.put(0, 2); // r1, r0
    } else {
        s.put(f.id, 11);
        s.put(rtr, 1);
        s.put(0, 1); // IDE
        s.put(0, 1); // r0
    }
    s.put(f.len, 4);
    for (uint8_t i = 0; i < f.payloadLen(); ++i)
        s.put(f.data[i], 8);
}

uint16_t crcOf(const BitSeq& s) {
    uint16_t crc = 0;
    for (uint32_t i = 0; i < s.n; ++i) {
        const bool feedback = (s.bits[i] ^ ((crc >> 14) & 1u)) != 0;
        crc = uint16_t((crc << 1) & 0x7FFF);
        if (feedback) crc ^= 0x4599;
    }
    return crc;
}

// A stuff bit follows every five equal bits; it counts towards the next run itself.
uint32_t stuffBitsOf(const BitSeq& s) {
    uint32_t stuffed = 0;
    uint8_t last = 2;
    uint32_t run = 0;
    for (uint32_t i = 0; i < s.n; ++i) {
        if (s.bits[i] == last) {
            ++run;
        } else {
            last = s.bits[i];
            run = 1;
        }
        if (run == 5) {
            ++stuffed;
            last = uint8_t(last ^ 1u);
            run = 1;
        }
    }
    return stuffed;
}

uint32_t stuffedLength(const CanFrame& f) {
    return (f.extended() ? 54u : 34u) + 8u * f.payloadLen();
}

} // namespace

uint16_t canCrc15(const CanFrame& f) {
    BitSeq s;
    headerAndData(f, s);
    return crcOf(s);
}

uint32_t canFrameBits(const CanFrame& f, CanStuffing stuffing) {
    const uint32_t stuffedPart = stuffedLength(f);
    uint32_t stuffBits;
    if (stuffing == CanStuffing::WorstCase) {
        stuffBits = (stuffedPart - 1) / 4;
    } else {
        BitSeq s;
        headerAndData(f, s);
        s.put(crcOf(s), 15);
        stuffBits = stuffBitsOf(s);
    }
    return stuffedPart + stuffBits + kUnstuffedTailBits;
}

uint64_t canFrameTimeNs(const CanFrame& f, uint32_t bitrate, CanStuffing stuffing) {
    if (bitrate == 0) return 0;
    return uint64_t(canFrameBits(f, stuffing)) * 1000000000u / bitrate;
}

uint64_t canFrameTimeUs(const CanFrame& f, uint32_t bitrate, CanStuffing stuffing) {
    if (bitrate == 0) return 0;
    return uint64_t(canFrameBits(f, stuffing)) * 1000000u / bitrate;
}

uint32_t canArbitrationKey(const CanFrame& f) {
    const uint32_t rtr = f.remote() ? 1u : 0u;
    if (f.extended()) {
        const uint32_t id = f.id & kCanExtendedIdMax;
        return (id >> 18) << 21 | 1u << 20 /* SRR */ | 1u << 19 /* IDE */ | (id & 0x3FFFF) << 1 |
               rtr;
    }
    return (f.id & kCanStandardIdMax) << 21 | rtr << 20;
}

} // namespace canbus
