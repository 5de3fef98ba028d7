// Configuring, driving and self-testing connected network VCIs through the toolkit's exports,
// against simvci processes found by the server's discovery: the LAN settings that move a VCI
// and let the channel go, the WLAN blocks, the logical-number checks, the WLAN mode of VCI and
// tester, the VCI's display, and the self-test run from the package to its result code.
#include "road_fixture.h"
#include "zip_fixture.h"

#include "testkit/LoopbackPort.h"
#include "tkserver/configuration.h"
#include "tkserver/global.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using roadtest::Lines;
using roadtest::Road;
using roadtest::RoadWorld;
using roadtest::Vci;
using roadtest::VciOptions;
using servertest::configurationLines;

// A record for VondaToolkitDeviceConfigure, released with the test.
class Record {
  public:
    Record() { VondadeviceInit(&r_); }
    ~Record() { VondadeviceClear(&r_); }
    Record& text(int32_t field, const char* value) {
        EXPECT_EQ(VondadevicePutText(&r_, field, 0, value), 0) << field;
        return *this;
    }
    Record& value(int32_t field, int32_t v) {
        EXPECT_EQ(VondadevicePutValue(&r_, field, 0, v), 0) << field;
        return *this;
    }
    int32_t flags() {
        int32_t v = 0;
        VondadeviceGetValueLong(&r_, Vonda_DEV_WLAN_FLAGS, 0, &v);
        return v;
    }
    Vonda_DEVICE* get() { return &r_; }

  private:
    Vonda_DEVICE r_;
};

class ConfigureRoad : public Road {
  protected:
    // A VCI connected on the channel as "App"; the lines of the connect taken as seen.
    void connect(Vci& vci, int32_t channel, int32_t number) {
        ASSERT_EQ(VondaToolkitSelectDevice(channel, twoDigits(number).c_str(), 1), 0);
        ASSERT_EQ(VondaToolkitConnect(channel, "App"), 0);
        vci.sent();
    }
    static std::string twoDigits(int32_t n) {
        char text[8];
        std::snprintf(text, sizeof text, "%02d", int(n));
        return text;
    }
    // The selected VCI's LAN address entry as the lists show it.
    static std::pair<std::string, std::string> lanAddress(int32_t channel) {
        VCIStructEx vci{};
        EXPECT_EQ(VondaToolkitGetSelectedVCIEx(channel, &vci), 0);
        std::pair<std::string, std::string> a{
            vci.lan.Address.ipAdress ? vci.lan.Address.ipAdress : "",
            vci.lan.Address.subnetMask ? vci.lan.Address.subnetMask : ""};
        VondaToolkitDeleteVCIStructEx(&vci);
        return a;
    }
};

TEST_F(ConfigureRoad, AFixedLanAddressMovesTheVciAndTheChannelIsLetGo) {
    Vci vci(7, 123456, {{"--drop", "LAN COMMIT"}});
    start();
    connect(vci, 1, 7);
    const std::string moved = testkit::freeLoopbackAddress(4349);
    ASSERT_FALSE(moved.empty());
    Record r;
    r.text(Vonda_DEV_LAN_IP, moved.c_str())
        .text(Vonda_DEV_LAN_MASK, "255.255.0.0")
        .text(Vonda_DEV_LAN_GATEWAY, "127.0.0.1");
    // The VCI drops the connection when it commits; that counts as done.
    EXPECT_EQ(VondaToolkitDeviceConfigure(1, r.get()), 0);
    EXPECT_EQ(r.flags(), 0);
    EXPECT_EQ(vci.sent(),
              (Lines{"CONN GETSTATUS", "SYSTEM GETCASTMODE", "SYSTEM SETCASTMODE 1 10",
                     "LAN SETGATEWAY 0.0.0.0", "LAN SETIPADDR " + moved + "/16",
                     "LAN SETGATEWAY 127.0.0.1", "LAN COMMIT", "CONN RESETSTATUS", "CONN CLOSE"}));
    // The status was reset where the VCI listens now, and the channel was let go there.
    EXPECT_EQ(vci.currentAddress(), moved);
    EXPECT_EQ(connected(1), 0);
    EXPECT_EQ(lanAddress(1), (std::pair<std::string, std::string>{moved, "255.255.0.0"}));
    // The next connection reaches the VCI at its new address.
    EXPECT_EQ(VondaToolkitConnect(1, "App"), 0);
    EXPECT_EQ(vci.sent().front(), "CONN ATTACH " + host() + " App");
}

// Each row on a VCI and channel of its own.
TEST_F(ConfigureRoad, LanSettingsThatSearchTheVciSendLessOrNothing) {
    struct Case {
        const char* name;
        std::function<int32_t(int32_t channel, const char* address)> configure;
        int32_t result;
        Lines lines;
        bool searched;
    } cases[] = {
        // AUTO: no gateway, and the VCI is searched by its serial number 3 s after the commit.
        {"Auto",
         [](int32_t channel, const char*) {
             Record r;
             r.value(Vonda_DEV_LAN_AUTO, 1);
             return VondaToolkitDeviceConfigure(channel, r.get());
         },
         0,
         {"LAN SETGATEWAY 0.0.0.0", "LAN SETIPADDR AUTO", "LAN COMMIT", "CONN RESETSTATUS"},
         true},
        {"Dhcp",
         [](int32_t channel, const char*) {
             return VondaToolkitSetPodVondaLANParameters("dhcp", nullptr, nullptr, channel);
         },
         0,
         {"LAN SETGATEWAY 0.0.0.0", "LAN SETIPADDR DHCP", "LAN COMMIT", "CONN RESETSTATUS"},
         true},
        // A gateway of six characters is no address: the address alone is committed.
        {"ShortGateway",
         [](int32_t channel, const char* address) {
             return VondaToolkitSetPodVondaLANParameters(address, "255.0.0.0", "1.2.3.", channel);
         },
         0,
         {"LAN SETGATEWAY 0.0.0.0", "LAN SETIPADDR @/08", "LAN COMMIT", "CONN RESETSTATUS"},
         false},
        // A host mask leaves no network: nothing is sent.
        {"HostMask",
         [](int32_t channel, const char* address) {
             Record r;
             r.text(Vonda_DEV_LAN_IP, address).text(Vonda_DEV_LAN_MASK, "255.255.255.255");
             return VondaToolkitDeviceConfigure(channel, r.get());
         },
         751,
         {},
         false},
    };
    std::vector<std::unique_ptr<Vci>> vcis;
    for (int i = 0; i < int(std::size(cases)); ++i)
        vcis.push_back(
            std::make_unique<Vci>(i + 1, 300001 + i, VciOptions{{"--drop", "LAN COMMIT"}}));
    start();
    for (int i = 0; i < int(std::size(cases)); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        Vci& vci = *vcis[i];
        const int32_t channel = i + 2;
        connect(vci, channel, i + 1);
        const std::string before = lanAddress(channel).first;
        const std::string moved = testkit::freeLoopbackAddress(4349);
        exporttest::Pauses::seen().clear();
        EXPECT_EQ(c.configure(channel, moved.c_str()), c.result);
        Lines expected;
        for (std::string l : c.lines) {
            if (const size_t at = l.find('@'); at != std::string::npos) l.replace(at, 1, moved);
            expected.push_back(l);
        }
        if (expected.empty()) {
            EXPECT_EQ(configurationLines(vci.sent()), Lines{});
            EXPECT_EQ(connected(channel), 1);
        } else {
            // Committed: the server lets the channel go.
            expected.push_back("CONN CLOSE");
            EXPECT_EQ(configurationLines(vci.sent()), expected);
            EXPECT_EQ(connected(channel), 0);
        }
        const std::vector<uint64_t> pauses = pausesMs();
        EXPECT_EQ(std::count(pauses.begin(), pauses.end(), 3000u), c.searched ? 1 : 0);
        if (c.searched) {
            // The search found the VCI where it was.
            EXPECT_TRUE(vci.waitForRequests(std::to_string(300001 + i), 1));
            EXPECT_EQ(lanAddress(channel).first, before);
        }
    }
}

TEST_F(ConfigureRoad, BothWlanBlocksGoOutAndTheVciIsAttachedAgainAfterItsRestart) {
    // A usable WLAN MAC, and a commit that restarts the VCI's network.
    Vci vci(7, 123456,
            {{"--reply", "WLAN GETMACADDR=>100 020000123456", "--reply",
              "WLAN COMMIT=>180 restarting"}});
    start();
    connect(vci, 1, 7);
    Record r;
    r.value(Vonda_DEV_WLAN_FLAGS, int32_t(VONDA_WLAN_ADHOC_PRESENT | VONDA_WLAN_INFRA_PRESENT))
        .text(Vonda_DEV_ADHOC_IP, "10.1.0.7")
        .text(Vonda_DEV_ADHOC_MASK, "255.255.0.0")
        .text(Vonda_DEV_ADHOC_SSID, "field")
        .value(Vonda_DEV_INFRA_DHCP, 1)
        .text(Vonda_DEV_INFRA_SSID, "garage")
        .text(Vonda_DEV_INFRA_ENCODING, "WPA2-PSK")
        .text(Vonda_DEV_INFRA_KEY, "secret-psk-1");
    EXPECT_EQ(VondaToolkitDeviceConfigure(1, r.get()), 0);
    // Both configurations, the infrastructure one the active mode.
    EXPECT_EQ(uint32_t(r.flags()), uint32_t(VONDA_WLAN_ADHOC_PRESENT | VONDA_WLAN_INFRA_PRESENT |
                                            VONDA_WLAN_INFRA_MODE));
    // The SSIDs go out as hexadecimal text.
    EXPECT_EQ(
        withoutDate(configurationLines(vci.sent())),
        (Lines{"WLAN CLEAR", "WLAN GETMACADDR", "WLAN SETIPADDR ADHOC 10.1.0.7/16",
               // No encoding: a WPA slot without key, and no key selected.
               "WLAN SETWPA2PSK PSKKEY2", "WLAN SELECTKEY ADHOC NONE",
               "WLAN SETESSID ADHOC 6669656C64", "WLAN SETIPADDR INFRASTRUCTURE DHCP",
               "WLAN SETWPA2PSK PSKKEY1 secret-psk-1", "WLAN SELECTKEY INFRASTRUCTURE PSKKEY1",
               "WLAN SETESSID INFRASTRUCTURE 676172616765", "WLAN SETMODE INFRASTRUCTURE",
               "WLAN COMMIT",
               // Back after its restart: attached again, then let go by the server.
               "CONN ATTACH " + host() + " App", "SECURITY AUTH", "SECURITY AUTH", "SECURITY AUTH",
               "CONN SETDATE", "PM GETVOLTAGE VIB BLOCKING", "CONN CLOSE"}));
    const std::vector<uint64_t> pauses = pausesMs();
    EXPECT_NE(std::find(pauses.begin(), pauses.end(), 500u), pauses.end());
    EXPECT_NE(std::find(pauses.begin(), pauses.end(), 10000u), pauses.end());
    EXPECT_EQ(connected(1), 0);
    // The event log names the encoding, never the key.
    const std::string log = RoadWorld::get().eventLog();
    EXPECT_NE(log.find("ConfigWLAN Infra; IP:DHCP ENCODING:WPA SSID:garage"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("secret-psk-1"), std::string::npos);
}

TEST_F(ConfigureRoad, TheLogicalNumberNamesTheConnectedVciAndAVciWithoutWlanTakesNoWlanSettings) {
    Vci vci(7, 123456, {{"--wlan", "off"}});
    start();
    connect(vci, 1, 7);
    auto configure = [](const char* number, const char* name) {
        return VondaToolkitConfigurePodVonda(
            number, name, 1, nullptr, nullptr, nullptr, "garage", "WPA2-PSK", "secret-psk-1",
            nullptr, nullptr, nullptr, "10.1.0.7", "255.255.0.0", nullptr, "field", "", "", 1);
    };
    // The connected VCI is read with its network (its WLAN MAC is all zeros: no WLAN).
    const Lines query = {"CONN GETSTATUS", "LAN GETMACADDR", "LAN GETIPADDR",  "LAN GETGATEWAY",
                         "WLAN GETMODE",   "WLAN GETREGION", "WLAN GETMACADDR"};
    // Another VCI's number: nothing is sent.
    EXPECT_EQ(configure("08", "08"), 917);
    EXPECT_EQ(vci.sent(), query);
    // The number 0 names no VCI: refused before anything goes to the WLAN.
    EXPECT_EQ(configure("07", "0"), 917);
    EXPECT_EQ(configurationLines(vci.sent()), configurationLines(query));
    // Both blocks clear the WLAN first; a VCI without WLAN then takes nothing more.
    EXPECT_EQ(configure("07", "12"), 0);
    EXPECT_EQ(configurationLines(vci.sent()),
              Road::join({configurationLines(query),
                          {"SYSTEM SETNAME 12", "WLAN CLEAR", "WLAN GETMACADDR"}}));
    // The WLAN configuration keeps the channel.
    EXPECT_EQ(connected(1), 1);
    VCIStruct connectedVci{};
    EXPECT_EQ(VondaToolkitGetConnectedVCI(1, &connectedVci), 0);
    EXPECT_STREQ(connectedVci.logicalName, "12");
    VondaToolkitDeleteVCIStruct(&connectedVci);
}

// The library's folder with or without the tester's WLAN tool; its mode in a folder of its own.
class TesterWlanRoad : public ConfigureRoad {
  protected:
    void SetUp() override {
        ConfigureRoad::SetUp();
        setenv("VCI_SIM_DIR", modes_.path().c_str(), 1);
        ::mkdir(library_.file("with").c_str(), 0700);
        ::mkdir(library_.file("without").c_str(), 0700);
        ASSERT_EQ(::symlink(WLANSWITCH_PATH, library_.file("with/wlanswitch").c_str()), 0);
    }
    // With VCI_SIM_DIR set, echo requests are answered by the addresses listed there.
    void answerPings(const Vci& vci) {
        std::ofstream(modes_.file("icmp_hosts")) << vci.address() << "\n";
    }
    void TearDown() override {
        ConfigureRoad::TearDown();
        unsetenv("VCI_SIM_DIR");
    }
    void useFolder(const char* name) {
        tk::TkGetGlobal()->GetConfiguration()->SetModuleDirectory(library_.file(name).c_str());
    }
    static int32_t testerMode() {
        int32_t mode = -1;
        EXPECT_EQ(VondaToolkitGetTesterWLANMode(&mode), 0);
        return mode;
    }
    testkit::CTempDir library_{"tklib_"}, modes_{"tkwlan_"};
};

TEST_F(TesterWlanRoad, TheModeOfVciAndTesterGoesThroughTheToolOfTheLibrarysFolder) {
    // The VCI answers the WLAN commit as it restarts its network.
    Vci vci(7, 123456, {{"--reply", "WLAN COMMIT=>180 restarting"}});
    answerPings(vci);
    start();
    useFolder("with");
    EXPECT_EQ(VondaToolkitSetTesterWLANMode(3), 599);
    EXPECT_EQ(VondaToolkitSetTesterWLANMode(1), 0);
    EXPECT_EQ(testerMode(), 1);

    connect(vci, 5, 7);
    int32_t mode = -1;
    EXPECT_EQ(VondaToolkitGetWLANMode(5, &mode), 0);
    EXPECT_EQ(vci.sent(), Lines{"WLAN GETMODE"});
    // Both: the VCI's mode, committed, then the tester's.
    EXPECT_EQ(VondaToolkitSetWLANMode(2, 5), 0);
    EXPECT_EQ(vci.sent(), (Lines{"WLAN SETMODE INFRASTRUCTURE", "WLAN COMMIT"}));
    EXPECT_EQ(testerMode(), 2);
    EXPECT_EQ(VondaToolkitGetWLANLinkStatus(5, &mode), 999);

    useFolder("without");
    mode = -1;
    EXPECT_EQ(VondaToolkitGetTesterWLANMode(&mode), 720);
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(VondaToolkitSetTesterWLANMode(1), 758);
    EXPECT_EQ(VondaToolkitSetTesterWLANMode(0), 0);
}

// Every display export on a VCI of the family and on a board of another one, which is answered
// 191 without a command: a success.
TEST_F(ConfigureRoad, TheDisplayExportsReachTheVciOfTheFamilyOnly) {
    const std::string picture = files_.file("picture.bin");
    std::ofstream(picture, std::ios::binary) << std::string("\x01\xAB\xFF", 3);
    const std::string symbol(32, 'S');
    struct Case {
        const char* name;
        std::function<int32_t(int32_t channel)> call;
        int32_t result;
        Lines lines;
    } cases[] = {
        {"Symbol",
         [&](int32_t c) { return VondaToolkitDeviceMmiSymbol(c, 2, symbol.c_str()); },
         0,
         {"SYSTEM SHOWSYMBOL 2 " + symbol}},
        {"OlderSymbol",
         [&](int32_t c) { return VondaToolkitDisplaySymbolOnPodVondaLCD(symbol.c_str(), 3, c); },
         0,
         {"SYSTEM SHOWSYMBOL 3 " + symbol}},
        {"Text",
         [](int32_t c) { return VondaToolkitDeviceMmiText(c, 1, "Hello"); },
         0,
         {"SYSTEM SHOWTEXT 1 Hello"}},
        {"OlderText",
         [](int32_t c) { return VondaToolkitDisplayTextOnPodVondaLCD(2, "Hi", c); },
         0,
         {"SYSTEM SHOWTEXT 2 Hi"}},
        {"Clear",
         [](int32_t c) { return VondaToolkitDeviceMmiClear(c); },
         0,
         {"SYSTEM CLEARSCREEN"}},
        {"LedOn",
         [](int32_t c) { return VondaToolkitDeviceMmiLED(c, 2, 5); },
         0,
         {"SYSTEM SETLED 2 ON"}},
        {"LedOff",
         [](int32_t c) { return VondaToolkitSetPodVondaLED(1, 0, c); },
         0,
         {"SYSTEM SETLED 1 OFF"}},
        // The older form takes the duration first.
        {"Buzzer",
         [](int32_t c) { return VondaToolkitSetBuzzer(500, c); },
         0,
         {"SYSTEM SETBUZZER 500"}},
        // A run mode puts the LEDs out first.
        {"LedStatus",
         [](int32_t c) { return VondaToolkitDeviceMmiLedStatus(c, 2); },
         0,
         {"SYSTEM SETLED 0 OFF", "SYSTEM SETLEDRUNMODE 2"}},
        {"Progress",
         [](int32_t c) { return VondaToolkitDeviceMmiProgress(c, 40); },
         0,
         {"SYSTEM SHOWPROGRESSBAR 40"}},
        {"Block",
         [](int32_t c) { return VondaToolkitDeviceMmiBlockDisplay(c, 9); },
         0,
         {"SYSTEM BLOCKDISPLAY 9"}},
        // A picture file goes as its bytes, a hexadecimal text as it is, any other as its bytes.
        {"PictureFile",
         [&](int32_t c) { return VondaToolkitDeviceMmiPicture(c, picture.c_str()); },
         0,
         {"SYSTEM SHOWPICTURE 01ABFF"}},
        {"PictureHex",
         [](int32_t c) { return VondaToolkitDeviceMmiPicture(c, "0A1B"); },
         0,
         {"SYSTEM SHOWPICTURE 0A1B"}},
        {"PictureText",
         [](int32_t c) { return VondaToolkitShowPicture(c, "AZ"); },
         0,
         {"SYSTEM SHOWPICTURE 415A"}},
        // Key reading is not supported: nothing is asked and nothing written.
        {"Keys",
         [](int32_t c) {
             uint32_t keys = 77;
             const int32_t r = VondaToolkitDeviceMmiGetKeys(c, &keys);
             EXPECT_EQ(keys, 77u);
             return r;
         },
         999,
         {}},
    };
    Vci family(3, 300003);
    Vci other(4, 300004, {{}, "100 LAN 04 300004 available V12 26"});
    start();
    connect(family, 3, 3);
    connect(other, 4, 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(3), c.result);
        EXPECT_EQ(family.sent(), c.lines);
        EXPECT_EQ(c.call(4), c.result);
        EXPECT_EQ(other.sent(), Lines{});
    }
}

// VCIs whose self-test reports in their log (simvci's "LOGFILE.001") the result and the errors
// of each row; the test's package "selfDiag" lies in the toolkit's self-test package folder.
class SelftestRoad : public ConfigureRoad {
  protected:
    static constexpr const char* kPackage = "road_selftest.zip";
    void SetUp() override {
        ConfigureRoad::SetUp();
        ASSERT_TRUE(ziptest::writeZip(RoadWorld::get().file(std::string("selftest/") + kPackage),
                                      {{"selftest.ini", "[general]\napplication=selfDiag\n"}}));
    }
    static VciOptions selfTesting(const std::string& log, const char* progress = "PS=40,END") {
        return {{"--selftest-port", "4002", "--selftest", progress, "--selftest-task", "selfDiag",
                 "--selftest-log", log}};
    }
    static bool has(const Lines& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

TEST_F(SelftestRoad, TheSynchronousRunConnectsAsSelfTestRunsThePackageAndLetsGo) {
    struct Case {
        const char* name;
        std::string log;
        int32_t code;
    } cases[] = {
        // A result line needs more than three characters.
        {"Passed", "1 2.0.0\\n2 end\\n3 08\\n5 3 odd\\n", 1},
        {"WithErrors", "1 2.0.0\\n2 end\\n3 08\\n5 6 bad\\n5 7 worse\\n", 3},
        {"Failed", "1 2.0.0\\n2 end\\n3 09\\n", 2},
    };
    std::vector<std::unique_ptr<Vci>> vcis;
    for (int i = 0; i < int(std::size(cases)); ++i)
        vcis.push_back(std::make_unique<Vci>(i + 1, 300001 + i, selfTesting(cases[i].log)));
    start();
    for (int i = 0; i < int(std::size(cases)); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const int32_t channel = i + 2;
        ASSERT_EQ(VondaToolkitSelectDevice(channel, twoDigits(i + 1).c_str(), 1), 0);
        int32_t code = -1;
        // The bare name is found in the package folder.
        EXPECT_EQ(VondaToolkitExecuteSelftestSync(kPackage, channel, &code), 0);
        EXPECT_EQ(code, c.code);
        const Lines lines = vcis[i]->sent();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), "CONN ATTACH " + host() + " SelfTest");
        EXPECT_TRUE(has(lines, "FILE UPLOAD road_selftest.zip"));
        EXPECT_TRUE(has(lines, "UTASK START selfDiag"));
        EXPECT_TRUE(has(lines, "UTASK STOP"));
        EXPECT_EQ(lines.back(), "CONN CLOSE");
        EXPECT_EQ(connected(channel), 0);
        EXPECT_EQ(activeChannel(), -1);
        // The report of the run is written; the disconnect forgets its name.
        bool reported = false;
        const std::string prefix = "Podlink_" + std::to_string(300001 + i) + "_" + twoDigits(i + 1);
        for (const auto& e : std::filesystem::directory_iterator(RoadWorld::get().file("reports")))
            reported = reported || e.path().filename().string().rfind(prefix, 0) == 0;
        EXPECT_TRUE(reported) << prefix;
        char* report = nullptr;
        EXPECT_EQ(VondaToolkitGetLogfile(channel, &report), 0);
        ASSERT_NE(report, nullptr);
        EXPECT_STREQ(report, "");
        VondaToolkitDeleteChar(report);
    }
}

TEST_F(SelftestRoad, AConnectedChannelFollowsTheProgressAndStaysConnected) {
    Vci vci(7, 123456, selfTesting("1 2.0.0\\n2 end\\n3 08\\n5 3 odd\\n"));
    start();
    connect(vci, 1, 7);
    int32_t value = -1;
    EXPECT_EQ(VondaToolkitExecuteSelftest(kPackage, &value, 1), 0);
    EXPECT_EQ(value, 0);
    EXPECT_TRUE(has(vci.sent(), "UTASK START selfDiag"));
    // Running at 40 %, then ended: the result code of its log.
    int32_t progress = -1;
    EXPECT_EQ(VondaToolkitGetSelftestProgress(1, &progress), 0);
    EXPECT_EQ(progress, 40);
    EXPECT_EQ(VondaToolkitGetSelftestProgress(1, &progress), 1);
    EXPECT_EQ(progress, 101);
    int32_t code = -1, errors = -1, warnings = -1;
    EXPECT_EQ(VondaToolkitGetSelftestResult(1, &code, nullptr, &errors, &warnings), 0);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(warnings, 1);
    // The report of the run, named by the VCI.
    char* report = nullptr;
    EXPECT_EQ(VondaToolkitGetLogfile(1, &report), 0);
    ASSERT_NE(report, nullptr);
    const std::filesystem::path written(report);
    VondaToolkitDeleteChar(report);
    EXPECT_TRUE(std::filesystem::exists(written)) << written;
    EXPECT_EQ(written.parent_path(), std::filesystem::path(RoadWorld::get().file("reports")));
    EXPECT_EQ(written.filename().string().rfind("Podlink_123456_07_", 0), 0u) << written;

    EXPECT_EQ(VondaToolkitExecuteSelftestSync(kPackage, 1, &code), 0);
    EXPECT_EQ(code, 1);
    const Lines lines = vci.sent();
    EXPECT_FALSE(has(lines, "CONN CLOSE"));
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("CONN ATTACH", 0) == 0; }),
              0);
    EXPECT_EQ(connected(1), 1);
    EXPECT_EQ(activeChannel(), 1);
}

TEST_F(SelftestRoad, ATestThatNeverEndsIsGivenUpAfter120Polls) {
    Vci vci(7, 123456, selfTesting("1 2.0.0\\n2 end\\n3 08\\n", "PS=40"));
    start();
    ASSERT_EQ(VondaToolkitSelectDevice(1, "07", 1), 0);
    int32_t code = -1;
    EXPECT_EQ(VondaToolkitExecuteSelftestSync(kPackage, 1, &code), 0);
    EXPECT_EQ(code, 5);
    const std::vector<uint64_t> pauses = pausesMs();
    EXPECT_EQ(std::count(pauses.begin(), pauses.end(), 2000u), 120);
    EXPECT_EQ(vci.sent().back(), "CONN CLOSE");
    EXPECT_EQ(connected(1), 0);
}

} // namespace
