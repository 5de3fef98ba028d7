#include "targetSys.h"

#include "engine_main.h"
#include "platform/clock.h"

uint8_t currentDiffTime = 0;

uint32_t clock_AbsolutMs() {
    // The monotonic clock: setting the time of day (zero-time IOCTL) must not move it.
    static const uint64_t startMs = plat::monoMs();
    return uint32_t(plat::monoMs() - startMs);
}

void TS_vTakeTickRest() {
    currentDiffTime = uint8_t(ENG_uiTickRestUs() / 100);
}
