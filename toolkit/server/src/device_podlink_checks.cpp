// The network VCI device's reachability checks over the PC's echo requests.
#include "tkserver/device_podlink.h"

#include "device_podlink_call.h"
#include "tkserver/tester_network.h"
#include "tkserver/vci_checks.h"

#include <string>
#include <vector>

namespace tk {
namespace {

class NetPinger final : public IVciPinger {
  public:
    int32_t Ping(const char* address, int32_t timeoutMs, int32_t mode) override {
        return netPing(address, timeoutMs, mode);
    }
};

// The PC's network as the interface library reads it.
class PodlinkTesterNetwork final : public ITesterNetwork {
  public:
    C_String AllAddresses() override {
        return read([](char* b, int32_t n) { return netInterfaceGetAllIP(b, n); });
    }
    C_String InterfaceDescription(int32_t index) override {
        return read([&](char* b, int32_t n) { return netInterfaceGetDescription(index, b, n); });
    }
    C_String WlanDescription(int32_t index) override {
        return read(
            [&](char* b, int32_t n) { return netInterfaceGetDescriptionWlan(index, b, n); });
    }

  private:
    template <class F> static C_String read(F f) {
        std::vector<char> buffer(kStateBytes, 0);
        if (f(buffer.data(), int32_t(buffer.size()) - 1) <= 0) return C_String();
        return C_String(buffer.data());
    }
    static constexpr size_t kStateBytes = 16001;
};

} // namespace

void CDevice_Podlink::TraceNetworkState(C_String* text, bool noEvent) {
    PodlinkTesterNetwork network;
    TkTraceNetworkState(network, text, noEvent);
}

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
