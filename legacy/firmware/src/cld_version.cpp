#include "legacyfw/cld_file.h"

#include "cld_hex.h"

#include <cstring>

namespace {

// The three forms of the version line; 'D' stands for a decimal digit.
constexpr const char* kForms[] = {"VD.D DD.DD.DD", "VD.DD, DD.DD.DD", "VD.DD.DD, DD.DD.DD"};

bool fits(char pattern, char c) {
    return pattern == 'D' ? c >= '0' && c <= '9' : pattern == c;
}

// The recogniser over the decoded data bytes; it runs across records.
struct Scanner {
    char buffer[20];
    unsigned length = 0;

    // Takes one byte; the index of the form completed by it, or -1.
    int feed(char c) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            buffer[length] = c;
            for (int f = 0; f < 3; ++f) {
                const char* form = kForms[f];
                if (std::strlen(form) <= length) continue;
                bool ok = true;
                for (unsigned i = 0; ok && i <= length; ++i)
                    ok = fits(form[i], buffer[i]);
                if (!ok) continue;
                ++length;
                if (form[length] == 0) return f;
                return -1;
            }
            // A byte that fits no form starts again; it may itself begin a version.
            if (length == 0) return -1;
            length = 0;
        }
        return -1;
    }
};

void store(const char* text, int form, CLDVersion* v) {
    // The digit runs in order: major, minor, [build,] three numbers.
    unsigned runs[6] = {};
    int n = 0;
    for (const char* p = text; *p && n < 6;) {
        if (*p < '0' || *p > '9') {
            ++p;
            continue;
        }
        unsigned value = 0;
        while (*p >= '0' && *p <= '9')
            value = value * 10 + unsigned(*p++ - '0');
        runs[n++] = value;
    }
    const int k = form == 2 ? 1 : 0;
    v->major = uint16_t(runs[0]);
    v->minor = uint16_t(runs[1]);
    v->build = uint16_t(k ? runs[2] : 0);
    for (int i = 0; i < 3; ++i)
        v->numbers[i] = uint16_t(runs[2 + k + i]);
    const uint64_t date =
        (uint64_t(v->numbers[0]) * 100 + v->numbers[1]) * 100 + v->numbers[2] % 100;
    v->combined = uint32_t(date * 10000 + v->major * 100u + v->minor);
}

} // namespace

int CLDParseVersionFile(FILE* file, CLDVersion* version) {
    if (!version) return 0;
    *version = CLDVersion{};
    if (!file) return 0;
    Scanner scan;
    char line[301];
    while (std::fgets(line, sizeof line, file)) {
        size_t n = std::strlen(line);
        while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r'))
            line[--n] = 0;
        const long count = n > 10 ? cldhex::value(line + 1, 2) : -1;
        if (n <= 10 || line[0] != ':' || count < 0 || cldhex::value(line + 7, 2) != 0) {
            scan.length = 0;
            continue;
        }
        for (long i = 0; i < count; ++i) {
            const size_t at = 9 + 2 * size_t(i);
            const long byte = at + 2 <= n ? cldhex::value(line + at, 2) : -1;
            if (byte < 0) break; // the record ends before its count: decode no further
            const int form = scan.feed(char(byte));
            if (form >= 0) {
                scan.buffer[scan.length] = 0;
                char text[sizeof scan.buffer + 1];
                std::memcpy(text, scan.buffer, scan.length + 1);
                store(text, form, version);
                return 0;
            }
        }
    }
    return 0;
}

int CLDParseVersion(const char* file, CLDVersion* version) {
    if (version) *version = CLDVersion{};
    FILE* f = file ? std::fopen(file, "rb") : nullptr;
    if (!f) return 0;
    CLDParseVersionFile(f, version);
    std::fclose(f);
    return 0;
}
