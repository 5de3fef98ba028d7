// The waits of the serial layer. The Tevio path and the reset pulses busy-poll for millisecond
// timing; with a replaced clock (tests) each turn pauses a millisecond on it instead, so the
// wait still ends.
#pragma once
#include "legacydrv/os_layer.h"

#include "platform/clock.h"
#include "platform/timed_wait.h"

#include <cstdint>

namespace sio {

inline void pollTurn() {
    if (plat::monoSourceInstalled())
        plat::pauseMs(1);
    else
        OSYield();
}

// Busy-waits ms milliseconds on the stopwatch; 1 is "one tick".
inline void busyWaitMs(uint32_t ms) {
    OSStopwatch sw;
    OSStopwatchStart(&sw);
    while (OSStopwatchElapsed(&sw) < ms)
        pollTurn();
}

} // namespace sio
