/*
 * Finds sibling programs by the running program's own folder, whatever the working directory.
 */
#include "testkit/BuiltProgram.h"

#include "platform/paths.h"

namespace testkit {

std::string builtProgram(const std::string& name) {
    return plat::joinPath(plat::dirName(plat::programPath()), name);
}

} // namespace testkit
