// A check on every outgoing destination that a test can install: the test suites refuse
// anything outside the loopback network, so a fault can never send traffic elsewhere.
#pragma once
#include <cstdint>

namespace plat {

// ipv4 in network order. True when no guard is installed.
bool destinationAllowed(uint32_t ipv4);
using DestinationGuard = bool (*)(uint32_t ipv4);
// nullptr removes the guard.
void setDestinationGuard(DestinationGuard guard);
// The guard of the tests: only 127.0.0.0/8 passes.
bool loopbackOnly(uint32_t ipv4);

} // namespace plat
