// printf-style formatting into a buffer that starts at a given size and doubles up to 32768
// bytes, the bound of every trace and argument text of the toolkit.
#pragma once
#include <cstdarg>
#include <string>

namespace tk {

constexpr size_t kMaxFormattedBytes = 32768;

// False (out empty) when the text does not fit kMaxFormattedBytes or the format faults.
bool formatBounded(std::string& out, size_t firstSize, const char* format, va_list args);

} // namespace tk
