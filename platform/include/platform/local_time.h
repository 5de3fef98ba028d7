// The local calendar time of log names, log lines and archive dates. Tests install a source of
// their own, so names and date cut-offs are asserted for a fixed moment.
#pragma once
#include <cstdint>

namespace plat {

struct LocalTime {
    int year = 0;   // e.g. 2026
    int month = 0;  // 1..12
    int day = 0;    // 1..31
    int hour = 0;   // 0..23
    int minute = 0; // 0..59
    int second = 0; // 0..60
    int millisecond = 0;
};

// Now, from the installed source, else the system's wall clock in the local time zone.
LocalTime localNow();
// A wall-clock time (microseconds since the Unix epoch) in the local time zone.
LocalTime localTimeOf(uint64_t wallUs);

using LocalTimeSource = LocalTime (*)();
// nullptr restores the system clock.
void setLocalTimeSource(LocalTimeSource source);

} // namespace plat
