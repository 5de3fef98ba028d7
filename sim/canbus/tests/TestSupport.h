// Helpers of the canbus socket tests: loopback TCP sessions. Private folders and child
// processes come from testkit.
#pragma once
#include "platform/clock.h"
#include "platform/net.h"
#include "testkit/ChildProcess.h"
#include "testkit/TempDir.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

namespace canbus::test {

inline int connectTcp(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    plat::setNoDelay(fd, true);
    return fd;
}

inline void sendText(int fd, std::string_view s) {
    plat::sendAll(fd, s.data(), s.size());
}

// Reads into acc until it contains needle or timeoutMs passed; true when found.
inline bool readUntil(int fd, std::string& acc, std::string_view needle, int timeoutMs = 3000) {
    const uint64_t deadline = plat::monoMs() + uint64_t(timeoutMs);
    while (acc.find(needle) == std::string::npos) {
        const uint64_t now = plat::monoMs();
        if (now >= deadline || plat::waitReadable(fd, int(deadline - now)) <= 0) return false;
        char buf[4096];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        acc.append(buf, size_t(n));
    }
    return true;
}

} // namespace canbus::test
