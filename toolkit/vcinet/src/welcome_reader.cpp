#include "welcome_reader.h"

#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

namespace podlink {
namespace {

int decimal(std::string_view s) {
    long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') break;
        v = v * 10 + (c - '0');
        if (v > 999'999'999) break;
    }
    return int(v);
}

bool equalsNoCase(std::string_view a, const char* b) {
    return a.size() == std::strlen(b) && strncasecmp(a.data(), b, a.size()) == 0;
}

// Runs of blanks separate; the last field keeps the line end, as the server sent it.
std::vector<std::string_view> fieldsOf(std::string_view line) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ')
            ++i;
        if (i >= line.size()) break;
        size_t end = line.find(' ', i);
        if (end == std::string_view::npos) end = line.size();
        out.push_back(line.substr(i, end - i));
        i = end;
    }
    return out;
}

std::string_view withoutLineEnd(std::string_view v) {
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r'))
        v.remove_suffix(1);
    return v;
}

} // namespace

int vciStateOf(std::string_view word) {
    static const char* const kWords[] = {"available", "reserved", "busy_online", "busy_autorun",
                                         "locked"};
    for (int i = 0; i < 5; ++i)
        if (equalsNoCase(word, kWords[i])) return i + 1;
    return 0;
}

WelcomeFields readWelcome(std::string_view line) {
    WelcomeFields w;
    std::vector<std::string_view> f = fieldsOf(line);
    for (size_t k = 0; k < f.size() && k < 7; ++k) {
        const std::string_view raw = f[k];
        const std::string_view v = withoutLineEnd(raw);
        w.fieldsRead = int(k + 1);
        switch (k) {
        case 0:
            w.code = decimal(v);
            break;
        case 1:
            w.medium = equalsNoCase(v, "LAN") ? 1 : equalsNoCase(v, "WLAN") ? 2 : 3;
            break;
        case 2:
            if (raw.size() < 2 || raw.size() > 3) return w;
            w.number = decimal(v);
            break;
        case 3:
            if (raw.size() != 6) return w;
            std::memcpy(w.serial, raw.data(), 6);
            break;
        case 4:
            if (raw.size() < 4) return w;
            w.state = vciStateOf(v);
            break;
        case 5:
            if (raw.size() < 3 || raw.size() > 6) return w;
            std::memcpy(w.text, raw.data(), raw.size());
            break;
        case 6:
            if (raw.size() < 2) return w;
            w.boardCode = decimal(v);
            break;
        }
    }
    return w;
}

} // namespace podlink
