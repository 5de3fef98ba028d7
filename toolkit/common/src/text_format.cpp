/*
 * Formats printf-style text into a buffer that doubles until the text fits or kMaxFormattedBytes
 * is exceeded. Each try needs its own va_list copy because vsnprintf uses it up; on failure out is
 * empty.
 */
#include "tkcommon/text_format.h"

#include <cstdio>

namespace tk {

bool formatBounded(std::string& out, size_t firstSize, const char* format, va_list args) {
    out.clear();
    if (!format) return false;
    for (size_t size = firstSize; size <= kMaxFormattedBytes; size *= 2) {
        out.resize(size);
        va_list copy;
        va_copy(copy, args);
        const int n = std::vsnprintf(out.data(), size, format, copy);
        va_end(copy);
        if (n < 0) break;
        if (size_t(n) < size) {
            out.resize(size_t(n));
            return true;
        }
    }
    out.clear();
    return false;
}

} // namespace tk
