/*
 * Converts the text of settings values into booleans, integers, millivolts and ID lists. The
 * scalar readers that return a success flag leave their output alone on failure, so a value set
 * beforehand survives bad input. Both list readers split on commas and pass each number through
 * ReadUnsigned, using a preset 0 to recognise entries that failed.
 */
#include "settings_values.h"

#include "platform/text.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace ptb {

namespace {

bool isSpace(char c) {
    return plat::isSpaceAscii(c);
}

} // namespace

void TrimSpaces(std::string& text) {
    text = plat::trimmed(text);
}

std::string Trimmed(std::string text) {
    return plat::trimmed(text);
}

bool EqualsNoCase(const std::string& a, const std::string& b) {
    return plat::equalsNoCase(a, b);
}

std::string ToUpperAscii(std::string text) {
    return plat::toUpperAscii(std::move(text));
}

std::string ToLowerAscii(std::string text) {
    return plat::toLowerAscii(std::move(text));
}

bool ReadBool(const std::string& text) {
    return text == "1" || EqualsNoCase(text, "true") || EqualsNoCase(text, "yes") ||
           EqualsNoCase(text, "on");
}

// Narrower than ReadBool: "yes" and "on" give false here.
bool ReadStrictBool(const std::string& text) {
    return text == "1" || EqualsNoCase(text, "true");
}

// Base 0 lets the prefix choose the radix: "0x10" is 16, "010" is 8. Text after the number is
// ignored.
bool ReadUnsigned(const std::string& text, uint32_t& field) {
    size_t i = 0;
    while (i < text.size() && isSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Requiring a digit here stops strtoull from accepting a second sign or more spaces.
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str() + i, nullptr, 0);
    if (errno == ERANGE || v > 0xFFFFFFFFull) return false;
    const uint32_t u = uint32_t(v);
    // Negative input wraps modulo 2^32, so "-1" stores 0xFFFFFFFF.
    field = negative ? 0u - u : u;
    return true;
}

// Saturates at the int32_t limits; text without a leading number gives 0.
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
    // A decimal point always means volts: "13.8V" becomes 13800.
    if (t.find('.') != std::string::npos) {
        const double volts = std::strtod(t.c_str(), &end);
        // The upper bound keeps the rounded result within uint32_t.
        if (end == t.c_str() || errno == ERANGE || !(volts > 0.0) || volts * 1000.0 >= 4294967295.5)
            return false;
        millivolts = uint32_t(std::llround(volts * 1000.0));
        return true;
    }
    const long long v = std::strtoll(t.c_str(), &end, 10);
    if (end == t.c_str() || errno == ERANGE || v <= 0 || v > 0xFFFFFFFFll) return false;
    // Whole numbers up to 1000 are volts, larger ones already millivolts: "12" gives 12000,
    // "12000" stays 12000.
    millivolts = v <= 1000 ? uint32_t(v * 1000) : uint32_t(v);
    return true;
}

void ReadIdPairs(const std::string& text, std::vector<IdPair>& pairs) {
    const std::string value = Trimmed(text);
    if (value.empty()) return;
    std::vector<IdPair> kept;
    for (std::string item : plat::splitText(value, ',')) {
        item = Trimmed(item);
        if (item.empty()) continue;
        // "->" and "/" are both reduced to ":", so one split handles every spelling.
        for (size_t p; (p = item.find("->")) != std::string::npos;)
            item.replace(p, 2, ":");
        for (char& c : item)
            if (c == '/') c = ':';
        const size_t colon = item.find(':');
        if (colon == std::string::npos) continue;
        uint32_t req = 0, rsp = 0;
        ReadUnsigned(Trimmed(item.substr(0, colon)), req);
        ReadUnsigned(Trimmed(item.substr(colon + 1)), rsp);
        // Both IDs must fit in 11 bits and be nonzero, which also drops failed reads.
        if (req >= 1 && req <= 0x7FF && rsp >= 1 && rsp <= 0x7FF) kept.emplace_back(req, rsp);
    }
    // With no valid pair, the existing list stays.
    if (!kept.empty()) pairs = kept;
}

void ReadResourceIdList(const std::string& text, std::vector<uint32_t>& ids) {
    // Unlike ReadIdPairs, empty or wholly invalid text leaves the list empty.
    ids.clear();
    for (const auto& item : plat::splitText(text, ',')) {
        uint32_t id = 0;
        ReadUnsigned(Trimmed(item), id);
        // "-1" and "-2" wrap to the two excluded top values.
        if (id != 0 && id != 0xFFFFFFFFu && id != 0xFFFFFFFEu) ids.push_back(id);
    }
}

} // namespace ptb
