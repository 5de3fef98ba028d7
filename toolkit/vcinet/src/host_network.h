// The PC's own network as the net exports see it: its IPv4 adapters, its ARP table and the
// addresses it carries. Each is behind an interface so that tests replace it: no test reads
// this machine's adapters as facts, changes its ARP table or adds an address.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace podlink {

struct NetWlanNetwork {
    std::string ssid, mac;
    int infrastructure = 0, privacy = 0, type = 0, rssi = 0, channel = 0;
};

// What the driver tells of a wireless adapter; unknown values stay -1 and empty.
struct NetWlanState {
    std::string bssid, ssid;
    int infrastructure = -1, authentication = -1, encryption = -1;
    std::vector<NetWlanNetwork> visible;
};

struct NetAdapter {
    std::string name;        // the device name
    std::string description; // no driver description on Linux: the device name
    std::string mac;         // "%02X-%02X-%02X-%02X-%02X-%02X", empty when unknown
    int connected = -1;      // 1 connected, 0 not, -1 unknown
    bool wlan = false;
    long speedMbit = -1;
    std::vector<std::pair<std::string, std::string>> addresses; // address, mask
    std::vector<std::string> gateways;
    NetWlanState wlanState;
    bool dhcp = false;
    std::string dhcpServer;
    std::vector<std::string> dnsServers;
    bool wins = false;
    std::string winsPrimary, winsSecondary;
};

class IHostNetwork {
  public:
    virtual ~IHostNetwork() = default;
    virtual std::vector<NetAdapter> adapters() = 0;
    // null or empty: every entry.
    virtual int clearArp(const std::string& address) = 0;
    // Adds address/mask to the adapter; a context for the removal, 0 on failure.
    virtual unsigned long addAddress(const std::string& adapter, const std::string& address,
                                     const std::string& mask) = 0;
    virtual int removeAddress(unsigned long context) = 0;
};

// The one in use: the installed one, else the host's (getifaddrs, /sys/class/net,
// /proc/net/route; the ARP table and addresses are changed over rtnetlink, which needs the
// rights of an administrator).
IHostNetwork& hostNetwork();
// nullptr restores the host's. The caller keeps the object alive while it is installed.
void setHostNetwork(IHostNetwork* network);

} // namespace podlink
