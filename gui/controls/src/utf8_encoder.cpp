/*
 * Turns UTF-16 into UTF-8, joining surrogate pairs into one code point and writing U+FFFD for a
 * lone half, so the bytes appended are well-formed whatever the input.
 */
#include "guictl/utf8_encoder.h"

#include <cstdint>

namespace gui {
namespace {

constexpr uint32_t kReplacement = 0xFFFD;

bool isHigh(uint32_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool isLow(uint32_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// U+20AC, for example, takes the three-byte branch and becomes E2 82 AC.
void put(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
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

} // namespace

void AppendUtf8(std::string& out, const char16_t* text, size_t length) {
    if (!text) return;
    for (size_t i = 0; i < length; ++i) {
        const uint32_t u = text[i];
        if (isHigh(u) && i + 1 < length && isLow(text[i + 1])) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; the low half is then skipped.
            put(out, 0x10000 + ((u - 0xD800) << 10) + (uint32_t(text[i + 1]) - 0xDC00));
            ++i;
        } else if (isHigh(u) || isLow(u)) {
            put(out, kReplacement);
        } else {
            put(out, u);
        }
    }
}

std::string ToUtf8(const QString& text) {
    std::string out;
    // A lower bound: each UTF-16 unit yields at least one byte, and text beyond ASCII makes the
    // string grow further.
    out.reserve(size_t(text.size()));
    AppendUtf8(out, reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size()));
    return out;
}

} // namespace gui
