#include "testkit/LoopbackPort.h"

#include <arpa/inet.h>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <random>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

// The locks of this process's newest picks; older ones are given back, so a test program that
// picks thousands of ports keeps its descriptors bounded.
constexpr size_t kHeldReservations = 64;
struct Reservations {
    std::mutex mutex;
    std::deque<int> locks;
};
// Made on first use: a test program's static objects pick ports before this file's statics
// would otherwise be constructed.
Reservations& reservations() {
    static Reservations* held = new Reservations; // left for the process end, which drops the locks
    return *held;
}

} // namespace

// The suite's programs run side by side and pick ports at random: a port that one of them has
// picked but whose program has not bound it yet looks free to all the others. A pick therefore
// also takes the port's lock file, which the kernel drops with the process.
bool reserveLoopbackPort(uint16_t port) {
    static const std::string dir = [] {
        const std::string d = "/tmp/vdiag-test-ports";
        if (::mkdir(d.c_str(), 01777) == 0) ::chmod(d.c_str(), 01777); // shared by every user
        return d;
    }();
    const std::string path = dir + "/" + std::to_string(port);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return true; // no shared folder: the bind check alone decides
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    Reservations& held = reservations();
    std::lock_guard<std::mutex> g(held.mutex);
    held.locks.push_back(fd);
    if (held.locks.size() > kHeldReservations) {
        ::close(held.locks.front());
        held.locks.pop_front();
    }
    return true;
}

// Below the ephemeral range: a port the kernel gave out once may be given again to any client's
// connect (the suite makes thousands) before the program meant to listen on it has bound it.
uint16_t freeLoopbackPort() {
    thread_local std::mt19937 rng(std::random_device{}());
    const uint16_t high = ephemeralPortsFrom();
    for (int i = 0; i < 1000 && high > 10000; ++i) {
        const uint16_t p = uint16_t(10000 + rng() % (high - 10000));
        if (tcpPortFree(p) && reserveLoopbackPort(p)) return p;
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
        if (ok && reserveLoopbackPort(p)) {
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
