// The attach handshake: after "CONN ATTACH" the PC side proves to the VCI's command server
// that it is the toolkit, in three "SECURITY AUTH" exchanges (SEED, KEY, RESULT) whose values
// come from a keyed hash of one 64-byte block. The secrets come from the key file of the
// application-data folder (vcicmd/AuthKeys.h), which the command server reads as well; they
// and the values built from them are never traced.
#pragma once
#include "vcicmd/AuthDigest.h"

#include <cstdint>
#include <string>

namespace tk {

// What the network VCI device gives the handshake: one "SECURITY AUTH <argument>" exchange on
// the attached connection, its text left out of the trace.
class IAuthCommandSender {
  public:
    virtual ~IAuthCommandSender() = default;
    // The reply code of the exchange (the VCI's, or the interface library's own on a fault);
    // replyText receives the reply's text.
    virtual int32_t SendSecurityAuth(const std::string& argument, std::string& replyText) = 0;
};

// What cmdAttach returns when the handshake fails ("Authorization failure").
constexpr int32_t kAuthFailureCode = 290;
// The longest reply text that counts as the VCI's challenge.
constexpr size_t kAuthReplyMaxChars = 31;

// Runs the handshake for a VCI with this serial text (as its welcome line gave it) and BC
// value: the three exchanges for BC 0, none for any other value. True when passed. With the
// keys of the machine's key file (a key file that cannot be read fails the handshake).
bool TkAuthHandshake(IAuthCommandSender& sender, const char* serial, int32_t bcValue);
bool TkAuthHandshake(IAuthCommandSender& sender, const char* serial, int32_t bcValue,
                     const vcicmd::AuthKeys& keys);

// The seed for a challenge of 20 characters with a fresh nonce: 20 upper-case hexadecimal
// digits. Clears out first; false on a null argument, a wrong length or no random source.
bool TkAuthMakeSeed(const vcicmd::AuthKeys& keys, const char* challenge, const char* serial,
                    std::string& out);
// The key that answers the VCI's reply of 20 characters: 20 upper-case hexadecimal digits.
bool TkAuthMakeKey(const vcicmd::AuthKeys& keys, const char* reply, const char* serial,
                   std::string& out);
// One compression of a block of sixteen words from the given five chaining words.
vcicmd::AuthDigest TkAuthCompress(const uint32_t block[16], const uint32_t chaining[5]);
// 128 characters -> 64 bytes; false on a null text or another length.
bool TkAuthHexToBytes(const char* text, uint8_t out[64]);
// The characters of text as "%02X" codes (empty for null).
std::string TkAuthSerialToHex(const char* text);
// A fresh challenge: two random numbers below 1 000 000 000 as "%010ld" each.
std::string TkAuthNewChallenge();

} // namespace tk
