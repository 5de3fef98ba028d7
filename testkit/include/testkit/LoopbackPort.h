// A TCP port on 127.0.0.1 that is free now: bound once and released, so that a program started
// next can take it. It lies below the kernel's ephemeral range, so no client's connect takes it
// in between; 0 when none was found. No other live process of the suite is handed the same port.
#pragma once
#include <cstdint>
#include <set>
#include <string>

namespace testkit {

uint16_t freeLoopbackPort();
// Takes the suite-wide lock of a port this process means to bind (false: another live process of
// the suite holds it); freeLoopbackPort takes it for the port it returns.
bool reserveLoopbackPort(uint16_t port);
// A UDP port from 2000 to 9998 that nothing on this machine has bound and that is not in taken
// (it is added there) and that no other live process of the suite was handed; 0 when none was
// found. For the discovery ports of the VCI simulators.
uint16_t freeUdpPortBelow10000(std::set<uint16_t>& taken);
// An address of 127.0.0.0/8 on which nothing has bound the TCP port now, for a VCI simulator
// that moves there; empty when none was found.
std::string freeLoopbackAddress(uint16_t port);

} // namespace testkit
