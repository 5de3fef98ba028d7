// What the simulated VCI does beyond single replies, seen through the library: settings that
// take effect with a restart (and a move to a new address), user tasks, the self-test task,
// and the files of its network checks and logs.
#include "simvci_fixture.h"

#include <csignal>
#include <random>

namespace podlink_test {
namespace {

class SimVciDevice : public AgainstSimVci {
  protected:
    std::string fetch(VciHandle h, const char* vciPath) {
        char* buffer = nullptr;
        vciFileDownloadBuffer(h, vciPath, &buffer);
        if (!buffer) return "<none>";
        std::string out(buffer);
        vciBufferFree(buffer);
        return out;
    }
    // A loopback address nobody else is likely to use.
    static std::string someLoopbackAddress() {
        std::random_device rd;
        return "127." + std::to_string(rd() % 200 + 30) + "." + std::to_string(rd() % 250 + 1) +
               "." + std::to_string(rd() % 250 + 1);
    }
};

TEST_F(SimVciDevice, WlanSettingsOutliveTheRestartOfTheirCommit) {
    VciHandle h = connected();
    ASSERT_EQ(vciWlanSetRegion(h, "US"), 0);
    ASSERT_EQ(vciWlanSetMode(h, 2), 0);
    // Unanswered: the library gives up, counts that as success and the VCI restarts.
    EXPECT_EQ(expiringWaits([&] { return vciWlanCommit(h); }), 0);
    EXPECT_EQ(vciDataGetResponseCode(h), 180);
    ASSERT_TRUE(vci_->waitForLogPart("simvci ready address=" + vci_->address()));
    ASSERT_EQ(vciSystemCheckConnectionCount(h, 1), 0);
    int32_t mode = 0;
    ASSERT_EQ(vciWlanGetMode(h, &mode), 0);
    EXPECT_EQ(mode, 2);
    char region[16] = "";
    ASSERT_EQ(vciWlanGetRegion(h, region, sizeof region), 0);
    EXPECT_STREQ(region, "US");
    // WLAN CLEAR: back to a VCI at rest.
    ASSERT_EQ(vciWlanClear(h), 0);
    ASSERT_EQ(vciWlanGetMode(h, &mode), 0);
    EXPECT_EQ(mode, 0);
    ASSERT_EQ(vciWlanGetRegion(h, region, sizeof region), 0);
    EXPECT_STREQ(region, "EU");
}

TEST_F(SimVciDevice, MacAddressWithAndWithoutWlan) {
    char mac[32] = "";
    VciHandle without = connected({"--wlan", "off"});
    ASSERT_EQ(vciWlanGetMacAddr(without, mac, sizeof mac), 0);
    EXPECT_STREQ(mac, "000000000000");
    VciHandle with = connected();
    ASSERT_EQ(vciWlanGetMacAddr(with, mac, sizeof mac), 0);
    EXPECT_STRNE(mac, "000000000000");
}

TEST_F(SimVciDevice, LanCommitMovesTheVciToItsNewAddress) {
    VciHandle h = connected();
    const std::string target = someLoopbackAddress();
    ASSERT_EQ(vciLanSetGateway(h, "0.0.0.0"), 0);
    ASSERT_EQ(vciLanSetIpAddr(h, (target + "/16").c_str()), 0);
    ASSERT_EQ(vciLanSetGateway(h, "127.0.0.1"), 0);
    EXPECT_EQ(expiringWaits([&] { return vciLanCommit(h); }), 0) << vciDataGetResponseCode(h);
    EXPECT_EQ(vciDataGetResponseCode(h), 180);
    ASSERT_TRUE(vci_->waitForLogPart("simvci ready address=" + target + " "));
    // The welcome now comes from the new address, with the settings made before.
    VciHandle moved = handleFor(target);
    ASSERT_EQ(vciSystemCheckConnectionCount(moved, 1), 0);
    EXPECT_EQ(vciConnResetStatus(moved), 0);
    char text[32] = "";
    ASSERT_EQ(vciLanGetIpAddr(moved, text, sizeof text), 0);
    EXPECT_EQ(text, target + "/16");
    ASSERT_EQ(vciLanGetGateway(moved, text, sizeof text), 0);
    EXPECT_STREQ(text, "127.0.0.1");
    // Nothing listens at the old one any more.
    VciHandle old = handleFor(vci_->address());
    EXPECT_EQ(expiringWaits([&] { return vciSystemCheckConnectionCount(old, 1); }), -1);
}

TEST_F(SimVciDevice, UserTaskRunsItsProgramUntilStopped) {
    VciHandle h = connected({"--task", "app=>/bin/sleep 60", "--task", "env=>/usr/bin/env"});
    char reply[64] = "";
    ASSERT_EQ(vciDirectSend(h, "UTASK START app", reply, sizeof reply), 0);
    ASSERT_EQ(std::string(reply).rfind("pid ", 0), 0u) << reply;
    const pid_t pid = pid_t(std::atoi(reply + 4));
    ASSERT_GT(pid, 0);
    EXPECT_EQ(kill(pid, 0), 0);
    ASSERT_EQ(vciUtaskStop(h), 0);
    EXPECT_NE(kill(pid, 0), 0); // ended and reaped
    // The task learns the VCI's address and the command server's port.
    ASSERT_EQ(vciUtaskStart(h, "env", 0), 0);
    EXPECT_TRUE(vci_->waitForLogPart("PDUFW_BIND=" + vci_->address()));
    EXPECT_TRUE(vci_->waitForLogPart("PDUFW_CSD_PORT=4349"));
}

TEST_F(SimVciDevice, PdufwTaskStartsTheBuiltEngine) {
    VciHandle h = connected();
    ASSERT_EQ(vciUtaskStart(h, "pdufw", 0), 0);
    EXPECT_TRUE(vci_->waitForLogPart("engine listening on port"));
    EXPECT_EQ(vciUtaskStop(h), 0);
}

TEST_F(SimVciDevice, SelfTestTaskRestartsItsProgressAndLeavesItsLog) {
    VciHandle h = connected({"--selftest-port", "4002", "--selftest", "PS=10,PS=60,END",
                             "--selftest-log", "step 1 ok\\nstep 2 ok\\n"});
    int32_t progress = 0;
    ASSERT_EQ(vciToolSelfDiagProgress(h, &progress), 0);
    EXPECT_EQ(progress, 10);
    ASSERT_EQ(vciUtaskStart(h, "selfDiag", 0), 0);
    for (int expected : {10, 60, 101}) {
        ASSERT_EQ(vciToolSelfDiagProgress(h, &progress), 0);
        EXPECT_EQ(progress, expected);
    }
    EXPECT_EQ(fetch(h, "LOGFILE.001"), "step 1 ok\nstep 2 ok\n");
}

TEST_F(SimVciDevice, NetworkChecksAndLogsAreFiles) {
    VciHandle h = connected({"--cyclic-logs", "4"});
    ASSERT_EQ(vciAnalyseNetwork(h, 3), 0);
    EXPECT_NE(fetch(h, "/_system/log/nwAnalysis.log").find("level 3"), std::string::npos);
    int32_t sent = 0, received = 0;
    ASSERT_EQ(vciAnalysePing(h, "127.0.0.1", 2, &sent, &received), 0);
    EXPECT_EQ(sent, 2);
    EXPECT_EQ(received, 2);
    EXPECT_NE(fetch(h, "/_system/log/ping.log").find("2 received"), std::string::npos);
    ASSERT_EQ(vciAnalysePing(h, "192.0.2.1", 3, &sent, &received), 0);
    EXPECT_EQ(received, 0);
    EXPECT_NE(fetch(h, "/_system/log/DHCPeth0.log"), "<none>");
    EXPECT_NE(fetch(h, "/_system/log/DHCPeth1.log"), "<none>");
    EXPECT_NE(fetch(h, "/_system/settings/wlanRoaming.cfg"), "<none>");
    EXPECT_EQ(fetch(h, "/cyclic_3.log"), "cyclic log 3\n");
    EXPECT_EQ(fetch(h, "/cyclic_4.log"), "<none>");
}

} // namespace
} // namespace podlink_test
