// The self-test progress server of a simulated VCI (TCP 4002): every "PS?" is answered with the
// next of its answers ("PS=37", "END", ...), the last one repeating; after "END" the connection
// is closed.
#pragma once
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace simvci {

class CSelfTestServer {
  public:
    CSelfTestServer(std::vector<std::string> answers) : answers_(std::move(answers)) {}
    ~CSelfTestServer() { stop(); }
    // false with errno when the address or port cannot be bound.
    bool start(const std::string& address, uint16_t port);
    void stop();
    // A new self-test: the answers start again from the first.
    void rewind() { next_ = 0; }

  private:
    void serve();
    std::vector<std::string> answers_;
    std::atomic<size_t> next_{0};
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

} // namespace simvci
