// The cyclic logs of a network VCI: fetched into the PC's log folder when an application
// stops, packed into one zip archive per fetch, and archives older than the kept days removed.
#pragma once
#include "platform/local_time.h"
#include "tkcommon/c_string.h"

#include <cstdint>
#include <memory>

namespace tk {

// The zip writer of the packed logs: create an archive, add files from disk, close it.
class ILogArchiveWriter {
  public:
    virtual ~ILogArchiveWriter() = default;
    // Creates (overwrites) the archive; false when it cannot be created.
    virtual bool Create(const char* path) = 0;
    // Adds the file at `file` as the member `name`.
    virtual bool Add(const char* file, const char* name) = 0;
    // Writes the directory; only then is the archive whole.
    virtual bool Close() = 0;
};
// minizip's writer.
std::unique_ptr<ILogArchiveWriter> TkMakeZipLogWriter();

// The file commands the fetch needs; each answers the VCI's reply code.
class IVciLogFiles {
  public:
    virtual ~IVciLogFiles() = default;
    virtual int32_t Download(const char* vciFile, const char* localPath) = 0;
    virtual int32_t Delete(const char* vciFile) = 0;
};

// Fetches /cyclic_0.log .. /cyclic_9.log (up to the first missing one) into `folder` as
// Podlink_<serial>_<date>_<time>_<n>.log, deletes each fetched file on the VCI and packs the
// fetched files; the number fetched.
int32_t TkFetchCyclicLogs(IVciLogFiles& vci, const char* folder, int32_t serial,
                          const plat::LocalTime& now, int32_t zipDays, ILogArchiveWriter& writer);
// Packs the files of `folder` that match `pattern` ("..._*.log") into "..." + ".zip", deleting
// each packed file, then removes packed logs older than `days` (none when days is 0).
void TkPackLogFiles(int32_t days, const char* folder, const char* pattern,
                    ILogArchiveWriter& writer);

} // namespace tk
