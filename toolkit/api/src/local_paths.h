// Local files that the exports name to the server: made absolute against the process's current
// folder, since the server may read them from another thread long after the caller's folder
// changed, and tested before anything is sent.
#pragma once
#include "tkcommon/c_string.h"

#include <cstdint>
#include <vector>

namespace tk {

// '\' counts as '/'; a relative path is taken from the current folder; "." and ".." parts are
// resolved as written, without looking at the file system. A null path is the empty one.
C_String TkApiAbsolutePath(const char* path);
// A regular file that can be opened for reading.
bool TkApiIsReadableFile(const char* path);
// The whole content of such a file; false when it cannot be read.
bool TkApiReadFile(const char* path, std::vector<uint8_t>& content);

} // namespace tk
