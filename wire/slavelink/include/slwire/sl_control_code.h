// The elements of a transport-layer control code as the slave firmware walks them (the PC's
// parser, which also reorders and checks, is the legacy layer's). A code is a sequence of
// elements ended by the byte 0; an element's length, its code byte included, is fixed by its
// code or read from the element:
//   1 byte   25 26 29 30 49 50 201 202 205 209      2 bytes  23 206
//   3 bytes  2 6 16 31 32 37 200                    4 bytes  3 7 10 40 100
//   5 bytes  4 8 33 34 38 44 204                    6 bytes  5 9 11 24 41 45
//   7 bytes  35 36 48      8: 17    11: 15    12: 208    14: 18    15: 14    18: 13
//   17 bytes 12 203 207
//   2 + the byte at 1: 22 27 28 101 102 103         4 + the byte at 3: 21
//   5 + the byte at 4: 20    6 + the byte at 5: 42   10 + the byte at 9: 43
// Elements the firmware acts on: 2..9 address items (2 request identifier 11-bit, 3 with an
// extended address, 4 29-bit, 5 29-bit extended; 6..9 the same for the response identifier;
// identifiers low byte first), 12 the ISO 15765 timing, 21 the tester-present message
// (21, u16 time in 10 ms, n, n bytes), 40 a frame channel, 48 padding (48, 1 on / 2 off, filler).
#pragma once
#include <cstddef>
#include <cstdint>

namespace slwire {

// The length of the element at `p` (`have` bytes at hand): its length; 0 when more bytes are
// needed to know it; -1 for a byte that starts no element.
int controlElementLength(const uint8_t* p, size_t have);

} // namespace slwire
