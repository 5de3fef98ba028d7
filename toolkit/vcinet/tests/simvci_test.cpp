// The library against simvci processes, each on a loopback address of its own at port 4349.
#include "simvci_fixture.h"

namespace podlink_test {
namespace {

// One scripted reply to SYSTEM TEST and what the caller must see: the call's result, the response
// code and the text, which has no final line feed and is empty when the call fails.
struct ReplyCase {
    const char* name;
    std::vector<std::string> args;
    int result, code;
    const char* text;
    bool expires = false; // the peer stays silent: the test lets the reply wait expire
};

// The fixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class SimVciReplies : public AgainstSimVci, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(SimVciReplies, GiveCodeAndText) {
    VciHandle h = start(GetParam().args);
    ASSERT_EQ(vciSystemCheckConnectionCount(h, 1), 0); // connected: only the reply can expire
    // The buffer starts with "x" so that an expected empty text proves the call cleared it.
    char reply[64] = "x";
    auto send = [&] { return vciDirectSend(h, "SYSTEM TEST", reply, sizeof reply); };
    // The virtual clock stands still unless moved, so a plain send cannot time out however slowly
    // the bytes arrive. expiringWaits jumps to the deadline and could overtake a reply still on
    // its way, so it serves only the silent case.
    EXPECT_EQ(GetParam().expires ? expiringWaits(send) : send(), GetParam().result);
    EXPECT_EQ(vciDataGetResponseCode(h), GetParam().code);
    EXPECT_STREQ(reply, GetParam().text);
}

// A code from the VCI such as 242 or 210 is passed on with result -1 and no text, while 303 and
// 308 come from the library: 303 when the reply wait expires, 308 for a dropped connection or an
// overlong line. With two replies in one read the last code decides, so 100 followed by 210 fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimVciReplies,
    ::testing::Values(
        ReplyCase{"ContinuedLines",
                  {"--reply-raw", "SYSTEM TEST=>100- first\\n100 second\\n"},
                  0,
                  100,
                  "first\nsecond"},
        ReplyCase{"MinusLineThenSilence",
                  {"--reply-raw", "SYSTEM TEST=>100-first\\n"},
                  -1,
                  303,
                  "",
                  true},
        ReplyCase{"BracketPart",
                  {"--reply-raw", "SYSTEM TEST=>242 [17:03:11] No such file\\n"},
                  -1,
                  242,
                  ""},
        ReplyCase{"SplitInsideALine",
                  {"--reply-raw", "SYSTEM TEST=>100- first\\n100 second\\n", "--split",
                   "SYSTEM TEST=>10"},
                  0,
                  100,
                  "first\nsecond"},
        ReplyCase{"TrickledWithinTheAnswerTime",
                  {"--reply-raw", "SYSTEM TEST=>100- first\\n100 second\\n", "--trickle",
                   "SYSTEM TEST=>20"},
                  0,
                  100,
                  "first\nsecond"},
        ReplyCase{
            "TwoRepliesAtOnce", {"--reply-raw", "SYSTEM TEST=>100 a\\n210 b\\n"}, -1, 210, ""},
        ReplyCase{"LineWithoutLineFeedTooLong",
                  {"--reply-raw", "SYSTEM TEST=>" + std::string(16382, 'a')},
                  -1,
                  308,
                  ""},
        ReplyCase{"Dropped", {"--drop", "SYSTEM TEST"}, -1, 308, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AgainstSimVci, WelcomeOfAWlanVci) {
    VciHandle h = start({"--welcome", "100 WLAN 07 123456 available V12 40", "--conn-state", "on"});
    ASSERT_EQ(vciConnAttach(h, "bench", "app"), 0);
    expectWlanVci07(h);
}

TEST_F(AgainstSimVci, WelcomeWithAOneCharacterNumber) {
    VciHandle h = start({"--welcome", "100 WLAN 7 123456 available V12 40"});
    ASSERT_EQ(vciSystemCheckConnectionCount(h, 1), 0);
    // The one-character number is counted as the third field but rejected. The connection still
    // stands, and the getters succeed with the defaults 0 and 25.
    EXPECT_EQ(record(h).welcome.fieldsRead, 3);
    int32_t v = -1;
    EXPECT_EQ(vciDataGetConnectedColorNumber(h, &v), 0);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(vciDataGetConnectedBoardCode(h, &v), 0);
    EXPECT_EQ(v, 25);
}

TEST_F(AgainstSimVci, NoWelcomeGives315) {
    VciHandle h = start({"--welcome", "none"});
    // The peer accepts the connection but sends nothing, so the wait for the welcome ends only
    // because the clock is moved to its deadline.
    EXPECT_EQ(expiringWaits([&] { return vciConnAttach(h, "a", "b"); }), -1);
    EXPECT_EQ(vciDataGetResponseCode(h), 315);
}

TEST_F(AgainstSimVci, RefusingWelcomeGetsConnClose) {
    VciHandle h = start({"--welcome", "210 LAN 07 123456 reserved V12 40"});
    EXPECT_EQ(vciConnAttach(h, "a", "b"), -1);
    EXPECT_EQ(vciDataGetResponseCode(h), 210);
    // CONN CLOSE is the only command in the log: the 210 of the welcome ends the attach before
    // CONN ATTACH is sent.
    EXPECT_EQ(vci_->commandsUntil("CONN CLOSE"), std::vector<std::string>{"CONN CLOSE"});
}

TEST_F(AgainstSimVci, SerialMismatchGives313) {
    VciHandle h = start({});
    // The filter is compared with the serial in the welcome, so a mismatch also ends the attach
    // with CONN CLOSE alone.
    ASSERT_EQ(vciDataSetFilterSerialNumber(h, "999999"), 0);
    EXPECT_EQ(vciConnAttach(h, "a", "b"), -1);
    EXPECT_EQ(vciDataGetResponseCode(h), 313);
    EXPECT_EQ(vci_->commandsUntil("CONN CLOSE"), std::vector<std::string>{"CONN CLOSE"});
}

TEST_F(AgainstSimVci, FreshHandleStatusOpensAsksAndCloses) {
    VciHandle h = start({"--conn-state", "on"});
    char state[16];
    // The handle has no connection yet, so the query opens one for itself and closes it again,
    // leaving kConnected clear. The client and app buffers may be null with size 0.
    EXPECT_EQ(vciConnGetStatus(h, state, sizeof state, nullptr, 0, nullptr, 0), 0);
    EXPECT_STREQ(state, "AVAILABLE");
    EXPECT_EQ(vci_->commandsUntil("CONN CLOSE"),
              (std::vector<std::string>{"CONN GETSTATUS", "CONN CLOSE"}));
    EXPECT_FALSE(record(h).flags & podlink::kConnected);
}

TEST_F(AgainstSimVci, ReservationIsSeenByASecondClient) {
    VciHandle a = start({"--conn-state", "on"});
    ASSERT_EQ(vciConnAttach(a, "Test Bench/1", "diag app"), 0);
    VciHandle b = handleFor(vci_->address());
    char state[16], client[32], app[32];
    EXPECT_EQ(vciConnGetStatus(b, state, sizeof state, client, sizeof client, app, sizeof app), 0);
    EXPECT_STREQ(state, "RESERVED");
    // Blanks and slashes in the attach names become underscores, as they would otherwise split the
    // command's arguments. The text given to vciConnStoreInfo below keeps its blank.
    EXPECT_STREQ(client, "Test_Bench_1");
    EXPECT_STREQ(app, "diag_app");
    EXPECT_EQ(vciConnAttach(b, "other", "app"), -1);
    EXPECT_EQ(vciDataGetResponseCode(b), 210);
    // The command did reach the VCI, so this 210 is the reply to CONN ATTACH and not a refusing
    // welcome.
    EXPECT_TRUE(vci_->waitForCommand("CONN ATTACH other app"));
    EXPECT_EQ(vciConnStoreInfo(a, "bench 3"), 0);
    char info[32];
    EXPECT_EQ(vciConnReadInfo(a, info, sizeof info), 0);
    EXPECT_STREQ(info, "bench 3");
    EXPECT_EQ(vciConnKeepAlive(a), 0);
    EXPECT_EQ(vciConnClose(a), 0);
    EXPECT_EQ(vciConnGetStatus(b, state, sizeof state, nullptr, 0, nullptr, 0), 0);
    EXPECT_STREQ(state, "AVAILABLE");
}

TEST_F(AgainstSimVci, StatusBeforeOtherExportsAndNoConnectionWithoutLeave) {
    VciHandle h = start({});
    // Without a connection these exports fail with 304 and do not open one. The command list at
    // the end confirms it, as it holds nothing but the CONN CLOSE sent when the address changes.
    EXPECT_EQ(vciConnStoreInfo(h, "x"), -1);
    EXPECT_EQ(vciDataGetResponseCode(h), 304);
    EXPECT_EQ(vciConnClose(h), -1);
    EXPECT_EQ(vciDataGetResponseCode(h), 304);
    ASSERT_EQ(vciSystemCheckConnectionCount(h, 1), 0);
    EXPECT_TRUE(vci_->waitForEvent("conn 1 opened"));
    EXPECT_EQ(vciDataSetVciIpAddress(h, "127.0.0.99"), 0);
    EXPECT_EQ(vci_->commandsUntil("CONN CLOSE"), std::vector<std::string>{"CONN CLOSE"});
}

TEST_F(AgainstSimVci, AttachRefusedWith203IsResentWithTheTimeOut) {
    // The scripted 203 matches only the command without a time-out, so the second attempt, with 30
    // appended, reaches the normal handling and succeeds.
    VciHandle h = start({"--conn-state", "on", "--reply",
                         "CONN ATTACH Test_Bench_1 app=>203 CSD: Invalid parameter"});
    EXPECT_EQ(vciConnAttach(h, "Test Bench/1", "app"), 0);
    EXPECT_EQ(vci_->commandsUntil("CONN ATTACH Test_Bench_1 app 30"),
              (std::vector<std::string>{"CONN ATTACH Test_Bench_1 app",
                                        "CONN ATTACH Test_Bench_1 app 30"}));
}

TEST_F(AgainstSimVci, LineBreakInACallerTextSendsNothing) {
    VciHandle h = start({"--conn-state", "on"});
    ASSERT_EQ(vciConnAttach(h, "a", "b"), 0);
    // Sent as it stands, this text would arrive as two commands. It is refused with 301 before
    // anything is written, as is the ping count of 61 below, and the final command list shows
    // neither.
    EXPECT_EQ(vciConnStoreInfo(h, "x\nCONN RESETSTATUS"), -1);
    EXPECT_EQ(vciDataGetResponseCode(h), 301);
    int32_t first, second;
    EXPECT_EQ(vciAnalysePing(h, "127.0.0.1", 61, &first, &second), -1);
    EXPECT_EQ(vciDataGetResponseCode(h), 301);
    EXPECT_EQ(vciConnClose(h), 0);
    EXPECT_EQ(vci_->commandsUntil("CONN CLOSE"),
              (std::vector<std::string>{"CONN ATTACH a b", "CONN CLOSE"}));
}

TEST_F(AgainstSimVci, KeepAliveTimingOutThreeTimesClosesWithoutConnClose) {
    VciHandle h = start({"--conn-state", "on", "--silent", "CONN KEEPALIVE"});
    ASSERT_EQ(vciConnAttach(h, "a", "b"), 0);
    const uint64_t t0 = plat::monoUs();
    EXPECT_EQ(expiringWaits([&] { return vciConnKeepAlive(h); }), -1);
    // Three sends use up 18 s of virtual time, 6 s apiece on average. Exact equality holds because
    // the clock moves only from deadline to deadline.
    EXPECT_EQ(plat::monoUs() - t0, 18'000'000u);
    EXPECT_TRUE(vci_->waitForCommand("CONN KEEPALIVE", 3));
    EXPECT_TRUE(record(h).flags & podlink::kConnected);
    EXPECT_EQ(vciConnClose(h), -1); // the code of the keep-alive stays
    // count() sees only lines already read, so the log is read up to the closing event before the
    // absence of CONN CLOSE is checked.
    EXPECT_TRUE(vci_->waitForEvent("closed by the client"));
    EXPECT_EQ(vci_->count("CONN CLOSE"), 0u);
}

TEST_F(AgainstSimVci, CloseWithWaitAvailableAsksUntilAvailable) {
    // The settings come before the handle because writeSettings resets the process state.
    writeSettings("[DEBUG]\nWAITAVAILABLE=ON\n");
    VciHandle h = start({"--conn-state", "on"});
    ASSERT_EQ(vciConnAttach(h, "a", "b"), 0);
    EXPECT_EQ(vciConnClose(h), 0);
    // Reading stops at the first CONN GETSTATUS, so the second CONN CLOSE, sent after the status
    // query, is waited for separately.
    EXPECT_EQ(vci_->commandsUntil("CONN GETSTATUS"),
              (std::vector<std::string>{"CONN ATTACH a b", "CONN CLOSE", "CONN GETSTATUS"}));
    EXPECT_TRUE(vci_->waitForCommand("CONN CLOSE", 2));
}

TEST_F(AgainstSimVci, MutexHeldBeyondItsWaitAndEndedHolder) {
    VciHandle h = start({"--conn-state", "on"});
    ASSERT_EQ(vciConnAttach(h, "a", "b"), 0);
    {
        // afterMutexWait moves the clock by 46 s only once the call is blocked, which takes it
        // past its deadline and gives 309. The block ends the holder, so the mutex is free again
        // for abandonMutex.
        MutexHolder holder(h);
        EXPECT_EQ(afterMutexWait([&] { return vciConnKeepAlive(h); }, 46'000'000), -1);
        EXPECT_EQ(vciDataGetResponseCode(h), 309);
    }
    abandonMutex(h);
    // The end of the owning thread is reported once, as 310; the next call gets the mutex and
    // reaches the VCI.
    EXPECT_EQ(vciConnKeepAlive(h), -1);
    EXPECT_EQ(vciDataGetResponseCode(h), 310);
    EXPECT_EQ(vciConnKeepAlive(h), 0);
    EXPECT_TRUE(vci_->waitForCommand("CONN KEEPALIVE"));
}

TEST_F(AgainstSimVci, CopyBrokenConnectionLeavesTheParentWithoutSocket) {
    VciHandle h = start({"--conn-state", "on", "--drop", "CONN READINFO"});
    ASSERT_EQ(vciConnAttach(h, "a", "b"), 0);
    VciHandle copy = vciDataCopyHandle(h);
    char info[32];
    EXPECT_EQ(vciConnReadInfo(copy, info, sizeof info), -1);
    EXPECT_EQ(vciDataGetResponseCode(copy), 308);
    // Copy and parent share one connection, so the break met through the copy also clears the
    // parent's socket. The copy is not in handles_, so TearDown does not release it and the test
    // must.
    EXPECT_EQ(record(h).socket, -1);
    EXPECT_EQ(vciDataCopyRelease(copy), 0);
}

} // namespace
} // namespace podlink_test
