/*
 * Fetches the cyclic log files from a VCI, packs them into one zip archive and removes old
 * archives. TkFetchCyclicLogs downloads under names that share one stem and hands a matching
 * pattern to TkPackLogFiles, which builds the archive through the ILogArchiveWriter it is given.
 */
#include "tkserver/vci_logs.h"

#include "platform/paths.h"
#include "tkcommon/tk_trace.h"
#include "tkcommon/zip_file_writer.h"
#include "tkcommon/zip_reader.h"

#include <cstdio>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tk {
namespace {

constexpr int kCyclicLogs = 10;
constexpr int32_t kReplyOk = 100;

class ZipLogWriter final : public ILogArchiveWriter {
  public:
    bool Create(const char* path) override { return zip_.Create(path); }
    bool Add(const char* file, const char* name) override { return zip_.Add(file, name); }
    bool Close() override { return zip_.Close(); }

  private:
    CZipFileWriter zip_;
};

// The date on the log archives' calendar: 384 days a year, 32 a month.
int32_t dayNumber(int year, int month, int day) {
    return (year - 1900) * 384 + month * 32 + day;
}

std::string folderOf(const char* folder) {
    std::string f = TkLocalPath(folder).GetData();
    // A lone "/" is kept, so the root does not become an empty path.
    while (f.size() > 1 && f.back() == '/')
        f.pop_back();
    return f;
}

} // namespace

std::unique_ptr<ILogArchiveWriter> TkMakeZipLogWriter() {
    return std::make_unique<ZipLogWriter>();
}

void TkPackLogFiles(int32_t days, const char* folder, const char* pattern,
                    ILogArchiveWriter& writer) {
    if (!folder || !pattern) return;
    const std::string dir = folderOf(folder);
    std::string archive = pattern;
    const size_t star = archive.find("_*.");
    // "Podlink_000123_20240105_090703_*.log" gives the archive
    // "Podlink_000123_20240105_090703.zip".
    if (star != std::string::npos) archive = archive.substr(0, star) + ".zip";
    archive = dir + "/" + archive;

    bool created = false;
    for (const std::string& name : plat::filesMatching(dir, pattern)) {
        const std::string file = dir + "/" + name;
        // The archive is created on the first matching file, so no match leaves no empty archive.
        // If creation fails, the logs stay on disk.
        if (!created && !(created = writer.Create(archive.c_str()))) break;
        // A file that could not be added stays on disk.
        if (writer.Add(file.c_str(), name.c_str())) ::unlink(file.c_str());
    }
    if (created) writer.Close();

    // Zero or less keeps the old archives.
    if (days <= 0) return;
    const plat::LocalTime today = plat::localNow();
    // The difference can exceed the real days at a month's end: 31 January is 63 and 1 February 65
    // within a year, so they lie 2 apart.
    const int32_t cutoff = dayNumber(today.year, today.month, today.day) - days;
    // The six places stand for any serial, so archives of other VCIs are cleared too. Their age
    // comes from the modification time, not from the name.
    for (const std::string& name : plat::filesMatching(dir, "Podlink_??????_*.zip")) {
        const std::string file = dir + "/" + name;
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0) continue;
        const plat::LocalTime written =
            plat::localTimeOf(uint64_t(st.st_mtim.tv_sec) * 1000000u + st.st_mtim.tv_nsec / 1000);
        if (dayNumber(written.year, written.month, written.day) < cutoff) ::unlink(file.c_str());
    }
}

int32_t TkFetchCyclicLogs(IVciLogFiles& vci, const char* folder, int32_t serial,
                          const plat::LocalTime& now, int32_t zipDays, ILogArchiveWriter& writer) {
    const std::string dir = folderOf(folder);
    struct stat st {};
    // The folder must already exist; it is not created here.
    if (dir.empty() || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        TkTrace(kTraceError, "Path for logfiles of cyclic logger doesn't exist: %s",
                folder ? folder : "");
        return 0;
    }
    C_String stem;
    stem.Format("Podlink_%06ld_%04d%02d%02d_%02d%02d%02d", long(serial), now.year, now.month,
                now.day, now.hour, now.minute, now.second);
    int32_t fetched = 0;
    for (int n = 0; n < kCyclicLogs; ++n) {
        C_String vciFile, local;
        vciFile.Format("/cyclic_%d.log", n);
        local.Format("%s/%s_%d.log", dir.c_str(), stem.GetData(), n);
        // The first failed download ends the loop, so files with higher numbers are not asked for.
        if (vci.Download(vciFile, local) != kReplyOk) break;
        // Deleted only after a successful download, so a log that could not be fetched remains on
        // the device.
        vci.Delete(vciFile);
        ++fetched;
    }
    // The stem holds serial and time down to the second, which keeps logs of other fetches out of
    // this archive. Without a fetched file, old archives are not cleared either.
    if (fetched > 0) TkPackLogFiles(zipDays, dir.c_str(), stem + "_*.log", writer);
    return fetched;
}

} // namespace tk
