#include "tkserver/outside_library.h"

#include "platform/paths.h"
#include "platform/text.h"

#include <cstring>
#include <dlfcn.h>
#include <mutex>

namespace tk {
namespace {

std::mutex g_folderLock;
std::string g_folder;

// Tells the module this code lives in.
void anchor() {}

// The folder the library was loaded from, symbolic links kept: a folder of links to the
// libraries is a toolkit installation of its own, as the loader's $ORIGIN takes it.
std::string ownFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&anchor), &info) != 0 && info.dli_fname &&
        std::strchr(info.dli_fname, '/'))
        return plat::dirName(info.dli_fname);
    return plat::dirName(plat::modulePathOf(reinterpret_cast<const void*>(&anchor)));
}

std::string linuxName(std::string name) {
    if (name.size() > 4 && plat::equalsNoCase(name.substr(name.size() - 4), ".dll"))
        name = name.substr(0, name.size() - 4) + ".so";
    return name;
}

} // namespace

void TkSetOutsideLibraryFolder(const char* folder) {
    std::lock_guard<std::mutex> g(g_folderLock);
    g_folder = folder ? folder : "";
}

std::string TkOutsideLibraryPath(const char* fileName) {
    std::string folder;
    {
        std::lock_guard<std::mutex> g(g_folderLock);
        folder = g_folder;
    }
    if (folder.empty()) folder = ownFolder();
    return plat::joinPath(folder, linuxName(fileName ? fileName : ""));
}

void* TkLoadOutsideLibrary(const char* fileName) {
    if (!fileName || !*fileName) return nullptr;
    return dlopen(TkOutsideLibraryPath(fileName).c_str(), RTLD_NOW | RTLD_LOCAL);
}

} // namespace tk
