// The network VCI device's reachability checks over the PC's echo requests.
#include "tkserver/device_podlink.h"

#include "device_podlink_call.h"
#include "tkserver/vci_checks.h"

#include <string>

namespace tk {
namespace {

class NetPinger final : public IVciPinger {
  public:
    int32_t Ping(const char* address, int32_t timeoutMs, int32_t mode) override {
        return netPing(address, timeoutMs, mode);
    }
};

} // namespace

bool CDevice_Podlink::ConnectionQualityCheck(int32_t command) {
    const std::string address = address_ ? TkDottedAddress(address_) : std::string();
    VciCheckSubject vci;
    vci.logicalNumber = logicalNumber_;
    vci.address = address.c_str();
    vci.remote = remote_;
    NetPinger pinger;
    return TkConnectionQualityCheck(vci, command, pinger);
}

} // namespace tk
