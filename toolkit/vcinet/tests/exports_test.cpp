// The exports against a small command server of the test's own on a loopback address.
#include "fake_vci.h"
#include "podlink_fixture.h"

#include "net_seams.h"

#include "platform/local_time.h"
#include "platform/window_message.h"

#include <arpa/inet.h>
#include <climits>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>

namespace podlink_test {
namespace {

// Calls the library's exports over real sockets on a loopback address and compares return value,
// response code, the handle's record and the lines that reached a scripted server. A test scripts
// the welcome and the answers first, then makes its calls on a handle from `handleFor`, `attached`
// or `vciDataInit`, since the server looks an answer up by the command line it receives. The
// server records lines beside the calls, so tests wait for a line or a close before they compare.
// Time-outs pass on a virtual clock. Discovery results and trace lines go through globals, because
// those hooks are plain functions without a fixture.
class Exports : public PodlinkTest {
  protected:
    // The base comes first, as in the derived fixtures. A fatal failure in `SetUp` makes
    // GoogleTest skip the test body, so no test runs against a server that isn't listening.
    void SetUp() override {
        PodlinkTest::SetUp();
        ASSERT_TRUE(vci_.listening());
    }
    // A handle kept connected by a successful attach.
    VciHandle attached() {
        // The checks are `EXPECT` because a fatal assertion can't be used in a function that
        // returns a value; a failed attach therefore still returns the handle. The attach leaves
        // "CONN ATTACH tester app" as the first recorded line, which tests that compare whole line
        // lists or index into them must count.
        VciHandle h = handleFor(vci_.address());
        EXPECT_EQ(vciConnAttach(h, "tester", "app"), 0);
        EXPECT_TRUE(record(h).flags & podlink::kConnected);
        return h;
    }
    FakeVci vci_;
};

// ---- replies ----

struct ReplyCase {
    // Becomes the last part of the test's name, so it has to be unique within the table and made
    // of letters, digits or underscores.
    const char* name;
    // Each string is sent as one write, so a case can split a line across writes or put several
    // replies into one.
    std::vector<std::string> writes;
    int result, code;
    const char* text;
};

class ReplyOverTheWire : public Exports, public ::testing::WithParamInterface<ReplyCase> {};

// A failing code must leave an empty text as well as the result -1, so the three expectations
// belong together.
TEST_P(ReplyOverTheWire, GivesCodeAndText) {
    const ReplyCase& c = GetParam();
    vci_.on("SYSTEM TEST", Answer{c.writes, false});
    VciHandle h = handleFor(vci_.address());
    // Starts as "x" so that the cases expecting an empty text show that the call cleared the
    // buffer rather than left it alone.
    char reply[64] = "x";
    EXPECT_EQ(vciDirectSend(h, "SYSTEM TEST", reply, sizeof reply), c.result);
    EXPECT_EQ(vciDataGetResponseCode(h), c.code);
    EXPECT_STREQ(reply, c.text);
}

// A minus after the code announces another line, a blank marks the last one; the texts are joined
// by a line feed with code and leading blank removed. The three writes of the second case add up
// to the same bytes as the first, so lines are put together by their line feed, not by what one
// read returns. With "100 a" and "210 b" arriving together the later reply counts, giving -1 and
// 210.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyOverTheWire,
    ::testing::Values(ReplyCase{"TwoLines", {"100- first\n100 second\n"}, 0, 100, "first\nsecond"},
                      ReplyCase{"LineSplitOverTwoWrites",
                                {"100- fir", "st\n100 sec", "ond\n"},
                                0,
                                100,
                                "first\nsecond"},
                      ReplyCase{"TwoRepliesAtOnce", {"100 a\n210 b\n"}, -1, 210, ""},
                      ReplyCase{"BracketPart", {"242 [17:03:11] No such file\n"}, -1, 242, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Exports, MinusLineFollowedBySilenceEndsWith303) {
    // The minus promises a further line that never comes, so the reply stays incomplete and the
    // call goes on waiting until its time runs out.
    vci_.reply("SYSTEM TEST", "100-first\n");
    VciHandle h = handleFor(vci_.address());
    char reply[64];
    // Connect first, so that only the reply wait can expire.
    ASSERT_EQ(vciSystemCheckConnectionCount(h, 1), 0);
    // `expiringWaits` lets the timed waits inside the call run out on the virtual clock, so the
    // test does not sit through the real time-out.
    const int32_t r = expiringWaits([&] { return vciDirectSend(h, "SYSTEM TEST", reply, 64); });
    EXPECT_EQ(r, -1);
    EXPECT_EQ(vciDataGetResponseCode(h), 303);
}

TEST_F(Exports, LineLongerThanTheLimitBreaksTheConnection) {
    // No line feed is among the 16382 characters, so the reader meets its limit without finding
    // the end of a line and gives the connection up with 308 instead of collecting further.
    vci_.reply("SYSTEM TEST", std::string(16382, 'a'));
    VciHandle h = handleFor(vci_.address());
    ASSERT_EQ(vciSystemCheckConnectionCount(h, 1), 0);
    char reply[64];
    EXPECT_EQ(vciDirectSend(h, "SYSTEM TEST", reply, sizeof reply), -1);
    EXPECT_EQ(vciDataGetResponseCode(h), 308);
    EXPECT_FALSE(record(h).flags & podlink::kConnected); // closed as the call ended
}

// ---- welcome ----

TEST_F(Exports, WelcomeFieldsReachTheDataExports) {
    // Must be set before the attach, because the welcome is read when the connection opens, ahead
    // of the first command.
    vci_.setWelcome("100 WLAN 07 123456 available V12 40\n");
    expectWlanVci07(attached());
}

TEST_F(Exports, ShortNumberFieldStopsTheWelcome) {
    // The number is "7" where the test above has "07". Reading stops there without failing the
    // attach: the number stays 0, and the serial number is refused although "123456" stands in the
    // line.
    vci_.setWelcome("100 WLAN 7 123456 available V12 40\n");
    VciHandle h = attached();
    // Preset to -1 so that the 0 read below must have been written by the call.
    int32_t v = -1;
    EXPECT_EQ(vciDataGetConnectedColorNumber(h, &v), 0);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(vciDataGetConnectedBoardCode(h, &v), 0);
    EXPECT_EQ(v, 25);
    char serial[7];
    EXPECT_EQ(vciDataGetConnectedSerialNumber(h, serial), -1);
    EXPECT_EQ(record(h).welcome.fieldsRead, 3);
}

TEST_F(Exports, MissingWelcomeGives315) {
    // With no welcome the wait for it expires and gives 315. The recorded lines stay empty, which
    // shows that neither the status question nor a CONN CLOSE goes out before a welcome was read.
    vci_.setWelcome("");
    VciHandle h = handleFor(vci_.address());
    EXPECT_EQ(
        expiringWaits([&] { return vciConnGetStatus(h, nullptr, 0, nullptr, 0, nullptr, 0); }), -1);
    EXPECT_EQ(vciDataGetResponseCode(h), 315);
    EXPECT_EQ(vci_.lines().size(), 0u);
}

TEST_F(Exports, RefusingWelcomeIsAnsweredWithConnClose) {
    vci_.setWelcome("210 LAN 07 123456 reserved V12 40\n");
    VciHandle h = handleFor(vci_.address());
    EXPECT_EQ(vciConnAttach(h, "tester", "app"), -1);
    EXPECT_EQ(vciDataGetResponseCode(h), 210);
    // The server takes the line in on its own side, so it may arrive after the call has returned;
    // wait for it before comparing the list.
    EXPECT_TRUE(vci_.waitForLine("CONN CLOSE"));
    // No CONN ATTACH appears: a refusing welcome ends the call before the command is sent, and its
    // 210 becomes the response code.
    EXPECT_EQ(vci_.lines(), std::vector<std::string>{"CONN CLOSE"});
}

TEST_F(Exports, SerialFilterRefusesAnotherVci) {
    VciHandle h = handleFor(vci_.address());
    // The filter is checked against the serial number in the welcome, so the connection is opened
    // first and then given up with CONN CLOSE. The attach itself must never be sent to the wrong
    // device.
    ASSERT_EQ(vciDataSetFilterSerialNumber(h, "654321"), 0);
    EXPECT_EQ(vciConnAttach(h, "tester", "app"), -1);
    EXPECT_EQ(vciDataGetResponseCode(h), 313);
    EXPECT_TRUE(vci_.waitForLine("CONN CLOSE"));
    EXPECT_EQ(vci_.count("CONN ATTACH tester app"), 0u);
}

// ---- connections ----

TEST_F(Exports, GetStatusOnAFreshHandleOpensAsksAndCloses) {
    vci_.reply("CONN GETSTATUS", "100 AVAILABLE CLIENT APP\n");
    VciHandle h = handleFor(vci_.address());
    char f1[16], f2[16], f3[3];
    EXPECT_EQ(vciConnGetStatus(h, f1, sizeof f1, f2, sizeof f2, f3, sizeof f3), 0);
    EXPECT_STREQ(f1, "AVAILABLE");
    EXPECT_STREQ(f2, "CLIENT");
    EXPECT_STREQ(f3, ""); // "APP" and its NUL do not fit 3 bytes
    // A connection opened just for this command is closed again by the same call, unlike the one
    // an attach leaves open.
    EXPECT_TRUE(vci_.waitForClosed(1));
    EXPECT_EQ(vci_.lines(), (std::vector<std::string>{"CONN GETSTATUS", "CONN CLOSE"}));
    EXPECT_FALSE(record(h).flags & podlink::kConnected);
    EXPECT_EQ(record(h).socket, -1);
}

TEST_F(Exports, ExportThatMayNotConnectSendsNothing) {
    VciHandle h = handleFor(vci_.address());
    // Storing info and closing work on an open connection and do not open one themselves. The
    // refusal with 304 comes before the echo request too, hence the empty request list below.
    EXPECT_EQ(vciConnStoreInfo(h, "text"), -1);
    EXPECT_EQ(vciDataGetResponseCode(h), 304);
    EXPECT_EQ(vciConnClose(h), -1);
    EXPECT_EQ(vciDataGetResponseCode(h), 304);
    EXPECT_EQ(vci_.connections(), 0u);
    EXPECT_TRUE(echo_.requests().empty());
}

TEST_F(Exports, NewAddressClosesTheOpenConnectionFirst) {
    VciHandle h = attached();
    // The open connection belongs to the old address, so it is ended with CONN CLOSE before the
    // new address is stored; otherwise the handle would name one device and talk to another.
    EXPECT_EQ(vciDataSetVciIpAddress(h, "127.0.0.77"), 0);
    EXPECT_TRUE(vci_.waitForLine("CONN CLOSE"));
    EXPECT_FALSE(record(h).flags & podlink::kConnected);
    char addr[16];
    EXPECT_EQ(vciDataGetVciIpAddress(h, addr, sizeof addr), 0);
    EXPECT_STREQ(addr, "127.0.0.77");
}

TEST_F(Exports, PingFailsThreeTimesGives306WithoutConnecting) {
    VciHandle h = handleFor(vci_.address());
    echo_.silence(vci_.address());
    EXPECT_EQ(vciConnGetStatus(h, nullptr, 0, nullptr, 0, nullptr, 0), -1);
    EXPECT_EQ(vciDataGetResponseCode(h), 306);
    auto pings = echo_.requests();
    // Fatal, because the next lines index the three entries. The wait doubles with each attempt,
    // 1000, 2000 and 4000 ms, and after the third failure no connection is tried.
    ASSERT_EQ(pings.size(), 3u);
    EXPECT_EQ(pings[0].timeoutMs, 1000u);
    EXPECT_EQ(pings[1].timeoutMs, 2000u);
    EXPECT_EQ(pings[2].timeoutMs, 4000u);
    EXPECT_EQ(vci_.connections(), 0u);
}

TEST_F(Exports, MutexHeldPastTheWaitGives309AndWithinItIsObtained) {
    VciHandle h = attached();
    MutexHolder holder(h);
    // The wait limit lies between the two times used here: 46 s is past it and gives 309, 44 s is
    // within it. Without the holder as third argument the mutex stays held throughout, so the
    // first call has to give up, and it sends no command.
    EXPECT_EQ(afterMutexWait([&] { return vciConnResetStatus(h); }, 46'000'000), -1);
    EXPECT_EQ(vciDataGetResponseCode(h), 309);
    EXPECT_EQ(vci_.count("CONN RESETSTATUS"), 0u);
    // Held for 44 s only: the waiter obtains it once it is released.
    EXPECT_EQ(afterMutexWait([&] { return vciConnResetStatus(h); }, 44'000'000, &holder), 0);
}

TEST_F(Exports, MutexOfAnEndedHolderGives310) {
    VciHandle h = attached();
    abandonMutex(h);
    EXPECT_EQ(vciConnResetStatus(h), -1);
    // An abandoned mutex is reported once, as an error of the call that met it, although that call
    // now owns it and has to release it.
    EXPECT_EQ(vciDataGetResponseCode(h), 310);
    // The abandoned mutex was taken over and released: the next call goes through.
    EXPECT_EQ(vciConnResetStatus(h), 0);
}

TEST_F(Exports, CopyBrokenConnectionIsClosedInTheParentToo) {
    VciHandle parent = attached();
    VciHandle copy = vciDataCopyHandle(parent);
    ASSERT_NE(copy, nullptr);
    // No writes and `true` as second member: the connection breaks instead of a reply coming,
    // which the caller sees as 308.
    vci_.on("CONN READINFO", Answer{{}, true});
    char info[32];
    EXPECT_EQ(vciConnReadInfo(copy, info, sizeof info), -1);
    EXPECT_EQ(vciDataGetResponseCode(copy), 308);
    // The copy works on the parent's connection, so a break found through the copy has to clear
    // the parent's socket and flag as well.
    EXPECT_EQ(record(parent).socket, -1);
    EXPECT_FALSE(record(parent).flags & podlink::kConnected);
    // The parent no longer writes to a descriptor the system may have given to someone else.
    EXPECT_EQ(vciConnStoreInfo(parent, "x"), -1);
    EXPECT_EQ(vciDataGetResponseCode(parent), 304);
    EXPECT_EQ(vciDataCopyRelease(copy), 0);
}

TEST_F(Exports, UnknownFreedAndOrphanedHandlesAreRefused) {
    // A value that no init call returned must be looked up and refused, not followed as a pointer.
    EXPECT_EQ(vciDataGetResponseCode(reinterpret_cast<VciHandle>(uintptr_t(0xBAD0))), -1);
    VciHandle h = vciDataInit();
    VciHandle copy = vciDataCopyHandle(h);
    // Frees the parent while its copy still exists. From here on calls on the copy are refused,
    // and the first release reports -1 although it does free the copy.
    ASSERT_EQ(vciDataDeinit(h), 0);
    EXPECT_EQ(vciDataGetResponseCode(h), -1);
    EXPECT_EQ(vciConnGetStatus(copy, nullptr, 0, nullptr, 0, nullptr, 0), -1);
    EXPECT_EQ(vciDataCopyRelease(copy), -1);
    EXPECT_EQ(vciDataCopyRelease(copy), -1); // already freed
}

TEST_F(Exports, TenCopiesAtMost) {
    VciHandle h = vciDataInit();
    std::vector<VciHandle> copies;
    for (int i = 0; i < 10; ++i)
        copies.push_back(vciDataCopyHandle(h));
    // The eleventh copy gives null. Releasing one from the middle makes room again, so the limit
    // counts copies that exist, not copies ever made.
    EXPECT_EQ(vciDataCopyHandle(h), nullptr);
    EXPECT_EQ(vciDataCopyRelease(copies[3]), 0);
    EXPECT_NE(vciDataCopyHandle(h), nullptr);
    vciDataDeinit(h);
}

// What discovery answers for a search; installed through the library's discovery seam.
std::vector<VciDeviceAnswer> g_found;
// Holds what the latest search was asked for. `TearDown` clears the found devices but not this
// value, so read it only after a search made by the same test.
int32_t g_lastFilter = -1;

// Returns the prepared devices whatever the filter says, so a test must put in only devices that
// suit its search. If they don't fit into `room`, nothing is written and the result is 0, as if
// none had been found.
int32_t fakeSearch(int32_t filter, int32_t, VciDeviceAnswer* answers, int32_t room, const char*,
                   const char*, int32_t) {
    g_lastFilter = filter;
    if (int32_t(g_found.size()) > room) return 0;
    for (size_t i = 0; i < g_found.size(); ++i)
        answers[i] = g_found[i];
    return int32_t(g_found.size());
}

// Builds one discovery record. The rest stays zero through the value initialisation, and
// `snprintf` shortens a text that is too long while keeping its end mark.
VciDeviceAnswer answer(const std::string& address, int number, const char* serial, int medium) {
    VciDeviceAnswer a{};
    a.size = sizeof a;
    a.number = number;
    a.discoveryMedium = medium;
    std::snprintf(a.address, sizeof a.address, "%s", address.c_str());
    std::snprintf(a.serial, sizeof a.serial, "%s", serial);
    return a;
}

// Adds a discovery that answers from `g_found`. The hook is global to the library, so `TearDown`
// takes it out before the base is torn down; otherwise later tests would search through the fake.
class Discovered : public Exports {
  protected:
    void SetUp() override {
        Exports::SetUp();
        podlink::setDiscoverySearch(fakeSearch);
        // A connect starts with an echo request, so the server's address has to answer one before
        // a discovered device can be reached.
        echo_.answer(vci_.address());
    }
    void TearDown() override {
        podlink::setDiscoverySearch(nullptr);
        g_found.clear();
        Exports::TearDown();
    }
};

TEST_F(Discovered, NumberFoundOnceConnectsToThatVci) {
    g_found = {answer(vci_.address(), 7, "123456", 1)};
    VciHandle h = vciDataInit();
    handles_.push_back(h);
    ASSERT_EQ(vciDataSetColorNumber(h, 7), 0);
    EXPECT_EQ(vciConnAttach(h, "a", "b"), 0);
    EXPECT_EQ(g_lastFilter, 7);
    EXPECT_EQ(vci_.count("CONN ATTACH a b"), 1u);
}

TEST_F(Discovered, NumberFoundTwiceDoesNotConnect) {
    // Two devices carry number 7, so the number doesn't say which one is meant. The call gives 305
    // rather than picking the first, and no connection is opened.
    g_found = {answer(vci_.address(), 7, "123456", 1), answer("127.0.0.3", 7, "222222", 2)};
    VciHandle h = vciDataInit();
    handles_.push_back(h);
    ASSERT_EQ(vciDataSetColorNumber(h, 7), 0);
    EXPECT_EQ(vciConnAttach(h, "a", "b"), -1);
    EXPECT_EQ(vciDataGetResponseCode(h), 305);
    EXPECT_EQ(vci_.connections(), 0u);
}

TEST_F(Discovered, SerialTakesTheLanAnswerFirst) {
    // Both entries have the wanted serial number. The one with medium 1 is chosen although it
    // stands second, so the medium decides and not the order of the answers.
    g_found = {answer("127.0.0.3", 9, "123456", 2), answer(vci_.address(), 7, "123456", 1)};
    VciHandle h = vciDataInit();
    handles_.push_back(h);
    ASSERT_EQ(vciDataSetSerialNumber(h, "123456"), 0);
    EXPECT_EQ(vciConnAttach(h, "a", "b"), 0);
    // The serial number is set as text but handed to the search as the number 123456.
    EXPECT_EQ(g_lastFilter, 123456);
    char address[16];
    EXPECT_EQ(vciDataGetVciIpAddress(h, address, sizeof address), 0);
    EXPECT_EQ(std::string(address), vci_.address());
    // The handle takes over address and number of the chosen device: 7 from the second entry, not
    // 9 from the first.
    int32_t n = 0;
    EXPECT_EQ(vciDataGetColorNumber(h, &n), 0);
    EXPECT_EQ(n, 7);
}

TEST_F(Discovered, NothingToConnectToGives305) {
    VciHandle h = vciDataInit();
    handles_.push_back(h);
    // Nothing is set on the handle yet, neither address, number nor serial number, so there is
    // nothing to search for. The second attempt has a serial number but `g_found` is empty; both
    // end in 305.
    EXPECT_EQ(vciConnAttach(h, "a", "b"), -1);
    EXPECT_EQ(vciDataGetResponseCode(h), 305);
    ASSERT_EQ(vciDataSetSerialNumber(h, "654321"), 0);
    EXPECT_EQ(vciConnAttach(h, "a", "b"), -1); // discovery finds nothing
    EXPECT_EQ(vciDataGetResponseCode(h), 305);
}

// ---- CONN commands ----

TEST_F(Exports, AttachRefusedWith203IsRepeatedWithTheTimeOut) {
    vci_.reply("CONN ATTACH Test_Bench_1 my_app", "203 invalid\n");
    VciHandle h = handleFor(vci_.address());
    // Blank, slash and star are replaced by an underscore, because a blank separates the arguments
    // of a command: "Test Bench/1" goes out as "Test_Bench_1". The 203 to the short form brings a
    // second attempt with 30 appended, and that one decides the result.
    EXPECT_EQ(vciConnAttach(h, "Test Bench/1", "my*app"), 0);
    EXPECT_EQ(vci_.lines(), (std::vector<std::string>{"CONN ATTACH Test_Bench_1 my_app",
                                                      "CONN ATTACH Test_Bench_1 my_app 30"}));
    EXPECT_EQ(record(h).attachPending, 1);
    EXPECT_TRUE(record(h).flags & podlink::kConnected);
}

TEST_F(Exports, AttachWithTimeOutSettingSendsItAndFallsBack) {
    // The reverse of the test above: with a time-out in the settings the long form is sent first,
    // and a 203 makes the library fall back to the form without it.
    writeSettings("[SETTING]\nTIMEOUT_CSD=12\n");
    vci_.reply("CONN ATTACH a b 12", "203 invalid\n");
    VciHandle h = handleFor(vci_.address());
    EXPECT_EQ(vciConnAttach(h, "a", "b"), 0);
    EXPECT_EQ(vci_.lines(), (std::vector<std::string>{"CONN ATTACH a b 12", "CONN ATTACH a b"}));
}

TEST_F(Exports, RefusedAttachClosesWithoutConnClose) {
    // Both forms are refused, so the outcome doesn't depend on whether the command is repeated.
    // The connection is then closed without CONN CLOSE, as no attach was granted.
    vci_.reply("CONN ATTACH a b", "210 in use\n");
    vci_.reply("CONN ATTACH a b 30", "210 in use\n");
    VciHandle h = handleFor(vci_.address());
    EXPECT_EQ(vciConnAttach(h, "a", "b"), -1);
    EXPECT_EQ(vciDataGetResponseCode(h), 210);
    EXPECT_TRUE(vci_.waitForClosed(1));
    EXPECT_EQ(vci_.count("CONN CLOSE"), 0u);
}

// One call with a single wrong argument. It gets an attached handle, so a missing connection can't
// be the reason for the refusal.
struct ArgumentCase {
    const char* name;
    std::function<int32_t(VciHandle)> call;
};

class WrongArguments : public Exports, public ::testing::WithParamInterface<ArgumentCase> {};

// 301 and nothing on the wire; the connection stays as it was.
TEST_P(WrongArguments, Give301WithoutTraffic) {
    VciHandle h = attached();
    // The attach has already left its line, so the check compares with this count instead of zero.
    const size_t before = vci_.lines().size();
    EXPECT_EQ(GetParam().call(h), -1);
    EXPECT_EQ(vciDataGetResponseCode(h), 301);
    EXPECT_EQ(vci_.lines().size(), before);
    EXPECT_TRUE(record(h).flags & podlink::kConnected);
}

// Passes valid places for both results and drops them, so that only host or count can be at fault.
int32_t ping(VciHandle h, const char* host, int32_t count) {
    int32_t a, b;
    return vciAnalysePing(h, host, count, &a, &b);
}

// The numbers sit next to the limits: counts 0 and 61, and a name of 256 characters where 255 are
// still sent. A line feed inside a text would end the command early and make the rest a command of
// its own: "a\nCONN RESETSTATUS" would reset the status. The name built from `std::string(256,
// 'n')` lives until the call has returned, so its pointer stays valid.
INSTANTIATE_TEST_SUITE_P(
    Cases, WrongArguments,
    ::testing::Values(
        ArgumentCase{"PingCount61", [](VciHandle h) { return ping(h, "1.2.3.4", 61); }},
        ArgumentCase{"PingCount0", [](VciHandle h) { return ping(h, "1.2.3.4", 0); }},
        ArgumentCase{"PingWithoutHost", [](VciHandle h) { return ping(h, nullptr, 4); }},
        ArgumentCase{"StoreInfoWithLineFeed",
                     [](VciHandle h) { return vciConnStoreInfo(h, "a\nCONN RESETSTATUS"); }},
        ArgumentCase{"StoreInfoWithCarriageReturn",
                     [](VciHandle h) { return vciConnStoreInfo(h, "a\rb"); }},
        ArgumentCase{"AttachNameWithLineFeed",
                     [](VciHandle h) { return vciConnAttach(h, "a\nCONN CLOSE", "b"); }},
        ArgumentCase{
            "AttachNameOver255",
            [](VciHandle h) { return vciConnAttach(h, std::string(256, 'n').c_str(), "b"); }},
        ArgumentCase{"AttachEmptyApplication",
                     [](VciHandle h) { return vciConnAttach(h, "a", ""); }},
        ArgumentCase{"ReadInfoSmallBuffer",
                     [](VciHandle h) {
                         // Refused for its size before anything is asked; the open connection test
                         // reads the same information into 32 bytes.
                         char b[9];
                         return vciConnReadInfo(h, b, sizeof b);
                     }},
        ArgumentCase{"PingHostWithLineFeed", [](VciHandle h) { return ping(h, "h\nx", 4); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Exports, AttachNameOf255CharactersIsSent) {
    VciHandle h = handleFor(vci_.address());
    const std::string name(255, 'n');
    EXPECT_EQ(vciConnAttach(h, name.c_str(), "b"), 0);
    EXPECT_EQ(vci_.count("CONN ATTACH " + name + " b"), 1u);
}

TEST_F(Exports, CommandsOfAnOpenConnection) {
    vci_.reply("CONN READINFO", "100 stored text\n");
    vci_.reply("ANALYSE PING 10.1.1.1 4", "100 4 12\n");
    VciHandle h = attached();
    // The percent sign must reach the wire as it is, so the text may not be used as a format.
    EXPECT_EQ(vciConnStoreInfo(h, "hello 100%"), 0);
    char info[32];
    EXPECT_EQ(vciConnReadInfo(h, info, sizeof info), 0);
    EXPECT_STREQ(info, "stored text");
    EXPECT_EQ(vciConnSetDate(h, 1234567), 0);
    int32_t a = -1, b = -1;
    EXPECT_EQ(vciAnalysePing(h, "10.1.1.1", 4, &a, &b), 0);
    EXPECT_EQ(a, 4);
    EXPECT_EQ(b, 12);
    // These two arguments are not sent as given: 7 goes out as ANALYSE NETWORK 0 and 5 as ANALYSE
    // LOGMBCASTS 1, as the list below shows.
    EXPECT_EQ(vciAnalyseNetwork(h, 7), 0);
    EXPECT_EQ(vciAnalyseMbCast(h, 5), 0);
    EXPECT_EQ(vci_.lines(), (std::vector<std::string>{
                                "CONN ATTACH tester app", "CONN STOREINFO hello 100%",
                                "CONN READINFO", "CONN SETDATE 1234567", "ANALYSE PING 10.1.1.1 4",
                                "ANALYSE NETWORK 0", "ANALYSE LOGMBCASTS 1"}));
}

TEST_F(Exports, GetMcInfoCopiesTheAnswerBehindItsPrefix) {
    vci_.reply("CONN GETMCINFO", "100 Podlink I-AM 1 07 127.0.0.5/8 available LAN 123456\n");
    VciHandle h = handleFor(vci_.address());
    char info[128];
    EXPECT_EQ(vciConnGetMcInfo(h, info, sizeof info), 0);
    EXPECT_STREQ(info, "07 127.0.0.5/8 available LAN 123456");
    // Asked on a connection of its own: ended with CONN CLOSETHREAD.
    EXPECT_TRUE(vci_.waitForClosed(1));
    EXPECT_EQ(vci_.lines(), (std::vector<std::string>{"CONN GETMCINFO", "CONN CLOSETHREAD"}));
    // The whole reply must fit the size less the prefix.
    char small[60];
    // The result alone would fit: it has 35 characters and an end mark. But the reply has 50
    // characters after its code, and 60 less the 15 of "Podlink I-AM 1 " leaves 45, so the call
    // gives 302.
    EXPECT_EQ(vciConnGetMcInfo(h, small, sizeof small), -1);
    EXPECT_EQ(vciDataGetResponseCode(h), 302);
}

TEST_F(Exports, GetMcDataReadsTheAnswerAsADiscoveryRecord) {
    vci_.reply("CONN GETMCINFO", "100 Podlink I-AM 1 07 127.0.0.5/8 reserved LAN 123456 bench\n");
    VciHandle h = handleFor(vci_.address());
    VciDeviceAnswer a;
    // Filled with a pattern so that zeros and short texts found afterwards were written by the
    // call. From the reply come "07" as number 7, "reserved" as state 2, "/8" as prefix length and
    // "bench" as client name; the interface address does not stand in it.
    std::memset(&a, 0x5A, sizeof a);
    EXPECT_EQ(vciConnGetMcData(h, &a), 0);
    EXPECT_EQ(a.size, 420);
    EXPECT_EQ(a.number, 7);
    EXPECT_EQ(a.state, 2);
    EXPECT_EQ(a.discoveryMedium, 0);
    EXPECT_EQ(a.interfaceKind, 0);
    EXPECT_EQ(a.byMulticast, 1);
    EXPECT_STREQ(a.address, "127.0.0.5");
    EXPECT_EQ(a.prefixLength, 8);
    EXPECT_STREQ(a.serial, "123456");
    EXPECT_STREQ(a.clientName, "bench");
    EXPECT_STREQ(a.interfaceAddress, "127.0.0.1");
    EXPECT_TRUE(vci_.waitForClosed(1));
    EXPECT_EQ(vci_.lines(), (std::vector<std::string>{"CONN GETMCINFO", "CONN CLOSETHREAD"}));
    // A refused query leaves the record zeroed.
    vci_.reply("CONN GETMCINFO", "204 unknown\n");
    std::memset(&a, 0x5A, sizeof a);
    EXPECT_EQ(vciConnGetMcData(h, &a), -1);
    EXPECT_EQ(a.size, 0);
    EXPECT_EQ(vciConnGetMcData(h, nullptr), -1);
    EXPECT_EQ(vciDataGetResponseCode(h), 301);
}

TEST_F(Exports, KeepAliveTimingOutThreeTimesLeavesTheConnectionForACloseWithoutConnClose) {
    vci_.silent("CONN KEEPALIVE");
    VciHandle h = attached();
    // The virtual clock moves only when waits expire here, which allows the exact comparison with
    // 18 s below instead of a range.
    const uint64_t start = plat::monoUs();
    EXPECT_EQ(expiringWaits([&] { return vciConnKeepAlive(h); }), -1);
    EXPECT_EQ(vciDataGetResponseCode(h), 303);
    EXPECT_EQ(plat::monoUs() - start, 18'000'000u); // three waits of 6 s
    // The last wait ends on the injected clock at once: the fake's reader may not have taken
    // the third line yet.
    EXPECT_TRUE(vci_.waitForLine("CONN KEEPALIVE", 3));
    EXPECT_EQ(vci_.count("CONN KEEPALIVE"), 3u);
    // Giving up on the keep-alive does not close anything by itself. The close afterwards skips
    // CONN CLOSE, since the other side has stopped answering, and reports 1 for that.
    EXPECT_TRUE(record(h).flags & podlink::kConnected);
    int32_t how = 0;
    EXPECT_EQ(vciConnCloseInternal(h, &how), -1); // the close keeps the keep-alive's code
    EXPECT_EQ(how, 1);
    EXPECT_TRUE(vci_.waitForClosed(1));
    EXPECT_EQ(vci_.count("CONN CLOSE"), 0u);
}

TEST_F(Exports, CloseSendsConnCloseAndReportsHow) {
    VciHandle h = attached();
    // The close reports 2 when CONN CLOSE was sent, 1 when it was not, here because nothing is
    // open any more, and 0 for an unknown handle. The variable is used again below, so the last 0
    // must have been written even though the handle is refused.
    int32_t how = 0;
    EXPECT_EQ(vciConnCloseInternal(h, &how), 0);
    EXPECT_EQ(how, 2);
    EXPECT_TRUE(vci_.waitForLine("CONN CLOSE"));
    EXPECT_EQ(vciConnCloseInternal(h, &how), -1);
    EXPECT_EQ(how, 1);
    EXPECT_EQ(vciDataGetResponseCode(h), 304);
    EXPECT_EQ(vciConnCloseInternal(reinterpret_cast<VciHandle>(uintptr_t(0xBAD1)), &how), -1);
    EXPECT_EQ(how, 0);
}

TEST_F(Exports, CloseWithWaitAvailablePollsUntilAvailable) {
    writeSettings("[DEBUG]\nWAITAVAILABLE=on\n");
    VciHandle h = attached();
    std::atomic<int> asked{0};
    (void)asked;
    vci_.reply("CONN GETSTATUS", "100 RESERVED x\n");
    const uint64_t start = plat::monoUs();
    // The status turns to AVAILABLE on the third question.
    std::thread flip([&] {
        // Waits until two questions were answered with RESERVED before changing the script. The
        // new answer is in lower case, so the comparison of the state must ignore case.
        vci_.waitForLine("CONN GETSTATUS", 2);
        vci_.reply("CONN GETSTATUS", "100 available y\n");
    });
    // Must not become a fatal assertion: returning here would destroy a thread that has not been
    // joined, which ends the program.
    EXPECT_EQ(vciConnClose(h), 0);
    flip.join();
    EXPECT_GE(vci_.count("CONN GETSTATUS"), 3u);
    // The change comes from another thread, so a few more questions than three may pass before it
    // takes effect; hence a range instead of an exact count.
    EXPECT_LE(vci_.count("CONN GETSTATUS"), 9u);
    const auto lines = vci_.lines();
    EXPECT_EQ(lines.back(), "CONN CLOSE");
    EXPECT_EQ(lines[1], "CONN CLOSE");
    EXPECT_EQ(vci_.connections(), 2u);
    // Three questions have two pauses between them, 2 x 50 ms, which is 100'000 microseconds.
    EXPECT_GE(plat::monoUs() - start, 100'000u); // 50 ms between questions
}

TEST_F(Exports, CheckConnectionCountOpensAndKeepsOrCloses) {
    VciHandle h = handleFor(vci_.address());
    // A count of 1 opens the connection and keeps it, 0 closes it, and another 0 finds nothing
    // open and gives 304.
    EXPECT_EQ(vciSystemCheckConnectionCount(h, 1), 0);
    EXPECT_TRUE(record(h).flags & podlink::kConnected);
    EXPECT_EQ(vciSystemCheckConnectionCount(h, 0), 0);
    EXPECT_TRUE(vci_.waitForLine("CONN CLOSE"));
    EXPECT_EQ(vciSystemCheckConnectionCount(h, 0), -1);
    EXPECT_EQ(vciDataGetResponseCode(h), 304);
}

TEST_F(Exports, NumberFromGetNameWhenTheWelcomeLacksIt) {
    // Ends before the number field, so the number is not known from the connect and the export has
    // to ask with SYSTEM GETNAME.
    vci_.setWelcome("100 LAN\n");
    vci_.reply("SYSTEM GETNAME", "100 42\n");
    VciHandle h = attached();
    int32_t n = 0;
    EXPECT_EQ(vciDataGetColorNumber(h, &n), 0);
    EXPECT_EQ(n, 42);
    EXPECT_EQ(vciDataGetResponseCode(h), 100);
}

TEST_F(Exports, DirectSendBufferSendsLineAndDataAndKeepsTheConnection) {
    // The data line belongs to the command: the one reply comes after it.
    vci_.silent("SYSTEM SHOWSYMBOL 1");
    VciHandle h = handleFor(vci_.address());
    // The length 5 takes in the NUL in the middle, where counting up to the end mark would give 2.
    // The data goes out as a second line with a blank in front.
    EXPECT_EQ(vciDirectSendBuffer(h, "SYSTEM SHOWSYMBOL 1", "ab\0cd", 5, nullptr, 0), 0);
    EXPECT_TRUE(vci_.waitForLine(" ab"));
    EXPECT_TRUE(record(h).flags & podlink::kConnected);
    const auto lines = vci_.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "SYSTEM SHOWSYMBOL 1");
    char reply[16];
    vci_.reply("X Y", "100 abc\n");
    EXPECT_EQ(vciDirectSendBuffer(h, "X Y", nullptr, 0, reply, sizeof reply), 0);
    // Counts "abc" alone, without the code, the blank and the end mark.
    EXPECT_EQ(vciDataGetLength(h), 3);
}

// ---- settings ----

TEST_F(Exports, BrokenExchangeIsReportedAsADebugDatagram) {
    // Bound to port 0, so the system picks a free one, which `getsockname` reads back for the
    // settings. The socket exists before the failing call, so the datagram waits in its queue
    // until it is read.
    int rx = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(rx, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    socklen_t len = sizeof any;
    ::getsockname(rx, reinterpret_cast<sockaddr*>(&any), &len);
    writeSettings("[SETTING]\nDEBUG2NETWORK=" + std::to_string(ntohs(any.sin_port)) + "\n");
    vci_.on("SYSTEM TEST", Answer{{}, true});
    VciHandle h = handleFor(vci_.address());
    // Connects beforehand, so that the break happens while the reply is awaited and the report
    // names the receiving function.
    ASSERT_EQ(vciSystemCheckConnectionCount(h, 1), 0);
    EXPECT_EQ(vciDirectSend(h, "SYSTEM TEST", nullptr, 0), -1);
    char text[256] = {};
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    ASSERT_GT(
        ::recvfrom(rx, text, sizeof text - 1, 0, reinterpret_cast<sockaddr*>(&from), &fromLen), 0);
    // `rfind` with position 0 can match at the very start only, so the result 0 means that the
    // text begins with this prefix. The trace tests use the same form.
    EXPECT_EQ(std::string(text).rfind("VCI vciBaseReceive: WSAGetLastError ", 0), 0u) << text;
    EXPECT_NE(std::string(text).find("ErrorCode: 308"), std::string::npos);
    ::close(rx);
}

TEST_F(Exports, SimulatedAttachAndStatusNeedNoNetwork) {
    // The values stand in for the server's replies to these two commands, so neither an echo
    // request nor a connection to the address is made.
    writeSettings("[CONN]\nATTACH=100\nGETSTATUS=100 AVAILABLE\n");
    VciHandle h = vciDataInit();
    handles_.push_back(h);
    ASSERT_EQ(vciDataSetVciIpAddress(h, "10.0.0.9"), 0);
    char state[16];
    EXPECT_EQ(vciConnGetStatus(h, state, sizeof state, nullptr, 0, nullptr, 0), 0);
    EXPECT_STREQ(state, "AVAILABLE");
    // A simulated connection is marked by socket 0, while a closed one has -1.
    EXPECT_EQ(record(h).socket, 0);
    EXPECT_TRUE(echo_.requests().empty());
    // A simulated connection is never open: exports that need one still get 304.
    EXPECT_EQ(vciConnStoreInfo(h, "x"), -1);
    EXPECT_EQ(vciDataGetResponseCode(h), 304);
}

TEST_F(Exports, ValueThatIsNoReplyLetsTheCommandThrough) {
    // "2x1" does not start with a three-digit code, so it can't serve as a reply and the command
    // goes to the server as usual.
    writeSettings("[CONN]\nGETSTATUS=2x1\n");
    vci_.reply("CONN GETSTATUS", "100 BUSY\n");
    VciHandle h = handleFor(vci_.address());
    char state[16];
    EXPECT_EQ(vciConnGetStatus(h, state, sizeof state, nullptr, 0, nullptr, 0), 0);
    EXPECT_STREQ(state, "BUSY");
    EXPECT_EQ(vci_.count("CONN GETSTATUS"), 1u);
}

struct TraceLine {
    int kind;
    std::string text, header;
};
// Guards `g_trace` between the callback and the test that reads it, in case a line is delivered
// from another thread.
std::mutex g_traceMutex;
std::vector<TraceLine> g_trace;

// Copies text and header into strings, so no pointer is kept once the callback has returned.
int32_t collect(int32_t kind, const char* text, int32_t, const char*, int32_t, int32_t,
                const char* header) {
    std::lock_guard<std::mutex> g(g_traceMutex);
    g_trace.push_back({kind, text, header});
    return 0;
}

// A fixed time makes the header predictable. Its single digits show the padding: 9, 5, 3 and 250
// appear as 09:05:03.250.
plat::LocalTime fixedTime() {
    return {2026, 12, 14, 9, 5, 3, 250};
}

TEST_F(Exports, TraceSwitchesChooseTheLines) {
    writeSettings("[TRACE]\nTRACE=ON\nCOMM=OFF\nMODULE=ON\nFUNCTION=ON\nTIME=ON\n");
    plat::setLocalTimeSource(fixedTime);
    g_trace.clear();
    VciHandle h = handleFor(vci_.address());
    vciDataSetFnTrace(h, collect);
    EXPECT_EQ(vciConnGetStatus(h, nullptr, 0, nullptr, 0, nullptr, 0), 0);
    // Put back before the first fatal assertion, which would otherwise leave the fixed clock
    // installed for later tests.
    plat::setLocalTimeSource(nullptr);
    std::lock_guard<std::mutex> g(g_traceMutex);
    ASSERT_FALSE(g_trace.empty());
    bool entry = false, leave = false;
    for (const TraceLine& l : g_trace) {
        // Kind 1 is a sent line, as the next test shows; with COMM off, neither it nor kinds 2 and
        // 4 may turn up. Kinds 5 and 6 are the entry and the end of an export, the latter with
        // result and code.
        EXPECT_NE(l.kind, 1);
        EXPECT_NE(l.kind, 2);
        EXPECT_NE(l.kind, 4);
        EXPECT_EQ(l.header.rfind("2026-12-14 09:05:03.250; Podlink.DLL; 0x", 0), 0u) << l.header;
        if (l.kind == 5) entry = entry || l.text.find("vciConnGetStatus") != std::string::npos;
        if (l.kind == 6) leave = leave || l.text.find("0 (Code 100)") != std::string::npos;
    }
    EXPECT_TRUE(entry);
    EXPECT_TRUE(leave);
}

TEST_F(Exports, TraceWithCommShowsSentAndReceivedLines) {
    writeSettings("[TRACE]\nTRACE=ON\nCALLBACK=ON\n");
    g_trace.clear();
    VciHandle h = handleFor(vci_.address());
    vciDataSetFnTrace(h, collect);
    // The text holds format directives on purpose: it must appear in the trace unchanged, so it
    // may never serve as a format itself. The end of the sent line is shown as "^".
    EXPECT_EQ(vciDirectSend(h, "SYSTEM %s%n", nullptr, 0), 0);
    std::lock_guard<std::mutex> g(g_traceMutex);
    bool sent = false;
    for (const TraceLine& l : g_trace) {
        EXPECT_NE(l.kind, 5); // MODULE is off
        sent = sent || (l.kind == 1 && l.text == "SYSTEM %s%n^");
        // TIME is not switched on, so the time field is empty and the header starts with its
        // separator.
        EXPECT_EQ(l.header.rfind("; Podlink.DLL; 0x", 0), 0u);
    }
    EXPECT_TRUE(sent);
}

TEST_F(Exports, TraceLinesReachTheViewerWindow) {
    // Set before the receiver is created and before the traced call, so that both sides use the
    // test's own directory.
    setenv("VCI_RUNTIME_DIR", dir_.c_str(), 1);
    auto viewer = plat::WindowMessageReceiver::create("MfxTraceWindow");
    ASSERT_NE(viewer, nullptr);
    writeSettings("[TRACE]\nTRACE=ON\nMODULE=ON\n");
    VciHandle h = vciDataInit();
    handles_.push_back(h);
    EXPECT_EQ(vciDataSetColorNumber(h, 7), 0);
    auto m = viewer->receive(5000);
    ASSERT_TRUE(m.has_value());
    // The four letters lie in the number with the lowest byte first: 0x74 is "t", 0x6E is "n".
    EXPECT_EQ(m->dwData, 0x6E697774u); // "twin"
    EXPECT_EQ(m->bytes.rfind("--- ; Podlink.DLL; 0x", 0), 0u) << m->bytes;
    EXPECT_NE(m->bytes.find("MODULE ENTRY => ; "), std::string::npos);
    EXPECT_NE(m->bytes.find(" vciDataSetColorNumber 7\n"), std::string::npos) << m->bytes;
    unsetenv("VCI_RUNTIME_DIR");
}

// ---- a command server that misbehaves on purpose ----

// The client's end of the server's connection: the socket of this process whose own address
// is the server's peer.
int clientSocketOf(int serverFd) {
    sockaddr_in peer{}, own{};
    socklen_t n = sizeof peer;
    if (::getpeername(serverFd, reinterpret_cast<sockaddr*>(&peer), &n) != 0) return -1;
    // Both ends live in this process, so its descriptors can be tried one by one. `getsockname`
    // fails for unused numbers and for files, which are skipped. The length is set anew each time
    // because the call overwrites it.
    for (int fd = 0; fd < 4096; ++fd) {
        n = sizeof own;
        if (fd == serverFd || ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &n) != 0)
            continue;
        if (own.sin_family == AF_INET && own.sin_port == peer.sin_port &&
            own.sin_addr.s_addr == peer.sin_addr.s_addr)
            return fd;
    }
    return -1;
}

// A second passes for a client that has read all it was sent and waits for more: only then
// does the trickle run on the clock rather than ahead of the reader. The server's bytes leave
// at once (no coalescing of small writes) and count as received once acknowledged; the client
// acknowledges at once too.
void secondForAWaitingClient(int serverFd) {
    const int one = 1;
    ::setsockopt(serverFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const int client = clientSocketOf(serverFd);
    // Real time, not the virtual clock: it limits the loop to ten seconds if the client never
    // comes to wait. The virtual second passes in that case too, so the trickle always gets on.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Both counts start at 1 so that nothing passes for drained before it was measured. A client
    // socket that wasn't found skips the loop. The quick acknowledgement is requested on each pass
    // because the system does not keep that option set.
    for (int unsent = 1, unread = 1; client >= 0 && std::chrono::steady_clock::now() < end;) {
        ::setsockopt(client, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
        if (::ioctl(serverFd, TIOCOUTQ, &unsent) != 0 || ::ioctl(client, FIONREAD, &unread) != 0)
            break;
        if (unsent == 0 && unread == 0 && plat::timedWaiters() >= 1) break;
        std::this_thread::yield();
    }
    advanceUs(1'000'000);
}

// Each byte of the text as a write of its own, one virtual second apart.
Answer trickled(const std::string& text) {
    Answer a;
    for (char c : text)
        a.writes.push_back(std::string(1, c));
    // Takes effect before the first byte too, so a reply of n bytes needs n virtual seconds.
    a.beforeEachWrite = secondForAWaitingClient;
    return a;
}

// A reply of `lines` lines of 72 base64 characters (54 bytes each), then the last line.
std::string longBase64Reply(size_t lines, const std::string& last = "AAAA") {
    // Four base64 characters hold three bytes, so 18 lines give 972 bytes. A last line of 70 "A"
    // and "==" adds 52, which makes 1024.
    std::string r;
    for (size_t i = 0; i < lines; ++i)
        r += "100-" + std::string(72, 'A') + "\n";
    return r + "100 " + last + "\n";
}

// Script, call and expected outcome for one misbehaving reply; a few well-behaved ones stand
// beside them for comparison.
struct HostileCase {
    const char* name;
    std::vector<std::pair<std::string, Answer>> script;
    std::function<int32_t(VciHandle, const std::string& dir)> call;
    int32_t result, code;
    bool attach = true; // the file commands run on an attached connection only
};

class HostileServer : public Exports, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileServer, GivesAnErrorAndKeepsNothingHalfDone) {
    const HostileCase& c = GetParam();
    // Scripted before the handle is attached, since the scripted line may be the attach itself.
    for (const auto& [line, answer] : c.script)
        vci_.on(line, answer);
    VciHandle h = c.attach ? attached() : handleFor(vci_.address());
    // Taken after the attach, so only the call under test counts towards the limit of 60 s.
    const uint64_t start = g_nowUs.load();
    EXPECT_EQ(c.call(h, dir_), c.result);
    EXPECT_EQ(vciDataGetResponseCode(h), c.code);
    // However the server trickles, a call ends within its commands' answer time-outs.
    EXPECT_LE(g_nowUs.load() - start, uint64_t(60'000'000));
}

int32_t serialNumber(VciHandle h, const std::string&) {
    char serial[32];
    return vciSystemGetSerialNumber(h, serial, sizeof serial);
}

int32_t downloadFile(VciHandle h, const std::string& dir) {
    const std::string local = dir + "/a.bin";
    const int32_t r = vciFileDownloadFile(h, "a.bin", local.c_str());
    std::ifstream in(local, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being read as the declaration
    // of a function.
    const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only a whole file stays under the target name.
    if (r == 0) {
        EXPECT_EQ(kept, "0123456789");
    } else {
        EXPECT_FALSE(in.is_open()) << kept.size() << " bytes left behind";
    }
    return r;
}

int32_t freeSpace(VciHandle h, const std::string&) {
    // Starts at 99 so that the 0 expected after a failure must have been written by the call.
    int64_t space = 99;
    const int32_t r = vciFileGetSpace(h, &space);
    EXPECT_EQ(space, r == 0 ? 12345 : 0);
    return r;
}

// Lists the file with 10 bytes, the size a download is measured against.
const Answer kListedTen{{"100 1 -rw-r--r-- a.bin 10\n"}};

// The trickled serial number reply has 24 bytes and so takes 24 s; the 303 shows that an arriving
// byte does not start the time-out afresh. A download must match the listed size: 2777 lines
// decode to 149961 bytes instead of 10, and 1024 bytes fall short of 1000000. Both give 303 and
// leave no file. "MDEyMzQ1Njc4OQ==" decodes to the ten bytes "0123456789" and is accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileServer,
    ::testing::Values(
        HostileCase{"SerialNumberTrickledAByteASecond",
                    {{"SYSTEM GETSERIALNUMBER", trickled("100 1234567890123456789\n")}},
                    serialNumber,
                    -1,
                    303,
                    false},
        HostileCase{"AttachTrickledAByteASecond",
                    {{"CONN ATTACH*", trickled("100 attached, and so on and so forth\n")}},
                    [](VciHandle h, const std::string&) { return vciConnAttach(h, "t", "a"); },
                    -1,
                    303,
                    false},
        HostileCase{"DownloadOfLinesThatAreNoBase64",
                    {{"FILE LIST a.bin", kListedTen}, {"FILE DOWNLOAD a.bin", {{"100 !!!!\n"}}}},
                    downloadFile,
                    -1,
                    303},
        HostileCase{
            "DownloadOf200000BytesForTenListed",
            {{"FILE LIST a.bin", kListedTen}, {"FILE DOWNLOAD a.bin", {{longBase64Reply(2777)}}}},
            downloadFile,
            -1,
            303},
        HostileCase{"DownloadOf1024BytesOfAMillionListed",
                    {{"FILE LIST a.bin", {{"100 1 -rw-r--r-- a.bin 1000000\n"}}},
                     {"FILE DOWNLOAD a.bin", {{longBase64Reply(18, std::string(70, 'A') + "==")}}}},
                    downloadFile,
                    -1,
                    303},
        HostileCase{"DownloadOfTheListedTenBytes",
                    {{"FILE LIST a.bin", kListedTen},
                     {"FILE DOWNLOAD a.bin", {{"100 MDEyMzQ1Njc4OQ==\n"}}}},
                    downloadFile,
                    0,
                    100},
        HostileCase{"NegativeFreeSpace", {{"FILE GETSPACE", {{"100 -5\n"}}}}, freeSpace, -1, 303},
        HostileCase{
            "FreeSpaceThatIsNoNumber", {{"FILE GETSPACE", {{"100 plenty\n"}}}}, freeSpace, -1, 303},
        HostileCase{"FreeSpace", {{"FILE GETSPACE", {{"100 12345\n"}}}}, freeSpace, 0, 100}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- texts ----

TEST(ResponseText, FixedTextsAndUnknownCodesStayWithinTheSize) {
    char buf[64];
    EXPECT_EQ(vciDataGetResponseText(303, buf, sizeof buf), 34);
    EXPECT_STREQ(buf, "DLL: No expected response from VCI");
    // The text has 34 characters and needs 35 bytes with its end mark, so a size of 34 gives 0 and
    // not a shortened text.
    EXPECT_EQ(vciDataGetResponseText(303, buf, 34), 0);
    EXPECT_EQ(vciDataGetResponseText(999, buf, 40), 35);
    EXPECT_STREQ(buf, "Response code 999 not found in list");
    char guarded[48];
    std::memset(guarded, 'G', sizeof guarded);
    // The longest number: "-2147483648" has 11 characters where "999" has 3, so the text grows
    // from 35 to 43 and doesn't fit 40 bytes. At most the first byte may change, which is why the
    // loop starts at 1.
    EXPECT_EQ(vciDataGetResponseText(INT_MIN, guarded, 40), 0);
    for (size_t i = 1; i < sizeof guarded; ++i)
        EXPECT_EQ(guarded[i], 'G');
    EXPECT_EQ(vciGetDllVersion(), 0x01063200u);
}

} // namespace
} // namespace podlink_test
