// The IDEA block cipher as published: 64-bit blocks, a 128-bit key, eight rounds and the output
// transformation, on 16-bit words taken big-endian from the bytes. Addition is modulo 65536,
// multiplication modulo 65537 with the word 0 standing for 65536. The logon answer of a Petrel
// or Condor slave is its 8-byte challenge encrypted as one block.
#pragma once
#include <cstdint>

namespace petrelwire {

constexpr unsigned kIdeaKeyBytes = 16;
constexpr unsigned kIdeaBlockBytes = 8;
constexpr unsigned kIdeaSubkeys = 52;

// The 52 subkeys of one direction.
struct IdeaSchedule {
    uint16_t k[kIdeaSubkeys];
};

// The encryption subkeys of a key.
void ideaEncryptSchedule(const uint8_t key[kIdeaKeyBytes], IdeaSchedule* schedule);
// The decryption subkeys: the inverses of the encryption subkeys in reverse round order.
void ideaDecryptSchedule(const IdeaSchedule& encrypt, IdeaSchedule* decrypt);
// One block through the schedule's direction; in and out may be the same.
void ideaBlock(const IdeaSchedule& schedule, const uint8_t in[kIdeaBlockBytes],
               uint8_t out[kIdeaBlockBytes]);

// One block under a key, for single uses (the logon).
void ideaEncrypt(const uint8_t key[kIdeaKeyBytes], const uint8_t in[kIdeaBlockBytes],
                 uint8_t out[kIdeaBlockBytes]);
void ideaDecrypt(const uint8_t key[kIdeaKeyBytes], const uint8_t in[kIdeaBlockBytes],
                 uint8_t out[kIdeaBlockBytes]);

} // namespace petrelwire
