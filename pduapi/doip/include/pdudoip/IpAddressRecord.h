// An entity or destination address as the DoIP client stores it: IPv4 in the first 4 bytes
// (network order), IPv6 in all 16.
#pragma once
#include <cstdint>
#include <string>

namespace pdu {

struct IpAddressRecord {
    uint32_t ipVersion = 0;
    uint8_t address[16] = {};

    bool operator==(const IpAddressRecord& o) const;
    bool operator<(const IpAddressRecord& o) const;               // for keyed tables
    static IpAddressRecord fromIpv4Text(const std::string& text); // version 0 when unreadable
};

// "%d.%d.%d.%d" for version 4, "%X:%X:%X:%X:%X:%X:%X:%X" for version 6, "" for others.
std::string ipAddressToString(const IpAddressRecord& a);

} // namespace pdu
