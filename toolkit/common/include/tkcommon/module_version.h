// The version number of a module of this system, from the version record compiled into it
// (platform/module_version.h): its product version, one byte each of major, minor, build and
// revision from the highest to the lowest (1.6.50.3 gives 0x01063203).
#pragma once
#include <cstdint>

namespace tk {

// module: any address inside the module; 0 when the module has no version record.
uint32_t TkGetModuleVersionNumber(const void* module);

} // namespace tk
