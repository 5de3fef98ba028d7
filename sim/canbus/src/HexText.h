// Hex digits of the text fronts (slcan, socketcand), in both directions.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace canbus {

inline int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Exactly `digits` hex digits (at most 8) at p; false on any other character.
inline bool hexValue(const char* p, size_t digits, uint32_t& value) {
    if (digits == 0 || digits > 8)
        return false;
    uint32_t v = 0;
    for (size_t i = 0; i < digits; ++i) {
        const int d = hexDigit(p[i]);
        if (d < 0)
            return false;
        v = v << 4 | uint32_t(d);
    }
    value = v;
    return true;
}

// Upper-case, zero-padded to `digits`.
inline void appendHex(std::string& out, uint32_t value, size_t digits) {
    static const char kDigits[] = "0123456789ABCDEF";
    for (size_t i = digits; i-- > 0;)
        out.push_back(kDigits[(value >> (4 * i)) & 0xF]);
}

} // namespace canbus
