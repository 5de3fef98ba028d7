/*
 * Wraps socket calls for callers that want plain results: waiting for input, setting options,
 * reading the bound port, sending a whole buffer and opening a Unix listening socket. The
 * functions share no state and work on descriptors the caller owns; only listenUnix creates one to
 * hand over. Most report failure as -1 with errno set, and toWinsockError turns such an errno into
 * the number Winsock uses for the same condition.
 */
#include "platform/net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace plat {

// Returns 1 when poll reports an event, 0 on time-out and -1 on failure. A hang-up or socket error
// also makes poll return a positive count, so 1 can mean that the next read will report the end or
// the error.
int waitReadable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN | POLLPRI, 0};
    for (;;) {
        int r = poll(&p, 1, timeoutMs < 0 ? -1 : timeoutMs);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        return r > 0 ? 1 : 0;
    }
}

int setNoDelay(int fd, bool on) {
    int v = on ? 1 : 0;
    return setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &v, sizeof v);
}

// With l_onoff at 0, close returns at once and the kernel goes on sending unsent data in the
// background.
int setLingerOff(int fd) {
    linger l{0, 0};
    return setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

int setReuseAddr(int fd) {
    int v = 1;
    return setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &v, sizeof v);
}

// With idleS 10, intervalS 5 and probes 3, a silent peer is given up after about 10 + 3 * 5 = 25
// seconds. Switching off leaves the timings as they are, and a failure part way keeps the options
// already set.
int setKeepAlive(int fd, bool on, int idleS, int intervalS, int probes) {
    int v = on ? 1 : 0;
    if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &v, sizeof v) != 0) return -1;
    if (!on) return 0;
    if (setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idleS, sizeof idleS) != 0) return -1;
    if (setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intervalS, sizeof intervalS) != 0) return -1;
    if (setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) != 0) return -1;
    return 0;
}

// Returns the port in host byte order, also one the system chose after a bind to port 0. The
// result 0 stands for a failed query or a socket that is not IPv4 or IPv6.
uint16_t localPort(int fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
    if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    return 0;
}

int toWinsockError(int err) {
    switch (err) {
    case EINTR:
        return 10004;
    case EBADF:
        return 10009;
    case EACCES:
        return 10013;
    case EFAULT:
        return 10014;
    case EINVAL:
        return 10022;
    case EMFILE:
        return 10024;
    // On Linux EAGAIN has the same value, so it is covered here; a case of its own would be a
    // duplicate.
    case EWOULDBLOCK:
        return 10035;
    case EINPROGRESS:
        return 10036;
    case EALREADY:
        return 10037;
    case ENOTSOCK:
        return 10038;
    case EMSGSIZE:
        return 10040;
    case EADDRINUSE:
        return 10048;
    case EADDRNOTAVAIL:
        return 10049;
    case ENETDOWN:
        return 10050;
    case ENETUNREACH:
        return 10051;
    case ECONNABORTED:
        return 10053;
    case ECONNRESET:
        return 10054;
    case ENOBUFS:
        return 10055;
    case EISCONN:
        return 10056;
    case ENOTCONN:
        return 10057;
    case EPIPE:
        return 10058; // the Winsock "shut down" is the nearest meaning
    case ETIMEDOUT:
        return 10060;
    case ECONNREFUSED:
        return 10061;
    case EHOSTUNREACH:
        return 10065;
    default:
        // An errno without an entry passes through unchanged, so callers can also see plain errno
        // values, and 0 stays 0.
        return err;
    }
}

long sendAll(int fd, const void* buf, unsigned long n) {
    const char* p = static_cast<const char*>(buf);
    unsigned long done = 0;
    while (done < n) {
        // send may accept only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into EPIPE instead of a SIGPIPE, which would end the process by default.
        ssize_t w = ::send(fd, p + done, n - done, MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR) continue;
            // The bytes sent before the error are not reported, so the caller cannot resume the
            // stream from here.
            return -1;
        }
        done += static_cast<unsigned long>(w);
    }
    return long(done);
}

int listenUnix(const std::string& path, int backlog, int flags, std::string& error) {
    sockaddr_un addr{};
    // The length must stay below the array size to leave room for the closing zero, which comes
    // from the zeroed addr because path.copy writes none.
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        error = path.empty() ? "no socket path" : "socket path too long: " + path;
        return -1;
    }
    addr.sun_family = AF_UNIX;
    path.copy(addr.sun_path, path.size());
    struct stat st {};
    // lstat judges the path itself, so a symbolic link is refused even if it leads to a socket.
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            error = path + " exists and is not a socket";
            return -1;
        }
        // A socket file outlives its process and would make bind fail with EADDRINUSE. A
        // connection that succeeds shows a live server; otherwise the file is removed.
        const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool live =
            probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        if (probe >= 0) close(probe);
        if (live) {
            error = "another process serves " + path;
            return -1;
        }
        unlink(path.c_str());
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(fd, backlog) != 0) {
        // The message is built before close, which may change errno.
        error = "cannot listen on " + path + ": " + std::strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace plat
