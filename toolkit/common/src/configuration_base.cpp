/*
 * Reads the toolkit's ini file into typed settings and answers what depends on them: file paths,
 * language, color ranges, trace modes and the remote device list. ReadSettings drives the loading:
 * preloadIniFile copies the file into settingsTable_, and readString and readInt then fetch values
 * from the section named in currentSection_. determineLanguage comes last because it needs values
 * read before it, and its result decides which language file GetFilePath names. Relative paths
 * start at moduleFolder_, which is worked out on first use unless SetModuleDirectory has set it.
 */
#include "tkcommon/configuration_base.h"

#include "platform/ini_file.h"
#include "platform/module_version.h"
#include "platform/paths.h"
#include "platform/registry_values.h"
#include "tkcommon/c_string_list.h"
#include "tkcommon/module_version.h"
#include "tkcommon/path_functions.h"
#include "tkcommon/tk_trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace tk {
namespace {

constexpr const char* kServerSection = "COMServer Settings";
constexpr const char* kProgramDataFolder = "Corvid Marrow\\Toolkit";
constexpr const char* kDeveloperKey = "SOFTWARE\\Corvid Marrow\\Podlink";

// Files here are written with '/', whatever separator a setting used.
C_String linuxPath(C_String path) {
    path.Replace("\\", "/");
    return path;
}

// Replaces a value outside lo to hi by a fixed one, not by the nearest bound as limit does: a
// PingTime of 3 becomes 15, not 5.
int32_t clampOr(int32_t v, int32_t lo, int32_t hi, int32_t replacement) {
    return v < lo || v > hi ? replacement : v;
}

int32_t limit(int32_t v, int32_t lo, int32_t hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

bool isAbsolute(const C_String& dir) {
    const char* d = dir.GetData();
    return d[0] == '\\' || d[0] == '/' || (d[0] && d[1] == ':');
}

// An empty folder stays empty, so that it still means the module folder; a lone separator would
// make it absolute.
void withTrailingSeparator(C_String& dir) {
    const int32_t n = dir.GetLength();
    if (n > 0 && dir.GetData()[n - 1] != '\\' && dir.GetData()[n - 1] != '/') dir.Append('\\');
}

// Tells the module this code lives in.
void anchor() {}

} // namespace

CConfigurationBase::CConfigurationBase() = default;

C_String CConfigurationBase::moduleFolder() {
    if (moduleFolder_.IsEmpty()) {
        const std::string own = plat::modulePathOf(reinterpret_cast<const void*>(&anchor));
        SetModuleDirectory(plat::dirName(own).c_str());
    }
    return moduleFolder_;
}

// Keeps the folder ending in a separator, since GetFilePath appends file names to it directly.
void CConfigurationBase::SetModuleDirectory(const char* path) {
    moduleFolder_ = path;
    moduleFolder_.NormalizePath();
    if (moduleFolder_.GetLength() > 0) {
        const char last = moduleFolder_.GetData()[moduleFolder_.GetLength() - 1];
        if (last != '\\' && last != '/') moduleFolder_.Append('/');
    }
    moduleFolder_ = linuxPath(moduleFolder_);
}

C_String CConfigurationBase::GetFilePath(int32_t id) {
    const C_String base = moduleFolder();
    C_String out;
    auto dir = [&](const C_String& setting) {
        C_String d = setting;
        if (isAbsolute(d)) return d;
        C_String full = base;
        full.Append(d);
        return full;
    };
    switch (id) {
    case kFileLogs:
        out = dir(dirLogs_);
        break;
    case kFileSelfdiagLog:
        out = dir(dirSelfdiagLog_);
        break;
    case kFileSelfdiagPackage:
        out = dir(dirSelfdiagPackage_);
        break;
    case kFileUpdateAuto:
        out = dir(dirUpdateAuto_);
        break;
    case kFileUpdateManual:
        out = dir(dirUpdateManual_);
        break;
    case kFileUpdateSpecial:
        out = dir(dirUpdateSpecial_);
        break;
    case kFileLogsPodlink:
        out = dir(dirLogsPodlink_);
        break;
    case kFileToolkitConfig:
        out = base + "toolkitconfig.xml";
        break;
    // The file in the program data folder is used only if it exists, otherwise the one beside the
    // module. The choice is made anew on each call.
    case kFileSettings: {
        char path[300];
        if (TkGetProgramDataPath(kProgramDataFolder, "toolkit.ini", path, sizeof path) > 0 &&
            C_String(linuxPath(path)).FileExists())
            out = path;
        else
            out = base + "toolkit.ini";
        break;
    }
    case kFileLanguage:
        out.Format("%slanguage/mmi%s.xml", base.GetData(), settingsData.language.GetData());
        break;
    case kFileSelect:
        out = base + "vxselect";
        break;
    case kFileAdmin:
        out = base + "vxadmin";
        break;
    case kFileWlanMode:
        out = base + "vxwlanmode";
        break;
    case kFileAux1:
        out = base + "vxaux1";
        break;
    case kFileUmts:
        out = base + "vxumts";
        break;
    case kFileDevicePool:
        out = dir(devicePool_);
        break;
    case kFileSimulation:
        out = base + "toolkit.sim";
        break;
    case kFileTracePrefix:
        return C_String("Toolkit");
    case kFileNetworkLog:
        out = dir(dirLogs_) + "network_toolkit.log";
        break;
    default:
        out = base;
        break;
    }
    out.NormalizePath();
    return linuxPath(out);
}

// Reads the settings file into settingsTable_ under keys such as [LAN]DHCP, in upper case. The
// section keeps its brackets, which is how DumpSettings later tells section from name. Returns
// what the last Add gave, or 0 when the file can't be opened or holds no usable entry.
int32_t CConfigurationBase::preloadIniFile() {
    std::ifstream in(settingsPath_.GetData(), std::ios::binary);
    if (!in) return 0;
    std::string section, line;
    int32_t count = 0;
    while (std::getline(in, line)) {
        if (line.size() > 510) line.resize(510);
        // A semicolon starts a comment anywhere in the line, so a value can't contain one:
        // Mask=a;b is stored as a.
        const size_t semi = line.find(';');
        if (semi != std::string::npos) line.resize(semi);
        // Trimming everything up to the space character also removes the carriage return that
        // getline leaves in files with Windows line ends.
        size_t b = 0, e = line.size();
        while (b < e && static_cast<unsigned char>(line[b]) <= 32)
            ++b;
        while (e > b && static_cast<unsigned char>(line[e - 1]) <= 32)
            --e;
        line = line.substr(b, e - b);
        if (line.size() < 3) continue;
        if (line.front() == '[' && line.back() == ']') {
            section = line;
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        C_String key(line.substr(0, eq).c_str()), value(line.substr(eq + 1).c_str());
        key.Trim();
        value.Trim();
        if (key.IsEmpty() || value.IsEmpty()) continue;
        C_String full((section).c_str());
        full.Append(key);
        full.MakeUpper();
        count = settingsTable_.Add(kTextSettings, full, value, false);
    }
    return count;
}

// Once the table holds anything, it alone answers; the file is read directly only while the table
// is empty. A value that is present but empty counts as absent and gives the fallback.
// currentSection_ must be set before the call.
C_String CConfigurationBase::readString(const char* key, const char* fallback) {
    C_String value;
    if (settingsTable_.GetCount() > 0) {
        C_String full("[");
        full.Append(currentSection_);
        full.Append("]");
        full.Append(key);
        value = settingsTable_.Lookup(kTextSettings, full);
    } else {
        std::string v = plat::profileString(linuxPath(settingsPath_).GetData(),
                                            currentSection_.GetData(), key, "");
        if (v.size() > 255) v.resize(255);
        value = v.c_str();
    }
    return value.IsEmpty() ? C_String(fallback) : value;
}

// Asks for an empty default to tell an absent key from a number, so a stored 0 is kept and doesn't
// turn into the fallback.
int32_t CConfigurationBase::readInt(const char* key, int32_t fallback) {
    const C_String text = readString(key, "");
    return text.IsEmpty() ? fallback : text.ToInt();
}

// The order counts: settingsPath_ before preloadIniFile, and each currentSection_ before the reads
// that belong to it, since key names such as DHCP, Key and UpdateInterval occur in several
// sections.
bool CConfigurationBase::ReadSettings() {
    settingsPath_ = GetFilePath(kFileSettings);
    preloadIniFile();
    Values& v = values;

    currentSection_ = kServerSection;
    struct IntKey {
        const char* key;
        int32_t Values::*field;
        int32_t fallback;
    };
    // Pairs each key with its field through a pointer to member, so a further plain integer
    // setting of this section needs only its field and a row here.
    static const IntKey serverKeys[] = {
        {"DoTracing", &Values::doTracing, 0},
        {"TraceDebug", &Values::traceDebug, 0},
        {"TraceModule", &Values::traceModule, 0},
        {"DoLogging", &Values::doLogging, 0},
        {"TraceCommunication", &Values::traceCommunication, 0},
        {"TraceNoFile", &Values::traceNoFile, 0},
        {"TraceNoTraceWin", &Values::traceNoTraceWin, 0},
        {"TraceNetwork", &Values::traceNetwork, 1},
        {"TracePodlink", &Values::tracePodlink, 1},
        {"LoadPools", &Values::loadPools, 1},
        {"WorkShopMode", &Values::workShopMode, 1},
        {"AutoSelection", &Values::autoSelection, 1},
        {"PreferOsprey", &Values::preferOsprey, 0},
        {"AutoSelectChannel", &Values::autoSelectChannel, 1},
        {"ZipLogFiles", &Values::zipLogFiles, 1},
        {"ZipLogDayCount", &Values::zipLogDayCount, 1},
        {"WaitForEFLO", &Values::waitForEFLO, 0},
        {"RegistrationExpireTime", &Values::registrationExpireTime, 90},
        {"UseOldAdminMMI", &Values::useOldAdminMMI, 0},
        {"DisableLANSettings", &Values::disableLANSettings, 1},
        {"DisablePowerCheckD", &Values::disablePowerCheckD, 0},
        {"DisableDllReinit", &Values::disableDllReinit, 0}};
    for (const IntKey& k : serverKeys)
        v.*k.field = readInt(k.key, k.fallback);
    deviceLanguage = readString("DeviceLanguage", "");
    if (deviceLanguage.IsEmpty()) deviceLanguage = readString("Device language", "de");
    zipLogPath = readString("ZipLogPath", "");
    skipComPorts = readString("SkipComPorts", "");
    comPortsToUse = readString("UseComPorts", "");
    v.wlanWorkaroundGarageIP = readInt("WlanWorkaroundGarageIP", 0);
    v.pingTime = readInt("PingTime", 0);
    // Zero is left alone because the range check would turn it into 15.
    if (v.pingTime != 0) v.pingTime = clampOr(v.pingTime, 5, 60, 15);
    // The limits apply after the multiplication by 1000: 5 becomes 5000, 0 is raised to 100 and
    // 200 is cut to 120000.
    v.multicastTime = limit(readInt("MulticastTime", 5) * 1000, 100, 120000);
    v.multicastObserver = readInt("MulticastObserver", 0);
    v.zphFindTime = limit(readInt("ZphFindTime", 15) * 1000, 1000, 120000);
    // One bit for each way of sending, so they combine freely: the defaults set both multicast
    // bits and give 3, and with all four on the value is 51.
    v.castFlags = 0;
    if (readInt("Multicast_LAN", 1)) v.castFlags |= 1;
    if (readInt("Multicast_WLAN", 1)) v.castFlags |= 2;
    if (readInt("Broadcast_LAN", 0)) v.castFlags |= 16;
    if (readInt("Broadcast_WLAN", 0)) v.castFlags |= 32;
    v.castFlagsCopy = v.castFlags;
    v.deviceCastFlags = 0;
    if (readInt("DEVICE_MULTICAST", 1)) v.deviceCastFlags |= 1;
    if (readInt("DEVICE_BROADCAST", 0)) v.deviceCastFlags |= 2;
    v.deviceCastTime = readInt("DEVICE_MCBC_TIME", 10);

    currentSection_ = "SysTrayIcons";
    v.deviceIcon = readInt("DeviceIcon", 1);
    v.connectionStateIcon = readInt("ConnectionStateIcon", 1);
    v.networkIcon = readInt("NetworkIcon", 2);
    v.showInTray = readInt("ShowInTray", 1);
    if (v.showInTray == 0) v.deviceIcon = v.connectionStateIcon = v.networkIcon = 0;
    v.showConfiguration = readInt("ShowConfiguration", 0);
    v.trayUpdateInterval = readInt("UpdateInterval", 3);
    addSelection = readString("AddSelection", "");

    currentSection_ = "SoftwareUpdate";
    v.minUpdateVoltageVBatt = readInt("MinUpdateVoltageVBatt", 7200);
    v.minUpdateVoltageVExt = readInt("MinUpdateVoltageVExt", 11000);
    v.timeSpecialUpdate = clampOr(readInt("TimeSpecialUpdate", 30), 5, 300, 30);

    currentSection_ = "SysMon";
    v.checkAkkuVoltage = readInt("CheckAkkuVoltage", 1);

    currentSection_ = "Toolkit";
    toolkitLanguage = readString("ToolkitLanguage", "");
    v.useLanguageFont = readInt("UseLanguageFont", 0);
    v.maxDeviceNumber = readInt("MaxDeviceNumber", 40);
    // Must stay before readDirectories, which moves currentSection_ on to another section.
    readColorRanges();

    readDirectories();

    C_SettingsData& d = settingsData;
    currentSection_ = "LAN";
    d.lanDhcp = readInt("DHCP", 0);
    d.lanAuto = readInt("AUTO", 0);
    d.lanIpAddress = readString("IpAddress", "");
    d.lanMask = readString("Mask", "");
    d.lanGateway = readString("Gateway", "");
    currentSection_ = "WLAN";
    d.wlanRegion = readString("Region", "WORLD");
    d.radiusServer = readString("RadiusServer", "");
    d.radiusUser = readString("RadiusUser", "");
    d.radiusPassword = readString("RadiusPassword", "");
    currentSection_ = "WLAN_INFRASTRUCTURE";
    d.infraDhcp = readInt("DHCP", 0);
    d.infraIpAddress = readString("IpAddress", "");
    d.infraMask = readString("Mask", "");
    d.infraSsid = readString("SSID", "Workshop");
    d.infraEncoding = readString("Encoding", "");
    d.infraKey = readString("Key", "");
    d.infraWep = readInt("EncodingWEP", 1) > 0;
    d.infraWpa = readInt("EncodingWPA", 1) > 0;
    d.infraWpa2 = readInt("EncodingWPA2", 0) > 0;
    if (!d.infraWep && !d.infraWpa && !d.infraWpa2) d.infraWep = true;
    currentSection_ = "WLAN_ADHOC";
    d.adhocIpAddress = readString("IpAddress", "");
    d.adhocMask = readString("Mask", "");
    d.adhocSsid = readString("SSID", "Wayfare");
    d.adhocEncoding = readString("Encoding", "");
    d.adhocKey = readString("Key", "");
    d.adhocWep = readInt("EncodingWEP", 1) > 0;
    // WPA isn't read for ad hoc networks, so only WEP and WPA2 remain, and as in the
    // infrastructure section WEP is switched on when the file leaves no kind enabled.
    d.adhocWpa = false;
    d.adhocWpa2 = readInt("EncodingWPA2", 0) > 0;
    if (!d.adhocWep && !d.adhocWpa2) d.adhocWep = true;

    currentSection_ = "MMI_Selection";
    v.selectionUpdateInterval = readInt("UpdateInterval", 5);
    v.showDefaultPodlink = readInt("ShowDefaultPodlink", 0);
    v.showAvailableOnly = readInt("ShowAvailableOnly", 0) > 0 ? 1 : 0;
    v.statusSymbol = readInt("StatusSymbol", 1);
    currentSection_ = "MMI_Administration";
    v.adminUpdateInterval = readInt("UpdateInterval", 5);
    v.remoteVciDialog = readInt("RemoteVciDialog", 0);
    v.remoteVciAllowConfig = readInt("RemoteVciAllowConfig", 0);
    currentSection_ = "MMIWlanMode";
    v.disableMMIWlanMode = readInt("DisableMMIWlanMode", 1);
    runMode = 1000;

    // Needs deviceLanguage, toolkitLanguage and the LangConfig values from above. It may replace
    // deviceLanguage, so the lower case is applied after it.
    determineLanguage();
    deviceLanguage.MakeLower();
    return true;
}

// Collects the numbered texts first and parses them afterwards. A gap in the numbering or a text
// of the wrong form is skipped without ending the list, so colorRangeCount can be lower than
// values.colorRanges. Numbers above 1000 are not read.
void CConfigurationBase::readColorRanges() {
    values.colorRanges = readInt("ColorRanges", 0);
    std::vector<C_String> texts;
    for (int32_t i = 1; i <= values.colorRanges && i <= 1000; ++i) {
        char key[32];
        std::snprintf(key, sizeof key, "ColorRange%d", int(i));
        const C_String text = readString(key, "");
        if (!text.IsEmpty()) texts.push_back(text);
    }
    settingsData.colorRanges.clear();
    for (const C_String& text : texts) {
        if (text.GetLength() < 11 || text.GetLength() > 255) continue;
        C_StringList fields;
        if (fields.Split(text, ",") < 8) continue;
        C_String f[8];
        for (int32_t i = 0; i < 8; ++i)
            fields.GetAt(i, f[i]);
        // Packs three numbers with the first in the lowest byte: A,B,255,0,0,0,0,255 gives
        // firstColor 0x0000FF and secondColor 0xFF0000. Only the low eight bits of a number count,
        // so 256 acts as 0.
        auto color = [&](int first) {
            return uint32_t(f[first].ToInt() & 0xFF) | uint32_t(f[first + 1].ToInt() & 0xFF) << 8 |
                   uint32_t(f[first + 2].ToInt() & 0xFF) << 16;
        };
        C_ColorRange range;
        range.from = f[0];
        range.to = f[1];
        range.firstColor = color(2);
        range.secondColor = color(5);
        settingsData.colorRanges.push_back(range);
    }
    settingsData.colorRangeCount = int32_t(settingsData.colorRanges.size());
}

void CConfigurationBase::readDirectories() {
    currentSection_ = "Directory";
    struct Dir {
        const char* key;
        C_String* field;
        bool folder;
    };
    const Dir dirs[] = {{"Logfiles", &dirLogs_, true},
                        {"LogfilesPodlink", &dirLogsPodlink_, true},
                        {"SelfdiagLog", &dirSelfdiagLog_, true},
                        {"SelfdiagPackage", &dirSelfdiagPackage_, true},
                        {"UpdateAuto", &dirUpdateAuto_, true},
                        {"UpdateManual", &dirUpdateManual_, true},
                        {"UpdateSpecial", &dirUpdateSpecial_, true},
                        {"DevicePool", &devicePool_, false},
                        {"InfoUpdateLink", &infoUpdateLink, false},
                        {"LangConfigFile", &langConfigFile, false},
                        {"LangConfigSection", &langConfigSection, false},
                        {"LangConfigElem", &langConfigElem, false}};
    for (const Dir& d : dirs) {
        // An absent or blank key leaves the value the field already had, and a folder gets its
        // separator in that case too.
        C_String value = readString(d.key, "");
        value.Trim();
        if (!value.IsEmpty()) *d.field = value;
        if (d.folder) withTrailingSeparator(*d.field);
    }
}

// Checks the path that GetFilePath builds for kFileLanguage, but before the candidate is taken
// over; the two patterns must stay alike.
bool CConfigurationBase::languageFileExists(const C_String& candidate) {
    C_String path;
    path.Format("%slanguage/mmi%s.xml", moduleFolder().GetData(), candidate.GetData());
    return path.FileExists();
}

// Tries the sources in order and stops at the first usable one: version library, the ini file
// named by the LangConfig values, toolkit ini file, locale, and then en. The toolkit setting
// leaves deviceLanguage as it was read; the other sources set both languages.
void CConfigurationBase::determineLanguage() {
    // A two-letter code needs its language file in place; a code of another length is accepted
    // without this check.
    auto usable = [&](const C_String& c) {
        if (c.IsEmpty()) return false;
        return c.GetLength() != 2 || languageFileExists(c);
    };
    C_String fromVersion, id;
    // This can block for up to kVersionWaitMs. The hardware id is kept even when no language came
    // back, as the library may answer one query and not the other.
    const bool versionAnswered = StartVersionDllThread(fromVersion, id);
    hardwareId = id;
    if (!versionAnswered)
        TkTrace(kTraceDebug2, "Podversion.DLL or a dependent component not found");
    if (usable(fromVersion)) {
        settingsData.language = deviceLanguage = fromVersion;
        TkTrace(kTraceDebug2, "Using language '%s' from Podversion.DLL", fromVersion.GetData());
        return;
    }
    if (!langConfigFile.IsEmpty() && !langConfigSection.IsEmpty() && !langConfigElem.IsEmpty()) {
        std::string v =
            plat::profileString(linuxPath(langConfigFile).GetData(), langConfigSection.GetData(),
                                langConfigElem.GetData(), "");
        if (v.size() > 15) v.resize(15);
        const C_String candidate(v.c_str());
        if (usable(candidate)) {
            settingsData.language = deviceLanguage = candidate;
            TkTrace(kTraceDebug2, "Using language '%s' from QRT ini file", candidate.GetData());
            return;
        }
    }
    if (usable(toolkitLanguage)) {
        settingsData.language = toolkitLanguage;
        TkTrace(kTraceDebug2, "Using language '%s' from Toolkit ini file",
                toolkitLanguage.GetData());
        return;
    }
    // The user's interface language: the first two letters of the message locale.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        // The first variable that isn't empty decides: if LC_ALL is set but unusable, LANG is not
        // asked and en applies. From de_DE.UTF-8 the code de is taken.
        const char* v = std::getenv(var);
        if (!v || !*v) continue;
        C_String candidate(v);
        if (candidate.GetLength() < 2 || candidate == "C" || candidate == "POSIX") break;
        candidate.Truncate(2);
        candidate.MakeLower();
        if (usable(candidate)) {
            settingsData.language = deviceLanguage = candidate;
            TkTrace(kTraceDebug2, "Using language '%s' from operating system", candidate.GetData());
            return;
        }
        break;
    }
    settingsData.language = deviceLanguage = "en";
    TkTrace(kTraceDebug2, "No external language setting found, using default '%s'", "en");
}

// Writes the version as four numbers, two from each 32-bit half: 0x00020005 and 0x00010003 give
// 2.5.1.3. Returns the length of the text, or 0 if no version is found. A null module means the
// one holding this code.
int32_t CConfigurationBase::GetModuleVersion(C_String& out, bool productVersion,
                                             const void* module) {
    out.Empty();
    const auto v = plat::moduleVersionOf(module ? module : reinterpret_cast<const void*>(&anchor));
    if (!v) return 0;
    const uint32_t ms = productVersion ? v->productMs : v->fileMs;
    const uint32_t ls = productVersion ? v->productLs : v->fileLs;
    out.Format("%u.%u.%u.%u", unsigned(ms >> 16), unsigned(ms & 0xFFFF), unsigned(ls >> 16),
               unsigned(ls & 0xFFFF));
    return out.GetLength();
}

void CConfigurationBase::FormatVersionWord(C_String& out, uint32_t v) {
    out.Format("%d.%d.%d.%d", int(v >> 24), int((v >> 16) & 0xFF), int((v >> 8) & 0xFF),
               int(v & 0xFF));
}

uint32_t CConfigurationBase::GetModuleVersionNumber(const void* module) {
    return TkGetModuleVersionNumber(module ? module : reinterpret_cast<const void*>(&anchor));
}

// Modes 0 to 2 are written to the settings file and taken over. Modes 1000 to 1002 only put
// runMode back to 1000 and leave the file as it is; other numbers are ignored.
void CConfigurationBase::SetRunMode(int32_t mode) {
    if (mode >= 0 && mode <= 2) {
        char text[16];
        std::snprintf(text, sizeof text, "%d", int(mode));
        plat::writeProfileString(linuxPath(GetFilePath(kFileSettings)).GetData(), "Toolkit",
                                 "RunMode", text);
        runMode = mode;
    } else if (mode >= 1000 && mode <= 1002) {
        runMode = 1000;
    }
}

// Passes the trace settings on to the hooks of TkTraceControl. Each hook is checked before use, so
// one that isn't set is skipped. With setUpFiles false it switches off modes 0, 6 and 13, passes
// null for the log file and returns.
void CConfigurationBase::SetupTrace(bool setUpFiles, bool noSessionLog, bool noViewer,
                                    bool noNetworkLog) {
    const TraceControl& t = TkTraceControl();
    auto mode = [&](int32_t index, bool on) {
        if (t.setMode) t.setMode(index, on ? 1 : 0);
    };
    if (!setUpFiles) {
        mode(0, false);
        if (t.setLogfile) t.setLogfile(nullptr, nullptr, nullptr);
        mode(6, false);
        mode(13, false);
        return;
    }
    C_String product, file;
    GetModuleVersion(product, true);
    GetModuleVersion(file, false);
    C_String version = product;
    version.Append(" (");
    version.Append(file);
    version.Append(")");
    if (t.setModule) t.setModule("ToolkitServer");
    mode(14, values.traceNetwork != 0);
    if (noSessionLog) {
        mode(6, true);
    } else {
        mode(6, false);
        if (t.setLogfile)
            t.setLogfile(GetFilePath(kFileLogs), GetFilePath(kFileTracePrefix), version);
        if (!noNetworkLog && t.setLogfileNet)
            t.setLogfileNet(GetFilePath(kFileNetworkLog), version);
    }
    // Levels from 5 up need a DeveloperDebug value at least as high in the registry; otherwise the
    // level drops to 4. This must come before the loop that reads traceDebug. The 64-bit
    // comparison keeps a large unsigned value from turning negative.
    if (values.doTracing >= 1 && values.traceDebug >= 5) {
        const auto allowed = plat::registryDword(kDeveloperKey, "DeveloperDebug");
        if (!allowed || int64_t(*allowed) < values.traceDebug) values.traceDebug = 4;
    }
    mode(0, values.doTracing != 0);
    // Levels 1 to 6 are modes 7 to 12, and a level includes the lower ones: with traceDebug 3,
    // modes 7 to 9 are on and 10 to 12 off.
    for (int32_t level = 1; level <= 6; ++level)
        mode(6 + level, values.traceDebug >= level);
    mode(2, values.traceModule != 0);
    mode(4, values.traceCommunication != 0);
    mode(13, noViewer);
    mode(1, true);
    mode(3, true);
    mode(5, true);
}

void CConfigurationBase::TraceStartInfo(bool dump) {
    TkTrace(kTraceInformation, "Running module %s", plat::programPath().c_str());
    TkTrace(kTraceInformation, "Use settings from %s", GetFilePath(kFileSettings).GetData());
    if (dump) DumpSettings();
}

// Traces at most 1000 entries in table order, with a section line whenever the section differs
// from that of the entry before. It loads the file itself if the table is still empty.
void CConfigurationBase::DumpSettings() {
    if (settingsTable_.GetCount() == 0) {
        settingsPath_ = GetFilePath(kFileSettings);
        preloadIniFile();
    }
    C_String previous, key, value;
    for (int32_t i = 0; i < 1000 && settingsTable_.GetEntry(kTextSettings, i, key, value); ++i) {
        if (key.GetLength() >= 1000 || value.IsEmpty()) continue;
        const int32_t close = key.Find("]");
        const C_String section = close >= 0 ? key.Left(close + 1) : C_String();
        const C_String name = close >= 0 ? key.Mid(close + 1) : key;
        if (section != previous) TkTrace(kTraceInformation, "%s", section.GetData());
        previous = section;
        // Passwords and network keys are traced by name only, to keep them out of the log. The
        // stored names are in upper case, hence the comparison without case. A new secret setting
        // has to be added here.
        if (name.CompareNoCase("RadiusPassword") == 0 || name.CompareNoCase("Key") == 0)
            TkTrace(kTraceInformation, "  %s=", name.GetData());
        else
            TkTrace(kTraceInformation, "  %s=%s", name.GetData(), value.GetData());
    }
}

// Takes the first range that holds the text, so with overlapping ranges their order in the file
// decides. The comparison is by text, not by number. secondColor comes before firstColor in the
// parameters; without a match they are 0 and 0xFFFFFF.
void CConfigurationBase::GetColorRange(const char* text, uint32_t& secondColor,
                                       uint32_t& firstColor) const {
    for (const C_ColorRange& r : settingsData.colorRanges)
        if (r.from.CompareNoCase(text) <= 0 && r.to.CompareNoCase(text) >= 0) {
            secondColor = r.secondColor;
            firstColor = r.firstColor;
            return;
        }
    secondColor = 0;
    firstColor = 0xFFFFFF;
}

// Slot i - 1 holds Device i; an absent entry or one under 8 characters leaves its slot empty. Five
// empty slots follow, and the result counts them all: a Max of 3 gives 8, whatever number of
// devices was found.
int32_t CConfigurationBase::LoadRemoteDevices(std::vector<C_String>& out) {
    const std::string pool = linuxPath(GetFilePath(kFileDevicePool)).GetData();
    int32_t max = plat::profileInt(pool, "RemoteDevices", "Max", 0);
    if (max < 0) max = 0;
    if (max > 100000) max = 100000; // a damaged file must not make us allocate without end
    out.assign(size_t(max) + 5, C_String());
    for (int32_t i = 1; i <= max; ++i) {
        char key[32];
        std::snprintf(key, sizeof key, "Device%d", int(i));
        const std::string v = plat::profileString(pool, "RemoteDevices", key, "");
        if (v.size() >= 8) out[size_t(i - 1)] = v.c_str();
    }
    return int32_t(out.size());
}

// Stores the devices without gaps: X, empty, Y becomes Device1=X, Device2=Y and Max=2, and 2 is
// returned. Older entries with higher numbers are not removed, but LoadRemoteDevices stops at Max.
int32_t CConfigurationBase::SaveRemoteDevices(const std::vector<C_String>& devices) {
    const std::string pool = linuxPath(GetFilePath(kFileDevicePool)).GetData();
    // Max is 0 while the entries are being written and gets its real value last, so a save cut
    // short leaves a list that reads as empty, not a mixture of old and new.
    plat::writeProfileString(pool, "RemoteDevices", "Max", "0");
    int32_t written = 0;
    for (const C_String& d : devices) {
        if (d.IsEmpty()) continue;
        char key[32];
        std::snprintf(key, sizeof key, "Device%d", int(++written));
        plat::writeProfileString(pool, "RemoteDevices", key, d.GetData());
    }
    plat::writeProfileString(pool, "RemoteDevices", "Max", std::to_string(written).c_str());
    return written;
}

} // namespace tk
