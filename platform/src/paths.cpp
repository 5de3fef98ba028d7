#include "platform/paths.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <dlfcn.h>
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
    return envOr("VCI_PROGRAMDATA", "/var/lib/vdiag");
}

std::string tempDir() {
    return envOr("TMPDIR", "/tmp");
}

bool makeDirs(const std::string& path) {
    if (path.empty()) return false;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    const size_t sep = lastSeparator(path);
    if (sep != std::string::npos && sep > 0 && !makeDirs(path.substr(0, sep))) return false;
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
    chmod(dir.c_str(), 0700);
    return dir;
}

std::string programPath() {
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    return std::string(buf, size_t(n));
}

std::string modulePathOf(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || !info.dli_fname) return std::string();
    char buf[PATH_MAX];
    if (realpath(info.dli_fname, buf)) return buf;
    return info.dli_fname;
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
    if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return name;
    return name.substr(0, dot);
}

std::string joinPath(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    const char last = dir.back();
    return last == '/' || last == '\\' ? dir + name : dir + "/" + name;
}

std::vector<std::string> filesMatching(const std::string& folder, const char* pattern) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return names;
    while (const dirent* e = readdir(dir))
        if (fnmatch(pattern, e->d_name, 0) == 0) names.emplace_back(e->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace plat
