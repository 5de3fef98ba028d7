// Six free discovery ports in simvci's order (multicast LAN and WLAN, broadcast LAN send, WLAN
// send, LAN and WLAN receive) and the settings sections that pin discovery to them on loopback.
#pragma once
#include "testkit/LoopbackPort.h"

#include <cstdint>
#include <set>
#include <string>

namespace servertest {

class DiscoveryPorts {
  public:
    DiscoveryPorts() {
        std::set<uint16_t> taken;
        for (uint16_t& p : ports_)
            p = testkit::freeUdpPortBelow10000(taken);
    }
    std::string port(int i) const { return std::to_string(ports_[i]); }
    // For simvci's --discovery-ports.
    std::string list() const {
        std::string s;
        for (int i = 0; i < 6; ++i)
            s += (i ? "," : "") + port(i);
        return s;
    }
    // For a VCI on the LAN: it hears these LAN ports only, its WLAN ports are those of another
    // set, where nobody asks.
    std::string lanList(const DiscoveryPorts& elsewhere) const {
        return port(0) + "," + elsewhere.port(1) + "," + port(2) + "," + elsewhere.port(3) + "," +
               port(4) + "," + elsewhere.port(5);
    }
    // The [MULTICAST] and [BROADCAST] sections of the toolkit's and the library's settings.
    std::string sections() const {
        return "[MULTICAST]\nLAN_IP=127.0.0.1\nPORT_LAN_SEND=" + port(0) +
               "\nPORT_LAN_RECV=" + port(0) + "\nPORT_WLAN_SEND=" + port(1) +
               "\nPORT_WLAN_RECV=" + port(1) + "\n[BROADCAST]\nLAN_IP=127.0.0.1\n" +
               "PORT_LAN_SEND=" + port(2) + "\nPORT_WLAN_SEND=" + port(3) +
               "\nPORT_LAN_RECV=" + port(4) + "\nPORT_WLAN_RECV=" + port(5) + "\n";
    }

  private:
    uint16_t ports_[6] = {};
};

} // namespace servertest
