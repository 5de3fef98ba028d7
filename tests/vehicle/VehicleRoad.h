// The whole road as processes on loopback: canbusd with buses can0 and can1 in a private
// VCI_SIM_DIR, simulated ECUs on can0 (simecu programs, or in-process CSimEcu where a test
// scripts faults), the VCI's command server (simvci), pdufw reaching the bus through the CAN
// driver stand-in and the command server on its port, and the PC-side client on the engine
// link. Shared by the end-to-end tests and the vehicle benchmark, so it
// uses no test framework.
#pragma once
#include "EngineClient.h"

#include "canbus/CanBusClient.h"
#include "dprsim/tl_script.h"
#include "simecu/SimEcu.h"
#include "testkit/ChildProcess.h"
#include "testkit/TempDir.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vtest {

// The world of the PC engine pdufw_win: the simulated dual-port RAM (a dprfw board whose slave
// starts from its boot ROM, controllers on can0 and can1) with its driver's and the Vireo's
// device files, the power library's values, and the engine's folder with pdufw_win, ioPower.so
// and the firmware file.
struct WinEngineSetup {
    std::string folder;               // the engine's folder; empty: dir()/win
    bool card = true;                 // the board and the driver's device file
    std::string personality = "boot"; // what its slave runs from reset
    std::string firmware;             // the bytes of pdufw.frm; empty: the built one
    bool noFirmware = false;
    std::string iopower = "[Channels]\n0=12300\n3=12100\n7=12300\n8=2000\n9=2000\n";
    // The words the booted firmware reports (battery, pin voltage), in mV, set once it runs.
    uint32_t battery = 12600;
    uint32_t pin = 12400;
};

struct BusSetup {
    bool paced = true;
    uint32_t bitrate = 500000;
    bool slcan = false;      // an slcan front on can0, without z/Z acknowledgements
    bool pcap = false;       // canbusd captures can0 and can1 to can0.pcap and can1.pcap in dir()
    bool socketcand = false; // a socketcand front on a free port (socketcandPort())
};

class CVehicleRoad {
  public:
    CVehicleRoad() = default;
    ~CVehicleRoad() { stop(); }
    CVehicleRoad(const CVehicleRoad&) = delete;
    CVehicleRoad& operator=(const CVehicleRoad&) = delete;

    // Each start waits for the ready line of what it started; false with error() set.
    bool startBus(const BusSetup& setup = {});
    bool startEcuProgram(const std::vector<std::string>& args);
    // A peer the project did not write, by absolute path, in the road's environment: 0 once
    // its ready line came, its exit code when it ended before (77: it lacks what it needs),
    // -1 when it did not get ready in time.
    int startPeer(const std::string& path, const std::vector<std::string>& args,
                  const std::string& readyText);
    // An ECU in this process on the road's daemon (socket path filled in).
    simecu::CSimEcu* startEcu(simecu::SimEcuConfig config);
    // simvci on a free port with these arguments (settings directives, see simvci --help).
    bool startCommandServer(const std::vector<std::string>& args = {});
    // Ends simvci and starts it again on the same port with the same arguments.
    bool restartCommandServer();
    bool restartCommandServer(const std::vector<std::string>& args);
    // Waits until simvci's log holds text (each command line is logged as it arrives).
    bool waitForCommandServerLog(const std::string& text, int timeoutMs = 5000);
    std::string commandServerLog() const;
    pid_t commandServerPid() const { return csd_.pid(); }
    uint16_t commandServerPort() const { return csdPort_; }
    // pdufw (after simvci, started here unless a test started it), then the client connected
    // to it (trace texts come along when VEHICLE_TRACE is set). Without connectClient the
    // engine waits for another client (pduhost.so).
    bool startEngine(bool connectClient = true);
    uint16_t enginePort() const { return enginePort_; }
    // Ends pdufw with the signal (SIGKILL: the VCI is gone at once); startEngine starts it
    // again, on a new port.
    void stopEngine(int signal);
    pid_t enginePid() const { return engine_.pid(); }
    // The client leaves the engine and connects again (the engine serves its next client).
    bool reconnectClient();

    // ---- the PC engine pdufw_win ----
    // The board, the device files and the engine's folder (after startBus); the engine's
    // environment is also set in this process, for a pduhost.so that starts the engine itself.
    bool prepareWinEngine(const WinEngineSetup& setup = {});
    const std::string& winFolder() const { return winFolder_; }
    // pdufw_win from its folder, as the Zephra module starts it, and the client connected when
    // asked; false when it did not come to listen (its exit code then: winEngineExit()).
    bool startWinEngine(bool connectClient = true);
    int winEngineExit(int timeoutMs = 30000) { return winEngine_.wait(timeoutMs); }
    void stopWinEngine(int signal) { winEngine_.stop(signal); }
    pid_t winEnginePid() const { return winEngine_.pid(); }
    std::string winEngineLog() const;
    // The board's script (journal, faults, the words it reports); null before prepareWinEngine.
    dprsim::TlScript* quasarScript() { return quasar_.get(); }
    // Stops everything started (a frozen bus is thawed first) and removes the folder; names
    // the processes that did not end with 0 on SIGTERM (empty when all did).
    std::string stop();

    // Freezes / thaws the bus daemon: while frozen nothing is carried or confirmed.
    void freezeBus(bool frozen);
    // A participant of the bus that sees every frame with its bus timestamp.
    bool joinBus(canbus::CCanBusClient& client, const std::string& bus = "can0");

    const std::string& error() const { return error_; }
    // The logs of every process started, for failure messages.
    std::string logs() const;
    const std::string& dir() const { return dir_; }
    std::string socketPath() const { return dir_ + "/canbusd.sock"; }
    uint16_t slcanPort() const { return slcanPort_; }
    uint16_t socketcandPort() const { return socketcandPort_; }
    const BusSetup& bus() const { return setup_; }

    // ---- the engine link ----
    // Sends a command that ends with an acknowledge for hCoP; the codes of its ERR messages.
    std::vector<int> command(const Bytes& msg, uint32_t hCoP, int timeoutMs = 3000);
    // Opens an ISO 15765 link and gives it its sets and URID table; false with error().
    bool openIsoLink(uint8_t link, const Bytes& altl, const std::vector<Bytes>& urids);
    // Sends a primitive and collects everything up to its acknowledge (or the time-out).
    std::vector<EngineMsg> primitive(const CopRequest& request, int timeoutMs = 5000);
    // Everything up to the acknowledge of a primitive already sent.
    std::vector<EngineMsg> untilAck(uint32_t hCoP, int timeoutMs = 5000);

    CEngineClient pc;

  private:
    bool fail(const std::string& why);
    bool startChild(testkit::CChildProcess& child, const std::string& path,
                    const std::vector<std::string>& args, const std::string& logName,
                    const std::string& readyText, std::map<std::string, std::string> env = {});
    void printTrace(const EngineMsg& m) const;

    BusSetup setup_;
    std::unique_ptr<testkit::CTempDir> tmp_;
    std::string dir_;
    std::string error_;
    uint16_t slcanPort_ = 0;
    uint16_t socketcandPort_ = 0;
    bool frozen_ = false;
    bool trace_ = false;
    testkit::CChildProcess bus_, engine_, csd_, winEngine_, board_;
    std::string winFolder_;
    std::unique_ptr<dprsim::TlScript> quasar_;
    WinEngineSetup winSetup_;
    uint16_t csdPort_ = 0;
    uint16_t enginePort_ = 0;
    std::vector<std::string> csdArgs_;
    int csdStarts_ = 0;
    std::vector<std::unique_ptr<testkit::CChildProcess>> ecuPrograms_; // and peers
    std::vector<std::unique_ptr<simecu::CSimEcu>> ecus_;
    std::vector<std::string> logFiles_;
};

// ---- ComParam blocks and URID records (wire order) ----

// The application set and the transport set of an ISO 15765 link, engine defaults.
Bytes isoAltl();
// The sets of a link that wastes no time of its own: no P3 gap, FC at once, BS 0, STmin 0, and
// no separation of its own where the ECU's FC asks for none (CP_Cs).
Bytes fastIsoAltl();
// An application set followed by a transport set, as a link's ComParam block begins.
Bytes joinSets(const uint8_t* al, size_t alSize, const uint8_t* tl, size_t tlSize);
// Changes a field of the application set / the transport set within such a block.
void setAl(Bytes* block, size_t alOfs, size_t width, uint32_t value);
void setTl(Bytes* block, size_t tlOfs, size_t width, uint32_t value);
// A URID record: normal addressing, 11-bit identifiers, no UUDT identifier.
Bytes uridRecord(uint32_t urid, uint32_t reqId, uint32_t respId);
// The bytes as simecu's options spell them: two upper-case hex digits each, no gaps.
std::string hexText(const Bytes& b);

// ---- reading what came back ----

// The codes of the VCI_CMD_ERR messages among msgs, in order.
std::vector<int> errCodes(const std::vector<EngineMsg>& msgs);
// The first VCI_CMD_ERR with this code, or null.
const EngineMsg* findErr(const std::vector<EngineMsg>& msgs, int code);
std::vector<EngineMsg> responses(const std::vector<EngineMsg>& msgs);
Bytes rspData(const EngineMsg& m);
// Frames received by a bus participant until it has been quiet for quietMs (or maxMs passed).
std::vector<canbus::CanFrame> busFrames(canbus::CCanBusClient& client, int quietMs,
                                        int maxMs = 20000);
// Frames of one identifier.
std::vector<canbus::CanFrame> framesOf(const std::vector<canbus::CanFrame>& frames, uint32_t id);

} // namespace vtest
