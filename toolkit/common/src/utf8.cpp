/*
 * Checks UTF-8 strictly and converts it to UTF-16; a separate, loose path folds two-byte sequences
 * to Latin-1. TkUtf8ToUtf16 moves the caller's source and target past whole characters only, so
 * after a stop both show where it got to. TkUtf8ToWide wraps it for whole strings and allocates
 * the result.
 */
#include "tkcommon/utf8.h"

#include <cstring>
#include <new>
#include <type_traits>

namespace tk {
namespace {

int trailingBytes(uint8_t lead) {
    if (lead < 0xC0) return 0;
    if (lead < 0xE0) return 1;
    if (lead < 0xF0) return 2;
    if (lead < 0xF8) return 3;
    if (lead < 0xFC) return 4;
    return 5;
}

// The marker bits that remain after adding raw bytes with 6-bit shifts: C3 A4 sums to 0x3164, and
// less 0x3080 that is 0xE4.
constexpr uint32_t kOffsets[6] = {0x00000000u, 0x00003080u, 0x000E2080u,
                                  0x03C82080u, 0xFA082080u, 0x82082080u};

bool wellFormed(const uint8_t* s, int length) {
    const uint8_t lead = s[0];
    if (length > 4) return false;
    for (int i = length - 1; i >= 1; --i) {
        const uint8_t b = s[i];
        if (b < 0x80 || b > 0xBF) return false;
        // The second byte has tighter limits after some leads: they shut out overlong forms (E0,
        // F0), surrogates (ED) and values above 0x10FFFF (F4).
        if (i == 1) {
            if (lead == 0xE0 && b < 0xA0) return false;
            if (lead == 0xED && b > 0x9F) return false;
            if (lead == 0xF0 && b < 0x90) return false;
            if (lead == 0xF4 && b > 0x8F) return false;
        }
    }
    if (length == 1 && lead >= 0x80) return false;
    return !(lead >= 0x80 && lead < 0xC2) && lead <= 0xF4;
}

template <class Ch> int32_t foldLatin1(const Ch* text, Ch* out) {
    if (!text || !out) return 0;
    int32_t n = 0;
    for (const Ch* p = text; *p;) {
        const auto c = static_cast<uint32_t>(static_cast<std::make_unsigned_t<Ch>>(*p));
        // C3 A4 becomes 0xE4: the shift leaves the lead's low two bits on top and the cast drops
        // the rest. The p[1] test keeps the step of two from passing the terminator.
        if ((c & 0xC0) == 0xC0 && c <= 0xFF && p[1]) {
            out[n++] = Ch(uint8_t((c << 6) | (uint32_t(p[1]) & 0x3F)));
            p += 2;
        } else {
            out[n++] = *p++;
        }
    }
    out[n] = 0;
    return n;
}

} // namespace

bool TkIsLegalUtf8Sequence(const uint8_t* source, const uint8_t* end) {
    if (!source || source >= end) return false;
    const int length = trailingBytes(*source) + 1;
    if (end - source < length) return false;
    return wellFormed(source, length);
}

TkUtf8Result TkUtf8ToUtf16(const uint8_t** source, const uint8_t* sourceEnd, char16_t** target,
                           char16_t* targetEnd, bool lenient) {
    const uint8_t* s = *source;
    char16_t* t = *target;
    TkUtf8Result result = kUtf8Ok;
    while (s < sourceEnd) {
        const int extra = trailingBytes(*s);
        if (sourceEnd - s < extra + 1) {
            result = kUtf8SourceExhausted;
            break;
        }
        if (!wellFormed(s, extra + 1)) {
            result = kUtf8Illegal;
            break;
        }
        uint32_t c = 0;
        for (int i = 0; i <= extra; ++i) {
            c += s[i];
            if (i < extra) c <<= 6;
        }
        c -= kOffsets[extra];
        if (t >= targetEnd) {
            result = kUtf8TargetFull;
            break;
        }
        if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
            if (!lenient) {
                result = kUtf8Illegal;
                break;
            }
            *t++ = 0xFFFD;
        } else if (c <= 0xFFFF) {
            *t++ = char16_t(c);
        } else {
            // A pair must fit whole: 0x1F600 less 0x10000 is 0xF600, giving D83D and DE00.
            if (t + 1 >= targetEnd) {
                result = kUtf8TargetFull;
                break;
            }
            c -= 0x10000;
            *t++ = char16_t(0xD800 + (c >> 10));
            *t++ = char16_t(0xDC00 + (c & 0x3FF));
        }
        s += extra + 1;
    }
    *source = s;
    *target = t;
    return result;
}

// Leaves null in out unless the whole text converts; the caller frees the result with delete[].
void TkUtf8ToWide(const char* text, char16_t** out) {
    if (!out) return;
    *out = nullptr;
    if (!text) return;
    const size_t n = std::strlen(text);
    // That is 4n + 2 units; n bytes yield at most n, so the last unit is free for the terminator.
    const size_t units = (8 * n + 4) / 2;
    auto* buffer = new (std::nothrow) char16_t[units]();
    if (!buffer) return;
    const auto* s = reinterpret_cast<const uint8_t*>(text);
    char16_t* t = buffer;
    if (TkUtf8ToUtf16(&s, s + n, &t, buffer + units - 1, false) != kUtf8Ok) {
        delete[] buffer;
        return;
    }
    *t = 0;
    *out = buffer;
}

int32_t TkUtf8ToLatin1(const char* text, char* out) {
    return foldLatin1(text, out);
}

int32_t TkUtf8ToLatin1(const char16_t* text, char16_t* out) {
    return foldLatin1(text, out);
}

} // namespace tk
