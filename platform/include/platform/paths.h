// Folders and paths that Windows gave the original by system calls: the common application-data
// folder, the temporary folder, a private runtime folder for locks and shared sections, and the
// paths of the running program and of a loaded library. Each folder is set by the environment,
// so tests and users can move it.
#pragma once
#include <string>
#include <vector>

namespace plat {

// The common application-data folder: VCI_PROGRAMDATA, else "/var/lib/vdiag" when it can be
// written, else the user's own data folder (platform/app_data.h).
std::string appDataDir();
// The temporary folder: TMPDIR, else "/tmp".
std::string tempDir();
// The folder of lock files and shared-memory names of this user: VCI_RUNTIME_DIR, else
// XDG_RUNTIME_DIR + "/vdiag", else tempDir() + "/vdiag-<uid>"; created (mode 0700) on first use.
// Empty when it cannot be created.
std::string runtimeDir();
// Creates a folder and its missing parents; true when it exists afterwards.
bool makeDirs(const std::string& path);

// The absolute path of the running program (/proc/self/exe), empty when unknown.
std::string programPath();
// The absolute path of the shared object (or program) that holds `address`, empty when unknown.
// A library's path is the name it was loaded under (a symbolic link stays the link).
std::string modulePathOf(const void* address);

// Path pieces that accept both "/" and "\" as separators.
std::string dirName(const std::string& path);        // "" when there is no separator
std::string baseName(const std::string& path);       // the part after the last separator
std::string stripExtension(const std::string& name); // "a/b.so" -> "a/b"
std::string joinPath(const std::string& dir, const std::string& name);

// The names in `folder` (the current folder when empty) that match the shell pattern
// `pattern` ("*", "?", "[...]"), sorted; none when the folder cannot be read.
std::vector<std::string> filesMatching(const std::string& folder, const char* pattern);

} // namespace plat
