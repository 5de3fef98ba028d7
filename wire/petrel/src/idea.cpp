#include "petrelwire/idea.h"

#include <cstring>

namespace petrelwire {

namespace {

// a * b modulo 65537, the word 0 standing for 65536.
uint16_t mul(uint16_t a, uint16_t b) {
    if (a == 0) return uint16_t(1 - b); // 65536 * b = -b (mod 65537)
    if (b == 0) return uint16_t(1 - a);
    const uint32_t p = uint32_t(a) * b;
    const uint16_t lo = uint16_t(p);
    const uint16_t hi = uint16_t(p >> 16);
    return uint16_t(lo - hi + (lo < hi ? 1 : 0));
}

// The multiplicative inverse modulo 65537 (0 and 1 are their own).
uint16_t mulInverse(uint16_t x) {
    if (x <= 1) return x;
    // Extended Euclid on (65537, x), keeping t1 * x = r1 (mod 65537); 65537 is prime.
    int32_t r0 = 65537, r1 = x;
    int32_t t0 = 0, t1 = 1;
    while (r1 != 1) {
        const int32_t q = r0 / r1;
        const int32_t r = r0 - q * r1;
        r0 = r1;
        r1 = r;
        const int32_t t = t0 - q * t1;
        t0 = t1;
        t1 = t;
    }
    if (t1 < 0) t1 += 65537;
    return uint16_t(t1);
}

uint16_t addInverse(uint16_t x) {
    return uint16_t(0x10000 - x);
}

uint16_t word(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}

void putWord(uint8_t* p, uint16_t w) {
    p[0] = uint8_t(w >> 8);
    p[1] = uint8_t(w);
}

} // namespace

void ideaEncryptSchedule(const uint8_t key[kIdeaKeyBytes], IdeaSchedule* schedule) {
    // The subkeys are the key's eight words, then those of the key rotated left by 25 bits,
    // again and again.
    uint8_t k[kIdeaKeyBytes];
    std::memcpy(k, key, sizeof k);
    for (unsigned i = 0; i < kIdeaSubkeys; ++i) {
        const unsigned j = i % 8;
        if (i > 0 && j == 0) {
            uint8_t r[kIdeaKeyBytes];
            for (unsigned b = 0; b < kIdeaKeyBytes; ++b) // 25 bits: 3 bytes and 1 bit
                r[b] = uint8_t(k[(b + 3) % kIdeaKeyBytes] << 1 | k[(b + 4) % kIdeaKeyBytes] >> 7);
            std::memcpy(k, r, sizeof k);
        }
        schedule->k[i] = word(k + 2 * j);
    }
}

void ideaDecryptSchedule(const IdeaSchedule& e, IdeaSchedule* d) {
    const uint16_t* k = e.k;
    uint16_t* dk = d->k;
    // Round r of decryption undoes round 9 - r of encryption; the inner rounds swap the two
    // additive subkeys, as the round's own swap of the middle words does.
    for (unsigned r = 0; r <= 8; ++r) {
        const unsigned s = 48 - 6 * r; // the output transformation's or a round's first subkey
        const bool outer = r == 0 || r == 8;
        dk[6 * r] = mulInverse(k[s]);
        dk[6 * r + 1] = addInverse(k[s + (outer ? 1 : 2)]);
        dk[6 * r + 2] = addInverse(k[s + (outer ? 2 : 1)]);
        dk[6 * r + 3] = mulInverse(k[s + 3]);
        if (r < 8) {
            dk[6 * r + 4] = k[s - 2];
            dk[6 * r + 5] = k[s - 1];
        }
    }
}

void ideaBlock(const IdeaSchedule& schedule, const uint8_t in[kIdeaBlockBytes],
               uint8_t out[kIdeaBlockBytes]) {
    const uint16_t* k = schedule.k;
    uint16_t x1 = word(in), x2 = word(in + 2), x3 = word(in + 4), x4 = word(in + 6);
    for (unsigned r = 0; r < 8; ++r, k += 6) {
        x1 = mul(x1, k[0]);
        x2 = uint16_t(x2 + k[1]);
        x3 = uint16_t(x3 + k[2]);
        x4 = mul(x4, k[3]);
        const uint16_t t0 = mul(uint16_t(x1 ^ x3), k[4]);
        const uint16_t t1 = mul(uint16_t((x2 ^ x4) + t0), k[5]);
        const uint16_t t2 = uint16_t(t0 + t1);
        x1 ^= t1;
        x4 ^= t2;
        const uint16_t swap = uint16_t(x2 ^ t2);
        x2 = uint16_t(x3 ^ t1);
        x3 = swap;
    }
    // The output transformation undoes the last round's swap of the middle words.
    putWord(out, mul(x1, k[0]));
    putWord(out + 2, uint16_t(x3 + k[1]));
    putWord(out + 4, uint16_t(x2 + k[2]));
    putWord(out + 6, mul(x4, k[3]));
}

void ideaEncrypt(const uint8_t key[kIdeaKeyBytes], const uint8_t in[kIdeaBlockBytes],
                 uint8_t out[kIdeaBlockBytes]) {
    IdeaSchedule e;
    ideaEncryptSchedule(key, &e);
    ideaBlock(e, in, out);
    std::memset(&e, 0, sizeof e);
}

void ideaDecrypt(const uint8_t key[kIdeaKeyBytes], const uint8_t in[kIdeaBlockBytes],
                 uint8_t out[kIdeaBlockBytes]) {
    IdeaSchedule e, d;
    ideaEncryptSchedule(key, &e);
    ideaDecryptSchedule(e, &d);
    ideaBlock(d, in, out);
    std::memset(&e, 0, sizeof e);
    std::memset(&d, 0, sizeof d);
}

} // namespace petrelwire
