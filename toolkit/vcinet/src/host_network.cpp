/*
 * Builds the adapter list by collecting addresses per device name, then adding gateways, then the
 * link details of each device. Changes to the system take another path: a request is laid out in a
 * fixed struct, sent on a fresh netlink socket and judged by the kernel's reply. An added address
 * is remembered under a context number, which removeAddress needs to find it again. Callers reach
 * all of this through hostNetwork(), which prefers an installed object over the built-in one.
 */
#include "host_network.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <ifaddrs.h>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>
#include <map>
#include <mutex>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace podlink {
namespace {

// A file that is missing or can't be read gives an empty string, which adapters() takes as
// unknown.
std::string readLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string dotted(uint32_t networkOrder) {
    char text[INET_ADDRSTRLEN];
    in_addr a{networkOrder};
    return inet_ntop(AF_INET, &a, text, sizeof text);
}

// One rtnetlink request with its attributes; true when the kernel acknowledged it.
bool netlinkRequest(nlmsghdr* msg) {
    int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return false;
    sockaddr_nl to{};
    to.nl_family = AF_NETLINK;
    bool ok = ::sendto(fd, msg, msg->nlmsg_len, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
              ssize_t(msg->nlmsg_len);
    char reply[4096];
    // Waits for a reply, so msg must carry NLM_F_ACK: without it the kernel stays silent on
    // success and recv would block.
    const ssize_t n = ok ? ::recv(fd, reply, sizeof reply, 0) : -1;
    ::close(fd);
    if (n < ssize_t(sizeof(nlmsghdr))) return false;
    const nlmsghdr* h = reinterpret_cast<const nlmsghdr*>(reply);
    // The kernel acknowledges with an NLMSG_ERROR message whose error is 0; a refusal has the same
    // type and a negative errno.
    return h->nlmsg_type == NLMSG_ERROR &&
           reinterpret_cast<const nlmsgerr*>(NLMSG_DATA(h))->error == 0;
}

struct AddressRequest {
    nlmsghdr h;
    ifaddrmsg a;
    char attrs[64];
};

bool changeAddress(int type, unsigned index, uint32_t address, int prefix) {
    AddressRequest r{};
    r.h.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
    r.h.nlmsg_type = uint16_t(type);
    // NLM_F_EXCL makes adding an address the interface already has fail, so no context is made for
    // it and removeAddress can't take it away.
    r.h.nlmsg_flags =
        NLM_F_REQUEST | NLM_F_ACK | (type == RTM_NEWADDR ? NLM_F_CREATE | NLM_F_EXCL : 0);
    r.a.ifa_family = AF_INET;
    r.a.ifa_prefixlen = uint8_t(prefix);
    r.a.ifa_index = index;
    // Each attribute starts at the aligned end of the message so far and then extends it: the
    // length goes from 24 to 32 to 40 bytes.
    for (int kind : {IFA_LOCAL, IFA_ADDRESS}) {
        rtattr* at =
            reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&r) + NLMSG_ALIGN(r.h.nlmsg_len));
        at->rta_type = uint16_t(kind);
        at->rta_len = RTA_LENGTH(4);
        std::memcpy(RTA_DATA(at), &address, 4);
        r.h.nlmsg_len = NLMSG_ALIGN(r.h.nlmsg_len) + RTA_ALIGN(at->rta_len);
    }
    return netlinkRequest(&r.h);
}

class CHostNetwork : public IHostNetwork {
  public:
    std::vector<NetAdapter> adapters() override {
        std::map<std::string, NetAdapter> byName;
        ifaddrs* list = nullptr;
        if (::getifaddrs(&list) != 0) return {};
        for (ifaddrs* i = list; i; i = i->ifa_next) {
            if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_LOOPBACK))
                continue;
            // getifaddrs lists one entry per address, so a device with two addresses comes by
            // twice and fills the same NetAdapter.
            NetAdapter& a = byName[i->ifa_name];
            a.name = a.description = i->ifa_name;
            const uint32_t mask =
                i->ifa_netmask ? reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr
                               : 0;
            a.addresses.emplace_back(
                dotted(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr), dotted(mask));
        }
        ::freeifaddrs(list);
        std::ifstream route("/proc/net/route");
        std::string line;
        std::getline(route, line);
        while (std::getline(route, line)) {
            char dev[64];
            unsigned dest = 0, gw = 0;
            // Destination 0 with a gateway is a default route. The parsed number already has
            // network byte order in memory: on a little-endian machine 0101A8C0 becomes
            // 192.168.1.1.
            if (std::sscanf(line.c_str(), "%63s %x %x", dev, &dest, &gw) == 3 && dest == 0 && gw)
                if (auto it = byName.find(dev); it != byName.end())
                    it->second.gateways.push_back(dotted(gw));
        }
        std::vector<NetAdapter> out;
        for (auto& [name, a] : byName) {
            const std::string sys = "/sys/class/net/" + name + "/";
            std::string mac = readLine(sys + "address");
            for (char& c : mac)
                c = c == ':' ? '-' : char(std::toupper(static_cast<unsigned char>(c)));
            // Six pairs and five separators make 17 characters; a hardware address of another
            // length is reported as empty.
            a.mac = mac.size() == 17 ? mac : "";
            const std::string carrier = readLine(sys + "carrier");
            a.connected = carrier == "1" ? 1 : carrier == "0" ? 0 : -1;
            const std::string speed = readLine(sys + "speed");
            a.speedMbit = speed.empty() ? -1 : std::atol(speed.c_str());
            a.wlan = ::access((sys + "wireless").c_str(), F_OK) == 0;
            out.push_back(std::move(a));
        }
        return out;
    }

    int clearArp(const std::string& address) override {
        // The neighbour entries are removed one by one over rtnetlink (administrator rights).
        in_addr a{};
        if (!address.empty() && inet_pton(AF_INET, address.c_str(), &a) != 1) return -1;
        int failures = 0;
        for (const NetAdapter& ad : adapters()) {
            struct {
                nlmsghdr h;
                ndmsg n;
                char attrs[32];
            } r{};
            r.h.nlmsg_len = NLMSG_LENGTH(sizeof(ndmsg));
            r.h.nlmsg_type = RTM_DELNEIGH;
            r.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
            r.n.ndm_family = AF_INET;
            r.n.ndm_ifindex = int(::if_nametoindex(ad.name.c_str()));
            if (!address.empty()) {
                rtattr* at = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&r) +
                                                       NLMSG_ALIGN(r.h.nlmsg_len));
                at->rta_type = NDA_DST;
                at->rta_len = RTA_LENGTH(4);
                std::memcpy(RTA_DATA(at), &a.s_addr, 4);
                r.h.nlmsg_len = NLMSG_ALIGN(r.h.nlmsg_len) + RTA_ALIGN(at->rta_len);
            }
            // A refused request doesn't stop the loop, but a single one makes the result -1.
            failures += netlinkRequest(&r.h) ? 0 : 1;
        }
        return failures ? -1 : 0;
    }

    unsigned long addAddress(const std::string& adapter, const std::string& address,
                             const std::string& mask) override {
        in_addr a{}, m{};
        const unsigned index = ::if_nametoindex(adapter.c_str());
        if (!index || inet_pton(AF_INET, address.c_str(), &a) != 1 ||
            inet_pton(AF_INET, mask.c_str(), &m) != 1)
            return 0;
        const int prefix = __builtin_popcount(ntohl(m.s_addr));
        if (!changeAddress(RTM_NEWADDR, index, a.s_addr, prefix)) return 0;
        std::lock_guard<std::mutex> g(m_);
        // Contexts start at 1, which leaves 0 free to mean failure.
        const unsigned long context = ++next_;
        added_[context] = {index, a.s_addr, prefix};
        return context;
    }

    int removeAddress(unsigned long context) override {
        Added a{};
        {
            std::lock_guard<std::mutex> g(m_);
            auto it = added_.find(context);
            if (it == added_.end()) return -1;
            a = it->second;
            // Erased before the kernel is asked, so of two calls with the same context just one
            // sends the deletion, and the lock isn't held during socket work.
            added_.erase(it);
        }
        return changeAddress(RTM_DELADDR, a.index, a.address, a.prefix) ? 0 : -1;
    }

  private:
    struct Added {
        unsigned index;
        uint32_t address;
        int prefix;
    };
    std::mutex m_;
    std::map<unsigned long, Added> added_;
    unsigned long next_ = 0;
};

std::atomic<IHostNetwork*> g_installed{nullptr};

} // namespace

// The installed pointer is read on each call, so a replacement takes effect at the next one, while
// references handed out earlier still name the former object.
IHostNetwork& hostNetwork() {
    static CHostNetwork host;
    IHostNetwork* n = g_installed.load();
    return n ? *n : host;
}

void setHostNetwork(IHostNetwork* network) {
    g_installed.store(network);
}

} // namespace podlink
