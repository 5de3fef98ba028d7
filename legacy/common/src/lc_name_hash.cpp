/*
 * Turns a name into a table slot, ignoring case, by running its bytes through a permutation built
 * at compile time.
 */
#include "legacycommon/lc_name_hash.h"

#include <array>
#include <cctype>

namespace {

// A fixed permutation of 0..255: Fisher-Yates driven by a small linear congruential generator,
// so the table is reproducible and needs no data file.
constexpr std::array<uint8_t, 256> makePermutation() {
    std::array<uint8_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i)
        t[i] = uint8_t(i);
    uint32_t state = 0x2545F491u;
    for (unsigned i = 255; i > 0; --i) {
        state = state * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so they are shifted out. j
        // lies in 0..i, and swapping keeps every value in the table once.
        const unsigned j = (state >> 8) % (i + 1);
        const uint8_t swap = t[i];
        t[i] = t[j];
        t[j] = swap;
    }
    return t;
}

constexpr auto kPermutation = makePermutation();

uint8_t lowerByte(char c) {
    // std::tolower is undefined for negative values other than EOF, hence the unsigned char.
    return uint8_t(std::tolower(static_cast<unsigned char>(c)));
}

} // namespace

uint16_t TLNameHash(const char* name, uint16_t modulus) {
    if (name == nullptr || name[0] == '\0' || modulus == 0) return 0;
    uint8_t h = uint8_t(modulus % 256);
    for (const char* p = name; *p != '\0'; ++p)
        h = kPermutation[lowerByte(*p) ^ h];
    if (modulus < 256) return uint16_t(h % modulus);
    // Starting from the first character plus one gives the second chain a different course from h.
    uint8_t g = kPermutation[(lowerByte(name[0]) + 1) % 256];
    for (const char* p = name + 1; *p != '\0'; ++p)
        g = kPermutation[lowerByte(*p) ^ g];
    return uint16_t((uint32_t(g) * 256 + h) % modulus);
}
