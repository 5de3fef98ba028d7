// The flavour (a display name for the log) and the host profile (flags other steps test),
// from the settings and from the path of the host program; and the start of the outside
// ignition helper program when the device opens.
#pragma once
#include "bridge_settings.h"

#include <string>
#include <vector>

namespace ptb {

// Every "/" turned into "\" and every character lower-cased.
std::string NormalisePath(const std::string& path);
// Whether a normalised host path is the configured program name (quotes, case, folder and a
// missing extension forgiven).
bool HostMatches(const std::string& normalisedHostPath, const std::string& configuredName);

// The PCMflash preset: PCMflash on with its send/receive, ComParam, filter, unload and
// KWP-on-CAN switches, payload-only mode off.
void ApplyPcmflashPreset(BridgeSettings& s);

// Sets the flavour and the profile flags for the host program at `hostPath` (empty: unknown).
// `pcmflashHost` is what IsPcmflashHost() reports. Log lines are appended to `log`.
void DetectProfileFor(BridgeSettings& s, const std::string& hostPath, bool pcmflashHost,
                      std::vector<std::string>& log);
// DetectProfileFor with Settings(), this process's program and the session log.
void DetectProfile();

// The argument vector of the ignition helper, empty when nothing is to be started.
std::vector<std::string> IgnitionHelperCommand(const BridgeSettings& s);
// Starts the helper as configured; the bridge neither waits for it nor watches it.
void StartIgnitionHelper();

} // namespace ptb
