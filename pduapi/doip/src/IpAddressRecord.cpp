/*
 * Compares IP address records, reads them from IPv4 text and prints them. The version decides how
 * many address bytes count, so whatever lies behind the first four bytes of an IPv4 record has no
 * effect.
 */
#include "pdudoip/IpAddressRecord.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>

namespace pdu {

static size_t usedBytes(uint32_t version) {
    return version == 4 ? 4 : 16;
}

bool IpAddressRecord::operator==(const IpAddressRecord& o) const {
    return ipVersion == o.ipVersion && std::memcmp(address, o.address, usedBytes(ipVersion)) == 0;
}

// Orders by version, then by the same address bytes that operator== looks at, so neither of two
// equal records sorts before the other.
bool IpAddressRecord::operator<(const IpAddressRecord& o) const {
    if (ipVersion != o.ipVersion) return ipVersion < o.ipVersion;
    return std::memcmp(address, o.address, usedBytes(ipVersion)) < 0;
}

IpAddressRecord IpAddressRecord::fromIpv4Text(const std::string& text) {
    IpAddressRecord r;
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) == 1) {
        r.ipVersion = 4;
        std::memcpy(r.address, &a, 4);
    }
    // Text that does not parse gives the default record, not an error.
    return r;
}

std::string ipAddressToString(const IpAddressRecord& a) {
    char text[64];
    const uint8_t* b = a.address;
    if (a.ipVersion == 4) {
        std::snprintf(text, sizeof text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    } else if (a.ipVersion == 6) {
        std::snprintf(text, sizeof text, "%X:%X:%X:%X:%X:%X:%X:%X", b[0] << 8 | b[1],
                      b[2] << 8 | b[3], b[4] << 8 | b[5], b[6] << 8 | b[7], b[8] << 8 | b[9],
                      b[10] << 8 | b[11], b[12] << 8 | b[13], b[14] << 8 | b[15]);
    } else {
        text[0] = 0;
    }
    return text;
}

} // namespace pdu
