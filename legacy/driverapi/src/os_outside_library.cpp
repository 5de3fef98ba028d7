/*
 * Loads libraries by bare file name from one folder, either the one named in the environment or
 * the program's own. A ".dll" name is mapped to its ".so" counterpart first.
 */
#include "legacydrv/os_outside_library.h"

#include "platform/paths.h"
#include "platform/text.h"

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

std::string OSOutsideLibraryPath(const char* fileName) {
    // Anything with a path separator is refused, so the name cannot lead out of the folder.
    if (!fileName || !*fileName || std::strchr(fileName, '/') || std::strchr(fileName, '\\') ||
        std::strcmp(fileName, ".") == 0 || std::strcmp(fileName, "..") == 0)
        return "";
    std::string name = fileName;
    // "abc.DLL" becomes "abc.so"; a name that is only ".dll" stays as it is.
    if (name.size() > 4 && plat::equalsNoCase(name.substr(name.size() - 4), ".dll"))
        name = name.substr(0, name.size() - 4) + ".so";
    const char* dir = std::getenv("VCI_OUTSIDE_LIB_DIR");
    const std::string folder = dir && *dir ? dir : plat::dirName(plat::programPath());
    // A relative folder would depend on the current directory, so it yields no path.
    if (folder.empty() || folder[0] != '/') return "";
    return plat::joinPath(folder, name);
}

void* OSLoadOutsideLibrary(const char* fileName) {
    const std::string path = OSOutsideLibraryPath(fileName);
    if (path.empty()) return nullptr;
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* OSOutsideLibrarySymbol(void* library, const char* name) {
    if (!library || !name) return nullptr;
    return dlsym(library, name);
}

void OSFreeOutsideLibrary(void* library) {
    if (library) dlclose(library);
}
