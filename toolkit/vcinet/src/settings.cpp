/*
 * Finds the settings file, looks up values by one text naming section and key, and interprets them
 * as text, numbers, switches or simulated replies. Lookups go through lookupName, which splits the
 * name, gets the path from settingsPath and asks the platform's profile reader. The path and the
 * trace switches are kept in globals under one non-recursive mutex, so no lookup may run while
 * that mutex is held.
 */
#include "settings.h"

#include "once_values.h"
#include "tkcommon/path_functions.h"

#include "platform/ini_file.h"
#include "platform/paths.h"

#include <cctype>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace podlink {
namespace {

// Longer lookup names find nothing; only the first 256 characters are considered.
constexpr size_t kMaxLookupName = 500;
constexpr size_t kConsideredName = 256;

std::mutex g_settingsLock;
bool g_pathChosen = false;
std::string g_path;
bool g_processRead = false;
ProcessSettings g_process;

bool fileExists(const std::string& p) {
    struct stat st {};
    return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string choosePath() {
    // The address of one of this library's own functions tells modulePathOf which module is meant.
    const std::string self = plat::modulePathOf(reinterpret_cast<const void*>(&settingsPath));
    const std::string own = plat::stripExtension(self) + ".ini";
    if (fileExists(own)) return own;
    char shared[tk::kMaxPathBytes + 1];
    if (tk::TkGetProgramDataPath("Corvid Marrow/Toolkit", "toolkit.ini", shared, sizeof shared,
                                 tk::Quotes::Keep) > 0 &&
        fileExists(shared))
        return shared;
    // Returned without an existence check; if no file is there, the access test in lookup makes
    // each lookup fail.
    return plat::joinPath(plat::dirName(self), "toolkit.ini");
}

// Section and key: words start at their first upper-case letter or digit and end at blanks.
bool splitName(std::string_view name, std::string& section, std::string& key) {
    if (name.size() > kMaxLookupName) return false;
    name = name.substr(0, std::min(name.size(), kConsideredName));
    std::string words[2];
    size_t i = 0;
    // "CONN ATTACH A B" gives section CONN and key ATTACH, and the rest is ignored. Lower-case
    // letters before a word are skipped, so "myKey" would give "Key".
    for (int w = 0; w < 2; ++w) {
        while (i < name.size() &&
               !(std::isupper(uint8_t(name[i])) || std::isdigit(uint8_t(name[i]))))
            ++i;
        size_t start = i;
        while (i < name.size() && name[i] != ' ' && name[i] != '\n' && name[i] != '\r')
            ++i;
        words[w] = std::string(name.substr(start, i - start));
    }
    section = words[0];
    key = words[1];
    return !section.empty() && !key.empty();
}

// The platform's profile reading: first occurrence, names without regard to case. False when the
// file cannot be read.
bool lookup(const std::string& path, const std::string& section, const std::string& key,
            std::string& value) {
    // A missing key yields "0" below, so only this test lets a caller tell an unreadable file from
    // a missing key.
    if (::access(path.c_str(), R_OK) != 0) return false;
    value = plat::profileString(path, section, key, "0");
    return true;
}

bool lookupName(std::string_view name, std::string& value) {
    std::string section, key;
    if (!splitName(name, section, key)) return false;
    if (!lookup(settingsPath(), section, key, value)) return false;
    // The value read is limited by the name's length.
    const size_t limit = name.size() + 200;
    // For "TRACE TRACE", 11 characters long, at most 211 characters of the value are kept.
    if (value.size() > limit) value.resize(limit);
    return true;
}

bool isOn(std::string_view name) {
    return strcasecmp(settingText(name).c_str(), "ON") == 0;
}

} // namespace

std::string settingsPath() {
    std::lock_guard<std::mutex> g(g_settingsLock);
    if (!g_pathChosen) {
        // Runs under the lock so that simultaneous first callers get the same path; choosePath
        // must therefore not look up a setting itself.
        g_path = choosePath();
        g_pathChosen = true;
    }
    return g_path;
}

bool readSetting(std::string_view sectionAndKey, char* buffer, size_t size) {
    std::string value;
    const bool found = lookupName(sectionAndKey, value);
    if (buffer && size > 0) {
        // The strict comparison leaves room for the NUL. A value that does not fit empties the
        // buffer, yet the function still returns true.
        if (found && value.size() < size)
            std::memcpy(buffer, value.c_str(), value.size() + 1);
        else
            *buffer = 0;
    }
    return found;
}

std::string settingText(std::string_view sectionAndKey) {
    std::string value;
    return lookupName(sectionAndKey, value) ? value : "0";
}

long settingNumber(std::string_view sectionAndKey) {
    const std::string v = settingText(sectionAndKey);
    char* end = nullptr;
    long n = std::strtol(v.c_str(), &end, 10);
    // strtol leaves end at the start when it finds no number; trailing text is accepted, so
    // "250ms" gives 250.
    return end == v.c_str() ? 0 : n;
}

bool simulatedReply(VciConnection& rec, std::string_view commandLine, char* buffer, int size) {
    std::string value;
    if (!lookupName(commandLine, value)) return false;
    // A missing key reads as "0", which is too short to pass, so a command without an entry is not
    // simulated.
    if (value.size() < 3 || value[0] < '1' || value[0] > '9' || !std::isdigit(uint8_t(value[1])) ||
        !std::isdigit(uint8_t(value[2])))
        return false;
    rec.code = (value[0] - '0') * 100 + (value[1] - '0') * 10 + (value[2] - '0');
    if (buffer && size > 0) {
        // The character at offset 3 is skipped unchecked. "100 READY" has 9 characters, so 5 and
        // the NUL are copied and size must be at least 6.
        if (value.size() >= 5 && value.size() - 4 < size_t(size))
            std::memcpy(buffer, value.c_str() + 4, value.size() - 4 + 1);
        else
            *buffer = 0;
    }
    return true;
}

ProcessSettings processSettings() {
    {
        std::lock_guard<std::mutex> g(g_settingsLock);
        if (g_processRead) return g_process;
    }
    // Read without the lock (the settings file's reads take it); a thread that comes meanwhile
    // reads too, and the first to finish sets what every caller gets from then on.
    ProcessSettings p;
    p.traceOn = isOn("TRACE TRACE");
    // Unlike the other switches this one is on unless the text is OFF, so a missing key leaves it
    // on.
    p.comm = strcasecmp(settingText("TRACE COMM").c_str(), "OFF") != 0;
    p.function = isOn("TRACE FUNCTION");
    p.callback = isOn("TRACE CALLBACK");
    p.buffer = isOn("TRACE BUFFER");
    p.multicast = isOn("TRACE MULTICAST");
    p.multicastDetail = isOn("TRACE MULTICAST_DETAIL");
    p.module = isOn("TRACE MODULE");
    p.time = isOn("TRACE TIME");
    std::lock_guard<std::mutex> g(g_settingsLock);
    if (!g_processRead) {
        g_process = p;
        g_processRead = true;
    }
    return g_process;
}

void setSettingsPathForTests(const std::string& path) {
    std::lock_guard<std::mutex> g(g_settingsLock);
    g_path = path;
    // Marking the path as chosen stops settingsPath from searching. resetProcessState forgets the
    // path again, so a test that needs both must call that one first.
    g_pathChosen = true;
    g_processRead = false;
    g_process = ProcessSettings{};
}

void resetProcessState() {
    {
        std::lock_guard<std::mutex> g(g_settingsLock);
        g_pathChosen = false;
        g_processRead = false;
        g_process = ProcessSettings{};
    }
    // This takes a lock of its own; the block above ends first so that the two are not held
    // together.
    resetOnceValues();
}

} // namespace podlink
