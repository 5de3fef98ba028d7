// Small text helpers for settings and names: ASCII case rules and white space of the classic
// locale, whatever locale the host program set.
#pragma once
#include <cctype>
#include <string>
#include <vector>

namespace plat {

inline bool isSpaceAscii(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

inline std::string trimmed(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && isSpaceAscii(s[b]))
        ++b;
    while (e > b && isSpaceAscii(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

inline bool equalsNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

inline std::string toLowerAscii(std::string s) {
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

inline std::string toUpperAscii(std::string s) {
    for (char& c : s)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The pieces between separators, empty ones included ("a,,b" gives three).
inline std::vector<std::string> splitText(const std::string& s, char separator) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t at = s.find(separator, start);
        out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return out;
        start = at + 1;
    }
}

// Appends `name` unless an entry equal to it without regard to case is there already.
inline void appendUniqueNoCase(std::vector<std::string>& list, const std::string& name) {
    for (const auto& s : list)
        if (equalsNoCase(s, name)) return;
    list.push_back(name);
}

} // namespace plat
