/*
 * Builds the two handshake values by laying text fields end to end into one 128-character block,
 * reading it as 64 bytes and compressing it once from the keys' chaining words. The seed and the
 * key share makeValue and differ in the middle field, the secret and the digest bytes they print.
 * Challenge and nonce are printed at fixed widths because the fields must fill the block exactly.
 */
#include "vcicmd/AuthDigest.h"

#include <cstdio>
#include <cstdlib>

namespace vcicmd {

bool authHexToBytes(std::string_view text, uint8_t out[64]) {
    if (text.size() != kAuthBlockChars) return false;
    for (size_t i = 0; i < 64; ++i) {
        // A pair that is no hexadecimal number gives what strtoul makes of it.
        const char pair[3] = {text[2 * i], text[2 * i + 1], 0};
        // strtoul stops at the first character that does not fit, so "1G" gives 1 and "G1" gives
        // 0. It also takes a sign: a negative nonce starts with "-0", which gives 0.
        out[i] = uint8_t(std::strtoul(pair, nullptr, 16));
    }
    return true;
}

std::string authSerialToHex(std::string_view serial) {
    std::string out;
    char code[3];
    // Unsigned, because a negative char would be widened to int and print as more than two digits.
    for (unsigned char ch : serial) {
        std::snprintf(code, sizeof code, "%02X", ch);
        out += code;
    }
    return out;
}

// Both forms fill 12 characters: "123456" becomes "313233343536".
bool authSerialField(std::string_view serial, std::string& out) {
    if (serial.size() == 6) {
        out = authSerialToHex(serial);
        return true;
    }
    if (serial.size() == kAuthSerialFieldChars) {
        out = std::string(serial);
        return true;
    }
    return false;
}

bool authHashBlock(const AuthKeys& keys, std::string_view text, AuthDigest& out) {
    uint8_t bytes[64];
    if (!authHexToBytes(text, bytes)) return false;
    uint32_t words[16];
    for (size_t i = 0; i < 16; ++i)
        words[i] = uint32_t(bytes[4 * i]) | uint32_t(bytes[4 * i + 1]) << 8 |
                   uint32_t(bytes[4 * i + 2]) << 16 | uint32_t(bytes[4 * i + 3]) << 24;
    out = ripemd160Compress(keys.initialWords, words);
    return true;
}

namespace {

// Digest bytes from..from+9 as 20 upper-case hexadecimal digits.
std::string digestDigits(const AuthDigest& digest, size_t from) {
    std::string out;
    char code[3];
    for (size_t i = from; i < from + 10; ++i) {
        std::snprintf(code, sizeof code, "%.2X", digestByte(digest, i));
        out += code;
    }
    return out;
}

// The block is 20 + 12 + 12 + 84 characters for the seed and 20 + 12 + 0 + 96 for the key. A key
// of another length is caught by the total in authHashBlock. The output is cleared before the
// inputs are read, so no view may point into it.
bool makeValue(const AuthKeys& keys, std::string_view head, std::string_view serial,
               std::string_view middle, const std::string& key, size_t from, std::string& out) {
    out.clear();
    std::string field;
    if (head.size() != kAuthChallengeChars || !authSerialField(serial, field)) return false;
    std::string text;
    text.reserve(kAuthBlockChars);
    text.append(head).append(field).append(middle).append(key);
    AuthDigest digest;
    if (!authHashBlock(keys, text, digest)) return false;
    out = digestDigits(digest, from);
    return true;
}

} // namespace

bool authMakeSeed(const AuthKeys& keys, std::string_view challenge, std::string_view serial,
                  std::string_view nonce, std::string& out) {
    // Checked here because makeValue sees only the total, where a short nonce and a long key could
    // cancel out.
    if (nonce.size() != kAuthNonceChars) {
        out.clear();
        return false;
    }
    return makeValue(keys, challenge, serial, nonce, keys.seedKey, 6, out);
}

bool authMakeKey(const AuthKeys& keys, std::string_view reply, std::string_view serial,
                 std::string& out) {
    return makeValue(keys, reply, serial, "", keys.replyKey, 0, out);
}

std::string authNewChallenge() {
    uint32_t r[2];
    if (!systemRandomBytes(r, sizeof r)) return "";
    char text[24];
    // Each number has at most nine digits, so padding to ten gives exactly the 20 characters
    // makeValue demands.
    std::snprintf(text, sizeof text, "%010ld%010ld", long(r[0] % 1000000000u),
                  long(r[1] % 1000000000u));
    return text;
}

std::string authNewNonce() {
    int32_t r;
    if (!systemRandomBytes(&r, sizeof r)) return "";
    char text[16];
    // The longest value, -2147483648, has 11 characters and becomes "-02147483648", so the width
    // is 12 for every number.
    std::snprintf(text, sizeof text, "%012ld", long(r));
    return text;
}

} // namespace vcicmd
