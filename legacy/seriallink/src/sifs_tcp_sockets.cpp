// The sockets of the Petrel link: the two opens, the whole send and the bounded receives.
#include "legacysl/sifs_command.h"
#include "legacysl/sifs_tcp.h"

#include "legacyfw/tcp_wrappers.h"

#include "legacydrv/tl_trace.h"

#include "platform/timed_wait.h"

#include <algorithm>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// Opens the link's two TCP connections and moves exact byte counts over them. Both opens go
// through openSocket, which retries the connect and returns a descriptor or a negative status in
// one int. The sockets stay non-blocking, so sends and receives try the call first and wait,
// against an absolute deadline, only when it would block. Control and data differ just in the
// port, the status codes and the place where the socket is stored.
enum class Port { Control, Data };

// Connects a non-blocking socket, waiting at most the connect time-out: 0 or -1 (errno kept).
int connectBounded(int s, uint32_t address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = TCPHtonl(address);
    a.sin_port = TCPHtons(port);
    if (TCPConnect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return 0;
    // EINPROGRESS is the usual answer of a non-blocking connect. After EINTR the connect also goes
    // on in the background, so both lead to the wait rather than to a second call.
    if (errno != EINPROGRESS && errno != EINTR) return -1;
    const int ready =
        plat::waitWritableUntil(s, plat::deadlineAfterMs(SIFS_TCP_CONNECT_TIMEOUT_MS));
    if (ready == 0) errno = ETIMEDOUT;
    if (ready != 1) return -1;
    // A socket turns writable when its connect fails too, so SO_ERROR decides. A refused connect
    // gives ready 1 and error ECONNREFUSED, which goes to errno for the caller's trace.
    int error = 0;
    socklen_t length = sizeof error;
    if (TCPGetSockOpt(s, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return -1;
    if (error) {
        errno = error;
        return -1;
    }
    return 0;
}

// A connected, non-blocking, no-delay socket to the slave's port, or a negative SIStatus.
int openSocket(SIFSDevice* device, uint16_t port, Port kind) {
    const bool data = kind == Port::Data;
    for (uint32_t attempt = 0;; ++attempt) {
        // Each attempt takes a new socket, since POSIX leaves a socket's state unspecified after a
        // failed connect. Only the connect is retried; a failed socket call or option returns at
        // once.
        const TCPSocketHandle s = TCPSocket();
        if (s == TCP_INVALID_SOCKET) {
            TracePrintf("Bad TCPSocket() %d\n", TCPLastError());
            return SI_TCP_SOCKET;
        }
        // Non-blocking before the connect, so that the connect itself is bounded.
        if (TCPIoCtrlSocket(s, 1) != 0) {
            TracePrintf("Bad TCPIoCtrlSocket() %d\n", TCPLastError());
            TCPCloseSocket(s);
            return data ? SI_TCP_DATA_NON_BLOCKING : SI_TCP_NON_BLOCKING;
        }
        if (connectBounded(s, device->ipLink->address, port) == 0) {
            if (TCPSetSockOpt(s, 1) != 0) {
                TracePrintf("Bad TCPSetSockOpt() %d\n", TCPLastError());
                TCPCloseSocket(s);
                return SI_TCP_NO_DELAY;
            }
            return s;
        }
        TracePrintf(data ? "Bad TCPConnect() data %d\n" : "Bad TCPConnect() control %d\n",
                    TCPLastError());
        TCPCloseSocket(s);
        // No pause follows the last attempt: a limit of 3 would mean three connects and two
        // pauses.
        if (attempt + 1 == SIFS_TCP_CONNECT_ATTEMPTS)
            return data ? SI_TCP_DATA_CONNECT : SI_TCP_CONTROL_CONNECT;
        OSSleep(SIFS_TCP_CONNECT_PAUSE_MS);
    }
}

// Receives exactly `length` bytes (null buffer: dropped) by `deadlineUs`.
SIStatus recvUntil(uint32_t length, int socket, uint8_t* buffer, uint64_t deadlineUs) {
    uint8_t drop[50];
    uint32_t got = 0;
    // A length of 0 returns SI_OK without touching the socket, which suits a frame that carries no
    // data.
    while (got < length) {
        uint8_t* to = buffer ? buffer + got : drop;
        // Dropped bytes pass through the small buffer in pieces: 120 bytes are asked for as 50, 50
        // and 20 if each call fills its piece. Asking for no more than is left keeps the next
        // frame's bytes in the stream.
        const uint32_t want = buffer ? length - got : std::min<uint32_t>(length - got, sizeof drop);
        const long n = TCPRecv(socket, to, want, 0);
        if (n > 0) {
            got += uint32_t(n);
            continue;
        }
        if (n == 0) {
            TracePrintf("TCPRecv() error %d\n", 10054); // the slave closed the connection
            return SI_TCP_RECV;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            TracePrintf("TCPRecv() error %d\n", TCPLastError());
            return SI_TCP_RECV;
        }
        const int ready = plat::waitReadableUntil(socket, deadlineUs);
        if (ready == 0) return SI_TCP_TIMEOUT;
        if (ready < 0) {
            TracePrintf("TCPRecv() error %d\n", TCPLastError());
            return SI_TCP_RECV;
        }
    }
    return SI_OK;
}

uint64_t receiveDeadline() {
    return plat::deadlineAfterMs(SIFSGetResponseTimeout());
}

} // namespace

SIStatus TCPIPOpenControlPort(SIFSDevice* device) {
    SIFSTcpModule* m = SIFSTcpModuleOf(device);
    if (!m || !m->control) return SI_INVALID_PARAMETER;
    const int s = openSocket(device, device->ipLink->controlPort, Port::Control);
    if (s < 0) return s;
    m->control->socket = s;
    return SI_OK;
}

SIStatus TCPIPOpenDataPort(uint16_t port, SIFSDevice* device) {
    if (!SIFSTcpModuleOf(device)) return SI_INVALID_PARAMETER;
    TracePrintf("Open data port\n");
    const int s = openSocket(device, port, Port::Data);
    if (s < 0) return s;
    device->ipLink->dataSocket = s;
    device->ipLink->dataPort = port;
    TracePrintf("Open data port (%d)\n", s);
    return SI_OK;
}

SIStatus SIFSSendAll(uint32_t length, const void* buffer, int socket) {
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    // A slave that takes nothing for the response time-out counts as a failed send.
    const uint64_t deadline = receiveDeadline();
    uint32_t sent = 0;
    while (sent < length) {
        const long n = TCPSend(socket, p + sent, length - sent, 0);
        if (n > 0) {
            sent += uint32_t(n);
            if (sent < length) OSYield();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (plat::waitWritableUntil(socket, deadline) == 1) continue;
            TracePrintf("TCPSend() stalled, %u of %u bytes sent\n", unsigned(sent),
                        unsigned(length));
        }
        // Reached on a result of 0, a hard error or a stalled wait. Part of the buffer may already
        // be on its way by then.
        return SI_TCP_SEND;
    }
    return SI_OK;
}

SIStatus SIFSRecvExact(uint32_t length, int socket, void* buffer) {
    // To recvUntil a null buffer means "drop the bytes", so it is refused here unless there is
    // nothing to receive.
    if (length && !buffer) return SI_INVALID_PARAMETER;
    return recvUntil(length, socket, static_cast<uint8_t*>(buffer), receiveDeadline());
}

SIStatus SIFSRecvDiscard(int socket, uint32_t length) {
    // One deadline for all of it: a slave that trickles cannot hold the link longer.
    return recvUntil(length, socket, nullptr, receiveDeadline());
}
