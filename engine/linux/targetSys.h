// Clock and tick values of the Linux build.
#pragma once
#include <cstdint>

// Milliseconds since the first call (which returns 0), on the monotonic clock.
uint32_t clock_AbsolutMs();

// The part of the latest tick beyond its whole milliseconds, in units of 100 µs (0 to 10):
// the ISO 15765 transport adds it to separation times. Taken at the start of each CAN task.
extern uint8_t currentDiffTime;
void TS_vTakeTickRest();
