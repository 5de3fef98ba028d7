// The whole road of the PC engine with the D-PDU API on top: an application loads pduhost.so,
// whose Zephra module finds the Vireo device and starts pdufw_win from its own folder; the
// engine locates and boots the simulated Quasar (dprfw from its boot ROM, on canbusd at
// 500 kbit/s), the module connects, and the application reads the VIN of simecu. python-can
// on canbusd's socketcand front writes down every frame, as a peer the project did not write.
#include "PduHostApi.h"
#include "VehicleTest.h"

#include "testkit/BuiltProgram.h"
#include "testkit/ChildProcess.h"
#include "testkit/LogWait.h"
#include "testkit/LoopbackPort.h"
#include "testkit/TempDir.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace vtest {
namespace {

constexpr const char* kVin = "WVWZZZ1JZ3W386752";

Bytes vinAnswer() {
    Bytes b = {0x62, 0xF1, 0x90};
    b.insert(b.end(), kVin, kVin + 17);
    return b;
}

struct PeerFrame {
    uint32_t id;
    Bytes data;
};

class WinApplicationRoad : public VehicleTest {
  protected:
    // The road, the Windows engine's folder beside pduhost.so, python-can on can0 and the ECU.
    void startWorld(std::vector<std::string> ecu = {}) {
        ASSERT_TRUE(road.startBus({.paced = true, .bitrate = 500000, .socketcand = true}))
            << road.error();
        ecu.insert(ecu.begin(), {"--vin", kVin});
        ASSERT_TRUE(road.startEcuProgram(ecu)) << road.error();
        peerFile_ = road.dir() + "/python_can_frames.txt";
        const int rc = road.startPeer(
            "/usr/bin/python3",
            {SOCKETCAND_PEER, std::to_string(road.socketcandPort()), "can0", peerFile_},
            "peer listening");
        if (rc == 77) GTEST_SKIP() << "python3-can is not installed for /usr/bin/python3";
        ASSERT_EQ(rc, 0) << road.logs();
        std::ofstream(road.dir() + "/icmp_hosts") << "";
        setenv("PDUFW_PORT", std::to_string(testkit::freeLoopbackPort()).c_str(), 1);
        ASSERT_TRUE(host.load(PDUHOST_SO, apiDir.path(), "[Logging]\nLogLevel=DEBUG\n[SETTING]\n"))
            << host.error();
        WinEngineSetup setup;
        setup.folder = apiDir.path() + "/lib";
        ASSERT_TRUE(road.prepareWinEngine(setup)) << road.error();
    }
    void connect() {
        ASSERT_EQ(host.constructAndConnect(&hMod), 0u) << host.apiLog();
        EXPECT_EQ(hMod, 0x10050000u) << "the Zephra module";
        // The booted code measures from now on.
        ASSERT_TRUE(road.quasarScript()->setWords(12600, 12400, 0));
    }
    void TearDown() override {
        if (host.api.Destruct) host.api.Destruct();
        if (HasFailure()) std::fprintf(stderr, "%s\n", host.apiLog().c_str());
        VehicleTest::TearDown();
    }
    std::vector<PeerFrame> peerFrames() {
        std::vector<PeerFrame> frames;
        std::ifstream in(peerFile_);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream s(line);
            double seconds = 0;
            std::string id, data;
            unsigned length = 0;
            if (!(s >> seconds >> id >> length)) continue;
            s >> data;
            PeerFrame f{uint32_t(strtoul(id.c_str(), nullptr, 16)), {}};
            for (size_t i = 0; i + 1 < data.size(); i += 2)
                f.data.push_back(uint8_t(strtoul(data.substr(i, 2).c_str(), nullptr, 16)));
            frames.push_back(f);
        }
        return frames;
    }
    // Waits until python-can saw `n` frames (or 10 s passed).
    std::vector<PeerFrame> peerFramesWhen(size_t n) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::vector<PeerFrame> f = peerFrames();
        while (f.size() < n && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            f = peerFrames();
        }
        return f;
    }
    static std::vector<PduEvent> results(const std::vector<PduEvent>& events) {
        std::vector<PduEvent> out;
        for (const PduEvent& e : events)
            if (e.itemType == PDU_IT_RESULT) out.push_back(e);
        return out;
    }
    static const PduEvent* findError(const std::vector<PduEvent>& events) {
        for (const PduEvent& e : events)
            if (e.itemType == PDU_IT_ERROR) return &e;
        return nullptr;
    }
    uint32_t ioctl(const char* name, uint32_t* value) {
        UNUM32 id = 0;
        host.api.GetObjectId(PDU_OBJT_IO_CTRL, const_cast<char*>(name), &id);
        PDU_DATA_ITEM* out = nullptr;
        const uint32_t r = host.api.IoCtl(hMod, 0xFFFFFFFFu, id, nullptr, &out);
        if (out) {
            if (out->pData) *value = *static_cast<uint32_t*>(out->pData);
            host.api.DestroyItem(reinterpret_cast<PDU_ITEM*>(out));
        }
        return r;
    }

    testkit::CTempDir apiDir{"api_"};
    CPduHost host;
    uint32_t hMod = 0;
    std::string peerFile_;
};

// The application's VIN read: request, flow control and the multi-frame answer on the bus as
// python-can saw them.
TEST_F(WinApplicationRoad, ApplicationReadsTheVinThroughTheZephraModulesEngine) {
    ASSERT_NO_FATAL_FAILURE(startWorld());
    ASSERT_NO_FATAL_FAILURE(connect());
    EXPECT_NE(host.apiLog().find("vireo driver found!"), std::string::npos);
    EXPECT_NE(host.apiLog().find("PQJ started ..."), std::string::npos);
    uint32_t hCll = 0, hCoP = 0;
    ASSERT_EQ(host.openUdsLink(hMod, 0x7E0, 0x7E8, &hCll), 0u);
    ASSERT_EQ(host.startRequest(hMod, hCll, {0x22, 0xF1, 0x90}, &hCoP), 0u);
    const std::vector<PduEvent> ev = host.eventsUntilFinished(hMod, hCll, hCoP);
    const std::vector<PduEvent> rs = results(ev);
    ASSERT_EQ(rs.size(), 1u);
    EXPECT_EQ(rs[0].data, vinAnswer());
    EXPECT_EQ(findError(ev), nullptr);
    const auto frames = peerFramesWhen(5);
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_EQ(frames[0].id, 0x7E0u);
    EXPECT_EQ(Bytes(frames[0].data.begin(), frames[0].data.begin() + 4),
              (Bytes{0x03, 0x22, 0xF1, 0x90}));
    EXPECT_EQ(frames[1].id, 0x7E8u);
    EXPECT_EQ(Bytes(frames[1].data.begin(), frames[1].data.begin() + 5),
              (Bytes{0x10, 0x14, 0x62, 0xF1, 0x90}));
    EXPECT_EQ(frames[2].id, 0x7E0u);
    EXPECT_EQ(frames[2].data[0] >> 4, 3) << "the flow control";
    EXPECT_EQ(frames[3].data[0], 0x21);
    EXPECT_EQ(frames[4].data[0], 0x22);
    // IOCTLs 5 and 14: the battery the booted code reports, the cable of the coding voltages.
    uint32_t value = 0;
    EXPECT_EQ(ioctl("PDU_IOCTL_READ_VBATT", &value), 0u);
    EXPECT_EQ(value, 12600u);
    EXPECT_EQ(ioctl("PDU_IOCTL_GET_CABLE_ID", &value), 0u);
    EXPECT_EQ(value, 8016u);
    EXPECT_EQ(host.api.ModuleDisconnect(hMod), 0u);
}

// The example application of demo/ as a user runs it: plain C, the library loaded by path.
TEST_F(WinApplicationRoad, TheExampleApplicationPrintsTheVin) {
    ASSERT_NO_FATAL_FAILURE(startWorld());
    testkit::CChildProcess app;
    const std::string log = road.dir() + "/pdu_vin_example.log";
    ASSERT_TRUE(app.start(testkit::builtProgram("pdu_vin_example"),
                          {apiDir.path() + "/lib/pduhost.so"}, {}, log));
    EXPECT_EQ(app.wait(60000), 0);
    EXPECT_NE(testkit::readFile(log).find(kVin), std::string::npos) << testkit::readFile(log);
}

// A silent ECU: the application gets its time-out event; a response pending first, then the
// answer.
TEST_F(WinApplicationRoad, SilentEcuTimesOutAndResponsePendingWaitsForTheAnswer) {
    ASSERT_NO_FATAL_FAILURE(startWorld({"--answer", "3101=", "--nrc", "78:2:40:22"}));
    ASSERT_NO_FATAL_FAILURE(connect());
    uint32_t hCll = 0, hCoP = 0;
    ASSERT_EQ(host.openUdsLink(hMod, 0x7E0, 0x7E8, &hCll), 0u);
    ASSERT_EQ(host.startRequest(hMod, hCll, {0x31, 0x01}, &hCoP), 0u);
    std::vector<PduEvent> ev = host.eventsUntilFinished(hMod, hCll, hCoP);
    EXPECT_TRUE(results(ev).empty());
    const PduEvent* err = findError(ev);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->errorCode, uint32_t(PDU_ERR_EVT_RX_TIMEOUT));
    ASSERT_EQ(host.startRequest(hMod, hCll, {0x22, 0xF1, 0x90}, &hCoP), 0u);
    ev = host.eventsUntilFinished(hMod, hCll, hCoP);
    ASSERT_EQ(results(ev).size(), 1u);
    EXPECT_EQ(results(ev)[0].data, vinAnswer());
    EXPECT_EQ(findError(ev), nullptr);
}

} // namespace
} // namespace vtest
