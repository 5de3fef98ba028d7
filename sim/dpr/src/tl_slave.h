// The firmware of the personalities "tl" and "quasar-tl": the slave of the transport-layer
// operating code (tl_slave.cpp; its script: dprsim/tl_script.h).
#pragma once
#include "dprsim/personality.h"

namespace dprsim {

void tlSlave(FirmwareContext& context);
// The same slave with the Quasar's transport layer on its two rings (quasar_transport.h).
void quasarTlSlave(FirmwareContext& context);

} // namespace dprsim
