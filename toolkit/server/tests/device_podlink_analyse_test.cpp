// The network analysis of a connected VCI against a simvci process that answers discovery on
// this program's ports: the five texts, the cast mode put back, the pauses the VCI is given.
#include "podlink_device_fixture.h"

#include "platform/timed_wait.h"

#include <fstream>
#include <set>
#include <testkit/LoopbackPort.h>

namespace podlink_device_test {
namespace {

// In milliseconds. A global because the pause hook is a plain function without state. It is
// cleared in SetUp and again just before an analysis that follows other commands.
std::vector<uint64_t> g_pausesMs;
// The analysis waits for the VCI in pauses; the test keeps them short and counts them.
void skipPause(uint64_t us) {
    // Pauses below 100 ms, such as short polls, are left out of the record, so that the comparison
    // sees the analysis's own waits: 250'000 us is kept as 250.
    if (us >= 100'000) g_pausesMs.push_back(us / 1000);
}

// The casting text with each request line of the right channel as one '*'.
std::string channelShape(const std::string& casting) {
    // Each heading sets the tag that its request lines must begin with: "Analyse of MULTICAST
    // (WLAN):" gives "- MC WLAN: ". A request listed under the wrong channel therefore gets no
    // star.
    std::string out, tag;
    size_t at = 0;
    while (at < casting.size()) {
        size_t end = casting.find('\n', at);
        // A last line without a line feed runs to the end of the text; the next start then lies
        // past the end and stops the loop.
        if (end == std::string::npos) end = casting.size();
        const std::string line = casting.substr(at, end - at);
        at = end + 1;
        if (line.rfind("Analyse of ", 0) == 0) {
            const bool multicast = line.find("MULTICAST") != std::string::npos;
            const bool wlan = line.find("(WLAN)") != std::string::npos;
            tag = std::string("- ") + (multicast ? "MC " : "BC ") + (wlan ? "WLAN: " : "LAN: ");
            // Ends the row of stars of the channel before. The last channel has no heading after
            // it and gets its line feed in the return.
            if (!out.empty()) out += "\n";
            out += line + "\n";
        } else if (line.rfind(tag + "Podlink WHO-IS ", 0) == 0) {
            out += '*';
        } else if (!line.empty()) {
            // Unexpected lines are kept with a question mark, so they make the comparison fail and
            // show up in its message.
            out += "?" + line;
        }
    }
    return out + "\n";
}

// Lets real discovery traffic run over the loopback: six ports are chosen, written into the
// settings and handed to the simvci process in the same order. Both sides must agree on them, or
// no request arrives.
class Analyse : public PodlinkDevice {
  protected:
    void SetUp() override {
        PodlinkDevice::SetUp();
        // Discovery answers come in real time.
        plat::setMonoUsSource(nullptr);
        // Set after the base SetUp, so that this hook is the one in force during the test.
        plat::setPauseHook(skipPause);
        g_pausesMs.clear();
        // One set goes through all six calls, so that no port is handed out twice.
        std::set<uint16_t> taken;
        for (uint16_t& p : ports_)
            p = testkit::freeUdpPortBelow10000(taken);
        // Multicast sends and receives on one port per network (0 for LAN, 1 for WLAN). Broadcast
        // has separate ones: it sends on 2 and 3 and receives on 4 and 5.
        writeSettings("[MULTICAST]\nLAN_IP=127.0.0.1\nPORT_LAN_SEND=" + port(0) +
                      "\nPORT_LAN_RECV=" + port(0) + "\nPORT_WLAN_SEND=" + port(1) +
                      "\nPORT_WLAN_RECV=" + port(1) + "\n[BROADCAST]\nLAN_IP=127.0.0.1\n" +
                      "PORT_LAN_SEND=" + port(2) + "\nPORT_WLAN_SEND=" + port(3) +
                      "\nPORT_LAN_RECV=" + port(4) + "\nPORT_WLAN_RECV=" + port(5) + "\n");
    }
    std::string port(int i) const { return std::to_string(ports_[i]); }
    Device& analysed(std::vector<std::string> more = {}) {
        std::string ports;
        // Joins the ports with commas in index order, with no comma before the first.
        for (int i = 0; i < 6; ++i)
            ports += (i ? "," : "") + port(i);
        std::vector<std::string> args = {"--discovery-ports", ports};
        args.insert(args.end(), more.begin(), more.end());
        Device& d = attached(args);
        d.SetSerialNumber(123456);
        return d;
    }
    // A file on the VCI, as its own services write them.
    void putOnVci(const std::string& folder, const std::string& name, const std::string& text) {
        const std::string local = dir_ + "/" + name;
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the upload reads it.
        std::ofstream(local) << text;
        VciHandle h = device_->handle();
        // The parent folder comes first. The results are not looked at, since the folders may
        // exist already; the change of folder below is what must succeed.
        vciFileMkDir(h, "/_system");
        vciFileMkDir(h, folder.c_str());
        ASSERT_EQ(vciFileChDir(h, folder.c_str()), 0);
        ASSERT_EQ(vciFileUploadFile(h, local.c_str(), name.c_str()), 0);
        // Back to the root, so the test's own commands do not start from the folder of the upload.
        ASSERT_EQ(vciFileChDir(h, "/"), 0);
    }
    struct Texts {
        tk::C_String network, casting, ping, dhcp, roaming;
    };
    int32_t analyse(Texts& t) {
        return device_->commAnalyse(0, t.network, t.casting, t.ping, t.dhcp, t.roaming);
    }
    uint16_t ports_[6] = {};
};

TEST_F(Analyse, CollectsTheFiveTextsAndPutsTheCastModeBack) {
    // Decides the ping text below: one block for each of the two addresses, one for the LAN
    // gateway, and an error for the WLAN gateway, as none is listed.
    net_.list = {podlink_test::adapter("eth0", 1, false,
                                       {{"10.0.0.7", "255.255.255.0"}, {"10.0.1.7", "255.255.0.0"}},
                                       {"10.0.0.1"})};
    Device& d = analysed();
    // Mode 1 with time 10 is the state that the analysis has to restore after its multicast and
    // broadcast rounds; it is read back at the end.
    ASSERT_EQ(vciSystemSetCastMode(d.handle(), 1, 10), 0);
    putOnVci("/_system/log", "DHCPeth0.log", "lease 10.0.0.5\n");
    putOnVci("/_system/settings", "wlanRoaming.cfg", "threshold=40\n");
    // Drops what the attach and the uploads may have left, so the list below holds the pauses of
    // the analysis alone.
    g_pausesMs.clear();
    Texts t;
    EXPECT_EQ(analyse(t), 100);
    EXPECT_STREQ(t.network,
                 ("network analysis level 3\nLAN " + vci_->address() + " link up\n").c_str());
    const std::string casting = t.casting.GetData();
    // Each channel's three requests reached the VCI (all four run over the loopback here).
    std::string expected;
    for (const char* c :
         {"MULTICAST (LAN)", "MULTICAST (WLAN)", "BROADCAST (LAN)", "BROADCAST (WLAN)"})
        expected += std::string("Analyse of ") + c + ":\n" + std::string(3, '*') + "\n";
    EXPECT_EQ(channelShape(t.casting.GetData()), expected) << t.casting.GetData();
    EXPECT_EQ(std::string(t.ping.GetData()),
              std::string("Ping Tester:10.0.0.7\nPING 10.0.0.7\n2 packets transmitted, 0 "
                          "received\n\nPing Tester:10.0.1.7\nPING 10.0.1.7\n2 packets "
                          "transmitted, 0 received\n\n\nPing tester gateway LAN:10.0.0.1\n"
                          "PING 10.0.0.1\n3 packets transmitted, 0 received\n\n"
                          "Ping tester gateway WLAN:Error (no tester WLAN gateway found)"));
    EXPECT_STREQ(t.dhcp, "DHCP logging LAN interface:\nlease 10.0.0.5\n\n\nDHCP logging WLAN "
                         "interface:\nwlan0: interface down\n");
    EXPECT_STREQ(t.roaming, "threshold=40\n");
    EXPECT_EQ(g_pausesMs, (std::vector<uint64_t>{250, 2500, 2500, 4500}));
    int32_t mode = 0, time = 0;
    EXPECT_EQ(vciSystemGetCastMode(d.handle(), &mode, &time), 0);
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(time, 10);
    // The analysis must give back every command it counted, or a later close would wait for it.
    EXPECT_EQ(d.GetCommandCount(), 0);
}

// No adapter is listed in this test, so the ping text consists of the three error sentences. The
// analysis as a whole still answers 100: a part that cannot be collected does not fail the rest.
TEST_F(Analyse, APcWithoutAddressOrGatewayIsReportedAndMissingLogsLeaveTextsEmpty) {
    Device& d = analysed();
    // A VCI that keeps no DHCP logs and no roaming settings.
    for (const char* file : {"/_system/log/DHCPeth0.log", "/_system/log/DHCPeth1.log",
                             "/_system/settings/wlanRoaming.cfg"})
        ASSERT_EQ(vciFileDelete(d.handle(), file), 0);
    Texts t;
    EXPECT_EQ(analyse(t), 100);
    EXPECT_STREQ(t.ping, "Ping Tester: Error (no tester IP found)\nPing tester gateway LAN:Error "
                         "(no tester LAN gateway found)\nPing tester gateway WLAN:Error (no "
                         "tester WLAN gateway found)");
    EXPECT_TRUE(t.dhcp.IsEmpty());
    EXPECT_TRUE(t.roaming.IsEmpty());
    // Without a tester address just the first pause remains; the test above, with an adapter, sees
    // 2500, 2500 and 4500 ms after it.
    EXPECT_EQ(g_pausesMs, (std::vector<uint64_t>{250}));
    // The missing files are in the record: their commands failed.
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceSocket, "DLL response error: "));
}

} // namespace
} // namespace podlink_device_test
