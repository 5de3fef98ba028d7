// One simvci process answering discovery with its number and serial on the given six
// discovery ports (simvci's order); its output lists the discovery requests, the connection
// events and the command lines it received. The including target defines SIMVCI_PATH.
#pragma once
#include "testkit/ChildProcess.h"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace servertest {

class SimVciProcess {
  public:
    // An empty port list starts a VCI that answers no discovery; `welcome` replaces the one
    // made of number and serial.
    SimVciProcess(int number, int serial, const std::string& discoveryPorts,
                  std::vector<std::string> more = {}, const std::string& welcome = "") {
        char made[64];
        std::snprintf(made, sizeof made, "100 LAN %02d %06d available V12 40", number, serial);
        std::vector<std::string> args = {SIMVCI_PATH,
                                         "--address",
                                         "any",
                                         "--port",
                                         "4349",
                                         "--welcome",
                                         welcome.empty() ? made : welcome};
        if (!discoveryPorts.empty()) args.insert(args.end(), {"--discovery-ports", discoveryPorts});
        args.insert(args.end(), more.begin(), more.end());
        if (!child_.startPiped(args)) return;
        std::string ready;
        if (!child_.readLine(ready)) return;
        address_ = readyAddress(ready);
    }
    const std::string& address() const { return address_; }
    void stop() { child_.stop(SIGTERM); }
    // Reads the output until `n` requests holding `part` came, or it ends.
    bool waitForRequests(const std::string& part, size_t n) {
        return readUntil(
            [&] {
                size_t seen = 0;
                for (const std::string& l : lines_)
                    seen += l.find("discovery:") != std::string::npos &&
                            l.find(part) != std::string::npos;
                return seen >= n;
            },
            kWaitMs);
    }
    size_t requestsSoFar() {
        drain();
        size_t n = 0;
        for (const std::string& x : lines_)
            n += x.find("discovery:") != std::string::npos;
        return n;
    }

    // One command line as the VCI received it: when (simvci's clock), on which connection.
    struct Command {
        uint64_t atMs = 0;
        unsigned connection = 0;
        std::string line;
    };
    // Every command line received so far, in order. The lines of a call that returned are all
    // there: simvci writes each line before it answers it.
    std::vector<Command> commands() {
        drain();
        std::vector<Command> out;
        for (const std::string& l : lines_) {
            Command c;
            if (parseCommand(l, c)) out.push_back(c);
        }
        return out;
    }
    // Reads the output until the command line came `times` times; false when it does not come
    // within `ms`.
    bool waitForCommand(const std::string& line, size_t times = 1, int ms = kWaitMs) {
        return readUntil([&] { return count(line) >= times; }, ms);
    }
    size_t count(const std::string& line) const {
        size_t n = 0;
        for (const std::string& l : lines_) {
            Command c;
            n += parseCommand(l, c) && c.line == line;
        }
        return n;
    }
    // Reads the output until a line holds `part` ("closed by the client", a ready line).
    bool waitForLine(const std::string& part, int ms = kWaitMs) {
        return readUntil(
            [&] {
                for (const std::string& l : lines_)
                    if (l.find(part) != std::string::npos) return true;
                return false;
            },
            ms);
    }
    // The address of the last ready line (a VCI that moved announces its new one).
    std::string currentAddress() {
        drain();
        std::string a = address_;
        for (const std::string& l : lines_)
            if (!readyAddress(l).empty()) a = readyAddress(l);
        return a;
    }

  private:
    static constexpr int kWaitMs = 30000;
    static std::string readyAddress(const std::string& line) {
        const size_t at = line.find("ready address=");
        if (at == std::string::npos) return "";
        const size_t from = at + 14;
        return line.substr(from, line.find(' ', from) - from);
    }
    // "simvci <ms> ms conn <n>: <line>"
    static bool parseCommand(const std::string& l, Command& c) {
        const size_t conn = l.find(" ms conn ");
        const size_t colon = l.find(": ", conn == std::string::npos ? 0 : conn);
        if (l.rfind("simvci ", 0) != 0 || conn == std::string::npos || colon == std::string::npos)
            return false;
        c.atMs = std::strtoull(l.c_str() + 7, nullptr, 10);
        c.connection = unsigned(std::strtoul(l.c_str() + conn + 9, nullptr, 10));
        c.line = l.substr(colon + 2);
        return true;
    }
    // What the VCI has written already.
    void drain() {
        std::string l;
        while (child_.readLine(l, 100))
            lines_.push_back(l);
    }
    template <class Done> bool readUntil(Done done, int ms) {
        while (!done()) {
            std::string l;
            if (!child_.readLine(l, ms)) return false;
            lines_.push_back(l);
        }
        return true;
    }

    testkit::CChildProcess child_;
    std::string address_;
    std::vector<std::string> lines_;
};

} // namespace servertest
