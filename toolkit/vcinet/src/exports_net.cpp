// The PC-side network exports: the host's interfaces as compact texts, its gateways, an echo
// request, its ARP table and a second address on an adapter for a VCI in another subnet.
#include "podlink/podlink.h"

#include "guard.h"
#include "host_network.h"
#include "trace.h"

#include "platform/icmp_echo.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

using namespace podlink;

namespace {

// The sequence number of the process's own echo requests.
std::atomic<uint16_t> g_echoSequence{0};

// The echo request of its own: type 8, the process's identifier, the next sequence number and
// 32 bytes of the letters a to w, to a dotted address only; 0 when the first datagram back is
// an echo reply with that identifier, else -1.
int32_t ownEcho(const char* host, uint32_t timeoutMs) {
    in_addr a{};
    if (inet_pton(AF_INET, host, &a) != 1) return -1;
    // The reply is matched by these 16 bits, which a responder echoes back in bytes 4 and 5 of its
    // message.
    const uint16_t id = uint16_t(::getpid() & 0xFFFF);
    // The atomic increment gives concurrent pings different numbers; the first request carries 1,
    // and 65535 is followed by 0.
    const uint16_t seq = ++g_echoSequence;
    // Identifier and sequence number go in high byte first, and the checksum bytes 2 and 3 must be
    // zero while the sum is formed.
    std::vector<uint8_t> message = {
        8, 0, 0, 0, uint8_t(id >> 8), uint8_t(id), uint8_t(seq >> 8), uint8_t(seq)};
    // The letters repeat after 23: i = 22 gives w, i = 23 gives a again, and the last byte, i =
    // 31, is i.
    for (int i = 0; i < 32; ++i)
        message.push_back(uint8_t('a' + i % 23));
    // The sum covers header and payload, 40 bytes, so it comes after the last push_back and is
    // then copied in without a byte swap.
    const uint16_t sum = plat::icmpChecksum(message.data(), message.size());
    std::memcpy(&message[2], &sum, 2);
    std::vector<uint8_t> reply;
    if (!plat::icmpEcho().exchange(host, message, timeoutMs, &reply)) return -1;
    // The length test stands first because bytes 0 to 5 are read after it.
    const bool ours =
        reply.size() >= 8 && reply[0] == 0 && reply[4] == message[4] && reply[5] == message[5];
    return ours ? 0 : -1;
}

// An unknown state (-1) counts as connected, since only 0 rules an adapter out. Callers read
// addresses[0] relying on the second test.
bool usable(const NetAdapter& a) {
    return a.connected != 0 && !a.addresses.empty();
}

// The leading one bits of a mask; 24 for a text that is no mask, 0 or all ones.
int prefixOf(const std::string& mask) {
    in_addr m{};
    if (inet_pton(AF_INET, mask.c_str(), &m) != 1) return 24;
    const uint32_t v = ntohl(m.s_addr);
    if (v == 0 || v == 0xFFFFFFFFu) return 24;
    int n = 0;
    for (uint32_t bit = 0x80000000u; bit && (v & bit); bit >>= 1)
        ++n;
    return n;
}

// Appends entries while the text stays `margin` below the size; the entry count.
struct TextOut {
    TextOut(char* b, int32_t s, int32_t m) : buffer(b), size(s), margin(m) {}
    char* buffer;
    int32_t size;
    int32_t margin;
    std::string text;
    int32_t count = 0;
    void add(const std::string& entry) {
        if (int32_t(text.size() + entry.size()) > size - margin) return;
        text += entry;
        ++count;
    }
    // Returns the number of entries, not the length. The copy includes the NUL, for which the
    // margin has left room.
    int32_t finish() {
        if (buffer && size > 0 && int32_t(text.size()) < size)
            std::memcpy(buffer, text.c_str(), text.size() + 1);
        return count;
    }
};

} // namespace

extern "C" {

PODLINK_API int32_t netInterfaceGetListIP(char* buffer, int32_t size) {
    return guarded(int32_t(0), [&] {
        if (!buffer || size < 1) return int32_t(0);
        *buffer = 0;
        TextOut out{buffer, size, 4};
        for (const NetAdapter& a : hostNetwork().adapters())
            if (usable(a)) out.add(a.addresses[0].first + "#" + (a.wlan ? "1" : "0") + ";");
        // The loopback entry also steps in when no real entry fitted. It needs a size of at least
        // 16 itself; below that the text stays empty and the result is 0.
        if (out.count == 0) out.add("127.0.0.1#0;");
        return out.finish();
    });
}

PODLINK_API int32_t netInterfaceGetOneAddress(int32_t wlan, char* buffer, int32_t size) {
    return guarded(int32_t(0), [&] {
        if (!buffer || size < 1) return int32_t(0);
        *buffer = 0;
        TextOut out{buffer, size, 4};
        for (const NetAdapter& a : hostNetwork().adapters())
            if (usable(a) && a.wlan == (wlan != 0))
                out.add(a.addresses[0].first + "/" + a.addresses[0].second + ";");
        // Only the wired query falls back to loopback; without a usable WLAN adapter the WLAN
        // query returns 0 and an empty text.
        if (out.count == 0 && !wlan) out.add("127.0.0.1/255.255.255.0;");
        return out.finish();
    });
}

PODLINK_API int32_t netInterfaceGetAllIP(char* buffer, int32_t size) {
    return guarded(int32_t(0), [&] {
        if (!buffer || size < 1) return int32_t(0);
        *buffer = 0;
        const std::vector<NetAdapter> adapters = hostNetwork().adapters();
        // A host without adapters yields 0 and an empty text, unlike one whose adapters are merely
        // unusable, which gets the loopback entry below.
        if (adapters.empty()) return int32_t(0);
        TextOut out{buffer, size, 6};
        for (const NetAdapter& a : adapters)
            if (usable(a))
                for (const auto& [address, mask] : a.addresses)
                    out.add(address + "/" + std::to_string(prefixOf(mask)) + "#" +
                            (a.wlan ? "1" : "0") + ";");
        if (out.count == 0) out.add("127.0.0.1/24#0;");
        return out.finish();
    });
}

PODLINK_API int32_t netInterfaceGetGateway(int32_t wlan, char* buffer, int32_t size) {
    return guarded(int32_t(0), [&] {
        if (!buffer || size < 8) return int32_t(0);
        *buffer = 0;
        std::string found;
        // The loop does not stop at a match, so the last fitting adapter wins. A gateway too long
        // for the buffer is passed over, which keeps the copy below within size.
        for (const NetAdapter& a : hostNetwork().adapters())
            if (a.wlan == (wlan != 0) && !a.gateways.empty() && !a.gateways[0].empty() &&
                int32_t(a.gateways[0].size()) < size)
                found = a.gateways[0];
        std::memcpy(buffer, found.c_str(), found.size() + 1);
        // The result is the text's length; 0 means no gateway was found.
        return int32_t(found.size());
    });
}

PODLINK_API int32_t netPing(const char* host, int32_t timeoutMs, int32_t mode) {
    return guarded(int32_t(-1), [&] {
        if (!host || !*host) return int32_t(-1);
        // A negative timeout becomes 0 here; converted directly it would turn into a huge unsigned
        // wait.
        const uint32_t wait = uint32_t(timeoutMs > 0 ? timeoutMs : 0);
        const int32_t result =
            mode == 1 ? ownEcho(host, wait) : int32_t(plat::icmpEcho().echo(host, wait));
        tracef(nullptr, kTraceSocket, "PING (%s,%d) to %s returns (%d)", mode == 1 ? "Raw" : "ICMP",
               int(timeoutMs), host, int(result));
        return result;
    });
}

PODLINK_API int32_t netClearArpCache(const char* address) {
    return guarded(int32_t(-1), [&] {
        // Null, an empty text and "*" all reach clearArp as the empty text.
        const bool all = !address || !*address || std::strcmp(address, "*") == 0;
        return int32_t(hostNetwork().clearArp(all ? "" : address));
    });
}

PODLINK_API uint32_t netAddConfigInterfaceIp(const char* vciAddress, const char* pcAddress,
                                             char* added, uint32_t* context) {
    return guarded(uint32_t(0), [&]() -> uint32_t {
        // Both outputs are cleared first, so an early return leaves an empty text and context 0.
        if (added) *added = 0;
        if (context) *context = 0;
        in_addr v{};
        if (!vciAddress || !pcAddress ||
            std::count(vciAddress, vciAddress + std::strlen(vciAddress), '.') != 3 ||
            inet_pton(AF_INET, vciAddress, &v) != 1)
            return 0;
        plat::IIcmpEcho& echo = plat::icmpEcho();
        // A VCI that answers is already reachable and needs no second address, hence 0. The longer
        // second try runs only if the first stays silent.
        if (echo.echo(vciAddress, 1000) >= 0 || echo.echo(vciAddress, 2000) >= 0) return 0;
        std::string adapter, mask;
        for (const NetAdapter& a : hostNetwork().adapters()) {
            // The PC address must match as text. The first wired adapter holding it is taken, and
            // the mask of that address is reused for the new one.
            for (const auto& [address, m] : a.addresses)
                if (address == pcAddress && adapter.empty() && !a.wlan) adapter = a.name, mask = m;
        }
        if (adapter.empty()) return 0;
        // Candidates come from the VCI's own 256-address block, whatever the PC's mask says.
        const uint32_t base = ntohl(v.s_addr) & 0xFFFFFF00u;
        const int d = int(ntohl(v.s_addr) & 0xFF);
        std::vector<int> order;
        for (int x = d - 1; x >= 1; --x)
            order.push_back(x);
        for (int x = d + 1; x <= 254; ++x)
            order.push_back(x);
        for (int x : order) {
            const uint32_t candidate = base | uint32_t(x);
            char text[INET_ADDRSTRLEN];
            const in_addr c{htonl(candidate)};
            inet_ntop(AF_INET, &c, text, sizeof text);
            // An answer means the address is taken. A silent one costs up to a second and is then
            // used.
            if (echo.echo(text, 1000) >= 0) continue;
            const unsigned long ctx = hostNetwork().addAddress(adapter, text, mask);
            // A refused addAddress ends the search; no further candidate is tried.
            if (!ctx) return 0;
            // No size is passed in, so the caller's buffer must hold 16 bytes, the longest dotted
            // address with its NUL.
            if (added) std::strcpy(added, text);
            // The caller has to keep this value: netRemoveInterfaceIp removes by context, not by
            // address.
            if (context) *context = uint32_t(ctx);
            tracef(nullptr, kTraceSocket, "Added new IP %s/%s to interface %s", text, mask.c_str(),
                   pcAddress);
            return candidate;
        }
        return 0;
    });
}

PODLINK_API int32_t netRemoveInterfaceIp(const char* address, uint32_t context) {
    return guarded(int32_t(-1), [&] {
        // The address serves the trace line alone and may be null.
        tracef(nullptr, kTraceSocket, "Removed IP %s from interface", address ? address : "");
        return int32_t(hostNetwork().removeAddress(context));
    });
}

} // extern "C"
