// Echo requests (ping) behind an interface that tests replace: the system's ICMP service on
// Windows; here an unprivileged ICMP datagram socket, else a raw one. With VCI_SIM_DIR set the
// simulated network answers: the addresses listed in its "icmp_hosts" file. The fake answers
// from a list of hosts and records every request, so no test sends a packet.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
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
    // An ICMP message of the caller's own (header and data, checksum filled in) to a dotted
    // IPv4 address over a raw socket; true with the ICMP part of the first datagram read back
    // within timeoutMs in `reply`, false when none came. A datagram equal to the message is
    // the caller's own request, which the socket shows as well when the address is the PC's:
    // it is not taken.
    virtual bool exchange(const std::string& dotted, const std::vector<uint8_t>& message,
                          uint32_t timeoutMs, std::vector<uint8_t>* reply) = 0;
};

// The Internet checksum of an ICMP message, in network order (0 in its field while summed).
uint16_t icmpChecksum(const uint8_t* message, size_t size);
// The echo reply a host gives to an echo request: type 0, the rest as sent, checksum anew.
std::vector<uint8_t> icmpEchoReplyTo(const std::vector<uint8_t>& request);

// The one in use: the installed one, else the simulated network with VCI_SIM_DIR set, else
// the system's.
IIcmpEcho& icmpEcho();
// nullptr restores the system's. The caller keeps the object alive while it is installed.
void setIcmpEcho(IIcmpEcho* echo);

struct EchoRequest {
    std::string host;
    uint32_t timeoutMs = 0;
    std::vector<uint8_t> message; // an exchange's message; empty for an echo
};

class FakeIcmpEcho : public IIcmpEcho {
  public:
    int echo(const std::string& host, uint32_t timeoutMs) override;
    bool exchange(const std::string& dotted, const std::vector<uint8_t>& message,
                  uint32_t timeoutMs, std::vector<uint8_t>* reply) override;
    // A listed host answers echoes and exchanges (with the echo reply to the message).
    void answer(const std::string& host, int rttMs = 1);
    // The host answers every exchange with this datagram instead.
    void replyWith(const std::string& host, std::vector<uint8_t> datagram);
    void silence(const std::string& host);
    std::vector<EchoRequest> requests() const;
    void clearRequests();

  private:
    mutable std::mutex m_;
    std::set<std::string> answering_;
    std::map<std::string, std::vector<uint8_t>> replies_;
    int rttMs_ = 1;
    std::vector<EchoRequest> requests_;
};

} // namespace plat
