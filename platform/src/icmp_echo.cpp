/*
 * Sends ICMP echo requests and whole ICMP messages, and reports the round trip or the reply.
 * Callers get an implementation from one selector: an installed object first, then a simulated
 * network, then real sockets. The real one asks the destination guard before it opens a socket and
 * measures its deadlines on the layer's monotonic clock. The fake records each request under a
 * mutex and answers from tables that a test fills.
 */
#include "platform/icmp_echo.h"

#include "platform/clock.h"
#include "platform/destination_guard.h"
#include "platform/timed_wait.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace plat {
namespace {

// Tries dotted notation first, so a literal address needs no name lookup; for a name, the first
// IPv4 result is taken.
bool resolveV4(const std::string& host, in_addr& out) {
    if (inet_pton(AF_INET, host.c_str(), &out) == 1) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return false;
    out = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
    freeaddrinfo(res);
    return true;
}

// An ICMP datagram socket where the system allows it (net.ipv4.ping_group_range): the kernel
// fills identifier and checksum and hands back only our own replies. Else a raw socket (with
// the right to open one), whose replies are matched by type and identifier. Neither: no reply.
class SystemIcmpEcho : public IIcmpEcho {
  public:
    // Returns the round trip in whole milliseconds, or -1 for a failure or no reply. A reply after
    // 999 us gives 0, so 0 counts as an answer.
    int echo(const std::string& host, uint32_t timeoutMs) override {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        if (!resolveV4(host, to.sin_addr) || !destinationAllowed(to.sin_addr.s_addr)) return -1;
        bool raw = false;
        int fd = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP);
        if (fd < 0) {
            fd = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
            raw = true;
        }
        if (fd < 0) return -1;
        // Identifier and sequence together tell this request from others on a raw socket; the
        // atomic increment gives parallel calls different sequence numbers.
        const uint16_t id = uint16_t(::getpid() ^ (sequence_.load() << 8));
        const uint16_t seq = uint16_t(++sequence_);
        unsigned char packet[8 + 64];
        std::memset(packet, 0xAA, sizeof packet);
        icmphdr* h = reinterpret_cast<icmphdr*>(packet);
        h->type = ICMP_ECHO;
        h->code = 0;
        h->un.echo.id = htons(id);
        h->un.echo.sequence = htons(seq);
        h->checksum = 0;
        // Computed last, over the finished packet with its checksum field still 0, since the field
        // itself is part of the sum.
        if (raw) h->checksum = icmpChecksum(packet, sizeof packet);
        // Taken before sending, so the result includes the time spent in sendto.
        const uint64_t start = monoUs();
        int result = -1;
        if (::sendto(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) >
            0) {
            const uint64_t deadline = deadlineAfterMs(timeoutMs);
            // The deadline is fixed once, so packets skipped by `continue` do not prolong the
            // wait.
            while (waitReadableUntil(fd, deadline) == 1) {
                unsigned char in[256];
                ssize_t n = ::recv(fd, in, sizeof in, 0);
                if (n < 0) break;
                size_t at = 0;
                if (raw) { // a raw socket hands over the IP header and every ICMP message
                    if (n < 20) continue;
                    // The low four bits give the IP header length in 32-bit words: 0x45 means 5 *
                    // 4 = 20 bytes.
                    at = size_t(in[0] & 0x0F) * 4;
                }
                if (size_t(n) < at + sizeof(icmphdr)) continue;
                const icmphdr* r = reinterpret_cast<const icmphdr*>(in + at);
                if (r->type != ICMP_ECHOREPLY) continue;
                // Checked for raw sockets only, because on a datagram socket the kernel sets its
                // own identifier, which would not equal `id`.
                if (raw && (ntohs(r->un.echo.id) != id || ntohs(r->un.echo.sequence) != seq))
                    continue;
                result = int((monoUs() - start) / 1000u);
                break;
            }
        }
        ::close(fd);
        return result;
    }

    // Sends the message exactly as given, checksum included, and hands back the first ICMP message
    // that differs from it, without its IP header. It takes dotted addresses only and needs a raw
    // socket, with no datagram fallback.
    bool exchange(const std::string& dotted, const std::vector<uint8_t>& message,
                  uint32_t timeoutMs, std::vector<uint8_t>* reply) override {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        if (inet_pton(AF_INET, dotted.c_str(), &to.sin_addr) != 1 ||
            !destinationAllowed(to.sin_addr.s_addr) || message.empty())
            return false;
        const int fd = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
        if (fd < 0) return false;
        bool got = false;
        if (::sendto(fd, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&to),
                     sizeof to) > 0) {
            const uint64_t deadline = deadlineAfterMs(timeoutMs);
            while (!got && waitReadableUntil(fd, deadline) == 1) {
                unsigned char in[1500];
                const ssize_t n = ::recv(fd, in, sizeof in, 0);
                if (n < 0) break;
                // With fewer than 20 bytes there is no full IP header; `at` then equals n and the
                // next check drops the packet.
                const size_t at = n >= 20 ? size_t(in[0] & 0x0F) * 4 : size_t(n);
                if (size_t(n) <= at) continue;
                std::vector<uint8_t> icmp(in + at, in + n);
                if (icmp == message) continue; // our own request, seen on the way out
                if (reply) *reply = std::move(icmp);
                got = true;
            }
        }
        ::close(fd);
        return got;
    }

  private:
    std::atomic<unsigned> sequence_{0};
};

// The simulated network of VCI_SIM_DIR: the addresses listed in its "icmp_hosts" file, one a
// line, answer at once; every other address stays silent. No packet leaves the process.
class SimulatedIcmpEcho : public IIcmpEcho {
  public:
    // A listed host answers with a round trip of 0 ms; the time-out is not used, so a silent host
    // fails without waiting.
    int echo(const std::string& host, uint32_t) override { return listed(host) ? 0 : -1; }
    bool exchange(const std::string& dotted, const std::vector<uint8_t>& message, uint32_t,
                  std::vector<uint8_t>* reply) override {
        in_addr a{};
        if (inet_pton(AF_INET, dotted.c_str(), &a) != 1 || !listed(dotted)) return false;
        if (reply) *reply = icmpEchoReplyTo(message);
        return true;
    }

  private:
    // Reads the file anew on each call, so changes to it count from the next request. The
    // comparison is textual: a listed address does not match a host name that resolves to it.
    static bool listed(const std::string& host) {
        const char* dir = std::getenv("VCI_SIM_DIR");
        if (!dir) return false;
        std::ifstream f(std::string(dir) + "/icmp_hosts");
        std::string line;
        while (std::getline(f, line)) {
            const size_t a = line.find_first_not_of(" \t\r");
            const size_t b = line.find_last_not_of(" \t\r");
            if (a != std::string::npos && line.substr(a, b - a + 1) == host) return true;
        }
        return false;
    }
};

SimulatedIcmpEcho g_simulated;
SystemIcmpEcho g_system;
std::atomic<IIcmpEcho*> g_installed{nullptr};

} // namespace

// Internet checksum: the complement of the sum of big-endian 16-bit words, returned in network
// order so that it can be copied straight into the packet. Bytes 08 00 00 00 00 01 00 01 sum to
// 0x0802 and give 0xF7FD.
uint16_t icmpChecksum(const uint8_t* p, size_t n) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < n; i += 2)
        sum += uint32_t(p[i]) << 8 | p[i + 1];
    // An odd last byte counts as the high half of a word padded with zero.
    if (n & 1) sum += uint32_t(p[n - 1]) << 8;
    // Folding can carry again: 0x1FFFF becomes 0x10000 and then 1, hence a loop.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return htons(uint16_t(~sum));
}

// Turns a request into its reply by changing only type and checksum, so code, identifier, sequence
// and data come back as sent. A message too short to hold a checksum is returned unchanged.
std::vector<uint8_t> icmpEchoReplyTo(const std::vector<uint8_t>& request) {
    std::vector<uint8_t> r = request;
    if (r.size() < 4) return r;
    r[0] = ICMP_ECHOREPLY;
    r[2] = r[3] = 0;
    const uint16_t sum = icmpChecksum(r.data(), r.size());
    std::memcpy(&r[2], &sum, 2);
    return r;
}

// The choice is made on every call, so an installed object or a change of VCI_SIM_DIR takes effect
// at the next request.
IIcmpEcho& icmpEcho() {
    IIcmpEcho* e = g_installed.load();
    if (e) return *e;
    if (std::getenv("VCI_SIM_DIR")) return g_simulated;
    return g_system;
}

// Only the pointer is kept: the object must outlive its use, and nullptr returns to the choice by
// environment.
void setIcmpEcho(IIcmpEcho* echo) {
    g_installed.store(echo);
}

int FakeIcmpEcho::echo(const std::string& host, uint32_t timeoutMs) {
    std::lock_guard<std::mutex> g(m_);
    // Recorded before the answer is decided, so requests to silent hosts show up in requests()
    // too.
    requests_.push_back({host, timeoutMs, {}});
    return answering_.count(host) ? rttMs_ : -1;
}

bool FakeIcmpEcho::exchange(const std::string& dotted, const std::vector<uint8_t>& message,
                            uint32_t timeoutMs, std::vector<uint8_t>* reply) {
    std::lock_guard<std::mutex> g(m_);
    requests_.push_back({dotted, timeoutMs, message});
    std::vector<uint8_t> datagram;
    // A reply set by replyWith() goes before the generated echo reply, even for a host that
    // answer() also named.
    if (auto it = replies_.find(dotted); it != replies_.end())
        datagram = it->second;
    else if (answering_.count(dotted))
        datagram = icmpEchoReplyTo(message);
    else
        return false;
    if (reply) *reply = std::move(datagram);
    return true;
}

void FakeIcmpEcho::replyWith(const std::string& host, std::vector<uint8_t> datagram) {
    std::lock_guard<std::mutex> g(m_);
    replies_[host] = std::move(datagram);
}

void FakeIcmpEcho::answer(const std::string& host, int rttMs) {
    std::lock_guard<std::mutex> g(m_);
    answering_.insert(host);
    // One round trip is shared by all answering hosts; the latest call sets it for every one.
    rttMs_ = rttMs;
}

void FakeIcmpEcho::silence(const std::string& host) {
    std::lock_guard<std::mutex> g(m_);
    answering_.erase(host);
    // Both tables must be cleared, or exchange() would still find a reply for the host.
    replies_.erase(host);
}

std::vector<EchoRequest> FakeIcmpEcho::requests() const {
    std::lock_guard<std::mutex> g(m_);
    return requests_;
}

void FakeIcmpEcho::clearRequests() {
    std::lock_guard<std::mutex> g(m_);
    requests_.clear();
}

} // namespace plat
