// The script socket of a running `simturbine`, for tests and benchmarks: one line out, the
// board's one-line answer back.
#pragma once
#include <string>

namespace turbsim {

class CTurbineScript {
  public:
    CTurbineScript() = default;
    ~CTurbineScript();
    CTurbineScript(const CTurbineScript&) = delete;
    CTurbineScript& operator=(const CTurbineScript&) = delete;

    // Connects to the socket, trying for up to timeoutMs while the board starts.
    bool connect(const std::string& path, int timeoutMs = 5000);
    // The answer ("ok ...", "error ..."); "" when the board does not answer within 5 s.
    std::string send(const std::string& line);
    // send() that must answer "ok": the rest of the answer, "!" + the answer otherwise.
    std::string ok(const std::string& line);
    // The number a "count" answers, -1 on failure.
    long count(const std::string& key);

  private:
    int fd_ = -1;
};

} // namespace turbsim
