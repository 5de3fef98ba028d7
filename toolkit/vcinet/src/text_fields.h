// Small text helpers of the command exports.
#pragma once
#include <string>
#include <string_view>

namespace podlink {

// Field n (from 1; below 1 counts as 1) of a text whose fields are separated by any character of
// delimiters; two delimiters in a row enclose an empty field. Copied only when shorter than size;
// returns its length, 0 when the text has fewer fields.
int getField(const char* text, int n, const char* delimiters, char* buffer, int size);

// A client or application name as sent: blanks, '/', '\' and '*' become '_'.
std::string attachName(std::string_view name);

} // namespace podlink
