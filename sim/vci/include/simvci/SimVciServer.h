// A simulated command server of the VCI: it accepts TCP connections on a 127.0.0.x address,
// greets each with the welcome line, answers command lines from an open command table
// (built-in rows, handlers added by the caller, scripted replies and delays per command), ends
// a connection on "CONN CLOSE", drops one that sent no command line for more than the idle
// time, and logs every command line it received. Time comes from an injectable clock.
#pragma once
#include "vcicmd/CommandLine.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace simvci {

using ClockMs = std::function<uint64_t()>;

// What the server does with one command line instead of its table entry.
struct ScriptedReply {
    std::string bytes;    // sent exactly as they stand (lines with their LF, or not); empty:
                          // the table's reply
    uint32_t delayMs = 0; // on the server's clock, after the replies before it
    bool silent = false;  // no reply at all
    bool drop = false;    // the connection is closed instead of answered
    size_t splitAt = 0; // above 0: the bytes go out in two writes, split here, kSplitPauseMs apart
    uint32_t trickleMs = 0; // above 0: the bytes go out one a write, this far apart
};

// The pause between the two writes of a split reply, on the server's clock.
constexpr uint32_t kSplitPauseMs = 20;

struct SimVciConfig {
    std::string bindAddress = "127.0.0.1"; // 127.x.y.z; "any": a free one, named by readyLine()
    uint16_t port = 4349;                  // 0: any free port
    std::string welcome = "100 LAN 07 123456 available V12 40\n"; // empty: none is sent
    // CONN ATTACH reserves the VCI for one connection; GETSTATUS, READINFO and KEEPALIVE answer
    // from that state instead of the table.
    bool connState = false;
    // A connection whose last command line (or welcome) is more than this old, counted in
    // whole seconds, is dropped.
    uint32_t idleTimeoutMs = 30000;
    std::map<std::string, long> voltagesMv; // pin name -> mV, over the defaults
    // FILE EXTRACT of an existing archive cuts the connection and answers nothing, as a VCI
    // that restarts to install it.
    bool extractDrops = false;
    // Above 0: the self-test progress server on this port of the same address, answering each
    // "PS?" with the next of selfTestAnswers (the last repeats).
    uint16_t selfTestPort = 0;
    std::vector<std::string> selfTestAnswers = {"PS=37", "END"};
    // Answers WHO-IS requests with I-AM datagrams built from the welcome line.
    bool discovery = false;
    // The ports: multicast LAN, WLAN, broadcast request LAN, WLAN, broadcast answer LAN, WLAN.
    uint16_t discoveryPorts[6] = {4011, 4012, 4009, 4010, 4007, 4008};
    int discoveryRepeat = 1; // each answer sent this often
    int discoveryFlood = 0;  // answers of VCIs that do not exist behind each own answer
    // Called on the responder's thread with every request read.
    std::function<void(const std::string&)> onDiscoveryRequest;
    ClockMs clock; // empty: the platform's monotonic clock

    // The attach handshake's key file (vcicmd/AuthKeys.h); empty: the one of the
    // application-data folder. SECURITY AUTH RESULT answers 290 unless the key matches.
    std::string authKeyFile;
    // Without WLAN, "WLAN GETMACADDR" answers 000000000000.
    bool wlan = true;
    // Programs of user tasks by name (UTASK START); "pdufw" defaults to the engine built beside
    // this program. They get PDUFW_BIND (the VCI's address), PDUFW_PORT (pdufwPort),
    // PDUFW_CSD_HOST and PDUFW_CSD_PORT (this server) in their environment.
    std::map<std::string, std::vector<std::string>> tasks;
    // Tasks whose start is answered once they listen on this port of the VCI's address.
    std::map<std::string, uint16_t> taskPorts;
    uint16_t pdufwPort = 0;
    // UTASK START of this task runs the self-test: the progress server starts its answers
    // again and selfTestLog is written as "LOGFILE.001" into the connection's folder.
    std::string selfTestTask = "selfDiag";
    // Lines of a code and its text, as the VCI's self-test writes them.
    // (A line of three characters or fewer carries no code.)
    std::string selfTestLog = "1 V12.4.0\n6 123456\n7 2026-12-17 12:00:00\n10 Selftest\n2 tests\n"
                              "4 01\n5001 LAN interface\n5 0 passed\n"
                              "4 02\n5001 WLAN card test\n5005 link <up> & stable\n"
                              "5 0 passed\n3 passed\n";
    // "/cyclic_0.log" up to this count less one on the file system from the start.
    int cyclicLogs = 0;
    // Further files on the file system from the start: absolute path -> content.
    std::map<std::string, std::string> files;
    // Called after a restart (LAN or WLAN COMMIT, LAN CLEAR, EXTRACT that drops) with the ready
    // line of the address the VCI listens on afterwards.
    std::function<void(const std::string&)> onRestart;
};

struct LoggedCommand {
    uint64_t atMs = 0; // server clock when the line was complete
    unsigned connection = 0;
    std::string line; // without its LF
};

enum class ConnectionEvent { Opened, Closed, ClosedByClient, Dropped };
const char* connectionEventText(ConnectionEvent e);

// Reply lines for one command of the table (built with vcicmd::formatReply). Runs on the
// server thread under the server's lock: it must not call the server.
using CommandHandler = std::function<std::string(const vcicmd::CommandLine& command)>;

class CSimVciServer {
  public:
    explicit CSimVciServer(SimVciConfig config = {});
    ~CSimVciServer();
    CSimVciServer(const CSimVciServer&) = delete;
    CSimVciServer& operator=(const CSimVciServer&) = delete;

    // Binds and starts the server thread; false with lastError() (a bad address, a port in use,
    // an unreadable key file).
    bool start();
    // Closes every connection and the listener. Safe to call twice.
    void stop();
    bool running() const;
    const std::string& lastError() const;
    uint16_t port() const;
    // "simvci ready address=127.0.0.1 port=N"
    std::string readyLine() const;

    // ---- the command table ----
    // A handler for "GROUP SUB"; replaces a built-in row.
    void setHandler(const std::string& key, CommandHandler handler);
    // A reply for one exact command line (without LF), or for every line of "GROUP SUB";
    // an exact line wins. Stays until cleared.
    void script(const std::string& lineOrKey, ScriptedReply reply);
    void clearScripts();
    void setVoltage(const std::string& pin, long mV);

    // ---- observation ----
    std::vector<LoggedCommand> commands() const;
    // How often this exact line was received.
    size_t count(const std::string& line) const;
    // Waits until the line was received `times` times; false on time-out.
    bool waitForCommand(const std::string& line, size_t times = 1, int timeoutMs = 5000) const;
    size_t events(ConnectionEvent e) const;
    bool waitForEvent(ConnectionEvent e, size_t times = 1, int timeoutMs = 5000) const;
    size_t openConnections() const;
    // The bytes of a file of the simulated file system ("/dir/name"); false when there is none.
    bool fileBytes(const std::string& absolutePath, std::string& out) const;
    // Called on the server thread for every command line and connection event (programs print);
    // set before start().
    void setObservers(std::function<void(const LoggedCommand&)> onCommand,
                      std::function<void(unsigned, ConnectionEvent)> onEvent);

  private:
    class CImpl;
    std::unique_ptr<CImpl> impl_;
};

// The escapes of scripted replies in settings and on the command line: \n, \r, \t, \\, \xHH.
bool unescapeText(const std::string& in, std::string& out);
// Non-printable bytes as \xHH, for logs.
std::string escapeText(const std::string& in);

} // namespace simvci
