// What the serial slaves of the stand-in share: the CRC-16 of their frames and check words
// (polynomial 0x1021, MSB first, start 0xFFFF; computed bit by bit, apart from the PC's table),
// and the byte-wise feeding of a state machine.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace simserial {

inline uint16_t crc16(const uint8_t* p, size_t n) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc = uint16_t(crc ^ p[i] << 8);
        for (int b = 0; b < 8; ++b)
            crc = uint16_t(crc & 0x8000 ? crc << 1 ^ 0x1021 : crc << 1);
    }
    return crc;
}

// Feeds bytes one by one to step (a byte -> its answer bytes) and gathers the answers.
template <typename Step>
std::vector<uint8_t> feedBytes(const uint8_t* bytes, size_t length, Step step) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < length; ++i) {
        const std::vector<uint8_t> a = step(bytes[i]);
        out.insert(out.end(), a.begin(), a.end());
    }
    return out;
}

} // namespace simserial
