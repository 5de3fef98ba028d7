/*
 * Converts dotted IPv4 text to a 32-bit number with the first part in the top byte, and back; 0
 * stands for no address in both directions and formats as an empty text.
 */
#include "tkapi/dotted_quad.h"

#include <cstdio>

namespace tk {

uint32_t TkParseDottedQuad(const char* text) {
    if (!text) return 0;
    uint32_t accumulator = 0, result = 0;
    int position = 3;
    for (const char* p = text;; ++p) {
        const char c = *p;
        if (c == '.' || c == '\0') {
            // A fifth part is no address.
            if (position < 0) return 0;
            result += accumulator << (8 * position);
            accumulator = 0;
            if (c == '\0') break;
            --position;
        } else if (c >= '0' && c <= '9') {
            accumulator = accumulator * 10u + uint32_t(c - '0');
        } else {
            return 0;
        }
    }
    // Too few parts leave position above 0: "10.1" ends at 2 and gives 0.
    return position == 0 ? result : 0;
}

void TkFormatDottedQuad(uint32_t address, char* out, int size) {
    if (!out || size < 1) return;
    if (address == 0) {
        out[0] = '\0';
        return;
    }
    std::snprintf(out, size_t(size), "%d.%d.%d.%d", int(address >> 24), int((address >> 16) & 0xFF),
                  int((address >> 8) & 0xFF), int(address & 0xFF));
}

} // namespace tk
