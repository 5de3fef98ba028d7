// A simulated TP 1.6 control unit on a bus of canbusd: CTp16Server driven by one thread that
// hands in every frame and deadline and sends what the server returns.
#pragma once
#include "canbus/CanBusClient.h"
#include "platform/options.h"
#include "simecu/Tp16Server.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace simecu {

struct Tp16EcuConfig {
    Tp16ServerConfig server;
    Tp16Faults faults;
    std::string bus = "can0";
    std::string socketPath; // empty: $VCI_SIM_DIR/canbusd.sock
};

class CTp16Ecu {
  public:
    explicit CTp16Ecu(const Tp16EcuConfig& config);
    ~CTp16Ecu();
    CTp16Ecu(const CTp16Ecu&) = delete;
    CTp16Ecu& operator=(const CTp16Ecu&) = delete;

    bool start();
    void stop();
    bool running() const { return running_.load(); }
    std::string lastError() const;
    // "simecu ready bus=can0 tp16 setup=200 reply=201 con=741"
    std::string readyLine() const;
    // Anything of the server, under the unit's lock; f must not block.
    template <class F> auto withServer(F&& f) {
        std::lock_guard<std::mutex> lock(m_);
        return f(server_);
    }
    // Sends a disconnect [A8] now.
    void disconnect();

  private:
    void run();
    bool send(const std::vector<canbus::CanFrame>& frames);

    Tp16EcuConfig cfg_;
    mutable std::mutex m_;
    CTp16Server server_;
    canbus::CCanBusClient client_;
    std::thread worker_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopping_{false};
    std::string lastError_;
};

// The options after "--tp16" of the program simecu; false with a message. help (when given) tells
// whether --help was among them.
bool parseTp16CommandLine(const std::vector<std::string>& args, Tp16EcuConfig& out,
                          std::string& error, bool* help = nullptr);
const OPT_tUsage& tp16Usage();

} // namespace simecu
