// Drive control on the road as processes: canbusd paced at 500 kbit/s, the brake-and-drive
// control unit (dgrunit), pdufw and the PC client. The request frames are read off the bus
// timestamps of an observer, which also sends the unit its control frames.
#include "VehicleTest.h"

#include "dgrframe/dgr_access.h"
#include "dgrframe/dgr_commands.h"
#include "dgrframe/dgr_frames.h"
#include "testkit/BuiltProgram.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace vtest {
namespace {

using canbus::CanFrame;

constexpr uint8_t DGR_LINK = 243;
constexpr uint32_t REQ_ID = 0x100, RSP_ID = 0x101, SPEED_ID = 0x102, CONTROL_ID = 0x7F0;
// The shipped secret of the access check.
constexpr uint8_t SECRET[16] = {0x3A, 0x91, 0x5C, 0x07, 0xE4, 0x28, 0xB6, 0x4D,
                                0x72, 0x1F, 0xC8, 0x65, 0x0B, 0xD3, 0x9E, 0x40};

using Answer = DGR_tAnswer;

uint32_t dword(const uint8_t* p) {
    return DGR_uiGetLe32(p);
}
Bytes words(std::initializer_list<uint16_t> ws) {
    return DGR_words(ws);
}

struct InitArgs {
    uint16_t maxBrk = 4000, maxEng = 8190, gradBrk = 100, gradEng = 8190, testMode = 0;
    uint16_t arch = 1, trans = 3;
};

class DriveControlRoad : public VehicleTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(road.startBus({.paced = true, .bitrate = 500000})) << road.error();
        ASSERT_EQ(
            road.startPeer(testkit::builtProgram("dgrunit"),
                           {"--socket", road.socketPath(), "--bus", "can0", "--transmission", "3"},
                           "dgrunit ready"),
            0)
            << road.logs();
        ASSERT_TRUE(road.startEngine()) << road.error();
        ASSERT_TRUE(road.joinBus(observer));
        ASSERT_EQ(road.pc.open(DGR_LINK, VCI_OPENFLAG_HIGHSPEED), 0);
    }

    Answer command(uint16_t id, const Bytes& params) {
        CopRequest r;
        r.link = DGR_LINK;
        r.hCoP = nextCop++;
        r.request = DGR_command(id, r.hCoP, params);
        std::vector<EngineMsg> got = road.primitive(r);
        Answer a;
        a.error = 0xFFFFFFFF; // no answer
        std::vector<EngineMsg> rsp = responses(got);
        EXPECT_EQ(rsp.size(), 1u) << "one answer per command";
        if (rsp.empty()) return a;
        Bytes d = rspData(rsp[0]);
        EXPECT_TRUE(DGR_bParseAnswer(d.data(), d.size(), &a));
        EXPECT_EQ(a.messageId, id);
        EXPECT_EQ(a.commandId, r.hCoP) << "the command id comes back";
        return a;
    }
    void unlock() {
        Answer seed = command(0x0F1C, {});
        ASSERT_EQ(seed.error, 0u);
        ASSERT_EQ(seed.data.size(), 8u);
        uint8_t key[8];
        DGR_vDeriveKey(seed.data.data(), SECRET, key);
        ASSERT_EQ(command(0x102D, Bytes(key, key + 8)).error, 0u);
    }
    void init(const InitArgs& a) {
        Bytes p = words({0, 20, REQ_ID, RSP_ID, SPEED_ID, a.maxBrk, a.maxEng, a.gradBrk, a.gradEng,
                         a.testMode, a.arch, a.trans});
        ASSERT_EQ(command(0x1C2B, p).error, 0u);
    }
    Answer status(uint32_t engine, uint32_t brake) {
        return command(0x6B7A, DGR_dwords({0, engine, brake}));
    }
    // Asks for the status with these setpoints until its first word is `code` (at most 10 s);
    // the last answer.
    Answer statusUntil(uint32_t code, uint32_t engine, uint32_t brake) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        Answer a = status(engine, brake);
        while ((a.data.size() < 4 || dword(a.data.data()) != code) &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            a = status(engine, brake);
        }
        return a;
    }
    // Waits until the unit's responses reached the engine (the enable bit is known).
    void waitConnected() {
        for (int i = 0; i < 100; ++i) {
            Answer a = command(0x6E59, {});
            if (a.data == words({1})) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        FAIL() << "the unit's responses never arrived";
    }
    void unitControl(uint8_t op, uint16_t value) {
        uint8_t d[3] = {op, uint8_t(value), uint8_t(value >> 8)};
        ASSERT_EQ(observer.send(canbus::makeCanFrame(CONTROL_ID, d, 3, 0)), canbus::CanResult::Ok);
    }
    // Request frames the observer saw since the last call.
    std::vector<CanFrame> requestFrames() {
        std::vector<CanFrame> out;
        CanFrame f;
        while (observer.receiveFrame(f, 0) == canbus::CanResult::Ok)
            if (f.id == REQ_ID) out.push_back(f);
        return out;
    }
    // GETSTATUS every 100 ms for ms milliseconds, with these torques.
    void poll(int ms, uint32_t engine, uint32_t brake) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            ASSERT_EQ(status(engine, brake).error, 0u);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    canbus::CCanBusClient observer;
    uint32_t nextCop = 0x1000;
};

TEST_F(DriveControlRoad, CyclicRequestFramesRampsAndLimits) {
    ASSERT_NO_FATAL_FAILURE(unlock());
    ASSERT_NO_FATAL_FAILURE(init({}));
    ASSERT_NO_FATAL_FAILURE(waitConnected());
    ASSERT_EQ(command(0x4F5E, words({1})).error, 0u);
    ASSERT_EQ(command(0x2A3E, words({2, 5})).error, 0u);
    requestFrames();
    ASSERT_NO_FATAL_FAILURE(poll(1000, 0, 1000));
    std::vector<CanFrame> frames = requestFrames();
    ASSERT_GE(frames.size(), 30u);

    // Every 20 ms on the bus, counter +1, a valid CRC-8.
    std::vector<int64_t> intervals;
    for (size_t i = 1; i < frames.size(); ++i) {
        intervals.push_back(int64_t(frames[i].timestampUs - frames[i - 1].timestampUs));
        EXPECT_EQ(frames[i].data[6] >> 4, ((frames[i - 1].data[6] >> 4) + 1) & 0x0F);
    }
    for (const CanFrame& f : frames) {
        ASSERT_EQ(f.len, 8);
        EXPECT_EQ(f.data[7], DGR_crc8(f.data, 7));
    }
    // A run of the engine that came late owes the cycle its missed milliseconds and sends the
    // frames it owes close together: a frame is late or on time, never early. So against a 20 ms
    // grid the frames on time have the least offset; the period is measured between the least
    // offset of the window's first third and that of its last, which any late frame leaves alone.
    auto offset = [&](size_t i) {
        return int64_t(frames[i].timestampUs - frames[0].timestampUs) - int64_t(i) * 20000;
    };
    auto onTime = [&](size_t from, size_t to) {
        size_t best = from;
        for (size_t i = from; i < to; ++i)
            if (offset(i) < offset(best)) best = i;
        return best;
    };
    const size_t third = frames.size() / 3;
    const size_t firstOnTime = onTime(0, third);
    const size_t lastOnTime = onTime(frames.size() - third, frames.size());
    const double mean = double(frames[lastOnTime].timestampUs - frames[firstOnTime].timestampUs) /
                        double(lastOnTime - firstOnTime);
    EXPECT_NEAR(mean, 20000.0, 1000.0);
    // The typical interval, not every one: frames sent in bursts would put the median far from
    // 20 ms, while a machine shared with many other tests pulls it by a millisecond or two
    // (18.7 ms seen with a late engine catching up).
    std::sort(intervals.begin(), intervals.end());
    EXPECT_NEAR(double(intervals[intervals.size() / 2]), 20000.0, 2500.0) << "median interval";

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
    frames = requestFrames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(DGR_stDecodeRequest(1, 3, frames.back().data).engineTorque, 8190);

    // Without GETSTATUS for 2 s the drive stops: the frames keep going out and show the control
    // inactive from then on, and the status says 8464.
    CanFrame last{};
    bool inactive = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!inactive && std::chrono::steady_clock::now() < until) {
        CanFrame f;
        if (observer.receiveFrame(f, 100) != canbus::CanResult::Ok || f.id != REQ_ID) continue;
        last = f;
        inactive = (f.data[0] & 0x02) == 0;
    }
    ASSERT_TRUE(inactive) << "control inactive";
    EXPECT_EQ(DGR_stDecodeRequest(1, 3, last.data).engineTorque, 0);
    Answer st = status(0, 0);
    ASSERT_EQ(st.data.size(), 30u);
    EXPECT_EQ(dword(st.data.data()), 8464u);
    EXPECT_EQ(st.data[12], 3) << "initialised, no drive";
}

TEST_F(DriveControlRoad, TestModeAndSilentUnitStopTheDrive) {
    ASSERT_NO_FATAL_FAILURE(unlock());
    InitArgs test;
    test.testMode = 1;
    ASSERT_NO_FATAL_FAILURE(init(test));
    ASSERT_NO_FATAL_FAILURE(waitConnected());
    ASSERT_EQ(command(0x4F5E, words({1})).error, 0u);
    Answer st = statusUntil(8457u, 0, 1000); // the setpoints the first limited frame carries
    ASSERT_EQ(st.data.size(), 30u);
    EXPECT_EQ(dword(st.data.data()), 8457u) << "the first limited frame stops the drive";
    EXPECT_EQ(st.data[12], 3);

    // Outside test mode; the unit falls silent in control.
    ASSERT_EQ(command(0x5A6F, {}).error, 0u);
    ASSERT_EQ(command(0xBACD, {}).error, 0u);
    ASSERT_NO_FATAL_FAILURE(init({}));
    ASSERT_EQ(command(0x4F5E, words({1})).error, 0u);
    ASSERT_NO_FATAL_FAILURE(unitControl(6, 1));
    st = statusUntil(8465u, 0, 0);
    ASSERT_EQ(st.data.size(), 30u);
    EXPECT_EQ(dword(st.data.data()), 8465u);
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
        {"INIT in 12", 0x1C2B, words({0, 20, REQ_ID, RSP_ID, SPEED_ID, 4000, 8190, 100, 8190, 0}),
         8211},
        {"SETGEAR out of range", 0x2A3E, words({8, 2}), 8260},
    };
    for (const Case& c : control)
        EXPECT_EQ(command(c.id, c.params).error, c.error) << c.what;
    Answer ctrl = command(0x6E5A, {});
    EXPECT_EQ(ctrl.data, words({12}));
}

} // namespace
} // namespace vtest
