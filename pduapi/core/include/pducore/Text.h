// Small text functions of the library: tokens and key=value parsing (the PDUConstruct option
// string), hexadecimal blocks for the log. A delimiter set is a set of characters.
#pragma once
#include <cstdint>
#include <string>

namespace pdu {

// First position of c, -1 when absent or the text is null.
int indexOfChar(char c, const char* text);
// Number of maximal runs of characters outside the delimiter set.
int countTokens(const std::string& text, const std::string& delims);
// The n-th token (from 1); empty for n below 1 or beyond the last.
std::string getToken(const std::string& text, const std::string& delims, int n);
// Without leading and trailing delimiter characters.
std::string trimText(const std::string& text, const std::string& delims);
// The first token that splits at "=" into exactly two parts whose first part equals the key
// (ignoring case) gives its second part, trimmed of the trim set; empty when none does.
std::string getValueOfKey(const std::string& text, const std::string& key,
                          const std::string& delims, const std::string& trim);
// With a delimiter set that starts with a line feed: getValueOfKey. Else the form key='value':
// the first occurrence of the key (case-sensitive), then "=", then a quote; the value runs to
// the next quote, trimmed of blanks. A "=" inside the quotes, a missing quote or a missing key
// give an empty value.
std::string getOptionValue(const std::string& text, const std::string& key,
                           const std::string& delims, const std::string& trim);
// "0x%08X " per value; "0x%02X " per byte.
std::string formatLongs(const uint32_t* values, uint32_t n);
std::string formatBytes(const uint8_t* bytes, uint32_t n);

} // namespace pdu
