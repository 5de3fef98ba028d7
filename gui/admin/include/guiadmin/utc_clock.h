// Seconds of the current UTC day (hour × 3600 + minute × 60 + second): the information cache's
// freshness counts on it. Tests install a source of their own.
#pragma once
#include <cstdint>

namespace gui {

uint32_t UtcSecondsOfDay();

using UtcSecondsSource = uint32_t (*)();
// nullptr restores the system clock.
void SetUtcSecondsSource(UtcSecondsSource source);

} // namespace gui
