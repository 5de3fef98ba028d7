/*
 * Reads and writes the welcome line, up to seven blank-separated fields that start with a code.
 * parseWelcome checks the fields from left to right and stops at the first bad one, leaving those
 * behind it at their defaults. welcomeAccepts then judges the result by its code alone, 100 to
 * 199, once a field was read.
 */
#include "vcicmd/Welcome.h"

#include "Words.h"

#include <cstdio>
#include <strings.h>
#include <vector>

namespace vcicmd {

namespace {

bool equalsNoCase(std::string_view a, const char* b) {
    // strcasecmp needs a terminating NUL, which a view into the middle of a line lacks.
    std::string s(a);
    return strcasecmp(s.c_str(), b) == 0;
}

bool allDigits(std::string_view s) {
    // Nine digits at most keep number() within a 32-bit int; it checks nothing itself.
    if (s.empty() || s.size() > 9) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

int number(std::string_view s) {
    int v = 0;
    for (char c : s)
        v = v * 10 + (c - '0');
    return v;
}

} // namespace

// The position in the list plus one is the state value, so the order of the words must follow the
// VCI_STATE_ constants.
int vciStateOf(std::string_view word) {
    static const char* const kWords[] = {"available", "reserved", "busy_online", "busy_autorun",
                                         "locked"};
    for (int i = 0; i < 5; ++i)
        if (equalsNoCase(word, kWords[i])) return i + 1;
    return VCI_STATE_UNKNOWN;
}

bool parseWelcome(std::string_view line, Welcome& out) {
    out = Welcome{};
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    std::vector<std::string_view> f = blankSeparatedWords(line);
    // Each field's check; the first failure ends the reading and still counts.
    for (size_t k = 0; k < f.size() && k < 7; ++k) {
        std::string_view v = f[k];
        // Set before the check: "100 LAN 7" reports three fields although the third is refused.
        out.fieldsRead = int(k + 1);
        switch (k) {
        case 0:
            // Only a bad code makes the whole line fail; later fields return true with what was
            // read.
            if (!allDigits(v)) return false;
            out.code = number(v);
            break;
        case 1:
            out.medium = v;
            out.mediumId = equalsNoCase(v, "LAN") ? 1 : equalsNoCase(v, "WLAN") ? 2 : 3;
            break;
        case 2:
            if ((v.size() != 2 && v.size() != 3) || !allDigits(v)) return true;
            out.logicalNumber = number(v);
            break;
        case 3:
            if (v.size() != 6) return true;
            out.serial = v;
            break;
        case 4:
            if (v.size() < 4) return true;
            out.stateWord = v;
            out.state = vciStateOf(v);
            break;
        case 5:
            if (v.size() < 3 || v.size() > 6) return true;
            out.text = v;
            break;
        case 6:
            if (v.size() < 2 || !allDigits(v)) return true;
            out.boardCode = number(v);
            break;
        }
    }
    return out.fieldsRead > 0;
}

bool welcomeAccepts(const Welcome& w) {
    return w.fieldsRead > 0 && w.code >= 100 && w.code <= 199;
}

std::string formatWelcome(int code, std::string_view medium, int logicalNumber,
                          std::string_view serial, std::string_view stateWord,
                          std::string_view text, int boardCode) {
    char buf[160];
    // The views carry no NUL, so each is printed with its length. A blank inside one would read
    // back as an extra field.
    snprintf(buf, sizeof buf, "%d %.*s %02d %.*s %.*s %.*s %d\n", code, int(medium.size()),
             medium.data(), logicalNumber, int(serial.size()), serial.data(), int(stateWord.size()),
             stateWord.data(), int(text.size()), text.data(), boardCode);
    return buf;
}

} // namespace vcicmd
