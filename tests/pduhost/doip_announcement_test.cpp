// Vehicle announcements through pduhost.so: a simdoip entity that announces itself once it
// runs, sent to the tester's listening port (a free one from the settings, bound to
// 127.0.0.1 like every socket of the tester), becomes a DoIP
// module or joins the module of its VIN, and the module list shows it.
#include "DoipRoad.h"
#include "Occurrences.h"

#include <testkit/ChildProcess.h>

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>

namespace vtest {
namespace {

class DoipAnnouncementTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(road.setUp(PDUHOST_SO)) << road.error; }
    void TearDown() override {
        // The entities end cleanly (the sanitizer build ends a faulty one with an error).
        for (size_t i = 0; i < 3; ++i)
            EXPECT_TRUE(road.stopEntity(i)) << "entity " << i;
        if (HasFailure()) std::fprintf(stderr, "%s\n", road.host.apiLog().c_str());
    }
    // An entity that announces itself once, right after it starts.
    bool startAnnouncing(const std::string& address, uint16_t logical) {
        return road.startEntity({address,
                                 logical,
                                 {"--announce-to", tester, "--announce-port",
                                  std::to_string(road.listenerPort), "--announce-at-start", "1"}});
    }
    // The system events until the module list changed (empty when it did not within 5 s).
    std::vector<PduEvent> untilListChanged() {
        std::vector<PduEvent> all;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < end) {
            for (PduEvent& e : road.systemEvents()) {
                const bool changed =
                    e.itemType == PDU_IT_INFO && e.errorCode == uint32_t(PDU_INFO_MODULE_LIST_CHG);
                all.push_back(e);
                if (changed) return all;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return {};
    }
    // Waits until the tester logged one more valid announcement than `before`.
    bool untilReceived(size_t before) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < end) {
            if (occurrences(road.host.apiLog(), "UDP : Valid Response Received") > before)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // The additional info of the one DoIP module, once it is checked to be this vehicle's.
    std::string onlyVehicle() {
        std::vector<std::string> names, infos;
        const auto modules = road.doipModules(&names, &infos);
        if (modules.size() != 1) {
            ADD_FAILURE() << modules.size() << " DoIP modules";
            return {};
        }
        EXPECT_EQ(modules[0].hMod & 0xFFFF0000u, 0x10040000u);
        EXPECT_EQ(modules[0].ModuleStatus, PDU_MODST_AVAIL);
        EXPECT_EQ(names[0], std::string("Type='MVCI_ISO_13400_DoIP_Vehicle' VIN='") + kVin + "'");
        return infos[0];
    }

    CDoipRoad road;
    const std::string tester = CDoipRoad::kTesterAddress;
};

TEST_F(DoipAnnouncementTest,
       AnnouncingEntitiesMakeOrUpdateTheModuleOfTheirVinAndRepeatsChangeNothing) {
    // The first identification opens the tester's sockets; nobody answers this one.
    ASSERT_EQ(road.identify({"127.0.0.191"}, 0), 0u);
    EXPECT_TRUE(road.doipModules().empty());
    // Both socket sets use the one adapter of the settings, and nothing was sent elsewhere.
    const std::string log = road.host.apiLog();
    EXPECT_EQ(occurrences(log, "InitBroadcastAddress Adapter-IP 127.0.0.1, Mask 255.0.0.0, "
                               "Broadcast 127.255.255.255"),
              2u)
        << log;
    EXPECT_EQ(occurrences(log, "InitBroadcastAddress"), 2u);
    EXPECT_EQ(occurrences(log, "NIC:127.0.0.1 "), occurrences(log, "NIC:")) << log;

    ASSERT_TRUE(startAnnouncing("127.0.0.191", 0x1001)) << road.error;
    ASSERT_FALSE(untilListChanged().empty()) << "no module list change after the announcement";
    std::string info = onlyVehicle();
    EXPECT_EQ(info.rfind("Count='1' LA0='0x1001' IP0='127.0.0.191' EID0='", 0), 0u) << info;

    // A second entity of the same vehicle joins that module.
    ASSERT_TRUE(startAnnouncing("127.0.0.192", 0x1010)) << road.error;
    ASSERT_FALSE(untilListChanged().empty());
    info = onlyVehicle();
    EXPECT_EQ(info.rfind("Count='2' LA0='0x1001' IP0='127.0.0.191'", 0), 0u) << info;
    EXPECT_NE(info.find("LA1='0x1010' IP1='127.0.0.192' EID1='"), std::string::npos) << info;

    // The first one announcing again is the same entity: nothing changes, no event.
    const size_t received = occurrences(road.host.apiLog(), "UDP : Valid Response Received");
    ASSERT_EQ(kill(road.entity(0).pid(), SIGUSR1), 0);
    ASSERT_TRUE(untilReceived(received));
    EXPECT_TRUE(road.systemEvents().empty());
    info = onlyVehicle();
    EXPECT_EQ(info.rfind("Count='2'", 0), 0u) << info;

    // An entity that comes back at the same address with another logical address replaces
    // the one it was.
    ASSERT_TRUE(road.stopEntity(0));
    ASSERT_TRUE(startAnnouncing("127.0.0.191", 0x1002)) << road.error;
    ASSERT_FALSE(untilListChanged().empty());
    info = onlyVehicle();
    EXPECT_EQ(info.rfind("Count='2' LA0='0x1002' IP0='127.0.0.191'", 0), 0u) << info;
    EXPECT_EQ(info.find("0x1001"), std::string::npos) << info;

    // On the wire, decoded by tshark: both announcements of the first entity went to the
    // tester's listening port.
    const std::string port = std::to_string(road.listenerPort);
    const std::string out = testkit::runForOutput(
        {"/usr/bin/tshark", "-r", road.pcapOf(0), "-d", "udp.port==" + port + ",doip", "-Y",
         "udp.dstport==" + port, "-T", "fields", "-e", "doip.type", "-e", "doip.vin", "-e",
         "doip.logical_address"});
    EXPECT_EQ(occurrences(out, std::string("0x0004\t") + kVin + "\t0x1001"), 2u) << out;
}

} // namespace
} // namespace vtest
