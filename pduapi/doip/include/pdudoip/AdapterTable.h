// The host's IPv4 adapters for the identification broadcasts, and the seams tests use: the
// address table and the datagram send can be replaced, so adapter rules are checked on
// injected tables without a datagram leaving loopback.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <pducore/RecordBuilders.h> // ipv4ToString

namespace pdu {

struct HostAddress {
    uint32_t address = 0; // network order
    uint32_t mask = 0;    // network order
};

struct UdpAdapter {
    int fd = -1;
    uint32_t address = 0;   // network order
    uint32_t broadcast = 0; // network order
};

// Returns false when the table cannot be read.
using AddressTableSource = bool (*)(std::vector<HostAddress>& out);
// Sends one datagram; returns the bytes sent or -1.
using DatagramSender = long (*)(int fd, const uint8_t* bytes, size_t count, uint32_t address,
                                uint16_t port);

void setAddressTableSource(AddressTableSource source); // null: the host's table
void setDatagramSender(DatagramSender sender);         // null: sendto
bool readAddressTable(std::vector<HostAddress>& out);
long sendDatagram(int fd, const uint8_t* bytes, size_t count, uint32_t address, uint16_t port);

// The adapters of a "DoIPAdapters" list ("127.0.0.1/8,10.0.0.5/8"), each with the broadcast of
// its prefix, taken as named (loopback too); bad and repeated entries are skipped with a WARNING.
void namedAdapters(const std::string& list, std::vector<UdpAdapter>& adapters);

// The adapters named by [SETTING] DoIPAdapters when it is set. Else the host's adapters other
// than 127.0.0.1 and 0.0.0.0 with their broadcast; one adapter alone becomes 0.0.0.0
// broadcasting to 255.255.255.255. False (list unchanged) when the table is unreadable.
bool initBroadcastAddress(std::vector<UdpAdapter>& adapters);

} // namespace pdu
