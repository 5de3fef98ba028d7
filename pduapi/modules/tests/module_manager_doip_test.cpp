// The module manager's merge of DoIP entities into one module per VIN when two threads (an
// identification and an announcement) find the same vehicle at once.
#include "pdudoip/Module_DOIP.h"
#include "pdudoip/RxMessages.h"
#include "pdumodules/ModuleManager.h"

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
