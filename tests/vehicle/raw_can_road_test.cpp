// Raw CAN on the road as processes: canbusd paced at 500 kbit/s, pdufw and the PC client, with
// python-can over the slcan front as a participant the project did not write. Frames and the
// timing of the frame sequences are read off the bus timestamps of an observer.
#include "RawCanRequests.h"
#include "VehicleTest.h"

#include "cpsets/comparam_sets.h"
#include "testkit/Periods.h"

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

namespace vtest {
namespace {

using canbus::CanFrame;

constexpr uint8_t RAW_LINK = RAW_CAN_LINK;

// A pass filter that lets every frame through (no identifier or data bits compared).
Bytes passAllFilter() {
    Bytes r(36, 0);
    VCI_vPutBe32(r.data(), 1);     // pass
    VCI_vPutBe32(r.data() + 4, 1); // number
    return r;
}

// Outside raw mode: requests on 0x7E0, answers on 0x7E8, 11-bit, no extended address.
Bytes uridRecord() {
    Bytes r(CPURID_11898_SIZE, 0);
    VCI_vPutBe32(r.data() + CPURID_11898_OFS_URID, 0x11);
    VCI_vPutBe32(r.data() + CPURID_11898_OFS_CANPHYSREQID, 0x7E0);
    VCI_vPutBe32(r.data() + CPURID_11898_OFS_CANRESPUUDTID, 0x7E8);
    return r;
}

class RawCanRoad : public VehicleTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startRoad({}, {.paced = true, .bitrate = 500000, .slcan = true}));
        ASSERT_TRUE(road.joinBus(observer));
    }
    void openRaw(bool rawMode, RawSets sets) {
        uint8_t flags = VCI_OPENFLAG_HIGHSPEED | (rawMode ? VCI_OPENFLAG_RAWCAN_FILTER : 0);
        ASSERT_EQ(road.pc.open(RAW_LINK, flags), 0);
        const std::vector<int> done = {VCI_EVT_EXECUTING, VCI_ACK};
        ASSERT_EQ(
            road.command(paramMsg(RAW_LINK, 0xA000, VCI_TYP_PARAM_ALTL, rawAltl(sets)), 0xA000),
            done);
        if (rawMode) {
            ASSERT_EQ(road.command(filterMsg(RAW_LINK, passAllFilter()), VCI_HCOP_NONE),
                      std::vector<int>{VCI_ACK});
        } else {
            ASSERT_EQ(road.command(paramMsg(RAW_LINK, 0xA001, VCI_TYP_PARAM_URID, uridRecord(), 1),
                                   0xA001),
                      done);
        }
    }
    canbus::CCanBusClient observer;
};

struct FrameCase {
    const char* name;
    uint8_t txFlags;
    bool filler;
    bool extended;
    Bytes data;
};

void PrintTo(const FrameCase& c, std::ostream* os) {
    *os << c.name;
}

class RawModeFrame : public RawCanRoad, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(RawModeFrame, TheRequestNamesItsIdentifier) {
    const FrameCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(openRaw(true, {.filler = c.filler}));
    std::vector<EngineMsg> got =
        road.primitive(rawCop(7, {0x00, 0x00, 0x07, 0xDF, 0x02, 0x01, 0x00}, c.txFlags, 0));
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(errCodes(got).back(), VCI_ACK);
    std::vector<CanFrame> frames = busFrames(observer, 300);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].id, 0x7DFu);
    EXPECT_EQ(frames[0].extended(), c.extended);
    EXPECT_EQ(Bytes(frames[0].data, frames[0].data + frames[0].len), c.data);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RawModeFrame,
    ::testing::Values(
        FrameCase{"eleven_bit", 0, false, false, {0x02, 0x01, 0x00}},
        FrameCase{"filler", 0, true, false, {0x02, 0x01, 0x00, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC}},
        FrameCase{"twenty_nine_bit", VCI_TXFLAG_CAN29BIT, false, true, {0x02, 0x01, 0x00}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RawCanRoad, AForeign29BitFrameIsRecordedWithBit31) {
    ASSERT_NO_FATAL_FAILURE(openRaw(true, {}));
    // The peer answers the request frame, whenever it comes.
    int rc = road.startPeer(
        "/usr/bin/python3",
        {VEHICLE_SLCAN_PEER, std::to_string(road.slcanPort()), "--after-frame", "18DAF110#4100"},
        "peer waiting");
    if (rc == 77) GTEST_SKIP() << "python3-can is not installed for /usr/bin/python3";
    ASSERT_EQ(rc, 0) << road.logs();
    ASSERT_TRUE(road.pc.send(copMsg(rawCop(8, {0x00, 0x00, 0x07, 0xDF, 0x01, 0x00}, 0, 1))));
    std::vector<EngineMsg> got = road.untilAck(8);
    std::vector<EngineMsg> rsp = responses(got);
    ASSERT_EQ(rsp.size(), 1u);
    Bytes rec = rspData(rsp[0]);
    ASSERT_EQ(rec.size(), 21u);
    EXPECT_EQ(rec[0], 2 + 13);
    EXPECT_EQ(VCI_uiGetBe32(rec.data() + 9), 0x98DAF110u);
    EXPECT_EQ(rec[13], 0x41);
}

// ---- sequences on the bus timestamps ----

uint64_t gapUs(const CanFrame& a, const CanFrame& b) {
    return b.timestampUs - a.timestampUs;
}

// Each delay starts with the confirmation of the frame before it, so it holds between the
// frames' ends on the bus, also after the engine ran late and caught up.
TEST_F(RawCanRoad, Sequence2SendsFiveFramesEach19msApart) {
    ASSERT_NO_FATAL_FAILURE(openRaw(false, {.sequences = true}));
    std::vector<EngineMsg> got = road.primitive(rawCop(13, {0x02}, 0, 0), 5000);
    EXPECT_EQ(errCodes(got).back(), VCI_ACK);
    std::vector<CanFrame> frames = busFrames(observer, 300);
    ASSERT_EQ(frames.size(), 5u);
    const Bytes a{0xFE, 0x23, 0x3B, 0x00, 0xFF, 0xAA, 0xAA},
        b{0xFE, 0x23, 0x3B, 0x00, 0xFF, 0x55, 0x55};
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].id, 0x200u);
        EXPECT_EQ(Bytes(frames[i].data, frames[i].data + frames[i].len), i % 2 == 0 ? a : b) << i;
        if (i > 0) {
            EXPECT_GE(gapUs(frames[i - 1], frames[i]), 19000u) << i;
        }
    }
}

TEST_F(RawCanRoad, Sequence1StepsTwoThenOne) {
    ASSERT_NO_FATAL_FAILURE(openRaw(false, {.sequences = true}));
    ASSERT_TRUE(road.pc.send(copMsg(rawCop(14, {0x01, 0x02, 0x01}, 0, 0))));
    std::vector<EngineMsg> got = road.untilAck(14, 6000);
    auto acked = std::chrono::steady_clock::now();
    EXPECT_EQ(errCodes(got).back(), VCI_ACK);
    std::vector<CanFrame> frames = busFrames(observer, 300);
    ASSERT_EQ(frames.size(), 6u);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(frames[i].id, 0x200u);
    EXPECT_EQ(frames[5].id, 0x700u);
    EXPECT_EQ(Bytes(frames[5].data, frames[5].data + frames[5].len),
              (Bytes{0x01, 0x04, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}));
    EXPECT_GE(gapUs(frames[4], frames[5]), 249000u);
    // The sequence ends 1149 ms after its last frame (both clocks are the monotonic clock).
    uint64_t ackUs = uint64_t(
        std::chrono::duration_cast<std::chrono::microseconds>(acked.time_since_epoch()).count());
    EXPECT_GE(ackUs - frames[5].timestampUs, 1149000u);
}

TEST_F(RawCanRoad, Sequence4AlternatesBAndAEverySecond) {
    ASSERT_NO_FATAL_FAILURE(openRaw(false, {.sequences = true}));
    ASSERT_TRUE(road.pc.send(copMsg(rawCop(15, {0x04}, 0, 0))));
    std::vector<CanFrame> frames = busFrames(observer, 1500, 6000);
    ASSERT_GE(frames.size(), 7u);
    // A frame the bus daemon stamps late shortens the next gap, so the period is the typical
    // gap (testkit/Periods.h); no gap may reach one and a half periods.
    std::vector<uint64_t> gaps;
    for (size_t i = 5; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].data[6], (i % 2 == 1) ? 0xAA : 0x55) << i;
        gaps.push_back(gapUs(frames[i - 1], frames[i]));
        EXPECT_LE(gaps.back(), 1500000u) << i;
    }
    EXPECT_GE(testkit::medianGapUs(gaps), 999000u) << "median gap";
    // Closing the link ends it.
    ASSERT_EQ(road.pc.close(RAW_LINK), 0);
    EXPECT_TRUE(busFrames(observer, 1500, 1500).empty());
}

} // namespace
} // namespace vtest
