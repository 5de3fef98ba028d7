// The demo's programs: each started from the build's bin folder with its output in a log file
// of the demo's private folder, waited for by its ready line and stopped by a signal.
#pragma once
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace demo {

// A new private folder under the temporary folder (TMPDIR, else /tmp); empty on failure.
std::string makePrivateFolder();

class CDemoProcess {
  public:
    ~CDemoProcess() { stop(); }
    // Starts the program `name` that lies beside the demo.
    bool start(const std::string& name, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env, const std::string& logFile);
    // The log's text once it holds `ready`, empty when it did not come within 5 s.
    std::string waitForReady(const std::string& ready);
    // The exit code once the program ended, -1 when it did not within timeoutMs (it is then
    // stopped).
    int wait(int timeoutMs);
    void stop();

  private:
    pid_t pid_ = -1;
    std::string log_;
};

} // namespace demo
