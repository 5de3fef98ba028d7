// The line program's core with clients on its socket: greetings, one driver per line, and
// records that do not parse, which end only their own connection.
#include "klinesim/LineProtocol.h"
#include "klinesim/LineServer.h"

#include "platform/net.h"
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <atomic>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace klinesim {
namespace {

// Runs a line server in a background thread and talks to it as its clients do, over a Unix socket.
// Each test joins lines with connectAndHello and then checks the greeting status, the end of a
// connection or the events sent back. The server works on its own thread, so the tests wait for
// replies with a time limit.
class Server : public ::testing::Test {
  protected:
    std::string path;
    CLineServer server;
    std::atomic<bool> stop{false};
    std::thread loop;

    void SetUp() override {
        // The process id keeps test processes that run side by side off each other's socket.
        path = plat::tempDir() + "/klined-test-" + std::to_string(::getpid()) + ".sock";
        std::string why;
        ASSERT_TRUE(server.listen(path, {"kline0", "kline1"}, why)) << why;
        // Started only after listen() has succeeded, so a test can connect at once.
        loop = std::thread([this] {
            while (!stop)
                server.runOnce(20000);
        });
    }
    void TearDown() override {
        stop = true;
        // The thread uses the server and the flag, so it must end before these members are
        // destroyed.
        loop.join();
    }
};

TEST_F(Server, GreetsByLineAndKeepsOneDriverPerLine) {
    wire::HelloStatus st{};
    // Stays open during the next calls; this connection is what makes kline0 taken.
    const int d = wire::connectAndHello(path, wire::Role::Driver, "kline0", &st);
    ASSERT_GE(d, 0);
    EXPECT_EQ(wire::connectAndHello(path, wire::Role::Driver, "kline0", &st), -1);
    EXPECT_EQ(st, wire::HelloStatus::DriverTaken);
    EXPECT_EQ(wire::connectAndHello(path, wire::Role::Driver, "kline7", &st), -1);
    EXPECT_EQ(st, wire::HelloStatus::UnknownLine);
    const int d1 = wire::connectAndHello(path, wire::Role::Driver, "kline1", &st);
    EXPECT_GE(d1, 0);
    // An ECU may join a line that has a driver; the limit is for drivers only.
    const int e = wire::connectAndHello(path, wire::Role::Ecu, "kline0", &st);
    EXPECT_GE(e, 0);
    for (int fd : {d, d1, e})
        ::close(fd);
}

TEST_F(Server, ARecordThatDoesNotParseEndsOnlyItsConnection) {
    const int ecu = wire::connectAndHello(path, wire::Role::Ecu, "kline0");
    ASSERT_GE(ecu, 0);
    const int bad = wire::connectAndHello(path, wire::Role::Ecu, "kline1");
    ASSERT_GE(bad, 0);
    const uint8_t junk[] = {0xEE, 1, 0xFF, 0xFF};
    // MSG_NOSIGNAL turns a write to a closed socket into an error instead of a signal that ends
    // the test.
    ASSERT_EQ(::send(bad, junk, sizeof junk, MSG_NOSIGNAL), long(sizeof junk));
    uint8_t b;
    ASSERT_EQ(plat::waitReadable(bad, 3000), 1);
    // recv returning 0 means that the server closed the connection.
    EXPECT_EQ(::recv(bad, &b, 1, 0), 0);
    // A transmit record too short for its fields, from a greeted ECU, ends it as well.
    wire::sendRecord(ecu, wire::Type::Transmit, {1, 2, 3});
    ASSERT_EQ(plat::waitReadable(ecu, 3000), 1);
    EXPECT_EQ(::recv(ecu, &b, 1, 0), 0);
    // The server still greets.
    const int again = wire::connectAndHello(path, wire::Role::Driver, "kline0");
    EXPECT_GE(again, 0);
    for (int fd : {ecu, bad, again})
        ::close(fd);
}

TEST_F(Server, AnEcuHearsItsOwnBytesWithTheLineClock) {
    const int ecu = wire::connectAndHello(path, wire::Role::Ecu, "kline0");
    ASSERT_GE(ecu, 0);
    wire::Writer w;
    // Start time, gap between bytes, then the bytes themselves, as klineecu sends its answers.
    w.u64(0).u32(0).u8(0x55).u8(0xAA);
    ASSERT_TRUE(wire::sendRecord(ecu, wire::Type::Transmit, w.b));
    std::vector<uint8_t> in;
    std::vector<LineEvent> events;
    while (events.size() < 2 && plat::waitReadable(ecu, 3000) == 1) {
        uint8_t buf[256];
        const ssize_t n = ::recv(ecu, buf, sizeof buf, 0);
        ASSERT_GT(n, 0);
        // A read may end inside a record or hold several, so bytes collect here and take() removes
        // whole records.
        in.insert(in.end(), buf, buf + n);
        wire::Record r;
        while (wire::take(in, r) == 1) {
            wire::Reader rd(r.payload);
            LineEvent e;
            // The fields must be read in the order they were written: kind, value, start, end.
            e.kind = EventKind(rd.u8());
            e.value = rd.u8();
            e.startUs = rd.u64();
            e.endUs = rd.u64();
            events.push_back(e);
        }
    }
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].value, 0x55);
    EXPECT_EQ(events[1].value, 0xAA);
    // Only differences are compared, as the start depends on the server's clock. With a gap of 0
    // the second byte starts where the first ends.
    EXPECT_EQ(events[0].endUs - events[0].startUs, 962u);
    EXPECT_EQ(events[1].startUs, events[0].endUs);
    ::close(ecu);
}

} // namespace
} // namespace klinesim
