/* The outside serial probe library "SerialProbe.so" as the serial VCI device loads it: one
 * function that names the application holding a COM port. The caller relies only on the buffer
 * holding a zero-terminated text afterwards; the result is not used. Plain C. */
#ifndef VCI_SERIAL_PROBE_H
#define VCI_SERIAL_PROBE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int32_t fnSerialProbe(int32_t port, char* buffer, int32_t size);

#ifdef __cplusplus
}
#endif

#endif
