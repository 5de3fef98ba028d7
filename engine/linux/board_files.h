// Files of the VCI board: kernel switches and values under /proc and /sys, the system software
// under /csd. Every path is seen under the root folder named by VCI_ROOT (unset or empty: the
// real root), so that tests and the simulated VCI lay out a board of their own.
#pragma once
#include <cstddef>
#include <string>

namespace plat {

// VCI_ROOT + path (path absolute, as the board names it).
std::string boardPath(const char* path);
bool boardFileExists(const char* path);
// Writes text into a board file that exists (kernel switch files are never created); true when
// all of it was written.
bool writeBoardFile(const char* path, const char* text);
// At most maxBytes of a board file; false when it cannot be read.
bool readBoardFile(const char* path, std::string* out, size_t maxBytes = 4096);

} // namespace plat
