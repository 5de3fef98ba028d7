/*
 * Builds and takes apart file paths, and finds the directories and files the program works with.
 * The directory functions look at environment variables first and fall back to defaults, treating
 * an empty variable like an unset one. Failure mostly shows as an empty string, so callers must
 * test for it before joining names. The path helpers work on text alone and accept both '/' and
 * '\' as separators.
 */
#include "platform/paths.h"

#include "platform/app_data.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

namespace {

std::string envOr(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : std::string(fallback);
}

size_t lastSeparator(const std::string& path) {
    return path.find_last_of("/\\");
}

} // namespace

std::string appDataDir() {
    std::string dir(4096, '\0');
    // The returned count becomes the string's length, limited to 4095 so that it cannot exceed the
    // buffer.
    dir.resize(std::min(PLAT_uiAppDataDir(dir.data(), dir.size()), dir.size() - 1));
    return dir;
}

std::string tempDir() {
    return envOr("TMPDIR", "/tmp");
}

// Creates missing parents first by calling itself on the part before the last separator. For
// "/run/a/b" with only "/run" present, it makes "/run/a" and then "/run/a/b". An existing path
// counts as success only if it is a directory.
bool makeDirs(const std::string& path) {
    if (path.empty()) return false;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    const size_t sep = lastSeparator(path);
    if (sep != std::string::npos && sep > 0 && !makeDirs(path.substr(0, sep))) return false;
    // EEXIST is accepted because another process may create the directory between the stat and
    // this call.
    return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

std::string runtimeDir() {
    std::string dir;
    if (const char* v = std::getenv("VCI_RUNTIME_DIR"); v && *v)
        dir = v;
    else if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x)
        dir = std::string(x) + "/vdiag";
    else
        dir = tempDir() + "/vdiag-" + std::to_string(getuid());
    if (!makeDirs(dir)) return std::string();
    // Applied on every call, so a directory that existed before, even one named by the
    // environment, is also narrowed to its owner.
    chmod(dir.c_str(), 0700);
    return dir;
}

std::string programPath() {
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    // readlink adds no closing zero, so the length has to be given.
    return std::string(buf, size_t(n));
}

std::string modulePathOf(const void* address) {
    Dl_info info{};
    link_map* map = nullptr;
    if (dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || !map)
        return std::string();
    // The program itself has no name of its own in the link map.
    if (!map->l_name || !*map->l_name) return programPath();
    // The name the library was loaded under, symbolic links left as they are: one library
    // installed under several names (links to one file) behaves after the name it was given.
    std::string path = map->l_name;
    // A relative name is completed with the current directory: "./libx.so" in /opt becomes
    // "/opt/libx.so".
    if (path[0] != '/') {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd)) return path;
        path = joinPath(cwd, path.compare(0, 2, "./") == 0 ? path.substr(2) : path);
    }
    return path;
}

std::string dirName(const std::string& path) {
    const size_t sep = lastSeparator(path);
    return sep == std::string::npos ? std::string() : path.substr(0, sep);
}

std::string baseName(const std::string& path) {
    const size_t sep = lastSeparator(path);
    return sep == std::string::npos ? path : path.substr(sep + 1);
}

std::string stripExtension(const std::string& name) {
    const size_t dot = name.find_last_of('.');
    const size_t sep = lastSeparator(name);
    // A dot before the last separator belongs to a directory: "a.b/c" stays whole, while
    // "a/b.tar.gz" loses only ".gz".
    if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return name;
    return name.substr(0, dot);
}

std::string joinPath(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    const char last = dir.back();
    return last == '/' || last == '\\' ? dir + name : dir + "/" + name;
}

// Returns bare names without the folder. An unreadable folder gives an empty list, the same as no
// match.
std::vector<std::string> filesMatching(const std::string& folder, const char* pattern) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return names;
    while (const dirent* e = readdir(dir))
        if (fnmatch(pattern, e->d_name, 0) == 0) names.emplace_back(e->d_name);
    closedir(dir);
    // readdir promises no order; sorting by bytes makes the result repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace plat
