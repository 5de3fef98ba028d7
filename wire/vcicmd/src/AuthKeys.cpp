/*
 * Supplies the handshake keys and the random bytes behind challenge and nonce. Loading starts from
 * the defaults, lets each line of the key file replace one of them, and hands the set over only
 * after the last line, so a malformed line leaves the caller's keys as they were.
 */
#include "vcicmd/AuthKeys.h"

#include "platform/paths.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vcicmd {

AuthKeys defaultAuthKeys() {
    AuthKeys k;
    k.seedKey = "250656C3BED266B54AFF3F37E8FE08CC24C89BCD332FE3DE07C811B3242A0260B6FF75525A6B40BD"
                "3793";
    k.replyKey = "44E9975713E5ADEF708D36D026868393FBABA4DFF193D452AC24FD0A32485A813E376ECB9108313"
                 "2583E266D4D35A747";
    const uint32_t words[5] = {0xF8459A6Eu, 0xBFD022C4u, 0x0007342Du, 0xF398661Cu, 0x2AC2FA5Bu};
    for (int i = 0; i < 5; ++i)
        k.initialWords[i] = words[i];
    return k;
}

std::string authKeyFilePath() {
    return plat::joinPath(plat::appDataDir(), kAuthKeyFileName);
}

namespace {

// Also strips the CR that a file with CRLF line ends leaves behind getline.
std::string trimmed(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace((unsigned char)s[b]))
        ++b;
    while (e > b && std::isspace((unsigned char)s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// The exact count matters as much as the digits, since the key must fill up the 128-character hash
// block.
bool hexDigits(const std::string& s, size_t count) {
    if (s.size() != count) return false;
    for (unsigned char ch : s)
        if (!std::isxdigit(ch)) return false;
    return true;
}

// Words are stored as they are read, so a failure can leave some of them changed; the caller
// passes its own working copy.
bool parseWords(const std::string& s, uint32_t out[5]) {
    const char* p = s.c_str();
    for (int i = 0; i < 5; ++i) {
        while (*p == ' ' || *p == '\t')
            ++p;
        const char* begin = p;
        while (std::isxdigit((unsigned char)*p))
            ++p;
        // Eight digits are the most 32 bits hold. A "0x" prefix fails: the word ends after the 0,
        // and the next one finds no digit at the x.
        if (p == begin || p - begin > 8) return false;
        out[i] = uint32_t(std::strtoul(std::string(begin, p).c_str(), nullptr, 16));
    }
    while (*p == ' ' || *p == '\t')
        ++p;
    // Anything left over, such as a sixth word, makes the line malformed.
    return *p == 0;
}

} // namespace

bool loadAuthKeys(const std::string& path, AuthKeys& out, std::string& error) {
    AuthKeys keys = defaultAuthKeys();
    struct stat st;
    const bool found = stat(path.c_str(), &st) == 0;
    // ENOENT also stands for a missing folder in the path.
    if (!found && errno == ENOENT) {
        out = keys;
        return true;
    }
    std::ifstream in;
    if (found && S_ISREG(st.st_mode)) in.open(path);
    if (!in) {
        error = "cannot read the key file " + path;
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Blank and comment lines count too, so the number matches what an editor shows.
        ++number;
        line = trimmed(line);
        if (line.empty() || line[0] == '#') continue;
        const size_t eq = line.find('=');
        const std::string name = trimmed(line.substr(0, eq));
        // Without the test, npos + 1 would wrap to 0 and take the whole line as the value.
        const std::string value = eq == std::string::npos ? "" : trimmed(line.substr(eq + 1));
        bool good = eq != std::string::npos;
        if (good && name == "SeedKey") {
            good = hexDigits(value, kAuthSeedKeyChars);
            if (good) keys.seedKey = value;
        } else if (good && name == "ReplyKey") {
            good = hexDigits(value, kAuthReplyKeyChars);
            if (good) keys.replyKey = value;
        } else if (good && name == "InitialWords") {
            good = parseWords(value, keys.initialWords);
        } else {
            // An unknown or misspelt name fails the load, so it cannot silently leave a default in
            // force. Names are compared with regard to case.
            good = false;
        }
        if (!good) {
            error = "malformed line " + std::to_string(number) + " in the key file " + path;
            return false;
        }
    }
    // getline stops in the same way at the end of the file and on a read error; only the bad bit
    // tells them apart.
    if (in.bad()) {
        error = "cannot read the key file " + path;
        return false;
    }
    out = keys;
    return true;
}

bool systemRandomBytes(void* bytes, size_t length) {
    auto* p = static_cast<uint8_t*>(bytes);
    size_t done = 0;
    while (done < length) {
        // getrandom may give fewer bytes than asked or be interrupted by a signal, so the loop
        // goes on behind what it has. After any other failure the buffer is only partly filled,
        // and the caller must heed the result.
        const ssize_t n = getrandom(p + done, length - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    return done == length;
}

} // namespace vcicmd
