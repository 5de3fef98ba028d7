// The firmware of the personality "tl": the slave of the transport-layer operating code
// (tl_slave.cpp; its script: dprsim/tl_script.h).
#pragma once
#include "dprsim/personality.h"

namespace dprsim {

void tlSlave(FirmwareContext& context);

} // namespace dprsim
