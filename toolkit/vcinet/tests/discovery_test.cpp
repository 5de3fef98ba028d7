// Discovery against simvci processes on loopback addresses: multicast joined on the loopback
// interface, broadcast to 127.255.255.255, every port from the settings (free ports below 10000).
#include "simvci_fixture.h"

#include "net_seams.h"

#include <testkit/LoopbackPort.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <sys/socket.h>

namespace podlink_test {
namespace {

uint16_t freeLowPort(std::set<uint16_t>& taken) {
    return testkit::freeUdpPortBelow10000(taken);
}

class Discovery : public AgainstSimVci {
  protected:
    void SetUp() override {
        AgainstSimVci::SetUp();
        // Answers arrive in real time: the windows run on the real clock.
        plat::setMonoUsSource(nullptr);
        plat::setPauseHook(nullptr);
        std::set<uint16_t> taken;
        for (uint16_t& p : ports_)
            p = freeLowPort(taken);
        settings_ = "[MULTICAST]\nLAN_IP=127.0.0.1\nPORT_LAN_SEND=" + port(0) +
                    "\nPORT_LAN_RECV=" + port(0) + "\nPORT_WLAN_SEND=" + port(1) +
                    "\nPORT_WLAN_RECV=" + port(1) + "\n[BROADCAST]\nLAN_IP=127.0.0.1\n" +
                    "PORT_LAN_SEND=" + port(2) + "\nPORT_WLAN_SEND=" + port(3) +
                    "\nPORT_LAN_RECV=" + port(4) + "\nPORT_WLAN_RECV=" + port(5) + "\n";
        writeSettings(settings_);
    }
    std::string port(int i) const { return std::to_string(ports_[i]); }
    std::string portList() const {
        std::string s;
        for (int i = 0; i < 6; ++i)
            s += (i ? "," : "") + port(i);
        return s;
    }
    // A simvci answering discovery with the welcome's number and serial.
    std::unique_ptr<SimVci> vci(int number, const std::string& serial,
                                std::vector<std::string> more = {}) {
        char welcome[64];
        std::snprintf(welcome, sizeof welcome, "100 LAN %02d %s available V12 40", number,
                      serial.c_str());
        std::vector<std::string> args = {"--welcome", welcome, "--discovery-ports", portList()};
        args.insert(args.end(), more.begin(), more.end());
        auto v = std::make_unique<SimVci>(args);
        EXPECT_FALSE(v->address().empty());
        return v;
    }
    std::vector<VciDeviceAnswer> search(int32_t filter, int32_t flags, int32_t room = 20,
                                        int32_t* result = nullptr) {
        std::vector<VciDeviceAnswer> a(static_cast<size_t>(room));
        const int32_t n = vciMulticastSearch(filter, 1, a.data(), room, nullptr, nullptr, flags);
        if (result) *result = n;
        a.resize(size_t(std::max(n, 0)));
        return a;
    }
    uint16_t ports_[6] = {};
    std::string settings_;
};

TEST_F(Discovery, ThreeVcisComeBackInNumberOrderByBothWays) {
    auto v3 = vci(3, "100003"), v1 = vci(1, "100001"), v2 = vci(2, "100002");
    const std::vector<VciDeviceAnswer> a = search(255, 0x11);
    std::vector<int> numbers;
    std::map<int, std::set<uint32_t>> ways;
    for (const VciDeviceAnswer& r : a) {
        numbers.push_back(r.number);
        ways[r.number].insert(r.flags & 0xF000);
        EXPECT_EQ(r.boardCode, 40);
        EXPECT_STREQ(r.interfaceAddress, "127.0.0.1");
    }
    // Only neighbours merge: how many records of a VCI stay depends on the order its answers
    // came in, but the order is by number. Every VCI hears the multicast request; a datagram to
    // 127.255.255.255 is a local unicast on Linux and reaches one of the listeners only.
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
    ASSERT_EQ(ways.size(), 3u);
    size_t broadcast = 0;
    for (const auto& [number, w] : ways) {
        EXPECT_TRUE(w.count(0x5000)) << number;
        broadcast += w.count(0x9000);
    }
    EXPECT_GE(broadcast, 1u);
    EXPECT_STREQ(a[0].address, v1->address().c_str());
}

TEST_F(Discovery, BroadcastAloneHearsBothChannels) {
    auto v = vci(8, "100008");
    const std::vector<VciDeviceAnswer> a = search(255, 0x10);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].discoveryMedium + a[1].discoveryMedium, 3);
    EXPECT_EQ(a[0].flags & 0xF000, 0x9000u);
    EXPECT_EQ(a[0].byMulticast, 0);
}

TEST_F(Discovery, BothChannelsGiveTwoRecordsAndARepeatOnOneGivesNone) {
    auto v = vci(4, "100004", {"--discovery-repeat", "2"});
    const std::vector<VciDeviceAnswer> a = search(255, 0x01);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].discoveryMedium + a[1].discoveryMedium, 3);
    EXPECT_EQ(a[0].byMulticast, 1);
    EXPECT_EQ(a[0].flags & 0xF000, 0x5000u);
}

TEST_F(Discovery, SerialFilterGoesOutAsSixDigitsAndTakesThatVciOnly) {
    auto a1 = vci(5, "023456"), a2 = vci(6, "654321");
    const std::vector<VciDeviceAnswer> a = search(23456, 0x01);
    // The first accepted answer ends the window: one or both channels.
    ASSERT_GE(a.size(), 1u);
    for (const VciDeviceAnswer& r : a)
        EXPECT_STREQ(r.serial, "023456");
    EXPECT_TRUE(a1->waitForLogPart(" 023456"));
}

TEST_F(Discovery, MoreAnswersThanRoomGiveNothing) {
    auto v1 = vci(1, "100001"), v2 = vci(2, "100002");
    int32_t n = -1;
    search(255, 0x01, 3, &n);
    EXPECT_EQ(n, 0);
}

// A VCI that floods the search with answers of VCIs that do not exist: the search keeps the
// answers found first, up to its bound, and so the VCI that answered first.
TEST_F(Discovery, AFloodOfAnswersKeepsTheVcisFoundFirst) {
    std::string text = settings_;
    text.replace(text.find("[MULTICAST]\n"), 12, "[MULTICAST]\nMAXANSWERS=6\n");
    writeSettings(text);
    auto v = vci(1, "100001", {"--discovery-flood", "20000"});
    const std::vector<VciDeviceAnswer> a = search(255, 0x01, 10);
    ASSERT_FALSE(a.empty());
    EXPECT_LE(a.size(), 6u);
    bool real = false;
    for (const VciDeviceAnswer& r : a)
        real = real || std::strcmp(r.serial, "100001") == 0;
    EXPECT_TRUE(real);
}

TEST_F(Discovery, ConnectByNumberNeedsAUniqueVciAndBySerialFindsIt) {
    auto a = vci(5, "100051"), b = vci(5, "100052");
    VciHandle byNumber = vciDataInit();
    handles_.push_back(byNumber);
    ASSERT_EQ(vciDataSetColorNumber(byNumber, 5), 0);
    EXPECT_EQ(vciSystemCheckConnectionCount(byNumber, 1), -1);
    EXPECT_EQ(vciDataGetResponseCode(byNumber), 305);

    VciHandle bySerial = vciDataInit();
    handles_.push_back(bySerial);
    ASSERT_EQ(vciDataSetSerialNumber(bySerial, "100052"), 0);
    echo_.answer(b->address());
    EXPECT_EQ(vciSystemCheckConnectionCount(bySerial, 1), 0);
    char address[16];
    vciDataGetVciIpAddress(bySerial, address, sizeof address);
    EXPECT_EQ(address, b->address());
    char serial[7];
    EXPECT_EQ(vciDataGetConnectedSerialNumber(bySerial, serial), 0);
    EXPECT_STREQ(serial, "100052");
}

// One VCI answers the search of a connect by number on every channel and way it hears (here
// four records, all of one serial number): the connect takes it, while two VCIs of one number
// stay a guess (above). Only exactly one answer would never connect such a VCI by number.
TEST_F(Discovery, ConnectByNumberTakesOneVciThatAnswersOnBothChannels) {
    auto v = vci(5, "100051");
    const std::vector<VciDeviceAnswer> all = search(5, 0x33, 6);
    ASSERT_GE(all.size(), 2u);
    for (const VciDeviceAnswer& r : all)
        EXPECT_STREQ(r.serial, "100051");
    VciHandle byNumber = vciDataInit();
    handles_.push_back(byNumber);
    ASSERT_EQ(vciDataSetColorNumber(byNumber, 5), 0);
    echo_.answer(v->address());
    EXPECT_EQ(vciSystemCheckConnectionCount(byNumber, 1), 0);
    char address[16];
    vciDataGetVciIpAddress(byNumber, address, sizeof address);
    EXPECT_EQ(address, v->address());
}

TEST_F(Discovery, ReplyPrefixGoesOutAndComesBack) {
    auto v = vci(9, "100009");
    for (const char* prefix : {"5", "1"}) {
        std::string text = settings_;
        text.insert(text.find('\n') + 1, std::string("REPLY=") + prefix + "\n");
        writeSettings(text);
        const std::vector<VciDeviceAnswer> a = search(9, 0x01);
        ASSERT_GE(a.size(), 1u) << prefix;
        EXPECT_STREQ(a[0].serial, "100009");
        EXPECT_TRUE(v->waitForLogPart(std::string("WHO-IS ") + (*prefix == '1' ? "1" : "05")))
            << prefix;
    }
}

TEST_F(Discovery, InformationModeFillsTheBuffer) {
    auto v = vci(3, "100003");
    char info[128] = "x";
    EXPECT_EQ(vciMulticastInfo(100003, 1, info, sizeof info, nullptr, nullptr, "LWV", 0x01), 1);
    EXPECT_EQ(std::string(info), "L#" + v->address() + "#W#none#V#simvci");
    EXPECT_TRUE(v->waitForLogPart("100003 LWV"));
    // Both ways answer; too small a buffer takes nothing.
    EXPECT_EQ(vciMulticastInfo(100003, 1, info, sizeof info, nullptr, nullptr, "L", 0x11), 2);
    EXPECT_EQ(vciMulticastInfo(100003, 1, info, 8, nullptr, nullptr, "L", 0x01), 0);
    EXPECT_EQ(vciMulticastInfo(100004, 1, info, sizeof info, nullptr, nullptr, "L", 0x01), 0);
}

TEST_F(Discovery, ObserverHearsTheAnswersToAnotherSearch) {
    EXPECT_EQ(vciMbcObserverInit(255, nullptr, nullptr, 0x11), nullptr);
    EXPECT_EQ(vciMbcObserverInit(255, nullptr, nullptr, 0), nullptr);
    VciDiscoveryContext* observer = vciMbcObserverInit(255, nullptr, nullptr, 0x01);
    ASSERT_NE(observer, nullptr);
    auto v = vci(6, "100006");
    for (int round = 0; round < 2; ++round) {
        // The observer keeps its sockets between its windows: what is heard meanwhile waits
        // for the next one.
        search(255, 0x01);
        std::vector<VciDeviceAnswer> heard(10);
        const int32_t n = vciMbcObserverWait(observer, heard.data(), int32_t(heard.size()));
        ASSERT_GE(n, 1) << round;
        EXPECT_EQ(heard[0].number, 6);
        EXPECT_EQ(heard[0].flags & 0xF000, 0x6000u);
    }
    // Other interfaces mean new sockets; none to be had gives -1 at once.
    writeSettings("[MULTICAST]\nLAN_IP=192.0.2.1\n");
    VciDeviceAnswer one[1];
    EXPECT_EQ(vciMbcObserverWait(observer, one, 1), -1);
    vciMbcObserverExit(observer);
    vciMbcDeinit(vciMbcInit());
    vciMbcDeinit(nullptr);
}

TEST_F(Discovery, NoMulticastOnAnInterfaceOutsideLoopback) {
    auto v = vci(7, "100007");
    writeSettings("[MULTICAST]\nLAN_IP=192.0.2.1\nPORT_LAN_SEND=" + port(0) + "\n");
    int32_t n = -1;
    search(255, 0x01, 10, &n);
    EXPECT_EQ(n, 0);
}

// After LAN COMMIT the VCI restarts at its new address and answers discovery from there.
TEST_F(Discovery, AfterLanCommitTheAnswerNamesTheNewAddress) {
    auto v = vci(9, "100009");
    VciHandle h = handleFor(v->address());
    ASSERT_EQ(vciSystemCheckConnectionCount(h, 1), 0);
    std::mt19937 rng(std::random_device{}());
    const std::string target = "127." + std::to_string(rng() % 200 + 30) + "." +
                               std::to_string(rng() % 250 + 1) + "." +
                               std::to_string(rng() % 250 + 1);
    ASSERT_EQ(vciLanSetIpAddr(h, (target + "/16").c_str()), 0);
    EXPECT_EQ(vciLanCommit(h), 0); // unanswered: 180
    ASSERT_TRUE(v->waitForLogPart("simvci ready address=" + target + " "));
    const std::vector<VciDeviceAnswer> a = search(9, 0x01);
    ASSERT_GE(a.size(), 1u);
    EXPECT_STREQ(a[0].address, target.c_str());
}

// With ANALYSE LOGMBCASTS on, the VCI logs every request it hears with its channel.
TEST_F(Discovery, LoggedRequestsCarryTheirChannel) {
    auto v = vci(10, "100010");
    VciHandle h = handleFor(v->address());
    ASSERT_EQ(vciSystemCheckConnectionCount(h, 1), 0);
    ASSERT_EQ(vciAnalyseMbCast(h, 1), 0);
    search(100010, 0x01);
    // The requests reach the VCI on its own thread: read the log until both are in.
    std::string text;
    for (int i = 0; i < 500 && std::count(text.begin(), text.end(), '\n') < 2; ++i) {
        char* log = nullptr;
        vciFileDownloadBuffer(h, "/_system/log/MBCast.log", &log);
        text = log ? log : "";
        vciBufferFree(log);
    }
    ASSERT_EQ(vciAnalyseMbCast(h, 0), 0);
    EXPECT_NE(text.find("MC LAN: "), std::string::npos) << text;
    EXPECT_NE(text.find("MC WLAN: "), std::string::npos) << text;
    EXPECT_EQ(text.find("BC "), std::string::npos) << text;
}

} // namespace
} // namespace podlink_test
