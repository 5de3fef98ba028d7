// Wide-character text (UTF-32 wchar_t on Linux) to the narrow code page of the trace texts
// (UTF-8, the narrow text of this system).
#pragma once
#include <cstddef>
#include <string>

namespace vxtrace {

// Characters without a narrow form (surrogate halves, values beyond U+10FFFF) become
// `replacement`. Converts exactly `count` characters, NULs included.
std::string narrowText(const wchar_t* text, size_t count, char replacement);
// The whole NUL-terminated text; empty for null.
std::string narrowText(const wchar_t* text, char replacement);

// Replacement of the trace exports that name none, and of the conversions that use the
// system's default character.
constexpr char kNoFormChar = '.';
constexpr char kDefaultChar = '?';

} // namespace vxtrace
