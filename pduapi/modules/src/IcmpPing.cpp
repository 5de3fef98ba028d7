/*
 * Tells whether a VCI answers an ICMP echo within three seconds.
 */
#include "pdumodules/IcmpPing.h"

#include <arpa/inet.h>

#include <platform/icmp_echo.h>

namespace pdu {

bool pingVci(const std::string& address) {
    constexpr uint32_t kPingTimeoutMs = 3000;
    in_addr a{};
    // Dotted IPv4 text passes; a host name returns false, unsent.
    if (inet_pton(AF_INET, address.c_str(), &a) != 1) return false;
    return plat::icmpEcho().echo(address, kPingTimeoutMs) >= 0;
}

} // namespace pdu
