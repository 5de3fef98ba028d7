// The keyed hash of the attach handshake: one application of the RIPEMD-160 compression
// function, exactly as published, to a single 64-byte block (no padding, no length block),
// started from chaining words of the handshake's own; and the two values built with it: the
// seed the PC sends and the key that answers the VCI's challenge.
#pragma once
#include "vcicmd/AuthKeys.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vcicmd {

using AuthDigest = std::array<uint32_t, 5>;

// The published initial chaining values of RIPEMD-160.
extern const uint32_t kRipemd160InitialWords[5];

// One compression of the sixteen little-endian message words from the five chaining words.
AuthDigest ripemd160Compress(const uint32_t chaining[5], const uint32_t block[16]);

// Byte i of a digest: the words in order, each little-endian.
uint8_t digestByte(const AuthDigest& digest, size_t i);

constexpr size_t kAuthChallengeChars = 20;
constexpr size_t kAuthSerialFieldChars = 12;
constexpr size_t kAuthNonceChars = 12;
constexpr size_t kAuthBlockChars = 128;

// 128 characters read as 64 pairs, each as strtoul with base 16 reads it, low byte kept.
// False for any other length.
bool authHexToBytes(std::string_view text, uint8_t out[64]);
// Each character as its "%02X" code.
std::string authSerialToHex(std::string_view serial);
// The serial field: six characters as their codes, twelve unchanged; false for other lengths.
bool authSerialField(std::string_view serial, std::string& out);

// The hash of one 128-character block text from the keys' chaining words; false when the text
// is not 128 characters long.
bool authHashBlock(const AuthKeys& keys, std::string_view text, AuthDigest& out);

// The seed: challenge (20) + serial field + nonce (12) + seed key, digest bytes 6 to 15 as 20
// upper-case hexadecimal digits. out is cleared first; false on a wrong length.
bool authMakeSeed(const AuthKeys& keys, std::string_view challenge, std::string_view serial,
                  std::string_view nonce, std::string& out);
// The key: the VCI's challenge (20) + serial field + reply key, digest bytes 0 to 9 as 20
// upper-case hexadecimal digits. out is cleared first; false on a wrong length.
bool authMakeKey(const AuthKeys& keys, std::string_view reply, std::string_view serial,
                 std::string& out);

// A fresh challenge: two random numbers below 1 000 000 000, each as "%010ld". Empty when the
// random source fails.
std::string authNewChallenge();
// A fresh nonce: a random signed 32-bit value as "%012ld". Empty when the random source fails.
std::string authNewNonce();

} // namespace vcicmd
