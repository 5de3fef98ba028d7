// A small command server for the library's own tests, on a free loopback address, port 4349:
// a welcome line (or none), and per command line a scripted answer: bytes in one or several
// writes, silence, or a dropped connection. Every received line is logged.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace podlink_test {

struct Answer {
    Answer(std::vector<std::string> w = {}, bool d = false, std::function<void(int fd)> before = {})
        : writes(std::move(w)), drop(d), beforeEachWrite(std::move(before)) {}
    std::vector<std::string> writes; // each sent with its own write
    bool drop = false;               // close the connection instead
    // Called with the server's socket before each write (a trickling server moves a virtual
    // clock there).
    std::function<void(int fd)> beforeEachWrite;
};

class FakeVci {
  public:
    FakeVci();
    ~FakeVci();
    const std::string& address() const { return address_; }
    bool listening() const { return listenFd_ >= 0; }

    // "" sends no welcome at all.
    void setWelcome(const std::string& line) {
        std::lock_guard<std::mutex> g(m_);
        welcome_ = line;
    }
    // For a line (without LF), or for every line starting with a prefix ending in '*'.
    void on(const std::string& line, Answer a);
    void reply(const std::string& line, const std::string& bytes) {
        on(line, Answer{{bytes}, false});
    }
    void silent(const std::string& line) { on(line, Answer{}); }
    // Lines without a script are answered "100 OK".

    std::vector<std::string> lines() const;
    size_t count(const std::string& line) const;
    bool waitForLine(const std::string& line, size_t times = 1) const;
    unsigned connections() const;
    bool waitForClosed(unsigned n) const; // connections the server saw end

  private:
    void acceptLoop();
    void serve(int fd);
    bool answerFor(const std::string& line, Answer& out) const;
    std::string address_;
    int listenFd_ = -1;
    int wakeFd_[2] = {-1, -1};
    std::thread thread_;
    std::vector<std::thread> clients_;
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    std::string welcome_ = "100 LAN 07 123456 available V12 40\n";
    std::vector<std::pair<std::string, Answer>> answers_;
    std::vector<std::string> lines_;
    unsigned connections_ = 0;
    unsigned closed_ = 0;
    bool stopping_ = false;
};

} // namespace podlink_test
