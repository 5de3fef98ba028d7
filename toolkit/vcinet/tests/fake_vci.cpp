/*
 * Runs a scripted command server on a loopback socket. The constructor binds it and starts the
 * accept thread, which gives each connection a thread of its own that cuts the input at LF, logs
 * the line, looks up its answer and writes it. The mutex m_ guards the script, the log and the
 * counters, and cv_ wakes the waiting test after a change. A byte left unread in the wake pipe
 * ends the poll of all these threads, which lets the destructor join them.
 */
#include "fake_vci.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

namespace podlink_test {
namespace {

// A wait that is not met returns false after this time instead of hanging the test run.
constexpr auto kWaitLimit = std::chrono::seconds(20);

void writeAll(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed connection into an error; otherwise SIGPIPE would end the test process.
        ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += size_t(n);
    }
}

} // namespace

FakeVci::FakeVci() {
    std::random_device rd;
    std::mt19937 rng(rd());
    // The port is fixed, so servers running side by side must differ in address. The second number
    // runs from 2 to 251, which keeps clear of 127.0.x.x. If no attempt succeeds, listenFd_ stays
    // -1 and listening() is false.
    for (int attempt = 0; attempt < 200 && listenFd_ < 0; ++attempt) {
        char addr[32];
        std::snprintf(addr, sizeof addr, "127.%u.%u.%u", unsigned(rng() % 250 + 2),
                      unsigned(rng() % 250 + 1), unsigned(rng() % 250 + 1));
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(4349);
        inet_pton(AF_INET, addr, &sa.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && ::listen(fd, 16) == 0) {
            listenFd_ = fd;
            address_ = addr;
        } else {
            ::close(fd);
        }
    }
    if (listenFd_ < 0) return;
    if (::pipe(wakeFd_) != 0) return;
    thread_ = std::thread([this] { acceptLoop(); });
}

FakeVci::~FakeVci() {
    {
        std::lock_guard<std::mutex> g(m_);
        stopping_ = true;
    }
    // One byte is enough for all threads: nobody reads it, so the pipe stays readable.
    if (wakeFd_[1] >= 0) (void)!::write(wakeFd_[1], "x", 1);
    // The accept thread must end first because it appends to clients_. The joins run without m_,
    // which serve() needs for its last steps.
    if (thread_.joinable()) thread_.join();
    for (std::thread& t : clients_)
        t.join();
    if (listenFd_ >= 0) ::close(listenFd_);
    if (wakeFd_[0] >= 0) ::close(wakeFd_[0]);
    if (wakeFd_[1] >= 0) ::close(wakeFd_[1]);
}

void FakeVci::on(const std::string& line, Answer a) {
    std::lock_guard<std::mutex> g(m_);
    // New answers go to the front and the search takes the first match, so a later script
    // overrides an earlier one for the same line.
    answers_.insert(answers_.begin(), {line, std::move(a)});
}

// The caller must hold m_.
bool FakeVci::answerFor(const std::string& line, Answer& out) const {
    for (const auto& [key, a] : answers_) {
        const bool prefix = !key.empty() && key.back() == '*';
        // "FILE LIST *" compares the first 10 characters; a shorter line does not match. A lone
        // "*" matches every line.
        if (prefix ? line.compare(0, key.size() - 1, key, 0, key.size() - 1) == 0 : line == key) {
            out = a;
            return true;
        }
    }
    return false;
}

void FakeVci::acceptLoop() {
    for (;;) {
        pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) continue;
        if (p[1].revents) return;
        int fd = ::accept(listenFd_, nullptr, nullptr);
        if (fd < 0) continue;
        // The new thread blocks on m_ in serve() until the connection is counted and its thread
        // stored.
        std::lock_guard<std::mutex> g(m_);
        ++connections_;
        clients_.emplace_back([this, fd] { serve(fd); });
        cv_.notify_all();
    }
}

void FakeVci::serve(int fd) {
    std::string welcome;
    {
        std::lock_guard<std::mutex> g(m_);
        welcome = welcome_;
    }
    if (!welcome.empty()) writeAll(fd, welcome);
    std::string pending;
    bool open = true;
    while (open) {
        pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) continue;
        if (p[1].revents) break;
        char buf[4096];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        // One recv may bring part of a line or several lines; the rest waits in pending.
        pending.append(buf, size_t(n));
        size_t lf;
        while (open && (lf = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, lf);
            pending.erase(0, lf + 1);
            Answer a;
            bool scripted;
            {
                std::lock_guard<std::mutex> g(m_);
                lines_.push_back(line);
                // The answer is copied under the lock and played without it, so a slow or waiting
                // answer does not block the test's calls. The line is logged before its answer
                // leaves.
                scripted = answerFor(line, a);
                cv_.notify_all();
            }
            // A silent() script also has no writes, but it counts as scripted and so gets no
            // default answer.
            if (!scripted) a.writes = {"100 OK\n"};
            if (a.drop) {
                open = false;
                break;
            }
            for (const std::string& w : a.writes) {
                if (a.beforeEachWrite) a.beforeEachWrite(fd);
                writeAll(fd, w);
            }
            if (line == "CONN CLOSE") open = false;
        }
    }
    ::close(fd);
    std::lock_guard<std::mutex> g(m_);
    ++closed_;
    cv_.notify_all();
}

std::vector<std::string> FakeVci::lines() const {
    std::lock_guard<std::mutex> g(m_);
    return lines_;
}

size_t FakeVci::count(const std::string& line) const {
    std::lock_guard<std::mutex> g(m_);
    size_t n = 0;
    for (const std::string& l : lines_)
        n += l == line;
    return n;
}

bool FakeVci::waitForLine(const std::string& line, size_t times) const {
    std::unique_lock<std::mutex> g(m_);
    // The whole log is counted again at each wake-up, so lines that came before the call count
    // too.
    return cv_.wait_for(g, kWaitLimit, [&] {
        size_t n = 0;
        for (const std::string& l : lines_)
            n += l == line;
        return n >= times;
    });
}

unsigned FakeVci::connections() const {
    std::lock_guard<std::mutex> g(m_);
    return connections_;
}

bool FakeVci::waitForClosed(unsigned n) const {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, kWaitLimit, [&] { return closed_ >= n; });
}

} // namespace podlink_test
