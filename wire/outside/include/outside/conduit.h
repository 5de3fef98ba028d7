/* The outside USB link library "Conduit.so" of the Harrier as the legacy driver layer loads it:
 * the device path of the Harrier's USB device, its device-change detector, and a callback for
 * the device going away (the last is optional). The device itself is reached through the
 * driver calls of win_device.h: open by the path, request CONDUIT_REQUEST_DRIVER_VERSION
 * (no input, a u32 out), synchronous reads and writes of CONDUIT_PACKET_BYTES. Plain C. */
#ifndef VCI_CONDUIT_H
#define VCI_CONDUIT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CONDUIT_PACKET_BYTES 64u
#define CONDUIT_REQUEST_DRIVER_VERSION 0x22201Bu
#define CONDUIT_NAME_BYTES 500u

typedef void (*USBDeviceChangeCallback)(void* context);

/* Non-zero when `buffer` (of `size` bytes) holds the device path of the Harrier. */
int32_t USBDeviceName(char* buffer, uint32_t size);
/* Starts device-change detection; `context` is the caller's word for it. */
void USBLaunchDetector(uint32_t* context);
void USBCloseDetector(void);
/* `callback` is called with `context` when the device goes away. */
void USBSetDeviceChange(USBDeviceChangeCallback callback, void* context);

typedef int32_t (*USBDeviceNameFn)(char* buffer, uint32_t size);
typedef void (*USBLaunchDetectorFn)(uint32_t* context);
typedef void (*USBCloseDetectorFn)(void);
typedef void (*USBSetDeviceChangeFn)(USBDeviceChangeCallback callback, void* context);

#ifdef __cplusplus
}
#endif

#endif
