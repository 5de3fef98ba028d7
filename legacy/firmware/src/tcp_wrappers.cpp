/*
 * Puts a Winsock-like interface over the POSIX socket calls and counts the users of the network
 * layer. Socket wrappers pass their result through noted, which keeps a failure's translated error
 * for TCPLastError on the same thread. The use count and the start and end functions share one
 * mutex. A user is counted by TCPAddUse, then TCPStartup runs the start function, and TCPCleanup
 * later gives the use back.
 */
#include "legacyfw/tcp_wrappers.h"

#include "platform/net.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Stands in for an absent start or end function, so the pointers can be called without a null
// test.
int nothingToDo() {
    return 0;
}

std::mutex g_layerMutex;
uint32_t g_users = 0; // under g_layerMutex
TCPLayerFn g_start = nothingToDo;
TCPLayerFn g_end = nothingToDo;
// Per thread, like errno, so one thread's failure does not overwrite what another is about to
// query.
thread_local int t_lastError = 0;

// Keeps the failing call's error for TCPLastError.
template <class R> R noted(R result) {
    // A success leaves the earlier error in place, so TCPLastError is meaningful only right after
    // a failure.
    if (result < 0) t_lastError = plat::toWinsockError(errno);
    return result;
}

} // namespace

uint32_t TCPUseCount() {
    std::lock_guard<std::mutex> g(g_layerMutex);
    return g_users;
}

uint32_t TCPAddUse() {
    std::lock_guard<std::mutex> g(g_layerMutex);
    return ++g_users;
}

int TCPStartup() {
    std::lock_guard<std::mutex> g(g_layerMutex);
    // Runs under the non-recursive mutex: a start function that called back into the use-count
    // functions would deadlock.
    const int st = g_start();
    // Gives back the use the caller took with TCPAddUse, since this function never adds one
    // itself.
    if (st != 0 && g_users > 0) --g_users;
    return st;
}

int TCPCleanup() {
    std::lock_guard<std::mutex> g(g_layerMutex);
    if (g_users == 0) return TCP_CLEANUP_FAILED;
    // Only the last user runs the end function. If that fails the count returns from 0 to 1, so
    // the cleanup can be tried again.
    if (--g_users == 0 && g_end() != 0) {
        ++g_users;
        return TCP_CLEANUP_FAILED;
    }
    return 0;
}

void TCPSetLayerFunctions(TCPLayerFn start, TCPLayerFn end) {
    std::lock_guard<std::mutex> g(g_layerMutex);
    g_start = start ? start : nothingToDo;
    g_end = end ? end : nothingToDo;
}

int TCPLastError() {
    return t_lastError;
}

TCPSocketHandle TCPSocket() {
    return noted(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
}

int TCPIoCtrlSocket(TCPSocketHandle s, unsigned long on) {
    int value = on ? 1 : 0;
    return noted(::ioctl(s, FIONBIO, &value));
}

int TCPSetSockOpt(TCPSocketHandle s, int on) {
    const int value = on ? 1 : 0;
    return noted(::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value));
}

int TCPConnect(TCPSocketHandle s, const sockaddr* address, socklen_t length) {
    return noted(::connect(s, address, length));
}

long TCPSend(TCPSocketHandle s, const void* data, unsigned long length, int flags) {
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE, which
    // by default ends the process.
    return noted(long(::send(s, data, length, flags | MSG_NOSIGNAL)));
}

long TCPRecv(TCPSocketHandle s, void* buffer, unsigned long length, int flags) {
    return noted(long(::recv(s, buffer, length, flags)));
}

long TCPRecvFrom(TCPSocketHandle s, void* buffer, unsigned long length, int flags, sockaddr* from,
                 socklen_t* fromLength) {
    return noted(long(::recvfrom(s, buffer, length, flags, from, fromLength)));
}

long TCPSendTo(TCPSocketHandle s, const void* data, unsigned long length, int flags,
               const sockaddr* to, socklen_t toLength) {
    return noted(long(::sendto(s, data, length, flags | MSG_NOSIGNAL, to, toLength)));
}

int TCPSelect(int count, fd_set* read, fd_set* write, fd_set* error, timeval* timeout) {
    return noted(::select(count, read, write, error, timeout));
}

int TCPShutdown(TCPSocketHandle s, int how) {
    return noted(::shutdown(s, how));
}

int TCPCloseSocket(TCPSocketHandle s) {
    return noted(::close(s));
}

TCPSocketHandle TCPAccept(TCPSocketHandle s, sockaddr* address, socklen_t* length) {
    // An accepted socket does not inherit close-on-exec from the listener, so it is asked for
    // here.
    return noted(::accept4(s, address, length, SOCK_CLOEXEC));
}

int TCPBind(TCPSocketHandle s, const sockaddr* address, socklen_t length) {
    return noted(::bind(s, address, length));
}

int TCPListen(TCPSocketHandle s, int backlog) {
    return noted(::listen(s, backlog));
}

int TCPGetSockName(TCPSocketHandle s, sockaddr* address, socklen_t* length) {
    return noted(::getsockname(s, address, length));
}

int TCPGetSockOpt(TCPSocketHandle s, int level, int option, void* value, socklen_t* length) {
    return noted(::getsockopt(s, level, option, value, length));
}

uint32_t TCPHtonl(uint32_t value) {
    return htonl(value);
}

uint16_t TCPHtons(uint16_t value) {
    return htons(value);
}
