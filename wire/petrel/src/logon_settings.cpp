/*
 * Turns the settings file into a LogonSettings record, or into a result code with a one-line
 * reason. loadLogonSettings has readOwnFile fetch the text, then walks it line by line while
 * parseKey and parseNumber judge the values. The values gather in a local record that starts from
 * the defaults; it reaches the caller only once the last line has passed and a key was found.
 */
#include "petrelwire/logon_settings.h"

#include "platform/paths.h"
#include "platform/text.h"
#include "slwire/sl_commands.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace petrelwire {

namespace {

// Takes both letter cases; -1 marks a character that is no digit, so callers test the sign.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Two digits make one byte, the high half first: "1D" gives 1 << 4 | 13 = 0x1D. The length is
// tested first because the loop reads up to v[31]. A bad digit leaves the earlier bytes already
// stored in `key`, so on false its content must not be used.
bool parseKey(const std::string& v, uint8_t key[16]) {
    if (v.size() != 32) return false;
    for (unsigned i = 0; i < 16; ++i) {
        const int hi = hexValue(v[2 * i]), lo = hexValue(v[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        key[i] = uint8_t(hi << 4 | lo);
    }
    return true;
}

// A decimal or 0x-hexadecimal number up to `max`.
bool parseNumber(const std::string& v, uint32_t max, uint32_t& out) {
    // A bare "0x" does not count as hexadecimal; it is read as decimal and refused at the 'x'.
    const bool hex = v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X');
    const size_t start = hex ? 2 : 0;
    if (v.size() <= start) return false;
    uint64_t n = 0;
    for (size_t i = start; i < v.size(); ++i) {
        const int d = hex ? hexValue(v[i]) : (std::isdigit((unsigned char)v[i]) ? v[i] - '0' : -1);
        if (d < 0) return false;
        n = n * (hex ? 16 : 10) + uint64_t(d);
        // Testing after each digit keeps `n` within `max` before the next multiplication, so 64
        // bits cannot overflow however long the text is. With max 0xFFFF, "65536" passes as 6553
        // and is refused at the last digit.
        if (n > max) return false;
    }
    out = uint32_t(n);
    return true;
}

// The whole file, opened once and checked on its open descriptor.
LogonSettingsResult readOwnFile(const std::string& path, std::string& text, std::string& why) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) {
            why = "no logon settings file " + path;
            return LogonSettingsResult::Missing;
        }
        why = "cannot read the logon settings file " + path;
        return LogonSettingsResult::Unreadable;
    }
    struct stat st;
    LogonSettingsResult r = LogonSettingsResult::Ok;
    // Asking the descriptor, not the path, ties the checks to the very file that is read below,
    // even if the path is replaced meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "the logon settings file " + path + " is no plain file";
        r = LogonSettingsResult::Unreadable;
    } else if (st.st_uid != geteuid() || (st.st_mode & (S_IRWXG | S_IRWXO))) {
        // One permission bit for group or others is enough to land here: 0640 is refused, 0600 and
        // 0400 pass.
        why = "the logon settings file " + path +
              " may be read or written by other users (it must be the user's own, mode 0600)";
        r = LogonSettingsResult::Exposed;
    } else if (st.st_size > off_t(kLogonSettingsMaxBytes)) {
        why = "the logon settings file " + path + " is longer than " +
              std::to_string(kLogonSettingsMaxBytes) + " bytes";
        r = LogonSettingsResult::Malformed;
    } else {
        // The spare byte reveals a file that grew after fstat: 4097 bytes read means too long,
        // where a buffer of exactly the limit would cut the text unnoticed.
        char buf[kLogonSettingsMaxBytes + 1];
        size_t got = 0;
        for (;;) {
            const ssize_t n = read(fd, buf + got, sizeof buf - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += size_t(n);
            if (got == sizeof buf) break;
        }
        if (got > kLogonSettingsMaxBytes) {
            why = "the logon settings file " + path + " grew while it was read";
            r = LogonSettingsResult::Malformed;
        } else {
            text.assign(buf, got);
        }
        std::memset(buf, 0, sizeof buf);
    }
    // Each outcome after a successful open comes through here, so the descriptor is closed once.
    close(fd);
    return r;
}

} // namespace

std::string logonSettingsPath() {
    return plat::joinPath(plat::appDataDir(), kLogonSettingsFileName);
}

LogonSettingsResult loadLogonSettings(const std::string& path, LogonSettings& out,
                                      std::string& why) {
    std::string text;
    const LogonSettingsResult r = readOwnFile(path, text, why);
    if (r != LogonSettingsResult::Ok) return r;
    LogonSettings s{};
    s.enterDiagWord = kDefaultEnterDiagWord;
    s.bootGuardWord = slwire::kBootGuardWord;
    bool haveKey = false;
    size_t pos = 0;
    unsigned lineNumber = 0;
    LogonSettingsResult result = LogonSettingsResult::Ok;
    while (pos < text.size() && result == LogonSettingsResult::Ok) {
        size_t end = text.find('\n', pos);
        // The last line may lack its newline; `pos` then becomes size + 1, which ends the loop.
        if (end == std::string::npos) end = text.size();
        const std::string line = plat::trimmed(text.substr(pos, end - pos));
        pos = end + 1;
        // Counted before blank and comment lines are skipped, so reasons give the line an editor
        // shows.
        ++lineNumber;
        if (line.empty() || line[0] == '#') continue;
        // The first '=' splits the line; later ones stay in the value, as does a '#' behind it.
        const size_t eq = line.find('=');
        const std::string at = path + " line " + std::to_string(lineNumber);
        if (eq == std::string::npos) {
            why = at + ": no \"=\"";
            result = LogonSettingsResult::Malformed;
            break;
        }
        const std::string name = plat::trimmed(line.substr(0, eq));
        std::string value = plat::trimmed(line.substr(eq + 1));
        uint32_t n = 0;
        if (plat::equalsNoCase(name, "LogonKey")) {
            // A repeated LogonKey replaces the earlier one.
            haveKey = parseKey(value, s.key);
            if (!haveKey) {
                why = at + ": LogonKey must be 32 hexadecimal digits";
                result = LogonSettingsResult::Malformed;
            }
        } else if (plat::equalsNoCase(name, "EnterDiagWord")) {
            if (parseNumber(value, 0xFFFF, n)) {
                s.enterDiagWord = uint16_t(n);
            } else {
                why = at + ": EnterDiagWord must be a number up to 0xFFFF";
                result = LogonSettingsResult::Malformed;
            }
        } else if (plat::equalsNoCase(name, "BootGuardWord")) {
            if (parseNumber(value, 0xFFFFFFFF, n)) {
                s.bootGuardWord = n;
            } else {
                why = at + ": BootGuardWord must be a number up to 0xFFFFFFFF";
                result = LogonSettingsResult::Malformed;
            }
        } else {
            // Refusing unknown names keeps a misspelled optional name from silently leaving its
            // default in force.
            why = at + ": unknown name \"" + name + "\"";
            result = LogonSettingsResult::Malformed;
        }
        std::fill(value.begin(), value.end(), '\0');
    }
    std::fill(text.begin(), text.end(), '\0');
    if (result == LogonSettingsResult::Ok && !haveKey) {
        why = path + " holds no LogonKey";
        result = LogonSettingsResult::Malformed;
    }
    if (result == LogonSettingsResult::Ok) out = s;
    forgetLogonSettings(s);
    return result;
}

// Only the key is cleared; the two words keep their values.
void forgetLogonSettings(LogonSettings& settings) {
    // Writes through a volatile pointer are kept even though the record may never be read again.
    volatile uint8_t* p = settings.key;
    for (unsigned i = 0; i < sizeof settings.key; ++i)
        p[i] = 0;
}

} // namespace petrelwire
