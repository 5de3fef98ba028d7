// The whole road with the D-PDU API on top: an application (this test) loads pduhost.so, which
// reaches pdufw over the engine link; pdufw reaches canbusd through the CAN driver stand-in and
// the simulated ECU answers. The bus is watched by a participant of its own.
#include "PduHostApi.h"
#include "VehicleTest.h"

#include "testkit/TempDir.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace vtest {
namespace {

using canbus::CanFrame;

constexpr const char* kVin = "WVWZZZ1JZ3W386752";

class PduHostRoadTest : public VehicleTest {
  protected:
    // The road, then pduhost.so with a TargetIP line naming the engine's address; the
    // simulated network answers the ping for that address.
    void startWithApi(const std::vector<std::vector<std::string>>& ecus) {
        ASSERT_TRUE(road.startBus()) << road.error();
        for (const auto& args : ecus)
            ASSERT_TRUE(road.startEcuProgram(args)) << road.error();
        ASSERT_TRUE(road.startEngine(false)) << road.error();
        std::ofstream(road.dir() + "/icmp_hosts") << "127.0.0.1\n";
        setenv("VCI_SIM_DIR", road.dir().c_str(), 1);
        setenv("PDUFW_PORT", std::to_string(road.enginePort()).c_str(), 1);
        ASSERT_TRUE(host.load(PDUHOST_SO, apiDir.path(),
                              "[Logging]\nLogLevel=DEBUG\n[SETTING]\nTargetIP1=127.0.0.1,Podlink\n"))
            << host.error();
        ASSERT_EQ(host.constructAndConnect(&hMod), 0u) << host.apiLog();
    }
    void TearDown() override {
        if (hMod != 0) host.api.Destruct();
        if (HasFailure()) std::fprintf(stderr, "%s\n", host.apiLog().c_str());
        VehicleTest::TearDown();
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

    testkit::CTempDir apiDir{"api_"};
    CPduHost host;
    uint32_t hMod = 0;
};

Bytes vinAnswer() {
    Bytes b = {0x62, 0xF1, 0x90};
    b.insert(b.end(), kVin, kVin + 17);
    return b;
}

TEST_F(PduHostRoadTest, VinComesBackThroughTheLibraryAsOneResultAndTheFinishedStatus) {
    startWithApi({{"--vin", kVin}});
    uint32_t hCll = 0, hCoP = 0;
    ASSERT_EQ(host.openUdsLink(hMod, 0x7E0, 0x7E8, &hCll), 0u);
    EXPECT_EQ(hCll >> 28, 2u);
    ASSERT_EQ(host.startRequest(hMod, hCll, {0x22, 0xF1, 0x90}, &hCoP), 0u);
    std::vector<PduEvent> ev = host.eventsUntilFinished(hMod, hCll, hCoP);
    std::vector<PduEvent> rs = results(ev);
    ASSERT_EQ(rs.size(), 1u);
    EXPECT_EQ(rs[0].hCoP, hCoP);
    EXPECT_EQ(rs[0].data, vinAnswer());
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(ev.back().status, uint32_t(PDU_COPST_FINISHED));
    EXPECT_EQ(findError(ev), nullptr);
    EXPECT_EQ(host.api.DestroyComLogicalLink(hMod, hCll), 0u);
}

} // namespace
} // namespace vtest
