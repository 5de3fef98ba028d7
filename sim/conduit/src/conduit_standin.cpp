// The USB link library as a stand-in: it names the Harrier's simulated USB device while its
// marker file "HarrierUsb0" is in VCI_SIM_DIR (the device itself is the driver stand-in's,
// conduitsim/harrier_usb.h), and appends every call to "conduit.log" there:
//   name <0|1>      launch      close      change <0|1>      removed
// ConduitSimRemoveDevice, not part of the library's interface, lets a test play the system's
// device-change message: the registered callback is called on the caller's thread.
#include "outside/conduit.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/stat.h>

#define SIMCONDUIT_API extern "C" __attribute__((visibility("default")))

namespace {

const char kDevicePath[] = "\\\\.\\HarrierUsb0";
const char kMarker[] = "HarrierUsb0";

std::mutex g_lock;
USBDeviceChangeCallback g_callback = nullptr;
void* g_context = nullptr;

std::string simDir() {
    const char* d = std::getenv("VCI_SIM_DIR");
    return d && *d ? d : ".";
}

void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logLine(const char* format, ...) {
    FILE* f = std::fopen((simDir() + "/conduit.log").c_str(), "a");
    if (!f) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(f, format, args);
    va_end(args);
    std::fclose(f);
}

} // namespace

SIMCONDUIT_API int32_t USBDeviceName(char* buffer, uint32_t size) {
    struct stat st {};
    const bool present = stat((simDir() + "/" + kMarker).c_str(), &st) == 0;
    const bool fits = buffer && size > sizeof kDevicePath;
    if (present && fits) std::memcpy(buffer, kDevicePath, sizeof kDevicePath);
    logLine("name %d\n", present && fits ? 1 : 0);
    return present && fits ? 1 : 0;
}

SIMCONDUIT_API void USBLaunchDetector(uint32_t* context) {
    if (context) *context = 1;
    logLine("launch\n");
}

SIMCONDUIT_API void USBCloseDetector(void) {
    logLine("close\n");
}

SIMCONDUIT_API void USBSetDeviceChange(USBDeviceChangeCallback callback, void* context) {
    std::lock_guard<std::mutex> g(g_lock);
    g_callback = callback;
    g_context = context;
    logLine("change %d\n", callback ? 1 : 0);
}

SIMCONDUIT_API void ConduitSimRemoveDevice(void) {
    USBDeviceChangeCallback callback;
    void* context;
    {
        std::lock_guard<std::mutex> g(g_lock);
        callback = g_callback;
        context = g_context;
    }
    logLine("removed\n");
    if (callback) callback(context);
}
