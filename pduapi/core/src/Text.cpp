/*
 * Splits, trims and searches text made of keys and values, and formats number arrays as hex. Token
 * work runs through forEachToken, whose callback returns false to stop the walk. No state is kept
 * between calls. The value lookups return an empty string on failure, so a caller cannot tell a
 * missing key from an empty value.
 */
#include "pducore/Text.h"

#include <cstdio>
#include <strings.h>

namespace pdu {

// The terminator is not searched, so looking for '\0' gives -1, as null text does.
int indexOfChar(char c, const char* text) {
    if (!text) return -1;
    for (int i = 0; text[i]; ++i)
        if (text[i] == c) return i;
    return -1;
}

namespace {

bool isDelim(char c, const std::string& delims) {
    return delims.find(c) != std::string::npos;
}

// A run of delimiters counts as one and empty tokens are not passed on: ",a,,b" split at "," gives
// "a" and "b".
template <class F> void forEachToken(const std::string& text, const std::string& delims, F f) {
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isDelim(text[i], delims))
            ++i;
        const size_t start = i;
        while (i < text.size() && !isDelim(text[i], delims))
            ++i;
        if (i > start && !f(text.substr(start, i - start))) return;
    }
}

} // namespace

int countTokens(const std::string& text, const std::string& delims) {
    int n = 0;
    forEachToken(text, delims, [&](const std::string&) { return ++n, true; });
    return n;
}

// Tokens are numbered from 1; a number outside the range gives an empty string.
std::string getToken(const std::string& text, const std::string& delims, int n) {
    std::string found;
    if (n < 1) return found;
    int i = 0;
    forEachToken(text, delims, [&](const std::string& t) {
        if (++i == n) {
            found = t;
            return false;
        }
        return true;
    });
    return found;
}

std::string trimText(const std::string& text, const std::string& delims) {
    const size_t b = text.find_first_not_of(delims);
    if (b == std::string::npos) return std::string();
    const size_t e = text.find_last_not_of(delims);
    return text.substr(b, e - b + 1);
}

// A token counts only if "=" splits it into exactly two parts, so "a=b=c" is passed over. The
// first match ends the search even if its trimmed value is empty.
std::string getValueOfKey(const std::string& text, const std::string& key,
                          const std::string& delims, const std::string& trim) {
    std::string value;
    forEachToken(text, delims, [&](const std::string& t) {
        if (countTokens(t, "=") != 2) return true;
        if (strcasecmp(getToken(t, "=", 1).c_str(), key.c_str()) != 0) return true;
        value = trimText(getToken(t, "=", 2), trim);
        return false;
    });
    return value;
}

std::string getOptionValue(const std::string& text, const std::string& key,
                           const std::string& delims, const std::string& trim) {
    // A leading newline delimiter selects the line form, which ignores the case of the key. The
    // quoted form below matches the key exactly: " LogLevel='DEBUG' " gives "DEBUG".
    if (!delims.empty() && delims[0] == '\n') return getValueOfKey(text, key, delims, trim);
    const size_t k = text.find(key);
    if (key.empty() || k == std::string::npos) return std::string();
    const size_t eq = text.find('=', k + key.size());
    if (eq == std::string::npos) return std::string();
    const size_t open = text.find('\'', eq + 1);
    if (open == std::string::npos) return std::string();
    const size_t close = text.find('\'', open + 1);
    if (close == std::string::npos) return std::string();
    const std::string value = text.substr(open + 1, close - open - 1);
    // An "=" inside the value shows that the quotes paired up wrongly: in "A='x B='y'" the text
    // found for A would be "x B=".
    if (value.find('=') != std::string::npos) return std::string();
    return trimText(value, " ");
}

namespace {

// Null values give an empty string. Each number keeps its trailing blank, and the longest form,
// "0x%08X ", takes 11 characters plus the terminator and so fits buf.
template <class T> std::string formatBlock(const T* values, uint32_t n, const char* format) {
    std::string s;
    char buf[16];
    for (uint32_t i = 0; values && i < n; ++i) {
        std::snprintf(buf, sizeof buf, format, unsigned(values[i]));
        s += buf;
    }
    return s;
}

} // namespace

std::string formatLongs(const uint32_t* values, uint32_t n) {
    return formatBlock(values, n, "0x%08X ");
}

std::string formatBytes(const uint8_t* bytes, uint32_t n) {
    return formatBlock(bytes, n, "0x%02X ");
}

} // namespace pdu
