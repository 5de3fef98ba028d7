/*
 * Builds the list of IPv4 adapters and their broadcast addresses, and gives access to the host's
 * address table and datagram sending. initBroadcastAddress looks at the DoIPAdapters setting
 * first: a value there goes through namedAdapters, and without one the host's interfaces are read.
 * The table reader and the sender sit behind two atomic function pointers that can be exchanged at
 * run time. Addresses and masks stay in network byte order from reading to logging.
 */
#include "pdudoip/AdapterTable.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>

#include <pducore/Logger.h>
#include <pducore/Settings.h>

namespace pdu {

namespace {

bool hostTable(std::vector<HostAddress>& out) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    out.clear();
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        // An interface can be listed without an address, so the pointer is tested before the
        // family is read through it.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !i->ifa_netmask) continue;
        out.push_back({reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr,
                       reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr});
    }
    ::freeifaddrs(list);
    return true;
}

long hostSend(int fd, const uint8_t* bytes, size_t count, uint32_t address, uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address;
    to.sin_port = htons(port);
    return ::sendto(fd, bytes, count, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

std::atomic<AddressTableSource> tableSource{hostTable};
std::atomic<DatagramSender> datagramSender{hostSend};

} // namespace

void setAddressTableSource(AddressTableSource source) {
    // A null source puts the host's own table back, so the pointer that readAddressTable calls is
    // never null.
    tableSource = source ? source : hostTable;
}
void setDatagramSender(DatagramSender sender) {
    datagramSender = sender ? sender : hostSend;
}
bool readAddressTable(std::vector<HostAddress>& out) {
    return tableSource.load()(out);
}
long sendDatagram(int fd, const uint8_t* bytes, size_t count, uint32_t address, uint16_t port) {
    return datagramSender.load()(fd, bytes, count, address, port);
}

namespace {

void logAdapter(uint32_t address, uint32_t mask, uint32_t broadcast) {
    CLogger::getInstance().log(
        kLevelInfo, "InitBroadcastAddress Adapter-IP %s, Mask %s, Broadcast %s",
        ipv4ToString(address).c_str(), ipv4ToString(mask).c_str(), ipv4ToString(broadcast).c_str());
}

std::string trimmed(const std::string& s) {
    const size_t from = s.find_first_not_of(" \t");
    if (from == std::string::npos) return {};
    return s.substr(from, s.find_last_not_of(" \t") - from + 1);
}

// One "address/prefix" entry; false when it is not one.
bool parseAdapterEntry(const std::string& entry, HostAddress& out) {
    const size_t slash = entry.find('/');
    // The text from the slash on may be three characters at most, which limits the prefix to two
    // digits: "/24" passes, "/024" does not.
    if (slash == std::string::npos || slash + 1 >= entry.size() || entry.size() - slash > 3)
        return false;
    const std::string prefixText = entry.substr(slash + 1);
    if (prefixText.find_first_not_of("0123456789") != std::string::npos) return false;
    const long prefix = std::strtol(prefixText.c_str(), nullptr, 10);
    in_addr a{};
    if (prefix > 32 || ::inet_pton(AF_INET, entry.substr(0, slash).c_str(), &a) != 1) return false;
    out.address = a.s_addr;
    // Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined. For 24 the
    // shift is 8, which gives 0xFFFFFF00 before htonl.
    out.mask = prefix == 0 ? 0 : htonl(0xFFFFFFFFu << (32 - prefix));
    return true;
}

} // namespace

void namedAdapters(const std::string& list, std::vector<UdpAdapter>& adapters) {
    CLogger& log = CLogger::getInstance();
    adapters.clear();
    size_t at = 0;
    // The position may equal the size, which gives one empty last entry that is skipped; after it
    // the position is past the end and the loop stops.
    while (at <= list.size()) {
        size_t end = list.find(',', at);
        if (end == std::string::npos) end = list.size();
        const std::string entry = trimmed(list.substr(at, end - at));
        at = end + 1;
        if (entry.empty()) continue; // "a,,b" or a trailing comma
        HostAddress h;
        if (!parseAdapterEntry(entry, h)) {
            log.log(kLevelWarning, "DoIPAdapters: entry '%s' is not address/prefix, skipped",
                    entry.c_str());
            continue;
        }
        bool twice = false;
        for (const UdpAdapter& a : adapters)
            twice = twice || a.address == h.address;
        if (twice) {
            log.log(kLevelWarning, "DoIPAdapters: adapter %s named twice, skipped",
                    ipv4ToString(h.address).c_str());
            continue;
        }
        const uint32_t broadcast = h.address | ~h.mask;
        adapters.push_back({-1, h.address, broadcast});
        logAdapter(h.address, h.mask, broadcast);
    }
    if (adapters.empty()) log.log(kLevelWarning, "DoIPAdapters: no usable adapter named");
}

bool initBroadcastAddress(std::vector<UdpAdapter>& adapters) {
    const std::string named = CSettings::getInstance().getValue("SETTING", "DoIPAdapters", "");
    if (!named.empty()) {
        namedAdapters(named, adapters);
        // A non-empty setting is final: even if none of its entries was usable, the host table is
        // not consulted and the list stays empty.
        return true;
    }
    std::vector<HostAddress> table;
    if (!readAddressTable(table)) return false;
    adapters.clear();
    for (const HostAddress& h : table) {
        if (h.address == htonl(INADDR_LOOPBACK) || h.address == 0) continue;
        uint32_t broadcast = h.address | ~h.mask;
        adapters.push_back({-1, h.address, broadcast});
        logAdapter(h.address, h.mask, broadcast);
    }
    // A single adapter from the host table is replaced by the any-address and the limited
    // broadcast 255.255.255.255. The log line above still shows its real values, and adapters
    // named in the setting keep theirs.
    if (adapters.size() == 1) adapters[0] = {-1, 0, 0xFFFFFFFF};
    return true;
}

} // namespace pdu
