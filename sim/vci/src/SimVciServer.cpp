/*
 * Simulates the VCI's line-based command server on loopback addresses. One server thread polls the
 * sockets: receive() cuts the input into lines, command() looks up a script or handler and queues
 * replies with due times, timeStep() moves due ones to the output and flush() sends them. Callers
 * on other threads set scripts and read the log, counters and files under one mutex, with a
 * condition variable for waiting. Some commands request a restart, which brings listener and
 * discovery back before the connections are cut. Observers belong in place before start(), and
 * stop() comes from another thread than the server's.
 */
#include "simvci/SimVciServer.h"

#include "AuthCheck.h"
#include "CommandReply.h"
#include "ConnState.h"
#include "DefaultCommands.h"
#include "DeviceState.h"
#include "DiscoveryResponder.h"
#include "SelfTestServer.h"
#include "TaskRunner.h"

#include "platform/clock.h"
#include "platform/net.h"
#include "platform/paths.h"
#include "vcicmd/AuthKeys.h"
#include "vcicmd/Base64.h"
#include "vcicmd/ReplyCodes.h"
#include "vcicmd/ReplyLine.h"
#include "vcicmd/Welcome.h"
#include "vcicmd/VoltagePins.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/stat.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace simvci {

namespace {

// The longest command line the server keeps; a longer one is answered with an error and
// skipped up to its LF.
constexpr size_t kMaxLineBytes = vcicmd::kMaxCommandChars + 1;
// How often the server thread looks at its clock when nothing arrives.
constexpr int kPollSliceMs = 10;
// How long a command waits for logged discovery requests that arrived but were not read yet.
constexpr int kSettleDiscoveryMs = 1000;
// How long the start of the engine waits for it to listen on its port.
constexpr uint32_t kTaskListenMs = 10000;

bool loopbackHost(const std::string& address, in_addr* out) {
    if (inet_pton(AF_INET, address.c_str(), out) != 1) return false;
    uint32_t a = ntohl(out->s_addr);
    return (a >> 24) == 127 && (a & 0xFF) != 0 && (a & 0xFF) != 255;
}

// Binds a listener to `address` and `port`; -1 with errno when that fails.
int bindListener(in_addr address, uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    plat::setReuseAddr(fd);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr = address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 16) != 0) {
        // Keeps the error of bind() or listen() for the caller's message, since close() may change
        // errno.
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

// A loopback address 127.x.y.z on which nothing listens on `port` yet: many servers on the
// same port, one per address, as VCIs on a network.
int bindFreeLoopback(uint16_t port, std::string& chosen) {
    std::random_device rd;
    std::mt19937 rng(rd());
    for (int attempt = 0; attempt < 500; ++attempt) {
        const uint32_t a = 0x7F000000u | (uint32_t(rng() % 254 + 1) << 16) |
                           (uint32_t(rng() % 256) << 8) | uint32_t(rng() % 254 + 1);
        in_addr addr{htonl(a)};
        int fd = bindListener(addr, port);
        if (fd >= 0) {
            char text[INET_ADDRSTRLEN];
            chosen = inet_ntop(AF_INET, &addr, text, sizeof text);
            return fd;
        }
    }
    return -1;
}

// One piece of output with its time. A command can queue several; only the last of them carries
// drop or close, so the pieces before it are handled first.
struct PendingReply {
    uint64_t dueMs = 0;
    std::string bytes;
    bool drop = false;
    bool close = false; // after "CONN CLOSE": closed once the reply is out
};

// The state of one connection, used by the server thread. An fd of -1 marks a closed session that
// stays in the vector until serve() removes it, so indexes hold during a pass.
struct Session {
    unsigned id = 0;
    int fd = -1;
    std::string in;
    bool skipping = false; // inside an over-long line
    // Bytes already due that the socket has not taken yet; what is not due waits in pending.
    std::string out;
    std::deque<PendingReply> pending;
    // Set by accept() and command(); the idle timeout counts from here.
    uint64_t lastCommandMs = 0;
    bool closeAfterOutput = false;
    bool restartOnClose = false; // a COMMIT waits for the end of this connection
    // Inside FILE UPLOAD: the lines that follow are the file's, up to the one without '-'.
    bool uploading = false;
    // A line of this upload was refused: the rest is read without being decoded, and nothing is
    // stored.
    bool uploadBad = false;
    std::string uploadName;
    std::string uploadBytes;
};

} // namespace

const char* connectionEventText(ConnectionEvent e) {
    switch (e) {
    case ConnectionEvent::Opened:
        return "opened";
    case ConnectionEvent::Closed:
        return "closed";
    case ConnectionEvent::ClosedByClient:
        return "closed by the client";
    case ConnectionEvent::Dropped:
        return "dropped";
    }
    return "?";
}

// Sockets and sessions belong to the server thread; m guards what callers share with it. The mutex
// is not recursive: handlers run with it held and must not call anything that takes it, while
// closeSession(), note() and startDiscovery() take it themselves and must be called without it.
class CSimVciServer::CImpl {
  public:
    explicit CImpl(SimVciConfig c) : config(std::move(c)) {
        // Every due time and timeout comes from this clock, so a caller can supply one of its own
        // and decide how time passes.
        if (!config.clock) config.clock = [] { return plat::monoMs(); };
        for (const auto& [pin, mv] : defaultVoltagesMv())
            voltages[pin] = mv;
        // Laid over the defaults pin by pin: a configured pin replaces its default and the others
        // keep theirs.
        for (const auto& [pin, mv] : config.voltagesMv)
            voltages[pin] = mv;
        // The table comes first because later assignments to the same key replace its fixed
        // replies. Moving this loop down would undo the handlers that work on real state.
        for (const CommandRow& row : defaultCommandRows()) {
            std::string reply = okReply(row.reply);
            handlers[row.key] = [reply](const vcicmd::CommandLine&) { return reply; };
        }
        handlers["PM GETVOLTAGE"] = [this](const vcicmd::CommandLine& c) { return voltage(c); };
        device.extractDrops = config.extractDrops;
        // currentSession is read when the handler runs, not captured here: command() sets it just
        // before the call.
        for (const char* sub : {"PWD", "CHDIR", "MKDIR", "RMDIR", "DELETE", "LIST", "DOWNLOAD",
                                "VERIFY", "GETSPACE", "VERSION"})
            handlers[std::string("FILE ") + sub] = [this](const vcicmd::CommandLine& c) {
                return device.fileCommand(currentSession, c);
            };
        for (const char* key :
             {"LAN GETIPADDR",      "LAN SETIPADDR",          "LAN GETGATEWAY",
              "LAN SETGATEWAY",     "LAN GETMACADDR",         "WLAN GETIPADDR",
              "WLAN SETIPADDR",     "WLAN GETGATEWAY",        "WLAN SETGATEWAY",
              "WLAN GETESSID",      "WLAN SETESSID",          "WLAN GETMODE",
              "WLAN SETMODE",       "WLAN GETREGION",         "WLAN SETREGION",
              "WLAN GETFREQUENCY",  "WLAN SETFREQUENCY",      "WLAN SETWEPKEY",
              "WLAN SETWPA2PSK",    "SYSTEM GETNAME",         "SYSTEM SETNAME",
              "SYSTEM GETFLAG",     "SYSTEM SETFLAG",         "SYSTEM GETCASTMODE",
              "SYSTEM SETCASTMODE", "SYSTEM GETBUTTONSTATUS", "SYSTEM GETHWINFO",
              "PM GETPOWERSTATUS"})
            handlers[key] = [this](const vcicmd::CommandLine& c) { return device.valueCommand(c); };
        // Replaces the plain entry from the list above, as logicalNumber() must know that the name
        // was set by a command.
        handlers["SYSTEM SETNAME"] = [this](const vcicmd::CommandLine& c) {
            named = true;
            return device.valueCommand(c);
        };
        for (const char* key :
             {"WLAN SELECTKEY", "SYSTEM SETLANGUAGE", "SYSTEM CHECKLANGUAGE", "SYSTEM SETMODE",
              "SYSTEM SETLEDRUNMODE", "SYSTEM BLOCKDISPLAY", "SYSTEM ANALYZE",
              "SYSTEM FACTORYDEFAULTS", "SECURITY LOCK", "MACRO KEYFINDER"})
            handlers[key] = [](const vcicmd::CommandLine&) { return okReply(""); };
        handlers["SECURITY AUTH"] = [this](const vcicmd::CommandLine& c) {
            return auth.command(currentSession, c);
        };
        handlers["WLAN CLEAR"] = [this](const vcicmd::CommandLine&) {
            device.clearWlan();
            return okReply("");
        };
        // Has to stand after the value commands, whose entry for this key it replaces.
        if (!config.wlan)
            handlers["WLAN GETMACADDR"] = [](const vcicmd::CommandLine&) {
                return okReply("000000000000");
            };
        // Settings that take effect with a restart of the VCI: unanswered, and the VCI restarts
        // once the client gave the connection up.
        for (const char* key : {"LAN COMMIT", "LAN CLEAR", "WLAN COMMIT"})
            handlers[key] = [this](const vcicmd::CommandLine&) {
                // The handler only raises the flag. command() reads and clears it before it
                // releases the lock, so it cannot reach another command.
                restartRequested = true;
                return okReply("");
            };
        for (const char* sub : {"START", "STARTDETACHED"})
            handlers[std::string("UTASK ") + sub] = [this](const vcicmd::CommandLine& c) {
                return startTask(c);
            };
        handlers["UTASK STOP"] = [this](const vcicmd::CommandLine&) {
            tasks.stop();
            return okReply("");
        };
        handlers["ANALYSE NETWORK"] = [this](const vcicmd::CommandLine& c) {
            device.putFile("/_system/log/nwAnalysis.log",
                           "network analysis level " + (c.args.empty() ? "0" : c.args[0]) +
                               "\nLAN " + config.bindAddress + " link up\n");
            return okReply("");
        };
        handlers["ANALYSE LOGMBCASTS"] = [this](const vcicmd::CommandLine& c) {
            // Anything but a first argument of "1", including no argument, turns the logging off.
            logDiscovery = !c.args.empty() && c.args[0] == "1";
            return okReply("");
        };
        handlers["ANALYSE PING"] = [this](const vcicmd::CommandLine& c) { return ping(c); };
        // The VCI's own discovery answer, as a remote VCI is asked for it.
        handlers["CONN GETMCINFO"] = [this](const vcicmd::CommandLine&) {
            return okReply("Podlink I-AM 0 " + iAmFields());
        };
        for (const auto& [path, bytes] : config.files)
            device.putFile(path, bytes);
        for (int i = 0; i < config.cyclicLogs; ++i)
            device.putFile("/cyclic_" + std::to_string(i) + ".log",
                           "cyclic log " + std::to_string(i) + "\n");
        // Without connState these keys keep what the default table gives them, or are answered as
        // unknown commands.
        if (config.connState)
            for (const char* sub : {"ATTACH", "REATTACH", "GETSTATUS", "RESETSTATUS", "STOREINFO",
                                    "READINFO", "KEEPALIVE", "CLOSETHREAD"})
                handlers[std::string("CONN ") + sub] = [this](const vcicmd::CommandLine& c) {
                    return connState.command(currentSession, c);
                };
    }

    // Called with the lock held.
    std::string voltage(const vcicmd::CommandLine& c) {
        if (c.args.empty() || c.args.size() > 2)
            return errorReply(vcicmd::RC_WRONG_PARAMETER_COUNT);
        if (c.args.size() == 2 && c.args[1] != "BLOCKING")
            return errorReply(vcicmd::RC_INVALID_PARAMETER);
        if (vcicmd::voltagePinIndex(c.args[0]) < 0) return errorReply(vcicmd::RC_INVALID_PARAMETER);
        // A pin that is known but has no voltage set reads as 0; an unknown name was refused
        // above.
        auto it = voltages.find(c.args[0]);
        return vcicmd::formatReply(vcicmd::RC_OK,
                                   std::to_string(it == voltages.end() ? 0 : it->second));
    }

    // Called with the lock held. Loopback hosts answer every echo, any other none.
    std::string ping(const vcicmd::CommandLine& c) {
        if (c.args.size() != 2) return errorReply(vcicmd::RC_WRONG_PARAMETER_COUNT);
        // Text that is not a number becomes 0 and is refused by the range test, which also limits
        // the log to 60 echo lines.
        const int count = std::atoi(c.args[1].c_str());
        if (count < 1 || count > 60) return errorReply(vcicmd::RC_INVALID_PARAMETER);
        in_addr a{};
        const bool answers = loopbackHost(c.args[0], &a) || c.args[0] == "127.0.0.1";
        const int received = answers ? count : 0;
        std::string log = "PING " + c.args[0] + "\n";
        for (int i = 0; i < received; ++i)
            log += "64 bytes from " + c.args[0] + ": icmp_seq=" + std::to_string(i + 1) +
                   " time=0.1 ms\n";
        log += std::to_string(count) + " packets transmitted, " + std::to_string(received) +
               " received\n";
        device.putFile("/_system/log/ping.log", log);
        return vcicmd::formatReply(vcicmd::RC_OK,
                                   std::to_string(count) + " " + std::to_string(received));
    }

    // Called with the lock held.
    std::string startTask(const vcicmd::CommandLine& c) {
        const std::string name = c.args.empty() ? "" : c.args[0];
        if (name == config.selfTestTask) {
            // A new self-test starts its progress over, but only where the progress server is
            // configured; the log file is made either way.
            if (selfTest) selfTest->rewind();
            device.storeFile(currentSession, "LOGFILE.001", config.selfTestLog);
            return okReply("");
        }
        // A task without a program stands for an application that runs on its own.
        if (!tasks.knows(name)) return okReply("");
        // Tells the program where to reach this server. boundPort is passed and not config.port,
        // which may be 0.
        const std::map<std::string, std::string> env = {
            {"PDUFW_BIND", config.bindAddress},
            {"PDUFW_PORT", std::to_string(config.pdufwPort)},
            {"PDUFW_CSD_HOST", config.bindAddress},
            {"PDUFW_CSD_PORT", std::to_string(boundPort)}};
        if (!tasks.start(name, env)) return errorReply(242);
        // The engine answers its client from the moment its start is answered.
        if (name == "pdufw" && config.pdufwPort != 0 &&
            !tasks.waitUntilListening(config.bindAddress, config.pdufwPort, kTaskListenMs))
            return errorReply(242);
        // Applies to "pdufw" as well: with an entry here it must pass both waits, each with its
        // own time limit.
        if (auto it = config.taskPorts.find(name);
            it != config.taskPorts.end() &&
            !tasks.waitUntilListening(config.bindAddress, it->second, kTaskListenMs))
            return errorReply(242);
        return okReply("pid " + std::to_string(tasks.pid()));
    }

    bool loadKeys() {
        // A configured file takes precedence over the default path.
        const std::string path =
            config.authKeyFile.empty() ? vcicmd::authKeyFilePath() : config.authKeyFile;
        vcicmd::AuthKeys keys;
        if (!vcicmd::loadAuthKeys(path, keys, error)) return false;
        vcicmd::Welcome w;
        vcicmd::parseWelcome(config.welcome, w);
        // A welcome line without the serial number: the one SYSTEM GETSERIALNUMBER tells.
        std::string serial = w.serial;
        // The empty() test makes the first matching row win and leaves a serial from the welcome
        // line untouched.
        for (const CommandRow& row : defaultCommandRows())
            if (serial.empty() && row.key == std::string("SYSTEM GETSERIALNUMBER"))
                serial = row.reply;
        auth.setKeys(keys, serial);
        return true;
    }

    void setTasks() {
        for (const auto& [name, words] : config.tasks)
            if (!words.empty())
                tasks.tasks[name] = {words[0],
                                     std::vector<std::string>(words.begin() + 1, words.end())};
        const std::string pdufw = plat::joinPath(plat::dirName(plat::programPath()), "pdufw");
        // A configured "pdufw" wins. Without one, the program beside this executable is used if it
        // can be executed; if not, the name stays unknown and startTask() answers it with a plain
        // success.
        if (!tasks.knows("pdufw") && access(pdufw.c_str(), X_OK) == 0)
            tasks.tasks["pdufw"] = {pdufw, {}};
    }

    bool start() {
        // Everything that can fail comes before the thread starts, and each failure releases what
        // was opened before it, so a false return leaves no descriptor or thread behind.
        if (!loadKeys()) return false;
        setTasks();
        in_addr addr{};
        int fd = -1;
        if (config.bindAddress == "any") {
            // The chosen address replaces "any" in config, so the later users of bindAddress see a
            // real one.
            fd = bindFreeLoopback(config.port, config.bindAddress);
            if (fd < 0) {
                error = "no free loopback address for port " + std::to_string(config.port);
                return false;
            }
        } else {
            if (!loopbackHost(config.bindAddress, &addr)) {
                error = "the command server listens on 127.x.y.z only, not '" + config.bindAddress +
                        "'";
                return false;
            }
            fd = bindListener(addr, config.port);
            if (fd < 0) {
                error = "cannot listen on " + config.bindAddress + ":" +
                        std::to_string(config.port) + ": " + strerror(errno);
                return false;
            }
        }
        // The read end must not block: serve() reads it until nothing is left.
        if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
            error = std::string("pipe: ") + strerror(errno);
            ::close(fd);
            return false;
        }
        if (config.selfTestPort) {
            selfTest = std::make_unique<CSelfTestServer>(config.selfTestAnswers);
            if (!selfTest->start(config.bindAddress, config.selfTestPort)) {
                error = "cannot listen on " + config.bindAddress + ":" +
                        std::to_string(config.selfTestPort) + ": " + strerror(errno);
                selfTest.reset();
                ::close(fd);
                ::close(wake[0]);
                ::close(wake[1]);
                return false;
            }
        }
        {
            std::lock_guard<std::mutex> g(m);
            device.setLanAddress(config.bindAddress + "/8");
        }
        if (config.discovery && !startDiscovery()) {
            selfTest.reset();
            ::close(fd);
            ::close(wake[0]);
            ::close(wake[1]);
            return false;
        }
        listener = fd;
        boundPort = plat::localPort(fd);
        stopping = false;
        running = true;
        // Comes last, so the thread finds listener, boundPort and the flags already set.
        thread = std::thread([this] { serve(); });
        return true;
    }

    void stop() {
        // Covers a server that never started as well as a second call, such as the destructor's
        // after an explicit stop(). Must not be called from an observer: those run on the server
        // thread, which cannot join itself.
        if (!thread.joinable()) return;
        stopping = true;
        // The byte ends a poll in progress, so the loop sees stopping without waiting out its time
        // slice.
        char b = 1;
        (void)!write(wake[1], &b, 1);
        thread.join();
        selfTest.reset();
        responder.reset();
        // The sessions belong to the server thread and may be touched here only because it has
        // been joined. The closes are still reported to the observer, now on the calling thread.
        for (Session& s : sessions)
            closeSession(s, ConnectionEvent::Closed);
        sessions.clear();
        ::close(listener);
        ::close(wake[0]);
        ::close(wake[1]);
        listener = -1;
        running = false;
    }

    // The logical number: the one SYSTEM SETNAME gave (a number of 1 to 99), else the welcome
    // line's. Called with the lock held.
    int logicalNumber() const {
        vcicmd::Welcome w;
        vcicmd::parseWelcome(config.welcome, w);
        const std::string name = named ? device.value("SYSTEM NAME") : "";
        // "7" and "07" both give 7. "0", "123" and "A1" do not count as a number of its own, and
        // the welcome line's is used.
        const bool digits = !name.empty() && name.size() <= 2 &&
                            name.find_first_not_of("0123456789") == std::string::npos;
        const int set = digits ? std::atoi(name.c_str()) : 0;
        return set >= 1 ? set : w.logicalNumber;
    }

    // The I-AM fields of the welcome line's VCI under its logical number. Called with the lock
    // held.
    std::string iAmFields() const {
        vcicmd::Welcome w;
        vcicmd::parseWelcome(config.welcome, w);
        char number[8];
        std::snprintf(number, sizeof number, "%02d", logicalNumber());
        std::string prefix = "8";
        const std::string lan = device.value("LAN IPADDR");
        if (lan.rfind(config.bindAddress + "/", 0) == 0)
            prefix = lan.substr(config.bindAddress.size() + 1);
        return std::string(number) + " " + config.bindAddress + "/" + prefix + " " +
               (w.stateWord.empty() ? "available" : w.stateWord) + " " +
               (w.medium.empty() ? "LAN" : w.medium) + " " + w.serial +
               " - ! ! ! none Ext DIAG ! " + std::to_string(w.boardCode) + " \"0012 simvci\"";
    }

    // Used by start() and again by every restart, because the address and the logical number are
    // fixed in the responder when it is made.
    bool startDiscovery() {
        vcicmd::Welcome w;
        vcicmd::parseWelcome(config.welcome, w);
        std::string fields;
        int number = 0;
        {
            // The lock covers only the reading of the values and is released before the responder
            // starts, whose callback takes the same lock.
            std::lock_guard<std::mutex> g(m);
            fields = iAmFields();
            number = logicalNumber();
        }
        const uint16_t* p = config.discoveryPorts;
        responder = std::make_unique<CDiscoveryResponder>(
            config.bindAddress, number, w.serial, fields,
            DiscoveryPorts{p[0], p[1], p[2], p[3], p[4], p[5]}, config.discoveryRepeat);
        responder->onRequest = config.onDiscoveryRequest;
        responder->flood = config.discoveryFlood;
        // Channels 0 to 3 pick the tag, in the order of the first four discovery ports.
        // logDiscovery is tested again for each request, so the log can be switched while the
        // responder runs.
        responder->onChannelRequest = [this](int channel, const std::string& request) {
            static const char* const tags[4] = {"MC LAN", "MC WLAN", "BC LAN", "BC WLAN"};
            std::lock_guard<std::mutex> g(m);
            if (!logDiscovery) return;
            const std::string path = "/_system/log/MBCast.log";
            const std::string* before = device.file(path);
            // The old content is read and put back whole with one line added; a file that does not
            // exist yet counts as empty.
            device.putFile(path, (before ? *before : "") + tags[channel] + ": " + request + "\n");
        };
        return responder->start(error);
    }

    void serve() {
        while (!stopping) {
            std::vector<pollfd> fds;
            // Fixed places: 0 is the wake pipe, 1 the listener, and sessions[i] is at i + 2. The
            // loop over the results depends on this order.
            fds.push_back({wake[0], POLLIN, 0});
            fds.push_back({listener, POLLIN, 0});
            for (Session& s : sessions)
                fds.push_back({s.fd, short(POLLIN | (s.out.empty() ? 0 : POLLOUT)), 0});
            // The time limit is needed because due replies and timeouts cause no socket event.
            // POLLOUT is asked for only with output waiting, as a writable socket would otherwise
            // end each poll at once.
            poll(fds.data(), fds.size(), kPollSliceMs);
            if (fds[0].revents & POLLIN) {
                char buf[16];
                while (read(wake[0], buf, sizeof buf) > 0) {
                }
            }
            // A session accepted in this pass was not polled yet.
            size_t polled = sessions.size();
            if (fds[1].revents & POLLIN) accept();
            // receive() may close a session but does not remove it, so i keeps matching the poll
            // results up to the erase below.
            for (size_t i = 0; i < polled; ++i) {
                short ev = fds[i + 2].revents;
                if (ev & (POLLIN | POLLHUP | POLLERR)) receive(sessions[i]);
            }
            // The order gives a reply without delay its first send in the pass that read its
            // command. Closed sessions are removed after that, and a restart comes last because it
            // clears the vector.
            timeStep();
            for (Session& s : sessions)
                flush(s);
            sessions.erase(std::remove_if(sessions.begin(), sessions.end(),
                                          [](const Session& s) { return s.fd < 0; }),
                           sessions.end());
            if (restartDue) restart();
        }
    }

    // The VCI restarts: it listens again, at the LAN address set before when that is a loopback
    // address other than its own, and answers discovery; only then every connection drops and
    // reservations end, so that a peer that sees its connection end finds the VCI back.
    void restart() {
        // Runs on the server thread without the lock, since startDiscovery() and closeSession()
        // take it.
        restartDue = false;
        std::string target;
        {
            std::lock_guard<std::mutex> g(m);
            const std::string lan = device.value("LAN IPADDR");
            target = lan.substr(0, lan.find('/'));
        }
        in_addr addr{};
        // The old responder goes before a new one is made for the same ports, and without the
        // lock, which its callback needs.
        responder.reset();
        const bool move = target != config.bindAddress && loopbackHost(target, &addr);
        if (move) {
            // The new listener is bound before the old one is closed, on the port really in use.
            // If that fails, the VCI stays at its old address with its old listener.
            const int fd = bindListener(addr, boundPort);
            if (fd >= 0) {
                ::close(listener);
                listener = fd;
                std::lock_guard<std::mutex> g(m); // readyLine() reads it on other threads
                config.bindAddress = target;
                // Joining the self-test thread under the lock cannot block on it, because that
                // thread does not take m. If the new address cannot be bound, the VCI goes on
                // without a progress server.
                if (selfTest) {
                    selfTest->stop();
                    if (!selfTest->start(target, config.selfTestPort)) selfTest.reset();
                }
            }
        }
        if (config.discovery && !startDiscovery()) responder.reset();
        for (Session& s : sessions) {
            // Cleared first, or closeSession() would ask for yet another restart.
            s.restartOnClose = false;
            closeSession(s,
                         s.closeAfterOutput ? ConnectionEvent::Closed : ConnectionEvent::Dropped);
        }
        sessions.clear();
        restartDue = false;
        // Called last and without the lock, so the observer may use the server's methods.
        // bindAddress can be read unlocked here because this is the thread that changes it.
        if (config.onRestart)
            config.onRestart("simvci ready address=" + config.bindAddress +
                             " port=" + std::to_string(boundPort));
    }

    void accept() {
        // The new socket must not block, as one slow client would stop the service for all others.
        // A failed accept is ignored.
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        plat::setNoDelay(fd, true);
        Session s;
        s.fd = fd;
        {
            std::lock_guard<std::mutex> g(m);
            s.id = ++nextId;
            s.lastCommandMs = config.clock();
        }
        // Goes into the output directly, ahead of any reply, and is sent by flush() in the same
        // pass.
        s.out = config.welcome;
        sessions.push_back(std::move(s));
        note(sessions.back().id, ConnectionEvent::Opened);
    }

    void receive(Session& s) {
        char buf[4096];
        // One read per pass is enough: poll reports the socket again while data is left, and no
        // client can hold the thread for long.
        ssize_t n = recv(s.fd, buf, sizeof buf, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            closeSession(s, ConnectionEvent::ClosedByClient);
            return;
        }
        if (n < 0) return;
        s.in.append(buf, size_t(n));
        size_t lf;
        // A single read may bring several commands or only part of one. Complete lines are handled
        // in order and the rest waits in s.in.
        while (s.fd >= 0 && (lf = s.in.find('\n')) != std::string::npos) {
            std::string line = s.in.substr(0, lf);
            s.in.erase(0, lf + 1);
            // This LF ends the over-long line. Its tail is thrown away and the next line is a
            // command again.
            if (s.skipping) {
                s.skipping = false;
                continue;
            }
            if (s.uploading) {
                uploadLine(s, line);
                continue;
            }
            command(s, line);
        }
        // Applies only to a rest without an LF; a complete line that is too long is refused
        // through the parser's TooLong status in command().
        if (s.fd >= 0 && s.in.size() > kMaxLineBytes) {
            // An over-long line is refused once and skipped up to its LF.
            s.in.clear();
            s.skipping = true;
            s.pending.push_back({config.clock(), errorReply(vcicmd::RC_GENERAL_ERROR)});
        }
    }

    // One line of an upload. A malformed line is answered with 241 at once; the lines up to the
    // file's last one are still read, so that they are not taken for commands.
    void uploadLine(Session& s, const std::string& line) {
        const vcicmd::UploadLine kind = vcicmd::checkUploadLine(line);
        if (kind == vcicmd::UploadLine::Malformed && !s.uploadBad) {
            s.uploadBad = true;
            s.pending.push_back({config.clock(), errorReply(241)});
        }
        if (!s.uploadBad) {
            uint8_t bytes[vcicmd::kUploadPieceBytes + 1];
            const size_t n = vcicmd::base64Decode(line, bytes, sizeof bytes);
            s.uploadBytes.append(reinterpret_cast<const char*>(bytes), n);
        }
        // A line that begins with '-' announces more, and one without it is the last. An empty
        // line also ends the upload, but only while nothing was refused; in a refused upload it is
        // skipped and the reading goes on.
        const bool last = !line.empty() && line[0] != '-';
        if (!last && !(line.empty() && !s.uploadBad)) return;
        s.uploading = false;
        // The 241 was queued when the bad line came, so the end of the upload gets no second
        // reply.
        if (s.uploadBad) return;
        std::string reply;
        {
            std::lock_guard<std::mutex> g(m);
            reply = device.storeFile(s.id, s.uploadName, std::move(s.uploadBytes))
                        ? okReply("")
                        : errorReply(242);
            ++uploads;
            cv.notify_all();
        }
        // The string was moved from, and clear() gives it a defined state again.
        s.uploadBytes.clear();
        s.pending.push_back({config.clock(), reply});
    }

    void command(Session& s, const std::string& line) {
        // While requests are logged, a command sees every request that came in before it; a
        // search ends with the first answer while its other channels' requests may still wait.
        if (logDiscovery && responder) responder->settle(kSettleDiscoveryMs);
        LoggedCommand logged;
        PendingReply reply;
        bool silent = false;
        size_t splitAt = 0;
        uint32_t trickleMs = 0;
        {
            std::lock_guard<std::mutex> g(m);
            uint64_t now = config.clock();
            s.lastCommandMs = now;
            logged = LoggedCommand{now, s.id, line};
            log.push_back(logged);
            reply.dueMs = now;
            vcicmd::CommandLine c;
            vcicmd::CommandStatus st = vcicmd::parseCommandLine(line, c);
            // Stays empty for a line that does not parse; such a line can still match a script by
            // its exact text.
            std::string key = st == vcicmd::CommandStatus::Ok ? vcicmd::commandKey(c) : "";
            // The exact line goes before the general key: a script for "PM GETVOLTAGE OBD16" wins
            // over one for "PM GETVOLTAGE", which covers the remaining pins.
            auto sr = scripts.find(line);
            if (sr == scripts.end() && !key.empty()) sr = scripts.find(key);
            // "CONN CLOSE" ends the connection whatever its reply was scripted to be.
            reply.close = key == "CONN CLOSE";
            if (st == vcicmd::CommandStatus::Empty || st == vcicmd::CommandStatus::NoSubcommand) {
                reply.bytes = errorReply(vcicmd::RC_UNKNOWN_COMMAND);
            } else if (st == vcicmd::CommandStatus::TooLong) {
                reply.bytes = errorReply(vcicmd::RC_GENERAL_ERROR);
            } else if (st != vcicmd::CommandStatus::Ok) {
                reply.bytes = errorReply(vcicmd::RC_INVALID_PARAMETER);
            } else if (reply.close) {
                // Told now, before the reply goes out. closeSession() reports the end again later,
                // so sessionEnded() must accept the same id twice.
                if (config.connState) connState.sessionEnded(s.id);
                reply.bytes = okReply("");
            } else if (key == "FILE UPLOAD" && sr == scripts.end()) {
                if (c.args.size() != 1) {
                    reply.bytes = errorReply(vcicmd::RC_WRONG_PARAMETER_COUNT);
                } else {
                    // No reply yet: receive() now sends the lines to uploadLine(), which answers
                    // after the last one.
                    s.uploading = true;
                    s.uploadBad = false;
                    s.uploadName = c.args[0];
                    s.uploadBytes.clear();
                    silent = true;
                }
            } else if (key == "FILE EXTRACT" && sr == scripts.end()) {
                const std::string result =
                    c.args.size() == 1 ? device.extract(s.id, c.args[0]) : errorReply(242);
                // A VCI that restarts after unpacking answers nothing.
                if (device.extractDrops && result.rfind("100", 0) == 0)
                    reply.drop = s.restartOnClose = true;
                else
                    reply.bytes = result;
            } else {
                // Handlers run even for a scripted command, so their effect on the device remains
                // and a script only changes what the client sees.
                currentSession = s.id;
                auto h = handlers.find(key);
                reply.bytes =
                    h != handlers.end() ? h->second(c) : errorReply(vcicmd::RC_UNKNOWN_COMMAND);
            }
            if (restartRequested && sr == scripts.end()) {
                // No answer: the client gives the connection up, and the VCI restarts then.
                silent = true;
                s.restartOnClose = true;
            }
            if (sr != scripts.end()) {
                const ScriptedReply& r = sr->second;
                // Also overrides the silence chosen above, so that a script can make a normally
                // unanswered command reply. When a script is both silent and dropping, the drop
                // wins.
                silent = r.silent && !r.drop;
                reply.dueMs = now + r.delayMs;
                reply.drop = r.drop;
                if (!r.bytes.empty()) reply.bytes = r.bytes; // else the table's reply, delayed
                splitAt = r.splitAt;
                trickleMs = r.trickleMs;
                // A restarting command scripted to drop the connection, or to answer with a
                // success code, still restarts the VCI: once the connection is gone, or right
                // after that answer.
                const bool answered =
                    !r.silent && !r.drop && !reply.bytes.empty() && reply.bytes[0] == '1';
                // A script that keeps the command silent, or answers it with a code not beginning
                // with '1', causes no restart. After a success code, close makes flush() start the
                // restart once the last byte is sent.
                if (restartRequested && (r.drop || answered)) {
                    s.restartOnClose = true;
                    if (answered) reply.close = true;
                }
            }
            restartRequested = false;
            // Waiters wake after the handler is done, so its effects are visible once
            // waitForCommand() returns. The reply may not have been sent by then.
            cv.notify_all();
        }
        // Called without the lock, so the observer may call the server's methods. It runs on the
        // server thread, and all connections wait until it returns.
        if (onCommand) onCommand(logged);
        // A started upload, a silent script and an unanswered restart queue nothing. A silent
        // "CONN CLOSE" still needs an entry, without bytes, because timeStep() closes the
        // connection from it.
        if (silent && !reply.close && !reply.drop) return;
        if (silent) reply.bytes.clear();
        // Replies keep the order of their commands: a delayed one holds back those behind it.
        if (!s.pending.empty() && s.pending.back().dueMs > reply.dueMs)
            reply.dueMs = s.pending.back().dueMs;
        if (trickleMs > 0 && reply.bytes.size() > 1) {
            // A write per byte: the peer sees each arrive on its own.
            const std::string bytes = std::move(reply.bytes);
            // Three bytes at 20 ms are due at 0, 20 and 40 after the reply's time. The loop queues
            // the first two; the last stays in reply, which keeps drop and close for the end.
            for (size_t i = 0; i + 1 < bytes.size(); ++i) {
                PendingReply one;
                one.dueMs = reply.dueMs + i * trickleMs;
                one.bytes = bytes.substr(i, 1);
                s.pending.push_back(std::move(one));
            }
            reply.bytes = bytes.substr(bytes.size() - 1);
            reply.dueMs += (bytes.size() - 1) * trickleMs;
        } else if (splitAt > 0 && splitAt < reply.bytes.size()) {
            // Two writes: the peer sees the reply arrive in two pieces.
            PendingReply first = reply;
            first.bytes.resize(splitAt);
            // Only the second piece may end the connection. The first is a copy of the reply and
            // would otherwise cut off the rest.
            first.drop = first.close = false;
            reply.bytes.erase(0, splitAt);
            reply.dueMs += kSplitPauseMs;
            s.pending.push_back(std::move(first));
        }
        s.pending.push_back(std::move(reply));
    }

    void timeStep() {
        uint64_t now = config.clock();
        for (Session& s : sessions) {
            // Only the front is looked at, so a reply that is not due holds back everything behind
            // it.
            while (s.fd >= 0 && !s.pending.empty() && s.pending.front().dueMs <= now) {
                PendingReply r = std::move(s.pending.front());
                s.pending.pop_front();
                // The bytes of a dropping reply are not sent, and whatever was queued behind it is
                // discarded.
                if (r.drop) {
                    // A restart cuts this connection itself once the VCI is back.
                    if (s.restartOnClose)
                        restartDue = true;
                    else
                        closeSession(s, ConnectionEvent::Dropped);
                    s.pending.clear();
                    break;
                }
                s.out += r.bytes;
                if (r.close) {
                    // Set here but acted on by flush(), so the reply still gets out. Later replies
                    // are discarded.
                    s.closeAfterOutput = true;
                    s.pending.clear();
                }
            }
            if (s.fd < 0 || s.closeAfterOutput) continue;
            // The silence is rounded down to whole seconds: with a limit of 30000, 30999 ms count
            // as 30000 and the connection stays, while 31000 ms close it. A reply still pending
            // does not extend the time.
            uint64_t idleS = (now - s.lastCommandMs) / 1000;
            if (idleS * 1000 > config.idleTimeoutMs) closeSession(s, ConnectionEvent::Dropped);
        }
    }

    void flush(Session& s) {
        while (s.fd >= 0 && !s.out.empty()) {
            ssize_t n = send(s.fd, s.out.data(), s.out.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            // The socket takes no more for now. The rest stays in s.out, and serve() asks poll for
            // POLLOUT because of it.
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (n <= 0) {
                closeSession(s, ConnectionEvent::ClosedByClient);
                return;
            }
            s.out.erase(0, size_t(n));
        }
        if (s.fd >= 0 && s.closeAfterOutput && s.out.empty()) {
            // With a restart waiting, the connection stays open until restart() cuts it, after the
            // VCI listens again.
            if (s.restartOnClose)
                restartDue = true;
            else
                closeSession(s, ConnectionEvent::Closed);
        }
    }

    void closeSession(Session& s, ConnectionEvent why) {
        // A session can be closed only once, so its end is counted and reported once.
        if (s.fd < 0) return;
        {
            std::lock_guard<std::mutex> g(m);
            if (config.connState) connState.sessionEnded(s.id);
            device.sessionEnded(s.id);
            auth.sessionEnded(s.id);
        }
        shutdown(s.fd, SHUT_RDWR);
        ::close(s.fd);
        s.fd = -1;
        // Brings about the unanswered restart: the COMMIT marked the session, and its end, by the
        // client or by the idle timeout, lets the restart run.
        if (s.restartOnClose) restartDue = true;
        note(s.id, why);
    }

    void note(unsigned id, ConnectionEvent e) {
        {
            std::lock_guard<std::mutex> g(m);
            ++eventCounts[e];
            // Every event other than Opened is some kind of close, so each session adds one and
            // later takes one away.
            open += e == ConnectionEvent::Opened ? 1 : -1;
            cv.notify_all();
        }
        // Outside the lock, so the observer may query the server from here.
        if (onEvent) onEvent(id, e);
    }

    // The predicate runs with the lock held and must not take it again. Returns its last result,
    // so a condition that holds already returns true at once and a timeout gives false.
    template <class Pred> bool waitFor(int timeoutMs, Pred pred) const {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::milliseconds(timeoutMs), pred);
    }

    SimVciConfig config;
    std::string error;
    int listener = -1;
    int wake[2] = {-1, -1};
    // The port really in use, set by start() and kept across restarts even when config.port is 0.
    uint16_t boundPort = 0;
    std::atomic<bool> stopping{false};
    bool running = false;
    std::thread thread;
    std::vector<Session> sessions; // server thread only

    // Shared with the callers, under m.
    mutable std::mutex m;
    // Notified after each command, connection event and stored upload.
    mutable std::condition_variable cv;
    unsigned nextId = 0;
    std::map<std::string, long> voltages;
    std::map<std::string, CommandHandler> handlers;
    std::map<std::string, ScriptedReply> scripts;
    CConnState connState;
    CDeviceState device;
    CAuthCheck auth;
    CTaskRunner tasks;
    bool named = false;            // SYSTEM SETNAME gave the VCI a name of its own
    bool restartRequested = false; // set by a handler: no reply, a restart after the connection
    std::atomic<bool> logDiscovery{false}; // ANALYSE LOGMBCASTS 1
    std::atomic<bool> restartDue{false};
    size_t uploads = 0;
    std::unique_ptr<CSelfTestServer> selfTest;
    std::unique_ptr<CDiscoveryResponder> responder;
    // Valid only while command() runs a handler; it tells the handler whose session it serves.
    unsigned currentSession = 0;
    std::vector<LoggedCommand> log;
    std::map<ConnectionEvent, size_t> eventCounts;
    long open = 0;
    std::function<void(const LoggedCommand&)> onCommand;
    std::function<void(unsigned, ConnectionEvent)> onEvent;
};

CSimVciServer::CSimVciServer(SimVciConfig config) : impl_(new CImpl(std::move(config))) {}
// Stops the thread before the members go: destroying a std::thread that is still joinable ends the
// program.
CSimVciServer::~CSimVciServer() {
    stop();
}

bool CSimVciServer::start() {
    return impl_->start();
}
void CSimVciServer::stop() {
    impl_->stop();
}
bool CSimVciServer::running() const {
    return impl_->running;
}
const std::string& CSimVciServer::lastError() const {
    return impl_->error;
}
uint16_t CSimVciServer::port() const {
    return impl_->boundPort;
}

std::string CSimVciServer::readyLine() const {
    // A restart may change bindAddress on the server thread while this reads it.
    std::lock_guard<std::mutex> g(impl_->m);
    return "simvci ready address=" + impl_->config.bindAddress +
           " port=" + std::to_string(impl_->boundPort);
}

// Replaces a built-in handler of the same "GROUP SUB" key. The handler runs on the server thread
// with the lock held, so it must not call methods of this class that take it.
void CSimVciServer::setHandler(const std::string& key, CommandHandler handler) {
    std::lock_guard<std::mutex> g(impl_->m);
    impl_->handlers[key] = std::move(handler);
}

// Accepts a full command line or a "GROUP SUB" key, and replaces the whole earlier script for the
// same text.
void CSimVciServer::script(const std::string& lineOrKey, ScriptedReply reply) {
    std::lock_guard<std::mutex> g(impl_->m);
    impl_->scripts[lineOrKey] = std::move(reply);
}

void CSimVciServer::clearScripts() {
    std::lock_guard<std::mutex> g(impl_->m);
    impl_->scripts.clear();
}

void CSimVciServer::setVoltage(const std::string& pin, long mV) {
    std::lock_guard<std::mutex> g(impl_->m);
    impl_->voltages[pin] = mV;
}

// Returns a copy, as the log goes on growing under the server thread.
std::vector<LoggedCommand> CSimVciServer::commands() const {
    std::lock_guard<std::mutex> g(impl_->m);
    return impl_->log;
}

size_t CSimVciServer::count(const std::string& line) const {
    std::lock_guard<std::mutex> g(impl_->m);
    size_t n = 0;
    // Compares the whole line as received, without its LF; the same command with other arguments
    // does not count.
    for (const LoggedCommand& c : impl_->log)
        n += c.line == line ? 1 : 0;
    return n;
}

// Counts from the beginning of the log, so commands received before the call count too. To wait
// for one more, ask for the present count plus one.
bool CSimVciServer::waitForCommand(const std::string& line, size_t times, int timeoutMs) const {
    return impl_->waitFor(timeoutMs, [&] {
        size_t n = 0;
        for (const LoggedCommand& c : impl_->log)
            n += c.line == line ? 1 : 0;
        return n >= times;
    });
}

size_t CSimVciServer::events(ConnectionEvent e) const {
    std::lock_guard<std::mutex> g(impl_->m);
    auto it = impl_->eventCounts.find(e);
    return it == impl_->eventCounts.end() ? 0 : it->second;
}

// Counts all events since the server was made, not only those after the call.
bool CSimVciServer::waitForEvent(ConnectionEvent e, size_t times, int timeoutMs) const {
    return impl_->waitFor(timeoutMs, [&] {
        auto it = impl_->eventCounts.find(e);
        return it != impl_->eventCounts.end() && it->second >= times;
    });
}

size_t CSimVciServer::openConnections() const {
    std::lock_guard<std::mutex> g(impl_->m);
    return size_t(impl_->open);
}

bool CSimVciServer::fileBytes(const std::string& absolutePath, std::string& out) const {
    std::lock_guard<std::mutex> g(impl_->m);
    const std::string* f = impl_->device.file(absolutePath);
    if (!f) return false;
    // Copied under the lock, because the pointer leads into the device's own data, which the
    // server thread can change.
    out = *f;
    return true;
}

// Assigned without the lock while the server thread reads them without it, so they must be set
// before start().
void CSimVciServer::setObservers(std::function<void(const LoggedCommand&)> onCommand,
                                 std::function<void(unsigned, ConnectionEvent)> onEvent) {
    impl_->onCommand = std::move(onCommand);
    impl_->onEvent = std::move(onEvent);
}

} // namespace simvci
