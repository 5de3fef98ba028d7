// The serial-port scan over a port map with serial VCI stand-ins on simulated lines.
#include "serial_fixture.h"
#include "trace_recorder.h"
#include "tkcommon/configuration_base.h"
#include "tkserver/serial_port.h"
#include "tkserver/serial_port_scan.h"

#include <csignal>
#include <mutex>

namespace {

struct Reported {
    int32_t port;
    bool found, active;
    bool operator==(const Reported& o) const {
        return port == o.port && found == o.found && active == o.active;
    }
};

std::ostream& operator<<(std::ostream& os, const Reported& r) {
    return os << "{" << r.port << "," << r.found << "," << r.active << "}";
}

class Scan : public SerialFixture {
  protected:
    void SetUp() override {
        SerialFixture::SetUp();
        scan_.SetConfiguration(&config_);
        scan_.SetReport([this](int32_t port, bool found, bool active) {
            std::lock_guard<std::mutex> g(lock_);
            reports_.push_back({port, found, active});
        });
    }
    Reported pass() {
        scan_.updateVciTable(0);
        std::lock_guard<std::mutex> g(lock_);
        return reports_.empty() ? Reported{-1, false, false} : reports_.back();
    }
    Reported first() {
        std::lock_guard<std::mutex> g(lock_);
        return reports_.empty() ? Reported{-1, false, false} : reports_.front();
    }
    size_t reportCount() {
        std::lock_guard<std::mutex> g(lock_);
        return reports_.size();
    }

    tk::CConfigurationBase config_;
    tk::CStatePort scan_;
    std::mutex lock_;
    std::vector<Reported> reports_;
};

TEST(ScanSwitch, AllInTheSkipListSwitchesTheScanOff) {
    EXPECT_TRUE(tk::CStatePort::IsSwitchedOff("ALL"));
    EXPECT_TRUE(tk::CStatePort::IsSwitchedOff("3,all"));
    EXPECT_FALSE(tk::CStatePort::IsSwitchedOff("3,4"));
    EXPECT_FALSE(tk::CStatePort::IsSwitchedOff(""));
    EXPECT_FALSE(tk::CStatePort::IsSwitchedOff(nullptr));
}

TEST_F(Scan, FindsTheVciAndKeepsItsPort) {
    map("COM1", "/nonexistent");
    startLineVci(3);
    TraceRecorder trace;
    EXPECT_EQ(pass(), (Reported{3, true, true}));
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceDebug1,
                                   "CStatePort::updateVciTable new entry Port 3, State: 2"));
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceDebug1,
                                   "CSerialPort::GetAvailablePorts returns 2 ports from query "
                                   "devices / 1 / 3"));
    EXPECT_EQ(pass(), (Reported{3, true, true}));
    EXPECT_TRUE(
        TraceRecorder::has(tk::kTraceDebug1, "CStatePort::updateVciTable active Port 3, State: 2"));
    EXPECT_EQ(scan_.PreferredPort(), 3);
}

TEST_F(Scan, APortHeldElsewhereIsNeverMadeActive) {
    startLineVci(3);
    startLineVci(4, {"--answer1", "9"}); // found, but the power check fails
    tk::CSerialPort holder;
    ASSERT_TRUE(holder.Open(3));
    EXPECT_EQ(pass(), (Reported{4, true, false}));
    EXPECT_EQ(scan_.ActivePort(), 4);
    holder.Close();
    config_.skipComPorts = "4";
    config_.values.disablePowerCheckD = 1;
    EXPECT_EQ(pass(), (Reported{4, true, true})); // the active port is probed again first
}

TEST_F(Scan, OnlyHeldPortsReportNothing) {
    startLineVci(3);
    tk::CSerialPort holder;
    ASSERT_TRUE(holder.Open(3));
    EXPECT_EQ(pass(), (Reported{0, false, false}));
    EXPECT_EQ(scan_.ActivePort(), 0);
    EXPECT_EQ(scan_.PreferredPort(), 0);
}

TEST_F(Scan, UseAndSkipListsAndThePowerCheckSettingApply) {
    startLineVci(3);
    startLineVci(4);
    config_.comPortsToUse = "3,4";
    config_.skipComPorts = "3";
    config_.values.disablePowerCheckD = 1;
    EXPECT_EQ(pass(), (Reported{4, true, true}));
    EXPECT_EQ(log(3).find("connected"), std::string::npos);
    EXPECT_EQ(log(4).find("rx "), std::string::npos); // the loop-back alone
}

TEST_F(Scan, ALostVciIsLookedForOnItsPreferredPortAgain) {
    auto& vci = startLineVci(3);
    EXPECT_EQ(pass(), (Reported{3, true, true}));
    vci.stop(SIGTERM);
    EXPECT_EQ(pass(), (Reported{0, false, false}));
    EXPECT_EQ(scan_.PreferredPort(), 3);
    startLineVci(3);
    TraceRecorder trace;
    EXPECT_EQ(pass(), (Reported{3, true, true}));
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceDebug1,
                                   "CStatePort::updateVciTable preferred Port 3, State: 2"));
}

TEST_F(Scan, WhileConnectedEveryPassOnlyTraces) {
    auto& vci = startLineVci(3);
    EXPECT_EQ(pass(), (Reported{3, true, true}));
    // The stand-in logs the pass's close on its own time.
    ASSERT_TRUE(vci.waitForLog("closed\n"));
    const std::string before = log(3);
    scan_.SetDisabled(true);
    TraceRecorder trace;
    const size_t reports = reportCount();
    scan_.updateVciTable(0);
    EXPECT_EQ(reportCount(), reports);
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceDebug4, "CStatePort::updateVciTable is disabled, "
                                                     "because there is an existing connection "
                                                     "to Osprey"));
    EXPECT_EQ(log(3), before); // the port was left alone
    scan_.SetDisabled(false);
    EXPECT_EQ(pass(), (Reported{3, true, true}));
}

TEST_F(Scan, TheThreadRunsAFirstPassAtOnceAndOnRequest) {
    startLineVci(3);
    config_.values.disablePowerCheckD = 1;
    scan_.Init();
    ASSERT_TRUE(scan_.WaitFirstPass());
    EXPECT_EQ(first(), (Reported{3, true, true}));
    TraceRecorder trace;
    scan_.DoPerform(1); // takes and releases the update mutex only
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceDebug1, "StatePort Thread receive perform executed"));
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceDebug1, "StatePort Perform Exit"));
    scan_.Stop();
}

} // namespace
