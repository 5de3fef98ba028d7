/*
 * Moves bytes between TCP sockets and two buffers per record, both allocated on first use.
 * Outgoing data collects in the send buffer until it would overflow or is flushed; incoming data
 * is pulled from the kernel in large pieces and handed out in exact lengths under one deadline. A
 * record has to be initialised before it is connected or used to listen, whereas accepting
 * initialises the client record itself. The atomic open flag is what threads share: whoever finds
 * the connection gone clears it and shuts the socket down, and the descriptor and buffers stay
 * until the owner closes the record.
 */
#include "qclchunk/Socket.h"

#include "platform/clock.h"
#include "platform/net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

void printToStdout(const char* text) {
    fputs(text, stdout);
    fflush(stdout);
}

CSocket_Printer g_printer = printToStdout;
bool g_startUpDone = false;
constexpr int kConnectTimeoutMs = 10000;

// The system error of the last failure is kept in errno; the printer adds it like perror, on the
// same line as the text (a text's own line end goes after the error).
void printError(const char* what) {
    // Printing may change errno, so it is saved first and put back for the caller. With EINVAL,
    // "Error Bind\n" comes out as "Error Bind: Invalid argument" and one line end.
    int err = errno;
    size_t n = strlen(what);
    if (n > 0 && what[n - 1] == '\n') --n;
    CSocket_Print("%.*s: %s\n", int(n), what, strerror(err));
    errno = err;
}

// Moves bytes from the kernel into the read-ahead buffer; >0 bytes added, 0 nothing within
// the wait, CSOCKET_CLOSED or CSOCKET_ERROR.
int fillReadAhead(CSocket* s, int waitMs) {
    // The caller comes here only with an empty buffer, so both offsets go back to 0 and recv has
    // all 16384 bytes to fill. Without this the tail would reach the end, and a recv of zero bytes
    // returns 0, which is read below as the peer closing.
    if (s->recvHead == s->recvTail) s->recvHead = s->recvTail = 0;
    for (;;) {
        // The first try never blocks, whatever mode the socket is in, so data that is already
        // there costs no extra wait call.
        ssize_t r = recv(s->hSocket, s->recvBuffer + s->recvTail,
                         CSOCKET_RECV_BUFFER_SIZE - s->recvTail, MSG_DONTWAIT);
        if (r > 0) {
            s->recvTail += uint32_t(r);
            return int(r);
        }
        // Zero from recv is the peer's orderly end of stream. The record is only shut down, since
        // another thread may still be using the descriptor.
        if (r == 0) {
            CSocket_Print("Socket closed normally\n");
            CSocket_Shutdown(s);
            return CSOCKET_CLOSED;
        }
        int err = errno;
        if (err == EINTR) continue;
        if (err == EAGAIN || err == EWOULDBLOCK) {
            if (waitMs == 0) return 0;
            int w = plat::waitReadable(s->hSocket, waitMs);
            if (w < 0) {
                CSocket_Print("select returns:%d errno:%d\n", w, errno);
                return CSOCKET_ERROR;
            }
            if (w == 0) return 0;
            waitMs = 0; // readable now: the next recv either gets data or reports why not
            continue;
        }
        CSocket_Print(" recv error:%d errno:%d\n", -1, err);
        // Another thread ended the connection meanwhile, so this counts as nothing received. The
        // caller turns it into 0, or into CSOCKET_ERROR when part of its read had already arrived.
        if (!s->bOpen) return 0;
        if (err == ECONNRESET || err == ETIMEDOUT) {
            CSocket_Shutdown(s);
            return CSOCKET_CLOSED;
        }
        CSocket_Print("Error Receive:%d errno:%d\n", -1, err);
        return CSOCKET_ERROR;
    }
}

} // namespace

void CSocket_SetPrinter(CSocket_Printer printer) {
    g_printer = printer;
}

void CSocket_Print(const char* fmt, ...) {
    // The pointer is copied once, so the null test and the call use the same printer. Text beyond
    // 511 characters is cut off.
    CSocket_Printer p = g_printer;
    if (!p) return;
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    p(text);
}

void CSocket_DoStartUp() {
    g_startUpDone = true;
}

// Every field is overwritten and nothing is freed, so a record that still owns a descriptor or
// buffers must be closed before it is initialised again.
void CSocket_Init(CSocket* s) {
    if (!g_startUpDone) CSocket_DoStartUp();
    s->hSocket = plat::kInvalidSocket;
    s->bOpen = 0;
    s->createdMs = plat::monoMs();
    s->sendFill = 0;
    s->sendBuffer = nullptr;
    s->recvBuffer = nullptr;
    s->recvHead = s->recvTail = 0;
}

int CSocket_BindAndListen(CSocket* s, uint16_t port, const char* bindHost) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        printError("Error Create Socket\n");
        return 0;
    }
    // This takes effect only when set before bind. It lets a restarted server take its port again
    // while old connections still linger in the kernel.
    plat::setReuseAddr(fd);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bindHost && inet_pton(AF_INET, bindHost, &a.sin_addr) != 1) {
        // inet_pton leaves errno alone when the text is not an address, so a fitting error is set
        // for the message.
        errno = EINVAL;
        printError("Error Bind\n");
        close(fd);
        return 0;
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        printError("Error Bind\n");
        close(fd);
        return 0;
    }
    if (listen(fd, 30) != 0) {
        printError("Error Listen\n");
        close(fd);
        return 0;
    }
    // The record is filled in only once every step has succeeded; on each failure path the new
    // descriptor is closed and the record stays as it was.
    s->hSocket = fd;
    s->bOpen = 1;
    return 1;
}

int CSocket_Accept(CSocket* server, CSocket* client) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int fd;
    do {
        // A signal can interrupt the wait for a client, which is no failure, so the call is
        // repeated.
        fd = accept4(server->hSocket, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        printError("accept()");
        return 0;
    }
    char addr[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &peer.sin_addr, addr, sizeof addr);
    CSocket_Print("conntected to %s:%d, socket:%d\n", addr, ntohs(peer.sin_port), fd);
    plat::setNoDelay(fd, true);
    // A client that stops reading must not hold the server inside one send.
    timeval tv{CSOCKET_SEND_TIMEOUT_MS / 1000, (CSOCKET_SEND_TIMEOUT_MS % 1000) * 1000};
    // A failure here is only reported and the client is still accepted. The limit of 3000 ms
    // splits into 3 seconds and 0 microseconds.
    if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0)
        printError("setsockopt(SO_SNDTIMEO)");
    // Initialising resets the descriptor and the open flag, so both are set after it.
    CSocket_Init(client);
    client->hSocket = fd;
    client->bOpen = 1;
    return 1;
}

// Tries the addresses the host name resolves to, in order, until one connects. The 10-second limit
// applies to each address, so a host with three unreachable ones can take about 30 seconds.
int CSocket_Connect(CSocket* s, const char* host, uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    char service[8];
    snprintf(service, sizeof service, "%u", unsigned(port));
    if (!host || getaddrinfo(host, service, &hints, &list) != 0 || !list) {
        CSocket_Print("%s\n", host ? host : "(no host)");
        return 0;
    }
    int fd = -1;
    for (addrinfo* ai = list; ai && fd < 0; ai = ai->ai_next) {
        fd = socket(ai->ai_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
        if (fd < 0) {
            printError("socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)");
            continue;
        }
        // Connect with a bounded wait, so an unreachable VCI cannot hold the caller for minutes.
        int flags = fcntl(fd, F_GETFL);
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        int r = connect(fd, ai->ai_addr, ai->ai_addrlen);
        if (r != 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            // The socket becomes writable when the attempt ends, whether it worked or not, and
            // SO_ERROR tells which. The starting value stands when poll reports nothing in time,
            // so a time-out is handled like any other connect error.
            int soerr = ETIMEDOUT;
            if (poll(&p, 1, kConnectTimeoutMs) == 1) {
                socklen_t l = sizeof soerr;
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &l);
            }
            errno = soerr;
            r = soerr == 0 ? 0 : -1;
        }
        // Non-blocking mode was needed only for the bounded connect; the socket goes back to the
        // flags it was created with.
        fcntl(fd, F_SETFL, flags);
        if (r != 0) {
            printError("connect()");
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(list);
    if (fd < 0) return 0;
    s->hSocket = fd;
    s->bOpen = 1;
    // The connection already stands, so a failed option is printed and the result stays 1.
    if (plat::setNoDelay(fd, true) != 0) printError("setsockopt(TCP_NODELAY)");
    if (plat::setLingerOff(fd) != 0) printError("setsockopt(SO_LINGER)");
    return 1;
}

// Another thread may be sending or receiving on the record when one of them finds the
// connection gone: the descriptor and the buffers stay until the owner closes, the others see
// the record no longer open, and a send or receive blocked in the kernel returns.
void CSocket_Shutdown(CSocket* s) {
    // The exchange gives the old value to one caller only, so when two threads fail together just
    // one calls shutdown. As the descriptor stays open, its number cannot be reused for a new
    // socket while another thread still holds it.
    if (s->bOpen.exchange(0) != 0 && s->hSocket >= 0) shutdown(s->hSocket, SHUT_RDWR);
}

// Bytes still in the send buffer are dropped, so a caller that needs them delivered flushes first.
// A second call finds no descriptor and null buffers, and does nothing but print.
void CSocket_Close(CSocket* s) {
    const bool wasOpen = s->bOpen.exchange(0) != 0;
    CSocket_Print("closing socket wasOpen=%d\n", int(wasOpen));
    if (s->hSocket >= 0) {
        // After an earlier CSocket_Shutdown the flag is already 0, so this step is skipped, but
        // the descriptor is still closed.
        if (wasOpen) shutdown(s->hSocket, SHUT_WR);
        close(s->hSocket);
        s->hSocket = plat::kInvalidSocket;
    }
    free(s->sendBuffer);
    s->sendBuffer = nullptr;
    s->sendFill = 0;
    free(s->recvBuffer);
    s->recvBuffer = nullptr;
    s->recvHead = s->recvTail = 0;
}

// A result of 0 means the bytes are buffered, not that they are sent. With 4 bytes waiting and
// 12000 to add, the first piece is 10240; 4 + 10240 exceeds the buffer, so the 4 go out first. The
// next piece of 1760 forces out the full buffer and then waits there itself.
int CSocket_Send(CSocket* s, const void* data, uint32_t n) {
    if (!s->bOpen) return -1;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
        uint32_t piece = n < CSOCKET_SEND_BUFFER_SIZE ? n : CSOCKET_SEND_BUFFER_SIZE;
        if (s->sendFill + piece > CSOCKET_SEND_BUFFER_SIZE && CSocket_Flush(s) != 0) return -1;
        if (!s->sendBuffer) {
            s->sendBuffer = static_cast<uint8_t*>(malloc(CSOCKET_SEND_BUFFER_SIZE));
            if (!s->sendBuffer) return -1;
        }
        memcpy(s->sendBuffer + s->sendFill, p, piece);
        s->sendFill += piece;
        p += piece;
        n -= piece;
    }
    return 0;
}

int CSocket_Flush(CSocket* s) {
    if (!s->bOpen) return -1;
    if (s->sendFill == 0) return 0;
    long w = plat::sendAll(s->hSocket, s->sendBuffer, s->sendFill);
    if (w < 0) {
        int err = errno;
        // When another thread has already ended the connection, the failed send is expected and
        // nothing is printed.
        if (s->bOpen)
            CSocket_Print("SOCKET ERROR - trying to send %d bytes - error:%d %d\n",
                          int(s->sendFill), -1, err);
        // Some of the bytes may have left before the failure, so sending them again could repeat
        // data. They are discarded and the connection is ended.
        s->sendFill = 0;
        CSocket_Shutdown(s);
        return -1;
    }
    s->sendFill = 0;
    return 0;
}

int CSocket_Receive(CSocket* s, void* buffer, uint32_t n, int timeoutMs) {
    uint64_t deadline = 0;
    return CSocket_ReceiveBy(s, buffer, n, timeoutMs, &deadline);
}

int CSocket_ReceiveBy(CSocket* s, void* buffer, uint32_t n, int timeoutMs, uint64_t* deadlineMs) {
    if (n == 0) return 0;
    if (!s->bOpen) return CSOCKET_ERROR;
    if (!s->recvBuffer) {
        s->recvBuffer = static_cast<uint8_t*>(malloc(CSOCKET_RECV_BUFFER_SIZE));
        if (!s->recvBuffer) return CSOCKET_ERROR;
    }
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint32_t got = 0;
    while (got < n) {
        uint32_t avail = s->recvTail - s->recvHead;
        // Buffered bytes are handed out before the deadline is looked at, so data already read
        // ahead is delivered even when the time is up.
        if (avail > 0) {
            uint32_t take = avail < n - got ? avail : n - got;
            memcpy(out + got, s->recvBuffer + s->recvHead, take);
            s->recvHead += take;
            got += take;
            // The clock starts with the first bytes handed out, unless an earlier read of the same
            // record has started it.
            if (*deadlineMs == 0) *deadlineMs = plat::monoMs() + CSOCKET_PARTIAL_WAIT_MS;
            continue;
        }
        // Nothing buffered: the first byte may take timeoutMs, the rest of a read that has
        // begun gets what is left of the partial wait, so a split field never desynchronises
        // the stream and a trickle cannot stretch it.
        int wait = timeoutMs;
        if (got > 0 || *deadlineMs != 0) {
            uint64_t now = plat::monoMs();
            if (*deadlineMs == 0) *deadlineMs = now + CSOCKET_PARTIAL_WAIT_MS;
            // With a deadline of 7000 and the clock at 3000, 4000 ms remain. Once it has passed,
            // the wait becomes 0 and the read fails without another receive.
            wait = *deadlineMs > now ? int(*deadlineMs - now) : 0;
            if (wait == 0) {
                CSocket_Print("WARNING: select failed! - expected len=%d, CurLen=%d\n", int(n),
                              int(got));
                return CSOCKET_ERROR;
            }
        }
        int r = fillReadAhead(s, wait);
        if (r < 0) return r;
        if (r == 0) {
            // With no byte of this read taken, the caller decides what 0 means. Otherwise the
            // bytes already copied are not put back, and a next read would start in the middle of
            // a field, so the result is an error.
            if (got == 0) return 0;
            CSocket_Print("WARNING: select failed! - expected len=%d, CurLen=%d\n", int(n),
                          int(got));
            return CSOCKET_ERROR;
        }
    }
    return int(n);
}

int CSocket_SetKeepAliveParams(CSocket* s, int on, int idleS, int intervalS, int count) {
    if (plat::setKeepAlive(s->hSocket, on != 0, idleS, intervalS, count) != 0) {
        printError("setsockopt(SO_KEEPALIVE)");
        CSocket_Shutdown(s);
        return -1;
    }
    return 0;
}

uint16_t CSocket_LocalPort(const CSocket* s) {
    return plat::localPort(s->hSocket);
}
