/*
 * Runs vsnprintf again with a larger buffer until the whole text or `limit` characters fit; out is
 * touched only after that.
 */
#include "format_text.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace podlink {

bool formatGrowing(std::string& out, size_t limit, const char* format, va_list args) {
    std::vector<char> buf(std::min<size_t>(1024, limit + 1));
    for (;;) {
        // vsnprintf uses up its va_list, so each pass needs a fresh copy.
        va_list copy;
        va_copy(copy, args);
        const int n = std::vsnprintf(buf.data(), buf.size(), format, copy);
        va_end(copy);
        if (n < 0) return false;
        // With limit 3000, a text of 2500 characters goes through sizes 1024, 2048 and 3001.
        if (size_t(n) < buf.size() || buf.size() >= limit + 1) {
            out.append(buf.data(), std::min(size_t(n), buf.size() - 1));
            return true;
        }
        buf.resize(std::min(buf.size() * 2, limit + 1));
    }
}

} // namespace podlink
