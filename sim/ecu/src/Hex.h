// Hexadecimal and decimal fields of the ECU's text options.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

namespace simecu {

inline int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// 1..8 hex digits, no prefix needed ("0x" allowed).
inline bool parseHexU32(std::string_view s, uint32_t& out) {
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
        s.remove_prefix(2);
    if (s.empty() || s.size() > 8)
        return false;
    uint32_t v = 0;
    for (char c : s) {
        const int d = hexDigit(c);
        if (d < 0)
            return false;
        v = v << 4 | uint32_t(d);
    }
    out = v;
    return true;
}

// Decimal, no sign, at most max.
inline bool parseDecimal(std::string_view s, uint32_t max, uint32_t& out) {
    if (s.empty() || s.size() > 10)
        return false;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + uint64_t(c - '0');
    }
    if (v > max)
        return false;
    out = uint32_t(v);
    return true;
}

// Pairs of hex digits; spaces between bytes are allowed. Empty text is no bytes.
inline bool parseHexBytes(std::string_view s, std::vector<uint8_t>& out) {
    out.clear();
    int hi = -1;
    for (char c : s) {
        if (c == ' ') {
            if (hi >= 0)
                return false;
            continue;
        }
        const int d = hexDigit(c);
        if (d < 0)
            return false;
        if (hi < 0) {
            hi = d;
        } else {
            out.push_back(uint8_t(hi << 4 | d));
            hi = -1;
        }
    }
    return hi < 0;
}

} // namespace simecu
