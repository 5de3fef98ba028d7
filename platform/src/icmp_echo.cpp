#include "platform/icmp_echo.h"

#include "platform/clock.h"
#include "platform/destination_guard.h"
#include "platform/timed_wait.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace plat {
namespace {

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

// An ICMP datagram socket (net.ipv4.ping_group_range): the kernel fills identifier and checksum
// and hands back only our own replies. Where the system forbids it, there is no reply.
class SystemIcmpEcho : public IIcmpEcho {
  public:
    int echo(const std::string& host, uint32_t timeoutMs) override {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        if (!resolveV4(host, to.sin_addr) || !destinationAllowed(to.sin_addr.s_addr)) return -1;
        int fd = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP);
        if (fd < 0) return -1;
        unsigned char packet[8 + 64];
        std::memset(packet, 0xAA, sizeof packet);
        icmphdr* h = reinterpret_cast<icmphdr*>(packet);
        h->type = ICMP_ECHO;
        h->code = 0;
        h->un.echo.sequence = htons(uint16_t(++sequence_));
        const uint64_t start = monoUs();
        int result = -1;
        if (::sendto(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) >
            0) {
            const uint64_t deadline = deadlineAfterMs(timeoutMs);
            while (waitReadableUntil(fd, deadline) == 1) {
                unsigned char in[256];
                ssize_t n = ::recv(fd, in, sizeof in, 0);
                if (n >= ssize_t(sizeof(icmphdr)) &&
                    reinterpret_cast<icmphdr*>(in)->type == ICMP_ECHOREPLY) {
                    result = int((monoUs() - start) / 1000u);
                    break;
                }
                if (n < 0) break;
            }
        }
        ::close(fd);
        return result;
    }

  private:
    std::atomic<unsigned> sequence_{0};
};

SystemIcmpEcho g_system;
std::atomic<IIcmpEcho*> g_installed{nullptr};

} // namespace

IIcmpEcho& icmpEcho() {
    IIcmpEcho* e = g_installed.load();
    return e ? *e : g_system;
}

void setIcmpEcho(IIcmpEcho* echo) {
    g_installed.store(echo);
}

int FakeIcmpEcho::echo(const std::string& host, uint32_t timeoutMs) {
    std::lock_guard<std::mutex> g(m_);
    requests_.push_back({host, timeoutMs});
    return answering_.count(host) ? rttMs_ : -1;
}

void FakeIcmpEcho::answer(const std::string& host, int rttMs) {
    std::lock_guard<std::mutex> g(m_);
    answering_.insert(host);
    rttMs_ = rttMs;
}

void FakeIcmpEcho::silence(const std::string& host) {
    std::lock_guard<std::mutex> g(m_);
    answering_.erase(host);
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
