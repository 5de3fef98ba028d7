// CAN identifiers as J2534 messages and D-PDU frames carry them: four bytes, most significant
// first.
#pragma once
#include <cstdint>

namespace ptb {

inline uint32_t ReadBe32(const uint8_t* d) {
    return uint32_t(d[0]) << 24 | uint32_t(d[1]) << 16 | uint32_t(d[2]) << 8 | d[3];
}

inline void WriteBe32(uint8_t* d, uint32_t v) {
    d[0] = uint8_t(v >> 24);
    d[1] = uint8_t(v >> 16);
    d[2] = uint8_t(v >> 8);
    d[3] = uint8_t(v);
}

} // namespace ptb
