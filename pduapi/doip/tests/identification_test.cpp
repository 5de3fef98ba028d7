// Vehicle identification over UDP: adapter rules on injected address tables, and requests to
// the simulated entity. A send seam keeps every datagram on loopback: broadcasts are only
// recorded.
#include "pdudoip/DoIPEntityManager.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include <simdoip/DoipEntity.h>

#include "LogCapture.h"

using namespace pdu;

namespace {

constexpr uint32_t kAnswerWaitMs = 5000;

// The result is in network byte order, like the address fields it is compared with; code that
// needs the first octet must apply ntohl() first.
uint32_t ip(const char* text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

// Kept global because the table source receives nothing but the output list. Set it before the
// call that reads the table.
std::vector<HostAddress> gTable;
bool injectedTable(std::vector<HostAddress>& out) {
    out = gTable;
    return true;
}
// Stands for a system whose address table cannot be read; the output list is left untouched.
bool unreadableTable(std::vector<HostAddress>&) {
    return false;
}

struct Sent {
    uint32_t address;
    uint16_t port;
};
std::mutex gSentLock;
std::vector<Sent> gSent;
// Records every send; only loopback destinations really go out.
long loopbackOnly(int fd, const uint8_t* bytes, size_t count, uint32_t address, uint16_t port) {
    {
        std::lock_guard<std::mutex> g(gSentLock);
        gSent.push_back({address, port});
    }
    if ((ntohl(address) >> 24) != 127) return static_cast<long>(count);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address;
    to.sin_port = htons(port);
    return ::sendto(fd, bytes, count, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

class IdentificationTest : public testing::Test {
  protected:
    // The seams are installed before a test creates any socket, and the list of sends is emptied
    // because it is shared by all tests here.
    void SetUp() override {
        ASSERT_TRUE(log.started());
        gTable = {{ip("127.0.0.1"), ip("255.0.0.0")}, {ip("127.0.0.40"), ip("255.0.0.0")}};
        setAddressTableSource(injectedTable);
        setDatagramSender(loopbackOnly);
        std::lock_guard<std::mutex> g(gSentLock);
        gSent.clear();
    }
    // The seams are not tied to the fixture, so they are taken out again before the next test.
    void TearDown() override {
        setAddressTableSource(nullptr);
        setDatagramSender(nullptr);
    }
    doiptest::LogCapture log;
};

TEST_F(IdentificationTest, AdapterRules) {
    std::vector<UdpAdapter> a;
    ASSERT_TRUE(initBroadcastAddress(a)); // 127.0.0.1 is skipped: one adapter is left
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].address, 0u);
    EXPECT_EQ(a[0].broadcast, 0xFFFFFFFFu);

    gTable = {{ip("192.168.1.10"), ip("255.255.255.0")}, {0, 0}, {ip("10.0.0.5"), ip("255.0.0.0")}};
    ASSERT_TRUE(initBroadcastAddress(a));
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(ipv4ToString(a[0].broadcast), "192.168.1.255");
    EXPECT_EQ(ipv4ToString(a[1].broadcast), "10.255.255.255");
    EXPECT_TRUE(log.has("InitBroadcastAddress Adapter-IP 10.0.0.5, Mask 255.0.0.0, Broadcast "
                        "10.255.255.255"));

    setAddressTableSource(unreadableTable);
    EXPECT_FALSE(initBroadcastAddress(a));
    EXPECT_EQ(a.size(), 2u); // kept as it was
}

// A DoIPAdapters list is taken as named: loopback and a single adapter stay what they are, the
// broadcast comes from each prefix, and only the bad or repeated entries are left out.
TEST_F(IdentificationTest, NamedAdaptersKeepLoopbackAndSkipBadEntries) {
    std::vector<UdpAdapter> a;
    namedAdapters("127.0.0.1/8", a);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].address, ip("127.0.0.1"));
    EXPECT_EQ(ipv4ToString(a[0].broadcast), "127.255.255.255");
    EXPECT_TRUE(log.has("InitBroadcastAddress Adapter-IP 127.0.0.1, Mask 255.0.0.0, Broadcast "
                        "127.255.255.255"));

    // The prefix limits: /32 leaves no host bits, so the broadcast is the address itself, and /0
    // leaves only host bits. Spaces around entries and an empty last entry are accepted.
    namedAdapters(" 10.0.0.5/32, 192.168.1.10/24,127.0.0.2/0 , ", a);
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(ipv4ToString(a[0].broadcast), "10.0.0.5");
    EXPECT_EQ(ipv4ToString(a[1].broadcast), "192.168.1.255");
    EXPECT_EQ(ipv4ToString(a[2].broadcast), "255.255.255.255");

    const struct {
        const char* entry;
        const char* warning;
    } bad[] = {{"127.0.0.1", "entry '127.0.0.1' is not address/prefix"},
               {"127.0.0.1/33", "entry '127.0.0.1/33' is not"},
               {"127.0.0.1/", "entry '127.0.0.1/' is not"},
               {"127.0.0.1/-8", "entry '127.0.0.1/-8' is not"},
               {"127.0.0.1/0008", "entry '127.0.0.1/0008' is not"},
               {"127.0.0.256/8", "entry '127.0.0.256/8' is not"},
               {"lo/8", "entry 'lo/8' is not"},
               {"127.0.0.3/8,127.0.0.3/16", "adapter 127.0.0.3 named twice"}};
    for (const auto& c : bad) {
        // The valid entry behind each bad one shows that parsing goes on after a warning.
        namedAdapters(std::string(c.entry) + ",127.0.0.9/8", a);
        const std::string text = log.text();
        // The log grows over the whole test, so the search runs from the end to find the latest
        // warning.
        const size_t at = text.rfind(c.warning);
        ASSERT_NE(at, std::string::npos) << c.entry;
        // If the match is in the first line, rfind() gives npos, and adding 1 wraps to 0, the
        // start of the text.
        const size_t lineStart = text.rfind('\n', at) + 1;
        EXPECT_NE(text.substr(lineStart, at - lineStart).find("WARNING"), std::string::npos)
            << c.entry;
        EXPECT_EQ(a.back().address, ip("127.0.0.9")) << c.entry;
    }
    // Of two entries with the same address the first is kept, even though the prefixes differ.
    namedAdapters("127.0.0.3/8,127.0.0.3/16", a);
    EXPECT_EQ(a.size(), 1u);
    namedAdapters("nonsense", a);
    // A list without a usable entry clears the result, whereas an unreadable address table leaves
    // the old one in place.
    EXPECT_TRUE(a.empty());
    EXPECT_TRUE(log.has("DoIPAdapters: no usable adapter named"));
}

// The fixture's table leaves one adapter, so the request goes once to 255.255.255.255. The seam
// records it and reports success, and nothing reaches the network.
TEST_F(IdentificationTest, BroadcastOfOneAdapterStaysAtTheSeam) {
    CUDPSocketHandler h(13400, 0);
    ASSERT_TRUE(h.open());
    PDU_IO_VEHICLE_ID_REQUEST_DATA item{0, nullptr, 0, 0, 0, nullptr};
    CVehicleIDTxMsg request(item);
    EXPECT_EQ(h.sendVehicleIdRequest(request), 0u);
    std::lock_guard<std::mutex> g(gSentLock);
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_EQ(gSent[0].address, 0xFFFFFFFFu);
    EXPECT_EQ(gSent[0].port, 13400);
}

class CEntitySink {
  public:
    // Takes ownership of the announcement, which next() then hands on to the test.
    void onEntity(CAnnounceRxMsg* m) {
        std::lock_guard<std::mutex> g(lock_);
        got_.emplace_back(m);
        signal_.notify_all();
    }
    std::unique_ptr<CAnnounceRxMsg> next() {
        std::unique_lock<std::mutex> g(lock_);
        if (!signal_.wait_for(g, std::chrono::milliseconds(kAnswerWaitMs),
                              [&] { return !got_.empty(); }))
            return nullptr;
        auto m = std::move(got_.front());
        got_.pop_front();
        return m;
    }
    TFunctorImplParam1<CEntitySink, CAnnounceRxMsg> functor{this, &CEntitySink::onEntity};

  private:
    std::mutex lock_;
    std::condition_variable signal_;
    std::deque<std::unique_ptr<CAnnounceRxMsg>> got_;
};

// The entity answers 1000 ms after a request. The test places that delay inside the 3000 ms
// window, after a window closed early, and with no window at all.
TEST_F(IdentificationTest, CollectsInTheWindowAndHandsLateAnswersOn) {
    simdoip::EntityConfig c;
    c.address = "127.0.0.41";
    c.tcpPort = 0;
    c.udpPort = 0;
    c.identDelayMs = 1000;
    c.vin = "WVWZZZ1JZXW000041";
    simdoip::CDoipEntity entity(c);
    std::string why;
    ASSERT_TRUE(entity.start(why)) << why;

    CDoIPEntityManager m(entity.udpPort(), 0);
    ASSERT_TRUE(m.initSockets());
    CEntitySink sink;
    m.setEntityCallback(&sink.functor);

    uint8_t dest[4] = {127, 0, 0, 41};
    PDU_IP_ADDR_INFO d{4, dest};
    char vin[] = "WVWZZZ1JZXW000041";
    // With VIN and a window: the answer is collected.
    PDU_IO_VEHICLE_ID_REQUEST_DATA item{1, vin, 0, 3000, 1, &d};
    CVehicleIDVINTxMsg withVin(item);
    EXPECT_EQ(m.sendVehicleIdRequest(withVin), 0u);
    // Waits for the answer before taking the results, since sendVehicleIdRequest() returns without
    // it.
    ASSERT_TRUE(m.waitCollected(1, kAnswerWaitMs));
    std::list<std::unique_ptr<CAnnounceRxMsg>> found;
    m.takeFoundEntities(found);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(std::string(found.front()->vin, 17), "WVWZZZ1JZXW000041");
    EXPECT_EQ(ipAddressToString(found.front()->senderAddress), "127.0.0.41");
    EXPECT_EQ(found.front()->logicalAddress, 0x1010);

    // The window closes before the delayed answer comes: it reaches the entity callback.
    CVehicleIDTxMsg plain(item);
    // The window is again 3000 ms, but takeFoundEntities() follows at once and ends it about a
    // second before the answer.
    m.sendVehicleIdRequest(plain);
    found.clear();
    m.takeFoundEntities(found);
    EXPECT_TRUE(found.empty());
    auto late = sink.next();
    ASSERT_NE(late, nullptr);
    EXPECT_EQ(std::string(late->vin, 17), "WVWZZZ1JZXW000041");

    // Without a discovery time nothing is collected.
    item.VehicleDiscoveryTime = 0;
    // The message works out collect from the item when it is built, so the time has to be set to 0
    // before this line.
    CVehicleIDTxMsg direct(item);
    EXPECT_FALSE(direct.collect);
    m.sendVehicleIdRequest(direct);
    EXPECT_NE(sink.next(), nullptr);
    // The sink is declared after the manager and so destroyed first; closing the sockets here
    // keeps a late answer from calling into it.
    m.deinitSockets();

    // The seam records a send before it filters, so a datagram meant for an address outside
    // loopback would show up here.
    std::lock_guard<std::mutex> g(gSentLock);
    for (const Sent& s : gSent)
        EXPECT_EQ(ntohl(s.address) >> 24, 127u);
}

} // namespace
