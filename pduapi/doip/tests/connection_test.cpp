// The entity connection against the simulated DoIP entity on its own loopback address.
#include "pdudoip/DoIPSocket.h"
#include "pdudoip/DoIPSocketRegistry.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include <simdoip/DoipEntity.h>

#include "LogCapture.h"

using namespace pdu;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr const char* kEntityIp = "127.0.0.23";
constexpr uint16_t kTester = 0x0E80;
constexpr uint32_t kWaitMs = 5000;

IpAddressRecord entityAddress() {
    return IpAddressRecord::fromIpv4Text(kEntityIp);
}

// Puts the 8-byte DoIP header before the payload and writes the payload's length into it. The
// payload {0x04} gives a message of 9 bytes with a length field of 1.
Bytes doipMessage(uint16_t type, Bytes payload) {
    Bytes m(8);
    doipwire::writeHeader(m.data(), 2, type, static_cast<uint32_t>(payload.size()));
    m.insert(m.end(), payload.begin(), payload.end());
    return m;
}

// Collects what a channel is handed, in order.
class CChannelSink {
  public:
    // Takes ownership of the raw pointer. It is called from the socket's receiving side while the
    // test waits in next(), hence the lock and the signal.
    void onMessage(ARxMessage* m) {
        std::lock_guard<std::mutex> g(lock_);
        messages_.emplace_back(m);
        signal_.notify_all();
    }
    // Returns the oldest message, or null if none arrives within kWaitMs. The predicate is checked
    // before sleeping, so a message that came earlier is not missed.
    std::unique_ptr<ARxMessage> next() {
        std::unique_lock<std::mutex> g(lock_);
        if (!signal_.wait_for(g, std::chrono::milliseconds(kWaitMs),
                              [&] { return !messages_.empty(); }))
            return nullptr;
        auto m = std::move(messages_.front());
        messages_.pop_front();
        return m;
    }
    // A snapshot that does not wait: a 0 means something only once the test knows that the earlier
    // traffic has been handled.
    size_t pending() {
        std::lock_guard<std::mutex> g(lock_);
        return messages_.size();
    }
    // Holds a pointer to this sink, and tests register the functor's own address, so the sink must
    // stay alive and in place as long as messages can be delivered.
    TFunctorImplParam1<CChannelSink, ARxMessage> functor{this, &CChannelSink::onMessage};

  private:
    std::mutex lock_;
    std::condition_variable signal_;
    std::deque<std::unique_ptr<ARxMessage>> messages_;
};

class EntityTest : public testing::Test {
  protected:
    // The asserts return from this helper only. A test whose entity failed to start goes on and
    // fails at its next step.
    void startEntity(simdoip::EntityConfig c = {}) {
        ASSERT_TRUE(log.started());
        c.address = kEntityIp;
        c.tcpPort = 0;
        c.udpPort = 0;
        entity = std::make_unique<simdoip::CDoipEntity>(c);
        std::string why;
        ASSERT_TRUE(entity->start(why)) << why;
    }
    // Opens and connects but neither activates routing nor starts receiving; a test does both
    // itself when it needs them. The checks are EXPECTs, so a socket is returned even when the
    // connect failed.
    std::unique_ptr<CDoIPSocket> connected() {
        auto s = std::make_unique<CDoIPSocket>(kTester, 0, entityAddress());
        s->setPort(entity->tcpPort());
        EXPECT_TRUE(s->open());
        EXPECT_TRUE(s->connect()) << s->lastError();
        return s;
    }

    doiptest::LogCapture log;
    std::unique_ptr<simdoip::CDoipEntity> entity;
};

// Counts how the receive loop ends.
class CCountingSocket : public ATCPClientSocket {
  public:
    using ATCPClientSocket::ATCPClientSocket;
    // Closing and joining must happen in this class. In the base destructor the members and
    // overrides here would already be gone while the receive thread could still call
    // onConnectionLost().
    ~CCountingSocket() override {
        close();
        join();
    }
    // Waits on the call count and not on the signal alone, so a loss reported before this call
    // returns at once.
    bool waitLost() {
        std::unique_lock<std::mutex> g(lock_);
        return signal_.wait_for(g, std::chrono::milliseconds(kWaitMs), [&] { return calls_ > 0; });
    }
    int calls_ = 0;
    // Starts as true, so a false seen by the test must have come from onConnectionLost().
    bool normal_ = true;

  protected:
    size_t onReceive(const uint8_t*, size_t count) override { return count; }
    bool onConnectionLost(bool normalEnd) override {
        std::lock_guard<std::mutex> g(lock_);
        ++calls_;
        normal_ = normalEnd;
        signal_.notify_all();
        return true;
    }

  private:
    std::mutex lock_;
    std::condition_variable signal_;
};

// Walks one socket through its states and checks the error of each wrong step. The numbers are
// those of Winsock: 10038 not a socket, 10013 access denied, 10057 not connected, 10022 invalid
// argument, 10056 already connected.
TEST_F(EntityTest, SocketErrorsAndEntityClose) {
    startEntity();
    CCountingSocket s(entityAddress());
    s.setPort(entity->tcpPort());
    EXPECT_FALSE(s.connect());
    EXPECT_EQ(s.lastError(), 10038u);
    const uint8_t b[1] = {0};
    EXPECT_TRUE(s.open());
    EXPECT_FALSE(s.open());
    EXPECT_EQ(s.lastError(), 10013u);
    EXPECT_FALSE(s.send(b, 1));
    EXPECT_EQ(s.lastError(), 10057u);
    // 70000 is above 65535, the highest TCP port. The refusal leaves the socket open, since the
    // next connect succeeds without another open().
    s.setPort(70000);
    EXPECT_FALSE(s.connect());
    EXPECT_EQ(s.lastError(), 10022u);
    s.setPort(entity->tcpPort());
    ASSERT_TRUE(s.connect());
    EXPECT_FALSE(s.connect());
    EXPECT_EQ(s.lastError(), 10056u);
    ASSERT_TRUE(s.startReceive());

    entity->closeClients();
    ASSERT_TRUE(s.waitLost());
    EXPECT_EQ(s.state(), ATCPClientSocket::kLost);
    EXPECT_FALSE(s.normal_);
    EXPECT_TRUE(s.disconnect());
    // The loss was reported once by the receive loop; disconnecting afterwards must not report it
    // a second time.
    EXPECT_EQ(s.calls_, 1);
    EXPECT_TRUE(s.disconnect()); // nothing left: returns at once
}

// One row sets how the entity answers the routing request and what routingActivation() must then
// return, deliver as code and log.
struct RoutingRow {
    const char* name;
    // With a value the entity refuses with this negative acknowledge code; nullopt leaves the
    // normal answer.
    std::optional<uint8_t> nack;
    uint16_t answerTester;
    // A split after 5 bytes falls inside the 8-byte header, so the receiver has to join the parts
    // before it can read the length.
    size_t splitAfter;
    uint32_t result;
    // 255 is what the caller gets when no routing response code was received.
    uint32_t code;
    bool warning;
};

class RoutingTest : public EntityTest, public testing::WithParamInterface<RoutingRow> {};

TEST_P(RoutingTest, Answers) {
    const RoutingRow& row = GetParam();
    simdoip::EntityConfig c;
    c.routingNack = row.nack;
    c.answerTester = row.answerTester;
    c.splitAfter = row.splitAfter;
    startEntity(c);
    auto s = connected();
    uint32_t code = 0;
    EXPECT_EQ(s->routingActivation(2000000, code), row.result);
    EXPECT_EQ(code, row.code);
    EXPECT_EQ(log.has("Routing Message Received with Incorrect Logical Target/Source Address"),
              row.warning);
}

// Result 1 means activated. Code 0x02 has a result of its own, 5, while the unknown 0x09 ends in
// 0. An answer for tester 0x0E81 instead of 0x0E80 still activates and only logs the warning.
INSTANTIATE_TEST_SUITE_P(
    Rows, RoutingTest,
    testing::Values(RoutingRow{"Activated", std::nullopt, 0, 0, 1, 0x10, false},
                    RoutingRow{"NackTooLarge", uint8_t{0x02}, 0, 0, 5, 255, false},
                    RoutingRow{"NackUnknownCode", uint8_t{0x09}, 0, 0, 0, 255, false},
                    RoutingRow{"OtherTester", std::nullopt, 0x0E81, 0, 1, 0x10, true},
                    RoutingRow{"SplitAnswer", std::nullopt, 0, 5, 1, 0x10, false}),
    [](const testing::TestParamInfo<RoutingRow>& i) { return i.param.name; });

// Each pass opens a new connection and takes the next scripted code. The fourth pass finds the
// list used up and gets 0x10 again. Code 0x11 also counts as success, so the caller must look at
// the code to tell the two apart.
TEST_F(EntityTest, ScriptedRoutingCodes) {
    simdoip::EntityConfig c;
    c.routingCodes = {0x11, 0x11, 0x10};
    startEntity(c);
    for (uint32_t want : {0x11u, 0x11u, 0x10u, 0x10u}) {
        auto s = connected();
        uint32_t code = 0;
        EXPECT_EQ(s->routingActivation(2000000, code), 1u);
        EXPECT_EQ(code, want);
    }
}

TEST(RoutingTimeout, BelowOneMillisecondStillEnds) {
    // A listener that never answers: the activation must give up, not wait for ever.
    int l = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x7F000001);
    // sin_port is still 0, so the system picks a free port; getsockname() below reads it back for
    // the client.
    ASSERT_EQ(::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // No accept() is needed: the kernel completes the handshake for the backlog, so the client
    // connects and then waits for an answer that never comes.
    ASSERT_EQ(::listen(l, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
    CDoIPSocket s(kTester, 0, IpAddressRecord::fromIpv4Text("127.0.0.1"));
    s.setPort(ntohs(a.sin_port));
    ASSERT_TRUE(s.open());
    ASSERT_TRUE(s.connect());
    uint32_t code = 0;
    // 500 us is 0 in whole milliseconds, and for socket options such as SO_RCVTIMEO a zero means
    // no limit. The call must still end, with result 0 and no code.
    EXPECT_EQ(s.routingActivation(500, code), 0u);
    EXPECT_EQ(code, 255u);
    ::close(l);
}

// Runs the same exchange with acknowledge and answer merged and with messages cut after 5 bytes.
// The sink must see the same two messages either way, the acknowledge first.
TEST_F(EntityTest, DiagnosticExchangeMergedAndSplit) {
    for (bool merge : {true, false}) {
        simdoip::EntityConfig c;
        c.merge = merge;
        c.splitAfter = merge ? 0 : 5;
        c.ackCode = 0x00;
        startEntity(c);
        auto s = connected();
        uint32_t code;
        ASSERT_EQ(s->routingActivation(2000000, code), 1u);
        CChannelSink sink;
        // Registered before the receive starts and the request goes out, so both replies find a
        // channel. The 77 is the caller's own id and comes back in responseId.
        ASSERT_TRUE(s->registerChannel(77, {kTester, 0x1010}, &sink.functor));
        ASSERT_TRUE(s->startReceive());
        const uint8_t req[] = {0x22, 0xF1, 0x90};
        CDiagnosticTxMsg m(kTester, 0x1010, 3, req);
        ASSERT_TRUE(s->sendMessage(m));

        auto ack = sink.next();
        ASSERT_NE(ack, nullptr);
        EXPECT_EQ(ack->getPayloadType(), 0x8002);
        EXPECT_EQ(ack->responseId, 77u);
        auto answer = sink.next();
        ASSERT_NE(answer, nullptr);
        auto* d = dynamic_cast<CDiagnosticRxMsg*>(answer.get());
        ASSERT_NE(d, nullptr);
        Bytes data(d->getData(), d->getData() + d->getDataLength());
        Bytes want = {0x62, 0xF1, 0x90};
        // A VIN has 17 characters, so the expected data is 3 + 17 = 20 bytes. The leading 0x62 is
        // the request's 0x22 plus 0x40, the UDS mark of a positive response.
        want.insert(want.end(), simecu::kDefaultVin, simecu::kDefaultVin + 17);
        EXPECT_EQ(data, want);
        EXPECT_EQ(d->protocolVersion, 1); // answered in the request's version
        s->disconnect();
        entity->stop();
    }
}

TEST_F(EntityTest, StreamEventsFromEntity) {
    startEntity();
    auto s = connected();
    CChannelSink sink;
    ASSERT_TRUE(s->registerChannel(5, {kTester, 0x1011}, &sink.functor));
    ASSERT_TRUE(s->startReceive());

    // Two messages in one segment: both delivered, in order.
    Bytes two = doipMessage(0x8001, {0x10, 0x11, 0x0E, 0x80, 0x01});
    // The payload is source 0x1011, target 0x0E80 and one data byte. Only that byte differs, so it
    // shows the order of delivery.
    Bytes second = doipMessage(0x8001, {0x10, 0x11, 0x0E, 0x80, 0x02});
    two.insert(two.end(), second.begin(), second.end());
    entity->sendRaw(two);
    // Traffic from an address no channel registered is logged and dropped.
    entity->sendRaw(doipMessage(0x8001, {0x10, 0x10, 0x0E, 0x80, 0x7E}));
    // An alive check is answered with the tester address, channel or not.
    entity->sendAliveCheck();
    // The alive check was sent last on the same stream, so its response shows that the messages
    // before it have been read. The checks on pending() and the log rely on this.
    ASSERT_TRUE(entity->waitAliveResponses(1, kWaitMs));
    for (uint8_t want : {1, 2}) {
        auto m = sink.next();
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(static_cast<CDiagnosticRxMsg*>(m.get())->data, Bytes{want});
    }
    EXPECT_EQ(sink.pending(), 0u);
    EXPECT_TRUE(log.has("Received DoIP message with unknown Source address 0x1010"));
    EXPECT_EQ(s->state(), ATCPClientSocket::kConnected);

    // Header NACK 0x04: the connection counts as lost (a message after it shows it was read).
    Bytes nack = doipMessage(0x0000, {0x04});
    Bytes after = doipMessage(0x8001, {0x10, 0x11, 0x0E, 0x80, 0x03});
    nack.insert(nack.end(), after.begin(), after.end());
    entity->sendRaw(nack);
    // Waiting for the message behind the NACK removes the race: once it is delivered, the NACK has
    // been handled and the state can be checked.
    ASSERT_NE(sink.next(), nullptr);
    EXPECT_EQ(s->state(), ATCPClientSocket::kLost);
    s->unregisterChannel({kTester, 0x1011}, &sink.functor);
}

// A shared connection has two kinds of holders, acquires and registered channels, and closes only
// when both are gone.
TEST_F(EntityTest, ReleaseClosesAfterLastUnregistration) {
    startEntity();
    CDoIPSocketRegistry& r = CDoIPSocketRegistry::getInstance();
    r.setPort(entity->tcpPort());
    DoipEntityKey key{entityAddress(), kTester, 0};
    ASSERT_EQ(r.acquire(key), 1u);
    EXPECT_EQ(r.acquire(key), 2u);
    uint32_t code;
    ASSERT_EQ(r.routingActivation(key, 2000000, code), 1u);
    r.startReceive(key);
    CChannelSink a, b;
    ASSERT_TRUE(r.registerChannel(key, 0x1010, 1, &a.functor));
    // Same ECU address and same id as before: the two registrations differ only in their functor,
    // which is why unregistering needs it too.
    ASSERT_TRUE(r.registerChannel(key, 0x1010, 1, &b.functor));
    EXPECT_TRUE(r.release(key));
    EXPECT_EQ(r.getConnectionState(key), 3u);
    ASSERT_TRUE(r.unregisterChannel(key, 0x1010, &a.functor));
    // The two releases now match the two acquires, yet the state stays 3 because the second sink
    // is still registered.
    EXPECT_TRUE(r.release(key));
    EXPECT_EQ(r.getConnectionState(key), 3u);
    ASSERT_TRUE(r.unregisterChannel(key, 0x1010, &b.functor));
    // With no channel left this release closes the connection, and the state drops to 0.
    EXPECT_TRUE(r.release(key));
    EXPECT_EQ(r.getConnectionState(key), 0u);
    EXPECT_FALSE(r.registerChannel(key, 0x1010, 1, &a.functor));
    r.setPort(13400);
}

} // namespace
