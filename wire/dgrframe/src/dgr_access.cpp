/*
 * Turns a seed and a secret into the 8-byte key one byte at a time, each step carrying its result
 * into the next, and compares two keys.
 */
#include "dgrframe/dgr_access.h"

namespace {

uint8_t rotl(uint8_t v, unsigned n) {
    n &= 7;
    return n == 0 ? v : uint8_t((v << n) | (v >> (8 - n)));
}

} // namespace

void DGR_vDeriveKey(const uint8_t seed[DGR_SEED_SIZE], const uint8_t secret[DGR_SECRET_SIZE],
                    uint8_t key[DGR_KEY_SIZE]) {
    uint8_t carry = 0x5A;
    for (size_t i = 0; i < DGR_KEY_SIZE; ++i) {
        uint8_t k = uint8_t(seed[i] ^ secret[i]);
        // ORing in 1 keeps the rotation odd, between 1 and 7: a count of 4 becomes 5.
        k = rotl(k, unsigned(secret[8 + i] & 7) | 1u);
        k = uint8_t(k + secret[8 + i] + seed[(i + 7) % DGR_SEED_SIZE] + carry);
        carry = k;
        key[i] = k;
    }
}

bool DGR_bKeysEqual(const uint8_t* a, const uint8_t* b, size_t n) {
    volatile uint8_t diff = 0;
    for (size_t i = 0; i < n; ++i)
        diff = uint8_t(diff | (a[i] ^ b[i]));
    return diff == 0;
}
