// The functions the toolkit interface resolves in the toolkit library and the trace library, with
// the argument forms of their exports. The device record is the caller's memory in the layout of
// the toolkit's public header; what it points to belongs to the toolkit.
#pragma once
#include <cstddef>
#include <cstdint>

#include <vonda/vonda_toolkit.h>

namespace pdu {

using ToolkitDeviceRecord = Vonda_DEVICE;

struct ToolkitFunctions {
    int32_t (*initialiseToolkit)();
    int32_t (*unInitialiseToolkit)();
    int32_t (*isInitialised)();
    int32_t (*downloadFileFromDevice)(int32_t channel, const char* vciPath, const char* localPath);
    int32_t (*deleteDirectoryOnDevice)(int32_t channel, const char* folder);
    int32_t (*getDeviceList)(int32_t activeOnly, Vonda_DEVICE*** devices);
    int32_t (*getSelectedDevice)(int32_t channel, Vonda_DEVICE* device);
    int32_t (*getConnectedDevice)(int32_t channel, Vonda_DEVICE* device);
    int32_t (*isChannelConnected)(int32_t channel, int32_t* connected);
    int32_t (*connect)(int32_t channel, const char* application);
    int32_t (*disconnect)(int32_t channel);
    int32_t (*applicationUpload)(int32_t channel, const char* localFile, const char* target);
    int32_t (*applicationStart)(int32_t channel, const char* application, int32_t detach);
    int32_t (*applicationStop)(int32_t channel);
    int32_t (*updateFirmware)(int32_t channel, const char* localFile, int32_t reboot);
    int32_t (*deviceInit)(Vonda_DEVICE* device);
    int32_t (*deviceClear)(Vonda_DEVICE* device);
    int32_t (*deviceDeleteArray)(Vonda_DEVICE*** devices);
    int32_t (*deviceGetText)(Vonda_DEVICE* device, int32_t id, int32_t index, char* buffer,
                             int32_t size);
    int32_t (*deviceGetTextW)(Vonda_DEVICE* device, int32_t id, int32_t index, char16_t* buffer,
                              int32_t size);
    int32_t (*deviceGetValueLong)(Vonda_DEVICE* device, int32_t id, int32_t index, int32_t* value);
    int32_t (*deviceGetValue)(Vonda_DEVICE* device, int32_t id, int32_t index, int32_t* value);
    int32_t (*devicePutText)(Vonda_DEVICE* device, int32_t id, int32_t index, const char* text);
    int32_t (*devicePutValue)(Vonda_DEVICE* device, int32_t id, int32_t index, int32_t value);
};

// Export names in the order of resolution, one per member of ToolkitFunctions.
constexpr size_t kToolkitFunctionCount = 24;
extern const char* const kToolkitExportNames[kToolkitFunctionCount];

struct TraceFunctions {
    void (*tracef)(int32_t kind, const char* format, ...);
    void (*traceBuffer)(int32_t kind, const char* text, int32_t length);
    void (*traceSetModuleA)(const char* name);
};

} // namespace pdu
