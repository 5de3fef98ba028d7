/*
 * Appends text lines to the loader log and the session log, opening and closing the file for each
 * line so that nothing stays buffered between calls. The session formatters build a bounded string
 * and hand it to WriteLog, which works out the companion path and then, under one mutex, writes
 * banner, rotation and line for both files. The loader log uses neither the settings nor rotation.
 */
#include "bridge_log.h"

#include "bridge_clock.h"
#include "bridge_settings.h"
#include "library_paths.h"
#include "settings_values.h"

#include "platform/paths.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <sys/stat.h>

namespace ptb {

namespace {

std::mutex g_logMutex;
bool g_bannerWritten = false;

void appendLine(const std::string& path, const std::string& line) {
    FILE* f = std::fopen(path.c_str(), "ab");
    // A file that cannot be opened loses the line, and the caller is not told.
    if (!f) return;
    std::fwrite(line.data(), 1, line.size(), f);
    std::fwrite("\r\n", 1, 2, f);
    std::fclose(f);
}

// Renames a full log to <base>_<stamp>[_n]<ext>; true when it was renamed.
bool rotateIfFull(const std::string& path) {
    struct stat st {};
    // The size is tested before a line is written, so a file of 1467999 bytes still takes one more
    // line of whatever length and is renamed at the next one.
    if (stat(path.c_str(), &st) != 0 || uint64_t(st.st_size) < kSessionLogRotateBytes) return false;
    const std::tm t = LocalNow();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04u%02u%02u_%02u%02u%02u", unsigned(t.tm_year + 1900),
                  unsigned(t.tm_mon + 1), unsigned(t.tm_mday), unsigned(t.tm_hour),
                  unsigned(t.tm_min), unsigned(t.tm_sec));
    const std::string file = plat::baseName(path);
    // The dot is searched in the file name alone; in "/v1.2/trace" a search of the whole path
    // would take ".2/trace" for the extension.
    const size_t dot = file.find_last_of('.');
    const std::string ext = dot == std::string::npos ? std::string() : file.substr(dot);
    const std::string stem = path.substr(0, path.size() - ext.size());
    for (int n = 0; n < 100; ++n) {
        std::string candidate = stem + "_" + stamp;
        if (n > 0) candidate += "_" + std::to_string(n);
        candidate += ext;
        // An existing name is skipped because rename would replace that file. The suffixes run
        // from none to _99; when none works, the caller goes on appending to the full file.
        if (FileExists(candidate)) continue;
        if (std::rename(path.c_str(), candidate.c_str()) == 0) return true;
    }
    return false;
}

std::string vformat(size_t limit, const char* format, va_list args) {
    std::string buf(limit + 1, '\0');
    const int n = std::vsnprintf(buf.data(), buf.size(), format, args);
    if (n < 0) return std::string();
    // vsnprintf returns the length the whole text needs, not what it stored: with a limit of 2047,
    // a text of 3000 gives n = 3000 and is cut to 2047.
    buf.resize(std::min(size_t(n), limit));
    return buf;
}

bool endsWithArch(const std::string& name) {
    if (name.size() < 4) return false;
    const std::string tail = ToLowerAscii(name.substr(name.size() - 4));
    return tail == "_x86" || tail == "_x64";
}

} // namespace

std::string LoaderLogPath() {
    return plat::joinPath(
        plat::joinPath(plat::joinPath(plat::appDataDir(), "Tollan"), "Marrow_J2534"), "loader.log");
}

void WriteLoaderLog(const char* format, ...) {
    const std::string base = plat::appDataDir();
    const std::string tollan = plat::joinPath(base, "Tollan");
    const std::string folder = plat::joinPath(tollan, "Marrow_J2534");
    // mkdir makes one level at a time, so the parent comes first. The results are ignored because
    // the folders usually exist; a real failure shows when fopen fails.
    mkdir(tollan.c_str(), 0755);
    mkdir(folder.c_str(), 0755);
    va_list args;
    va_start(args, format);
    std::string line = vformat(1023, format, args);
    va_end(args);
    line += "\r\n";
    if (line.size() > 1023) line.resize(1023);
    FILE* f = std::fopen(plat::joinPath(folder, "loader.log").c_str(), "ab");
    if (!f) return;
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
}

// For "/logs/trace_x64.log" and library "bridge_x64" the result is "/logs/bridge.log"; with an
// empty library name it is "/logs/trace.log".
std::string CompanionLogPath(const std::string& logPath, const std::string& libraryBaseName) {
    const std::string file = plat::baseName(logPath);
    const size_t dot = file.find_last_of('.');
    const std::string stem = dot == std::string::npos ? file : file.substr(0, dot);
    const std::string ext = dot == std::string::npos ? std::string() : file.substr(dot);
    if (!endsWithArch(stem)) return std::string();
    std::string base = libraryBaseName;
    if (base.empty())
        base = stem.substr(0, stem.size() - 4);
    else if (endsWithArch(base))
        base = base.substr(0, base.size() - 4);
    const std::string dir = plat::dirName(logPath);
    return dir.empty() ? base + ext : plat::joinPath(dir, base + ext);
}

void ResetLogBanner() {
    std::lock_guard<std::mutex> g(g_logMutex);
    g_bannerWritten = false;
}

void WriteLog(const std::string& line) {
    const BridgeSettings& s = Settings();
    const std::string path = s.LogFilePath;
    if (s.Logging.LogEnabled == 0 || path.empty()) return;
    const std::string dir = plat::dirName(path);
    if (!dir.empty()) plat::makeDirs(dir);
    const std::string base = GetLibraryBaseName();
    std::string companion = CompanionLogPath(path, base);
    // A library named "trace_x64_x86" loses one ending and gives back "trace_x64", the log itself,
    // which would then receive every line twice.
    if (companion == path) companion.clear();

    const std::string libDir = GetLibraryDir();
    const std::string banner = std::string("Wrapper build: ") + __DATE__ + " " + __TIME__ +
                               " | DLL=" + base + " | Dir=" + (libDir.empty() ? "?" : libDir);

    // Keeps banner, rotation and line of one call together. The mutex is not recursive, so nothing
    // below may call WriteLog or LogF.
    std::lock_guard<std::mutex> g(g_logMutex);
    if (!g_bannerWritten) {
        // One flag serves both files and is set before writing, so a banner that fails to be
        // written is not tried again.
        g_bannerWritten = true;
        appendLine(path, banner);
        if (!companion.empty()) appendLine(companion, banner);
    }
    // A renamed file had its banner; the new one starts with it before the line that filled
    // the old one.
    if (rotateIfFull(path)) appendLine(path, banner);
    appendLine(path, line);
    if (!companion.empty()) {
        if (rotateIfFull(companion)) appendLine(companion, banner);
        appendLine(companion, line);
    }
}

void LogF(const char* format, ...) {
    // Tests the switch before formatting to spare that work; LogF2 leaves the test to WriteLog.
    if (!format || Settings().Logging.LogEnabled == 0) return;
    va_list args;
    va_start(args, format);
    const std::string line = vformat(4095, format, args);
    va_end(args);
    WriteLog(line);
}

void LogF2(const char* format, ...) {
    if (!format) return;
    va_list args;
    va_start(args, format);
    const std::string line = vformat(2047, format, args);
    va_end(args);
    WriteLog(line);
}

uint32_t TraceCallEnd(uint32_t code) {
    WriteLog("=== END rc=" + std::to_string(code) + " ===");
    return code;
}

std::string ToHexUpper(uint32_t value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%X", value);
    return buf;
}

std::string ToHex2Upper(uint8_t value) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02X", value);
    return buf;
}

} // namespace ptb
