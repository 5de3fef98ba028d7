/*
 * Finds the ignition state in a list of INI files and stores it in the settings. Files beside the
 * host program come before the bridge's own settings file, and the first one with a usable value
 * decides.
 */
#include "ignition_state.h"

#include "bridge_log.h"
#include "settings_values.h"

#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <sys/stat.h>

namespace ptb {

std::vector<std::string> IgnitionFiles(const std::string& hostProgramPath,
                                       const std::string& settingsFilePath) {
    std::vector<std::string> candidates;
    if (!hostProgramPath.empty()) {
        const std::string dir = plat::dirName(hostProgramPath);
        for (const char* name : {"ptbridge.ini", "TRX4410_J2534.ini", "PDK_J2534.ini"})
            candidates.push_back(plat::joinPath(dir, name));
    }
    candidates.push_back(settingsFilePath);
    std::vector<std::string> files;
    for (const auto& c : candidates)
        if (!c.empty()) plat::appendUniqueNoCase(files, c);
    return files;
}

// A missing key reads as -1 and is passed over like any value other than 0 or 1. If the first file
// holds 2 and the second 1, the state is on.
void ReadIgnitionStateFrom(BridgeSettings& s, const std::vector<std::string>& files,
                           std::vector<std::string>& log) {
    for (const auto& file : files) {
        struct stat st {};
        if (stat(file.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        const int32_t v = plat::profileInt(file, "Ignition", "ForceIgnitionOn", -1);
        if (v != 0 && v != 1) continue;
        const bool on = v == 1;
        s.Ignition.IgnitionState = on;
        s.ReportedIgnitionValue = uint32_t(v);
        // Logged only on a change, so repeated reads do not fill the log.
        if (on != s.LastLoggedIgnitionState) {
            log.push_back(std::string("Ignition state updated from INI ForceIgnitionOn: ") +
                          (on ? "ON" : "OFF") + " ini=" + file);
            s.LastLoggedIgnitionState = on;
        }
        return;
    }
    // With no usable file the last reported value stays in force.
    s.Ignition.IgnitionState = s.ReportedIgnitionValue != 0;
}

void ReadIgnitionState() {
    BridgeSettings& s = Settings();
    std::vector<std::string> log;
    ReadIgnitionStateFrom(s, IgnitionFiles(plat::programPath(), s.SettingsFilePath), log);
    for (const auto& line : log)
        WriteLog(line);
}

} // namespace ptb
