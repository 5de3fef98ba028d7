// Where the bridge library itself lies, and what follows from it: its folder, its base name
// (which chooses the variant) and its settings file.
#pragma once
#include <string>

namespace ptb {

// Full path of the bridge library, found from an address inside it; empty when unknown.
std::string GetLibraryPath();
// That path without its file name; empty when unknown.
std::string GetLibraryDir();
// File name without extension; "ptbridge" when unknown.
std::string GetLibraryBaseName();
// The library path with ".ini" in place of its extension when that file exists, else only
// that file name; "ptbridge.ini" when the library path is unknown.
std::string GetIniPath();

// The same helpers for a given library path (the settings loader and tests use them).
std::string BaseNameOfLibrary(const std::string& libraryPath);
std::string IniPathOfLibrary(const std::string& libraryPath);

bool FileExists(const std::string& path);
// The platform's full-path form: the real path when the file exists, else the path made
// absolute against the current folder.
std::string FullPath(const std::string& path);

} // namespace ptb
