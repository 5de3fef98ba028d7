// The simulation platform's microsecond clock: the time stamps of the transport double and of
// can_getTimestamp. Real monotonic time by default; tests switch to a virtual clock that only
// moves when they move it.
#pragma once
#include <cstdint>

namespace engsim {

class SimClock {
  public:
    // Current time in microseconds (virtual while the virtual clock is in use).
    static uint64_t nowUs();
    // Switches to the virtual clock at startUs. With drivePlatform set, plat::monoUs() follows
    // it too, so that the engine-task clock and the platform's timers see the same time.
    static void useVirtual(uint64_t startUs = 0, bool drivePlatform = false);
    static void setUs(uint64_t us);
    static void advanceUs(uint64_t us);
    // Back to real monotonic time (and the platform's own source).
    static void useReal();
    static bool isVirtual();
};

} // namespace engsim
