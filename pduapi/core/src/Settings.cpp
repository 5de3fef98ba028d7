/*
 * Finds an INI file, next to the library or else in the data folder, and answers setting queries
 * from it. The constructor settles the path once; getValue then opens and scans the file anew for
 * each lookup, and the named getters supply section, key and default. Switches and the engine log
 * mask are kept in atomics after their first read, a negative number counting as not yet read, so
 * later edits to the file reach the string getters but not these. The trace file paths are shared
 * too, and traceMutex_ guards them.
 */
#include "pducore/Settings.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <strings.h>
#include <sys/stat.h>

#include <platform/paths.h>

#include "pducore/LibraryPath.h"

#include "pducore/Immortal.h"

namespace pdu {

namespace {

std::string trimSpaces(const std::string& s) {
    const size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return std::string();
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// A value line holds exactly one run of "=" with text on both sides.
bool splitValueLine(const std::string& line, std::string& key, std::string& value) {
    // "LogLevel==ALL" gives "LogLevel" and "ALL", while "=x", "x=" and "a=b=c" are refused.
    // Neither part is trimmed here, so a blank before the "=" stays in the key.
    const size_t eq = line.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    size_t end = eq;
    while (end < line.size() && line[end] == '=')
        ++end;
    if (end == line.size() || line.find('=', end) != std::string::npos) return false;
    key = line.substr(0, eq);
    value = line.substr(end);
    return true;
}

} // namespace

// Nothing but the word "on", in either case, switches something on; "1", "true" and an empty text
// all count as off.
bool isOn(const std::string& value) {
    return strcasecmp(value.c_str(), "on") == 0;
}

CSettings& CSettings::getInstance() {
    return processInstance<CSettings>().get(
        [] { return std::make_unique<CSettings>(libraryPath()); });
}

void CSettings::destroyInstance() {
    processInstance<CSettings>().destroy();
}

CSettings::CSettings(const std::string& libraryPath) {
    // The suffix is upper case, which matters on a case-sensitive file system.
    path_ = plat::stripExtension(libraryPath) + ".INI";
    if (checkFilePath(path_) == 0) return;
    // This second path stays in path_ even if no file can be opened there. Lookups then fail to
    // open it and fall back to their defaults, and getFolder names the data folder.
    path_ =
        plat::joinPath(getDataFolder(), plat::stripExtension(plat::baseName(libraryPath)) + ".INI");
    valid_ = checkFilePath(path_) == 0;
}

std::string CSettings::getFolder() const {
    const std::string dir = plat::dirName(path_);
    // A bare file name gives an empty folder, so that names appended to it stay relative. If the
    // directory part is empty although the path has a separator, the result is "/".
    return dir.empty() && path_.find_first_of("/\\") == std::string::npos ? std::string()
                                                                          : dir + "/";
}

std::string CSettings::getValue(const std::string& section, const std::string& key,
                                const std::string& defaultValue) const {
    std::FILE* f = std::fopen(path_.c_str(), "r");
    if (!f) return trimSpaces(defaultValue);
    const std::string header = "[" + section + "]";
    std::string result = defaultValue;
    bool inSection = false;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, f)) {
        std::string line(buf);
        // Strips "\r" as well as "\n", so a file with Windows line ends gives the same values.
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        if (!inSection) {
            inSection = line.find(header) != std::string::npos;
            continue;
        }
        // Skipped before the "[" test below, so a bracket inside a comment does not end the
        // section.
        if (!line.empty() && line[0] == ';') continue;
        std::string k, v;
        // Value lines are tried before the "[" test, so a value that holds a bracket does not end
        // the section either.
        if (splitValueLine(line, k, v) && strcasecmp(k.c_str(), key.c_str()) == 0) {
            v = trimSpaces(v);
            // A blank value does not end the search: a later line with the same key may still
            // supply one, and otherwise the default stands.
            if (!v.empty()) {
                result = v;
                break;
            }
            continue;
        }
        if (line.find('[') != std::string::npos) break;
    }
    std::fclose(f);
    return trimSpaces(result);
}

std::string CSettings::getLogLevel() const {
    return getValue("Logging", "LogLevel", "ERROR");
}
std::string CSettings::getLogFilename() const {
    // The default is worked out before the lookup, so the data and logs folders are requested even
    // when the file names another log.
    return getValue("Logging", "LogFilename", getDefaultLogFile());
}
std::string CSettings::getLogFilesMax() const {
    return getValue("Logging", "LogFilesMax", "3");
}
std::string CSettings::getLogFlush() const {
    return getValue("Logging", "LogFlush", "on");
}

int CSettings::getToolkitChannel() const {
    // A missing entry gives 1, but text that does not start with a number gives 0 through atoi.
    return std::atoi(getValue("SETTING", "ToolkitChannel", "1").c_str());
}

bool CSettings::cachedSwitch(std::atomic<int>& cache, const char* section, const char* key,
                             const char* defaultValue) {
    int v = cache.load();
    // No lock is taken, so threads arriving together may each read the file before one of their
    // results is kept.
    if (v < 0) {
        v = isOn(getValue(section, key, defaultValue)) ? 1 : 0;
        cache.store(v);
    }
    return v == 1;
}

bool CSettings::isRemoteLogging() {
    return cachedSwitch(remoteLogging_, "Logging", "RemoteLogging", "off");
}
bool CSettings::isLogOverwrite() {
    return cachedSwitch(logOverwrite_, "Logging", "LogOverwrite", "off");
}
bool CSettings::isCanTraceDelta() {
    return cachedSwitch(canTraceDelta_, "Logging", "CanTraceDelta", "off");
}
bool CSettings::isKL15ViaCAN2() {
    return cachedSwitch(kl15ViaCan2_, "SETTING", "KL15ViaCAN2", "off");
}
bool CSettings::isURIDTableTempParamUpdate() {
    return cachedSwitch(uridTableTempParamUpdate_, "SETTING", "URIDTableTempParamUpdate", "off");
}
bool CSettings::isDiscretizeVBatt() {
    return cachedSwitch(discretizeVBatt_, "SETTING", "DiscretizeVBatt", "off");
}

// Packs two bits for each key, the first key at bits 2 and 3, the last at bits 16 and 17.
// MONITORING=MIN adds 1 << 2 = 0x04 and RAWCAN=MAX adds 3 << 4 = 0x30, together 0x34. Other words
// count as level 0. The cache is 64 bits wide so that a negative number stays free to mean unread.
uint32_t CSettings::getEngineLogMask() {
    int64_t mask = engineLogMask_.load();
    if (mask < 0) {
        static const char* const keys[] = {"MONITORING", "RAWCAN", "KLINE", "KW1281KLINE",
                                           "ISOTP",      "TP16",   "TP20",  "DGRCTRLX"};
        uint32_t bits = 0;
        for (uint32_t i = 1; i <= 8; ++i) {
            const std::string v = getValue("Logging", keys[i - 1], "off");
            uint32_t level = 0;
            if (strcasecmp(v.c_str(), "MIN") == 0)
                level = 1;
            else if (strcasecmp(v.c_str(), "MID") == 0)
                level = 2;
            else if (strcasecmp(v.c_str(), "MAX") == 0)
                level = 3;
            bits |= level << (2 * i);
        }
        mask = bits;
        engineLogMask_.store(mask);
    }
    // Bit 0 is added on each call and is not part of the cached mask.
    return uint32_t(mask) | (isRemoteLogging() ? 1u : 0u);
}

// An empty result means the trace is off, which isCanTraceOn and isKlineTraceOn rely on. The path
// is returned as a copy made under the lock, because setTraceFileNames may replace it at any time.
std::string CSettings::tracePath(std::atomic<int>& cache, const char* key, std::string& path,
                                 const char* fileName) {
    const bool on = cachedSwitch(cache, "Logging", key, "off");
    std::lock_guard<std::mutex> lock(traceMutex_);
    if (!on) return std::string();
    // Used only while no name has been set; once filled, the path is kept.
    if (path.empty()) path = getFolder() + "logs/" + fileName;
    return path;
}

std::string CSettings::getCanTraceFile() {
    return tracePath(canTrace_, "CanTrace", canTracePath_, "PDU_API.asc");
}
std::string CSettings::getKlineTraceFile() {
    return tracePath(klineTrace_, "KlineTrace", klineTracePath_, "PDU_API.trc");
}
bool CSettings::isCanTraceOn() {
    return !getCanTraceFile().empty();
}
bool CSettings::isKlineTraceOn() {
    return !getKlineTraceFile().empty();
}

void CSettings::setLogOverwrite(const std::string& value) {
    // Writing the cache directly makes this value win over the file, since cachedSwitch no longer
    // sees a negative number.
    logOverwrite_ = isOn(value) ? 1 : 0;
}
void CSettings::setDiscretizeVBatt(const std::string& value) {
    discretizeVBatt_ = isOn(value) ? 1 : 0;
}

// "logs/PDU_API_1.log" has its last dot at 14, so the stem is the first 12 characters,
// "logs/PDU_API", and the traces become "logs/PDU_API.asc" and "logs/PDU_API.trc". A path without
// a dot leaves both names as they were.
void CSettings::setTraceFileNames(const std::string& activeLogPath) {
    const size_t dot = activeLogPath.find_last_of('.');
    if (dot == std::string::npos) return;
    // Without the "_1" of the active log's name.
    const std::string stem = activeLogPath.substr(0, dot >= 2 ? dot - 2 : 0);
    std::lock_guard<std::mutex> lock(traceMutex_);
    canTracePath_ = stem + ".asc";
    klineTracePath_ = stem + ".trc";
}

std::string CSettings::getDataFolder() {
    const std::string folder =
        plat::joinPath(plat::joinPath(plat::appDataDir(), "Corvid Marrow GmbH"),
                       std::string("QLX D PDU API ") + kLibraryVersion);
    createFolderPath(folder);
    return folder;
}

std::string CSettings::getDefaultLogFile() {
    const std::string logs = plat::joinPath(getDataFolder(), "logs");
    createFolderPath(logs);
    return plat::joinPath(logs, "PDU_API.log");
}

// Returns 0 if the file can be opened for reading, otherwise a number for the first test that
// failed. The dot must be among the last four characters, as in "a.INI"; the size test keeps the
// subtraction from wrapping on shorter paths.
int CSettings::checkFilePath(const std::string& path) {
    if (path.empty()) return 2;
    if (path.find('.', path.size() >= 4 ? path.size() - 4 : 0) == std::string::npos) return 3;
    if (path.find('%') != std::string::npos) return 4;
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return 5;
    std::fclose(f);
    return 0;
}

bool CSettings::createFolderPath(const std::string& path) {
    return plat::makeDirs(path);
}

} // namespace pdu
