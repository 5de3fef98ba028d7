// The fixture of the vehicle tests: one road per test, taken down in TearDown however the test
// ended, with every process's log in the output when something failed.
#pragma once
#include "VehicleRoad.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <string>
#include <vector>

namespace vtest {

class VehicleTest : public ::testing::Test {
  protected:
    void TearDown() override {
        std::string logs = road.logs();
        std::string unclean = road.stop();
        EXPECT_EQ(unclean, "") << "every process ends cleanly on SIGTERM";
        if (HasFailure()) std::fprintf(stderr, "%s\n", logs.c_str());
    }

    // The bus, the ECU programs (one argument list each) and the engine, in that order, so
    // that every ECU listens before the first request.
    void startRoad(const std::vector<std::vector<std::string>>& ecus, const BusSetup& bus = {}) {
        ASSERT_TRUE(road.startBus(bus)) << road.error();
        for (const auto& args : ecus)
            ASSERT_TRUE(road.startEcuProgram(args)) << road.error();
        ASSERT_TRUE(road.startEngine()) << road.error();
    }

    CVehicleRoad road;
};

} // namespace vtest
