/*
 * Asks the platform which module holds this function's own address and caches it.
 */
#include "pducore/LibraryPath.h"

#include <platform/paths.h>

namespace pdu {

const std::string& libraryPath() {
    static const std::string path = plat::modulePathOf(reinterpret_cast<const void*>(&libraryPath));
    return path;
}

} // namespace pdu
