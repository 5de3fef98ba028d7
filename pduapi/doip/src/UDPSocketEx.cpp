/*
 * Sends and receives UDP datagrams over one socket per network adapter, with a single thread
 * polling them together. startOnce opens a wake pipe and the sockets and then starts the thread;
 * close wakes and joins the thread before it closes any descriptor. The thread copies the
 * descriptors once when it starts, so the sockets must stay open until it has ended. lock_ guards
 * the adapter list and the callback pointer.
 */
#include "pdudoip/UDPSocketEx.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <platform/net.h>
#include <pducore/Logger.h>

namespace pdu {

// Returns 0 with sender and count filled, 6 for a read of zero bytes, 8 for the code 10035 and 1
// for other failures. count is 0 unless the result is 0.
int recvBroadcast(int fd, char (&sender)[20], uint8_t* buffer, size_t size, uint32_t& count) {
    CLogger& log = CLogger::getInstance();
    sockaddr_in from{};
    socklen_t len = sizeof from;
    count = 0;
    ssize_t n = ::recvfrom(fd, buffer, size, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n > 0) {
        count = static_cast<uint32_t>(n);
        std::snprintf(sender, sizeof sender, "%s", ipv4ToString(from.sin_addr.s_addr).c_str());
        log.log(kLevelDebug, "SockUDP : recvBroadcast:%s ", sender);
        return 0;
    }
    if (n == 0) {
        log.log(kLevelDebug, "UDP socket probably closed");
        return 6;
    }
    // Saved first because the calls that follow may change errno.
    int e = errno;
    int w = plat::toWinsockError(e);
    if (w == 10035) return 8;
    if (w == 10004 || w == 10060) return 1;
    log.log(kLevelTrace, "recvBroadcast: error %d %d: %s", w, e, std::strerror(e));
    return 1;
}

CUDPSocketEx::CUDPSocketEx(uint16_t localPort, uint16_t remotePort)
    : localPort_(localPort), remotePort_(remotePort) {}

CUDPSocketEx::~CUDPSocketEx() {
    close();
}

bool CUDPSocketEx::startOnce() {
    if (opened_) return false;
    // The sockets must exist before the thread starts, since run collects them once at its
    // beginning. If either step fails, whatever was opened is closed again, the pipe included.
    opened_ = openSockets() && start(0);
    if (!opened_) closeSockets();
    return opened_;
}

bool CUDPSocketEx::openSockets() {
    CLogger& log = CLogger::getInstance();
    int p[2];
    // The pipe lets wake end a poll that has no time-out. Non-blocking ends keep wake from hanging
    // on a full pipe.
    if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    wakeRead_ = p[0];
    wakeWrite_ = p[1];
    std::vector<UdpAdapter> adapters;
    initBroadcastAddress(adapters);
    std::vector<UdpAdapter> kept;
    // Works on a copy of the entry, which reaches the kept list only after the last step succeeds.
    // An adapter that fails is skipped and the others go on.
    for (UdpAdapter a : adapters) {
        a.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (a.fd < 0) {
            log.log(kLevelDebug, "Could not create a valid socket res=%d",
                    plat::toWinsockError(errno));
            continue;
        }
        if (::fcntl(a.fd, F_SETFL, ::fcntl(a.fd, F_GETFL) | O_NONBLOCK) != 0) {
            log.log(kLevelInfo, "ioctlsocket WSAGetLastError=%d", plat::toWinsockError(errno));
            log.log(kLevelError, "Unable to set blocking mode to socket res=%d", -1);
        }
        sockaddr_in local{};
        local.sin_family = AF_INET;
        // Binding to the adapter's own address ties the socket to that adapter. With localPort_ 0
        // the system picks a free port.
        local.sin_addr.s_addr = a.address;
        local.sin_port = htons(localPort_);
        if (::bind(a.fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            log.log(kLevelError, "Could not bind to socket ret=%d WSAGetLastError=%d", -1,
                    plat::toWinsockError(errno));
            ::close(a.fd);
            continue;
        }
        int on = 1;
        // Without this option the system refuses to send to a broadcast address.
        if (::setsockopt(a.fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
            log.log(kLevelError, "Could not set sockopt SO_BROADCAST ret=%d", -1);
            ::close(a.fd);
            continue;
        }
        kept.push_back(a);
    }
    std::lock_guard<std::mutex> g(lock_);
    adapters_ = kept;
    // One usable adapter is enough for success.
    return !adapters_.empty();
}

void CUDPSocketEx::closeSockets() {
    std::lock_guard<std::mutex> g(lock_);
    for (UdpAdapter& a : adapters_)
        if (a.fd >= 0) ::close(a.fd);
    adapters_.clear();
    // Resetting both ends to -1 makes a repeated call close nothing twice and tells wake that
    // there is no pipe.
    for (int* fd : {&wakeRead_, &wakeWrite_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

bool CUDPSocketEx::close() {
    opened_ = false;
    join(); // wakes the thread; the sockets close only once it has gone
    closeSockets();
    return true;
}

// The byte's value is irrelevant, as run merely looks at whether the pipe has an event.
void CUDPSocketEx::wake() {
    uint8_t b = 1;
    if (wakeWrite_ >= 0) [[maybe_unused]]
        ssize_t n = ::write(wakeWrite_, &b, 1);
}

// Sends the datagram once through each adapter, to its own broadcast address when destination is
// null. The result is true only if there is an adapter and every send went out in full.
bool CUDPSocketEx::sendTo(const uint8_t* bytes, size_t count, const char* destination) {
    CLogger& log = CLogger::getInstance();
    std::lock_guard<std::mutex> g(lock_);
    bool all = !adapters_.empty();
    for (const UdpAdapter& a : adapters_) {
        uint32_t to = a.broadcast;
        // Text that is not a dotted IPv4 address, such as an IPv6 one, leaves 0 here and counts as
        // a failed send.
        if (destination && ::inet_pton(AF_INET, destination, &to) != 1) to = 0;
        bool ok = to != 0 &&
                  sendDatagram(a.fd, bytes, count, to, remotePort_) == static_cast<long>(count);
        log.log(kLevelDebug, "SockUDP : Broadcasting UDP Message NIC:%s BroadcastAddr:%s return:%s",
                ipv4ToString(a.address).c_str(), ipv4ToString(a.broadcast).c_str(),
                ok ? "ok" : "fail");
        all = all && ok;
    }
    return all;
}

int CUDPSocketEx::setReceiveCallback(AFunctor* functor) {
    if (!functor) return 1;
    std::lock_guard<std::mutex> g(lock_);
    // Just the pointer is kept, so the functor must outlive the thread that invokes it.
    callback_ = functor;
    return 0;
}

uint16_t CUDPSocketEx::boundPort() {
    std::lock_guard<std::mutex> g(lock_);
    // Reports the first adapter's port; with a local port of 0 the other sockets may have
    // different ones.
    return adapters_.empty() ? 0 : plat::localPort(adapters_[0].fd);
}

uint32_t CUDPSocketEx::run(uint32_t) {
    std::vector<pollfd> fds;
    {
        std::lock_guard<std::mutex> g(lock_);
        // The pipe has to be entry 0, because the loop below tests that index for the wake-up and
        // reads datagrams from index 1 on.
        fds.push_back({wakeRead_, POLLIN, 0});
        for (const UdpAdapter& a : adapters_)
            fds.push_back({a.fd, POLLIN, 0});
    }
    std::vector<uint8_t> buffer(kDatagramSize);
    while (runState_ == kRunning) {
        if (::poll(fds.data(), fds.size(), -1) < 1) continue;
        if (fds[0].revents) break; // woken by close
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!fds[i].revents) continue; // an error is read off as well, or poll spins
            UdpDatagram d;
            // The datagram points into the shared buffer, which the next one overwrites, so a
            // callback must copy what it wants to keep.
            d.bytes = buffer.data();
            if (recvBroadcast(fds[i].fd, d.sender, d.bytes, buffer.size(), d.count) != 0 ||
                d.count == 0)
                continue;
            // The pointer is fetched under the lock but invoked outside it, so a callback may call
            // sendTo or setReceiveCallback without a deadlock.
            AFunctor* cb;
            {
                std::lock_guard<std::mutex> g(lock_);
                cb = callback_;
            }
            if (cb) cb->invoke(&d, d.count);
        }
    }
    return 0;
}

} // namespace pdu
