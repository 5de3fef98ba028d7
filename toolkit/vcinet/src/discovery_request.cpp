// Discovery sockets and one request: receive sockets are bound to the wildcard address (a socket
// bound to a unicast address gets no multicast or broadcast on Linux) and keep only the
// datagrams of their own interface (IP_PKTINFO). Every interface, port and reply prefix can come
// from the settings, so tests pin them to the loopback interface.
#include "discovery_request.h"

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
#include <cstdlib>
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

namespace podlink {
namespace {

using Way = DiscoveryWay;
using Entry = DiscoveryEntry;
using Context = DiscoveryContext;

// A prefix of 24 is assumed until a netmask gives a better one; it decides the broadcast address
// in chooseInterfaces.
struct Interface {
    std::string address;
    int prefix = 24;
    int kind = 1; // 1 LAN, 2 WLAN
};

const char* section(Way w) {
    return w == Way::Multicast ? "MULTICAST" : "BROADCAST";
}

// The section name and the key are joined by a blank, as in "MULTICAST LAN_IP", so both ways have
// their own set of the same keys.
std::string setting(Way w, const char* key) {
    return settingText(std::string(section(w)) + " " + key);
}

// Empty or malformed text is false, which is how usedInterfaces tells a given address from none.
bool dotted(const std::string& a) {
    in_addr x{};
    return a.size() >= 5 && a.size() <= 15 && std::count(a.begin(), a.end(), '.') == 3 &&
           inet_pton(AF_INET, a.c_str(), &x) == 1;
}

// Linux shows a "wireless" directory in sysfs for such interfaces. When it cannot be found, the
// interface counts as LAN.
bool isWireless(const char* name) {
    const std::string p = std::string("/sys/class/net/") + name + "/wireless";
    return ::access(p.c_str(), F_OK) == 0;
}

// The host's IPv4 interfaces that are up, loopback left out.
std::vector<Interface> hostInterfaces() {
    std::vector<Interface> out;
    ifaddrs* list = nullptr;
    // A failure looks to the caller like a host without interfaces.
    if (::getifaddrs(&list) != 0) return out;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        // getifaddrs also lists interfaces without an address, so the pointer is tested before the
        // family.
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
            // Counts the set bits: 0xFFFFFC00 gives 22. A mask of all zeros or all ones is
            // replaced by 24, since neither describes a subnet with a broadcast address of its
            // own.
            f.prefix = m == 0 || m == 0xFFFFFFFFu ? 24 : __builtin_popcount(m);
        }
        f.kind = isWireless(i->ifa_name) ? 2 : 1;
        out.push_back(f);
    }
    ::freeifaddrs(list);
    return out;
}

// 0 means not found, as real indexes start at 1; collectAnswers then leaves out its interface
// check. Loopback is searched too, so an address pinned there gets its index.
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
    // Text of fewer than two characters, or a value outside 9 to 9999, falls back to the default.
    if (v.size() < 2) return def;
    const long p = std::strtol(v.c_str(), nullptr, 10);
    return p >= 9 && p <= 9999 ? uint16_t(p) : def;
}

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
    // Emptying the list keeps a second call from closing descriptor numbers that may by then
    // belong to something else.
    c.entries.clear();
}

// The interfaces a way uses; traced only when the sockets are being set up.
std::vector<Interface> usedInterfaces(const Context& c, bool trace) {
    const Way w = c.way;
    std::string lan = setting(w, "LAN_IP"), wlan = setting(w, "WLAN_IP");
    // Seven characters is the shortest dotted address, so anything shorter counts as not set and
    // the context's address takes its place.
    if (lan.size() < 7) lan = c.lanAddress;
    if (wlan.size() < 7) wlan = c.wlanAddress;
    // Only the second letter decides, in either case: "off" and "OFF" switch the kind off, "on"
    // does not.
    const bool noLan =
        setting(w, "INTERFACE_LAN").size() >= 2 && (setting(w, "INTERFACE_LAN")[1] | 0x20) == 'f';
    const bool noWlan =
        setting(w, "INTERFACE_WLAN").size() >= 2 && (setting(w, "INTERFACE_WLAN")[1] | 0x20) == 'f';
    std::string filter = setting(w, "INTERFACE_FILTER");
    // A filter under three characters is ignored. A longer one is cut to 15, the length of the
    // longest dotted address, and may match anywhere in the address.
    if (filter.size() < 3) filter.clear();
    filter = filter.substr(0, 15);
    const bool onlyDefault = setting(w, "USE_ONLYDEFAULT") == "1";
    std::vector<Interface> used;
    // Given and detected interfaces both pass through here, so the switches and the filter hold
    // for either.
    auto take = [&](const Interface& f) {
        if ((f.kind == 1 && noLan) || (f.kind == 2 && noWlan)) return;
        if (!filter.empty() && f.address.find(filter) == std::string::npos) return;
        used.push_back(f);
    };
    // One valid given address is enough to turn detection off altogether; the flags of the context
    // are then not consulted.
    if (dotted(lan) || dotted(wlan)) {
        if (dotted(lan)) take({lan, 24, 1});
        if (dotted(wlan)) take({wlan, 24, 2});
        // The prefix of 24 is only an assumption for a given address. Broadcast computes its
        // destination from the prefix, so the host's real one is looked up; multicast sends to a
        // group and needs none. An address the host list lacks, such as loopback, keeps 24.
        if (w == Way::Broadcast)
            for (Interface& f : used)
                for (const Interface& h : hostInterfaces())
                    if (h.address == f.address) f.prefix = h.prefix;
    } else {
        if (trace)
            traceText(nullptr, kTraceMulticastDetail, "_mbcSocketInitMC: try to detect interfaces");
        std::vector<Interface> host = hostInterfaces();
        if (onlyDefault) {
            std::vector<Interface> def;
            for (const Interface& f : host)
                if (f.address.rfind("172.29.127.", 0) == 0) def.push_back(f);
            // If no interface lies in the default range, multicast goes on with all of them, while
            // broadcast is left with none.
            if (!def.empty() || w == Way::Broadcast) host = def;
        }
        // Each way has its own pair of flag bits, so one flags value can allow WLAN for multicast
        // and refuse it for broadcast.
        const int lanFlag = w == Way::Multicast ? 0x01 : 0x10;
        const int wlanFlag = w == Way::Multicast ? 0x02 : 0x20;
        for (const Interface& f : host)
            if ((f.kind == 1 && (c.flags & lanFlag)) || (f.kind == 2 && (c.flags & wlanFlag)))
                take(f);
    }
    return used;
}

// Both the list stored at setup and the one from currentInterfaceList are written here, so the two
// can be compared as plain text. Each interface ends in a semicolon, as in "<address>#1;".
std::string listText(const std::vector<Interface>& used) {
    std::string text;
    for (const Interface& f : used)
        text += f.address + "#" + std::to_string(f.kind) + ";";
    return text;
}

// The interfaces as entries of both channels.
bool chooseInterfaces(Context& c) {
    // Entries are appended below without clearing, so the context's list has to be empty on entry.
    const std::vector<Interface> used = usedInterfaces(c, true);
    c.interfaceList = listText(used);
    if (used.empty()) {
        traceText(nullptr, kTraceError,
                  c.way == Way::Multicast
                      ? "_mbcSocketInitMC: Can't find TCP/IP network interface"
                      : "_mbcSocketInitBC: Can't find TCP/IP network interfaces");
        return false;
    }
    // Each interface gets one entry per channel whatever its own kind, so a VCI answering on
    // either channel can be heard through it.
    for (const Interface& f : used)
        for (int channel : {1, 2}) {
            Entry e;
            e.channel = channel;
            e.kind = f.kind;
            e.address = f.address;
            in_addr a{};
            inet_pton(AF_INET, f.address.c_str(), &a);
            const uint32_t host = ntohl(a.s_addr);
            // A shift by 32 is undefined for a 32-bit value, so the ends are handled apart. For 24
            // the shift gives 256, less one 255, inverted 0xFFFFFF00.
            const uint32_t mask = f.prefix <= 0    ? 0
                                  : f.prefix >= 32 ? 0xFFFFFFFFu
                                                   : ~((1u << (32 - f.prefix)) - 1);
            char text[20];
            // Setting all host bits gives the broadcast address: with prefix 22 a host ending in
            // 5.9 yields an address ending in 7.255. With 32 it is the host itself.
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
    // Entries of the same channel on different interfaces bind the same port on the wildcard
    // address. Without this option, set before bind, the second bind would fail.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    return fd;
}

// The address is expected in network byte order, the port in host byte order.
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
        // The legacy form uses one port for both directions and reads no port settings.
        sendPort = recvPort =
            lanCh ? vcicmd::kLanMulticastLegacyPort : vcicmd::kWlanMulticastLegacyPort;
    } else if (mc) {
        const uint16_t def = lanCh ? vcicmd::kLanMulticastPort : vcicmd::kWlanMulticastPort;
        sendPort = port(c.way, lanCh ? "PORT_LAN_SEND" : "PORT_WLAN_SEND", def);
        recvPort = port(c.way, lanCh ? "PORT_LAN_RECV" : "PORT_WLAN_RECV", def);
    } else {
        // Broadcast has different default ports for requests and answers, where multicast has one
        // default for both.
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
    // When listening no send socket is made, and runDiscoveryRequest sends nothing.
    if (!c.listening) {
        e.sendFd = udpSocket();
        // The system default of 1 would confine multicast to the local network; 8 lets a request
        // pass some routers.
        const unsigned char ttl = 8;
        // Binding to the interface's address makes it the source of the request; port 0 lets the
        // system choose a free one.
        bool ok = e.sendFd >= 0 && bindTo(e.sendFd, ifAddr.s_addr, 0);
        // Without IP_MULTICAST_IF the routing table would pick the outgoing interface, and the
        // requests of several entries could leave on the same one.
        if (ok && mc)
            ok = ::setsockopt(e.sendFd, IPPROTO_IP, IP_MULTICAST_IF, &ifAddr, sizeof ifAddr) == 0 &&
                 ::setsockopt(e.sendFd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) == 0;
        // Linux refuses to send to a broadcast address on a socket without this option.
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
    // IP_PKTINFO is switched on before bind, so no datagram can be queued without the interface it
    // came in on.
    bool ok = e.recvFd >= 0 &&
              ::setsockopt(e.recvFd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) == 0 &&
              bindTo(e.recvFd, htonl(INADDR_ANY), recvPort);
    if (ok && mc) {
        ip_mreq m{};
        m.imr_multiaddr = group;
        // The group is joined on this entry's interface only; each entry joins for itself.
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

// Each attempt continues behind the bytes already taken. The pause after an incomplete one grows
// from 10 to 55 milliseconds over ten attempts; a socket error ends the sending at once.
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
    // A datagram longer than kMaxDiscoveryDatagram is cut to that length by recvmsg.
    iovec io{buf, sizeof buf - 1};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    // The call does not wait, so an empty queue gives false, which ends the reading loop in
    // collectAnswers.
    const ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT);
    if (n < 0) return false;
    // Stays 0 when no packet information came along; the caller then cannot check the interface
    // and takes the datagram.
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

} // namespace

// Opens nothing and leaves the context as it is, so it may be called while a search holds its
// sockets.
std::string currentInterfaceList(const DiscoveryContext& c) {
    return listText(usedInterfaces(c, false));
}

bool openDiscoverySockets(DiscoveryContext& c) {
    // Has to be settled before openEntry, which chooses the ports by it. Broadcast has no legacy
    // form.
    c.legacy = c.way == Way::Multicast && strcasecmp(setting(c.way, "PORT").c_str(), "OLD") == 0;
    if (!chooseInterfaces(c)) return false;
    std::vector<Entry> ok;
    for (Entry& e : c.entries) {
        if (openEntry(c, e)) {
            // Copied only after openEntry has filled in the descriptors, destination and interface
            // index.
            ok.push_back(e);
        } else {
            // A failed entry is not kept, so its descriptors must be closed here or they would
            // leak.
            if (e.sendFd >= 0) ::close(e.sendFd);
            if (e.recvFd >= 0) ::close(e.recvFd);
        }
    }
    c.entries.swap(ok);
    // True even when no entry could be opened; the caller has to look at the list as well.
    return true;
}

void closeDiscoverySockets(DiscoveryContext& c) {
    closeEntries(c);
}

namespace {

// [MULTICAST] MAXANSWERS (or [BROADCAST]): the most records one search keeps, 1 to 10000.
size_t answerBound(DiscoveryWay w) {
    const std::string v = setting(w, "MAXANSWERS");
    char* end = nullptr;
    const long n = v.empty() ? 0 : std::strtol(v.c_str(), &end, 10);
    // The whole text must be a number: "50x" stops at the x and gives the default, as do an empty
    // text and a value out of range.
    return n >= 1 && n <= 10000 && end && *end == 0 ? size_t(n) : kDefaultMaxAnswers;
}

} // namespace

void collectAnswers(DiscoveryContext& c) {
    const bool all = c.filter == 255;
    const size_t bound = answerBound(c.way);
    size_t dropped = 0;
    // waitMs is the silence tolerated before giving up, the deadline limits the whole window. A
    // search for all waits 1800 milliseconds for a first answer and 3600 at most; a filtered one
    // ends after 150.
    uint64_t waitMs = c.listening ? 20000 : all ? 1800 : 150;
    const uint64_t deadline = plat::monoMs() + (c.listening ? 20000 : all ? 3600 : 150);
    for (int round = 0; round < 99; ++round) {
        const uint64_t now = plat::monoMs();
        if (now >= deadline) break;
        // Built in the order of the entries, so index i names the same socket in both lists.
        std::vector<pollfd> fds;
        for (const Entry& e : c.entries)
            fds.push_back({e.recvFd, POLLIN, 0});
        // The test above guarantees that now lies before the deadline, so the unsigned difference
        // cannot wrap. With 300 milliseconds left and a waitMs of 500, poll waits 300.
        const int wait = int(std::min(waitMs, deadline - now));
        // A timeout and an error both end the window; what was collected so far is kept.
        if (::poll(fds.data(), fds.size(), wait) <= 0) break;
        bool accepted = false;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            const Entry& e = c.entries[i];
            std::string text, sender;
            unsigned ifIndex = 0;
            // Each ready socket is read until its queue is empty, so one round can take in many
            // answers.
            while (readDatagram(e.recvFd, text, ifIndex, sender)) {
                if (text == c.request) continue; // our own request, looped back
                // A wildcard socket can also receive what arrived on another interface. Taking it
                // would record the VCI under the wrong interface, so it is left to the entry it
                // belongs to. An unknown index on either side skips the check.
                if (e.ifIndex && ifIndex && ifIndex != e.ifIndex) continue;
                traceText(nullptr, kTraceRecv, text);
                if (c.infoBuffer) {
                    // A further matching answer overwrites the buffer, so the last one read is
                    // what the caller gets.
                    if (!evaluateInformation(text, c.expectedId, c.filter, c.infoBuffer,
                                             c.infoSize))
                        continue;
                    c.infoCopied = true;
                } else {
                    AnswerSource from{c.expectedId, c.filter, e.channel, e.kind,
                                      e.address,    bound,    &dropped};
                    if (!evaluateAnswer(text, from, c.answers)) continue;
                }
                tracef(nullptr, kTraceMulticastDetail,
                       "_mbcReceive: Socket %d [%s:%s:%s] Recv %d bytes >>%s<<<", e.recvFd,
                       sender.c_str(), e.kind == 2 ? "WLAN" : "LAN", e.channel == 2 ? "2" : "1",
                       int(text.size()), text.c_str());
                // Reached only for an answer that was taken, so foreign traffic neither ends the
                // window nor shortens the wait.
                accepted = true;
            }
        }
        if (accepted) {
            // A serial number names one VCI: its first answer ends the window. A logical number
            // may be given twice; the whole window is heard so that the caller sees both.
            if (c.filter > 255 && !c.listening) break;
            // Once one VCI has answered, the others are expected soon: half a second of silence
            // then ends the search. This also holds while listening with filter 255.
            if (all) waitMs = 500;
        }
    }
    if (dropped > 0)
        tracef(nullptr, kTraceMulticast, "%s: %ld answers past MAXANSWERS=%ld dropped",
               c.way == DiscoveryWay::Multicast ? "Multicast" : "Broadcast", long(dropped),
               long(bound));
}

// Request ids: the tick count modulo 0xFFFFFF, with the optional reply prefix.
void newRequestId(DiscoveryContext& c) {
    // c.id goes out in the request, c.expectedId is what an answer must carry. Without a reply
    // prefix they are the same.
    const uint32_t id = uint32_t(plat::monoMs() % 0xFFFFFF);
    c.id = c.expectedId = std::to_string(id);
    const std::string prefix = setting(c.way, "REPLY");
    if (prefix.size() == 1 && prefix[0] != '0' && id > 1) {
        // With id 500, prefix "1" sends "1500" and expects "1500"; prefix "2" sends "02500" and
        // expects "2500". c.id is built first because it needs expectedId still without its
        // prefix.
        c.id = (prefix[0] == '1' ? std::string("1") : std::string("0") + prefix) + c.expectedId;
        c.expectedId = prefix + c.expectedId;
    }
}

int32_t copyAnswers(const DiscoveryContext& c, VciDeviceAnswer* out, int32_t room) {
    // Too little room gives -3 and copies nothing, rather than a part of the answers.
    if (int32_t(c.answers.size()) > room) return -3;
    // 0x1000 marks a record found by request and 0x2000 one heard by listening; 0x4000 stands for
    // multicast and 0x8000 for broadcast.
    const uint32_t how =
        (c.listening ? 0x2000u : 0x1000u) | (c.way == Way::Multicast ? 0x4000u : 0x8000u);
    for (size_t i = 0; i < c.answers.size(); ++i) {
        out[i] = c.answers[i];
        out[i].flags = (out[i].flags & ~0x3000u) | how;
        out[i].byMulticast = c.way == Way::Multicast ? 1 : 0;
    }
    return int32_t(c.answers.size());
}

// Opens the sockets, sends and collects for up to the given number of passes, and closes them
// again. Returns -1 without a usable socket; otherwise 1 or 0 for an information request, or the
// result of copyAnswers.
int32_t runDiscoveryRequest(DiscoveryContext& c, int32_t passes, VciDeviceAnswer* out,
                            int32_t room) {
    const std::string r = setting(c.way, "REQUEST");
    // Only a single digit from 1 to 9 counts; anything else sends each request once per pass.
    const int repeat = r.size() == 1 && r[0] >= '1' && r[0] <= '9' ? r[0] - '0' : 1;
    c.answers.clear();
    c.infoCopied = false;
    if (!openDiscoverySockets(c) || c.entries.empty()) return -1;
    if (!c.listening) {
        // Formatted after the sockets are opened, because openDiscoverySockets sets c.legacy.
        // collectAnswers compares against this exact text to skip our own request.
        c.request = vcicmd::formatWhoIs(c.id, c.filter, c.legacy);
        if (c.infoBuffer) c.request += " " + c.infoText;
    }
    for (int pass = 0; pass < passes; ++pass) {
        bool sent = false;
        if (!c.listening)
            for (const Entry& e : c.entries)
                for (int k = 0; k < repeat && e.sendFd >= 0; ++k) {
                    traceText(nullptr, kTraceSend, c.request);
                    // The call stands left of the || so that it runs even when an earlier send has
                    // succeeded.
                    sent = sendRequest(e, c.request) || sent;
                }
        // If no request went out there is nothing to wait for, and the next pass follows at once.
        if (sent || c.listening) collectAnswers(c);
        // The first pass that brings a result is the last; further passes serve only to repeat an
        // unanswered request.
        if (!c.answers.empty() || c.infoCopied) break;
    }
    closeDiscoverySockets(c);
    const int32_t n = c.infoBuffer ? (c.infoCopied ? 1 : 0) : copyAnswers(c, out, room);
    plat::pauseMs(1);
    return n;
}

} // namespace podlink
