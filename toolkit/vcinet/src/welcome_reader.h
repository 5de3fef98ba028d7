// Reads the welcome line the command server sends on connection: code, medium, logical number,
// serial number, state word, a short text and the board code, blank-separated. The first field
// that fails its check ends the reading; it still counts as read while its value stays empty.
#pragma once
#include "connection.h"

#include <string_view>

namespace podlink {

// The welcome line is read with one read of at most this many bytes.
constexpr size_t kWelcomeReadBytes = 126;

WelcomeFields readWelcome(std::string_view line);

// "available" 1 ... "locked" 5, any case; any other word 0.
int vciStateOf(std::string_view word);

} // namespace podlink
