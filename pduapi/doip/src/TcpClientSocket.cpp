/*
 * Wraps one outgoing IPv4 TCP connection whose receive loop runs on a worker thread, and keeps
 * failures as Winsock-style codes in lastError_. The order of calls is open, connect, then send,
 * while run hands received bytes to onReceive. Closing is split: with a worker present, another
 * thread merely shuts the socket down, and the worker releases the descriptor as it leaves run.
 * sendLock_ keeps that release from overlapping a send.
 */
#include "pdudoip/TcpClientSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include <platform/clock.h>
#include <platform/net.h>

namespace pdu {

// Reads errno, so it has to be called straight after the failed system call, before another call
// can overwrite the value.
static uint32_t winsockErrno() {
    return static_cast<uint32_t>(plat::toWinsockError(errno));
}

ATCPClientSocket::ATCPClientSocket(const IpAddressRecord& remote) : remote_(remote) {}

// close comes first because it wakes a worker blocked in a receive, without which join could wait
// forever. The last call does nothing if the descriptor has already gone.
ATCPClientSocket::~ATCPClientSocket() {
    close();
    join();
    closeDescriptor();
}

bool ATCPClientSocket::open() {
    if (fd_ >= 0) {
        lastError_ = kErrAccess;
        return false;
    }
    if (state_ == kConnected) {
        lastError_ = kErrIsConnected;
        return false;
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        lastError_ = winsockErrno();
        return false;
    }
    fd_ = fd;
    state_ = kCreated;
    return true;
}

bool ATCPClientSocket::connect() {
    if (fd_ < 0) {
        lastError_ = kErrNotSocket;
        return false;
    }
    if (state_ == kConnected) {
        lastError_ = kErrIsConnected;
        return false;
    }
    // port_ can hold more than 16 bits, and the cast below would wrap 65536 to port 0.
    if (port_ > 65535) {
        lastError_ = kErrInvalidArg;
        return false;
    }
    if (remote_.ipVersion != 4) {
        lastError_ = 10047; // address family not supported
        return false;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port_));
    std::memcpy(&to.sin_addr, remote_.address, 4);
    // A failed connect leaves fd_ set, so open refuses until the socket has been closed.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        lastError_ = winsockErrno();
        return false;
    }
    plat::setNoDelay(fd_, true);
    state_ = kConnected;
    return true;
}

bool ATCPClientSocket::send(const uint8_t* bytes, size_t count) {
    // closeDescriptor takes the same lock, so the descriptor cannot be closed, and its number
    // reused, between the check and the write.
    std::lock_guard<std::mutex> g(sendLock_);
    if (fd_ < 0) {
        lastError_ = kErrNotSocket;
        return false;
    }
    if (state_ != kConnected) {
        lastError_ = kErrNotConnected;
        return false;
    }
    if (plat::sendAll(fd_, bytes, count) != static_cast<long>(count)) {
        lastError_ = winsockErrno();
        return false;
    }
    // Starts the window in which pollForAnswer spins.
    lastSendUs_ = plat::systemMonoUs();
    return true;
}

// Polls without sleeping for up to kAnswerPollUs after the last send, trading processor time for a
// quicker reaction to the answer. With an older send it gives up after one poll, and the blocking
// receive in run does the waiting.
bool ATCPClientSocket::pollForAnswer() {
    for (;;) {
        if (runState_ != kRunning || fd_ < 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 0) != 0) return true; // data, a close or an error: the receive tells
        if (plat::systemMonoUs() - lastSendUs_.load() >= kAnswerPollUs) return false;
        std::this_thread::yield();
    }
}

// True covers three outcomes: data when count is above 0, an end of stream when peerClosed is set,
// and an interrupted call when neither holds. False means that lastError_ has the reason.
bool ATCPClientSocket::receive(uint8_t* buffer, size_t size, size_t& count, bool& peerClosed) {
    count = 0;
    peerClosed = false;
    if (fd_ < 0) {
        lastError_ = kErrNotSocket;
        return false;
    }
    ssize_t n = ::recv(fd_, buffer, size, 0);
    if (n > 0) {
        count = static_cast<size_t>(n);
        return true;
    }
    if (n == 0) {
        peerClosed = true;
        return true;
    }
    if (errno == EINTR) return true;
    lastError_ = winsockErrno();
    return false;
}

bool ATCPClientSocket::setReceiveTimeoutMs(uint32_t ms) {
    timeval tv{};
    // 1500 ms becomes 1 s and 500000 us. A value of 0 turns the time-out off, as SO_RCVTIMEO
    // defines it.
    tv.tv_sec = ms / 1000;
    tv.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
    if (fd_ < 0 || ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
        lastError_ = fd_ < 0 ? kErrNotSocket : winsockErrno();
        return false;
    }
    return true;
}

uint32_t ATCPClientSocket::run(uint32_t) {
    uint8_t buffer[kReceiveSize];
    bool normalEnd = true;
    while (runState_ == kRunning) {
        size_t count = 0;
        bool peerClosed = false;
        pollForAnswer();
        bool ok = receive(buffer, sizeof buffer, count, peerClosed);
        if (runState_ != kRunning) break; // woken by stop and close: a normal end
        if (ok && count > 0) {
            onReceive(buffer, count);
            continue;
        }
        if (ok && !peerClosed) continue; // interrupted
        uint32_t e = lastError_;
        if (!ok && (e == 10035 || e == 10060)) continue; // a receive time-out left on the socket
        // The peer closed, or the socket failed: receiving again would only spin.
        state_ = kLost;
        runState_ = kStopped;
        normalEnd = false;
    }
    // Runs on the worker thread, before this thread releases the descriptor; normalEnd is false if
    // the loop ended by a peer close or a socket error.
    onConnectionLost(normalEnd);
    closeDescriptor();
    return 0;
}

// Shutting down makes a blocked receive return while the descriptor number stays reserved, so the
// worker cannot end up reading from an unrelated file.
void ATCPClientSocket::wake() {
    int fd = fd_;
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void ATCPClientSocket::closeDescriptor() {
    std::lock_guard<std::mutex> g(sendLock_);
    // The exchange lets one caller alone obtain the descriptor; a later one gets -1 and closes
    // nothing.
    int fd = fd_.exchange(-1);
    if (fd >= 0) {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
}

bool ATCPClientSocket::close() {
    if (fd_ < 0) return true;
    if (hasThread() && !onWorkerThread()) {
        wake(); // the receive thread closes the descriptor when it leaves its loop
    } else {
        closeDescriptor();
    }
    lastError_ = 0;
    state_ = kClosed;
    return true;
}

bool ATCPClientSocket::disconnect() {
    if (fd_ < 0 && !hasThread()) return true;
    stop();
    close();
    // The state is reset after the join, since the worker may still set kLost until it ends.
    join();
    closeDescriptor();
    state_ = kInitial;
    return true;
}

} // namespace pdu
