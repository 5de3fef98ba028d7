/*
 * Finds the path of the loaded library once and derives its folder, base name and settings file
 * from it. The getters without arguments hand that path to the helpers, which accept any library
 * path.
 */
#include "library_paths.h"

#include "lasting.h"

#include "platform/paths.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace ptb {

std::string GetLibraryPath() {
    // Asked for by every log line; the library does not move while it is loaded. Lasting, so
    // late log lines still find it.
    struct OwnPath {
        // Runs when the lasting object is first built, so the lookup is not repeated for later
        // calls.
        std::string path = plat::modulePathOf(reinterpret_cast<const void*>(&GetLibraryPath));
    };
    static Lasting<OwnPath> own;
    return own.get().path;
}

std::string GetLibraryDir() {
    return plat::dirName(GetLibraryPath());
}

std::string GetLibraryBaseName() {
    return BaseNameOfLibrary(GetLibraryPath());
}

std::string GetIniPath() {
    return IniPathOfLibrary(GetLibraryPath());
}

std::string BaseNameOfLibrary(const std::string& libraryPath) {
    const std::string name = plat::stripExtension(plat::baseName(libraryPath));
    return name.empty() ? std::string("ptbridge") : name;
}

// "/opt/a/bridge.so" gives "/opt/a/bridge.ini" if that exists, else the relative "bridge.ini".
std::string IniPathOfLibrary(const std::string& libraryPath) {
    if (libraryPath.empty()) return "ptbridge.ini";
    const std::string full = plat::stripExtension(libraryPath) + ".ini";
    return FileExists(full) ? full : plat::baseName(full);
}

// A folder counts as existing too.
bool FileExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0;
}

// realpath fails for a missing file, hence the fallbacks below it.
std::string FullPath(const std::string& path) {
    char buf[PATH_MAX];
    if (!path.empty() && realpath(path.c_str(), buf)) return buf;
    if (!path.empty() && path[0] == '/') return path;
    if (!getcwd(buf, sizeof buf)) return path;
    return plat::joinPath(buf, path);
}

} // namespace ptb
