// Packing of older session logs into a dated zip archive and removal of old archives.
#pragma once
#include "archive_writer.h"

#include "platform/local_time.h"

#include <string>

namespace vxtrace {

// A folder text with "." components removed and each ".." taking the component before it along;
// a leading separator pair and a trailing separator are kept. Separators become "/".
std::string normaliseFolder(const std::string& folder);

// The archive folder of a log folder (which ends with its separator): the log folder itself for
// a null or empty text, the text alone when it is absolute ("/..." or holding a drive colon),
// else the text below the log folder. Normalised, and ending with its separator.
std::string archiveFolderFor(const std::string& logFolder, const char* archiveText);

// The date `days` before `today` on the library's 366-day calendar. The day can come out as 0,
// which sorts before every archive of that month.
plat::LocalTime cutoffDate(const plat::LocalTime& today, int days);

// tracePackLogfilesA with the archive writer given; false only when no session log is set.
bool packLogfiles(int days, const char* archiveText, IArchiveWriter& writer);

} // namespace vxtrace
