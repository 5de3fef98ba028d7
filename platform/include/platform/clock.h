// Clocks of the platform layer: monotonic time for timers and deadlines, wall time for logs.
#pragma once
#include <cstdint>

namespace plat {

// Monotonic microseconds since an arbitrary start (never wraps in practice).
uint64_t monoUs();
// Monotonic milliseconds, the same time base as monoUs().
uint64_t monoMs();
// Wall-clock microseconds since the Unix epoch.
uint64_t wallUs();

void sleepMs(uint32_t ms);
void sleepUs(uint64_t us);

// The calling thread's timed waits end when asked instead of up to the system's default slack
// (50 us) later: for the loops that pace a bus or answer within its frame times.
void preciseWakeups();

// Tests that would otherwise wait for seconds replace the monotonic source; nullptr restores it.
using MonoUsSource = uint64_t (*)();
void setMonoUsSource(MonoUsSource source);
// True while a source other than the system's is installed.
bool monoSourceInstalled();
// The system's monotonic microseconds whatever source is installed: for waits that pass in
// real time (a poll's time-out) and must end in it.
uint64_t systemMonoUs();

} // namespace plat
