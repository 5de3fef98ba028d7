// Socket helpers of the platform layer: BSD sockets with the options the engine link and the
// simulators set (keep-alive, no-delay, linger), and the Winsock numbers where an error is
// reported to a peer or a log.
#pragma once
#include <cstdint>
#include <string>

namespace plat {

constexpr int kInvalidSocket = -1;

// Waits until fd is readable (or has an error/hang-up pending).
// Returns 1 ready, 0 time-out, -1 failure (errno kept). timeoutMs 0 polls, <0 waits forever.
int waitReadable(int fd, int timeoutMs);

int setNoDelay(int fd, bool on);
int setLingerOff(int fd);
int setReuseAddr(int fd);
// Keep-alive on/off with idle and interval in seconds and the probe count.
int setKeepAlive(int fd, bool on, int idleS, int intervalS, int probes);

// The local port a socket is bound to (0 when unknown); tests bind to port 0 and ask.
uint16_t localPort(int fd);

// Maps a POSIX errno to the Winsock error number of the same meaning (the errno itself if none).
int toWinsockError(int err);

// Listens on a Unix stream socket at path (flags: SOCK_NONBLOCK and the like, close-on-exec is
// always set). A socket file left by a program that died is replaced; one that a running program
// still serves, or a file of another kind, is left alone. The descriptor, or -1 with `error`
// saying why in words for the user.
int listenUnix(const std::string& path, int backlog, int flags, std::string& error);

// Writes all of buf (MSG_NOSIGNAL); returns bytes written or -1 with errno kept.
long sendAll(int fd, const void* buf, unsigned long n);

} // namespace plat
