// The toolkit client of a network VCI: the toolkit library ("vxmgr.dll", the outside library
// vxmgr.so, loaded from the layer's outside-library folder only, never by plain name) selects
// and connects the VCI on a toolkit channel, tells its address, installs the engine's server
// application when its version differs from the firmware file's, and starts it; a thread of its
// own runs the connect and then watches the device's presence until the device closes.
//
// Results (SIStatus): -750 channel 0, -751 initialise or connect failed (the vendor code keeps
// the toolkit's result), -752 no library, -753 an entry point missing, -756 the application did
// not start in two attempts, -757 upload failed, -758 a WLAN mode other than 1 or 2, -759 an
// address that is not four numbers 0-255, -760 no logical name, -761 an Osprey selected (the
// thread stays), -762 the channel held by another application, -763 locked (506), -764 two
// devices with one address (931), -765 two with one logical name (930), -766 no device, -777
// address 0.0.0.0, -25 no connect result within the time-out, -2 no memory.
#pragma once
#include "legacysl/sifs_device.h"
#include "legacysl/vci_locate_settings.h"

#include <atomic>
#include <cstdint>

constexpr uint16_t TOOLKIT_ENTRY_POINTS = 25;
constexpr uint32_t TOOLKIT_DEFAULT_CONNECT_MS = 600000;
constexpr uint32_t TOOLKIT_WATCH_MS = 1000;
constexpr uint32_t TOOLKIT_STOP_MS = 10000;
constexpr uint32_t TOOLKIT_MIN_SERVER_VERSION = 200;

// The 25 names, in binding order.
extern const char* const kToolkitEntryNames[TOOLKIT_ENTRY_POINTS];

struct ToolkitClient {
    char* application;
    char* firmwareFile;
    void* library;
    void* entries[TOOLKIT_ENTRY_POINTS];
    uint16_t channel;
    std::atomic<uint16_t> connected, started, running, present, watch;
    OSThread* thread;
    std::atomic<uint16_t> terminate; // the device closes: the thread ends
    // The connect result: stored first, then published (release); the starter reads it after
    // seeing the publication (acquire).
    std::atomic<int16_t> result;
    std::atomic<uint16_t> published;
    VCILocateSettings* settings;
    uint32_t medium; // 0 Ethernet, else WLAN
};

// The toolkit's own result of the last failed initialise or connect (the -751 text prints it).
uint32_t ToolkitVendorCode();

// Creates the client, starts the thread and waits for its connect result (the settings'
// time-out; 0: 600,000 ms).
SIStatus ToolkitStart(SIFSDevice* device, VCILocateSettings* settings, const char* application,
                      const char* firmwareFile);
// Ends the thread (10,000 ms, then it is left to itself) and frees the client.
void ToolkitStop(SIFSDevice* device);
uint32_t ToolkitThread(void* device);
SIStatus ToolkitLoadLibrary(ToolkitClient* client);
void ToolkitFreeLibrary(ToolkitClient* client);
SIStatus ToolkitConnect(SIFSDevice* device);
// 0 when the VCI's "version.cld" carries the firmware file's server version (200 or more), 1
// when the application is to be uploaded.
int ToolkitCheckServerVersion(SIFSDevice* device);
SIStatus ToolkitUploadApplication(SIFSDevice* device);
// "version.cld" in the folder of `path` (the whole name without a folder).
void ToolkitVersionFilePath(const char* path, char* out, size_t size);
// The client of a device, or null.
ToolkitClient* ToolkitClientOf(SIFSDevice* device);
