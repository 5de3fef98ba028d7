#include "tkserver/outside_library.h"

#include "platform/paths.h"
#include "platform/text.h"

#include <dlfcn.h>
#include <mutex>

namespace tk {
namespace {

std::mutex g_folderLock;
std::string g_folder;

// Tells the module this code lives in.
void anchor() {}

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
    if (folder.empty())
        folder = plat::dirName(plat::modulePathOf(reinterpret_cast<const void*>(&anchor)));
    return plat::joinPath(folder, linuxName(fileName ? fileName : ""));
}

void* TkLoadOutsideLibrary(const char* fileName) {
    if (!fileName || !*fileName) return nullptr;
    return dlopen(TkOutsideLibraryPath(fileName).c_str(), RTLD_NOW | RTLD_LOCAL);
}

} // namespace tk
