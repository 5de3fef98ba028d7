/*
 * Answers discovery datagrams from one thread that polls four receiving sockets and a wake-up
 * pipe. start() opens all descriptors before it starts the thread; stop() wakes and joins the
 * thread before closing them. Each readable socket goes to handle(), which parses the request,
 * runs the callbacks and sends any answer through a separate socket. mutex_ guards only busy_ and
 * count_, through which settle() follows the thread, so the callbacks and flood should be set
 * before start().
 */
#include "DiscoveryResponder.h"

#include "vcicmd/Discovery.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace simvci {
namespace {

// Returns the descriptor, or -1 with error filled. The message is built before close, which could
// overwrite errno. On Linux, SO_REUSEADDR lets several UDP sockets that all set it bind the same
// port.
int boundUdp(uint16_t port, std::string& error) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        error = "cannot listen for discovery on port " + std::to_string(port) + ": " +
                std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

// An information answer: the filter again, then one "<letter>#<value>" word per letter asked
// for (L the LAN address, W the WLAN state, V the answering program).
std::string CDiscoveryResponder::information(const vcicmd::WhoIs& r) const {
    char filter[16];
    // Pads to two digits up to 1000 and to six above: 7 gives "07" and 1234 gives "001234".
    std::snprintf(filter, sizeof filter, r.filter <= 1000 ? "%02d" : "%06d", int(r.filter));
    std::string out = filter;
    // Words follow the order of the letters asked for, and unknown letters are left out: "LV"
    // gives the address word and then "V#simvci".
    for (char c : r.info) {
        const char* value = c == 'L'   ? address_.c_str()
                            : c == 'W' ? "none"
                            : c == 'V' ? "simvci"
                                       : nullptr;
        if (value) out += std::string(" ") + c + "#" + value;
    }
    return out;
}

CDiscoveryResponder::CDiscoveryResponder(std::string ownAddress, int number, std::string serial,
                                         std::string answerFields, DiscoveryPorts ports, int repeat)
    : address_(std::move(ownAddress)), number_(number), serial_(std::move(serial)),
      fields_(std::move(answerFields)), ports_(ports), repeat_(repeat < 1 ? 1 : repeat) {}

bool CDiscoveryResponder::start(std::string& error) {
    // This order defines the channel index used everywhere else: 0 and 1 are multicast, 2 and 3
    // broadcast, and even ones are LAN.
    const uint16_t ports[4] = {ports_.multicastLan, ports_.multicastWlan,
                               ports_.broadcastLanRequest, ports_.broadcastWlanRequest};
    for (int i = 0; i < 4; ++i) {
        fds_[i] = boundUdp(ports[i], error);
        // stop() can clean up a half-finished start because descriptors not opened yet are still
        // -1.
        if (fds_[i] < 0) return stop(), false;
    }
    in_addr lo{};
    inet_pton(AF_INET, "127.0.0.1", &lo);
    for (int i = 0; i < 2; ++i) {
        ip_mreq m{};
        inet_pton(AF_INET, i == 0 ? vcicmd::kLanGroup : vcicmd::kWlanGroup, &m.imr_multiaddr);
        m.imr_interface = lo;
        if (::setsockopt(fds_[i], IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0) {
            error = std::string("cannot join the discovery group: ") + std::strerror(errno);
            return stop(), false;
        }
    }
    sendFd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    const unsigned char ttl = 8;
    // Binding to address_ makes the answers carry it as their source address; the port stays 0, so
    // the system picks one.
    sockaddr_in own{};
    own.sin_family = AF_INET;
    inet_pton(AF_INET, address_.c_str(), &own.sin_addr);
    if (sendFd_ < 0 || ::setsockopt(sendFd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
        ::setsockopt(sendFd_, IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof lo) != 0 ||
        ::setsockopt(sendFd_, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0 ||
        ::bind(sendFd_, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0 ||
        pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("cannot answer discovery: ") + std::strerror(errno);
        return stop(), false;
    }
    // Started last, because the thread reads the descriptors without a lock.
    thread_ = std::thread([this] { serve(); });
    return true;
}

void CDiscoveryResponder::stop() {
    if (thread_.joinable()) {
        // The thread's poll has no timeout, so only an event on a descriptor makes it look; this
        // byte is that event.
        char b = 1;
        (void)!::write(wake_[1], &b, 1);
        thread_.join();
    }
    // Closing comes after the join so that the thread cannot poll a descriptor number reused
    // elsewhere. Resetting to -1 lets the destructor call stop() again without effect.
    for (int& fd : fds_)
        if (fd >= 0) ::close(fd), fd = -1;
    for (int* fd : {&sendFd_, &wake_[0], &wake_[1]})
        if (*fd >= 0) ::close(*fd), *fd = -1;
}

void CDiscoveryResponder::serve() {
    for (;;) {
        pollfd p[5] = {{wake_[0], POLLIN, 0}};
        for (int i = 0; i < 4; ++i)
            p[i + 1] = {fds_[i], POLLIN, 0};
        if (::poll(p, 5, -1) < 0 && errno != EINTR) return;
        // The pipe is checked before the sockets, so stopping does not wait for queued datagrams.
        if (p[0].revents) return;
        for (int i = 0; i < 4; ++i) {
            if (!(p[i + 1].revents & POLLIN)) continue;
            {
                // busy_ is set before handle() takes the datagram off the socket; otherwise
                // settle() could find the socket empty while the request is still being worked on.
                std::lock_guard<std::mutex> g(mutex_);
                busy_ = true;
            }
            handle(i);
            std::lock_guard<std::mutex> g(mutex_);
            busy_ = false;
            ++count_;
            handled_.notify_all();
        }
    }
}

void CDiscoveryResponder::settle(int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> g(mutex_);
    for (;;) {
        // Both waits use the same deadline, so timeoutMs bounds the total time spent waiting.
        if (!handled_.wait_until(g, until, [this] { return !busy_; })) return;
        pollfd p[4];
        for (int i = 0; i < 4; ++i)
            p[i] = {fds_[i], POLLIN, 0};
        // A zero timeout only looks. The mutex is held here, so the thread cannot set busy_
        // between the wait above and this check: a datagram is either still in its socket or
        // already counted as busy.
        if (::poll(p, 4, 0) <= 0) return;
        // The serving thread wakes for it: wait until it went through.
        const uint64_t seen = count_;
        if (!handled_.wait_until(g, until, [&] { return count_ != seen; })) return;
    }
}

void CDiscoveryResponder::handle(int i) {
    char buf[vcicmd::kMaxDiscoveryDatagram + 1];
    // A datagram that poll reported can still be gone, for example after a checksum error.
    // Blocking here would keep the thread from seeing the wake-up pipe and make stop() hang.
    const ssize_t n = ::recv(fds_[i], buf, sizeof buf - 1, MSG_DONTWAIT);
    if (n <= 0) return;
    const std::string text(buf, size_t(n));
    vcicmd::WhoIs r;
    if (!vcicmd::parseWhoIs(text, r)) return;
    // The callbacks see every request that parses, including legacy ones and those meant for
    // another VCI, which get no answer.
    if (onRequest) onRequest(text);
    if (onChannelRequest) onChannelRequest(i, text);
    if (r.legacy || !vcicmd::whoIsMatches(r, number_, serial_)) return;
    const std::string answer = "Podlink I-AM " + vcicmd::answerIdFor(r.id) + " " +
                               (r.info.empty() ? fields_ : information(r));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    const bool lan = i % 2 == 0;
    if (i < 2) {
        inet_pton(AF_INET, lan ? vcicmd::kLanGroup : vcicmd::kWlanGroup, &to.sin_addr);
        to.sin_port = htons(lan ? ports_.multicastLan : ports_.multicastWlan);
    } else {
        inet_pton(AF_INET, "127.255.255.255", &to.sin_addr);
        to.sin_port = htons(lan ? ports_.broadcastLanAnswer : ports_.broadcastWlanAnswer);
    }
    for (int k = 0; k < repeat_; ++k)
        ::sendto(sendFd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&to),
                 sizeof to);
    // Fakes are made by swapping the serial in the real answer, so it must stand there as a word
    // between spaces; otherwise none are sent. The match begins at the space, hence at + 1. The
    // remainder keeps the numbers within 900000 to 999999.
    const size_t at = serial_.empty() ? std::string::npos : answer.find(" " + serial_ + " ");
    for (int k = 0; k < flood && at != std::string::npos; ++k) {
        std::string fake = answer;
        fake.replace(at + 1, serial_.size(), std::to_string(900000 + k % 100000));
        ::sendto(sendFd_, fake.data(), fake.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
}

} // namespace simvci
