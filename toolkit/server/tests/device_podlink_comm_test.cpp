// The network VCI device's interface-library wrappers against simvci processes: what goes out,
// what comes back, the guard of boards that are not Podlink VCIs, the close that waits for the
// calls in progress and the keep-alive on a copy of the handle.
#include "podlink_device_fixture.h"

#include "platform/timed_wait.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>

namespace podlink_device_test {
namespace {

using Lines = std::vector<std::string>;

class CommWrappers : public PodlinkDevice {};

// One wrapper to be tried on a foreign board. The call returns the wrapper's own result, or -1
// when an output parameter was not cleared, which then fails the comparison with 191.
struct GuardedCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    std::function<int32_t(Device&)> call;
};

// Adds the parameter to the common fixture, so each wrapper runs as a test of its own with a
// device and a simvci process of its own.
class Guarded : public CommWrappers, public ::testing::WithParamInterface<GuardedCase> {};

TEST_P(Guarded, AnswerWithoutACallOnABoardThatIsNoPodlink) {
    // Board code 26: a board of another family behind the same command server.
    Device& d = attached({"--welcome", "100 LAN 07 123456 available V12 26"});
    // Without this the cases would prove nothing: the guard depends on the board code from the
    // welcome line, whose last field is 26 here.
    ASSERT_FALSE(d.IsPodlink());
    EXPECT_EQ(GetParam().call(d), 191);
    // The attach is the only line, so the guard answered before anything was sent.
    EXPECT_EQ(linesSoFar(), (Lines{"CONN ATTACH bench App"}));
}

INSTANTIATE_TEST_SUITE_P(
    Wrappers, Guarded,
    ::testing::Values(
        GuardedCase{"ShowText", [](Device& d) { return d.commSystemShowText(1, "hello"); }},
        GuardedCase{"ShowSymbol", [](Device& d) { return d.commSystemShowSymbol("x", 1); }},
        GuardedCase{"ProgressBar", [](Device& d) { return d.commSystemShowProgressBar(50); }},
        GuardedCase{"ClearScreen", [](Device& d) { return d.commSystemClearScreen(); }},
        GuardedCase{"SetLed", [](Device& d) { return d.commSystemSetLed(1, "ON"); }},
        GuardedCase{"Buzzer", [](Device& d) { return d.commSystemSetBuzzer(100); }},
        GuardedCase{"BlockDisplay", [](Device& d) { return d.commSystemBlockDisplay(5); }},
        GuardedCase{"Language", [](Device& d) { return d.commSystemSetLanguage(true, "de"); }},
        GuardedCase{"Buttons",
                    [](Device& d) {
                        // Starts at a value other than 0, so a 0 afterwards proves that the
                        // guarded wrapper cleared it and does not leave callers with an old
                        // status.
                        int32_t s = 7;
                        const int32_t r = d.commSystemGetButtonStatus(s);
                        return s == 0 ? r : -1;
                    }},
        GuardedCase{"Picture", [](Device& d) { return d.commSystemShowPicture("p.bmp"); }},
        GuardedCase{"LedRunMode", [](Device& d) { return d.commSystemSetLedRunMode(1); }},
        GuardedCase{"WlanIp",
                    [](Device& d) {
                        // Not empty at the start: the wrapper must make it an empty string, which
                        // the first character shows.
                        char ip[32] = "x";
                        const int32_t r = d.commWlanGetIpAddr(2, ip, sizeof ip);
                        return *ip == 0 ? r : -1;
                    }},
        GuardedCase{"WlanEssid", [](Device& d) { return d.commWlanSetEssid(2, "net"); }},
        GuardedCase{"WlanKey", [](Device& d) { return d.commWlanSetKey(16, "secret"); }},
        GuardedCase{"WlanMode",
                    [](Device& d) {
                        int32_t m = 5;
                        const int32_t r = d.commWlanGetMode(m);
                        return m == 0 ? r : -1;
                    }},
        GuardedCase{"WlanLinkStatus",
                    [](Device& d) {
                        int32_t s = 5;
                        const int32_t r = d.commWlanGetLinkStatus(s);
                        return s == 0 ? r : -1;
                    }},
        GuardedCase{"WlanCommit", [](Device& d) { return d.commWlanCommit(); }},
        GuardedCase{"WlanClear", [](Device& d) { return d.commWlanClear(); }}),
    [](const auto& i) { return std::string(i.param.name); });

// The last field of the welcome line, 43, must reach the device through both getters.
TEST_F(CommWrappers, AttachRecordsTheAddressAndTheWelcomeBoardCode) {
    Device& d = attached({"--welcome", "100 LAN 07 123456 available V12 43"});
    EXPECT_EQ(d.activeAddress(), vci_->address());
    EXPECT_EQ(d.GetBoardCode(), 43);
    EXPECT_EQ(d.GetBcValue(), 43);
    // The reply code of the attach, not of the reads behind it.
    EXPECT_EQ(vciDataGetResponseCode(d.handle()), 100);
    // The leave entry shows two results side by side: the library's return value 0 and the reply
    // code 100 that the wrapper hands on. Exactly one entry means the attach was entered once.
    const std::vector<std::string> exits =
        TraceRecorder::find(tk::kTraceLeave, "CDevice_Podlink::commConnAttach (");
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_NE(exits[0].find("Public return: 0 (Code: 100) {BoardCode=43}"), std::string::npos)
        << exits[0];
}

// In microseconds and without a lower limit, so the library's own short pauses are recorded too.
std::vector<uint64_t> g_pausesUs;
// Moves the simulated clock on by the length of the pause, so waiting code sees time pass while
// the test does not wait.
void recordPause(uint64_t us) {
    g_pausesUs.push_back(us);
    podlink_test::advanceUs(us);
}

// The device is prepared by hand, with a handle and its parameters, since the attach itself is
// under test and is meant to fail. The last refusal's code, 210, is what the caller gets.
TEST_F(CommWrappers, AttachToAVciInUseTriesThreeTimes250MsApart) {
    Device& d = deviceFor({"--conn-state", "on", "--reply", "CONN ATTACH bench App=>210 in use"});
    d.handle() = vciDataInit();
    ASSERT_TRUE(d.cmdFillCommParameter(d.handle()));
    // Cleared and hooked just before the attach, so that the list holds its pauses and no others.
    g_pausesUs.clear();
    plat::setPauseHook(recordPause);
    EXPECT_EQ(d.commConnAttach("bench", "App"), 210);
    // Each attempt connects anew (the library's pause of 1 ms) and waits 250 ms after the
    // refusal.
    EXPECT_EQ(g_pausesUs, (std::vector<uint64_t>{1000, 250'000, 1000, 250'000, 1000, 250'000}));
    EXPECT_TRUE(vci_->waitForCommand("CONN ATTACH bench App", 3));
    // The wait above is satisfied by three attempts; the count makes sure there was no fourth.
    EXPECT_EQ(vci_->count("CONN ATTACH bench App"), 3u);
}

// The simulated VCI has serial number 123456. A number set on the device beforehand is compared
// during the attach, and a different one ends it with 313, so a device never works on another VCI
// that took over its address.
TEST_F(CommWrappers, AttachWithAKnownSerialNumberRefusesAnotherVci) {
    Device& d = deviceFor({"--conn-state", "on"});
    d.SetSerialNumber(654321);
    d.handle() = vciDataInit();
    ASSERT_TRUE(d.cmdFillCommParameter(d.handle()));
    EXPECT_EQ(d.commConnAttach("bench", "App"), 313);
}

TEST_F(CommWrappers, UnassignedDhcpAddressIsCutOthersAreKeptWhole) {
    // The same answer is given for LAN and WLAN, because both wrappers cut it by the same rule:
    // "dhcp=dhcp" has no address behind the equals sign and becomes "dhcp=". The case without a
    // trace entry runs first, so it cannot see one left by the other.
    struct Case {
        const char* answer;
        const char* shown;
        bool traced;
    } cases[] = {{"DHCP=10.0.0.5/24", "DHCP=10.0.0.5/24", false}, {"dhcp=dhcp", "dhcp=", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        Device& d = attached({"--reply", std::string("LAN GETIPADDR=>100 ") + c.answer, "--reply",
                              std::string("WLAN GETIPADDR INFRASTRUCTURE=>100 ") + c.answer});
        char ip[64] = "x";
        EXPECT_EQ(d.commLanGetIpAddr(ip, sizeof ip), 100);
        EXPECT_STREQ(ip, c.shown);
        EXPECT_EQ(d.commWlanGetIpAddr(2, ip, sizeof ip), 100);
        EXPECT_STREQ(ip, c.shown);
        EXPECT_EQ(TraceRecorder::has(tk::kTraceDebug3, "CDevice_Podlink::commLanGetIpAddr: no "
                                                       "DHCP ip address assigned"),
                  c.traced);
        EXPECT_EQ(TraceRecorder::has(tk::kTraceDebug3, "CDevice_Podlink::commWlanGetIpAddr: no "
                                                       "DHCP ip address assigned"),
                  c.traced);
        device_.reset();
    }
}

// The VCI refuses with 200, and the wrapper answers 180 all the same. Callers cannot read from
// this code whether the commit was accepted.
TEST_F(CommWrappers, LanCommitAnswers180WhateverTheLibrarySaw) {
    Device& d = attached({"--reply", "LAN COMMIT=>200 refused"});
    EXPECT_EQ(d.commLanCommit(), 180);
}

// The VCI reports mode 2 and time 5. Setting (2, 5) sends just the query; (2, 6) differs in the
// time alone and is written. Both parts are compared, and each call asks the VCI anew.
TEST_F(CommWrappers, CastModeIsWrittenOnlyWhenItDiffers) {
    Device& d = attached({"--reply", "SYSTEM GETCASTMODE=>100 2 5"});
    EXPECT_EQ(d.commSystemSetCastMode(2, 5), 100);
    EXPECT_EQ(d.commSystemSetCastMode(2, 6), 100);
    EXPECT_EQ(linesSoFar(), (Lines{"CONN ATTACH bench App", "SYSTEM GETCASTMODE",
                                   "SYSTEM GETCASTMODE", "SYSTEM SETCASTMODE 2 6"}));
}

TEST_F(CommWrappers, DownloadBufferCopiesTheFileOrGivesNothing) {
    Device& d = attached();
    std::unique_ptr<char[]> text;
    const int32_t missing = d.commFileDownloadBuffer("/nothing/here.txt", text);
    // Reply codes from 100 to 199 mean success, so anything outside that range will do here.
    EXPECT_FALSE(missing >= 100 && missing <= 199);
    EXPECT_EQ(text, nullptr);
    // The network analysis writes a file of the VCI's own.
    ASSERT_EQ(vciAnalyseNetwork(d.handle(), 3), 0);
    EXPECT_EQ(d.commFileDownloadBuffer("/_system/log/nwAnalysis.log", text), 100);
    // Stops the test before the buffer is read. The comparison below also needs the text to end in
    // a zero byte.
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text.get(),
                 ("network analysis level 3\nLAN " + vci_->address() + " link up\n").c_str());
}

// The flag is refused with 301 in both spellings, so the check ignores upper and lower case. The 0
// of the factory defaults tells of a command that was skipped, while a command really sent answers
// 100, as the "OK" flag does.
TEST_F(CommWrappers, RefusedOrSkippedCommandsSendNothing) {
    Device& d = attached({"--welcome", "100 LAN 07 123456 available V12 43"});
    EXPECT_EQ(d.commSystemSetFlag("Defective"), 301);
    EXPECT_EQ(d.commSystemSetFlag("DEFECTIVE"), 301);
    // Nothing restores a VCI of this family to its factory settings.
    EXPECT_EQ(d.commSystemFactoryDefaults(), 0);
    EXPECT_EQ(d.commSystemSetFlag("OK"), 100);
    EXPECT_EQ(linesSoFar(), (Lines{"CONN ATTACH bench App", "SYSTEM SETFLAG OK"}));
}

// Two commands leave one call, in this order. A caller that wants a gateway has to set it after
// the address, since this call wipes it.
TEST_F(CommWrappers, SettingTheAddressClearsTheGatewayFirst) {
    Device& d = attached();
    EXPECT_EQ(d.commLanSetIpAddr("10.1.2.3/16"), 100);
    EXPECT_EQ(linesSoFar(), (Lines{"CONN ATTACH bench App", "LAN SETGATEWAY 0.0.0.0",
                                   "LAN SETIPADDR 10.1.2.3/16"}));
}

// The argument has two meanings: if it names a file, the file's bytes are sent; otherwise the text
// itself goes out, here forty times "S".
TEST_F(CommWrappers, ASymbolFileIsSentWithItsBytes) {
    Device& d = attached();
    const std::string file = dir_ + "/symbol.bin";
    const std::string bytes = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::ofstream(file, std::ios::binary) << bytes;
    EXPECT_EQ(d.commSystemShowSymbol(file.c_str(), 2), 100);
    const std::string text(40, 'S');
    EXPECT_EQ(d.commSystemShowSymbol(text.c_str(), 3), 100);
    EXPECT_EQ(linesSoFar(), (Lines{"CONN ATTACH bench App", "SYSTEM SHOWSYMBOL 2 " + bytes,
                                   "SYSTEM SHOWSYMBOL 3 " + text}));
}

// The held count plays a call that never ends. 600 polls of 100 ms make 60 s, or 60'000'000 us, on
// the simulated clock; then the close gives up with 303 and leaves the connection as it is.
TEST_F(CommWrappers, CloseGivesUpAfter600PollsWhileCallsRun) {
    Device& d = attached();
    d.holdCommandCount(1);
    const uint64_t start = plat::monoUs();
    EXPECT_EQ(d.commConnClose(), 303);
    EXPECT_EQ(plat::monoUs() - start, 60'000'000u);
    // Given back before the fixture takes the device down, which would otherwise still have a call
    // in progress.
    d.releaseCommandCount();
    // Still connected: no CONN CLOSE went out.
    EXPECT_EQ(linesSoFar(), (Lines{"CONN ATTACH bench App"}));
}

// The pauses of the close; the test's call in progress ends during the fifth.
std::atomic<int> g_pauses{0};
// The device whose call the hook ends. While it is null the hook just counts and moves the clock.
Device* g_running = nullptr;
void countPause(uint64_t us) {
    podlink_test::advanceUs(us);
    // The count is raised first, so the release happens exactly once, in the fifth pause.
    if (++g_pauses == 5 && g_running) g_running->releaseCommandCount();
}

TEST_F(CommWrappers, CloseWaitsForTheCallsInProgressThenClosesAnd300MsMore) {
    Device& d = attached();
    d.holdCommandCount(1);
    // Counter and device are set before the hook goes in, so the first pause of the close is
    // number one.
    g_pauses = 0;
    g_running = &d;
    plat::setPauseHook(countPause);
    const uint64_t start = plat::monoUs();
    EXPECT_EQ(d.commConnClose(), 100);
    // Five polls of 100 ms, then the pause after a good close.
    EXPECT_EQ(plat::monoUs() - start, 800'000u);
    // The hook stays installed, so it must not keep a pointer to the device beyond this test.
    g_running = nullptr;
    EXPECT_TRUE(vci_->waitForCommand("CONN CLOSE"));
    // The test's held call and the close's own commands must all have been counted off again.
    EXPECT_EQ(d.GetCommandCount(), 0);
}

// The keep-alive of a thread works on a copy of the handle, since the reply code is kept per
// handle: after it the device's handle still shows 314 from the failed command. The link status, 3
// as the first field of the reply, is stored in the device nevertheless.
TEST_F(CommWrappers, KeepAliveInThreadLeavesTheDeviceHandleAlone) {
    Device& d = attached({"--reply", "WLAN GETLINKSTATUS=>100 3 I 70 net"});
    char folder[32];
    // A failed command on the device's handle: its code must still be there afterwards.
    EXPECT_EQ(d.commFileChDir("/missing"), 314);
    EXPECT_EQ(d.commConnKeepAlive(true), 100);
    EXPECT_EQ(vciDataGetResponseCode(d.handle()), 314);
    EXPECT_EQ(d.GetWlanLinkStatus(), 3);
    // Not in thread: on the device's handle.
    EXPECT_EQ(d.commConnKeepAlive(false), 100);
    EXPECT_EQ(vciDataGetResponseCode(d.handle()), 100);
    EXPECT_EQ(d.commFilePwd(folder, sizeof folder), 100);
    EXPECT_STREQ(folder, "/");
    // The lines also show that just the keep-alive in thread asks for the WLAN link status; the
    // second one is followed directly by FILE PWD.
    EXPECT_EQ(linesSoFar(), (Lines{"CONN ATTACH bench App", "FILE CHDIR /missing", "CONN KEEPALIVE",
                                   "WLAN GETLINKSTATUS", "CONN KEEPALIVE", "FILE PWD"}));
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceDebug4, "CDevice_Podlink::commConnKeepAlive "));
}

// The hold-off is a point in time in 32-bit milliseconds of the monotonic clock. Ten seconds
// ahead, the keep-alive is skipped with 0, which is neither success code nor error.
TEST_F(CommWrappers, KeepAliveSendsNothingDuringAnUpdate) {
    Device& d = attached();
    d.setHoldOff(uint32_t(plat::monoMs()) + 10000);
    EXPECT_EQ(d.commConnKeepAlive(true), 0);
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceLeave, "{Disabled during update}"));
    // One millisecond in the past: the hold-off has run out and the commands go out again.
    d.setHoldOff(uint32_t(plat::monoMs()) - 1);
    EXPECT_EQ(d.commConnKeepAlive(true), 100);
    EXPECT_EQ(linesSoFar(),
              (Lines{"CONN ATTACH bench App", "CONN KEEPALIVE", "WLAN GETLINKSTATUS"}));
}

// The caller gets 304 both with no handle and with a handle that was never attached, so wrappers
// need no check for a connection ahead of them.
TEST_F(CommWrappers, WrappersWithoutAConnectionAnswerTheLibrarysCode) {
    Device& d = deviceFor({});
    char text[32] = "x";
    // No handle at all.
    EXPECT_EQ(d.commFilePwd(text, sizeof text), 304);
    d.handle() = vciDataInit();
    EXPECT_EQ(d.commSystemShowText(1, "x"), 304);
    // Starts at 5 to show that the wrapper sets the voltage to 0 even though the call fails.
    int32_t mv = 5;
    EXPECT_EQ(d.commPmGetVoltage(111, true, mv), 304);
    EXPECT_EQ(mv, 0);
    // The failed calls above were counted off as well; a count left over would hold up a later
    // close.
    EXPECT_EQ(d.GetCommandCount(), 0);
}

// The query gets a handle made and freed by the test, so the device's own handle is not involved.
// The trace names the VCI by serial number and logical number, the latter with two digits: 7
// becomes 07.
TEST_F(CommWrappers, HardwareInformationOnAHandleOfItsOwn) {
    Device& d = deviceFor({"--reply", "SYSTEM GETHWINFO=>100 0208"});
    d.SetSerialNumber(123456);
    d.SetLogicalNumber(7);
    VciHandle h = vciDataInit();
    ASSERT_TRUE(d.cmdFillCommParameter(h));
    char info[300];
    EXPECT_EQ(d.commSystemGetHwInfo(h, info, sizeof info), 100);
    EXPECT_STREQ(info, "0208");
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceLeave, "{Info 123456/07: 0208}"));
    // The wrapper leaves the handle to its caller, who made it and frees it here.
    vciDataDeinit(h);
    // The query of the device list's hardware thread goes the same way.
    d.RequestHwQuery();
    EXPECT_TRUE(d.QueryHwVersion());
    // "0208" is read as a decimal number in spite of the leading zero, giving 208.
    EXPECT_EQ(d.GetHwVersion(), 208);
    EXPECT_FALSE(d.IsHwQueryRequested());
}

// The three failures differ in what they leave behind. A connection cut in mid-command (308) sets
// the version to -1, which marks the query as given up. No ping (306) and a refusal by the VCI
// (260) leave 0, so the version merely stays unknown.
TEST_F(CommWrappers, AFailedHardwareQueryIsGivenUpOnlyForALibraryErrorOtherThanPing) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool answersPing;
        int32_t version;
    } cases[] = {{"cut connection (308)", {"--drop", "SYSTEM GETHWINFO"}, true, -1},
                 {"no ping (306)", {}, false, 0},
                 {"refused (260)", {"--reply", "SYSTEM GETHWINFO=>260 not supported"}, true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Device& d = deviceFor(c.args);
        // Done after deviceFor, as the address belongs to the VCI of this case.
        if (!c.answersPing) echo_.silence(vci_->address());
        d.RequestHwQuery();
        EXPECT_FALSE(d.QueryHwVersion());
        EXPECT_EQ(d.GetHwVersion(), c.version);
        // The request is cleared by failures too, so another attempt needs a new RequestHwQuery.
        EXPECT_FALSE(d.IsHwQueryRequested());
    }
}

} // namespace
} // namespace podlink_device_test
