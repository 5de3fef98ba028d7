// The bridge's time sources: the millisecond tick of its back-offs and time stamps, its sleeps
// and the local time of log-file names. Tests replace them to assert waits exactly.
#pragma once
#include <cstdint>
#include <ctime>

namespace ptb {

struct ClockHooks {
    uint32_t (*tickMs)();
    void (*sleepMs)(uint32_t ms);
    std::tm (*localNow)();
};

// Milliseconds of the monotonic clock, wrapping at 32 bits like the system tick count.
uint32_t TickCount();
void SleepMs(uint32_t ms);
std::tm LocalNow();

// nullptr restores the system clocks. The hooks must outlive their use.
void SetClockHooks(const ClockHooks* hooks);

} // namespace ptb
