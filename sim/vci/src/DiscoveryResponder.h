// The discovery side of a simulated VCI: it listens for WHO-IS requests on both channels, by
// multicast (the groups joined on the loopback interface) and by broadcast, and answers those
// that name it (or every VCI) with an I-AM datagram: multicast to the channel's group and port,
// broadcast to 127.255.255.255 and the channel's answer port. A request with a reply prefix is
// answered with the prefixed id, an information request with the information asked for.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "vcicmd/Discovery.h"

namespace simvci {

struct DiscoveryPorts {
    uint16_t multicastLan = 4011, multicastWlan = 4012;
    uint16_t broadcastLanRequest = 4009, broadcastWlanRequest = 4010;
    uint16_t broadcastLanAnswer = 4007, broadcastWlanAnswer = 4008;
};

class CDiscoveryResponder {
  public:
    // answerFields: the answer behind "Podlink I-AM <id> "; number and serial decide which
    // requests it answers; each answer goes out `repeat` times.
    CDiscoveryResponder(std::string ownAddress, int number, std::string serial,
                        std::string answerFields, DiscoveryPorts ports, int repeat);
    ~CDiscoveryResponder() { stop(); }
    bool start(std::string& error);
    void stop();
    // Called on the responder's thread with every request it read (programs print).
    std::function<void(const std::string&)> onRequest;
    // The same with the channel it came on: 0 multicast LAN, 1 WLAN, 2 broadcast LAN, 3 WLAN.
    std::function<void(int, const std::string&)> onChannelRequest;
    // A hostile VCI: behind its own answer, this many answers of VCIs that do not exist
    // (serial numbers 900000 and up), as a flood that a search must survive.
    int flood = 0;
    // Returns once every datagram already waiting at the sockets went through the callbacks (or
    // after timeoutMs): a request is one datagram per channel, and the first answered ends the
    // asker's search while the others may still wait here. Not from within a callback.
    void settle(int timeoutMs);

  private:
    void serve();
    void handle(int channel); // one datagram of that channel's socket
    std::string information(const vcicmd::WhoIs& request) const;
    std::string address_;
    int number_;
    std::string serial_;
    std::string fields_;
    DiscoveryPorts ports_;
    int repeat_;
    int fds_[4] = {-1, -1, -1, -1}; // multicast LAN, WLAN, broadcast LAN, WLAN
    int sendFd_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable handled_;
    bool busy_ = false;  // a datagram is being read or handled
    uint64_t count_ = 0; // datagrams handled
};

} // namespace simvci
