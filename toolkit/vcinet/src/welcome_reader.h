// The welcome line the command server sends on connection, read by the protocol's shared codec
// into the fields the handle keeps.
#pragma once
#include "connection.h"

#include <string_view>

namespace podlink {

// The welcome line is read with one read of at most this many bytes.
constexpr size_t kWelcomeReadBytes = 126;

WelcomeFields readWelcome(std::string_view line);

} // namespace podlink
