// The PC network exports on a fake host network and fake echo replies: nothing here reads this
// machine's adapters as facts or changes its ARP table or addresses.
#include "fake_host_network.h"
#include "podlink_fixture.h"

#include <unistd.h>

#include <cstring>

namespace podlink_test {
namespace {

class Net : public PodlinkTest {
  protected:
    // The fake goes in after the base fixture is set up and is withdrawn before that is torn down,
    // so the library does not keep a pointer to net_ beyond its life.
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
    // The four adapters cover the cases: -1 is an unknown state and still counts, 0 is
    // disconnected and is skipped, eth2 is connected but has no address.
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
    // The first argument picks the kind of adapter, 1 for wireless and 0 for wired, not a place in
    // the list. That is why gateway 0 below comes from eth2: eth0 has none. The gateway calls
    // return the text's length.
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
    // With no adapter at all the two lists differ: this one stays empty, the other gives loopback.
    // With one disconnected adapter, as below, this one gives loopback too.
    EXPECT_EQ(netInterfaceGetAllIP(text, sizeof text), 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(netInterfaceGetListIP(text, sizeof text), 1);
    EXPECT_STREQ(text, "127.0.0.1#0;");
    net_.list = {adapter("eth1", 0, false, {{"10.2.0.5", "255.255.255.0"}})};
    EXPECT_EQ(netInterfaceGetAllIP(text, sizeof text), 1);
    EXPECT_STREQ(text, "127.0.0.1/24#0;");
}

podlink::NetAdapter wireless() {
    podlink::NetAdapter w = adapter("wlan0", 1, true, {{"192.168.1.20", "255.255.255.0"}});
    w.mac = "00-11-22-33-44-55";
    w.speedMbit = 54;
    w.wlanState.bssid = "66-77-88-99-AA-BB";
    w.wlanState.ssid = "Workshop";
    w.wlanState.infrastructure = 1;
    w.wlanState.authentication = 6;
    w.wlanState.encryption = 4;
    // The values of a row are SSID, MAC, infrastructure, encryption, type, signal and channel, as
    // the report test further down shows.
    w.wlanState.visible = {{"Workshop", "66-77-88-99-AA-BB", 1, 1, 2, -48, 6},
                           {"Guest", "0A-0B-0C-0D-0E-0F", 1, 0, 2, -71, 11}};
    return w;
}

TEST_F(Net, DescriptionLinesOfAdapters) {
    podlink::NetAdapter lan = adapter("eth0", -1, false, {{"10.0.0.5", "255.255.255.0"}});
    lan.mac = "02-00-00-00-00-01";
    lan.speedMbit = 1000;
    net_.list = {lan, wireless(), adapter("eth1", 0, false, {})};
    char text[2048];
    // The second column is the state: "n.c." for -1, "Ein" for 1, "Aus" for 0. An unset speed
    // reads -1, an unset MAC leaves its column empty, and an index past the end gives an empty
    // line.
    const struct {
        int32_t index;
        const char* line;
    } rows[] = {{0, "LAN\tn.c.\t1000\t02-00-00-00-00-01\teth0"},
                {1, "WLAN\tEin\t54\t00-11-22-33-44-55\twlan0"},
                {2, "LAN\tAus\t-1\t\teth1"},
                {3, ""}};
    for (const auto& r : rows) {
        EXPECT_EQ(netInterfaceGetDescription(r.index, text, 128), int32_t(std::strlen(r.line)));
        EXPECT_STREQ(text, r.line) << r.index;
    }
    // 128 bytes is the least this call accepts. One less gives 0 although the line itself is far
    // shorter.
    EXPECT_EQ(netInterfaceGetDescription(0, text, 127), 0);
    EXPECT_EQ(netInterfaceGetDescription(-1, text, 128), 0);

    // The line begins with the number of visible networks, here 2. Each network then adds seven
    // columns, with the SSID and MAC after the signal rather than first.
    EXPECT_GT(netInterfaceGetDescriptionWlan(1, text, sizeof text), 0);
    EXPECT_STREQ(text,
                 "2\tEin\t54\t00-11-22-33-44-55\t66-77-88-99-AA-BB\tWorkshop\t1\t6\t4\twlan0\t"
                 "1\t1\t2\t-48\tWorkshop\t66-77-88-99-AA-BB\t6\t"
                 "1\t0\t2\t-71\tGuest\t0A-0B-0C-0D-0E-0F\t11\t");
    // Index 0 is the wired adapter, which has no such line; the buffer is emptied, so no old text
    // is left in it.
    EXPECT_EQ(netInterfaceGetDescriptionWlan(0, text, sizeof text), 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(netInterfaceGetDescriptionWlan(1, text, 1023), 0);
}

TEST_F(Net, ReportsRunFromTheLastAdapterToTheFirst) {
    // Two addresses, a gateway, a DNS server and DHCP bring out the numbered and optional lines.
    // The wireless adapter has no gateway or DNS server, and its report leaves those lines out.
    podlink::NetAdapter lan =
        adapter("eth0", 1, false, {{"10.0.0.5", "255.255.255.0"}, {"10.1.0.5", "255.255.0.0"}},
                {"10.0.0.1"});
    lan.dhcp = true;
    lan.dhcpServer = "10.0.0.2";
    lan.dnsServers = {"10.0.0.3"};
    net_.list = {lan, wireless()};
    char text[4096];
    const int32_t n = netInterfaceGetDescriptionAdapter(text, sizeof text);
    EXPECT_EQ(n, int32_t(std::strlen(text)));
    EXPECT_STREQ(text,
                 "Interface: wlan0\nWLAN: yes\nMAC: 00-11-22-33-44-55\nConnected: yes\n"
                 "Speed: 54\nDHCP: Static IP\nIP 1/Subnet: 192.168.1.20 / 255.255.255.0\n"
                 "\nInterface: eth0\nWLAN: no\nMAC: \nConnected: yes\nSpeed: -1\n"
                 "DHCP: Dynamic Address: 10.0.0.2\nIP 1/Subnet: 10.0.0.5 / 255.255.255.0\n"
                 "IP 2/Subnet: 10.1.0.5 / 255.255.0.0\nGateway 1: 10.0.0.1\nDNS 1: 10.0.0.3\n");
    // This name differs from the one-line call in the case of its last letters alone. It reports
    // the wireless adapter and passes over eth0.
    EXPECT_GT(netInterfaceGetDescriptionWLAN(text, sizeof text), 0);
    EXPECT_STREQ(text, "Interface: wlan0\nMAC: 00-11-22-33-44-55\nConnected: yes\nSpeed: 54\n"
                       "Associated AP: 66-77-88-99-AA-BB\nSSID: Workshop\nInfrastructure: 1\n"
                       "Authentication: 6\nEncryption: 4\n \n\nVisible WLAN networks:\n"
                       "SSID: Workshop\nMAC: 66-77-88-99-AA-BB\nInfrastructure: 1\nEncryption: 1\n"
                       "Type: 2\nSignal: -48\nChannel: 6\n\n"
                       "SSID: Guest\nMAC: 0A-0B-0C-0D-0E-0F\nInfrastructure: 1\nEncryption: 0\n"
                       "Type: 2\nSignal: -71\nChannel: 11\n\n");
    // A report is begun only with 1024 bytes left.
    EXPECT_EQ(netInterfaceGetDescriptionAdapter(text, 1023), 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(netInterfaceGetDescriptionAdapter(text, 7), 0);
}

TEST_F(Net, ArpCacheAllOrOne) {
    // Null, "" and "*" all reach the host network as an empty address, which the fake logs as
    // "<all>". The cast gives the list one element type; a bare nullptr would not compile here.
    for (const char* a : {static_cast<const char*>(nullptr), "", "*", "10.0.0.7"})
        EXPECT_EQ(netClearArpCache(a), 0);
    EXPECT_EQ(net_.arpCleared, (std::vector<std::string>{"<all>", "<all>", "<all>", "10.0.0.7"}));
}

TEST_F(Net, AddsTheFirstFreeAddressBelowTheVci) {
    net_.list = {adapter("eth0", 1, false, {{"192.168.1.100", "255.255.255.0"}})};
    echo_.answer("192.168.1.9");
    char added[16] = "x";
    uint32_t context = 0;
    // The result is the new address as a number, first part highest: C0 A8 01 08 is 192.168.1.8.
    // The context comes from the fake and is needed to remove the address again.
    EXPECT_EQ(netAddConfigInterfaceIp("192.168.1.10", "192.168.1.100", added, &context),
              0xC0A80108u);
    EXPECT_STREQ(added, "192.168.1.8");
    EXPECT_EQ(net_.addedAddresses, (std::vector<std::string>{"eth0 192.168.1.8/255.255.255.0"}));
    EXPECT_EQ(netRemoveInterfaceIp(added, context), 0);
    // A VCI that answers is reachable as it is.
    echo_.answer("192.168.1.10");
    // 0 means that no address was added. A name instead of a dotted address gives the same result.
    EXPECT_EQ(netAddConfigInterfaceIp("192.168.1.10", "192.168.1.100", added, &context), 0u);
    EXPECT_EQ(netAddConfigInterfaceIp("vci.local", "192.168.1.100", added, &context), 0u);
}

TEST_F(Net, PingModes) {
    echo_.answer("127.0.0.9");
    EXPECT_EQ(netPing("127.0.0.9", 100, 1), 0);
    // Mode 0 may return any value from 0 up on success, whereas mode 1 returns exactly 0.
    EXPECT_GE(netPing("127.0.0.9", 100, 0), 0);
    EXPECT_EQ(netPing("127.0.0.8", 100, 1), -1);
    EXPECT_EQ(netPing(nullptr, 100, 0), -1);
}

// Mode 1 sends an echo request of its own: type 8, the low 16 bits of the process id, a
// sequence number that counts up, 32 bytes of the letters a to w, a valid checksum; the
// other modes use the echo service.
TEST_F(Net, PingModeOneSendsItsOwnEchoRequest) {
    echo_.answer("127.0.0.9");
    ASSERT_EQ(netPing("127.0.0.9", 250, 1), 0);
    ASSERT_EQ(netPing("127.0.0.9", 250, 1), 0);
    ASSERT_GE(netPing("127.0.0.9", 250, 0), 0);
    const std::vector<plat::EchoRequest> r = echo_.requests();
    ASSERT_EQ(r.size(), 3u);
    const std::vector<uint8_t>& m = r[0].message;
    ASSERT_EQ(m.size(), 8u + 32u);
    EXPECT_EQ(r[0].timeoutMs, 250u);
    EXPECT_EQ(m[0], 8);
    EXPECT_EQ(m[1], 0);
    // Identifier and sequence number are sent high byte first, so they are put together by hand,
    // whatever the byte order of the machine.
    EXPECT_EQ(m[4] << 8 | m[5], ::getpid() & 0xFFFF);
    // a to w are 23 letters; the remaining 9 of the 32 bytes start over with a to i.
    EXPECT_EQ(std::string(m.begin() + 8, m.end()), "abcdefghijklmnopqrstuvwabcdefghi");
    EXPECT_EQ(plat::icmpChecksum(m.data(), m.size()), 0) << "the sum over a valid message";
    const std::vector<uint8_t>& next = r[1].message;
    ASSERT_EQ(next.size(), m.size());
    // The cast to 16 bits keeps the difference at 1 even when the number wraps from 65535 to 0.
    EXPECT_EQ(uint16_t((next[6] << 8 | next[7]) - (m[6] << 8 | m[7])), 1);
    EXPECT_TRUE(r[2].message.empty()) << "mode 0 is the echo service's";
}

// The first datagram back decides: only an echo reply with the request's identifier is one;
// a name is never resolved for mode 1.
TEST_F(Net, PingModeOneTakesOnlyAnEchoReplyWithItsIdentifier) {
    const uint16_t id = uint16_t(::getpid() & 0xFFFF);
    const std::vector<uint8_t> unreachable = {3, 1, 0, 0, 0, 0, 0, 0};
    // Flipping the top bit makes the identifier differ from this process's own, whatever that is;
    // the rest is a proper echo reply.
    const std::vector<uint8_t> otherId = {0, 0, 0, 0, uint8_t((id >> 8) ^ 0x80), uint8_t(id), 0, 1};
    // The sequence number 9 is arbitrary: type and identifier are what decide.
    const std::vector<uint8_t> ownId = {0, 0, 0, 0, uint8_t(id >> 8), uint8_t(id), 0, 9};
    struct Row {
        const char* name;
        std::vector<uint8_t> reply; // empty: the host is silent
        int32_t result;
    } rows[] = {{"Unreachable", unreachable, -1},
                {"ReplyOfAnotherProcess", otherId, -1},
                {"ReplyWithItsIdentifier", ownId, 0},
                {"Silent", {}, -1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears the reply of the row before, so the silent row really is silent.
        echo_.silence("127.0.0.7");
        if (!row.reply.empty()) echo_.replyWith("127.0.0.7", row.reply);
        EXPECT_EQ(netPing("127.0.0.7", 100, 1), row.result);
    }
    // The name is made to answer, so -1 can come only from mode 1 refusing names. The log is
    // emptied first, and its staying empty shows that nothing was sent.
    echo_.answer("vci.local");
    echo_.clearRequests();
    EXPECT_EQ(netPing("vci.local", 100, 1), -1);
    EXPECT_TRUE(echo_.requests().empty());
}

} // namespace
} // namespace podlink_test
