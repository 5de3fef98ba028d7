// Thin forwards to the BSD socket calls, one call each, with the arguments and the result of
// the call they stand for, and the process-wide use counter of the socket layer that the
// engine-board link shares.
//
// The socket layer has a start and an end (nothing to do on this platform; a test may put its
// own in). Its users count themselves in the use counter: a user raises it (TCPAddUse) and, as
// the first one, starts the layer (TCPStartup); TCPCleanup lowers it and ends the layer at 0.
// Error numbers for logs and peers are the Winsock ones (TCPLastError).
#pragma once
#include <cstdint>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>

using TCPSocketHandle = int;
constexpr TCPSocketHandle TCP_INVALID_SOCKET = -1;
constexpr int TCP_SOCKET_ERROR = -1;
// The result of TCPCleanup when the layer could not be ended.
constexpr int TCP_CLEANUP_FAILED = 3;

// The count of the socket layer's users.
uint32_t TCPUseCount();
// Raises the count by one; the new count.
uint32_t TCPAddUse();
// Starts the socket layer (version 2.0): 0, or the start's error after giving back one count.
int TCPStartup();
// Lowers the count and ends the layer when it reaches 0: 0, or TCP_CLEANUP_FAILED when ending
// failed (the count is raised again) or nothing was counted.
int TCPCleanup();
// The start and end of the socket layer: 0 on success. Null puts back the platform's own.
using TCPLayerFn = int (*)();
void TCPSetLayerFunctions(TCPLayerFn start, TCPLayerFn end);

// The Winsock number of the calling thread's last socket failure (plat::toWinsockError).
int TCPLastError();

// An IPv4 TCP stream socket.
TCPSocketHandle TCPSocket();
// The non-blocking switch (1 on, 0 off).
int TCPIoCtrlSocket(TCPSocketHandle s, unsigned long on);
// The TCP no-delay option.
int TCPSetSockOpt(TCPSocketHandle s, int on);
int TCPConnect(TCPSocketHandle s, const sockaddr* address, socklen_t length);
// Never raises SIGPIPE on a connection the peer closed: the call fails as Winsock's does.
long TCPSend(TCPSocketHandle s, const void* data, unsigned long length, int flags);
long TCPRecv(TCPSocketHandle s, void* buffer, unsigned long length, int flags);
long TCPRecvFrom(TCPSocketHandle s, void* buffer, unsigned long length, int flags, sockaddr* from,
                 socklen_t* fromLength);
long TCPSendTo(TCPSocketHandle s, const void* data, unsigned long length, int flags,
               const sockaddr* to, socklen_t toLength);
int TCPSelect(int count, fd_set* read, fd_set* write, fd_set* error, timeval* timeout);
int TCPShutdown(TCPSocketHandle s, int how);
int TCPCloseSocket(TCPSocketHandle s);
TCPSocketHandle TCPAccept(TCPSocketHandle s, sockaddr* address, socklen_t* length);
int TCPBind(TCPSocketHandle s, const sockaddr* address, socklen_t length);
int TCPListen(TCPSocketHandle s, int backlog);
int TCPGetSockName(TCPSocketHandle s, sockaddr* address, socklen_t* length);
int TCPGetSockOpt(TCPSocketHandle s, int level, int option, void* value, socklen_t* length);
uint32_t TCPHtonl(uint32_t value);
uint16_t TCPHtons(uint16_t value);
