// The little-endian words of the slave-link streams, read from and appended to byte vectors.
#pragma once
#include "slavelinksim/records.h"

#include <cstddef>
#include <cstdint>

namespace slsim {

inline uint16_t u16At(const Bytes& b, size_t at) {
    return uint16_t(b[at] | b[at + 1] << 8);
}
inline uint32_t u32At(const Bytes& b, size_t at) {
    return uint32_t(u16At(b, at)) | uint32_t(u16At(b, at + 2)) << 16;
}
inline void putU16(Bytes& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
inline void putU32(Bytes& out, uint32_t v) {
    putU16(out, uint16_t(v));
    putU16(out, uint16_t(v >> 16));
}

} // namespace slsim
