// The PC network exports on a fake host network and fake echo replies: nothing here reads this
// machine's adapters as facts or changes its ARP table or addresses.
#include "host_network.h"
#include "podlink_fixture.h"

namespace podlink_test {
namespace {

class FakeNetwork : public podlink::IHostNetwork {
  public:
    std::vector<podlink::NetAdapter> list;
    std::vector<std::string> arpCleared;
    std::vector<std::string> addedAddresses;
    std::vector<podlink::NetAdapter> adapters() override { return list; }
    int clearArp(const std::string& address) override {
        arpCleared.push_back(address.empty() ? "<all>" : address);
        return 0;
    }
    unsigned long addAddress(const std::string& adapter, const std::string& address,
                             const std::string& mask) override {
        addedAddresses.push_back(adapter + " " + address + "/" + mask);
        return addedAddresses.size();
    }
    int removeAddress(unsigned long context) override {
        return context <= addedAddresses.size() ? 0 : -1;
    }
};

podlink::NetAdapter adapter(const char* name, int connected, bool wlan,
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

class Net : public PodlinkTest {
  protected:
    void SetUp() override {
        PodlinkTest::SetUp();
        podlink::setHostNetwork(&net_);
    }
    void TearDown() override {
        podlink::setHostNetwork(nullptr);
        PodlinkTest::TearDown();
    }
    FakeNetwork net_;
};

TEST_F(Net, ListsAdaptersNotKnownToBeDisconnected) {
    net_.list = {
        adapter("eth0", -1, false, {{"10.0.0.5", "255.255.255.255"}, {"10.1.0.5", "255.255.0.0"}}),
        adapter("eth1", 0, false, {{"10.2.0.5", "255.255.255.0"}}),
        adapter("wlan0", 1, true, {{"192.168.1.20", "255.255.255.0"}}, {"192.168.1.1"}),
        adapter("eth2", 1, false, {}, {"10.0.0.1"})};
    char text[128];
    EXPECT_EQ(netInterfaceGetListIP(text, sizeof text), 2);
    EXPECT_STREQ(text, "10.0.0.5#0;192.168.1.20#1;");
    EXPECT_EQ(netInterfaceGetAllIP(text, sizeof text), 3);
    EXPECT_STREQ(text, "10.0.0.5/24#0;10.1.0.5/16#0;192.168.1.20/24#1;");
    EXPECT_EQ(netInterfaceGetOneAddress(1, text, sizeof text), 1);
    EXPECT_STREQ(text, "192.168.1.20/255.255.255.0;");
    EXPECT_EQ(netInterfaceGetGateway(1, text, sizeof text), 11);
    EXPECT_STREQ(text, "192.168.1.1");
    EXPECT_EQ(netInterfaceGetGateway(0, text, sizeof text), 8);
    EXPECT_STREQ(text, "10.0.0.1");
    // Entries that do not fit are left out.
    EXPECT_EQ(netInterfaceGetListIP(text, 16), 1);
    EXPECT_STREQ(text, "10.0.0.5#0;");
}

TEST_F(Net, LoopbackStandsInForNoAdapter) {
    char text[64];
    EXPECT_EQ(netInterfaceGetAllIP(text, sizeof text), 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(netInterfaceGetListIP(text, sizeof text), 1);
    EXPECT_STREQ(text, "127.0.0.1#0;");
    net_.list = {adapter("eth1", 0, false, {{"10.2.0.5", "255.255.255.0"}})};
    EXPECT_EQ(netInterfaceGetAllIP(text, sizeof text), 1);
    EXPECT_STREQ(text, "127.0.0.1/24#0;");
}

TEST_F(Net, ArpCacheAllOrOne) {
    for (const char* a : {static_cast<const char*>(nullptr), "", "*", "10.0.0.7"})
        EXPECT_EQ(netClearArpCache(a), 0);
    EXPECT_EQ(net_.arpCleared, (std::vector<std::string>{"<all>", "<all>", "<all>", "10.0.0.7"}));
}

TEST_F(Net, AddsTheFirstFreeAddressBelowTheVci) {
    net_.list = {adapter("eth0", 1, false, {{"192.168.1.100", "255.255.255.0"}})};
    echo_.answer("192.168.1.9");
    char added[16] = "x";
    uint32_t context = 0;
    EXPECT_EQ(netAddConfigInterfaceIp("192.168.1.10", "192.168.1.100", added, &context),
              0xC0A80108u);
    EXPECT_STREQ(added, "192.168.1.8");
    EXPECT_EQ(net_.addedAddresses, (std::vector<std::string>{"eth0 192.168.1.8/255.255.255.0"}));
    EXPECT_EQ(netRemoveInterfaceIp(added, context), 0);
    // A VCI that answers is reachable as it is.
    echo_.answer("192.168.1.10");
    EXPECT_EQ(netAddConfigInterfaceIp("192.168.1.10", "192.168.1.100", added, &context), 0u);
    EXPECT_EQ(netAddConfigInterfaceIp("vci.local", "192.168.1.100", added, &context), 0u);
}

TEST_F(Net, PingModes) {
    echo_.answer("127.0.0.9");
    EXPECT_EQ(netPing("127.0.0.9", 100, 1), 0);
    EXPECT_GE(netPing("127.0.0.9", 100, 0), 0);
    EXPECT_EQ(netPing("127.0.0.8", 100, 1), -1);
    EXPECT_EQ(netPing(nullptr, 100, 0), -1);
}

} // namespace
} // namespace podlink_test
