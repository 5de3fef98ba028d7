// The ignition state that the bridge reports, refreshed from [Ignition] ForceIgnitionOn of the
// settings files on disk at every query, so a changed file counts without a restart.
#pragma once
#include "bridge_settings.h"

#include <string>
#include <vector>

namespace ptb {

// The files searched, in order, each once (paths compared without regard to case): the host
// program's folder with the three variants' settings file names, then the bridge's own.
std::vector<std::string> IgnitionFiles(const std::string& hostProgramPath,
                                       const std::string& settingsFilePath);

// Refreshes the ignition state and the reported value of `s` from `files`.
void ReadIgnitionStateFrom(BridgeSettings& s, const std::vector<std::string>& files,
                           std::vector<std::string>& log);
// The same for Settings(), this process's program and the session log.
void ReadIgnitionState();

} // namespace ptb
