/*
 * Makes and frees UTF-16 strings that carry their byte length in the four bytes before the first
 * character. Freeing and measuring step back to that prefix, so they accept only pointers
 * allocated here, or null.
 */
#include "platform/bstr.h"

#include <cstdlib>
#include <cstring>

namespace plat {

BSTR sysAllocStringLen(const char16_t* text, uint32_t length) {
    if (length > (0x7FFFFFFFu - 8) / 2) return nullptr;
    // Prefix, characters and terminator: 3 characters take 4 + 6 + 2 = 12 bytes, and the prefix
    // holds 6.
    auto* block = static_cast<char*>(std::malloc(4 + size_t(length) * 2 + 2));
    if (!block) return nullptr;
    const uint32_t bytes = length * 2;
    std::memcpy(block, &bytes, 4);
    auto* chars = reinterpret_cast<char16_t*>(block + 4);
    if (text)
        std::memcpy(chars, text, bytes);
    else
        std::memset(chars, 0, bytes);
    chars[length] = 0;
    return chars;
}

BSTR sysAllocString(const char16_t* text) {
    if (!text) return nullptr;
    uint32_t n = 0;
    while (text[n])
        ++n;
    return sysAllocStringLen(text, n);
}

void sysFreeString(BSTR text) {
    if (text) std::free(reinterpret_cast<char*>(text) - 4);
}

uint32_t sysStringLen(const char16_t* text) {
    if (!text) return 0;
    uint32_t bytes = 0;
    std::memcpy(&bytes, reinterpret_cast<const char*>(text) - 4, 4);
    return bytes / 2;
}

} // namespace plat
