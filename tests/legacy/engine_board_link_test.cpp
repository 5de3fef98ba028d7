// The engine-board link against a real simturbine: the logon, the control dialog's rules (late
// replies, long replies, the battery report, recorded errors, sends of one or two pieces), the
// receive time-out and the board's faults.
#include "engine_board_fixture.h"

#include "legacysl/sifs_command.h"
#include "legacysl/sivci_transfer.h"

#include "platform/timed_wait.h"
#include "slwire/sl_commands.h"

#include <chrono>
#include <future>

namespace {

using ebtest::EngineBoardTest;
using legacytest::g_nowUs;
using legacytest::waitFor;

constexpr uint8_t kUnknownCode = 99; // the board answers it with a result word

// The call's result once the virtual clock stands at its deadline; it has not ended a
// microsecond before.
// A call that waits for bytes registers its deadline; one that keeps reading does not (long).
SIStatus endsAt(std::future<SIStatus>& call, uint64_t deadlineUs, bool waiting = true) {
    // With `waiting` false nothing here shows that the call has set its deadline yet, so the
    // caller must make sure of that before the clock moves.
    if (waiting) {
        EXPECT_TRUE(waitFor([&] { return plat::earliestTimedWaitDeadlineUs() == deadlineUs; }))
            << plat::earliestTimedWaitDeadlineUs() << " " << deadlineUs;
    }
    // A call that ended too early gets 20 ms of real time to show it, since the virtual clock
    // alone does not let the other thread run.
    g_nowUs = deadlineUs - 1;
    EXPECT_EQ(call.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    g_nowUs = deadlineUs;
    // The limit is ten seconds of real time; calling get() on a call that hangs would block
    // without a failure being recorded first.
    if (call.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the call did not end at its deadline";
        return 0;
    }
    return call.get();
}

// A logon that succeeds gives 1, not 0. The counts on the board's side show that code 2 and
// service 3 of code 3 each went out once.
TEST_F(EngineBoardTest, LogonGreetsSendsTheLinkSettingsAndServiceThreeThenRunsTheThreads) {
    VCILocateSettings s = settings();
    s.ipResyncAttempts = 3;
    s.ipReceiveTimeout = 2500;
    s.reportErrorOnLowVBatt = 1;
    EXPECT_EQ(logon(SIFS_MODE_QUASAR, s), 1);
    EXPECT_EQ(board.count("2"), 1);
    EXPECT_EQ(board.count("3.3"), 1);
    // resync attempts 3, receive time-out 2500 ms, report low battery 1
    EXPECT_EQ(board.ok("requests 13"), "1/9/03000000C409000001");
    EXPECT_EQ(device->link->responseRunning.load(), 1);
    EXPECT_EQ(device->link->transferRunning.load(), 1);
    EXPECT_EQ(SIFSGetResponseTimeout(), 20000u) << "3 x 2500 ms stays below 20,000 ms";
    // The debug text comes over a second connection and may arrive after the logon has returned,
    // hence a wait here and a plain look for the logon's own lines.
    EXPECT_TRUE(trace.waitFor("simturbine debug port")) << "the debug port's text is traced";
    EXPECT_TRUE(trace.has("Logon to VCI, adr=127.0.0.1\n"));
    EXPECT_TRUE(trace.has("Logged on\n"));
}

// Result words travel low byte first: 0100 is 1 and 0700 is 7. A result from service 3 turns the
// logon's value into 0, while one from the link settings is handed through as it is.
TEST_F(EngineBoardTest, LogonGivesZeroWhenServiceThreeAnswersAResultAndTheResultOfTheSettings) {
    board.ok("reply 3.3 0100");
    EXPECT_EQ(logon(), 0);
    // The next logon puts a new device into the same pointer, so the first must be closed, stopped
    // and freed here; TearDown frees just the last one.
    SIVCICloseSockets(device);
    EXPECT_EQ(SIFSStopLinkThreads(device), 0);
    EXPECT_EQ(SIFSFreeDevice(&device), 0);
    board.ok("reply 13 0700");
    EXPECT_EQ(logon(), 7) << "the link settings' result word ends the set-up";
    EXPECT_EQ(board.count("3.3"), 1) << "service 3 only in the first set-up";
}

// Both sides of the traced mismatch show code 1; only the second number differs, 2 for 3. A reply
// to an earlier request of the same code is therefore told by that number, and the dialog reads on
// instead of failing.
TEST_F(EngineBoardTest, ALateReplyIsSkippedAndTheNextHeaderReadInTheSameCall) {
    ASSERT_EQ(logon(), 1);
    board.ok("fault 1 stale");
    const auto d = dialog(ebwire::kKeepAlive);
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.length, 0);
    EXPECT_TRUE(trace.has("SIVCIControlDialog Rx code mismatch error, expect 1/3, got 1/2\n"))
        << trace.all();
    EXPECT_EQ(dialog(ebwire::kKeepAlive).result, 0) << "nothing of the late reply is left";
}

TEST_F(EngineBoardTest, AReplyLongerThanTheBufferFillsItAndTellsTheWholeLength) {
    ASSERT_EQ(logon(), 1);
    // 600 hex digits make 300 bytes of 0xAA: 250 fill the buffer, 50 have no room, and the length
    // still tells 300, so a caller can see that its reply was cut.
    board.ok("reply 99 " + std::string(600, 'A'));
    const auto d = dialog(kUnknownCode, {}, 250);
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.length, 300);
    EXPECT_EQ(d.reply, std::vector<uint8_t>(250, 0xAA));
    // Were the 50 surplus bytes left in the connection, this dialog would take them for its
    // header. Its length of 2 also shows that the scripted reply served one request only.
    const auto next = dialog(kUnknownCode, {}, 250);
    EXPECT_EQ(next.result, 0) << "the rest was read and dropped";
    EXPECT_EQ(next.length, 2);
}

struct BatteryCase {
    const char* name;
    uint16_t mode;
    // With 0 here a low battery gives neither a status nor a trace line.
    uint16_t report;
    uint16_t millivolts;
    int16_t status;
};

class BatteryReport : public EngineBoardTest, public testing::WithParamInterface<BatteryCase> {};

// The dialog itself succeeds with a low battery: its result stays 0 and the -316 comes through the
// separate status. A caller that looks at the result alone misses it.
TEST_P(BatteryReport, LowBatteryIsAnEngineStatusOnlyAtOrBelowTheLetterLimit) {
    const BatteryCase c = GetParam();
    VCILocateSettings s = settings();
    s.reportErrorOnLowVBatt = c.report;
    ASSERT_EQ(logon(c.mode, s), 1);
    board.ok("battery " + std::to_string(c.millivolts));
    const auto d = dialog(ebwire::kKeepAlive);
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.status, c.status);
    EXPECT_EQ(trace.has("Warning: VBatt too low"), c.status != 0);
}

// The limits are 3000 mV for the Quasar and 2000 mV for the Podlink, and the limit itself counts
// as low: 3000 gives -316, 3001 gives 0.
INSTANTIATE_TEST_SUITE_P(Letters, BatteryReport,
                         testing::Values(BatteryCase{"v3000", SIFS_MODE_QUASAR, 1, 3000, -316},
                                         BatteryCase{"v3001", SIFS_MODE_QUASAR, 1, 3001, 0},
                                         BatteryCase{"W2000", SIFS_MODE_PODLINK, 1, 2000, -316},
                                         BatteryCase{"W2001", SIFS_MODE_PODLINK, 1, 2001, 0},
                                         BatteryCase{"vNone", SIFS_MODE_QUASAR, 1, 0xFFFE, 0},
                                         BatteryCase{"vNotReported", SIFS_MODE_QUASAR, 0, 1000, 0}),
                         [](const testing::TestParamInfo<BatteryCase>& i) {
                             // The name becomes part of the test's name, so googletest needs it
                             // unique and made of letters, digits and underscores.
                             return std::string(i.param.name);
                         });

TEST_F(EngineBoardTest, ALowBatteryRecordedEndsEveryDialogAtOnceALinkFailureDoesNot) {
    VCILocateSettings s = settings();
    s.reportErrorOnLowVBatt = 1;
    ASSERT_EQ(logon(SIFS_MODE_QUASAR, s), 1);
    board.ok("battery 2500");
    // The last argument selects SIVCIControlRequest instead of SIVCIControlDialog; after it the
    // battery status stands as the device's link error.
    EXPECT_EQ(dialog(ebwire::kKeepAlive, {}, 250, true).status, -316);
    EXPECT_EQ(SIFSLinkError(device), -316);
    // The battery is good again before the next dialogs, so their -316 can come only from the
    // recorded error.
    board.ok("battery 12000");
    const long before = board.count("1");
    EXPECT_EQ(dialog(ebwire::kKeepAlive).result, -316);
    EXPECT_EQ(dialog(kUnknownCode).result, -316);
    EXPECT_EQ(board.count("1"), before) << "nothing was sent";

    // This replaces the recorded -316. The dialog then reaches the board and succeeds, which the
    // count, one higher, confirms.
    SIFSSetLinkError(device, int16_t(SIVCI_LINK_FAILED));
    EXPECT_EQ(dialog(ebwire::kKeepAlive).result, 0) << "-772 lies below -318: still attempted";
    EXPECT_EQ(board.count("1"), before + 1);
}

TEST_F(EngineBoardTest, APayloadOf4094BytesLeavesWithItsHeaderAndOneMoreInASecondSend) {
    ASSERT_EQ(logon(), 1);
    testkit::CChildProcess tshark;
    const std::string capture = tmp_.file("tshark.txt");
    // The filters keep what goes to the control port and carries data, so replies and bare
    // acknowledgements add no lines; `-l` writes out each line at once for the polling below.
    ASSERT_TRUE(
        tshark.start("/usr/bin/tshark",
                     {"-i", "lo", "-l", "-f", "tcp dst port " + std::to_string(board.control), "-Y",
                      "tcp.len > 0", "-T", "fields", "-e", "tcp.len"},
                     {}, capture));
    ASSERT_TRUE(tshark.waitForLog("Capturing on", 20000)) << testkit::readFile(capture);
    // Frames of 21 bytes go out until the capture shows one: from then on it sees everything.
    auto seen = [&](const char* line) {
        // The line breaks on both sides of a number keep 21 from matching inside a longer one.
        return testkit::readFile(capture).find(line) != std::string::npos;
    };
    ASSERT_TRUE(waitFor(
        [&] {
            EXPECT_EQ(dialog(kUnknownCode, std::vector<uint8_t>(13, 0x44)).result, 0);
            return seen("\n21\n");
        },
        20000))
        << testkit::readFile(capture);
    // The header takes 8 bytes. 4094 + 8 = 4102 leaves in one send; 4095 would make 4103, so its
    // header goes alone as 8 and the payload follows as 4095.
    EXPECT_EQ(dialog(kUnknownCode, std::vector<uint8_t>(4094, 0x11)).result, 0);
    EXPECT_EQ(dialog(kUnknownCode, std::vector<uint8_t>(4095, 0x22)).result, 0);
    // A closing frame the capture must have seen before it is stopped.
    EXPECT_EQ(dialog(kUnknownCode, std::vector<uint8_t>(77, 0x33)).result, 0);
    EXPECT_TRUE(waitFor([&] { return seen("\n85\n"); }, 20000)) << testkit::readFile(capture);
    tshark.stop(SIGINT);
    // The four lengths must follow each other directly, so a further split or an extra send in
    // between fails the test.
    EXPECT_TRUE(seen("\n4102\n8\n4095\n85\n")) << testkit::readFile(capture);
}

TEST_F(EngineBoardTest, ABoardThatClosesGivesMinus306AtOnceWithoutResyncAttempts) {
    ASSERT_EQ(logon(), 1);
    useVirtualClock();
    const uint64_t start = g_nowUs;
    board.ok("fault 1 close");
    // The dialog runs on the test's own thread with the virtual clock standing still.
    EXPECT_EQ(dialog(ebwire::kKeepAlive).result, SIVCI_RECEIVE_FAILED);
    EXPECT_EQ(g_nowUs.load(), start) << "no wait for the time-out";
    EXPECT_TRUE(trace.has("Error: TCPRecv() 0 resync attempts\n"));
    EXPECT_EQ(SIFSLinkError(device), SIVCI_LINK_FAILED);
}

TEST_F(EngineBoardTest, ABoardThatClosesWithResyncAttemptsGivesTheTimeOut) {
    VCILocateSettings s = settings();
    // This count is all that differs from the test before: with 0 attempts a closed connection
    // fails at once, with 2 it ends as a time-out.
    s.ipResyncAttempts = 2;
    ASSERT_EQ(logon(SIFS_MODE_QUASAR, s), 1);
    useVirtualClock();
    board.ok("fault 1 close");
    const uint64_t start = g_nowUs;
    auto call = std::async(std::launch::async, [&] { return dialog(ebwire::kKeepAlive).result; });
    // No line here moves the virtual clock; it has to advance while the call runs, or these ten
    // real seconds pass and the test fails.
    ASSERT_EQ(call.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(call.get(), SI_SLAVE_TIMEOUT);
    EXPECT_GE(g_nowUs.load() - start, 2000'000u) << "it looked again until the time-out";
}

TEST_F(EngineBoardTest, ASilentBoardEndsTheDialogAfterTheReceiveTimeOut) {
    ASSERT_EQ(logon(), 1);
    useVirtualClock();
    board.ok("fault 1 silence");
    // The settings leave the receive time-out at 0, and the link then uses 2000 ms. The clock
    // stands still, so the deadline can be worked out before the call starts.
    const uint64_t deadline = g_nowUs + 2000'000;
    auto call = std::async(std::launch::async, [&] { return dialog(ebwire::kKeepAlive).result; });
    EXPECT_EQ(endsAt(call, deadline), SI_SLAVE_TIMEOUT);
    EXPECT_TRUE(trace.has("Error: TCPRecv() timeout awaiting response (2000 ms)\n"));
    EXPECT_EQ(SIFSLinkError(device), SIVCI_LINK_FAILED);
    EXPECT_TRUE(trace.has("Error: synchronization procedure failed, set permanent error 1--3\n"))
        << trace.all();
}

TEST_F(EngineBoardTest, APowerDownStopsTheTransferThreadAndEveryLaterDialogGivesMinus315) {
    ASSERT_EQ(logon(), 1);
    board.ok("fault 9 powerdown");
    // The fault sits on code 9, the stream exchange, which the transfer thread carries out once it
    // is set active; the thread then ends by itself.
    SIVCISetTransferActive(device);
    ASSERT_TRUE(waitFor([&] { return device->link->transferRunning.load() == 0; }));
    EXPECT_EQ(SIFSLinkError(device), SIVCI_POWER_DOWN);
    EXPECT_TRUE(trace.has("Warning: Turbine reports power down\n"));
    // The recorded error is SIVCI_POWER_DOWN, but a control dialog reports it as
    // SIVCI_SERVER_RESET, while a read on the slave link gives the recorded value.
    EXPECT_EQ(dialog(ebwire::kKeepAlive).result, SIVCI_SERVER_RESET);
    const uint8_t echo[] = {slwire::kCmdEcho, 0, 0};
    const TLDataPiece part{const_cast<uint8_t*>(echo), 3};
    // Sending still gives 0 after the power-down; the failure shows only when the response is
    // read.
    EXPECT_EQ(SIFSSendCommand(device, 1, &part), 0);
    uint8_t reply[3];
    EXPECT_EQ(SIFSReadControlResponse(device, 100, reply, 3), SIVCI_POWER_DOWN)
        << "the slave link's waits end at once";
}

TEST_F(EngineBoardTest, TheStreamCarriesCommandsAndTheirRepliesBothWays) {
    ASSERT_EQ(logon(), 1);
    SIVCISetTransferActive(device);
    EXPECT_EQ(SIFSEchoTest(device, 1999), 0);
    EXPECT_EQ(SIFSEchoTest(device, 5), 0);
    EXPECT_GT(vci()->txMessages.load(), 0u);
    // The two echoes bring back at least 1999 + 5 = 2004 bytes; framing may add to that, so the
    // check is a lower bound.
    EXPECT_GE(vci()->rxBytes.load(), 2004u);
}

// The board's lies about a stream exchange or a file: a link failure or a time-out, and no byte
// the board did not send reaches the response stream.
struct HostileCase {
    const char* name;
    const char* script;
    enum Check { StreamFailure, MonitorFile, Flood } check;
};

class HostileBoard : public EngineBoardTest, public testing::WithParamInterface<HostileCase> {};

TEST_P(HostileBoard, FailsTheLinkOrTimesOutAndHandsOnNoStaleByte) {
    const HostileCase c = GetParam();
    ASSERT_EQ(logon(), 1);
    // A command waits in the transmit ring before the exchange that goes wrong.
    const uint8_t echo[] = {slwire::kCmdEcho, 2, 0, 0xE1, 0xE2};
    const TLDataPiece part{const_cast<uint8_t*>(echo), 5};
    // The stream is not active yet, so the five bytes stay in the transmit ring until a case sets
    // it going.
    ASSERT_EQ(SIFSSendCommand(device, 1, &part), 0);
    board.ok(c.script);
    switch (c.check) {
    case HostileCase::StreamFailure:
        SIVCISetTransferActive(device);
        ASSERT_TRUE(waitFor([&] { return device->link->transferRunning.load() == 0; }));
        EXPECT_EQ(SIFSLinkError(device), SIVCI_LINK_FAILED);
        EXPECT_EQ(RingBufCount(&device->stream), 0) << "nothing of the reply was handed on";
        // The ring must not give up bytes on the word of a failed exchange: all five are still
        // there, even when the board claims to have accepted more than it was offered.
        EXPECT_EQ(RingBufCount(&device->transmit), 5) << "the unsent command stays";
        break;
    case HostileCase::MonitorFile:
        // The claimed length of 0xFFFFFFFF bytes ends the transfer with an error and marks the
        // link as failed.
        EXPECT_EQ(TransferMonitorFile(device, tmp_.file("out.bin").c_str()), SIVCI_COMPRESSION);
        EXPECT_EQ(SIFSLinkError(device), SIVCI_LINK_FAILED);
        break;
    case HostileCase::Flood: {
        useVirtualClock();
        // One deadline covers the whole dialog. Were it renewed with each wrong reply, the flood
        // could hold the call far beyond 2000 ms.
        const uint64_t deadline = g_nowUs + 2000'000;
        const long before = board.count("1");
        auto call =
            std::async(std::launch::async, [&] { return dialog(ebwire::kKeepAlive).result; });
        // The dialog reads the flood: its deadline is set once the request went out.
        ASSERT_TRUE(waitFor([&] { return trace.has("Rx code mismatch"); })) << board.log();
        EXPECT_EQ(board.count("1"), before + 1);
        EXPECT_EQ(endsAt(call, deadline, false), SI_SLAVE_TIMEOUT);
        EXPECT_EQ(SIFSLinkError(device), SIVCI_LINK_FAILED);
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, HostileBoard,
    testing::Values(
        HostileCase{"StreamBytesBeyondThePayload", "fault 9 overclaim 100",
                    HostileCase::StreamFailure},
        HostileCase{"MoreAcceptedThanOffered", "fault 9 overaccept 3", HostileCase::StreamFailure},
        HostileCase{"MonitorFileOf4GB", "monlength 0xFFFFFFFF", HostileCase::MonitorFile},
        HostileCase{"EndlessWrongCodes", "fault 1 wrongcode 60000", HostileCase::Flood}),
    [](const testing::TestParamInfo<HostileCase>& i) { return std::string(i.param.name); });

TEST_F(EngineBoardTest, TerminateAndCloseEndTheConnectionAndTheDebugThread) {
    ASSERT_EQ(logon(), 1);
    ASSERT_EQ(SIFSStopLinkThreads(device), 0);
    // The terminate request needs the open connection, so it goes out before the sockets close;
    // the threads have stopped by then.
    SIVCITerminate(device);
    EXPECT_EQ(board.count("12"), 1);
    SIVCICloseSockets(device);
    EXPECT_EQ(vci()->debugThread, nullptr);
    // The board is a process of its own and logs the close in its own time, hence the wait.
    EXPECT_TRUE(waitFor([&] { return board.log().find("control closed") != std::string::npos; }));
    EXPECT_TRUE(trace.waitFor("Error: TCPRecv() in DebugThread 0"));
}

TEST_F(EngineBoardTest, NoBoardOnThePortFailsAfterFourConnects) {
    // The settings keep the port the board had, where nobody listens once it has stopped. The
    // device exists although the logon fails, and TearDown still stops and frees it.
    VCILocateSettings s = settings();
    board.process.stop(SIGTERM);
    useVirtualClock();
    EXPECT_EQ(logon(SIFS_MODE_QUASAR, s), SIVCI_CONNECT_FAILED);
    EXPECT_TRUE(trace.has("LOGON_CONNECT_ATTEMPTS\n")) << trace.all();
    EXPECT_TRUE(trace.has("Debug LOGON_CONNECT_ATTEMPTS\n"));
}

} // namespace
