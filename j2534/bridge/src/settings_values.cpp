#include "settings_values.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace ptb {

namespace {

bool isSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

} // namespace

void TrimSpaces(std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && isSpace(text[b]))
        ++b;
    while (e > b && isSpace(text[e - 1]))
        --e;
    text = text.substr(b, e - b);
}

std::string Trimmed(std::string text) {
    TrimSpaces(text);
    return text;
}

bool EqualsNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string ToUpperAscii(std::string text) {
    for (char& c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string ToLowerAscii(std::string text) {
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool ReadBool(const std::string& text) {
    return text == "1" || EqualsNoCase(text, "true") || EqualsNoCase(text, "yes") ||
           EqualsNoCase(text, "on");
}

bool ReadStrictBool(const std::string& text) {
    return text == "1" || EqualsNoCase(text, "true");
}

bool ReadUnsigned(const std::string& text, uint32_t& field) {
    size_t i = 0;
    while (i < text.size() && isSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str() + i, nullptr, 0);
    if (errno == ERANGE || v > 0xFFFFFFFFull) return false;
    const uint32_t u = uint32_t(v);
    field = negative ? 0u - u : u;
    return true;
}

int32_t ReadDecimal(const std::string& text) {
    errno = 0;
    const long v = std::strtol(text.c_str(), nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return int32_t(v);
}

bool ReadVoltage(const std::string& text, uint32_t& millivolts) {
    std::string t;
    for (char c : text)
        if (!isSpace(c)) t += c;
    if (!t.empty() && (t.back() == 'V' || t.back() == 'v')) t.pop_back();
    if (t.empty()) return false;
    char* end = nullptr;
    errno = 0;
    if (t.find('.') != std::string::npos) {
        const double volts = std::strtod(t.c_str(), &end);
        if (end == t.c_str() || errno == ERANGE || !(volts > 0.0) || volts * 1000.0 >= 4294967295.5)
            return false;
        millivolts = uint32_t(std::llround(volts * 1000.0));
        return true;
    }
    const long long v = std::strtoll(t.c_str(), &end, 10);
    if (end == t.c_str() || errno == ERANGE || v <= 0 || v > 0xFFFFFFFFll) return false;
    millivolts = v <= 1000 ? uint32_t(v * 1000) : uint32_t(v);
    return true;
}

void ReadIdPairs(const std::string& text, std::vector<IdPair>& pairs) {
    const std::string value = Trimmed(text);
    if (value.empty()) return;
    std::vector<IdPair> kept;
    size_t start = 0;
    while (start <= value.size()) {
        size_t comma = value.find(',', start);
        if (comma == std::string::npos) comma = value.size();
        std::string item = Trimmed(value.substr(start, comma - start));
        start = comma + 1;
        if (item.empty()) continue;
        for (size_t p; (p = item.find("->")) != std::string::npos;)
            item.replace(p, 2, ":");
        for (char& c : item)
            if (c == '/') c = ':';
        const size_t colon = item.find(':');
        if (colon == std::string::npos) continue;
        uint32_t req = 0, rsp = 0;
        ReadUnsigned(Trimmed(item.substr(0, colon)), req);
        ReadUnsigned(Trimmed(item.substr(colon + 1)), rsp);
        if (req >= 1 && req <= 0x7FF && rsp >= 1 && rsp <= 0x7FF) kept.emplace_back(req, rsp);
    }
    if (!kept.empty()) pairs = kept;
}

void ReadResourceIdList(const std::string& text, std::vector<uint32_t>& ids) {
    ids.clear();
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        uint32_t id = 0;
        ReadUnsigned(Trimmed(text.substr(start, comma - start)), id);
        start = comma + 1;
        if (id != 0 && id != 0xFFFFFFFFu && id != 0xFFFFFFFEu) ids.push_back(id);
    }
}

} // namespace ptb
