// A host network of the test's own: its adapters as the test lists them, and the ARP clears and
// added addresses recorded instead of made.
#pragma once
#include "host_network.h"

#include <string>
#include <utility>
#include <vector>

namespace podlink_test {

// Nothing here touches the real host. adapters() returns a copy of list, so a test can change list
// between two calls and the next call sees the change.
class FakeNetwork : public podlink::IHostNetwork {
  public:
    std::vector<podlink::NetAdapter> list;
    std::vector<std::string> arpCleared;
    std::vector<std::string> addedAddresses;
    std::vector<podlink::NetAdapter> adapters() override { return list; }
    int clearArp(const std::string& address) override {
        // An empty address means the whole cache and is logged as "<all>", so a test can see the
        // call was made.
        arpCleared.push_back(address.empty() ? "<all>" : address);
        return 0;
    }
    unsigned long addAddress(const std::string& adapter, const std::string& address,
                             const std::string& mask) override {
        addedAddresses.push_back(adapter + " " + address + "/" + mask);
        // The context is the number of addresses added so far: the first gets 1, the second 2.
        return addedAddresses.size();
    }
    int removeAddress(unsigned long context) override {
        // A context above that number is refused. Nothing is erased, so addedAddresses still shows
        // an address after its removal.
        return context <= addedAddresses.size() ? 0 : -1;
    }
};

// The name doubles as the description. Fields not set here keep the defaults of NetAdapter.
inline podlink::NetAdapter adapter(const char* name, int connected, bool wlan,
                                   std::vector<std::pair<std::string, std::string>> addresses,
                                   std::vector<std::string> gateways = {}) {
    podlink::NetAdapter a;
    a.name = a.description = name;
    a.connected = connected;
    a.wlan = wlan;
    a.addresses = std::move(addresses);
    a.gateways = std::move(gateways);
    return a;
}

} // namespace podlink_test
