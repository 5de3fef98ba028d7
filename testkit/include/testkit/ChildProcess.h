// A program started by a test: its output goes to a log file or to a pipe the test reads, and
// it is killed when the object goes while it still runs.
#pragma once
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testkit {

class CChildProcess {
  public:
    CChildProcess() = default;
    ~CChildProcess();
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    // Starts program with args, the test's environment plus env; standard output and error go
    // to logFile (truncated) when one is named.
    bool start(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env = {}, const std::string& logFile = "");
    // Starts argv[0] with the rest of argv; standard output comes on a pipe (readLine,
    // readAll), standard error stays the test's.
    bool startPiped(const std::vector<std::string>& argv,
                    const std::map<std::string, std::string>& env = {});

    // Sends a signal and waits up to timeoutMs for the exit (then kills it); the exit status
    // (128 + signal for a signal), -1 when it never ran.
    int stop(int signal, int timeoutMs = 5000);
    // Waits for the exit without sending anything; -1 while it still runs after timeoutMs.
    int wait(int timeoutMs = 10000);
    bool running();
    pid_t pid() const { return pid_; }
    // Stops the program (SIGSTOP) and returns once it is stopped: kill() alone returns before
    // the program has stopped, and on a loaded machine it may still run for a while.
    bool suspend();
    // Lets a suspended program go on (SIGCONT).
    void resume();

    // Waits until the log file holds `text` (its ready line); false when the process ended or
    // the time ran out.
    bool waitForLog(const std::string& text, int timeoutMs = 5000);
    const std::string& logFile() const { return log_; }

    // The next line of a piped standard output; false on its end or after timeoutMs.
    bool readLine(std::string& line, int timeoutMs = 5000);
    // The piped standard output until the program closes it (or the time-out).
    std::string readAll(int timeoutMs = 10000);

  private:
    bool spawn(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env, const std::string& logFile,
               bool piped);

    pid_t pid_ = -1;
    int status_ = -1;
    int out_ = -1;
    std::string log_;
    std::string pending_;
};

// Runs argv to its end and returns its standard output ("cannot start ..." when it does not).
std::string runForOutput(const std::vector<std::string>& argv, int timeoutMs = 30000);

} // namespace testkit
