/*
 * Gives C-style copy, compare, search, case and step functions for text in which one byte is one
 * character. The three comparisons share one loop and differ in length limit and case folding,
 * while the case and fill functions change the text in place and return it.
 */
#include "tkcommon/mbs.h"

#include "platform/codepage.h"

#include <cstring>

namespace tk {
namespace {

// Bytes compare as unsigned, so 0xE9 sorts after 'z' even where char is signed. With size_t(-1) as
// max, the terminator ends the loop.
int compareBytes(const char* a, const char* b, size_t max, bool noCase) {
    for (size_t i = 0; i < max; ++i) {
        auto x = static_cast<unsigned char>(noCase ? plat::lowerCp1252(a[i]) : a[i]);
        auto y = static_cast<unsigned char>(noCase ? plat::lowerCp1252(b[i]) : b[i]);
        if (x != y) return x < y ? -1 : 1;
        if (!x) return 0;
    }
    return 0;
}

} // namespace

char* TkMbsNCopy(char* dest, const char* source, size_t count) {
    return std::strncpy(dest, source, count);
}

int TkMbsCmp(const char* a, const char* b) {
    return compareBytes(a, b, size_t(-1), false);
}

int TkMbsICmp(const char* a, const char* b) {
    return compareBytes(a, b, size_t(-1), true);
}

int TkMbsNICmp(const char* a, const char* b, size_t count) {
    return compareBytes(a, b, count, true);
}

const char* TkMbsStr(const char* text, const char* part) {
    return std::strstr(text, part);
}

char* TkMbsLwr(char* text) {
    for (char* p = text; p && *p; ++p)
        *p = plat::lowerCp1252(*p);
    return text;
}

char* TkMbsUpr(char* text) {
    for (char* p = text; p && *p; ++p)
        *p = plat::upperCp1252(*p);
    return text;
}

char* TkMbsSet(char* text, int c) {
    for (char* p = text; p && *p; ++p)
        *p = char(c);
    return text;
}

const char* TkMbsInc(const char* position) {
    return position + 1;
}

const char* TkMbsDec(const char* start, const char* position) {
    return position > start ? position - 1 : nullptr;
}

} // namespace tk
