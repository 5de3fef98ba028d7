#include "gpd_machine.h"

namespace gpdvm {

// The built-ins that reach the channel come with the local slave.
bool Machine::builtin(uint16_t) {
    return false;
}

} // namespace gpdvm
