#include "pdudoip/AdapterTable.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>

#include <pducore/Logger.h>

namespace pdu {

namespace {

bool hostTable(std::vector<HostAddress>& out) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    out.clear();
    for (ifaddrs* i = list; i; i = i->ifa_next) {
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

bool initBroadcastAddress(std::vector<UdpAdapter>& adapters) {
    std::vector<HostAddress> table;
    if (!readAddressTable(table)) return false;
    adapters.clear();
    for (const HostAddress& h : table) {
        if (h.address == htonl(INADDR_LOOPBACK) || h.address == 0) continue;
        uint32_t broadcast = h.address | ~h.mask;
        adapters.push_back({-1, h.address, broadcast});
        CLogger::getInstance().log(kLevelInfo,
                                   "InitBroadcastAddress Adapter-IP %s, Mask %s, Broadcast %s",
                                   ipv4ToString(h.address).c_str(), ipv4ToString(h.mask).c_str(),
                                   ipv4ToString(broadcast).c_str());
    }
    if (adapters.size() == 1) adapters[0] = {-1, 0, 0xFFFFFFFF};
    return true;
}

} // namespace pdu
