/*
 * Works out which host profile applies and writes it into the shared settings. The backend type
 * gives a first flavour, a match on the host path may then force a profile, and a forced profile
 * can replace the flavour. PassThruOpen runs this before its own adjustments, which read the
 * resulting flags. The second part builds and starts the ignition helper's command line.
 */
#include "host_profile.h"

#include "bridge_log.h"
#include "library_paths.h"
#include "settings_loader.h"
#include "settings_values.h"

#include "platform/paths.h"
#include "platform/process.h"

namespace ptb {

std::string NormalisePath(const std::string& path) {
    std::string out = ToLowerAscii(path);
    for (char& c : out)
        if (c == '/') c = '\\';
    return out;
}

// The configured name is searched for in the whole path, so "tool" also matches a program in a
// folder named "tools". Prefer longer names where folders could clash.
bool HostMatches(const std::string& host, const std::string& configuredName) {
    std::string name = Trimmed(configuredName);
    // The size test keeps a lone quote character from being taken as both ends of a pair.
    if (name.size() > 1 && (name[0] == '"' || name[0] == '\'') && name.back() == name[0])
        name = name.substr(1, name.size() - 2);
    name = NormalisePath(name);
    // Without this an empty name would match every host, since find gives 0 for an empty string.
    if (name.empty()) return false;
    if (host.find(name) != std::string::npos) return true;
    const std::string hostFile = plat::baseName(host);
    const std::string nameFile = plat::baseName(name);
    if (hostFile == nameFile) return true;
    // Only a name without a dot may match part of the file name: "flash" fits "flash.bin", but
    // "flash.exe" does not.
    return nameFile.find('.') == std::string::npos && hostFile.find(nameFile) != std::string::npos;
}

void ApplyPcmflashPreset(BridgeSettings& s) {
    auto& p = s.PCMflash;
    p.PCMflashEnabled = p.UseSendRecvIso15765 = p.UseSendRecvIso15765FD = p.TryIso15765ComParams =
        p.InstallIso15765ResponseFilters = p.ForceUnloadOnClose = p.UseKwpOnCan = true;
    s.Iso15765.UdsApduOnly = false;
    // Marked as given so that the payload-only choice counts as an explicit setting, like one the
    // QRT step below must leave alone.
    s.Iso15765.UdsApduOnlyGiven = true;
    s.Host.PcmflashPresetApplied = true;
}

// Forced is not cleared here, so once a profile is set, a later open skips the path search and
// keeps it.
void DetectProfileFor(BridgeSettings& s, const std::string& hostPath, bool pcmflashHost,
                      std::vector<std::string>& log) {
    auto& h = s.Host;
    // 1: the flavour of the backend type.
    if (s.Backend.TypeValid) {
        switch (s.Backend.Type) {
        case BridgeVariant::TRX4410:
            h.Flavour = "ZW/KAIRO";
            break;
        case BridgeVariant::PDK:
            h.Flavour = "HX/Zephra";
            break;
        case BridgeVariant::Brio:
            h.Flavour = "VELUM";
            break;
        }
    }
    // 2: the host program's path, first match wins.
    const bool anyName = !s.Zephra.ZephraSkiff.empty() || !s.QRT.QrtPath.empty() ||
                         !s.Kairo.KairoSkiff.empty() || !s.PCMflash.PcmflashPath.empty() ||
                         !s.Velum.VelumPath.empty();
    if (!h.Forced && anyName && !hostPath.empty()) {
        const std::string host = NormalisePath(hostPath);
        if (HostMatches(host, s.Zephra.ZephraSkiff)) {
            h.Zephra = h.Forced = true;
            log.push_back("Profile auto-detected from path: ZEPHRA");
        } else if (HostMatches(host, s.QRT.QrtPath)) {
            h.Qrt = h.Forced = true;
            // Cleared because Zephra is tested before QRT below and also switches on the Zephra
            // adjustments at open.
            h.Zephra = false;
            log.push_back("Profile auto-detected from path: QRT");
        } else if (HostMatches(host, s.Kairo.KairoSkiff)) {
            h.Kairo = h.Forced = true;
            log.push_back("Profile auto-detected from path: KAIRO");
        } else if (HostMatches(host, s.PCMflash.PcmflashPath)) {
            // No branch of step 4 handles this profile, so the flavour from the backend type
            // stands, for example "ZW/KAIRO" with TRX4410.
            ApplyPcmflashPreset(s);
            h.Forced = true;
            log.push_back("Profile auto-detected from path: PCMFLASH");
        } else if (HostMatches(host, s.Velum.VelumPath)) {
            h.Velum = h.Forced = true;
            log.push_back("Profile auto-detected from path: VELUM");
        }
    }
    if (!h.Forced) {
        // 3
        if (h.Flavour.empty()) h.Flavour = "Generic";
        h.PcmflashHost = pcmflashHost;
        if (h.PcmflashHost) log.push_back("[Compat] Detected host process: PCMflash");
        return;
    }
    // 4
    if (h.Zephra || h.Qrt) {
        h.Flavour = "HX/Zephra";
        log.push_back(h.Zephra ? "OEM overridden by Profile: ZEPHRA"
                               : "OEM overridden by Profile: QRT");
    } else if (h.Kairo) {
        h.Flavour = "ZW/KAIRO";
        log.push_back("OEM overridden by Profile: KAIRO");
    } else if (h.Velum) {
        h.Flavour = "VELUM";
        log.push_back("OEM overridden by Profile: VELUM");
    }
    // 5
    if (h.Qrt && !s.Iso15765.UdsApduOnlyGiven) {
        s.Iso15765.UdsApduOnly = false;
        log.push_back("QRT profile: ISO15765 UdsApduOnly disabled (keep ISO-TP PCI)");
    }
}

void DetectProfile() {
    std::vector<std::string> log;
    DetectProfileFor(Settings(), plat::programPath(), IsPcmflashHost(), log);
    for (const auto& line : log)
        WriteLog(line);
}

// The default is a file named "Ignition" beside the settings file: /etc/pt/a.ini gives
// /etc/pt/Ignition. It is used only when no path is configured; a configured path that does not
// exist gives an empty vector.
std::vector<std::string> IgnitionHelperCommand(const BridgeSettings& s) {
    std::string program = s.Ignition.IgnitionExePath;
    if (program.empty() && !s.SettingsFilePath.empty())
        program = plat::joinPath(plat::dirName(s.SettingsFilePath), "Ignition");
    if (program.empty() || !FileExists(program)) return {};
    std::vector<std::string> argv{program};
    if (!s.SettingsFilePath.empty()) {
        argv.push_back("--inipath");
        argv.push_back(s.SettingsFilePath);
    }
    return argv;
}

void StartIgnitionHelper() {
    const auto argv = IgnitionHelperCommand(Settings());
    if (argv.empty()) return;
    // Like a windowless process without inherited handles: nothing but /dev/null passed on.
    plat::SpawnOptions o;
    o.stdinFd = o.stdoutFd = o.stderrFd = plat::kNullFd;
    // Only a positive result counts as started; otherwise nothing is logged.
    if (plat::spawnProcess(argv, o) > 0) WriteLog("Ignition helper launched.");
}

} // namespace ptb
