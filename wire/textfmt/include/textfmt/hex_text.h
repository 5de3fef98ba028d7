// Hexadecimal and decimal fields of the project's text formats (bus text protocols, command
// lines, rule files), read strictly: every character must belong to the field.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace textfmt {

// The value of one hex digit, -1 for any other character.
inline int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Exactly `digits` hex digits (1 to 8) at p.
inline bool hexValue(const char* p, size_t digits, uint32_t& value) {
    if (digits == 0 || digits > 8) return false;
    uint32_t v = 0;
    for (size_t i = 0; i < digits; ++i) {
        const int d = hexDigit(p[i]);
        if (d < 0) return false;
        v = v << 4 | uint32_t(d);
    }
    value = v;
    return true;
}

// 1 to 8 hex digits, "0x" allowed in front.
inline bool parseHexU32(std::string_view s, uint32_t& out) {
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
    return hexValue(s.data(), s.size(), out);
}

// Decimal digits only, at most max.
inline bool parseDecimal(std::string_view s, uint32_t max, uint32_t& out) {
    if (s.empty() || s.size() > 10) return false;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + uint64_t(c - '0');
    }
    if (v > max) return false;
    out = uint32_t(v);
    return true;
}

// Pairs of hex digits; blanks are allowed between bytes. Empty text is no bytes.
inline bool parseHexBytes(std::string_view s, std::vector<uint8_t>& out) {
    out.clear();
    int hi = -1;
    for (char c : s) {
        if (c == ' ') {
            if (hi >= 0) return false;
            continue;
        }
        const int d = hexDigit(c);
        if (d < 0) return false;
        if (hi < 0) {
            hi = d;
        } else {
            out.push_back(uint8_t(hi << 4 | d));
            hi = -1;
        }
    }
    return hi < 0;
}

// Upper-case, zero-padded to `digits`.
inline void appendHex(std::string& out, uint32_t value, size_t digits) {
    static const char kDigits[] = "0123456789ABCDEF";
    for (size_t i = digits; i-- > 0;)
        out.push_back(kDigits[(value >> (4 * i)) & 0xF]);
}

} // namespace textfmt
