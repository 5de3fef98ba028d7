// The line program's core: named K-Lines on the monotonic clock, each with at most one base
// driver client and any number of ECU clients, over the records of LineProtocol.h.
#pragma once
#include "klinesim/KBasePort.h"
#include "klinesim/LineModel.h"
#include "klinesim/LineProtocol.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace klinesim {

class CLineServer {
  public:
    CLineServer();
    ~CLineServer();
    // Listens on a Unix socket path (a stale socket file is replaced) with these lines.
    bool listen(const std::string& path, const std::vector<std::string>& lines, std::string& why);
    // Waits for input or the next due event (at most maxWaitUs) and handles what came.
    void runOnce(uint64_t maxWaitUs);
    uint64_t nowUs() const;
    size_t clients() const { return clients_.size(); }

  private:
    struct Client;
    struct DriverSink;
    void accept();
    void read(Client& c);
    bool handle(Client& c, const wire::Record& r);
    bool hello(Client& c, const wire::Record& r);
    bool call(Client& c, const wire::Record& r);
    void sync();

    CScheduler clock_;
    uint64_t startUs_ = 0;
    int listenFd_ = -1;
    std::string path_;
    std::map<std::string, std::unique_ptr<CLine>> lines_;
    std::vector<std::unique_ptr<Client>> clients_;
};

} // namespace klinesim
