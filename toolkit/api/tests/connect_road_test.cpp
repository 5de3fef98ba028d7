// Selecting, connecting and releasing network VCIs through the toolkit's exports, against simvci
// processes found by the server's discovery or entered by address: what each VCI receives, the
// keep-alive while a client holds it, the public codes of the connections it refuses, the VCI
// that drops the reservation, the remote VCI the user is asked about, the VCI information read
// with or without a connection, the programs' own channel and the key finder.
#include "road_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

namespace {

using roadtest::Lines;
using roadtest::Road;
using roadtest::RoadWorld;
using roadtest::Vci;
using roadtest::VciOptions;

// What an attach with update check reads of the VCI when it keeps no version file.
Lines versionCheck() {
    return {"FILE CHDIR /_system/update", "FILE LIST VERSION.TXT", "FILE VERSION",
            "FILE LIST VERSION.TXT", "FILE CHDIR /"};
}

Lines handshake() {
    return servertest::handshakeLines();
}

// Answers the remote-device question as told and counts the questions.
class AnsweringUi : public tk::ToolkitUi {
  public:
    int32_t AskRemoteConnect(const tk::RemoteQuestionTexts&) override {
        ++asked;
        return 0;
    }
    void ProgressShow(bool, const std::string&) override {}
    void ProgressSetTitle(const std::string&) override {}
    void ProgressSetStatus(const std::string&) override {}
    void ProgressSetLink(const std::string&, const std::string&) override {}
    void ProgressSetPosition(int32_t, int32_t, int32_t) override {}
    int asked = 0;
};

using ConnectRoad = Road;

TEST_F(ConnectRoad, ConnectAttachesProvesItselfAndKeepsTheVciAliveUntilTheDisconnect) {
    Vci vci(7, 123456);
    ASSERT_FALSE(vci.address().empty());
    start();
    EXPECT_EQ(VondaToolkitSelectDevice(1, "07", 1), 0);
    EXPECT_EQ(VondaToolkitConnect(1, "App"), 0);
    const Lines lines = vci.sent(true);
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[0], "CONN ATTACH " + host() + " App");
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("SECURITY AUTH SEED [0-9A-F]{20}")))
        << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex("SECURITY AUTH KEY [0-9A-F]{20}")))
        << lines[2];
    EXPECT_EQ(lines[3], "SECURITY AUTH RESULT");
    // The VCI's clock: the local time, within a day of the PC's calendar time.
    ASSERT_EQ(lines[4].rfind("CONN SETDATE ", 0), 0u) << lines[4];
    EXPECT_LT(std::labs(std::atol(lines[4].c_str() + 13) - long(std::time(nullptr))), 86400L);
    EXPECT_EQ(
        Lines(lines.begin() + 5, lines.end()),
        Road::join({versionCheck(), {"PM GETVOLTAGE VIB BLOCKING", "SYSTEM SETLANGUAGE en"}}));
    EXPECT_EQ(connected(1), 1);
    EXPECT_EQ(activeChannel(), 1);
    int32_t number = 0, serial = 0, state = 0, medium = -1, autoselected = -1;
    EXPECT_EQ(VondaToolkitGetIconInformation(1, &number, &serial, &state, &medium, &autoselected),
              0);
    EXPECT_EQ(number, 7);
    EXPECT_EQ(serial, 123456);
    EXPECT_EQ(state, 2);
    EXPECT_EQ(medium, 0);

    // The channel's keep-alive thread: every five seconds, each followed by the link status.
    // Its count starts when the connect is done, after the battery check and before the
    // language is set, which may come a good while later on a loaded machine.
    ASSERT_TRUE(vci.waitForCommand("CONN KEEPALIVE", 2, 20000));
    std::vector<uint64_t> at;
    uint64_t connectedAt = 0;
    for (const auto& c : vci.commands()) {
        if (c.line == "PM GETVOLTAGE VIB BLOCKING") connectedAt = c.atMs;
        if (c.line == "CONN KEEPALIVE") at.push_back(c.atMs);
    }
    ASSERT_EQ(at.size(), 2u);
    EXPECT_GE(at[0] - connectedAt, 4990u);
    EXPECT_GE(at[1] - at[0], 4990u);
    EXPECT_LT(at[1] - at[0], 8000u);
    EXPECT_EQ(vci.count("WLAN GETLINKSTATUS"), 2u);

    EXPECT_EQ(VondaToolkitDisconnect(1), 0);
    EXPECT_EQ(vci.sent(), (Lines{"CONN CLOSE"}));
    EXPECT_EQ(connected(1), 0);
    EXPECT_EQ(activeChannel(), -1);
}

// Each VCI on a channel of its own: the lines it received and the public code.
TEST_F(ConnectRoad, ConnectionsTheVciRefusesOrCutsShort) {
    const std::string keys = files_.file("other.keys");
    std::ofstream(keys) << "InitialWords=01234567 89ABCDEF FEDCBA98 76543210 0F1E2D3C\n";
    const std::string app = " " + host() + " App";
    struct Case {
        const char* name;
        VciOptions options;
        bool reattach;
        int32_t result;
        Lines lines;
        std::vector<uint64_t> pauses;
        const char* event;
    } cases[] = {
        // Held by another tester: three attempts 250 ms apart, then "may not be used".
        {"InUse",
         {{"--reply", "CONN ATTACH" + app + "=>210 in use"}},
         false,
         533,
         {"CONN ATTACH" + app, "CONN ATTACH" + app, "CONN ATTACH" + app},
         {250, 250, 250},
         nullptr},
        // Another key file on the VCI: the handshake fails and the connection is closed.
        {"OtherKeys",
         {{"--auth-keys", keys}},
         false,
         780,
         Road::join({{"CONN ATTACH" + app}, handshake(), {"CONN CLOSE"}}),
         {},
         nullptr},
        // A board of family 43 proves nothing and is neither checked nor given a language.
        {"Family43",
         {{}, "100 LAN 03 300003 available V12 43"},
         false,
         0,
         {"CONN ATTACH" + app, "CONN SETDATE"},
         {},
         nullptr},
        // A reattach keeps the VCI's clock and skips the update check and the language.
        {"Reattach",
         {},
         true,
         0,
         Road::join({{"CONN REATTACH" + app}, handshake(), {"PM GETVOLTAGE VIB BLOCKING"}}),
         {},
         nullptr},
        // A low battery is only written down.
        {"LowBattery",
         {{"--voltage", "VIB=6499"}},
         false,
         0,
         Road::join({{"CONN ATTACH" + app},
                     handshake(),
                     {"CONN SETDATE"},
                     versionCheck(),
                     {"PM GETVOLTAGE VIB BLOCKING", "SYSTEM SETLANGUAGE en"}}),
         {},
         "Voltage;Voltage of akku is 6499 mV (is to low)"},
    };
    std::vector<std::unique_ptr<Vci>> vcis;
    for (int i = 0; i < int(std::size(cases)); ++i)
        vcis.push_back(std::make_unique<Vci>(i + 1, 300001 + i, cases[i].options));
    start();
    for (int i = 0; i < int(std::size(cases)); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const int32_t channel = i + 2;
        ASSERT_EQ(VondaToolkitSelectDevice(channel, std::to_string(300001 + i).c_str(), 1), 0);
        exporttest::Pauses::seen().clear();
        EXPECT_EQ(c.reattach ? VondaToolkitReconnect(channel, "App")
                             : VondaToolkitConnect(channel, "App"),
                  c.result);
        EXPECT_EQ(withoutDate(vcis[i]->sent()), c.lines);
        EXPECT_EQ(pausesMs(), c.pauses);
        EXPECT_EQ(connected(channel), c.result == 0 ? 1 : 0);
        if (c.event) {
            EXPECT_NE(RoadWorld::get().eventLog().find(c.event), std::string::npos);
        }
        if (c.result == 0) {
            EXPECT_EQ(VondaToolkitDisconnect(channel), 0);
            EXPECT_EQ(vcis[i]->sent(), (Lines{"CONN CLOSE"}));
        }
    }
}

TEST_F(ConnectRoad, AVciThatShowsItselfAvailableWhileConnectedIsLetGoAtOnce) {
    // simvci announces the state of its welcome line, "available", also while it is held.
    Vci vci(7, 123456);
    start();
    ASSERT_EQ(VondaToolkitSelectDevice(1, "07", 1), 0);
    ASSERT_EQ(VondaToolkitConnect(1, "App"), 0);
    vci.sent();
    // The first answer after the connect is not taken: it may still show the old state.
    for (int pass = 0; pass < 2; ++pass) {
        Vonda_DEVICE** list = nullptr;
        EXPECT_EQ(VondaToolkitGetDeviceList(1, &list), 0);
        VondadeviceDeleteArray(&list);
        EXPECT_EQ(connected(1), pass == 0 ? 1 : 0) << pass;
    }
    // Released without "CONN CLOSE": the connection is simply cut.
    EXPECT_TRUE(vci.waitForLine("closed by the client"));
    EXPECT_EQ(vci.sent(), Lines{});
    EXPECT_EQ(vci.count("CONN CLOSE"), 0u);
}

TEST_F(ConnectRoad, ARemoteVciIsConnectedOnlyWhenTheUserDoesNotDecline) {
    // Reached by its address only: it answers no discovery.
    Vci vci(8, 345678, {{}, "", false});
    start();
    ASSERT_EQ(VondaToolkitSetRemoteDevice("345678", vci.address().c_str(), "Workshop", 1), 0);
    // Its record was asked of the VCI itself.
    EXPECT_EQ(vci.sent().front(), "CONN GETMCINFO");
    ASSERT_EQ(VondaToolkitSelectDevice(2, "345678", 1), 0);

    AnsweringUi declining;
    tk::TkSetToolkitUi(&declining);
    EXPECT_EQ(VondaToolkitConnect(2, "App"), 533);
    EXPECT_EQ(declining.asked, 1);
    EXPECT_EQ(vci.count("CONN ATTACH " + host() + " App"), 0u);
    EXPECT_EQ(activeChannel(), -1);

    // Nobody answers the question of the headless library: after 75 ticks of 200 ms it goes on.
    tk::TkSetToolkitUi(nullptr);
    exporttest::Pauses::seen().clear();
    EXPECT_EQ(VondaToolkitConnect(2, "App"), 0);
    const std::vector<uint64_t> pauses = pausesMs();
    EXPECT_EQ(std::count(pauses.begin(), pauses.end(), 200u), 75);
    EXPECT_EQ(vci.sent().front(), "CONN ATTACH " + host() + " App");
    EXPECT_EQ(activeChannel(), 2);
}

TEST_F(ConnectRoad, VciInformationWithoutAConnectionOrConnectedAsTheServer) {
    Vci found(7, 123456);
    Vci remote(8, 345678, {{}, "", false});
    remote.putFile("/_system/update", "VERSION.TXT", "appl:x:2:1:0\n");
    start();
    ASSERT_EQ(VondaToolkitSetRemoteDevice("345678", remote.address().c_str(), "Workshop", 1), 0);
    remote.sent();
    found.sent();
    struct Info {
        int32_t result;
        std::string serial;
        size_t software;
    };
    auto info = [](int32_t number, int32_t mode) {
        VCIStructEx record{};
        SoftwareInfo** software = nullptr;
        Info i{VondaToolkitGetVciInfo(number, mode, &record, &software),
               record.serialNumber ? record.serialNumber : "", 0};
        for (SoftwareInfo** p = software; p && *p; ++p)
            ++i.software;
        VondaToolkitDeleteArrayOfSoftwareInfo(&software);
        VondaToolkitDeleteVCIStructEx(&record);
        return i;
    };

    // A VCI that answers discovery's information request: its record, nothing connected.
    Info i = info(123456, 1);
    EXPECT_EQ(i.result, 0);
    EXPECT_EQ(i.serial, "123456");
    EXPECT_EQ(i.software, 0u);
    EXPECT_EQ(found.sent(), Lines{});

    // The remote VCI answers no such request: without leave to connect there is nothing.
    EXPECT_EQ(info(345678, 1).result, 531);
    EXPECT_EQ(remote.sent(), Lines{});

    // With it, the server connects as itself, reads the software list and lets go.
    i = info(345678, 3);
    EXPECT_EQ(i.result, 0);
    EXPECT_EQ(i.serial, "345678");
    EXPECT_GT(i.software, 0u);
    const Lines lines = remote.sent();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "CONN ATTACH " + host() + " vxserver");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "SYSTEM GETHWINFO"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "PM GETVOLTAGE OBD16 BLOCKING"), lines.end());
    EXPECT_EQ(lines.back(), "CONN CLOSE");
    EXPECT_EQ(connected(1), 0);
}

TEST_F(ConnectRoad, TheProgramsChannelConnectsWithoutUpdateCheckLanguageOrPoolStamp) {
    Vci vci(7, 123456);
    start();
    ASSERT_EQ(VondaToolkitSelectDevice(19, "07", 1), 0);
    const std::string pool = RoadWorld::get().file("toolkit_devices.ini");
    auto poolText = [&] {
        std::ifstream in(pool);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    const std::string before = poolText();
    // The server's record of each connection it refused.
    auto refusals = [] {
        const std::string log = RoadWorld::get().eventLog();
        size_t n = 0;
        for (size_t at = log.find(";Connection;failed"); at != std::string::npos;
             at = log.find(";Connection;failed", at + 1))
            ++n;
        return n;
    };
    const size_t refusedBefore = refusals();
    EXPECT_EQ(VondaToolkitConnect(19, "vxadmin"), 0);
    EXPECT_EQ(withoutDate(vci.sent()),
              Road::join({{"CONN ATTACH " + host() + " vxadmin"},
                          handshake(),
                          {"CONN SETDATE", "PM GETVOLTAGE VIB BLOCKING"}}));
    EXPECT_EQ(poolText(), before);
    // Connected already: refused, and the event log says so.
    EXPECT_EQ(VondaToolkitConnect(19, "vxadmin"), 501);
    EXPECT_EQ(vci.sent(), Lines{});
    EXPECT_EQ(refusals(), refusedBefore + 1);
    EXPECT_EQ(VondaToolkitDisconnect(19), 0);

    // A client's channel stamps the VCI's last use into the pool.
    ASSERT_EQ(VondaToolkitSelectDevice(1, "07", 1), 0);
    EXPECT_EQ(VondaToolkitConnect(1, "App"), 0);
    EXPECT_NE(poolText(), before);
    EXPECT_NE(poolText().find("123456"), std::string::npos);
}

TEST_F(ConnectRoad, TheKeyFinderRunsOnTheSelectedVciAndTheIconShowsItAvailable) {
    Vci vci(7, 123456);
    start();
    int32_t number = 0, serial = 0, state = -1, medium = -1, autoselected = -1;
    // A channel without a VCI.
    EXPECT_EQ(VondaToolkitGetIconInformation(5, &number, &serial, &state, &medium, &autoselected),
              0);
    EXPECT_EQ(number, -1);
    EXPECT_EQ(serial, 0);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(medium, 0);
    // No selected serial number: the key finder is not started.
    EXPECT_EQ(VondaToolkitKeyFinder(5), 531);
    ASSERT_EQ(VondaToolkitSelectDevice(5, "07", 1), 0);
    EXPECT_EQ(VondaToolkitGetIconInformation(5, &number, &serial, &state, &medium, &autoselected),
              0);
    EXPECT_EQ(number, 7);
    EXPECT_EQ(serial, 123456);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(autoselected, 0);

    EXPECT_EQ(VondaToolkitKeyFinder(5), 0);
    const Lines lines = vci.sent();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().rfind("MACRO KEYFINDER", 0), 0u) << lines.front();
    EXPECT_EQ(connected(5), 0);
}

} // namespace
