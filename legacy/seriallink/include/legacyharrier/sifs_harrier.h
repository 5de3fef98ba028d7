// The links of a Harrier (letter Y; an Osprey, letter D, uses the serial one): the USB device
// that the outside USB link library names and the RS232 line, each with its transfer thread
// between the device's transmit and response-stream rings and the slave. Both transports carry
// acknowledgements, so the transmit ring gives up only what the slave has really taken; an
// acknowledgement above the bytes sent is the slave's fault: the link error -244, the ring
// intact.
#pragma once
#include "legacysl/sifs_device.h"

#include "outside/conduit.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <string>

struct SioLink;
struct TLDDevice;

constexpr SIStatus SI_SLAVE_RESPONSE_TIMEOUT = -3;
constexpr SIStatus SI_USB_LIBRARY = -240;     // the USB link library cannot be loaded
constexpr SIStatus SI_USB_LIBRARY_BAD = -241; // a required function is missing from it
constexpr SIStatus SI_USB_DEVICE = -242;      // the USB device cannot be used
constexpr SIStatus SI_HARRIER_NOT_FOUND = -243;
constexpr SIStatus SI_HARRIER_BAD_RESPONSE = -244;
constexpr SIStatus SI_HARRIER_NOT_FOUND_ANY = -246;
constexpr SIStatus SI_HARRIER_NOT_FOUND_RS232 = -248;

constexpr uint32_t SIFS_USB_OPEN_MS = 5000;
constexpr uint32_t SIFS_USB_IDLE_WAIT_MS = 200;
constexpr uint16_t SIFS_USB_LAST_MAX = 62;       // data bytes of a last packet
constexpr uint16_t SIFS_USB_FULL_BYTES = 63;     // data bytes of a full packet
constexpr uint16_t SIFS_USB_SEGMENTED_MAX = 503; // seven full packets and a last one
constexpr uint16_t SIFS_SERIAL_FRAME_MAX = 249;  // transmit bytes of an RS232 frame
constexpr uint32_t SIFS_SERIAL_RESPONSE_MS = 250;
constexpr uint8_t SIFS_SERIAL_REQUEST = 1;

struct SIFSHarrierLink {
    // The USB device (-1: none), the library and its functions, the detector.
    std::atomic<int32_t> usbHandle{-1};
    void* conduit = nullptr;
    USBDeviceNameFn deviceName = nullptr;
    USBLaunchDetectorFn launchDetector = nullptr;
    USBCloseDetectorFn closeDetector = nullptr;
    USBSetDeviceChangeFn setDeviceChange = nullptr;
    std::atomic<uint16_t> detectorRunning{0};
    uint32_t detectorContext = 0;
    // The RS232 line, made on first use by the serial link open. An Osprey's line (kind 0xB5)
    // is the link of an Osprey device, so that its firmware start can load the RAM code.
    SioLink* serial = nullptr;
    TLDDevice* osprey = nullptr;
    OSLock* serialLock = nullptr;
    std::string firmwareFile; // of the locate: the Osprey's RAM code comes from it
    uint16_t port = 0;
    uint32_t baud = 115200; // of the serial link open
};

// The device's record, made on first use (null: no memory).
SIFSHarrierLink* SIFSHarrierOf(SIFSDevice* device);

// ---- USB ----
// Opens the USB link (the library from the outside-library folder only) and starts the link
// threads. 0 (also when open), -240, -241, -242.
SIStatus SIFSOpenUsb(SIFSDevice* device);
uint32_t SIFSUsbTransferThread(void* device);
void SIFSUsbLaunchDetector(SIFSDevice* device);
void SIFSUsbCloseDetector(SIFSDevice* device);
// Closes the detector and unloads the library.
void SIFSUsbUnload(SIFSDevice* device);
// Stops the link threads and closes the USB handle (x is unused).
void SIFSUsbCloseDevice(int x, SIFSDevice* device);
// The device-change callback: closes the handle and marks it invalid.
void SIFSUsbDeviceChange(void* handleCell);
// The 64-byte buffer-reset packet; true when it was written whole.
bool SIFSUsbResetBuffers(SIFSDevice* device);

// The USB log: one line per call, the file opened and closed for each, one line at a time.
// An empty or null name ends the log.
void SIFSUsbSetLogFile(const char* path);
void SIFSUsbLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
uint32_t SIFSUsbPacketCount();
// A new 260-byte text with the path up to its last separator ('\' or '/'); null for an empty
// path. Free with OSFree.
char* SIFSUsbFolder(const char* path);

// ---- RS232 ----
uint32_t SIFSSerialTransferThread(void* device);
void SIFSSuspendSerialTransfer(SIFSDevice* device);
void SIFSResumeSerialTransfer(SIFSDevice* device);
