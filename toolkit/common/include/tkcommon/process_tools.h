// Running a program and waiting for its exit code, ending programs by executable name, and the
// emergency shutdown of the in-process server when the library is unloaded.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tk {

// Starts the command line (program and arguments, split as a Windows command line; never
// through a shell) detached from the caller's descriptors. 0 when it started (and, with wait,
// ended in time); the system's error code when it cannot start; with wait: 2 when it has not
// ended within timeoutMs (0 waits forever), 1 when its exit code cannot be read.
int32_t TkRunProcess(const char* commandLine, bool wait, uint32_t* exitCode, uint32_t timeoutMs);

// Ends the first process of this user whose executable name equals name, compared in upper
// case (".exe" is not part of a Linux name). True when none has the name or it was ended; false
// for a name outside 1 to 260 bytes or when it cannot be ended.
bool TkKillProcessByName(const char* name);

// Closing programs by name: asks the first matching process to end and kills it after 2 s.
class C_ProcessTool {
  public:
    // True when the process ended or was killed; false when no process had the name.
    bool CloseProcess(const char* name);
    static constexpr uint32_t kCloseWaitMs = 2000;
};

// The server root's shutdown, installed by the server while it runs.
using TkServerShutdown = void (*)();
void TkSetServerShutdown(TkServerShutdown shutdown);
bool TkServerRunning();
// When a server root exists: traces the emergency, stops and deletes it; then forgets it.
void TkEmergencyShutdown();

// The argument vector of a Windows-style command line (quotes group, \" is a quote).
std::vector<std::string> TkSplitCommandLine(const char* commandLine);

} // namespace tk
