// VCI discovery: WHO-IS requests by multicast and broadcast on each PC interface and both
// channels, I-AM answers collected in one window. Receive sockets are bound to the wildcard
// address (a socket bound to a unicast address gets no multicast or broadcast on Linux) and keep
// only the datagrams of their own interface (IP_PKTINFO). Every interface, port and reply prefix
// can come from the settings, so tests pin them to the loopback interface.
#include "podlink/podlink.h"

#include "discovery_answer.h"
#include "guard.h"
#include "net_seams.h"
#include "settings.h"
#include "trace.h"

#include "platform/clock.h"
#include "platform/destination_guard.h"
#include "platform/timed_wait.h"
#include "vcicmd/Discovery.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace podlink;

namespace {

enum class Way { Multicast, Broadcast };

struct Entry {
    int channel = 1;
    int kind = 1;
    std::string address;   // the PC interface
    std::string broadcast; // its broadcast address (broadcast way)
    unsigned ifIndex = 0;  // 0: not known, every datagram is kept
    int sendFd = -1;
    int recvFd = -1;
    sockaddr_in to{};
};

struct Interface {
    std::string address;
    int prefix = 24;
    int kind = 1; // 1 LAN, 2 WLAN
};

const char* section(Way w) {
    return w == Way::Multicast ? "MULTICAST" : "BROADCAST";
}

std::string setting(Way w, const char* key) {
    return settingText(std::string(section(w)) + " " + key);
}

bool dotted(const std::string& a) {
    in_addr x{};
    return a.size() >= 5 && a.size() <= 15 && std::count(a.begin(), a.end(), '.') == 3 &&
           inet_pton(AF_INET, a.c_str(), &x) == 1;
}

bool isWireless(const char* name) {
    const std::string p = std::string("/sys/class/net/") + name + "/wireless";
    return ::access(p.c_str(), F_OK) == 0;
}

// The host's IPv4 interfaces that are up, loopback left out.
std::vector<Interface> hostInterfaces() {
    std::vector<Interface> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP) ||
            (i->ifa_flags & IFF_LOOPBACK))
            continue;
        char text[INET_ADDRSTRLEN];
        Interface f;
        f.address = inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text,
                              sizeof text);
        if (i->ifa_netmask) {
            const uint32_t m =
                ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr);
            f.prefix = m == 0 || m == 0xFFFFFFFFu ? 24 : __builtin_popcount(m);
        }
        f.kind = isWireless(i->ifa_name) ? 2 : 1;
        out.push_back(f);
    }
    ::freeifaddrs(list);
    return out;
}

unsigned indexOf(const std::string& address) {
    unsigned index = 0;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return 0;
    for (ifaddrs* i = list; i && !index; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN];
        if (address == inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr,
                                 text, sizeof text))
            index = ::if_nametoindex(i->ifa_name);
    }
    ::freeifaddrs(list);
    return index;
}

uint16_t port(Way w, const char* key, uint16_t def) {
    const std::string v = setting(w, key);
    if (v.size() < 2) return def;
    const long p = std::strtol(v.c_str(), nullptr, 10);
    return p >= 9 && p <= 9999 ? uint16_t(p) : def;
}

struct Context {
    Way way = Way::Multicast;
    bool legacy = false;
    bool listening = false;
    int32_t filter = 255;
    int32_t flags = 0x33;
    std::string lanAddress, wlanAddress;
    std::string id;         // sent
    std::string expectedId; // in the answers
    std::string request;
    std::vector<Entry> entries;
    std::vector<VciDeviceAnswer> answers;
};

void closeEntries(Context& c) {
    for (Entry& e : c.entries) {
        if (e.sendFd >= 0) {
            tracef(nullptr, kTraceMulticastDetail, "_mbcSocketExit: Close %s socket %ld", "send",
                   long(e.sendFd));
            ::close(e.sendFd);
        }
        if (e.recvFd >= 0) {
            tracef(nullptr, kTraceMulticastDetail, "_mbcSocketExit: Close %s socket %ld", "receive",
                   long(e.recvFd));
            ::close(e.recvFd);
        }
    }
    c.entries.clear();
}

// The interfaces a way uses, as entries of both channels.
bool chooseInterfaces(Context& c) {
    const Way w = c.way;
    std::string lan = setting(w, "LAN_IP"), wlan = setting(w, "WLAN_IP");
    if (lan.size() < 7) lan = c.lanAddress;
    if (wlan.size() < 7) wlan = c.wlanAddress;
    const bool noLan =
        setting(w, "INTERFACE_LAN").size() >= 2 && (setting(w, "INTERFACE_LAN")[1] | 0x20) == 'f';
    const bool noWlan =
        setting(w, "INTERFACE_WLAN").size() >= 2 && (setting(w, "INTERFACE_WLAN")[1] | 0x20) == 'f';
    std::string filter = setting(w, "INTERFACE_FILTER");
    if (filter.size() < 3) filter.clear();
    filter = filter.substr(0, 15);
    const bool onlyDefault = setting(w, "USE_ONLYDEFAULT") == "1";
    std::vector<Interface> used;
    auto take = [&](const Interface& f) {
        if ((f.kind == 1 && noLan) || (f.kind == 2 && noWlan)) return;
        if (!filter.empty() && f.address.find(filter) == std::string::npos) return;
        used.push_back(f);
    };
    if (dotted(lan) || dotted(wlan)) {
        if (dotted(lan)) take({lan, 24, 1});
        if (dotted(wlan)) take({wlan, 24, 2});
        if (w == Way::Broadcast)
            for (Interface& f : used)
                for (const Interface& h : hostInterfaces())
                    if (h.address == f.address) f.prefix = h.prefix;
    } else {
        traceText(nullptr, kTraceMulticastDetail, "_mbcSocketInitMC: try to detect interfaces");
        std::vector<Interface> host = hostInterfaces();
        if (onlyDefault) {
            std::vector<Interface> def;
            for (const Interface& f : host)
                if (f.address.rfind("172.29.127.", 0) == 0) def.push_back(f);
            if (!def.empty() || w == Way::Broadcast) host = def;
        }
        const int lanFlag = w == Way::Multicast ? 0x01 : 0x10;
        const int wlanFlag = w == Way::Multicast ? 0x02 : 0x20;
        for (const Interface& f : host)
            if ((f.kind == 1 && (c.flags & lanFlag)) || (f.kind == 2 && (c.flags & wlanFlag)))
                take(f);
    }
    if (used.empty()) {
        traceText(nullptr, kTraceError,
                  w == Way::Multicast ? "_mbcSocketInitMC: Can't find TCP/IP network interface"
                                      : "_mbcSocketInitBC: Can't find TCP/IP network interfaces");
        return false;
    }
    for (const Interface& f : used)
        for (int channel : {1, 2}) {
            Entry e;
            e.channel = channel;
            e.kind = f.kind;
            e.address = f.address;
            in_addr a{};
            inet_pton(AF_INET, f.address.c_str(), &a);
            const uint32_t host = ntohl(a.s_addr);
            const uint32_t mask = f.prefix <= 0    ? 0
                                  : f.prefix >= 32 ? 0xFFFFFFFFu
                                                   : ~((1u << (32 - f.prefix)) - 1);
            char text[20];
            const uint32_t b = host | ~mask;
            std::snprintf(text, sizeof text, "%u.%u.%u.%u", b >> 24, (b >> 16) & 255,
                          (b >> 8) & 255, b & 255);
            e.broadcast = text;
            c.entries.push_back(e);
        }
    return true;
}

int udpSocket() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    return fd;
}

bool bindTo(int fd, in_addr_t address, uint16_t p) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(p);
    sa.sin_addr.s_addr = address;
    return ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
}

// The sockets of one entry; false (entry skipped) when one cannot be made.
bool openEntry(Context& c, Entry& e) {
    const bool mc = c.way == Way::Multicast;
    const bool lanCh = e.channel == 1;
    uint16_t sendPort, recvPort;
    if (mc && c.legacy) {
        sendPort = recvPort =
            lanCh ? vcicmd::kLanMulticastLegacyPort : vcicmd::kWlanMulticastLegacyPort;
    } else if (mc) {
        const uint16_t def = lanCh ? vcicmd::kLanMulticastPort : vcicmd::kWlanMulticastPort;
        sendPort = port(c.way, lanCh ? "PORT_LAN_SEND" : "PORT_WLAN_SEND", def);
        recvPort = port(c.way, lanCh ? "PORT_LAN_RECV" : "PORT_WLAN_RECV", def);
    } else {
        sendPort =
            port(c.way, lanCh ? "PORT_LAN_SEND" : "PORT_WLAN_SEND",
                 lanCh ? vcicmd::kLanBroadcastRequestPort : vcicmd::kWlanBroadcastRequestPort);
        recvPort = port(c.way, lanCh ? "PORT_LAN_RECV" : "PORT_WLAN_RECV",
                        lanCh ? vcicmd::kLanBroadcastAnswerPort : vcicmd::kWlanBroadcastAnswerPort);
    }
    in_addr ifAddr{};
    inet_pton(AF_INET, e.address.c_str(), &ifAddr);
    in_addr group{};
    inet_pton(AF_INET, lanCh ? vcicmd::kLanGroup : vcicmd::kWlanGroup, &group);
    in_addr dest{};
    inet_pton(AF_INET, e.broadcast.c_str(), &dest);
    // Nothing leaves on an interface or towards a broadcast address the process may not reach.
    if (!plat::destinationAllowed(ifAddr.s_addr) ||
        (!mc && !plat::destinationAllowed(dest.s_addr))) {
        tracef(nullptr, kTraceError, "Interface %s refused", e.address.c_str());
        return false;
    }
    const int on = 1;
    if (!c.listening) {
        e.sendFd = udpSocket();
        const unsigned char ttl = 8;
        bool ok = e.sendFd >= 0 && bindTo(e.sendFd, ifAddr.s_addr, 0);
        if (ok && mc)
            ok = ::setsockopt(e.sendFd, IPPROTO_IP, IP_MULTICAST_IF, &ifAddr, sizeof ifAddr) == 0 &&
                 ::setsockopt(e.sendFd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) == 0;
        if (ok && !mc) ok = ::setsockopt(e.sendFd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0;
        if (!ok) {
            traceSocketError(nullptr, mc ? "_mbcSocketCreateMC: Can't create send socket"
                                         : "_mbcSocketCreateBC: Can't create send socket");
            return false;
        }
        e.to.sin_family = AF_INET;
        e.to.sin_port = htons(sendPort);
        e.to.sin_addr = mc ? group : dest;
        tracef(nullptr, kTraceMulticastDetail, "Create %s Socket Send %ld %s [%d,%s]",
               mc ? "MCAST" : "BCAST", long(e.sendFd), e.address.c_str(), e.channel,
               e.kind == 2 ? "WLAN" : "LAN");
    }
    e.recvFd = udpSocket();
    bool ok = e.recvFd >= 0 &&
              ::setsockopt(e.recvFd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) == 0 &&
              bindTo(e.recvFd, htonl(INADDR_ANY), recvPort);
    if (ok && mc) {
        ip_mreq m{};
        m.imr_multiaddr = group;
        m.imr_interface = ifAddr;
        ok = ::setsockopt(e.recvFd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0;
        if (!ok) traceSocketError(nullptr, "_mbcSocketCreateMC: Can't join TCP/IP multicast group");
    }
    if (ok && !mc) ok = ::setsockopt(e.recvFd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0;
    if (!ok) {
        traceSocketError(nullptr, "_mbcSocketCreate: Can't create receive socket");
        return false;
    }
    e.ifIndex = indexOf(e.address);
    tracef(nullptr, kTraceMulticastDetail, "Create %s Socket Recv %ld %s [%d,%s]",
           mc ? "MCAST" : "BCAST", long(e.recvFd), e.address.c_str(), e.channel,
           e.kind == 2 ? "WLAN" : "LAN");
    return true;
}

bool openSockets(Context& c) {
    if (!chooseInterfaces(c)) return false;
    std::vector<Entry> ok;
    for (Entry& e : c.entries) {
        if (openEntry(c, e)) {
            ok.push_back(e);
        } else {
            if (e.sendFd >= 0) ::close(e.sendFd);
            if (e.recvFd >= 0) ::close(e.recvFd);
        }
    }
    c.entries.swap(ok);
    return true;
}

bool sendRequest(const Entry& e, const std::string& text) {
    size_t done = 0;
    for (int attempt = 0; attempt < 10 && done < text.size(); ++attempt) {
        tracef(nullptr, kTraceMulticastDetail, "_mbcSend: Socket %d Send %d bytes >>%s<<<",
               e.sendFd, int(text.size()), text.c_str());
        const ssize_t n = ::sendto(e.sendFd, text.data() + done, text.size() - done, 0,
                                   reinterpret_cast<const sockaddr*>(&e.to), sizeof e.to);
        if (n < 0) {
            traceSocketError(nullptr, "_mbcSend: TCP/IP multicast sendto returns an error");
            return false;
        }
        done += size_t(n);
        if (done < text.size()) {
            const int pause = 10 + 5 * attempt;
            tracef(nullptr, kTraceMulticastDetail, "_mbcSend: Retry send, sleep %d milliseconds",
                   pause);
            plat::pauseMs(uint32_t(pause));
        }
    }
    return done == text.size();
}

// One datagram and the interface it came in on; false when none was read.
bool readDatagram(int fd, std::string& text, unsigned& ifIndex, std::string& sender) {
    char buf[vcicmd::kMaxDiscoveryDatagram + 1];
    char control[256];
    sockaddr_in from{};
    iovec io{buf, sizeof buf - 1};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT);
    if (n < 0) return false;
    ifIndex = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO)
            ifIndex = reinterpret_cast<in_pktinfo*>(CMSG_DATA(c))->ipi_ifindex;
    char addr[INET_ADDRSTRLEN] = "-.-.-.-";
    inet_ntop(AF_INET, &from.sin_addr, addr, sizeof addr);
    sender = addr;
    text.assign(buf, size_t(n));
    return true;
}

void collect(Context& c) {
    const bool all = c.filter == 255;
    uint64_t waitMs = c.listening ? 20000 : all ? 1800 : 150;
    const uint64_t deadline = plat::monoMs() + (c.listening ? 20000 : all ? 3600 : 150);
    for (int round = 0; round < 99; ++round) {
        const uint64_t now = plat::monoMs();
        if (now >= deadline) break;
        std::vector<pollfd> fds;
        for (const Entry& e : c.entries)
            fds.push_back({e.recvFd, POLLIN, 0});
        const int wait = int(std::min(waitMs, deadline - now));
        if (::poll(fds.data(), fds.size(), wait) <= 0) break;
        bool accepted = false;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            const Entry& e = c.entries[i];
            std::string text, sender;
            unsigned ifIndex = 0;
            while (readDatagram(e.recvFd, text, ifIndex, sender)) {
                if (text == c.request) continue; // our own request, looped back
                if (e.ifIndex && ifIndex && ifIndex != e.ifIndex) continue;
                traceText(nullptr, kTraceRecv, text);
                AnswerSource from{c.expectedId, c.filter, e.channel, e.kind, e.address};
                if (!evaluateAnswer(text, from, c.answers)) continue;
                tracef(nullptr, kTraceMulticastDetail,
                       "_mbcReceive: Socket %d [%s:%s:%s] Recv %d bytes >>%s<<<", e.recvFd,
                       sender.c_str(), e.kind == 2 ? "WLAN" : "LAN", e.channel == 2 ? "2" : "1",
                       int(text.size()), text.c_str());
                accepted = true;
            }
        }
        if (accepted) {
            // A serial number names one VCI: its first answer ends the window. A logical number
            // may be given twice; the whole window is heard so that the caller sees both.
            if (c.filter > 255 && !c.listening) break;
            if (all) waitMs = 500;
        }
    }
}

// Request ids: the tick count modulo 0xFFFFFF, with the optional reply prefix.
void newId(Context& c) {
    const uint32_t id = uint32_t(plat::monoMs() % 0xFFFFFF);
    c.id = c.expectedId = std::to_string(id);
    const std::string prefix = setting(c.way, "REPLY");
    if (prefix.size() == 1 && prefix[0] != '0' && id > 1) {
        c.id = (prefix[0] == '1' ? std::string("1") : std::string("0") + prefix) + c.expectedId;
        c.expectedId = prefix + c.expectedId;
    }
}

// One request of one way into out (room left); the answers copied, -3 when they do not fit,
// -1 when no socket could be set up.
int32_t request(Context& c, int32_t passes, VciDeviceAnswer* out, int32_t room) {
    c.legacy = c.way == Way::Multicast && strcasecmp(setting(c.way, "PORT").c_str(), "OLD") == 0;
    const std::string r = setting(c.way, "REQUEST");
    const int repeat = r.size() == 1 && r[0] >= '1' && r[0] <= '9' ? r[0] - '0' : 1;
    c.answers.clear();
    if (!openSockets(c) || c.entries.empty()) return -1;
    if (!c.listening) c.request = vcicmd::formatWhoIs(c.id, c.filter, c.legacy);
    for (int pass = 0; pass < passes; ++pass) {
        bool sent = false;
        if (!c.listening)
            for (const Entry& e : c.entries)
                for (int k = 0; k < repeat && e.sendFd >= 0; ++k) {
                    traceText(nullptr, kTraceSend, c.request);
                    sent = sendRequest(e, c.request) || sent;
                }
        if (sent || c.listening) collect(c);
        if (!c.answers.empty()) break;
    }
    closeEntries(c);
    if (int32_t(c.answers.size()) > room) return -3;
    const uint32_t how =
        (c.listening ? 0x2000u : 0x1000u) | (c.way == Way::Multicast ? 0x4000u : 0x8000u);
    for (size_t i = 0; i < c.answers.size(); ++i) {
        out[i] = c.answers[i];
        out[i].flags |= how;
        out[i].byMulticast = c.way == Way::Multicast ? 1 : 0;
    }
    plat::pauseMs(1);
    return int32_t(c.answers.size());
}

// The answers of the settings file: [MULTICAST] "1" .. "100" (and [BROADCAST]).
void simulatedAnswers(Way w, int32_t filter, std::vector<VciDeviceAnswer>& table) {
    for (int i = 1; i <= 100; ++i) {
        const std::string v = setting(w, std::to_string(i).c_str());
        if (v.size() < 17) break;
        AnswerSource from{"1", filter, 1, 1, "127.0.0.1"};
        evaluateAnswer("Podlink I-AM 1 " + v, from, table);
    }
}

int32_t search(int32_t filter, int32_t passes, VciDeviceAnswer* answers, int32_t room,
               const char* lan, const char* wlan, int32_t flags, bool listening) {
    if (!answers || room <= 0) return 0;
    if (passes < 1 || passes > 10) passes = 1;
    tracef(nullptr, kTraceMulticast, "Parameter (%d,%d,'%s','%s')", int(filter), int(passes),
           lan ? lan : "", wlan ? wlan : "");
    std::vector<VciDeviceAnswer> all;
    for (Way w : {Way::Multicast, Way::Broadcast})
        if (!listening && (flags & (w == Way::Multicast ? 0x03 : 0x30)))
            simulatedAnswers(w, filter, all);
    for (VciDeviceAnswer& a : all)
        a.flags |= 0x1000 | 0x4000, a.byMulticast = 1;
    const Way order[2] = {listening ? Way::Broadcast : Way::Multicast,
                          listening ? Way::Multicast : Way::Broadcast};
    for (Way w : order) {
        const int32_t mask = w == Way::Multicast ? 0x03 : 0x30;
        if (!(flags & mask)) continue;
        Context c;
        c.way = w;
        c.filter = filter;
        c.flags = flags & mask;
        c.listening = listening;
        c.lanAddress = lan ? lan : "";
        c.wlanAddress = wlan ? wlan : "";
        if (!listening) newId(c);
        if (!listening)
            tracef(nullptr, kTraceSocket,
                   w == Way::Multicast ? "Request Multicast (%s,%s) MaxData=%ld"
                                       : "Request Broadcast (%s,%s)",
                   (flags & (w == Way::Multicast ? 0x01 : 0x10)) ? "LAN" : "-",
                   (flags & (w == Way::Multicast ? 0x02 : 0x20)) ? "WLAN" : "-", long(room));
        const int32_t left = room - int32_t(all.size());
        std::vector<VciDeviceAnswer> got(size_t(std::max(left, 0)));
        const int32_t n = left > 0 ? request(c, passes, got.data(), left) : -3;
        if (n < 0) {
            // The first way failing or overflowing ends the search with nothing.
            if (w == order[0] || all.empty()) return 0;
            break;
        }
        all.insert(all.end(), got.begin(), got.begin() + n);
    }
    if (int32_t(all.size()) > room) return 0;
    sortAndMerge(all);
    tracef(nullptr, kTraceMulticast, "found %d devices", int(all.size()));
    std::copy(all.begin(), all.end(), answers);
    return int32_t(all.size());
}

int32_t searchSeam(int32_t filter, int32_t passes, VciDeviceAnswer* answers, int32_t room,
                   const char* lan, const char* wlan, int32_t flags) {
    return search(filter, passes, answers, room, lan, wlan, flags, false);
}

// The connection code finds VCIs by number or serial through this search.
const bool g_installed = [] {
    setDiscoverySearch(searchSeam);
    return true;
}();

} // namespace

extern "C" {

PODLINK_API int32_t vciMulticastSearch(int32_t filter, int32_t passes, VciDeviceAnswer* answers,
                                       int32_t room, const char* lanAddress,
                                       const char* wlanAddress, int32_t flags) {
    return guarded(int32_t(0), [&] {
        return search(filter, passes, answers, room, lanAddress, wlanAddress, flags, false);
    });
}

PODLINK_API int32_t vciMulticastWait(int32_t filter, int32_t passes, VciDeviceAnswer* answers,
                                     int32_t room, const char* lanAddress, const char* wlanAddress,
                                     int32_t flags) {
    return guarded(int32_t(0), [&] {
        return search(filter, passes, answers, room, lanAddress, wlanAddress, flags, true);
    });
}

} // extern "C"
