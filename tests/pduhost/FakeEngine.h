// A scripted engine on a loopback port: it accepts the chunk channel of one client at a time,
// records every message and answers each by a handler (by default as an engine at rest does:
// acknowledges, IOCTL results, one echoing response per primitive).
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "qclchunk/qclComm.h"

namespace vtest {

using Msg = std::vector<uint8_t>;

struct Reply {
    Msg msg;
    int delayMs = 0; // before this reply is sent
};

class CFakeEngine {
  public:
    using Handler = std::function<std::vector<Reply>(const Msg& msg)>;

    CFakeEngine();
    ~CFakeEngine();
    bool start();
    void stop();
    uint16_t port() const { return port_; }
    void setHandler(Handler h);
    void send(const Msg& msg);
    std::vector<Msg> received();
    // Waits until a received message has this command byte (and count of them).
    bool waitForCommand(uint8_t cmd, size_t count = 1, int timeoutMs = 5000);

    static std::vector<Reply> defaultReplies(const Msg& msg);
    static Msg err(uint8_t link, uint32_t hCoP, uint16_t code, uint32_t timestamp = 1000);
    static Msg rsp(uint8_t link, uint32_t hCoP, const Msg& data, uint8_t headerLength = 4);
    static Msg ior(uint8_t link, uint8_t code, uint32_t r1, uint32_t r2 = 0);

  private:
    void run();

    CSocket server_{};
    CSocket channel_{};
    std::mutex m_;
    std::mutex sendMutex_;
    Handler handler_;
    std::vector<Msg> received_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    uint16_t port_ = 0;
};

} // namespace vtest
