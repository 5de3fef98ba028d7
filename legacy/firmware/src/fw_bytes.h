// Little-endian fields of the firmware files and the monitor's messages.
#pragma once
#include <cstdint>
#include <cstdio>

namespace fwbytes {

inline uint16_t u16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
inline uint32_t u32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// Exactly n bytes from the file, or false.
inline bool read(FILE* f, void* to, size_t n) {
    return n == 0 || std::fread(to, 1, n, f) == n;
}
inline bool read16(FILE* f, uint16_t* v) {
    uint8_t b[2];
    if (!read(f, b, 2)) return false;
    *v = u16(b);
    return true;
}
inline bool read32(FILE* f, uint32_t* v) {
    uint8_t b[4];
    if (!read(f, b, 4)) return false;
    *v = u32(b);
    return true;
}

} // namespace fwbytes
