// The access check of the drive-control link: the bench hands out an 8-byte seed, the
// controlling application answers with the key derived from it and a 16-byte secret both
// sides hold. Both ends use this derivation.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t DGR_SEED_SIZE = 8;
constexpr size_t DGR_KEY_SIZE = 8;
constexpr size_t DGR_SECRET_SIZE = 16;

void DGR_vDeriveKey(const uint8_t seed[DGR_SEED_SIZE], const uint8_t secret[DGR_SECRET_SIZE],
                    uint8_t key[DGR_KEY_SIZE]);
// Compares in time independent of where the keys differ.
bool DGR_bKeysEqual(const uint8_t* a, const uint8_t* b, size_t n);
