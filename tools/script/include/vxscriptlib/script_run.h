// The run of vxscript: one toolkit registration in administration mode, then passes over the
// VCIs that the filters choose, each VCI selected and connected on the administration channel
// as "vxscript" for one action (factory reset, software list, update, self-test or
// configuration). The command line runs one pass; a script file runs one whenever a line asks.
#pragma once
#include "tkcommon/c_string.h"
#include "vonda/vonda_toolkit.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace script {

constexpr int32_t kScriptChannel = 19;
constexpr const char* kApplicationName = "vxscript";
constexpr int32_t kUpdatedRoom = 1000;
constexpr uint32_t kFactoryResetRestartMs = 60000;

// Exit statuses.
enum ScriptExit : int { kExitRun = 0, kExitUsage = 1, kExitNoFile = 2, kExitNoMemory = 8 };

// Trigger values: off, set by the command line (stays), set by a script line (cleared by the
// first VCI whose connection succeeds).
enum Trigger : int32_t { kTriggerOff = 0, kTriggerCommandLine = 1, kTriggerScriptLine = 2 };

struct ScriptState {
    tk::C_String number, address, gateway, serialFilter, numberFilter;
    tk::C_String updatePackage, selftestPackage, logLevel, logFile;
    bool all = false, execute = false;
    int32_t factoryReset = kTriggerOff, showVersion = kTriggerOff;
    // Serial numbers updated in this run: a VCI in here is not offered again.
    int32_t* updated = nullptr;
    int32_t updatedCount = 0;
};

struct ScriptDevice {
    int32_t serialNumber = 0;
    int32_t logicalNumber = 0;
    int32_t workingState = 0;
    int32_t partType = 0;
    char address[20] = {};
};

// "%s (Code: %03d)\n\n" for a code of 200 or more; true for success (below 200).
bool PrintResult(const char* call, int32_t code, FILE* out = stdout);

// The active VCIs of a new discovery that the filters choose: their number (0 when the list
// is not usable or memory is short).
int32_t GetScriptDevices(std::vector<ScriptDevice>& devices, const tk::C_String& numberFilter,
                         const tk::C_String& serialFilter, int32_t updatedCount,
                         const int32_t* updated);
// The choice on a list of the toolkit's records (null-ended): available ones only; with a
// filter the ones it names, else those of part types 1 and 3; none already updated.
std::vector<ScriptDevice> ChooseScriptDevices(Vonda_DEVICE* const* records,
                                              const tk::C_String& numberFilter,
                                              const tk::C_String& serialFilter,
                                              int32_t updatedCount, const int32_t* updated);

// A script line's keyword applied to the state; false when the line has none.
bool ApplyScriptLine(const char* line, ScriptState& state);

// The configuration record of the configure action for a VCI of logical number `current`,
// into an initialised record. False, with an error line, when the address or gateway is no
// IPv4 address (the record then stays empty).
bool BuildConfigureRecord(const ScriptState& state, int32_t current, Vonda_DEVICE* record,
                          FILE* out = stdout);

// One pass over the VCIs the state chooses; ends with the D-PDU API settings when set.
void RunScriptPass(ScriptState& state, FILE* out = stdout);

// The program: the command line, the checks, the run; the exit status.
int ScriptMain(int argc, const char* const* argv, FILE* out = stdout);

} // namespace script
