// printf formatting into a buffer that starts at 1,024 bytes and doubles until the text fits,
// as every formatted text of the library is made; a text longer than `limit` is cut there.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <string>

namespace podlink {

// Appends the text to out; false when the format faults.
bool formatGrowing(std::string& out, size_t limit, const char* format, va_list args);

} // namespace podlink
