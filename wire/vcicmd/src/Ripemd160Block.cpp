// The RIPEMD-160 compression function: two parallel lines of five rounds of sixteen steps,
// combined with the chaining words at the end.
#include "vcicmd/AuthDigest.h"

namespace vcicmd {

// Chaining words for the first block of a message. For each later block the caller passes the
// result of the block before.
const uint32_t kRipemd160InitialWords[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u,
                                            0xC3D2E1F0u};

namespace {

// Message word per step, left and right line.
constexpr uint8_t kWordLeft[80] = {0, 1,  2,  3,  4,  5,  6,  7,  8,  9, 10, 11, 12, 13, 14, 15,
                                   7, 4,  13, 1,  10, 6,  15, 3,  12, 0, 9,  5,  2,  14, 11, 8,
                                   3, 10, 14, 4,  9,  15, 8,  1,  2,  7, 0,  6,  13, 11, 5,  12,
                                   1, 9,  11, 10, 0,  8,  12, 4,  13, 3, 7,  15, 14, 5,  6,  2,
                                   4, 0,  5,  9,  7,  12, 2,  10, 14, 1, 3,  8,  11, 6,  15, 13};
// Each row of sixteen names every message word once, so both lines read the whole block in every
// round, only in different order. Step 0 takes word 0 on the left and word 5 on the right.
constexpr uint8_t kWordRight[80] = {5,  14, 7,  0, 9, 2,  11, 4,  13, 6,  15, 8,  1,  10, 3,  12,
                                    6,  11, 3,  7, 0, 13, 5,  10, 14, 15, 8,  12, 4,  9,  1,  2,
                                    15, 5,  1,  3, 7, 14, 6,  9,  11, 8,  12, 2,  10, 0,  4,  13,
                                    8,  6,  4,  1, 3, 11, 15, 0,  5,  12, 2,  13, 9,  7,  10, 14,
                                    12, 15, 10, 4, 1, 5,  8,  7,  6,  2,  13, 14, 0,  3,  9,  11};
// Rotation per step, left and right line.
constexpr uint8_t kShiftLeft[80] = {11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,
                                    7,  6,  8,  13, 11, 9,  7,  15, 7,  12, 15, 9,  11, 7,  13, 12,
                                    11, 13, 6,  7,  14, 9,  13, 15, 14, 8,  13, 6,  5,  12, 7,  5,
                                    11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,  8,  6,  5,  12,
                                    9,  15, 5,  11, 6,  8,  13, 12, 5,  12, 13, 14, 11, 8,  5,  6};
// These rows hold twenty entries, not sixteen: round 1 begins with the 9 in the seventeenth place
// of the first row.
constexpr uint8_t kShiftRight[80] = {
    8,  9,  9,  11, 13, 15, 15, 5, 7,  7,  8,  11, 14, 14, 12, 6,  9,  13, 15, 7,
    12, 8,  9,  11, 7,  7,  12, 7, 6,  15, 13, 11, 9,  7,  15, 11, 8,  6,  6,  14,
    12, 13, 5,  14, 13, 13, 7,  5, 15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,
    12, 5,  15, 8,  8,  5,  12, 9, 12, 5,  14, 6,  8,  13, 6,  5,  15, 13, 11, 11};
// One constant per round, not per step. The left line adds zero in round 0, the right line in
// round 4.
constexpr uint32_t kConstLeft[5] = {0x00000000u, 0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu,
                                    0xA953FD4Eu};
constexpr uint32_t kConstRight[5] = {0x50A28BE6u, 0x5C4DD124u, 0x6D703EF3u, 0x7A6D76E9u,
                                     0x00000000u};

// n must be 1 to 31, since n = 0 would shift a 32-bit value by 32, which is undefined. The shift
// tables hold 5 to 15 and step also passes 10.
inline uint32_t rol(uint32_t x, unsigned n) {
    return (x << n) | (x >> (32 - n));
}

// The Boolean function of round 0 to 4.
inline uint32_t boolean(int round, uint32_t x, uint32_t y, uint32_t z) {
    switch (round) {
    case 0:
        return x ^ y ^ z;
    case 1:
        return (x & y) | (~x & z);
    case 2:
        return (x | ~y) ^ z;
    // Here z chooses between x and y bit by bit, whereas in round 1 x chooses between y and z.
    case 3:
        return (x & z) | (y & ~z);
    default:
        return x ^ (y | ~z);
    }
}

// The five working words of one line. The new word is computed from the old a and e before
// anything moves, and the assignments then run from a to b so that each reads its neighbour before
// it is overwritten.
struct Line {
    uint32_t a, b, c, d, e;
    void step(uint32_t f, uint32_t word, uint32_t k, unsigned shift) {
        const uint32_t t = rol(a + f + word + k, shift) + e;
        a = e;
        e = d;
        d = rol(c, 10);
        c = b;
        b = t;
    }
};

} // namespace

AuthDigest ripemd160Compress(const uint32_t chaining[5], const uint32_t block[16]) {
    Line l{chaining[0], chaining[1], chaining[2], chaining[3], chaining[4]};
    Line r = l;
    for (int j = 0; j < 80; ++j) {
        // Steps 0 to 79 give rounds 0 to 4; step 37 is in round 2, where both lines use the same
        // Boolean function.
        const int round = j / 16;
        l.step(boolean(round, l.b, l.c, l.d), block[kWordLeft[j]], kConstLeft[round],
               kShiftLeft[j]);
        // The right line runs the Boolean functions in the opposite order.
        r.step(boolean(4 - round, r.b, r.c, r.d), block[kWordRight[j]], kConstRight[round],
               kShiftRight[j]);
    }
    // The sums are shifted by one place against the input: result word 0 joins chaining word 1
    // with c of the left and d of the right line. All additions wrap modulo 2^32.
    return AuthDigest{chaining[1] + l.c + r.d, chaining[2] + l.d + r.e, chaining[3] + l.e + r.a,
                      chaining[4] + l.a + r.b, chaining[0] + l.b + r.c};
}

// Bytes leave each word lowest first: i = 5 gives bits 8 to 15 of word 1. With five words, i must
// stay below 20.
uint8_t digestByte(const AuthDigest& digest, size_t i) {
    return uint8_t(digest[i / 4] >> (8 * (i % 4)));
}

} // namespace vcicmd
