// The command-server client against the simulated command server on loopback: the reply-code
// table, voltages, refused arguments, the closing in every case, the welcome, a late reply that
// must not answer the next request, every further operation's command line, and the
// keep-alive period of the board functions on the engine's tick.
#include "FakeCore.h"

#include "csd_client.h"
#include "hw_options.h"
#include "module.h"
#include "simvci/SimVciServer.h"

#include "platform/net.h"

#include "platform/paths.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using simvci::ConnectionEvent;
using simvci::ScriptedReply;

// The simulated server's clock in milliseconds, handed over through SimVciConfig. It moves only
// when a test adds to it, so a scripted delay ends at a point the test chooses and not after real
// time has passed.
std::atomic<uint64_t> g_clockMs{1000};

// SetUp starts a server in this process and points the client at it through PDUFW_CSD_PORT. It
// does not connect: a test calls open() itself, so it can also stop the server or change the port
// first.
class CommandServer : public ::testing::Test {
  protected:
    void SetUp() override {
        // The clock is a global and outlives a test; the late-reply test, for one, leaves it at
        // 2000.
        g_clockMs = 1000;
        simvci::SimVciConfig c;
        // Port 0 lets the system choose a free port. The number is known only after start(), so
        // the environment variable is set after it.
        c.port = 0;
        c.clock = [] { return g_clockMs.load(); };
        server = std::make_unique<simvci::CSimVciServer>(c);
        ASSERT_TRUE(server->start()) << server->lastError();
        setenv("PDUFW_CSD_PORT", std::to_string(server->port()).c_str(), 1);
    }
    void TearDown() override {
        // The connection is closed while the server still runs, so CONN CLOSE has a peer. A test
        // that closes con itself must set it to -1, or the same descriptor number would be closed
        // a second time here.
        if (con >= 0) CS_Conn_Close(con);
        con = -1;
        server->stop();
        unsetenv("PDUFW_CSD_PORT");
    }
    // A failed assertion leaves only this helper; the test body carries on with con as it then is.
    void open() { ASSERT_EQ(CS_Conn_Open(&con), CSD_OK); }

    std::unique_ptr<simvci::CSimVciServer> server;
    int con = -1;
};

// One scripted reply and the result the client must make of it. Results 1 to 4 stand for replies
// that were accepted, negative ones for failures.
struct CodeRow {
    const char* name;
    ScriptedReply reply;
    int32_t result;
};

class ReplyCodes : public CommandServer, public ::testing::WithParamInterface<CodeRow> {};

// The script replaces the server's own answer to the keep-alive. The count of 1 also shows that
// the client does not repeat a request after a bad or missing reply.
TEST_P(ReplyCodes, MapToResults) {
    open();
    server->script("CONN KEEPALIVE", GetParam().reply);
    EXPECT_EQ(CS_Conn_KeepAlive(con), GetParam().result);
    EXPECT_EQ(server->count("CONN KEEPALIVE"), 1u);
}

// Only the text is given; the delay, silence and drop members of ScriptedReply keep their
// defaults.
ScriptedReply bytes(const char* b) {
    return ScriptedReply{b};
}

// Codes 100, 150, 151 and 162 give 1 to 4, 203 gives -6 and 260 gives -7; the other codes and
// lines that hold no code give -4. A reply that never completes gives -5. "100-" announces a
// further line, so reading goes on to the line with "100 ", and "1000 x" must not pass as code
// 100.
INSTANTIATE_TEST_SUITE_P(
    Table, ReplyCodes,
    ::testing::Values(CodeRow{"ok", bytes("100 CSD successful:\n"), 1},
                      CodeRow{"powerLoss", bytes("150 warning\n"), 2},
                      CodeRow{"resetPending", bytes("151\n"), 3},
                      CodeRow{"wakeupData", bytes("162 notice\n"), 4},
                      CodeRow{"invalidParameter", bytes("203 CSD: Invalid parameter\n"), -6},
                      CodeRow{"notSupported", bytes("260 CSD: Operation not supported\n"), -7},
                      CodeRow{"generalError", bytes("200 CSD: General error\n"), -4},
                      CodeRow{"unknownCode", bytes("204 CSD: Unknown Command\n"), -4},
                      CodeRow{"unlistedCode", bytes("999 what\n"), -4},
                      CodeRow{"fourDigits", bytes("1000 x\n"), -4},
                      CodeRow{"notACode", bytes("hello\n"), -4},
                      CodeRow{"continued", bytes("100- first\n100 second\n"), 1},
                      CodeRow{"longerThanTheBuffer",
                              ScriptedReply{"100- first\n100 " + std::string(400, 'x') + "\n"}, 1},
                      CodeRow{"noLineFeed", bytes("100 no line feed"), -5},
                      CodeRow{"continuationThenSilence", bytes("100- first\n"), -5},
                      CodeRow{"silence", ScriptedReply{"", 0, true}, -5},
                      CodeRow{"connectionDropped", ScriptedReply{"", 0, false, true}, -5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommandServer, VoltagesByPin) {
    open();
    // 12345 differs from the 12000 the simulator reports by itself, so the value can only have
    // come from this reply. A last argument of 1 is what puts BLOCKING on the line.
    server->script("PM GETVOLTAGE OBD16 BLOCKING", bytes("100 12345\n"));
    long mv = -1;
    EXPECT_EQ(CS_PM_GetVoltage(con, CSD_PIN_OBD16, &mv, 1), CSD_OK);
    EXPECT_EQ(mv, 12345);
    // Without a script the simulator answers from its own pin values; a negative one must keep its
    // sign on the way through.
    server->setVoltage("ID1", -250);
    EXPECT_EQ(CS_PM_GetVoltage(con, CSD_PIN_ID1, &mv, 0), CSD_OK);
    EXPECT_EQ(mv, -250);
    EXPECT_EQ(server->count("PM GETVOLTAGE ID1"), 1u);

    server->script("PM GETVOLTAGE VPRG BLOCKING", bytes("100 lots\n"));
    // Set to -1 so that the 0 below proves the client wrote the output: code 100 with a text that
    // is no number is a failure and clears the value.
    mv = -1;
    EXPECT_EQ(CS_PM_GetVoltage(con, CSD_PIN_VPRG, &mv, 1), CSD_FAILED);
    EXPECT_EQ(mv, 0);
    server->script("PM GETVOLTAGE VPRG BLOCKING", bytes("203 CSD: Invalid parameter\n"));
    EXPECT_EQ(CS_PM_GetVoltage(con, CSD_PIN_VPRG, &mv, 1), CSD_BAD_ARGUMENT);

    EXPECT_EQ(CS_PM_GetVoltage(con, 16, &mv, 1), CSD_BAD_ARGUMENT);
    EXPECT_EQ(CS_PM_GetVoltage(con, -1, &mv, 1), CSD_BAD_ARGUMENT);
    EXPECT_EQ(CS_PM_GetVoltage(con, CSD_PIN_OBD16, nullptr, 1), CSD_BAD_ARGUMENT);
    // The four are OBD16, ID1 and VPRG twice. The two pin numbers outside the range and the null
    // pointer were refused before anything was sent.
    EXPECT_EQ(server->commands().size(), 4u);
}

// A command is one line ended by LF, so a line break inside an argument would make the server see
// two commands. The client refuses the whole request instead of cutting the text.
TEST_F(CommandServer, TextThatWouldStartASecondLineIsRefused) {
    open();
    EXPECT_EQ(CSstrRequest(con, "SYSTEM SHOWTEXT", "1 a\nCONN CLOSE"), CSD_BAD_ARGUMENT);
    EXPECT_EQ(CS_System_ShowText(con, 1, "a\rb"), CSD_BAD_ARGUMENT);
    EXPECT_EQ(CS_File_Chdir(con, "dir\n"), CSD_BAD_ARGUMENT);
    EXPECT_EQ(CSsend(con, "CONN KEEPALIVE"), CSD_BAD_ARGUMENT); // no LF at its end
    // 5000 characters are more than the client accepts for one command; the text is refused, not
    // shortened.
    EXPECT_EQ(CSstrRequest(con, "FILE VERIFY", std::string(5000, 'a').c_str()), CSD_BAD_ARGUMENT);
    EXPECT_EQ(CSstrRequest(con, "FILE VERIFY", nullptr), CSD_BAD_ARGUMENT);
    EXPECT_EQ(CS_System_ShowText(con, 3, "x"), CSD_BAD_ARGUMENT);
    // Nothing reached the server; the connection still serves.
    EXPECT_EQ(CS_Conn_KeepAlive(con), CSD_OK);
    // An assertion, because the next line reads element 0.
    ASSERT_EQ(server->commands().size(), 1u);
    EXPECT_EQ(server->commands()[0].line, "CONN KEEPALIVE");
}

TEST_F(CommandServer, CloseSendsConnCloseAndClosesTheSocketEvenWhenTheSendFails) {
    open();
    EXPECT_EQ(CS_Conn_Close(con), CSD_OK);
    // The server notices the close in its own time; waiting for the event first keeps the count
    // below from running ahead of it.
    EXPECT_TRUE(server->waitForEvent(ConnectionEvent::Closed));
    EXPECT_EQ(server->count("CONN CLOSE"), 1u);
    // fcntl fails on a descriptor that is no longer open, which shows that the socket itself was
    // released. This holds as long as nothing has taken the same number again.
    EXPECT_EQ(fcntl(con, F_GETFD), -1);
    con = -1;

    open();
    // Only the sending side is shut and the descriptor stays open, so releasing it is still up to
    // CS_Conn_Close. A send on such a socket raises SIGPIPE unless that is suppressed, so the test
    // going on is part of the check.
    ASSERT_EQ(shutdown(con, SHUT_WR), 0); // every send fails from now on
    EXPECT_EQ(CS_Conn_Close(con), CSD_CONNECTION_FAILED);
    EXPECT_EQ(fcntl(con, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
    con = -1;
}

TEST_F(CommandServer, WelcomeDecidesTheConnection) {
    // The variable still names the old port, so the client tries a port without a listener.
    server->stop();
    // Starts at 7 so that the -1 below shows the output is written on failure too.
    int c = 7;
    EXPECT_EQ(CS_Conn_Open(&c), CSD_CONNECTION_FAILED); // nobody listens
    EXPECT_EQ(c, -1);
    EXPECT_EQ(CS_Conn_Open(nullptr), CSD_BAD_ARGUMENT);

    // A connection needs a complete welcome line with an accepting code: the first text carries
    // 270, and the last has a good code but no line feed.
    for (const char* welcome : {"270 LAN 07 123456 busy_online V12 40\n", "", "100 no lf"}) {
        simvci::SimVciConfig cfg;
        cfg.port = 0;
        cfg.welcome = welcome;
        simvci::CSimVciServer refusing(cfg);
        ASSERT_TRUE(refusing.start());
        // Points the client at this round's server; TearDown removes the variable.
        setenv("PDUFW_CSD_PORT", std::to_string(refusing.port()).c_str(), 1);
        EXPECT_EQ(CS_Conn_Open(&c), CSD_CONNECTION_FAILED) << welcome;
        EXPECT_EQ(c, -1);
    }
}

TEST_F(CommandServer, LateReplyDoesNotAnswerTheNextRequest) {
    open();
    // The 1000 ms count on g_clockMs, which stands still, so the client's own time limit runs out
    // first.
    server->script("CONN KEEPALIVE", ScriptedReply{"100 99999\n", 1000});
    EXPECT_EQ(CS_Conn_KeepAlive(con), CSD_CONNECTION_FAILED); // the server's clock stands
    g_clockMs += 1000;
    // Waits until the old reply really lies in the socket. Without this the next request could go
    // out before it arrived, and the test would prove nothing.
    ASSERT_EQ(plat::waitReadable(con, 5000), 1); // the late reply is there now
    long mv = 0;
    EXPECT_EQ(CS_PM_GetVoltage(con, CSD_PIN_OBD16, &mv, 1), CSD_OK);
    // 12000 is the simulator's value. 99999 would mean that the old line had been taken as the
    // answer, so the client has to drop waiting input before it sends.
    EXPECT_EQ(mv, 12000);
}

TEST_F(CommandServer, ServerRestartShowsAsConnectionFailureThenANewConnectionServes) {
    open();
    // Read before the stop, so the new server can take the same port and PDUFW_CSD_PORT stays
    // valid.
    uint16_t port = server->port();
    server->stop();
    long mv = 0;
    EXPECT_EQ(CS_PM_GetVoltage(con, CSD_PIN_OBD16, &mv, 1), CSD_CONNECTION_FAILED);
    // The result is ignored because the peer is gone; the call is needed to release the
    // descriptor.
    CS_Conn_Close(con);
    con = -1;
    simvci::SimVciConfig c;
    c.port = port;
    server = std::make_unique<simvci::CSimVciServer>(c);
    ASSERT_TRUE(server->start()) << server->lastError();
    open();
    EXPECT_EQ(CS_PM_GetVoltage(con, CSD_PIN_OBD16, &mv, 1), CSD_OK);
    EXPECT_EQ(mv, 12000);
}

// A call that also checks output data returns -99 when the data is wrong, so such an error shows
// up as a wrong result in the one comparison of the test.
struct OperationRow {
    const char* name;
    std::function<int32_t(int)> call;
    std::string line; // what the server received ("" for nothing)
    int32_t result;
};

class Operations : public CommandServer, public ::testing::WithParamInterface<OperationRow> {};

TEST_P(Operations, SendTheirCommandLine) {
    open();
    EXPECT_EQ(GetParam().call(con), GetParam().result);
    const std::string& line = GetParam().line;
    // An empty line stands for a request refused on the client's side: the result is negative and
    // the server has received nothing.
    ASSERT_EQ(server->commands().size(), line.empty() ? 0u : 1u);
    if (!line.empty()) {
        EXPECT_EQ(server->commands()[0].line, line);
    }
}

// Three bytes are set and the other 125 are zero. As hex that is 00A5FF and 250 more zeros, 256
// digits for 128 bytes.
const uint8_t kSymbol[128] = {0x00, 0xA5, 0xFF};

// The power-down rows show how arguments shape the line: wake-up on CAN carries the time and the
// speed, and a time of 100 is refused where 30000 is taken, while wake-up by button sends neither.
INSTANTIATE_TEST_SUITE_P(
    Table, Operations,
    ::testing::Values(
        OperationRow{"getStatus",
                     [](int c) {
                         int state = 0;
                         char owner[16];
                         int32_t r = CS_Conn_GetStatus(c, &state, owner, sizeof owner);
                         return r == CSD_OK && state == 2 && std::string(owner) == "PDUFW" ? r
                                                                                           : -99;
                     },
                     "CONN GETSTATUS", 1},
        OperationRow{"readInfo",
                     [](int c) {
                         char info[64];
                         int32_t r = CS_Conn_ReadInfo(c, info, sizeof info);
                         return std::string(info) == "simulated VCI" ? r : -99;
                     },
                     "CONN READINFO", 1},
        OperationRow{"linkStatus",
                     [](int c) {
                         // Starts at -1 so that a 0 must have been written by the call.
                         int s = -1;
                         int32_t r = CS_WLAN_GetLinkStatus(c, &s);
                         return s == 0 ? r : -99;
                     },
                     "WLAN GETLINKSTATUS", 1},
        OperationRow{"macAddress",
                     [](int c) {
                         // 18 bytes are enough and 17, in the next row, are refused before
                         // sending, although the address returned here has only 12 characters.
                         char mac[18];
                         int32_t r = CS_WLan_GetMacAddr(c, mac, sizeof mac);
                         return std::string(mac) == "020000123456" ? r : -99;
                     },
                     "WLAN GETMACADDR", 1},
        OperationRow{"macBufferTooSmall",
                     [](int c) {
                         char mac[17];
                         return CS_WLan_GetMacAddr(c, mac, sizeof mac);
                     },
                     "", -6},
        OperationRow{"showSymbol", [](int c) { return CS_System_ShowSymbol(c, 2, kSymbol); },
                     "SYSTEM SHOWSYMBOL 2 00A5FF" + std::string(250, '0'), 1},
        OperationRow{"showText", [](int c) { return CS_System_ShowText(c, 1, "two words"); },
                     "SYSTEM SHOWTEXT 1 two words", 1},
        OperationRow{"progressBar", [](int c) { return CS_System_ShowProgressBar(c, 40); },
                     "SYSTEM SHOWPROGRESSBAR 40", 1},
        OperationRow{"setLed", [](int c) { return CS_System_SetLED(c, 3, 1); },
                     "SYSTEM SETLED 3 ON", 1},
        OperationRow{"serial",
                     [](int c) {
                         char s[8];
                         int32_t r = CS_System_GetSerialNumber(c, s, sizeof s);
                         return std::string(s) == "123456" ? r : -99;
                     },
                     "SYSTEM GETSERIALNUMBER", 1},
        OperationRow{"language",
                     [](int c) {
                         char s[8];
                         int32_t r = CS_System_GetLanguage(c, s, sizeof s);
                         return std::string(s) == "EN" ? r : -99;
                     },
                     "SYSTEM GETLANGUAGE", 1},
        OperationRow{"watchdog", [](int c) { return CS_PM_Watchdog(c, 30); }, "PM WATCHDOG 30", 1},
        OperationRow{"negativeWatchdog", [](int c) { return CS_PM_Watchdog(c, -1); }, "", -6},
        OperationRow{"powerDownOnCan",
                     [](int c) { return CS_PM_PowerDown(c, CSD_WAKEUP_CAN, 30000, 1); },
                     "PM POWERDOWN WAKEUP_ON_CAN 30000 HIGHSPEED", 1},
        OperationRow{"powerDownCanTimeOutOfRange",
                     [](int c) { return CS_PM_PowerDown(c, CSD_WAKEUP_CAN_OR_IGNITION, 100, 0); },
                     "", -6},
        OperationRow{"powerDownOnButton",
                     [](int c) { return CS_PM_PowerDown(c, CSD_WAKEUP_BUTTON, 0, 0); },
                     "PM POWERDOWN WAKEUP_ON_BUTTON_ONLY", 1},
        OperationRow{"wakeUpData",
                     [](int c) {
                         // With no wake-up data the call must still set the count to 0 and clear
                         // the buffer, which is not initialised here; byte 279 checks a place far
                         // into it.
                         uint8_t d[CSD_WAKEUP_DATA_BYTES];
                         long n = -1;
                         int32_t r = CS_PM_WakeUpData(c, d, &n);
                         return n == 0 && d[279] == 0 ? r : -99;
                     },
                     "PM WAKEUPDATA", 1},
        OperationRow{"fileChdir", [](int c) { return CS_File_Chdir(c, "/data"); },
                     "FILE CHDIR /data", 1},
        OperationRow{"utaskStop", [](int c) { return CS_Utask_Stop(c); }, "UTASK STOP", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// One bad digit spoils the whole hex pair. A port text that is no number falls back to the
// default, and the last check writes out 4349 so that a change of the port used without the
// variable is noticed.
TEST(CommandServerHelpers, HexPairsAndThePort) {
    EXPECT_EQ(hex2dec("A5"), 0xA5);
    EXPECT_EQ(hex2dec("0g"), -1);
    setenv("PDUFW_CSD_PORT", "notaport", 1);
    EXPECT_EQ(CS_uiServerPort(), CSD_DEFAULT_PORT);
    setenv("PDUFW_CSD_PORT", "4400", 1);
    EXPECT_EQ(CS_uiServerPort(), 4400);
    unsetenv("PDUFW_CSD_PORT");
    EXPECT_EQ(CS_uiServerPort(), 4349);
}

// The board functions on the real client: the connection around a PC client, the keep-alive
// counted on the engine's tick, voltages and the cable identity.
class BoardOnCommandServer : public CommandServer {
  protected:
    // The base comes first, so the port variable is set before any module code runs. VCI_ROOT is
    // likewise set before the options are initialised.
    void SetUp() override {
        CommandServer::SetUp();
        // mkdtemp replaces the six X in place, so it needs a writable buffer, and root is copied
        // only afterwards.
        std::string tmpl = plat::tempDir() + "/englinux_csd_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root = tmpl;
        setenv("VCI_ROOT", root.c_str(), 1);
        InitCrvHwSwOptions();
        fakecore::reset();
    }
    // The module goes down while the server still runs and its folder still exists. A test may
    // have called deinitModule already, so a second call has to do no harm.
    void TearDown() override {
        deinitModule();
        CommandServer::TearDown();
        unsetenv("VCI_ROOT");
        fs::remove_all(root);
    }
    std::string root;
};

TEST_F(BoardOnCommandServer, KeepAliveEveryThirtySecondsOfEngineTime) {
    ASSERT_TRUE(initModule());
    // The argument is the time since the last call: 29999 + 1 reaches 30000 and sends. The count
    // then starts again from zero, as the second pair shows.
    EXPECT_FALSE(moduleKeepAlive(29999));
    EXPECT_EQ(PDU_GetVBAT(), 12000u); // a request answered after the tick: nothing sent before
    EXPECT_TRUE(moduleKeepAlive(1));
    EXPECT_FALSE(moduleKeepAlive(29999));
    EXPECT_TRUE(moduleKeepAlive(1));
    std::vector<std::string> lines;
    for (const auto& c : server->commands())
        lines.push_back(c.line);
    // Comparing the whole list in order shows that the voltage request neither replaced a
    // keep-alive nor delayed one.
    EXPECT_EQ(lines, (std::vector<std::string>{"PM GETVOLTAGE OBD16 BLOCKING", "CONN KEEPALIVE",
                                               "CONN KEEPALIVE"}));
    deinitModule();
    EXPECT_TRUE(server->waitForEvent(ConnectionEvent::Closed));
    EXPECT_EQ(server->count("CONN CLOSE"), 1u);
}

TEST_F(BoardOnCommandServer, CableIdentityFromTheIdentificationVoltages) {
    ASSERT_TRUE(initModule());
    struct Row {
        long id1, id2;
        uint32_t cable;
    };
    // The voltage pair decides the cable. Two pairs belong to no cable and give uint32_t(-1) for
    // 4000/4000 and uint32_t(-2) for 0/0, so a caller has to tell these from real identities.
    for (Row r : {Row{2000, 2000, 8016}, Row{1000, 4000, 8001}, Row{3200, 3900, 8003},
                  Row{4000, 4000, uint32_t(-1)}, Row{0, 0, uint32_t(-2)}}) {
        server->setVoltage("ID1", r.id1);
        server->setVoltage("ID2", r.id2);
        EXPECT_EQ(PDU_GetCableID(), r.cable) << r.id1 << " " << r.id2;
    }
    // Five rows give five requests per pin: the voltages are fetched anew for each identification,
    // not kept from the last one.
    EXPECT_EQ(server->count("PM GETVOLTAGE ID1 BLOCKING"), 5u);
    EXPECT_EQ(server->count("PM GETVOLTAGE ID2 BLOCKING"), 5u);
}

} // namespace
