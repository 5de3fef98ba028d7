// A simulated Petrel or Condor slave on loopback: its control port (challenge and the check of
// the IDEA answer under the key of its settings, server and BIOS versions, code downloads,
// enter-diagnosis with restarts, keep-alives, closes) and, once the PC enters diagnosis, one
// data port per module at the data-port base the PC names, each carrying the simulated
// slave-link firmware (slavelinksim) in acknowledged frames.
//
// A complete server download makes the image's version (version x 100 + build byte of its
// header) the server version; a complete BIOS download makes it the BIOS version and restarts
// the slave: its connections close. Scripted faults, each taken once by the request or frame it
// names:
//   code:REQ     the reply to REQ carries the wrong code (REQ + 0x4001)
//   undefined:REQ  the reply carries 0x3FFF
//   short:REQ    the reply's length field is 2 (and nothing follows)
//   long:REQ:N   the reply's length field is N, with N - 4 payload bytes (the real reply first)
//   silent:REQ   no reply
//   ack:N        the next data frame acknowledges N bytes
//   frame:N      the next data frame carries N bytes (of 0xEE)
//   data-silent  the data ports stop answering
// Events go to the event sink as lines ("control connected", "challenge", "logon accepted",
// "logon refused", "server version", "server chunk flags=F bytes=N", "server loaded version=V
// bytes=N", "bios ...", "enter diagnosis base=B delay=D modules=M", "rebooting", "restart",
// "keep-alive", "close control", "close data", "undefined 0xREQ", "data connected module=I",
// "frame module=I n=N ack=A" with frame logging); never the challenge or the answer.
#pragma once
#include "slavelinksim/slave_link.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace petrelsim {

struct Fault {
    // The control faults first, up to Silent.
    enum Kind { WrongCode, Undefined, ShortLength, LongLength, Silent, Ack, Frame, DataSilent };
    Kind kind;
    uint16_t request = 0; // control faults
    uint32_t value = 0;   // LongLength: the length field; Ack, Frame: the value
};

// "code:0x4033", "ack:9999", "data-silent", ...; false for a text that names none.
bool parseFault(const std::string& text, Fault* fault);

struct PetrelConfig {
    uint8_t key[16] = {};
    uint16_t enterDiagWord = 0;
    std::string address = "127.0.0.1";
    uint16_t controlPort = 0; // 0: any free port (controlPort() tells)
    uint32_t serverVersion = 40000;
    uint32_t biosVersion = 12000;
    bool condor = false; // the server version carries bit 30
    uint16_t modules = 2;
    uint32_t reboots = 0; // enter-diagnosis answers kRebooting this often first
    bool logFrames = false;
    std::vector<Fault> faults;
    slsim::SlaveConfig slave;
};

// The event sink is called from the slave's threads (one at a time per port, several ports at
// once).
class PetrelSlave {
  public:
    using EventSink = std::function<void(const std::string&)>;
    PetrelSlave(PetrelConfig config, EventSink events);
    ~PetrelSlave();
    PetrelSlave(const PetrelSlave&) = delete;
    PetrelSlave& operator=(const PetrelSlave&) = delete;

    // Listens on the control port: false with `error` when it cannot.
    bool start(std::string& error);
    void stop();
    uint16_t controlPort() const { return controlPort_; }
    // The slave-link firmware of module i (null before the module's data port opened); it goes
    // when the slave restarts or stops.
    slsim::SlaveLink* module(size_t i);
    // Opens `count` data ports from `base` on as the enter-diagnosis request does (for a
    // benchmark that skips the logon); the ports the slave has now.
    size_t openDataPorts(uint16_t base, uint16_t count);

  private:
    struct DataPort;
    void controlLoop();
    void serveControl(int fd);
    bool handleRequest(int fd, uint16_t code, const std::vector<uint8_t>& payload);
    bool reply(int fd, uint16_t request, const std::vector<uint8_t>& payload);
    void dataLoop(DataPort* port);
    void serveData(DataPort* port, int fd);
    void restart();
    // The first scripted fault of the request (a control fault) or of the kind, removed.
    bool takeControlFault(uint16_t request, Fault* out);
    bool takeDataFault(Fault::Kind kind, Fault* out);
    bool takeFirst(const std::function<bool(const Fault&)>& matches, Fault* out);
    void say(const std::string& line);

    PetrelConfig config_;
    EventSink events_;
    std::mutex mutex_; // the configuration's versions and faults, the data ports
    std::atomic<bool> stopping_{false};
    std::atomic<bool> dataSilent_{false};
    int listener_ = -1;
    uint16_t controlPort_ = 0;
    std::atomic<int> controlFd_{-1};
    std::thread control_;
    std::vector<std::unique_ptr<DataPort>> data_;
    uint8_t challenge_[8] = {};
    std::vector<uint8_t> image_; // the download under way
};

} // namespace petrelsim
