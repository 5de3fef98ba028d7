// The user tasks of a simulated VCI: "UTASK START <name>" runs the program set for that task
// name as a child process with the VCI's address and ports in its environment, "UTASK STOP"
// ends it by its pid (SIGTERM, SIGKILL after 2 s). One task runs at a time; starting another
// stops the one before. Called under the server's lock.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace simvci {

struct TaskProgram {
    std::string program;           // absolute path
    std::vector<std::string> args; // behind the program name
};

class CTaskRunner {
  public:
    ~CTaskRunner() { stop(); }
    // Whether a program is set for the name.
    bool knows(const std::string& name) const { return tasks.count(name) > 0; }
    // Starts the task; false with errno when the program cannot be started.
    bool start(const std::string& name, const std::map<std::string, std::string>& env);
    // Ends the running task; false when none runs.
    bool stop();
    // Waits until the running task listens on TCP address:port, as the VCI answers the start
    // of a server application once it serves; false when it ended or did not listen in time.
    bool waitUntilListening(const std::string& address, uint16_t port, uint32_t timeoutMs);
    pid_t pid() const { return pid_; }

    std::map<std::string, TaskProgram> tasks;

  private:
    pid_t pid_ = -1;
};

} // namespace simvci
