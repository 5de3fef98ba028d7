// The automatic fields of a transmit object's compiled control code.
#include "siscansim/scan_objects.h"

#include <bit>
#include <cstdio>

namespace scansim {

uint8_t crcJ1850(const uint8_t* data, size_t length) {
    uint8_t crc = 0xFF;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int b = 0; b < 8; ++b)
            crc = uint8_t(crc & 0x80 ? (crc << 1) ^ 0x1D : crc << 1);
    }
    return uint8_t(~crc);
}

void applyCode(const Bytes& code, uint8_t counter, uint8_t* data, uint8_t length) {
    // Every field lies within the frame's eight bytes; a field beyond its length is left out.
    auto inFrame = [&](size_t byte) { return byte < length && byte < 8; };
    for (size_t at = 0; at < code.size() && code[at] != 0;) {
        const uint8_t* e = code.data() + at;
        const size_t left = code.size() - at;
        if (e[0] == 1 && left >= 5) {
            if (inFrame(e[1]))
                data[e[1]] = uint8_t((data[e[1]] & e[2]) | ((counter << e[3]) & e[4]));
            at += 5;
        } else if ((e[0] == 2 || e[0] == 3) && left >= 5 && left >= 5 + size_t(e[4]) * 3) {
            int ones = 0;
            for (size_t r = 0; r < e[4]; ++r) {
                const uint8_t* range = e + 5 + r * 3;
                if (inFrame(range[0])) ones += std::popcount(unsigned(data[range[0]] & range[1]));
            }
            // Odd parity: the bit makes the ones odd; even: even.
            const bool bit = e[0] == 2 ? ones % 2 == 0 : ones % 2 == 1;
            if (inFrame(e[1])) data[e[1]] = uint8_t((data[e[1]] & e[2]) | (bit ? 1u << e[3] : 0u));
            at += 5 + size_t(e[4]) * 3;
        } else if (e[0] == 5 && left >= 4) {
            if (inFrame(e[3]) && e[1] + size_t(e[2]) <= length)
                data[e[3]] = crcJ1850(data + e[1], e[2]);
            at += 4;
        } else {
            return; // not a code this slave knows: the rest is left out
        }
    }
}

std::string hexOf(const uint8_t* bytes, size_t length) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(b, sizeof b, "%02x", bytes[i]);
        s += b;
    }
    return s;
}

} // namespace scansim
