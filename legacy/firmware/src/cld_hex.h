// Hexadecimal fields of CLD records, on the project's strict field reader.
#pragma once
#include "textfmt/hex_text.h"

#include <cstddef>

namespace cldhex {

// The value of `n` digits at p (n at most 8), or -1 when one of them is not hexadecimal; a
// text that ends before them stops at its zero.
inline long value(const char* p, size_t n) {
    uint32_t v = 0;
    return textfmt::hexValue(p, n, v) ? long(v) : -1;
}

} // namespace cldhex
