/*
 * Carries window-style copy-data messages between processes over Unix datagram sockets, one socket
 * file per window class in the runtime folder. The receiver binds that file and removes it when
 * destroyed; senders derive the same path from the class name, so no registry is needed. Each
 * datagram is a 64-bit value followed by the payload, and a message that cannot be queued at once
 * is lost.
 */
#include "platform/window_message.h"

#include "platform/net.h"
#include "platform/paths.h"

#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace plat {
namespace {

// Datagrams above this are refused by the sender; WM_COPYDATA users send far less.
constexpr size_t kMaxMessage = 64 * 1024;

bool addressOf(const std::string& path, sockaddr_un& addr) {
    addr = sockaddr_un{};
    addr.sun_family = AF_UNIX;
    // The path must leave room for its terminator. A longer one is refused, since cutting it short
    // would name a different socket.
    if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

} // namespace

std::string windowSocketPath(const std::string& windowClass) {
    const std::string dir = runtimeDir();
    return dir.empty() ? std::string() : joinPath(dir, windowClass + ".wnd");
}

WindowHandle findWindow(const std::string& windowClass) {
    struct stat st {};
    const std::string path = windowSocketPath(windowClass);
    if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return 0;
    // The inode number of the socket file serves as the handle; 0 is kept for "no such window".
    return WindowHandle(st.st_ino);
}

bool isWindow(const std::string& windowClass, WindowHandle window) {
    return window != 0 && findWindow(windowClass) == window;
}

WindowMessageSender::WindowMessageSender() : fd_(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}

WindowMessageSender::~WindowMessageSender() {
    if (fd_ >= 0) ::close(fd_);
}

bool WindowMessageSender::send(const std::string& windowClass, uint64_t dwData, const void* data,
                               size_t size) {
    sockaddr_un addr;
    if (fd_ < 0 || size > kMaxMessage || !addressOf(windowSocketPath(windowClass), addr))
        return false;
    // The value goes first in host byte order, as both ends run on one machine: a payload of 7
    // bytes makes a datagram of 15.
    std::vector<char> datagram(sizeof dwData + size);
    std::memcpy(datagram.data(), &dwData, sizeof dwData);
    if (size) std::memcpy(datagram.data() + sizeof dwData, data, size);
    // With MSG_DONTWAIT a full receiver queue makes the send fail immediately, so a slow receiver
    // cannot hold up the sender.
    const ssize_t n = sendto(fd_, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                             reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    return n == ssize_t(datagram.size());
}

std::unique_ptr<WindowMessageReceiver>
WindowMessageReceiver::create(const std::string& windowClass) {
    const std::string path = windowSocketPath(windowClass);
    sockaddr_un addr;
    if (!addressOf(path, addr)) return nullptr;
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    ::unlink(path.c_str()); // a receiver that died leaves its socket file behind
    // bind creates the socket file and fails if the path exists, hence the unlink before it.
    if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<WindowMessageReceiver>(new WindowMessageReceiver(fd, path));
}

WindowMessageReceiver::~WindowMessageReceiver() {
    ::close(fd_);
    ::unlink(path_.c_str());
}

std::optional<CopyDataMessage> WindowMessageReceiver::receive(int timeoutMs) {
    if (waitReadable(fd_, timeoutMs) <= 0) return std::nullopt;
    // Sized for the largest datagram send() lets through, because recv would silently cut off the
    // excess.
    std::vector<char> buf(sizeof(uint64_t) + kMaxMessage);
    const ssize_t n = recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT);
    // Covers both a failed recv and a datagram too short for the leading value; the caller sees
    // the same empty result as for a time-out. Exactly 8 bytes is a valid message without payload.
    if (n < ssize_t(sizeof(uint64_t))) return std::nullopt;
    CopyDataMessage m;
    std::memcpy(&m.dwData, buf.data(), sizeof m.dwData);
    m.bytes.assign(buf.data() + sizeof m.dwData, size_t(n) - sizeof m.dwData);
    return m;
}

} // namespace plat
