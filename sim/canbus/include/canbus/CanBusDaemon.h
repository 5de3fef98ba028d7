// The simulated CAN bus daemon, runnable in-process: start() binds every socket and starts one
// thread that serves all buses; stop() ends it. The program canbusd wraps it.
//
// Participants join a bus over the Unix socket (CCanBusClient), over slcan on a loopback TCP
// port bound to one bus, or over socketcand's raw mode on a loopback TCP port for all buses.
// Each frame goes to every other participant of its bus and is confirmed to its sender; the pcap
// capture of a bus sees each frame once. A participant that leaves (even with a frame on the bus)
// takes nothing else down.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace canbus {

struct CanBusSpec {
    std::string name;
    uint32_t bitrate = 500000;
};

struct CanBusDaemonOptions {
    std::vector<CanBusSpec> buses;
    bool paced = true;      // false: frames take no bus time (fast tests)
    std::string socketPath; // empty: $VCI_SIM_DIR/canbusd.sock
    std::vector<std::pair<std::string, uint16_t>> slcanPorts;   // bus, port (0: any free)
    int socketcandPort = -1;                                    // -1 off, 0 any free
    std::vector<std::pair<std::string, std::string>> pcapFiles; // bus, file
    bool slcanAck = true;    // "z"/"Z" after each slcan frame sent
    uint16_t txWindow = 64;  // frames a participant may have waiting or on the bus
    uint16_t rxQueue = 1024; // frames kept for a slow reader before they are dropped
    size_t maxParticipants = 256;
};

class CCanBusDaemon {
  public:
    static constexpr uint32_t kMinBitrate = 1000;
    static constexpr uint32_t kMaxBitrate = 1000000;

    CCanBusDaemon();
    ~CCanBusDaemon();
    CCanBusDaemon(const CCanBusDaemon&) = delete;
    CCanBusDaemon& operator=(const CCanBusDaemon&) = delete;

    // false with lastError() when an option is bad or a socket cannot be bound.
    bool start(const CanBusDaemonOptions& options);
    // Closes every connection, the captures and removes the socket file. Safe to call twice.
    void stop();
    bool running() const;
    const std::string& lastError() const;

    const std::string& socketPath() const;
    // The bound port of the first slcan front of the bus (0 if it has none).
    uint16_t slcanPort(std::string_view bus) const;
    std::vector<std::pair<std::string, uint16_t>> slcanPorts() const;
    uint16_t socketcandPort() const; // 0 when off
    // "canbusd ready socket=PATH buses=can0:500000,... slcan=can0:PORT,... socketcand=PORT"
    std::string readyLine() const;

  private:
    class CImpl;
    std::unique_ptr<CImpl> impl_;
};

} // namespace canbus
