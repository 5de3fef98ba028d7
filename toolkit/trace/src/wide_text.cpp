/*
 * Encodes wide characters as UTF-8 by value range, one to four bytes each.
 */
#include "wide_text.h"

#include <cstdint>
#include <cwchar>

namespace vxtrace {

std::string narrowText(const wchar_t* text, size_t count, char replacement) {
    std::string out;
    if (!text) return out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        // As an unsigned value, a negative wchar_t lands above U+10FFFF and gets the replacement.
        const auto c = static_cast<uint32_t>(text[i]);
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            // U+00E9 becomes C3 A9: the upper bits give 3, the lower six 29 hex.
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
            out += replacement;
        } else if (c < 0x10000) {
            // U+263A becomes E2 98 BA, from the bit groups 2, 18 and 3A hex.
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string narrowText(const wchar_t* text, char replacement) {
    return text ? narrowText(text, std::wcslen(text), replacement) : std::string();
}

} // namespace vxtrace
