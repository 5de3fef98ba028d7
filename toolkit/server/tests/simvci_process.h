// One simvci process answering discovery with its number and serial on the given six
// discovery ports (simvci's order); its output lists the requests. The including target
// defines SIMVCI_PATH.
#pragma once
#include "testkit/ChildProcess.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace servertest {

class SimVciProcess {
  public:
    SimVciProcess(int number, int serial, const std::string& discoveryPorts,
                  std::vector<std::string> more = {}) {
        char welcome[64];
        std::snprintf(welcome, sizeof welcome, "100 LAN %02d %06d available V12 40", number,
                      serial);
        std::vector<std::string> args = {SIMVCI_PATH,   "--address", "any",   "--port",
                                         "4349",        "--welcome", welcome, "--discovery-ports",
                                         discoveryPorts};
        args.insert(args.end(), more.begin(), more.end());
        if (!child_.startPiped(args)) return;
        std::string ready;
        if (!child_.readLine(ready)) return;
        const size_t at = ready.find("address=");
        if (at != std::string::npos) address_ = ready.substr(at + 8, ready.find(' ', at) - at - 8);
    }
    const std::string& address() const { return address_; }
    void stop() { child_.stop(SIGTERM); }
    // The next line of its output; false when none came within the time or the output ended.
    bool nextLine(std::string& line, int timeoutMs) { return child_.readLine(line, timeoutMs); }
    // Reads the output until `n` requests holding `part` came, or it ends.
    bool waitForRequests(const std::string& part, size_t n) {
        size_t seen = 0;
        for (const std::string& l : lines_)
            seen += l.find("discovery:") != std::string::npos && l.find(part) != std::string::npos;
        while (seen < n) {
            std::string l;
            if (!child_.readLine(l)) return false;
            lines_.push_back(l);
            seen += l.find("discovery:") != std::string::npos && l.find(part) != std::string::npos;
        }
        return true;
    }
    size_t requestsSoFar() {
        std::string l;
        while (child_.readLine(l, 200))
            lines_.push_back(l);
        size_t n = 0;
        for (const std::string& x : lines_)
            n += x.find("discovery:") != std::string::npos;
        return n;
    }

  private:
    testkit::CChildProcess child_;
    std::string address_;
    std::vector<std::string> lines_;
};

} // namespace servertest
