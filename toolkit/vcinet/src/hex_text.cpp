/*
 * Converts bytes to hex and back and searches hex for line breaks, pairing characters from the
 * front when decoding and from the back when searching.
 */
#include "hex_text.h"

namespace podlink {
namespace {

int digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

std::string hexText(const uint8_t* bytes, size_t length) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

std::string fromHexText(std::string_view hex) {
    std::string out;
    // A single trailing digit is dropped: "4F6" gives the one byte 4F.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0) break;
        out += char(hi << 4 | lo);
    }
    return out;
}

bool hexHoldsLineBreak(std::string_view hex) {
    // Stepping by whole pairs keeps "10D0" from matching on the 0D that straddles two bytes.
    for (size_t end = hex.size(); end >= 2; end -= 2) {
        const char hi = hex[end - 2], lo = hex[end - 1];
        if (hi == '0' && (lo == 'D' || lo == 'd' || lo == 'A' || lo == 'a')) return true;
    }
    return false;
}

} // namespace podlink
