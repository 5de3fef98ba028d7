// Echo requests (ping) behind an interface that tests replace: the system's ICMP service on
// Windows; here an unprivileged ICMP datagram socket, else a raw one. With VCI_SIM_DIR set the
// simulated network answers: the addresses listed in its "icmp_hosts" file. The fake answers
// from a list of hosts and records every request, so no test sends a packet.
#pragma once
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace plat {

class IIcmpEcho {
  public:
    virtual ~IIcmpEcho() = default;
    // The round-trip time in ms of the first reply within timeoutMs, -1 when none came.
    // host: a dotted IPv4 address or a name (its first IPv4 address).
    virtual int echo(const std::string& host, uint32_t timeoutMs) = 0;
};

// The one in use: the installed one, else the simulated network with VCI_SIM_DIR set, else
// the system's.
IIcmpEcho& icmpEcho();
// nullptr restores the system's. The caller keeps the object alive while it is installed.
void setIcmpEcho(IIcmpEcho* echo);

struct EchoRequest {
    std::string host;
    uint32_t timeoutMs = 0;
};

class FakeIcmpEcho : public IIcmpEcho {
  public:
    int echo(const std::string& host, uint32_t timeoutMs) override;
    void answer(const std::string& host, int rttMs = 1);
    void silence(const std::string& host);
    std::vector<EchoRequest> requests() const;
    void clearRequests();

  private:
    mutable std::mutex m_;
    std::set<std::string> answering_;
    int rttMs_ = 1;
    std::vector<EchoRequest> requests_;
};

} // namespace plat
