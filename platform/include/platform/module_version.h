// The version record of a module, in place of the version resource a Windows module carries:
// every library and program of this system has one compiled in as an ELF note (owner "VDIAG",
// type 1) holding its product and file version, each as a most and a least significant word
// (major << 16 | minor, build << 16 | revision).
#pragma once
#include <cstdint>
#include <optional>

namespace plat {

struct ModuleVersion {
    uint32_t productMs = 0, productLs = 0;
    uint32_t fileMs = 0, fileLs = 0;
};

// The record of the loaded module (shared object or program) that holds address; nothing when
// that module has none or no module holds the address.
std::optional<ModuleVersion> moduleVersionOf(const void* address);

} // namespace plat
