/*
 * Checks how the server judges whether a VCI can be reached, how good the connection is, and what
 * it reports about the tester's network, all without real traffic. ScriptedPinger hands out
 * prepared ping times, FakeQuery grants or fails a record query, and FakeNetwork returns fixed
 * interface texts. The first two also record how they were called, so tests can prove that nothing
 * was sent. Tests on the VciChecksEvents fixture direct the event log into a temporary folder and
 * read back what a call has added.
 */
#include "testkit/TempDir.h"
#include "tkcommon/c_syslog.h"
#include "tkserver/tester_network.h"
#include "tkserver/vci_checks.h"
#include "trace_recorder.h"

#include <deque>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

namespace {

class ScriptedPinger final : public tk::IVciPinger {
  public:
    explicit ScriptedPinger(std::deque<int32_t> times) : times_(std::move(times)) {}
    int32_t Ping(const char* address, int32_t timeoutMs, int32_t count) override {
        calls += std::string(address) + "/" + std::to_string(timeoutMs) + "/" +
                 std::to_string(count) + ";";
        // -1 stands for no answer, and a used-up script answers the same way, so an unexpected
        // extra ping shows in calls and does not crash.
        if (times_.empty()) return -1;
        const int32_t t = times_.front();
        times_.pop_front();
        return t;
    }
    std::string calls;

  private:
    std::deque<int32_t> times_;
};

class FakeQuery final : public tk::IRemoteRecordQuery {
  public:
    bool QueryAndTakeIn() override {
        // Failed queries are counted too, which lets a test tell a refusal after asking from one
        // without asking.
        ++queries;
        return answers;
    }
    bool answers = false;
    int queries = 0;
};

// Event-log records go into a file of the test's folder.
class VciChecksEvents : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string ini = dir_.file("toolkit.ini");
        // The stream is a temporary and closes at the end of the statement, so the ini file is
        // complete before Init reads it.
        std::ofstream(ini) << "[SysMon]\nSysLogServer=FILE\nSysLogPath=" << dir_.file("logs")
                           << "\n";
        ASSERT_EQ(tk::C_SysLog::Init("Toolkit", ini.c_str(), "SysMon"), 1);
    }
    void TearDown() override { tk::C_SysLog::Exit(); }
    std::string events() const {
        // Binary mode keeps the "\r\n" of the records as written. If no record has created the
        // file yet, the result is an empty string.
        std::ifstream in(dir_.file("logs/Toolkit_event.log"), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    testkit::CTempDir dir_{"h37chk_"};
};

TEST(VciChecks, PingVerification) {
    // The first ping waits 1000 ms, and only if it fails does a second one wait 2000 ms. A state
    // that is already verified, an invisible VCI or an empty address is decided without any ping,
    // hence the empty scripts and calls.
    struct Row {
        const char* what;
        tk::VciReachability before;
        const char* address;
        std::deque<int32_t> times;
        bool result;
        int32_t ping;
        const char* calls;
    } rows[] = {
        {"first ping answers", {1, -1}, "127.0.0.2", {5}, true, 2, "127.0.0.2/1000/2;"},
        {"second ping answers",
         {1, -1},
         "127.0.0.2",
         {-1, 7},
         true,
         2,
         "127.0.0.2/1000/2;127.0.0.2/2000/2;"},
        {"no answer: try again later",
         {1, -1},
         "127.0.0.2",
         {-1, -1},
         false,
         -1,
         "127.0.0.2/1000/2;127.0.0.2/2000/2;"},
        {"verified already", {1, 2}, "127.0.0.2", {}, true, 2, ""},
        {"invisible", {0, -1}, "127.0.0.2", {}, false, -1, ""},
        {"address unknown", {1, -1}, "", {}, false, -1, ""},
    };
    TraceRecorder trace;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        tk::VciReachability state = r.before;
        ScriptedPinger pinger(r.times);
        EXPECT_EQ(tk::TkPingVerifyIP(state, {4, r.address, false}, pinger), r.result);
        // On success ping becomes the mark 2, not the measured 5 or 7 ms; after two failures it
        // stays -1, so a later call tries again.
        EXPECT_EQ(state.ping, r.ping);
        EXPECT_EQ(state.visibility, r.before.visibility);
        EXPECT_EQ(pinger.calls, r.calls);
    }
    // Number, address, state and result in this line fit the row in which neither ping was
    // answered.
    EXPECT_TRUE(trace.has(tk::kTraceDebug1,
                          "CDevice_Podlink::PingVerifyIP: 04 / 127.0.0.2 (1,-1) result is 0"));
}

TEST(VciChecks, RemoteVerification) {
    FakeQuery query;
    tk::VciReachability state{0, 0};
    // An invisible remote VCI whose query fails stays away.
    EXPECT_FALSE(tk::TkVerifyRemoteConnection(state, {3, "127.0.0.9", true}, false, query));
    EXPECT_EQ(state.visibility, 0);
    EXPECT_EQ(state.ping, 0);
    query.answers = true;
    // A query that succeeds raises both counters from 0 to 2, which makes the VCI visible and
    // verified in one step.
    EXPECT_TRUE(tk::TkVerifyRemoteConnection(state, {3, "127.0.0.9", true}, false, query));
    EXPECT_EQ(state.visibility, 2);
    EXPECT_EQ(state.ping, 2);
    // Visible now: only the visible-only pass looks at it.
    EXPECT_FALSE(tk::TkVerifyRemoteConnection(state, {3, "127.0.0.9", true}, false, query));
    EXPECT_EQ(state.visibility, 2);
    // Still 2: the refused call for the visible VCI did not send a query.
    EXPECT_EQ(query.queries, 2);
    // With the flag set to true the same VCI is queried again.
    EXPECT_TRUE(tk::TkVerifyRemoteConnection(state, {3, "127.0.0.9", true}, true, query));
    EXPECT_EQ(query.queries, 3);
    // Not remote: keeps what its counters say.
    tk::VciReachability local{1, 2};
    // Visibility 1 and ping 2 are enough for true, and the query count stays at 3.
    EXPECT_TRUE(tk::TkVerifyRemoteConnection(local, {3, "127.0.0.9", false}, true, query));
    EXPECT_EQ(query.queries, 3);
}

TEST_F(VciChecksEvents, ConnectionQuality) {
    // One good ping of two is enough: 301 ms fails, but 250 ms afterwards passes. The command
    // selects the wording, UpdateCheck for 103 and 111, Start application for 7 and 0. It also
    // matters for what is logged, as 103 leaves no record on success while 0 does.
    struct Row {
        int32_t command;
        std::deque<int32_t> times;
        bool result;
        const char* record; // "" when none
    } rows[] = {
        {103, {301, 250}, true, ""},
        {103, {301, 301}, false, "Qualitycheck;Error: UpdateCheck: Ping-Time 301 ms"},
        {111, {-1, 400}, false, "Qualitycheck;Error: UpdateCheck: Ping-Time 400 ms"},
        {7, {-1, -1}, false, "Qualitycheck;Warning: Start application: Ping-Error"},
        {0, {20}, true, "Qualitycheck;Start application: Ping-Time 20 ms"},
    };
    for (const Row& r : rows) {
        // All rows write to the same log file, so only the part beyond its previous size belongs
        // to this call. That needs the record to be in the file when the check returns.
        const size_t before = events().size();
        ScriptedPinger pinger(r.times);
        EXPECT_EQ(tk::TkConnectionQualityCheck({1, "127.0.0.3", false}, r.command, pinger),
                  r.result);
        const std::string added = events().substr(before);
        if (*r.record)
            EXPECT_NE(added.find(r.record), std::string::npos) << added;
        else
            EXPECT_EQ(added, "");
    }
    ScriptedPinger none({});
    // With no address the check passes without a ping, whereas TkPingVerifyIP returns false in
    // that case.
    EXPECT_TRUE(tk::TkConnectionQualityCheck({1, "", false}, 103, none));
    EXPECT_EQ(none.calls, "");
}

class FakeNetwork final : public tk::ITesterNetwork {
  public:
    tk::C_String AllAddresses() override { return "127.0.0.1/8#1;"; }
    tk::C_String InterfaceDescription(int32_t i) override {
        // Interfaces are asked for from index 0 but reported from 1; the empty text for index 2
        // means there are no more.
        return i == 0 ? "lo" : i == 1 ? "wlan0" : "";
    }
    tk::C_String WlanDescription(int32_t i) override {
        // Field 1, the interface in 2 to 9, 10 skipped, then two networks of seven fields.
        return i == 1 ? "x\tup\t54\tmac-i\tmac-n\tnet\tinfra\twpa\tg\tskip\n"
                        "a1\tb1\tc1\td1\te1\tf1\t0-61\n"
                        "a2\tb2\tc2\td2\te2\tf2\t-70"
                      : "";
    }
};

TEST_F(VciChecksEvents, TesterNetworkState) {
    FakeNetwork network;
    tk::C_String text;
    tk::TkTraceNetworkState(network, &text, false);
    // Network lines come out in a different field order than they went in: "a2 b2 c2 d2 e2 f2 -70"
    // is printed as f2, e2, a2, b2, c2, d2, -70, behind three blank columns that keep it under the
    // heading.
    EXPECT_STREQ(text, "-- Interface-IP: 127.0.0.1/8#1;\n"
                       "-- Interface  1: lo\n"
                       "-- Interface  2: wlan0\n"
                       "-- WLAN: Stat\tSpeed\tMAC Interface\tMac Network\tName\tInfra\tEnc\tType\t"
                       "RSSI\tChannel\n"
                       "-- WLAN: up\t54\tmac-i\tmac-n\tnet\tinfra\twpa\tg\n"
                       "-- WLAN: \t \t \tf1\te1\ta1\tb1\tc1\td1\t--61\n"
                       "-- WLAN: \t \t \tf2\te2\ta2\tb2\tc2\td2\t-70\n");
    // In the event log each line becomes a record of its own with a "\r\n" end, while the returned
    // text uses "\n".
    EXPECT_NE(events().find("NetInfo;-- Interface  2: wlan0\r\n"), std::string::npos);

    const size_t before = events().size();
    tk::C_String quiet;
    // With true the text is still filled completely, but no event record is written.
    tk::TkTraceNetworkState(network, &quiet, true);
    EXPECT_EQ(quiet, text);
    EXPECT_EQ(events().size(), before);

    TraceRecorder trace;
    // The text pointer may be null; the lines then still go to the network trace.
    tk::TkTraceNetworkState(network, nullptr, false);
    EXPECT_TRUE(trace.has(tk::kTraceNetworkLog, " -- Interface  1: lo"));
}

} // namespace
