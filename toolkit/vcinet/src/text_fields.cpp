/*
 * Picks single fields out of delimited text and replaces characters in names, without keeping any
 * state.
 */
#include "text_fields.h"

#include <cstring>

namespace podlink {

int getField(const char* text, int n, const char* delimiters, char* buffer, int size) {
    if (!text) return 0;
    if (n < 1) n = 1;
    const char* start = text;
    for (int i = 1; i < n; ++i) {
        // For "a;;c" split at ";", field 2 has length 0 and field 3 is "c".
        const char* d = std::strpbrk(start, delimiters);
        if (!d) return 0;
        start = d + 1;
    }
    const char* end = std::strpbrk(start, delimiters);
    const size_t len = end ? size_t(end - start) : std::strlen(start);
    // A field that does not fit leaves the buffer untouched, but its length is still returned.
    if (buffer && size > 0 && len < size_t(size)) {
        std::memcpy(buffer, start, len);
        buffer[len] = 0;
    }
    return int(len);
}

std::string attachName(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        if (c == ' ' || c == '/' || c == '\\' || c == '*') c = '_';
    return out;
}

} // namespace podlink
