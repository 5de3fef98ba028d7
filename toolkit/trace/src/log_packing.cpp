/*
 * Moves finished session logs into one zip archive and deletes archives past their age.
 * packLogfiles copies the current log's path under the trace mutex, derives both folders from it,
 * then packs and finally cleans up without holding the mutex. File names carry fixed-width date
 * and time stamps, so comparing names as text compares moments. Packing that fails keeps the logs
 * and does not stop the cleanup.
 */
#include "log_packing.h"

#include "log_files.h"
#include "trace_process.h"

#include "platform/paths.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <vector>

namespace vxtrace {
namespace {

// Matches session logs started with the prefix "Toolkit" whose year begins with 2; logs with other
// prefixes are not packed.
constexpr const char* kLogPattern = "Toolkit_2*.log";
constexpr const char* kArchivePattern = "Toolkit_*.zip";
constexpr int kCalendarDaysPerYear = 366;

bool leapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int monthDays(int year, int month) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leapYear(year) ? 29 : days[month - 1];
}

// A file that cannot be examined does not count as empty, so it is left to the writer to accept or
// refuse it.
bool emptyFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && st.st_size == 0;
}

// The current session log path, read under the trace mutex so a change cannot tear it. Nothing
// when the mutex is not obtained: packing then does nothing rather than guess the live log.
bool currentSessionLog(std::string& path) {
    TraceProcess& p = TraceProcess::instance();
    TraceProcess::Lock lock(p);
    if (!lock) return false;
    path = p.shared().sessionLogPath;
    return true;
}

void packOlderLogs(const std::string& logFolder, const std::string& archiveFolder,
                   const std::string& currentLog, const plat::LocalTime& now,
                   IArchiveWriter& writer) {
    const std::vector<std::string> logs = plat::filesMatching(logFolder, kLogPattern);
    // A lone log stays unpacked, whatever its age.
    if (logs.size() < 2) return;
    char today[32];
    std::snprintf(today, sizeof today, "Toolkit_%04d%02d%02d_", now.year, now.month, now.day);
    char archiveName[64];
    std::snprintf(archiveName, sizeof archiveName, "Toolkit_%04d%02d%02d_%02d%02d%02d.zip",
                  now.year, now.month, now.day, now.hour, now.minute, now.second);
    const std::string archive = archiveFolder + archiveName;

    bool opened = false;
    std::vector<std::string> packed;
    for (const std::string& name : logs) {
        const std::string path = logFolder + name;
        // The current log is tested by name as well as by day because a session running past
        // midnight still writes to a file with yesterday's date. Empty logs are neither packed nor
        // deleted.
        if (name.find(today) != std::string::npos || currentLog.find(name) != std::string::npos ||
            emptyFile(path))
            continue;
        // The archive is created at the first log that qualifies, so a run that skips them all
        // leaves no empty archive behind.
        if (!opened) {
            plat::makeDirs(archiveFolder.empty() ? "." : archiveFolder);
            if (!writer.create(archive)) return;
            opened = true;
        }
        // Only logs that the writer accepted are listed for deletion; one that failed stays on
        // disk for a later run.
        if (writer.add(path, name)) packed.push_back(path);
    }
    if (!opened) return;
    // The logs go only once the archive that holds them is whole on disk.
    if (!writer.close()) {
        std::remove(archive.c_str());
        return;
    }
    for (const std::string& path : packed)
        std::remove(path.c_str());
}

// With 10 days at 07:08:09 on 5 March 2024 the limit is "Toolkit_20240224_070809.zip". Names that
// sort before it are removed; an archive with exactly that stamp stays.
void deleteOldArchives(const std::string& archiveFolder, const plat::LocalTime& now, int days) {
    const plat::LocalTime cut = cutoffDate(now, days);
    char cutName[64];
    std::snprintf(cutName, sizeof cutName, "Toolkit_%04d%02d%02d_%02d%02d%02d.zip", cut.year,
                  cut.month, cut.day, now.hour, now.minute, now.second);
    for (const std::string& name : plat::filesMatching(archiveFolder, kArchivePattern))
        if (std::strcmp(name.c_str(), cutName) < 0) std::remove((archiveFolder + name).c_str());
}

} // namespace

// "/a/./b/../c/" becomes "/a/c/". A ".." with no component before it is dropped, and "./" becomes
// an empty text, which packOlderLogs takes as the current folder.
std::string normaliseFolder(const std::string& folder) {
    const std::string text = withSlashes(folder);
    if (text.empty()) return text;
    const bool doubleLead = text.rfind("//", 0) == 0;
    const bool lead = !doubleLead && text[0] == '/';
    const bool trail = text.back() == '/';
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('/', start);
        if (end == std::string::npos) end = text.size();
        const std::string part = text.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out = doubleLead ? "//" : lead ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i)
        out += (i ? "/" : "") + parts[i];
    // With no components left the leading separators already end the text, so "/" stays "/"
    // instead of doubling.
    if (trail && !parts.empty()) out += '/';
    return out;
}

std::string archiveFolderFor(const std::string& logFolder, const char* archiveText) {
    if (!archiveText || !*archiveText) return normaliseFolder(logFolder);
    const std::string text = archiveText;
    const bool absolute = text[0] == '/' || text[0] == '\\' || text.find(':') != std::string::npos;
    // Joined before normalising, so a relative text can climb out of the log folder: "/logs/tk/"
    // with "../old" gives "/logs/old/".
    std::string folder = normaliseFolder(absolute ? text : logFolder + text);
    // Archive names are appended to the folder: one given without its separator gets it.
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

plat::LocalTime cutoffDate(const plat::LocalTime& today, int days) {
    // Every year takes 366 numbers, so division gives back the year and the remainder the day
    // within it. 5 January 2024 less 10 days leaves remainder 361 in 2023; taking off the 334 days
    // up to November gives 27 December. Less 5 days leaves remainder 0, which becomes day 0 of
    // January 2024.
    long number = long(today.year) * kCalendarDaysPerYear + today.day;
    for (int m = 1; m < today.month; ++m)
        number += monthDays(today.year, m);
    number -= days;
    plat::LocalTime cut = today;
    cut.year = int(number / kCalendarDaysPerYear);
    int rest = int(number % kCalendarDaysPerYear);
    int month = 1;
    while (month < 12 && rest > monthDays(cut.year, month))
        rest -= monthDays(cut.year, month++);
    cut.month = month;
    cut.day = rest;
    return cut;
}

bool packLogfiles(int days, const char* archiveText, IArchiveWriter& writer) {
    std::string currentLog;
    if (!currentSessionLog(currentLog)) return true;
    if (currentLog.empty()) return false;
    const plat::LocalTime now = plat::localNow();
    // The separator stays with the folder because file names are appended to it directly.
    const size_t sep = currentLog.find_last_of("/\\");
    const std::string logFolder =
        normaliseFolder(sep == std::string::npos ? std::string() : currentLog.substr(0, sep + 1));
    const std::string archiveFolder = archiveFolderFor(logFolder, archiveText);
    // Packing comes before the cleanup. The new archive bears the present moment and days is above
    // 0, so its name sorts after the limit and it survives.
    packOlderLogs(logFolder, archiveFolder, currentLog, now, writer);
    if (days > 0) deleteOldArchives(archiveFolder, now, days);
    return true;
}

} // namespace vxtrace
