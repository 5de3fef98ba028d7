// A simvci process on a loopback address of its own at port 4349, its standard output read as
// the command log, and the fixture that starts one and names it in a handle.
#pragma once
#include "podlink_fixture.h"

#include "testkit/ChildProcess.h"

namespace podlink_test {

// One simvci process; its standard output is the command log.
class SimVci {
  public:
    explicit SimVci(std::vector<std::string> args) {
        args.insert(args.begin(), {SIMVCI_PATH, "--address", "any", "--port", "4349"});
        if (!child_.startPiped(args)) return;
        std::string ready;
        if (!child_.readLine(ready)) return;
        const std::string key = "address=";
        const size_t at = ready.find(key);
        if (at == std::string::npos) return;
        address_ = ready.substr(at + key.size(), ready.find(' ', at) - at - key.size());
    }
    const std::string& address() const { return address_; }

    // Reads the log until `line` was received `times` times; false when it never comes.
    bool waitForCommand(const std::string& line, size_t times = 1) {
        while (count(line) < times) {
            std::string l;
            if (!child_.readLine(l)) return false;
            log_.push_back(l);
        }
        return true;
    }
    size_t count(const std::string& line) const {
        size_t n = 0;
        for (const std::string& l : log_)
            n += endsWith(l, ": " + line);
        return n;
    }
    // The command lines received so far, in order (after waiting for `last`).
    std::vector<std::string> commandsUntil(const std::string& last) {
        waitForCommand(last);
        std::vector<std::string> out;
        for (const std::string& l : log_) {
            const size_t c = l.find(": ");
            if (l.find(" conn ") != std::string::npos && c != std::string::npos)
                out.push_back(l.substr(c + 2));
        }
        return out;
    }
    // Reads the log until a line holds `part`.
    bool waitForLogPart(const std::string& part) {
        for (;;) {
            for (const std::string& l : log_)
                if (l.find(part) != std::string::npos) return true;
            std::string l;
            if (!child_.readLine(l)) return false;
            log_.push_back(l);
        }
    }
    bool waitForEvent(const std::string& event) {
        for (;;) {
            for (const std::string& l : log_)
                if (endsWith(l, event)) return true;
            std::string l;
            if (!child_.readLine(l)) return false;
            log_.push_back(l);
        }
    }

  private:
    static bool endsWith(const std::string& s, const std::string& tail) {
        return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
    }
    testkit::CChildProcess child_; // stopped when the test ends
    std::string address_;
    std::vector<std::string> log_;
};

class AgainstSimVci : public PodlinkTest {
  protected:
    // A simvci process and a handle that names it.
    VciHandle start(std::vector<std::string> args) {
        vci_ = std::make_unique<SimVci>(std::move(args));
        EXPECT_FALSE(vci_->address().empty());
        return handleFor(vci_->address());
    }
    // The same, connected without a command.
    VciHandle connected(std::vector<std::string> args = {}) {
        VciHandle h = start(std::move(args));
        EXPECT_EQ(vciSystemCheckConnectionCount(h, 1), 0);
        return h;
    }
    std::unique_ptr<SimVci> vci_;
};

} // namespace podlink_test
