// Connecting a network VCI against simvci processes: the attach and what follows it (serial
// number rules, handshake, the VCI's clock, update and battery checks, network logging), the
// disconnect, the urgent one when discovery shows the VCI free, and the keep-alive.
#include "podlink_device_fixture.h"
#include "vci_lines.h"

#include "platform/local_time.h"
#include "platform/timed_wait.h"
#include "tkcommon/c_api_call.h"
#include "tkserver/tester_network.h"
#include "tkserver/update.h"
#include "zip_fixture.h"

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sys/stat.h>

namespace podlink_device_test {
namespace {

using servertest::Lines;

// 2026-07-01 14:00:00 on the local clock.
plat::LocalTime summerAfternoon() {
    plat::LocalTime t;
    t.year = 2026;
    t.month = 7;
    t.day = 1;
    t.hour = 14;
    return t;
}

// The same clock time in January, when the Central European rule below has no daylight saving
// time. Together with the summer time it shows whether the season changes the result.
plat::LocalTime winterAfternoon() {
    plat::LocalTime t = summerAfternoon();
    t.month = 1;
    return t;
}

// Seconds since 1970 of a time read as UTC.
long utcSeconds(const plat::LocalTime& t) {
    // timegm() ignores TZ, so the result stays the same whichever zone a test sets. The tm fields
    // count years from 1900 and months from 0: July 2026 becomes 126 and 6. Minutes and seconds
    // stay 0.
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    return long(timegm(&tm));
}

// The SEND lines of the interface library, with the virtual time they went out at.
struct TimedSend {
    uint64_t atUs;
    std::string line;
};
// Guards g_sends, which recordSend() fills from the trace sink while a test may read it. Tests
// take the lock as well before they look at the list.
std::mutex g_sendsLock;
std::vector<TimedSend> g_sends;
// Trace sink that keeps only texts of kind 11 that start with "DLL SEND" and hold " : ". The
// command begins three characters after the separator's start, so a text ending in " : CONN
// KEEPALIVE^" is stored as "CONN KEEPALIVE".
void recordSend(int kind, const char* text) {
    const std::string t = text;
    const size_t at = t.find(" : ");
    if (kind != 11 || t.rfind("DLL SEND", 0) != 0 || at == std::string::npos) return;
    // The library marks the line end it sent with "^".
    std::string line = t.substr(at + 3);
    while (!line.empty() && (line.back() == '\n' || line.back() == '^'))
        line.pop_back();
    std::lock_guard<std::mutex> g(g_sendsLock);
    g_sends.push_back({plat::monoUs(), line});
}

// Fixes the zone to UTC and the clock to one summer afternoon, so that the number in CONN SETDATE
// can be worked out beforehand. Both apply to the whole process, and TearDown takes them back for
// the tests that follow.
class Connect : public PodlinkDevice {
  protected:
    void SetUp() override {
        PodlinkDevice::SetUp();
        setenv("TZ", "UTC", 1);
        // The C library picks up a changed TZ reliably only after tzset().
        tzset();
        plat::setLocalTimeSource(summerAfternoon);
    }
    void TearDown() override {
        PodlinkDevice::TearDown();
        plat::setLocalTimeSource(nullptr);
        unsetenv("TZ");
        tzset();
    }
    // A device on a simvci that keeps reservations; its connect as "bench"/"App".
    Device& vci(std::vector<std::string> args = {}) {
        // Placed in front, so the arguments of the test itself come after it.
        args.insert(args.begin(), {"--conn-state", "on"});
        return deviceFor(std::move(args));
    }
    static std::string setDate(const plat::LocalTime& t) {
        return "CONN SETDATE " + std::to_string(utcSeconds(t));
    }
    // The lines of the attach's VERSION.TXT download.
    static Lines versionCheck() {
        return {"FILE CHDIR /_system/update", "FILE LIST VERSION.TXT", "FILE VERSION",
                "FILE LIST VERSION.TXT", "FILE CHDIR /"};
    }
    static Lines handshake() { return servertest::handshakeLines(); }
    // The lines simvci received so far with the SECURITY AUTH arguments left out.
    Lines sent() {
        Lines out;
        for (std::string l : linesSoFar()) {
            // Only the arguments go, so that the lines of the handshake can be compared as whole
            // strings with handshake().
            if (l.rfind("SECURITY AUTH", 0) == 0) l = "SECURITY AUTH";
            out.push_back(l);
        }
        return out;
    }
    static Lines join(std::initializer_list<Lines> parts) { return servertest::joinLines(parts); }
};

// The order matters: the VCI must pass the handshake before its clock is set, and the battery is
// asked for last, after the update check.
TEST_F(Connect, AttachesProvesItselfSetsTheClockAndChecksUpdatesAndBattery) {
    Device& d = vci();
    // The third argument asks for a reattach and the fifth marks the connect made by an update, as
    // tests further down use them. Both are off here.
    EXPECT_EQ(d.CmdConnect("bench", "App", false, false, false), 100);
    EXPECT_TRUE(d.IsConnected());
    EXPECT_EQ(d.GetWorkingState(), 1);
    EXPECT_EQ(d.GetIgnoreCounter(), 1);
    EXPECT_EQ(d.GetUpdateState(), 0);
    EXPECT_EQ(d.GetSerialNumber(), 0); // the device keeps what discovery told it
    EXPECT_EQ(sent(), join({{"CONN ATTACH bench App"},
                            handshake(),
                            {setDate(summerAfternoon())},
                            versionCheck(),
                            {"PM GETVOLTAGE VIB BLOCKING"}}));
    EXPECT_EQ(net_.arpCleared, (Lines{vci_->address()}));
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceNetworkLog, "Connect ok    bench/App: (SN: 123456, "
                                                         "Code: 100, IP: " +
                                                             vci_->address() + " / LAN)"));
    // Connected already: nothing is sent.
    EXPECT_EQ(d.CmdConnect("bench", "App", false, false, false), 501);
    EXPECT_EQ(d.CmdDisconnect(false), 100);
    EXPECT_TRUE(vci_->waitForEvent("closed"));
    EXPECT_FALSE(d.IsConnected());
    EXPECT_EQ(d.GetIgnoreCounter(), 1);
    EXPECT_EQ(d.GetReportedState(), 0);
    EXPECT_EQ(d.handle(), nullptr);
    // The second connect was refused with 501 before it reached the wire, so there is one attach,
    // and one close from the disconnect.
    EXPECT_EQ(vci_->count("CONN ATTACH bench App"), 1u);
    EXPECT_EQ(vci_->count("CONN CLOSE"), 1u);
}

// The package provides version 1.0.0 of "other" and the VCI's file says 0:9:0, so this one package
// is chosen and the state becomes 1.
TEST_F(Connect, TheUpdateStateIsTheNumberOfSpecialPackagesChosen) {
    const std::string base = dir_ + "/packages";
    // mkdir() creates one level only, so the base directory has to come before the three below it.
    for (const std::string& f : {base, base + "/auto", base + "/manual", base + "/special"})
        ::mkdir(f.c_str(), 0755);
    ASSERT_TRUE(ziptest::writeZip(base + "/special/b_other.zip",
                                  {{"update.ini", "[other]\nMODE=AUTO\nPROVIDES=1.0.0\n"}}));
    tk::CUpdate::LoadPackages((base + "/auto/").c_str(), (base + "/manual/").c_str(),
                              (base + "/special/").c_str());
    Device& d = vci();
    // The VCI's version file, as its last update left it.
    const std::string local = dir_ + "/VERSION.TXT";
    std::ofstream(local) << "other:x:0:9:0\n";
    // The version file goes onto the running simvci through a library handle of its own, which is
    // released before the device connects.
    VciHandle h = vciDataInit();
    ASSERT_EQ(vciDataSetVciIpAddress(h, vci_->address().c_str()), 0);
    ASSERT_EQ(vciSystemCheckConnectionCount(h, 1), 0);
    // The results of the two calls are left unchecked; the checked change into the directory shows
    // that it exists.
    vciFileMkDir(h, "/_system");
    vciFileMkDir(h, "/_system/update");
    ASSERT_EQ(vciFileChDir(h, "/_system/update"), 0);
    ASSERT_EQ(vciFileUploadFile(h, local.c_str(), "VERSION.TXT"), 0);
    vciDataDeinit(h);

    EXPECT_EQ(d.CmdConnect("bench", "App", false, false, false), 100);
    EXPECT_EQ(d.GetUpdateState(), 1);
    EXPECT_EQ(d.GetUpdate().GetSpecialCount(), 1);
    EXPECT_STREQ(d.GetUpdate().GetVersionText(), "other:x:0:9:0\n");
    // The internal connect of the update itself compares nothing.
    EXPECT_EQ(d.CmdDisconnect(false), 100);
    EXPECT_EQ(d.CmdConnect("bench", "App", false, false, true), 100);
    EXPECT_EQ(d.GetUpdateState(), 0);
    // The packages were loaded through static calls, not into this device, so they would otherwise
    // still be there for later tests.
    tk::CUpdate::FreePackages();
}

// The expected values fit 14:00 less the zone's standard offset, plus one hour if the zone has
// daylight saving time at all. Central Europe gives 14 - 1 + 1 = 14 in summer and in winter; Japan
// gives 14 - 9 = 5.
TEST_F(Connect, TheVciClockIsTheLocalTimeLessTheDaylightBias) {
    struct Case {
        const char* zone;
        plat::LocalTime (*now)();
        long expected;
    } cases[] = {
        {"UTC", summerAfternoon, utcSeconds(summerAfternoon())},
        // Central Europe: standard time one hour ahead, DST one more.
        {"CET-1CEST,M3.5.0,M10.5.0/3", summerAfternoon, utcSeconds(summerAfternoon())},
        {"CET-1CEST,M3.5.0,M10.5.0/3", winterAfternoon, utcSeconds(winterAfternoon())},
        // No DST: the local time read as standard time.
        {"JST-9", summerAfternoon, utcSeconds(summerAfternoon()) - 9 * 3600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        setenv("TZ", c.zone, 1);
        tzset();
        plat::setLocalTimeSource(c.now);
        // A board of family 43 gets no handshake, update check or battery query, so only the
        // attach and the clock remain to compare.
        Device& d = vci({"--welcome", "100 LAN 07 123456 available V12 43"});
        ASSERT_EQ(d.CmdConnect("bench", "App", false, false, false), 100);
        EXPECT_EQ(sent(),
                  (Lines{"CONN ATTACH bench App", "CONN SETDATE " + std::to_string(c.expected)}));
        device_.reset();
        markers_ = 0;
    }
}

TEST_F(Connect, AnotherKeyFileOnTheVciFailsTheHandshakeWith290) {
    const std::string keys = dir_ + "/other.keys";
    std::ofstream(keys) << "InitialWords=01234567 89ABCDEF FEDCBA98 76543210 0F1E2D3C\n";
    Device& d = vci({"--auth-keys", keys});
    EXPECT_EQ(d.CmdConnect("bench", "App", false, false, false), 290);
    // The device's own code 290 is mapped to 780 as the public code.
    EXPECT_EQ(tk::TkPublicCodeOf(290), 780);
    EXPECT_FALSE(d.IsConnected());
    // The state stays at -1, as it does for a board of family 43, whose updates are not compared
    // either.
    EXPECT_EQ(d.GetUpdateState(), -1);
    // Closed at once: no clock, no update check.
    EXPECT_TRUE(vci_->waitForCommand("CONN CLOSE"));
    // Read from the VCI directly, because sent() would drop the arguments whose length is checked:
    // the prefix of 19 or 18 characters is followed by 20 more.
    const Lines lines = vci_->commandsUntil("CONN CLOSE");
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "CONN ATTACH bench App");
    EXPECT_EQ(lines[1].substr(0, 19), "SECURITY AUTH SEED ");
    EXPECT_EQ(lines[1].size(), 19u + 20u);
    EXPECT_EQ(lines[2].substr(0, 18), "SECURITY AUTH KEY ");
    EXPECT_EQ(lines[2].size(), 18u + 20u);
    EXPECT_EQ(lines[3], "SECURITY AUTH RESULT");
    EXPECT_EQ(lines[4], "CONN CLOSE");
}

// The number 185000 comes with the welcome. It is refused between attach and handshake: no
// SECURITY AUTH is sent, but the attach has already reserved the VCI and needs its CONN CLOSE.
TEST_F(Connect, SerialNumbersThatMayNotBeUsedAre533) {
    Device& d = vci({"--welcome", "100 LAN 07 185000 available V12 40"});
    EXPECT_EQ(d.CmdConnect("bench", "App", false, false, false), 533);
    EXPECT_FALSE(d.IsConnected());
    // The reservation it got on the wire is given back.
    EXPECT_TRUE(vci_->waitForCommand("CONN CLOSE"));
    EXPECT_EQ(vci_->commandsUntil("CONN CLOSE"), (Lines{"CONN ATTACH bench App", "CONN CLOSE"}));
}

// This welcome ends after "07". The device gives up its first attach, asks for the serial number,
// and attaches a second time; the handshake follows only then.
TEST_F(Connect, AWelcomeWithoutSerialNumberIsAskedForIt) {
    Device& d = vci({"--welcome", "100 LAN 07"});
    EXPECT_EQ(d.CmdConnect("bench", "App", false, false, false), 100);
    const Lines lines = sent();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(Lines(lines.begin(), lines.begin() + 5),
              (Lines{"CONN ATTACH bench App", "CONN CLOSE", "SYSTEM GETSERIALNUMBER",
                     "CONN CLOSETHREAD", "CONN ATTACH bench App"}));
    EXPECT_EQ(lines[5], "SECURITY AUTH");
    EXPECT_TRUE(d.IsConnected());
}

TEST_F(Connect, ABoardOfFamily43AttachesWithoutHandshakeUpdateOrBatteryCheck) {
    Device& d = vci({"--welcome", "100 LAN 07 123456 available V12 43"});
    EXPECT_EQ(d.CmdConnect("bench", "App", false, false, false), 100);
    EXPECT_EQ(sent(), (Lines{"CONN ATTACH bench App", setDate(summerAfternoon())}));
    EXPECT_EQ(d.GetUpdateState(), -1);
}

// The application on the VCI may still be running, so a reattach leaves the working state at 3,
// and after the disconnect the reported state is 3 too, where an ordinary connect ends with 0.
TEST_F(Connect, AReattachSetsNoClockChecksNoUpdateAndKeepsTheApplicationState) {
    Device& d = vci();
    EXPECT_EQ(d.CmdConnect("bench", "App", true, false, false), 100);
    EXPECT_EQ(d.GetWorkingState(), 3);
    EXPECT_EQ(d.GetUpdateState(), 0);
    EXPECT_EQ(sent(),
              join({{"CONN REATTACH bench App"}, handshake(), {"PM GETVOLTAGE VIB BLOCKING"}}));
    EXPECT_EQ(d.CmdDisconnect(false), 100);
    EXPECT_EQ(d.GetReportedState(), 3);
}

// The limit itself is still good: 6500 mV passes and 6499 mV is reported as low. Neither value
// makes the connect fail.
TEST_F(Connect, TheBatteryIsLowBelow6500Mv) {
    struct Case {
        const char* mv;
        const char* text;
    } cases[] = {{"6499", "Voltage of akku is 6499 mV (is to low)"},
                 {"6500", "Voltage of akku is 6500 mV"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mv);
        Device& d = vci({"--voltage", std::string("VIB=") + c.mv});
        ASSERT_EQ(d.CmdConnect("bench", "App", false, false, false), 100);
        const Lines lines = TraceRecorder::find(tk::kTraceNetworkLog, "Voltage of akku is");
        ASSERT_FALSE(lines.empty());
        // The last match is the newest, so a line recorded in an earlier round cannot be taken for
        // this one.
        EXPECT_EQ(lines.back(), c.text);
        device_.reset();
        markers_ = 0;
    }
}

TEST_F(Connect, AVciInUseIsTriedThreeTimesAndAnswers533) {
    Device& d = vci({"--reply", "CONN ATTACH bench App=>210 in use"});
    d.setVisibility(2);
    const uint64_t start = plat::monoUs();
    EXPECT_EQ(d.CmdConnect("bench", "App", false, false, false), 533);
    // The pauses between the tries must add up to at least 750 ms, measured on the clock of
    // monoUs() in microseconds.
    EXPECT_GE(plat::monoUs() - start, 750'000u);
    EXPECT_FALSE(d.IsConnected());
    EXPECT_EQ(d.GetVisibility(), 2); // not a network failure
}

TEST_F(Connect, ANetworkFailureHidesTheDeviceAndLogsThePcsNetwork) {
    Device& d = vci();
    d.setVisibility(2);
    net_.list = {podlink_test::adapter("eth0", 1, false, {{"10.0.0.7", "255.255.255.0"}})};
    echo_.silence(vci_->address());
    EXPECT_EQ(d.CmdConnect("bench", "App", false, false, false), 749);
    EXPECT_EQ(d.GetVisibility(), 0);
    EXPECT_EQ(d.GetLastConnectionError(), 306);
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceNetworkLog,
                                   "Connect error bench/App: (SN: 000000, Code: 306, IP: "));
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceNetworkLog, " -- Interface-IP: 10.0.0.7/24#"));
}

TEST_F(Connect, ADeviceWithoutAnyTargetIsNotTried) {
    Device& d = vci();
    d.setAddress(0);
    EXPECT_EQ(d.CmdConnect("bench", "App", false, false, false), 200);
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceError,
                                   "CDevice_Podlink::cmdFillCommParameter get no parameters"));
}

TEST_F(Connect, AnAvailableAnswerWhileConnectedDisconnectsUrgently) {
    Device& d = vci();
    ASSERT_EQ(d.CmdConnect("bench", "App", false, false, false), 100);
    VciDeviceAnswer a{};
    // The answer names its own size, and the state 1 in it contradicts the connection the device
    // believes it holds.
    a.size = sizeof a;
    a.number = 7;
    a.state = 1; // available
    a.discoveryMedium = 1;
    a.isLan = 1;
    a.prefixLength = 8;
    a.boardCode = 40;
    std::snprintf(a.serial, sizeof a.serial, "123456");
    std::snprintf(a.address, sizeof a.address, "%s", vci_->address().c_str());
    // The first answer after the connect is dropped: it may still show the old state.
    EXPECT_EQ(d.UpdateFromMulticast(a, true), 0);
    EXPECT_TRUE(d.IsConnected());
    // Now the answer is used and its serial number returned. The device drops the connection by
    // closing the socket, without a CONN CLOSE command, unlike CmdDisconnect(false).
    EXPECT_EQ(d.UpdateFromMulticast(a, true), 123456);
    EXPECT_FALSE(d.IsConnected());
    EXPECT_EQ(d.GetWorkingState(), 0);
    EXPECT_TRUE(vci_->waitForEvent("closed by the client"));
    EXPECT_EQ(vci_->count("CONN CLOSE"), 0u);
}

class Keepalive : public Connect {
  protected:
    void TearDown() override {
        // The sink is removed before the base class tears down, so the lines of the closing
        // connection are not recorded.
        tk::TkSetTraceSink({});
        Connect::TearDown();
    }
    Device& connected(std::vector<std::string> args) {
        // The library hands its SEND lines to the handle's trace callback.
        writeSettings("[TRACE]\nTRACE=ON\nCALLBACK=ON\n");
        Device& d = vci(std::move(args));
        EXPECT_EQ(d.CmdConnect("bench", "App", false, false, false), 100);
        {
            // The list is shared by the tests of this process. It is emptied, and the sink set,
            // only after the connect, so it holds just what the keep-alive sends.
            std::lock_guard<std::mutex> g(g_sendsLock);
            g_sends.clear();
        }
        tk::TkSetTraceSink({recordSend, nullptr});
        return d;
    }
};

// After the answer 160 the device asks for the link status, waits, and then lets CONN GETSTATUS
// decide the working state, which goes from 2 to 1 here.
TEST_F(Keepalive, AUserProcessReadyIsFollowedByTheStatus250MsLater) {
    Device& d = connected({"--reply", "CONN KEEPALIVE=>160 ready"});
    d.setWorkingState(2);
    EXPECT_EQ(d.CmdKeepalive(), 100);
    EXPECT_EQ(d.GetWorkingState(), 1); // "RESERVED bench App"
    std::lock_guard<std::mutex> g(g_sendsLock);
    ASSERT_EQ(g_sends.size(), 3u);
    EXPECT_EQ(g_sends[0].line, "CONN KEEPALIVE");
    EXPECT_EQ(g_sends[1].line, "WLAN GETLINKSTATUS");
    EXPECT_EQ(g_sends[2].line, "CONN GETSTATUS");
    // An exact difference can be expected because the times are virtual and do not depend on the
    // speed of the machine.
    EXPECT_EQ(g_sends[2].atUs - g_sends[1].atUs, 250'000u);
}

// The code 152 is handed to the caller and also moves the working state from 3 to 1. The busy mark
// must be gone afterwards, or WaitKeepaliveIdle() could not report an idle keep-alive.
TEST_F(Keepalive, AnEndedApplicationMakesABusyVciReserved) {
    Device& d = connected({"--reply", "CONN KEEPALIVE=>152 ended"});
    d.setWorkingState(3);
    EXPECT_EQ(d.CmdKeepalive(), 152);
    EXPECT_EQ(d.GetWorkingState(), 1);
    EXPECT_FALSE(d.IsKeepaliveBusy());
    EXPECT_TRUE(d.WaitKeepaliveIdle());
}

// The VCI closes the connection on the keep-alive, which gives 308. In contrast to a failed
// connect with 306, the device stays visible.
TEST_F(Keepalive, ALostConnectionIsRecordedForTheChannelToAbort) {
    Device& d = connected({"--drop", "CONN KEEPALIVE"});
    EXPECT_EQ(d.CmdKeepalive(), 308);
    EXPECT_EQ(d.GetLastConnectionError(), 308);
    EXPECT_EQ(d.GetVisibility(), 2); // left alone
}

} // namespace
} // namespace podlink_device_test
