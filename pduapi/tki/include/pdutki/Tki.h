// The toolkit interface: loads the trace library and the toolkit library by name at run time and
// offers the modules what they need of a VCI reached through a toolkit channel: connect it (with
// the engine package uploaded when the VCI's engine is older, and the engine started), disconnect
// it, read its address, serial number, working state and part type, and fetch the engine's crash
// log. One state per process; results are 0 or the codes below (else the toolkit's public code).
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "pducore/Toolkit.h"

namespace pdu {

enum TkiResult : int32_t {
    kTkiNotInitialised = 400,
    kTkiAlreadyLoaded = 401,
    kTkiNoTraceLibrary = 402,
    kTkiNoToolkitLibrary = 403,
    kTkiMissingFunction = 404,
    kTkiUnresolved = 405,
    kTkiNoMemory = 406,
    kTkiNoDevice = 420,
    kTkiWrongState = 421,
    kTkiNoSettingsPath = 422,
    kTkiNoPackage = 423,
    kTkiBadWorkingState = 424
};

// 422 when the settings have no file path, else TKI_Init with it and the library's own path.
int32_t tkiInitFromSettings();
int32_t TKI_Init(const std::string& settingsPath, const std::string& ownLibraryPath);
int32_t TKI_Exit();
bool TKI_IsInitialised();
// section: the settings section with the engine package keys.
int32_t TKI_Connect(const std::string& section, int32_t channel);
int32_t TKI_Disconnect(int32_t channel);
// On success *address is a malloc'ed text the caller frees; untouched on failure.
int32_t TKI_GetIpAddress(char** address, int32_t channel);
int32_t TKI_GetSerialnumber(int32_t* serial, int32_t channel);
int32_t TKI_GetWorkingState(int32_t* state, int32_t channel);
// *partType is 1, 3 or 4 as read, else 0 (also when the read fails).
int32_t TKI_GetPartType(int32_t* partType, int32_t channel);
int32_t TKI_GetDeviceValue(const char* name, int32_t fieldId, int32_t channel, int32_t* value);
int32_t TKI_LoadCrashLog(int32_t channel);

// 0 for a negative serial number, 3 for 180000..199999, else 1.
int32_t deviceFamilyFromSerial(int32_t serial);

// The library name a setting gives: a Windows ".dll" name reads as ".so"; a name without a
// folder lies in the folder of ownLibraryPath.
std::string toolkitLibraryPath(const std::string& name, const std::string& ownLibraryPath);

// The toolkit of the API object: TKI_Init at construction, TKI_Exit at destruction.
std::unique_ptr<IToolkit> createToolkitInterface();

} // namespace pdu
