// The hash that orders the in-memory name tables of protocol descriptions (function names of an
// image, protocol names of a container, GPD names of a slave): a Pearson hash over the name in
// lower case. Any fixed permutation serves; ours is generated once from a fixed seed.
#pragma once
#include <cstdint>

// The slot of `name` in a table of `modulus` slots: 0 for a null or empty name or a modulus of
// 0. Below 256 slots one byte of hash decides; from 256 on a second byte widens it to 16 bits.
uint16_t TLNameHash(const char* name, uint16_t modulus);
