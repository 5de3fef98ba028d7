#include "testkit/LoopbackPort.h"

#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace testkit {

namespace {

// The lowest port the kernel hands out to unbound sockets (outgoing connections included).
uint16_t ephemeralPortsFrom() {
    unsigned low = 32768, high = 60999;
    if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (std::fscanf(f, "%u %u", &low, &high) != 2) low = 32768;
        std::fclose(f);
    }
    return uint16_t(low < 10000 ? 10000 : low > 65535 ? 65535 : low);
}

bool tcpPortFree(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

} // namespace

// Below the ephemeral range: a port the kernel gave out once may be given again to any client's
// connect (the suite makes thousands) before the program meant to listen on it has bound it.
uint16_t freeLoopbackPort() {
    thread_local std::mt19937 rng(std::random_device{}());
    const uint16_t high = ephemeralPortsFrom();
    for (int i = 0; i < 1000 && high > 10000; ++i) {
        const uint16_t p = uint16_t(10000 + rng() % (high - 10000));
        if (tcpPortFree(p)) return p;
    }
    return 0;
}

uint16_t freeUdpPortBelow10000(std::set<uint16_t>& taken) {
    std::mt19937 rng(std::random_device{}());
    for (int i = 0; i < 1000; ++i) {
        const uint16_t p = uint16_t(2000 + rng() % 7999);
        if (taken.count(p)) continue;
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return 0;
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(p);
        const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
        ::close(fd);
        if (ok) {
            taken.insert(p);
            return p;
        }
    }
    return 0;
}

std::string freeLoopbackAddress(uint16_t port) {
    std::mt19937 rng(std::random_device{}());
    for (int attempt = 0; attempt < 200; ++attempt) {
        const std::string a = "127." + std::to_string(rng() % 200 + 30) + "." +
                              std::to_string(rng() % 250 + 1) + "." +
                              std::to_string(rng() % 250 + 1);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return "";
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        inet_pton(AF_INET, a.c_str(), &sa.sin_addr);
        const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
        ::close(fd);
        if (free) return a;
    }
    return "";
}

} // namespace testkit
