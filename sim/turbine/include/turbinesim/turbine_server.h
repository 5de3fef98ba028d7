// The engine board's sockets: the control port (one connection at a time; a closed one makes
// room for the next), the debug port (a client that sends its byte gets the board's debug text)
// and the script socket (a Unix socket: one line in, one line back, turbine_board.h). Each runs
// on a thread of its own until stop().
#pragma once
#include "turbinesim/turbine_board.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace turbsim {

struct ServerConfig {
    std::string address = "127.0.0.1";
    uint16_t controlPort = ebwire::kControlPort; // 0: any free port
    uint16_t debugPort = ebwire::kDebugPort;     // 0: any free port
    std::string scriptPath;                      // "": no script socket
};

class CTurbineServer {
  public:
    explicit CTurbineServer(CTurbineBoard& board) : board_(board) {}
    ~CTurbineServer() { stop(); }
    CTurbineServer(const CTurbineServer&) = delete;
    CTurbineServer& operator=(const CTurbineServer&) = delete;

    // Listens on every socket and starts the threads; false with `error` when one cannot listen.
    bool start(const ServerConfig& config, std::string& error);
    void stop();
    uint16_t controlPort() const { return controlPort_; }
    uint16_t debugPort() const { return debugPort_; }

  private:
    void controlLoop();
    void debugLoop();
    void scriptLoop();
    void serveControl(int fd);
    bool perform(int fd, const Action& action);

    CTurbineBoard& board_;
    std::atomic<bool> stopping_{false};
    int controlListen_ = -1, debugListen_ = -1, scriptListen_ = -1;
    uint16_t controlPort_ = 0, debugPort_ = 0;
    std::string scriptPath_;
    std::thread control_, debug_, script_;
};

} // namespace turbsim
