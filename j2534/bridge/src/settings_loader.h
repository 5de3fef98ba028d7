// Loading the bridge's settings file into BridgeSettings: locating it, its own line parser,
// the values derived after reading and the checks that make the configuration fatal.
#pragma once
#include "bridge_settings.h"

#include <string>
#include <vector>

namespace ptb {

// Fills `s` for a bridge library at `libraryPath` (empty: unknown). The log lines of the load
// are appended to `log` in order; the caller writes them once the log path is known.
void LoadConfigFrom(BridgeSettings& s, const std::string& libraryPath,
                    std::vector<std::string>& log);

// Parses one settings text into `s` (the line parser alone; the fuzz entry point uses it).
void ParseSettingsText(BridgeSettings& s, const std::string& text, std::vector<std::string>& log);

// Loads Settings() for this library and writes the load's lines to the session log.
void LoadConfig();
// LoadConfig once per process; concurrent callers wait for the first run.
void LoadConfigOnce();

void ConfigFatal(BridgeSettings& s, std::vector<std::string>& log, const std::string& text);

// Begins with a drive letter and ":", or with "\" or "/".
bool IsAbsolutePath(const std::string& path);
// The host program's path contains "pcmflash" (any case); decided once per process.
bool IsPcmflashHost();
bool HostPathIsPcmflash(const std::string& hostPath);

} // namespace ptb
