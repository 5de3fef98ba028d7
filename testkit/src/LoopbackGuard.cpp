// Linked into every test program: destinations outside 127.0.0.0/8 are refused from the first
// instruction on, so no code under test (discovery, identification, pings) can send traffic
// off this machine, whatever its settings say.
#include "platform/destination_guard.h"

namespace {
const bool g_loopbackOnly = (plat::setDestinationGuard(plat::loopbackOnly), true);
}
