// Drive control on the road as processes: canbusd paced at 500 kbit/s, the brake-and-drive
// control unit (dgrunit), pdufw and the PC client. The request frames are read off the bus
// timestamps of an observer, which also sends the unit its control frames.
#include "DriveControlRoad.h"
#include "VehicleTest.h"

#include "dgrframe/dgr_access.h"
#include "dgrframe/dgr_frames.h"
#include "testkit/Periods.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace vtest {
namespace {

using canbus::CanFrame;

Bytes words(std::initializer_list<uint16_t> ws) {
    return DGR_words(ws);
}

class DriveControlRoad : public VehicleTest {
  protected:
    void SetUp() override { ASSERT_TRUE(drive.start()) << drive.error(); }
    void TearDown() override {
        EXPECT_EQ(drive.problems(), "");
        VehicleTest::TearDown();
    }

    DGR_tAnswer command(uint16_t id, const Bytes& params) { return drive.command(id, params); }
    void unlock() { ASSERT_TRUE(drive.unlock()) << drive.problems(); }
    void init(const DriveInitArgs& a) { ASSERT_TRUE(drive.init(a)) << drive.problems(); }
    void waitConnected() { ASSERT_TRUE(drive.waitConnected()) << drive.error(); }
    void poll(int ms, uint32_t engine, uint32_t brake) {
        ASSERT_TRUE(drive.poll(ms, engine, brake)) << drive.problems();
    }

    CDriveControlRoad drive{road};
};

TEST_F(DriveControlRoad, CyclicRequestFramesRampsAndLimits) {
    ASSERT_NO_FATAL_FAILURE(unlock());
    ASSERT_NO_FATAL_FAILURE(init({}));
    ASSERT_NO_FATAL_FAILURE(waitConnected());
    ASSERT_EQ(command(0x4F5E, words({1})).error, 0u);
    ASSERT_EQ(command(0x2A3E, words({2, 5})).error, 0u);
    drive.requestFrames();
    ASSERT_NO_FATAL_FAILURE(poll(1000, 0, 1000));
    std::vector<CanFrame> frames = drive.requestFrames();
    ASSERT_GE(frames.size(), 30u);

    // Every 20 ms on the bus, counter +1, a valid CRC-8.
    for (size_t i = 1; i < frames.size(); ++i)
        EXPECT_EQ(frames[i].data[6] >> 4, ((frames[i - 1].data[6] >> 4) + 1) & 0x0F);
    for (const CanFrame& f : frames) {
        ASSERT_EQ(f.len, 8);
        EXPECT_EQ(f.data[7], DGR_crc8(f.data, 7));
    }
    // The period between the frames on time; how far the others lag is the benchmark's figure
    // (bench_vehicle drive), since it is the machine's load, not the engine's.
    EXPECT_NEAR(testkit::onTimePeriodUs(stampsOf(frames), 20000), 20000.0, 1000.0);

    // The brake torque ramps by the gradient; gear bits of transmission 3.
    std::vector<uint16_t> brake;
    for (const CanFrame& f : frames)
        brake.push_back(DGR_stDecodeRequest(1, 3, f.data).brakeTorque);
    auto first = std::find(brake.begin(), brake.end(), uint16_t(100));
    ASSERT_NE(first, brake.end());
    ASSERT_GE(brake.end() - first, 3);
    EXPECT_EQ(std::vector<uint16_t>(first, first + 3), (std::vector<uint16_t>{100, 200, 300}));
    EXPECT_EQ(frames.back().data[3] >> 4, 2) << "gear min";
    EXPECT_EQ(frames.back().data[6] & 0x0F, 5) << "gear max";

    // An engine torque of 9000 is sent as 8190.
    ASSERT_NO_FATAL_FAILURE(poll(200, 9000, 0));
    frames = drive.requestFrames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(DGR_stDecodeRequest(1, 3, frames.back().data).engineTorque, 8190);

    // Without GETSTATUS for 2 s the drive stops: the frames keep going out and show the control
    // inactive from then on, and the status says 8464.
    CanFrame last{};
    bool inactive = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!inactive && std::chrono::steady_clock::now() < until) {
        if (!drive.nextRequestFrame(&last, 100)) continue;
        inactive = (last.data[0] & 0x02) == 0;
    }
    ASSERT_TRUE(inactive) << "control inactive";
    EXPECT_EQ(DGR_stDecodeRequest(1, 3, last.data).engineTorque, 0);
    DGR_tAnswer st = drive.status(0, 0);
    ASSERT_EQ(st.data.size(), 30u);
    EXPECT_EQ(DGR_uiGetLe32(st.data.data()), 8464u);
    EXPECT_EQ(st.data[12], 3) << "initialised, no drive";
}

TEST_F(DriveControlRoad, TestModeAndSilentUnitStopTheDrive) {
    ASSERT_NO_FATAL_FAILURE(unlock());
    DriveInitArgs test;
    test.testMode = 1;
    ASSERT_NO_FATAL_FAILURE(init(test));
    ASSERT_NO_FATAL_FAILURE(waitConnected());
    ASSERT_EQ(command(0x4F5E, words({1})).error, 0u);
    DGR_tAnswer st =
        drive.statusUntil(8457u, 0, 1000); // the setpoints the first limited frame carries
    ASSERT_EQ(st.data.size(), 30u);
    EXPECT_EQ(DGR_uiGetLe32(st.data.data()), 8457u) << "the first limited frame stops the drive";
    EXPECT_EQ(st.data[12], 3);

    // Outside test mode; the unit falls silent in control.
    ASSERT_EQ(command(0x5A6F, {}).error, 0u);
    ASSERT_EQ(command(0xBACD, {}).error, 0u);
    ASSERT_NO_FATAL_FAILURE(init({}));
    ASSERT_EQ(command(0x4F5E, words({1})).error, 0u);
    ASSERT_TRUE(drive.unitControl(6, 1));
    st = drive.statusUntil(8465u, 0, 0);
    ASSERT_EQ(st.data.size(), 30u);
    EXPECT_EQ(DGR_uiGetLe32(st.data.data()), 8465u);
    EXPECT_EQ(st.data[12], 3);
    EXPECT_EQ(st.data[13] & 0x20, 0x20) << "bit 5: the responses are missing";
}

TEST_F(DriveControlRoad, CommandsInTheWrongState) {
    struct Case {
        const char* what;
        uint16_t id;
        Bytes params;
        uint32_t error;
    };
    ASSERT_EQ(command(0x4F5E, words({0})).error, 8256u) << "STARTDRIVE before INIT";
    ASSERT_NO_FATAL_FAILURE(unlock());
    ASSERT_NO_FATAL_FAILURE(init({}));
    ASSERT_NO_FATAL_FAILURE(waitConnected());
    const Case initialised[] = {
        {"STARTCONTROL in 3", 0xCBDE, {}, 8219}, {"SETGEAR in 3", 0x2A3E, words({1, 2}), 8222},
        {"HOLD in 3", 0xDCEF, {}, 8222},         {"ENDPHASE in 3", 0xFE0B, {}, 8222},
        {"unknown id", 0x1234, {}, 8209},
    };
    for (const Case& c : initialised)
        EXPECT_EQ(command(c.id, c.params).error, c.error) << c.what;
    ASSERT_EQ(command(0x4F5E, words({1})).error, 0u);
    const Case control[] = {
        {"STARTDRIVE in 12", 0x4F5E, words({1}), 8211},
        {"STARTCONTROL in 12", 0xCBDE, {}, 8223},
        {"EXIT in 12", 0xBACD, {}, 8211},
        {"INIT in 12", 0x1C2B,
         words({0, 20, DGR_REQ_ID, DGR_RSP_ID, DGR_SPEED_ID, 4000, 8190, 100, 8190, 0}), 8211},
        {"SETGEAR out of range", 0x2A3E, words({8, 2}), 8260},
    };
    for (const Case& c : control)
        EXPECT_EQ(command(c.id, c.params).error, c.error) << c.what;
    DGR_tAnswer ctrl = command(0x6E5A, {});
    EXPECT_EQ(ctrl.data, words({12}));
}

} // namespace
} // namespace vtest
