// The module manager's merge of DoIP entities into one module per VIN when two threads (an
// identification and an announcement) find the same vehicle at once.
#include "pdudoip/Module_DOIP.h"
#include "pdudoip/RxMessages.h"
#include "pdumodules/ModuleManager.h"
#include "platform/timed_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace pdu {
namespace {

CAnnounceRxMsg announcement(const std::string& vin, int entity) {
    CAnnounceRxMsg a;
    std::memcpy(a.vin, vin.data(), std::min(vin.size(), sizeof a.vin));
    a.logicalAddress = uint16_t(0x1001 + entity);
    a.senderAddress = IpAddressRecord::fromIpv4Text("127.0.0." + std::to_string(10 + entity));
    return a;
}

// The DoIP vehicle modules of one VIN and their entity counts.
std::vector<size_t> vehicleModules(CModuleManager& manager, const std::string& vin) {
    std::vector<size_t> found;
    for (uint32_t slot = 0; slot < manager.moduleCount(); ++slot) {
        const uint32_t hMod = 0x10000000u | CModule_DOIP::kModuleTypeId << 16 | slot;
        auto* m = dynamic_cast<CModule_DOIP*>(manager.getModule(hMod));
        if (m && m->getModuleKind() == CModule_DOIP::kVehicle && m->matchesVIN(vin.c_str()))
            found.push_back(m->entityCount());
    }
    return found;
}

TEST(ModuleManagerDoIPTest, EntitiesOfOneVehicleFoundOnSeveralThreadsAtOnceMakeOneModule) {
    CModuleManager manager("");
    constexpr int kThreads = 6;
    for (int round = 0; round < 30; ++round) {
        char vin[18];
        std::snprintf(vin, sizeof vin, "WRACE%012d", round);
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                const CAnnounceRxMsg a = announcement(vin, t);
                ++ready;
                while (ready.load() < kThreads)
                    std::this_thread::yield();
                manager.updateDoIPModule(a, false);
            });
        for (std::thread& t : threads)
            t.join();
        const std::vector<size_t> modules = vehicleModules(manager, vin);
        ASSERT_EQ(modules.size(), 1u) << "round " << round;
        EXPECT_EQ(modules[0], size_t(kThreads)) << "round " << round;
    }
}

namespace {

// The identification's window, run through the pause hook: the vehicle's first entity answers
// in it, and as the window closes the second entity's announcement goes out on its own thread.
CModuleManager* g_manager = nullptr;
CAnnounceRxMsg g_answer;
std::atomic<bool> g_windowClosed{false};
void identificationWindow(uint64_t) {
    g_manager->onAnnouncement(new CAnnounceRxMsg(g_answer));
    g_windowClosed = true;
}

} // namespace

TEST(ModuleManagerDoIPTest, AnIdentificationAndAnAnnouncementOfOneNewVehicleAtOnceMakeOneModule) {
    CModuleManager manager("");
    g_manager = &manager;
    plat::setPauseHook(identificationWindow);
    for (int round = 0; round < 100; ++round) {
        char vin[18];
        std::snprintf(vin, sizeof vin, "WIDAN%012d", round);
        g_answer = announcement(vin, 0);
        g_windowClosed = false;
        std::thread announcer([&] {
            const CAnnounceRxMsg a = announcement(vin, 1);
            while (!g_windowClosed.load())
                std::this_thread::yield();
            manager.onEntityAnnounced(new CAnnounceRxMsg(a));
        });
        PDU_IO_VEHICLE_ID_REQUEST_DATA request{0, nullptr, 0, 500, 0, nullptr};
        EXPECT_EQ(manager.vehicleIdRequest(request), PDU_STATUS_NOERROR);
        announcer.join();
        const std::vector<size_t> modules = vehicleModules(manager, vin);
        ASSERT_EQ(modules.size(), 1u) << "round " << round;
        EXPECT_EQ(modules[0], 2u) << "round " << round;
    }
    plat::setPauseHook(nullptr);
    g_manager = nullptr;
}

// A later module of another VIN is its own.
TEST(ModuleManagerDoIPTest, ModulesOfTwoVehiclesStaySeparate) {
    CModuleManager manager("");
    EXPECT_TRUE(manager.updateDoIPModule(announcement("WVIN0000000000001", 0), false));
    EXPECT_TRUE(manager.updateDoIPModule(announcement("WVIN0000000000002", 1), false));
    EXPECT_EQ(vehicleModules(manager, "WVIN0000000000001").size(), 1u);
    EXPECT_EQ(vehicleModules(manager, "WVIN0000000000002").size(), 1u);
}

} // namespace
} // namespace pdu
