// The LAN and WLAN configuration of a network VCI against simvci processes: the lines each
// configuration sends, the VCI that moves to its new LAN address or restarts its WLAN, what the
// device learns from it, and the event log that names the encoding but never the key.
#include "podlink_command_fixture.h"
#include "vci_lines.h"

#include "tkcommon/c_syslog.h"

#include <fstream>
#include <sstream>

namespace podlink_device_test {
namespace {

// Gives each test an event log of its own under dir_, so that events() can read back what a
// configuration logged. The log is opened after the base fixture is set up and closed before it is
// torn down.
class Configure : public RootedCommands {
  protected:
    void SetUp() override {
        RootedCommands::SetUp();
        // The event log as a file of the test's own.
        const std::string ini = dir_ + "/syslog.ini";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before Init reads it on the next line.
        std::ofstream(ini) << "[SysMon]\nSysLogServer=FILE\nSysLogPath=" << dir_ << "/events\n";
        ASSERT_EQ(tk::C_SysLog::Init("Toolkit", ini.c_str(), "SysMon"), 1);
    }
    void TearDown() override {
        tk::C_SysLog::Exit();
        RootedCommands::TearDown();
    }
    // Reads the whole log in one go. A log that does not exist gives an empty string, so a test
    // that expects a text to be absent should first find one that is present, as the two-block
    // WLAN test does.
    std::string events() const {
        std::ifstream in(dir_ + "/events/Toolkit_event.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // A trace line of any kind holds the text.
    static bool traced(const std::string& text) {
        // The recorder is asked for one kind at a time, so the kinds 0 to 63 are tried in turn. A
        // text recorded under a higher kind would not be found here.
        for (int kind = 0; kind < 64; ++kind)
            if (TraceRecorder::has(kind, text)) return true;
        return false;
    }
    static Lines configurationLines(const Lines& all) {
        return servertest::configurationLines(all);
    }
};

// The full course of a LAN change: status and cast mode first, then the settings, then the commit
// that ends the connection. The device has to take over address, prefix and mask itself, because
// the VCI is now found at the new address.
TEST_F(Configure, AFixedLanAddressMovesTheVciAndTheDevice) {
    const std::string moved = freeLoopbackAddress();
    ASSERT_FALSE(moved.empty());
    CommandDevice& d = connected({"--drop", "LAN COMMIT"});
    echo_.answer(moved);
    Wanted w;
    w.text(&tk::IDeviceData::PutLanIpAddress, moved.c_str())
        .text(&tk::IDeviceData::PutLanSubnetMask, "255.255.0.0")
        .text(&tk::IDeviceData::PutLanGateway, "127.0.0.1");
    // The commit is cut off by the restart: the connection-closed answer.
    EXPECT_EQ(d.DispatchConfiguration(tk::CONFIG_LAN, w.get()), 180);
    EXPECT_EQ(sentUntil("CONN RESETSTATUS"),
              (Lines{"CONN GETSTATUS", "SYSTEM GETCASTMODE", "SYSTEM SETCASTMODE 1 10",
                     "LAN SETGATEWAY 0.0.0.0", "LAN SETIPADDR " + moved + "/16",
                     "LAN SETGATEWAY 127.0.0.1", "LAN COMMIT", "CONN RESETSTATUS"}));
    // The status was reset at the new address, where the VCI listens now.
    EXPECT_TRUE(vci_->waitForLogPart("simvci ready address=" + moved + " "));
    // C_IpConfig turns the text into the number form that GetIpAddress() returns, so the test
    // makes no assumption about the byte order.
    tk::C_IpConfig ip;
    ip.SetAddress(moved.c_str());
    EXPECT_EQ(d.GetIpAddress(), ip.GetIp());
    EXPECT_EQ(d.prefixLength(), 16);
    EXPECT_EQ(d.GetNetmask(), 0xFFFF0000u);
    EXPECT_STREQ(d.GetAnswer().address, moved.c_str());
    // One discovery answer will be passed over, as after a connect, because it may still describe
    // the VCI before the change.
    EXPECT_EQ(d.GetIgnoreCounter(), 1);
    const std::string log = events();
    EXPECT_NE(log.find("ConfigLAN; LAN-IP: " + moved + "/16 LAN-Gateway: 127.0.0.1"),
              std::string::npos)
        << log;
}

// With AUTO no address is known in advance, so the device cannot simply go to a new one. It still
// clears the gateway, but the address line carries no prefix and no second gateway line follows.
TEST_F(Configure, AutoSendsNoGatewayAndSearchesTheVciBySerialNumber) {
    CommandDevice& d = connected({"--drop", "LAN COMMIT"});
    const uint32_t before = d.GetIpAddress();
    Wanted w;
    w.flag(&tk::IDeviceData::PutLanAuto, 1);
    EXPECT_EQ(d.DispatchConfiguration(tk::CONFIG_LAN, w.get()), 180);
    EXPECT_EQ(
        configurationLines(sentUntil("CONN RESETSTATUS")),
        (Lines{"LAN SETGATEWAY 0.0.0.0", "LAN SETIPADDR AUTO", "LAN COMMIT", "CONN RESETSTATUS"}));
    EXPECT_TRUE(paused(3000));
    EXPECT_TRUE(vci_->waitForLogPart("discovery: "));
    // The search found the VCI where it was.
    EXPECT_EQ(d.GetIpAddress(), before);
    EXPECT_EQ(d.GetIgnoreCounter(), 1);
}

// Code 751 covers both a setting the device rejects itself and one the VCI refuses. The lines that
// were sent tell the two apart: none for the host mask, three without a commit for the refused
// gateway.
TEST_F(Configure, RefusedLanSettingsSendNothingOrStopBeforeTheCommit) {
    struct Case {
        const char* name;
        const char* mask;
        const char* gateway;
        std::vector<std::string> vci;
        int32_t result;
        Lines lines; // "@" stands for the address
    } cases[] = {
        // A host mask leaves no network: nothing is sent.
        {"HostMask", "255.255.255.255", "127.0.0.1", {}, 751, {}},
        // A refused gateway: no commit.
        {"GatewayRefused",
         "255.0.0.0",
         "127.0.0.1",
         {"--reply", "LAN SETGATEWAY 127.0.0.1=>203 bad"},
         751,
         {"LAN SETGATEWAY 0.0.0.0", "LAN SETIPADDR @/08", "LAN SETGATEWAY 127.0.0.1"}},
        // A gateway of six characters is no address: the address alone is committed.
        {"ShortGateway",
         "255.0.0.0",
         "1.2.3.",
         {"--drop", "LAN COMMIT"},
         180,
         {"LAN SETGATEWAY 0.0.0.0", "LAN SETIPADDR @/08", "LAN COMMIT"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string address = freeLoopbackAddress();
        CommandDevice& d = connected(c.vci);
        echo_.answer(address);
        const uint32_t before = d.GetIpAddress();
        Wanted w;
        w.text(&tk::IDeviceData::PutLanIpAddress, address.c_str())
            .text(&tk::IDeviceData::PutLanSubnetMask, c.mask)
            .text(&tk::IDeviceData::PutLanGateway, c.gateway);
        EXPECT_EQ(d.DispatchConfiguration(tk::CONFIG_LAN, w.get()), c.result);
        Lines expected;
        for (std::string l : c.lines) {
            const size_t at = l.find('@');
            if (at != std::string::npos) l.replace(at, 1, address);
            expected.push_back(l);
        }
        // A refused configuration must leave the device at its old address. A committed one goes
        // on to reset the status, so that line is added to the expected ones and waited for.
        if (c.result == 751) {
            EXPECT_EQ(configurationLines(sent()), expected);
            EXPECT_EQ(d.GetIpAddress(), before);
        } else {
            expected.push_back("CONN RESETSTATUS");
            EXPECT_EQ(configurationLines(sentUntil("CONN RESETSTATUS")), expected);
        }
        // The next round connects a device to a simvci with other arguments, so the device of this
        // round goes first. The reference d must not be used after this.
        device_.reset();
    }
}

// The VCI reports the values 1 and 10, the same two that "SYSTEM SETCASTMODE 1 10" would write, so
// the write is left out. As nothing is wanted for the LAN either, the result is 0 and no LAN line
// goes out.
TEST_F(Configure, TheCastModeIsWrittenOnlyWhenItDiffers) {
    CommandDevice& d = connected({"--reply", "SYSTEM GETCASTMODE=>100 1 10"});
    Wanted w;
    EXPECT_EQ(d.DispatchConfiguration(tk::CONFIG_LAN, w.get()), 0);
    EXPECT_EQ(sent(), (Lines{"CONN GETSTATUS", "SYSTEM GETCASTMODE"}));
}

// Three conditions that end a configuration before any setting is sent: no connection (512), a
// status query that fails (its own code, here 211), and a status that shows the VCI as available
// instead of reserved (502).
TEST_F(Configure, AConfigurationNeedsTheConnectionAndTheReservation) {
    Wanted w;
    w.text(&tk::IDeviceData::PutLogicalName, "07");
    CommandDevice& d = vciDevice();
    EXPECT_EQ(d.DispatchConfiguration(tk::CONFIGURE_DEVICE, w.get()), 512);
    device_.reset();
    CommandDevice& e = connected({"--reply", "CONN GETSTATUS=>211 not attached"});
    EXPECT_EQ(e.DispatchConfiguration(tk::CONFIG_WLAN, w.get()), 211);
    EXPECT_EQ(sent(), Lines{"CONN GETSTATUS"});
    device_.reset();
    // The VCI no longer holds this PC's reservation.
    CommandDevice& f = connected({"--reply", "CONN GETSTATUS=>100 AVAILABLE"});
    EXPECT_EQ(f.DispatchConfiguration(tk::CONFIG_LAN, w.get()), 502);
    EXPECT_EQ(sent(), Lines{"CONN GETSTATUS"});
    // The wanted name "07" was not taken over: the number changes only with a configuration that
    // gets past the status check.
    EXPECT_EQ(f.GetLogicalNumber(), 0);
}

// The device's number follows the VCI's answer. It becomes 12 once SYSTEM SETNAME is accepted and
// stays 7 when the text is no valid number or the VCI refuses. In the OtherFamily case it is 12 in
// spite of the result 191, because the name is set before the board family is checked.
TEST_F(Configure, TheLogicalNumberStep) {
    struct Case {
        const char* name;
        int32_t command;
        const char* number;
        std::vector<std::string> vci;
        int32_t result;
        Lines lines;
        int32_t logical;
    } cases[] = {
        {"ZeroIsNoNumber", tk::CONFIG_WLAN, "0", {}, 917, {}, 7},
        {"NotANumber", tk::CONFIGURE_DEVICE, "x", {}, 917, {}, 7},
        // Without WLAN blocks nothing more is sent.
        // The WLAN follows (simvci's MAC text is no usable one).
        {"Named", tk::CONFIG_WLAN, "12", {}, 100, {"SYSTEM SETNAME 12", "WLAN GETMACADDR"}, 12},
        {"Refused",
         tk::CONFIG_WLAN,
         "12",
         {"--reply", "SYSTEM SETNAME=>203 no"},
         203,
         {"SYSTEM SETNAME 12"},
         7},
        // A board of another family takes no WLAN settings.
        {"OtherFamily",
         tk::CONFIG_WLAN,
         "12",
         {"--welcome", "100 LAN 07 123456 available V12 26"},
         191,
         {"SYSTEM SETNAME 12"},
         12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CommandDevice& d = connected(c.vci);
        // The starting number differs from each number wanted below, so a number left alone can be
        // told from one that was set.
        d.SetLogicalNumber(7);
        Wanted w;
        w.text(&tk::IDeviceData::PutLogicalName, c.number).wlanFlags(0x02000000);
        EXPECT_EQ(d.DispatchConfiguration(c.command, w.get()), c.result);
        EXPECT_EQ(configurationLines(sent()), c.lines);
        EXPECT_EQ(d.GetLogicalNumber(), c.logical);
        device_.reset();
    }
}

// A VCI whose WLAN MAC is usable and which answers the WLAN commit with a restart.
const std::vector<std::string> kWlanVci = {"--reply", "WLAN GETMACADDR=>100 020000123456"};

Wanted infrastructure(const char* encoding, const char* key) {
    Wanted w;
    w.wlanFlags(0x02000000)
        .text(&tk::IDeviceData::PutWlanInfraIpAddress, "10.0.0.7")
        .text(&tk::IDeviceData::PutWlanInfraSubnetMask, "255.255.255.0")
        .text(&tk::IDeviceData::PutWlanInfraEncoding, encoding)
        .text(&tk::IDeviceData::PutWlanInfraKey, key)
        .text(&tk::IDeviceData::PutWlanInfraSsid, "garage");
    return w;
}

// Both blocks are wanted at once, each with its own encoding and key slot. The test pins the order
// of the lines, the single mode line, and what the event log and the trace may show of the keys.
TEST_F(Configure, BothWlanBlocksClearFirstAndTheInfrastructureModeWins) {
    std::vector<std::string> args = kWlanVci;
    // The answer 201 to the commit ends the command with 752 and without a new attach, so WLAN
    // COMMIT stays the last line sent.
    args.insert(args.end(), {"--reply", "WLAN COMMIT=>201 later"});
    CommandDevice& d = connected(args);
    Wanted w = infrastructure("WPA2-PSK", "secret-psk-1");
    // 0x03000000 keeps the bit that infrastructure() set and adds a second one for the ad hoc
    // block. The blanks around the region do not reach the VCI: " US " is sent as "US".
    w.wlanFlags(0x03000000)
        .text(&tk::IDeviceData::PutWlanRegion, " US ")
        .text(&tk::IDeviceData::PutWlanAdhocIpAddress, "10.1.0.7")
        .text(&tk::IDeviceData::PutWlanAdhocSubnetMask, "255.255.0.0")
        .text(&tk::IDeviceData::PutWlanAdhocEncoding, "WEP")
        .text(&tk::IDeviceData::PutWlanAdhocKey, "\"wepkey-2\"")
        .text(&tk::IDeviceData::PutWlanAdhocSsid, "field");
    EXPECT_EQ(d.DispatchConfiguration(tk::CONFIG_WLAN, w.get()), 752);
    const Lines lines = configurationLines(sent());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "WLAN CLEAR");
    EXPECT_TRUE(paused(500));
    // Gives the index of the first line that starts with the prefix, or -1. A missing line fails
    // the comparison in which it stands on the right, and each line after WLAN GETMACADDR stands
    // there once.
    const auto at = [&](const std::string& prefix) {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].rfind(prefix, 0) == 0) return int(i);
        return -1;
    };
    // Each block's address, key and SSID in turn; the mode of the last block, then the commit.
    EXPECT_LT(at("WLAN GETMACADDR"), at("WLAN SETREGION US"));
    EXPECT_LT(at("WLAN SETREGION"), at("WLAN SETIPADDR ADHOC 10.1.0.7/16"));
    EXPECT_LT(at("WLAN SETIPADDR ADHOC"), at("WLAN SETWEPKEY WEPKEY2"));
    EXPECT_LT(at("WLAN SETWEPKEY WEPKEY2"), at("WLAN SELECTKEY ADHOC WEPKEY2"));
    EXPECT_LT(at("WLAN SELECTKEY ADHOC"), at("WLAN SETESSID ADHOC"));
    EXPECT_LT(at("WLAN SETESSID ADHOC"), at("WLAN SETIPADDR INFRASTRUCTURE 10.0.0.7/24"));
    EXPECT_LT(at("WLAN SETIPADDR INFRASTRUCTURE"), at("WLAN SETWPA2PSK PSKKEY1"));
    EXPECT_LT(at("WLAN SETWPA2PSK"), at("WLAN SELECTKEY INFRASTRUCTURE PSKKEY1"));
    EXPECT_LT(at("WLAN SELECTKEY INFRASTRUCTURE"), at("WLAN SETESSID INFRASTRUCTURE"));
    EXPECT_EQ(lines[lines.size() - 2], "WLAN SETMODE INFRASTRUCTURE");
    EXPECT_EQ(lines.back(), "WLAN COMMIT");
    // Two blocks are sent but only one mode: the ad hoc block does not get a mode line of its own.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("WLAN SETMODE", 0) == 0; }),
              1);
    // The logs name the encodings, never a key.
    const std::string log = events();
    EXPECT_NE(log.find("ConfigWLAN; MAC:020000123456 Region:US MODE:infrastructure"),
              std::string::npos)
        << log;
    // The log uses a shorter name for the encoding: WPA2-PSK appears as WPA, while WEP stays WEP.
    EXPECT_NE(log.find("ConfigWLAN Infra; IP:10.0.0.7/24 ENCODING:WPA SSID:garage"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("ConfigWLAN Adhoc; IP:10.1.0.7/16 ENCODING:WEP SSID:field"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("secret-psk-1"), std::string::npos);
    EXPECT_EQ(log.find("wepkey-2"), std::string::npos);
    // Shows first that the key step was traced at all; without this the two checks for absent keys
    // would also pass on an empty trace.
    EXPECT_TRUE(traced("commWlanSetKey"));
    EXPECT_FALSE(traced("secret-psk-1"));
    EXPECT_FALSE(traced("wepkey-2"));
    // The hold-off ended with the commit.
    EXPECT_EQ(d.holdOff(), 0u);
}

// simvci's own WLAN MAC (12 hexadecimal digits) is a usable one: the settings go to the VCI.
TEST_F(Configure, TheSimulatedVcisOwnWlanMacTakesTheSettings) {
    CommandDevice& d = connected({"--reply", "WLAN COMMIT=>201 later"});
    // The temporary Wanted lives until the end of the full expression, so what get() returns can
    // be used throughout the call.
    EXPECT_EQ(d.DispatchConfiguration(tk::CONFIG_WLAN, infrastructure("WPA2-PSK", "k").get()), 752);
    const Lines lines = configurationLines(sent());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "WLAN SETMODE INFRASTRUCTURE"), lines.end());
    EXPECT_NE(events().find("ConfigWLAN; MAC:020000123456"), std::string::npos) << events();
}

// The encoding chooses the command and the kind of key slot. The infrastructure block uses slot 1,
// PSKKEY1 or WEPKEY1, where the ad hoc block of the two-block test uses WEPKEY2.
TEST_F(Configure, TheInfrastructureKeyAndItsSelection) {
    struct Case {
        const char* encoding;
        const char* key;
        Lines keyLines;
    } cases[] = {
        {"WPA2-PSK",
         "secret-psk-1",
         {"WLAN SETWPA2PSK PSKKEY1", "WLAN SELECTKEY INFRASTRUCTURE PSKKEY1"}},
        {"WEP", "0123456789", {"WLAN SETWEPKEY WEPKEY1", "WLAN SELECTKEY INFRASTRUCTURE WEPKEY1"}},
        // No key: none is selected.
        {"WPA2-PSK", "", {"WLAN SETWPA2PSK PSKKEY1", "WLAN SELECTKEY INFRASTRUCTURE NONE"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.encoding) + "/" + c.key);
        std::vector<std::string> args = kWlanVci;
        args.insert(args.end(), {"--reply", "WLAN COMMIT=>201 later"});
        CommandDevice& d = connected(args);
        Wanted w = infrastructure(c.encoding, c.key);
        EXPECT_EQ(d.DispatchConfiguration(tk::CONFIG_WLAN, w.get()), 752);
        // The key commands without the key.
        Lines keys;
        // SELECTKEY lines name just a slot and are kept whole. The others are cut at their third
        // blank: in "WLAN SETWPA2PSK PSKKEY1 secret-psk-1" the search from 5 finds the blank at
        // 15, the next one is at 23, and the first 23 characters remain. Without a third blank the
        // whole line is kept.
        for (const std::string& l : sent())
            if (l.rfind("WLAN SETWPA2PSK", 0) == 0 || l.rfind("WLAN SETWEPKEY", 0) == 0 ||
                l.rfind("WLAN SELECTKEY", 0) == 0)
                keys.push_back(l.rfind("WLAN SELECTKEY", 0) == 0
                                   ? l
                                   : l.substr(0, l.find(' ', l.find(' ', 5) + 1)));
        EXPECT_EQ(keys, c.keyLines);
        device_.reset();
    }
}

// A MAC of zeros, one that is not 12 hexadecimal digits, and an empty one count as no usable WLAN.
// That is no error: the result is 100 and nothing is sent after the query. Only a query that
// itself fails gives its code back.
TEST_F(Configure, AVciWithoutUsableWlanTakesNoWlanSettings) {
    for (const char* mac : {"WLAN GETMACADDR=>100 000000000000", "WLAN GETMACADDR=>100 02:00:00",
                            "WLAN GETMACADDR=>100"}) {
        SCOPED_TRACE(mac);
        CommandDevice& d = connected({"--reply", mac});
        Wanted w = infrastructure("WPA2-PSK", "k");
        EXPECT_EQ(d.DispatchConfiguration(tk::CONFIG_WLAN, w.get()), 100);
        EXPECT_EQ(configurationLines(sent()), Lines{"WLAN GETMACADDR"});
        device_.reset();
    }
    // A failed MAC query is the answer.
    CommandDevice& d = connected({"--reply", "WLAN GETMACADDR=>260 no"});
    Wanted w = infrastructure("WPA2-PSK", "k");
    EXPECT_EQ(d.DispatchConfiguration(tk::CONFIG_WLAN, w.get()), 260);
}

// Address, key, SSID and mode each turn a refusal into a code of their own, while a refused region
// hands on the VCI's code 204. Whichever step fails, the commit must not follow, or the VCI would
// take over half a configuration.
TEST_F(Configure, WlanStepsThatFailEndWithTheirCodes) {
    struct Case {
        const char* name;
        std::vector<std::string> vci;
        int32_t result;
    } cases[] = {
        {"Address", {"--reply", "WLAN SETIPADDR=>203 no"}, 755},
        {"Key", {"--reply", "WLAN SETWPA2PSK=>203 no"}, 757},
        {"Ssid", {"--reply", "WLAN SETESSID=>203 no"}, 753},
        {"Mode", {"--reply", "WLAN SETMODE=>203 no"}, 759},
        {"Region", {"--reply", "WLAN SETREGION=>204 no"}, 204},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = kWlanVci;
        args.insert(args.end(), c.vci.begin(), c.vci.end());
        CommandDevice& d = connected(args);
        Wanted w = infrastructure("WPA2-PSK", "k");
        // infrastructure() sets no region, and the Region case needs that step to be sent.
        w.text(&tk::IDeviceData::PutWlanRegion, "US");
        EXPECT_EQ(d.DispatchConfiguration(tk::CONFIG_WLAN, w.get()), c.result);
        const Lines lines = sent();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "WLAN COMMIT"), 0);
        device_.reset();
    }
}

TEST_F(Configure, TheWholeDeviceTakesNumberThenWlanThenLan) {
    CommandDevice& d = connected({"--drop", "LAN COMMIT"});
    Wanted w;
    // No WLAN flags are set, so the command goes from the name straight to the LAN.
    w.text(&tk::IDeviceData::PutLogicalName, "12").flag(&tk::IDeviceData::PutLanAuto, 1);
    EXPECT_EQ(d.DispatchConfiguration(tk::CONFIGURE_DEVICE, w.get()), 180);
    EXPECT_EQ(configurationLines(sentUntil("CONN RESETSTATUS")),
              (Lines{"SYSTEM SETNAME 12", "LAN SETGATEWAY 0.0.0.0", "LAN SETIPADDR AUTO",
                     "LAN COMMIT", "CONN RESETSTATUS"}));
    EXPECT_EQ(d.GetLogicalNumber(), 12);
    device_.reset();

    // A failing WLAN step leaves the LAN alone.
    std::vector<std::string> args = kWlanVci;
    args.insert(args.end(), {"--reply", "WLAN COMMIT=>201 later"});
    CommandDevice& e = connected(args);
    Wanted both = infrastructure("WPA2-PSK", "k");
    both.flag(&tk::IDeviceData::PutLanAuto, 1);
    EXPECT_EQ(e.DispatchConfiguration(tk::CONFIGURE_DEVICE, both.get()), 752);
    const Lines lines = sent();
    EXPECT_EQ(lines.back(), "WLAN COMMIT");
    // The blank and the start position matter: "WLAN COMMIT" contains "LAN " too, but not at
    // position 0.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("LAN ", 0) == 0; }),
              0);
}

// The commit's answer decides what follows. With 180 the VCI restarts, and the device waits,
// attaches again and reports 100; with 201, as in the tests above, it ends with 752 and no attach.
TEST_F(Configure, AWlanCommitThatRestartsTheVciIsAwaitedAndAttachedAgain) {
    std::vector<std::string> args = kWlanVci;
    args.insert(args.end(), {"--reply", "WLAN COMMIT=>180 restarting"});
    CommandDevice& d = connected(args);
    Wanted w = infrastructure("WPA2-PSK", "k");
    EXPECT_EQ(d.DispatchConfiguration(tk::CONFIG_WLAN, w.get()), 100);
    EXPECT_TRUE(paused(10000));
    // After the commit: the attach, the VCI's clock and battery, and the cast mode again.
    Lines lines = sentUntil("SYSTEM GETCASTMODE", 2);
    const auto commit = std::find(lines.begin(), lines.end(), "WLAN COMMIT");
    ASSERT_NE(commit, lines.end());
    lines.erase(lines.begin(), commit + 1);
    // Four lines of the attach, then the clock, the battery and the cast mode: 4 + 3 = 7. The date
    // is compared by its prefix only, since its seconds depend on the clock.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(Lines(lines.begin(), lines.begin() + 4), reattach());
    EXPECT_EQ(lines[4].rfind("CONN SETDATE ", 0), 0u);
    EXPECT_EQ(lines[5], "PM GETVOLTAGE VIB BLOCKING");
    EXPECT_EQ(lines[6], "SYSTEM GETCASTMODE");
    EXPECT_TRUE(d.IsConnected());
    EXPECT_EQ(d.GetWorkingState(), 1);
    EXPECT_EQ(d.holdOff(), 0u);
    EXPECT_EQ(d.GetIgnoreCounter(), 1);
}

} // namespace
} // namespace podlink_device_test
