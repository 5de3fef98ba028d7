// The secrets of the attach handshake that the toolkit and the VCI's command server share: the
// seed key (84 hexadecimal digits), the reply key (96) and the five chaining words the keyed
// hash starts from. They live in a key file of the application-data folder, so that a site can
// change them on both ends; without a file the project's defaults hold. Their values are never
// traced, logged or shown.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace vcicmd {

constexpr size_t kAuthSeedKeyChars = 84;
constexpr size_t kAuthReplyKeyChars = 96;
constexpr const char* kAuthKeyFileName = "vciauth.keys";

struct AuthKeys {
    std::string seedKey;
    std::string replyKey;
    uint32_t initialWords[5] = {};
};

AuthKeys defaultAuthKeys();

// The key file of this machine: kAuthKeyFileName in the application-data folder.
std::string authKeyFilePath();

// Reads a key file of "name=value" lines ("SeedKey", "ReplyKey", "InitialWords" as five
// hexadecimal words separated by blanks; '#' starts a comment line); names it does not hold keep
// their defaults. A missing file gives the defaults. False with a reason that names the line but
// not its value when the file cannot be read or holds a malformed line; out is then untouched.
bool loadAuthKeys(const std::string& path, AuthKeys& out, std::string& error);

// Fills bytes from the system's random source; false when it gives too few.
bool systemRandomBytes(void* bytes, size_t length);

} // namespace vcicmd
