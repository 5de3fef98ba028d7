/*
 * Plays a fixed list of answers back to TCP clients from a thread of its own. start() binds the
 * listener, makes a wake pipe and launches serve(), whose loop polls pipe, listener and clients
 * together; stop() writes one byte to the pipe and joins the thread. The position in the list is
 * shared by all connections, so a client that connects again continues where the previous one
 * stopped.
 */
#include "SelfTestServer.h"

#include "platform/net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <algorithm>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace simvci {

bool CSelfTestServer::start(const std::string& address, uint16_t port) {
    in_addr a{};
    if (inet_pton(AF_INET, address.c_str(), &a) != 1) return false;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    plat::setReuseAddr(fd);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr = a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 4) != 0 ||
        pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        // close() may overwrite errno, which the caller turns into its message.
        const int err = errno;
        ::close(fd);
        errno = err;
        return false;
    }
    listener_ = fd;
    thread_ = std::thread([this] { serve(); });
    return true;
}

void CSelfTestServer::stop() {
    // Returns at once when not started or already stopped, so the destructor may follow an
    // explicit stop().
    if (!thread_.joinable()) return;
    char b = 1;
    (void)!::write(wake_[1], &b, 1);
    // Join first: serve() uses these descriptors until it returns.
    thread_.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
    listener_ = -1;
}

void CSelfTestServer::serve() {
    std::vector<int> clients;
    for (;;) {
        std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        for (int c : clients)
            fds.push_back({c, POLLIN, 0});
        ::poll(fds.data(), fds.size(), -1);
        if (fds[0].revents) break;
        if (fds[1].revents & POLLIN) {
            const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) clients.push_back(c);
        }
        // fds is a snapshot, so erasing from clients below does not disturb this loop.
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            const int c = fds[i].fd;
            char buf[64];
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            bool close = n <= 0;
            if (n > 0 && std::string(buf, size_t(n)).find("PS?") != std::string::npos) {
                // With PS=37,END the counts 0, 1, 2 give PS=37, END, END: next_ keeps growing and
                // min() holds the index at the last answer.
                const std::string& a = answers_.empty()
                                           ? std::string("END")
                                           : answers_[std::min(next_.load(), answers_.size() - 1)];
                ++next_;
                (void)!::send(c, a.data(), a.size(), MSG_NOSIGNAL);
                close = a == "END";
            }
            if (close) {
                ::close(c);
                clients.erase(std::find(clients.begin(), clients.end(), c));
            }
        }
    }
    for (int c : clients)
        ::close(c);
}

} // namespace simvci
