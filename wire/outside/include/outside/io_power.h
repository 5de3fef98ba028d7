/* The outside power-microcontroller library "ioPower.so" of the Quasar as the legacy driver
 * layer loads it: one function that reads an analog channel of the board in millivolts. The
 * layer relies on nothing else of it. Plain C.
 *
 * Channels the layer reads: 0 and 1 the multiplexer lines 1 and 2, 3 the pin voltage, 7 the
 * battery voltage, 8 and 9 the two cable-coding voltages. */
#ifndef VCI_IO_POWER_H
#define VCI_IO_POWER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Non-zero on success with the value in *millivolts; 0 on failure. */
int32_t GetAnalogValue(uint16_t channel, uint16_t* millivolts);

typedef int32_t (*GetAnalogValueFn)(uint16_t channel, uint16_t* millivolts);

#ifdef __cplusplus
}
#endif

#endif
