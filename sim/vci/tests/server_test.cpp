// The simulated command server over loopback TCP, on a manual clock: the welcome, the table
// with its continuation lines, voltages by pin, malformed lines, scripted replies and delays in
// the order of their commands, CONN CLOSE, the idle drop, and the listen address.
#include "simvci/SimVciServer.h"

#include "TestSupport.h"

#include "platform/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

namespace {

using canbus::test::connectTcp;
using canbus::test::readUntil;
using canbus::test::sendText;
using simvci::ConnectionEvent;
using simvci::ScriptedReply;

std::atomic<uint64_t> g_nowMs{0};

class SimVci : public ::testing::Test {
  protected:
    void SetUp() override {
        g_nowMs = 5000;
        simvci::SimVciConfig c;
        c.port = 0;
        c.clock = [] { return g_nowMs.load(); };
        c.voltagesMv["OBD8"] = 11800;
        server = std::make_unique<simvci::CSimVciServer>(c);
        ASSERT_TRUE(server->start()) << server->lastError();
    }
    void TearDown() override {
        for (int fd : fds)
            ::close(fd);
        server->stop();
    }
    // A connection past its welcome line.
    int connect() {
        int fd = connectTcp(server->port());
        EXPECT_GE(fd, 0);
        fds.push_back(fd);
        std::string w;
        EXPECT_TRUE(readUntil(fd, w, "\n"));
        EXPECT_EQ(w, "100 LAN 07 123456 available V12 40\n");
        return fd;
    }
    std::unique_ptr<simvci::CSimVciServer> server;
    std::vector<int> fds;
};

TEST_F(SimVci, AnswersFromItsTable) {
    int fd = connect();
    struct Row {
        const char* line;
        const char* reply;
    };
    for (Row r : {Row{"CONN KEEPALIVE", "100 CSD successful:\n"},
                  Row{"PM GETVOLTAGE OBD16 BLOCKING", "100 12000\n"},
                  Row{"PM GETVOLTAGE OBD8", "100 11800\n"}, Row{"PM GETVOLTAGE TEMP", "100 0\n"},
                  Row{"PM GETVOLTAGE OBD99", "203 CSD: Invalid parameter\n"},
                  Row{"PM GETVOLTAGE OBD16 FAST", "203 CSD: Invalid parameter\n"},
                  Row{"PM GETVOLTAGE", "202 CSD: Wrong number of parameters\n"},
                  Row{"SYSTEM GETSERIALNUMBER", "100 123456\n"},
                  Row{"SYSTEM FLY", "204 CSD: Unknown Command\n"},
                  Row{"CONN", "204 CSD: Unknown Command\n"}, Row{"", "204 CSD: Unknown Command\n"},
                  Row{"CONN\rKEEPALIVE", "203 CSD: Invalid parameter\n"}}) {
        sendText(fd, std::string(r.line) + "\n");
        std::string got;
        ASSERT_TRUE(readUntil(fd, got, "\n")) << r.line;
        EXPECT_EQ(got, r.reply) << r.line;
    }
    EXPECT_EQ(server->commands().size(), 12u);
    EXPECT_EQ(server->commands()[3].line, "PM GETVOLTAGE TEMP");
    EXPECT_EQ(server->commands()[3].atMs, 5000u);
}

TEST_F(SimVci, HandlersRepliesWithContinuationLinesAndOverLongLines) {
    server->setHandler("CONN READINFO", [](const vcicmd::CommandLine& c) {
        return "100- first " + c.rest + "\n100 second\n";
    });
    int fd = connect();
    sendText(fd, "CONN READINFO x y\n");
    std::string got;
    ASSERT_TRUE(readUntil(fd, got, "second\n"));
    EXPECT_EQ(got, "100- first x y\n100 second\n");

    got.clear();
    sendText(fd, "FILE VERIFY " + std::string(40000, 'a') + "\nCONN KEEPALIVE\n");
    ASSERT_TRUE(readUntil(fd, got, "successful:\n"));
    EXPECT_EQ(got, "200 CSD: General error\n100 CSD successful:\n");
}

TEST_F(SimVci, ScriptedRepliesAndDelaysKeepTheOrderOfTheirCommands) {
    server->script("CONN GETSTATUS", ScriptedReply{"", 500}); // the table's reply, later
    server->script("PM GETVOLTAGE ID1 BLOCKING", ScriptedReply{"100 3900\n"});
    server->script("PM GETVOLTAGE ID2 BLOCKING", ScriptedReply{"", 0, true});
    int fd = connect();
    sendText(fd, "CONN GETSTATUS\nPM GETVOLTAGE ID1 BLOCKING\nPM GETVOLTAGE ID2 BLOCKING\n");
    ASSERT_TRUE(server->waitForCommand("PM GETVOLTAGE ID2 BLOCKING"));
    EXPECT_EQ(plat::waitReadable(fd, 50), 0); // nothing is due on the standing clock
    g_nowMs += 500;
    std::string got;
    ASSERT_TRUE(readUntil(fd, got, "3900\n"));
    EXPECT_EQ(got, "100 BUSY_ONLINE PDUFW\n100 3900\n");
    sendText(fd, "CONN KEEPALIVE\n");
    got.clear();
    ASSERT_TRUE(readUntil(fd, got, "\n"));
    EXPECT_EQ(got, "100 CSD successful:\n"); // the silent command left nothing behind

    server->script("CONN KEEPALIVE", ScriptedReply{"", 0, false, true});
    sendText(fd, "CONN KEEPALIVE\n");
    EXPECT_TRUE(server->waitForEvent(ConnectionEvent::Dropped));
    got.clear();
    EXPECT_FALSE(readUntil(fd, got, "\n"));
}

// A COMMIT scripted with a success answer or a drop still restarts the VCI; one scripted with a
// refusal does not.
TEST(SimVciRestart, ScriptedCommitsRestartUnlessRefused) {
    struct Case {
        const char* name;
        ScriptedReply reply;
        const char* answer; // what the client reads before the connection ends; null: it stays
        bool restarts;
    } cases[] = {
        {"answered", ScriptedReply{"180 closed\n"}, "180 closed\n", true},
        {"dropped", ScriptedReply{"", 0, false, true}, "", true},
        {"refused", ScriptedReply{"200 refused\n"}, nullptr, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::atomic<int> restarts{0};
        simvci::SimVciConfig c;
        c.port = 0;
        c.onRestart = [&](const std::string&) { ++restarts; };
        simvci::CSimVciServer server(c);
        ASSERT_TRUE(server.start()) << server.lastError();
        server.script("WLAN COMMIT", k.reply);
        const int fd = connectTcp(server.port());
        ASSERT_GE(fd, 0);
        std::string got;
        ASSERT_TRUE(readUntil(fd, got, "\n"));
        got.clear();
        sendText(fd, "WLAN COMMIT\n");
        if (k.answer) {
            EXPECT_FALSE(readUntil(fd, got, "never")); // the VCI ends the connection
            EXPECT_EQ(got, k.answer);
        } else {
            ASSERT_TRUE(readUntil(fd, got, "\n"));
            EXPECT_EQ(got, "200 refused\n");
            sendText(fd, "CONN KEEPALIVE\n"); // still connected
            got.clear();
            EXPECT_TRUE(readUntil(fd, got, "\n"));
        }
        ::close(fd);
        if (k.restarts) {
            for (int i = 0; i < 5000 && restarts == 0; ++i)
                plat::sleepMs(1);
            EXPECT_EQ(restarts, 1);
        } else {
            EXPECT_TRUE(server.waitForEvent(ConnectionEvent::ClosedByClient));
            server.stop();
            EXPECT_EQ(restarts, 0);
        }
    }
}

TEST_F(SimVci, ConnCloseRepliesAndCloses) {
    int fd = connect();
    sendText(fd, "CONN CLOSE\n");
    std::string got;
    EXPECT_FALSE(readUntil(fd, got, "never")); // the server ends the connection
    EXPECT_EQ(got, "100 CSD successful:\n");
    EXPECT_TRUE(server->waitForEvent(ConnectionEvent::Closed));
    EXPECT_EQ(server->openConnections(), 0u);
}

TEST_F(SimVci, DropsAConnectionSilentForMoreThanThirtySeconds) {
    int a = connect();
    g_nowMs += 30999;
    // A command on a second connection: its reply leaves the server after it looked at the
    // clock, so the first connection has been judged at 30999 ms.
    int b = connect();
    std::string got;
    sendText(b, "CONN KEEPALIVE\n");
    ASSERT_TRUE(readUntil(b, got, "\n"));
    EXPECT_EQ(server->events(ConnectionEvent::Dropped), 0u);
    g_nowMs += 1;
    EXPECT_TRUE(server->waitForEvent(ConnectionEvent::Dropped));
    got.clear();
    EXPECT_FALSE(readUntil(a, got, "\n"));
    sendText(b, "CONN KEEPALIVE\n"); // b spoke 1 ms ago
    got.clear();
    EXPECT_TRUE(readUntil(b, got, "\n"));
    EXPECT_EQ(server->events(ConnectionEvent::Dropped), 1u);
}

TEST(SimVciAddress, ListensOnLoopbackOnly) {
    for (const char* bad : {"0.0.0.0", "10.0.0.1", "127.0.0.255", "127.1.2.0", "localhost", ""}) {
        simvci::SimVciConfig c;
        c.bindAddress = bad;
        c.port = 0;
        simvci::CSimVciServer s(c);
        EXPECT_FALSE(s.start()) << bad;
        EXPECT_NE(s.lastError().find("127.x.y.z"), std::string::npos);
    }
    simvci::SimVciConfig c;
    c.bindAddress = "127.0.0.2";
    c.port = 0;
    simvci::CSimVciServer s(c);
    ASSERT_TRUE(s.start()) << s.lastError();
    EXPECT_EQ(s.readyLine(), "simvci ready address=127.0.0.2 port=" + std::to_string(s.port()));
    c.bindAddress = "127.1.2.3";
    simvci::CSimVciServer other(c);
    EXPECT_TRUE(other.start()) << other.lastError();
}

// Many servers on the same port, each on a loopback address of its own, as VCIs on a network.
TEST(SimVciAddress, AnyTakesAFreeLoopbackAddressOnTheSamePort) {
    simvci::SimVciConfig c;
    c.bindAddress = "any";
    c.port = 4349;
    simvci::CSimVciServer a(c), b(c);
    ASSERT_TRUE(a.start()) << a.lastError();
    ASSERT_TRUE(b.start()) << b.lastError();
    EXPECT_EQ(a.port(), 4349);
    EXPECT_NE(a.readyLine(), b.readyLine());
    EXPECT_EQ(a.readyLine().rfind("simvci ready address=127.", 0), 0u);
}

} // namespace
