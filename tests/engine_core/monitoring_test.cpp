// The monitoring link end to end on the virtual clock: the PC's set and primitives, the core,
// the monitoring row and the simulated CAN layer's frames on both controllers.
#include "EngineFixture.h"
#include "MonitoringPackets.h"

#include "engsim/SimCan.h"
#include "engsim/SimCanFrames.h"
#include "engsim/SimClock.h"
#include "pdu_engine.h"

#include "cpsets/comparam_sets.h"

namespace vtest {
namespace {

using engsim::SimCan;
using engsim::SimCanFrames;

constexpr uint8_t MON_LINK = MONITOR_LINK;

// The frame records of the packets, one byte string each.
std::vector<Bytes> records(const std::vector<MonPacket>& ps) {
    std::vector<Bytes> out;
    for (const MonRecord& r : monitoringRecords(ps))
        out.push_back(r.raw);
    return out;
}

std::vector<MonPacket> packets(const std::vector<EngineMsg>& msgs) {
    return monitoringPackets(msgs);
}

class Monitoring : public EngineFixture {
  protected:
    void SetUp() override {
        EngineFixture::SetUp();
        PDU_vSetTraceLevels(0xFFFFFFFFu); // the refusals are asserted
    }
    void start(const MonSet& s) {
        ASSERT_EQ(openLink(MON_LINK), 0);
        setAltl(MON_LINK, monitoringBlock(s));
        sendAndPump(copMsg(monitoringCop(1, VCI_COP_START_COMM)));
        run(1);
        drain();
        ASSERT_EQ(pdu_links[MON_LINK].rub_Status, PDU_LINK_COMM_STARTED);
    }
    // A received frame on a controller; the engine runs one tick afterwards.
    void frameIn(uint32_t id, uint8_t dlc = 8, bool is29Bit = false, uint8_t controller = 0) {
        Bytes d(dlc);
        for (uint8_t i = 0; i < dlc; ++i)
            d[i] = uint8_t(0xA0 + i);
        SimCanFrames::receive(id, is29Bit, d, false, controller);
    }
};

TEST_F(Monitoring, APacketGoesOutOnceItReachesThePacketSize) {
    start({.packetSize = 512});
    // 26 records of 19 bytes are 494: nothing yet; the 27th crosses 512 and stays in.
    for (int i = 0; i < 26; ++i) {
        frameIn(0x100 + i);
        run(1);
    }
    EXPECT_TRUE(packets(drain()).empty());
    frameIn(0x200);
    run(3);
    std::vector<MonPacket> ps = packets(drain());
    ASSERT_EQ(ps.size(), 1u);
    EXPECT_EQ(ps[0].hCoP, VCI_HCOP_NONE);
    EXPECT_EQ(ps[0].data.size(), 27u * 19);
    std::vector<Bytes> recs = records(ps);
    ASSERT_EQ(recs.size(), 27u);
    EXPECT_EQ(VCI_uiGetBe32(recs[26].data() + 1), 0x200u);
    // The packet's timestamp is its first record's.
    EXPECT_EQ(ps[0].timestamp, VCI_uiGetBe32(recs[0].data() + 6));
    run(500);
    EXPECT_TRUE(packets(drain()).empty()); // nothing left behind
}

TEST_F(Monitoring, WithoutAPacketSizeTheCollectTimeDelivers) {
    start({.packetSize = 0, .collectTime = 1000}); // 100 ms from the start
    frameIn(0x7E0);
    run(40);
    frameIn(0x7E1);
    run(55);
    EXPECT_TRUE(packets(drain()).empty());
    run(8);
    std::vector<MonPacket> ps = packets(drain());
    ASSERT_EQ(ps.size(), 1u);
    EXPECT_EQ(records(ps).size(), 2u);
    // An empty period leaves the timer expired: the next record goes out with the next run.
    run(250);
    EXPECT_TRUE(packets(drain()).empty());
    frameIn(0x7E2);
    run(3);
    ps = packets(drain());
    ASSERT_EQ(ps.size(), 1u);
    EXPECT_EQ(records(ps).size(), 1u);
    // ... and the timer runs again from there.
    frameIn(0x7E3);
    run(90);
    EXPECT_TRUE(packets(drain()).empty());
    run(15);
    EXPECT_EQ(records(packets(drain())).size(), 1u);
}

struct FilterCase {
    const char* name;
    uint32_t mask, pattern;
    std::vector<uint32_t> ids;
    std::vector<uint32_t> offered, passed;
};

class MonitoringFilter : public Monitoring, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(MonitoringFilter, PassesWhatMaskPatternAndListAllow) {
    const FilterCase& c = GetParam();
    start(
        {.packetSize = 0, .collectTime = 100, .mask = c.mask, .pattern = c.pattern, .ids = c.ids});
    for (uint32_t id : c.offered)
        frameIn(id, 1);
    run(20);
    std::vector<uint32_t> got;
    for (const Bytes& r : records(packets(drain())))
        got.push_back(VCI_uiGetBe32(r.data() + 1));
    EXPECT_EQ(got, c.passed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MonitoringFilter,
    ::testing::Values(
        FilterCase{"mask_only",
                   0x7F0,
                   0x7E0,
                   {},
                   {0x7DF, 0x7E0, 0x7E8, 0x7EF, 0x7F0, 0x100},
                   {0x7E0, 0x7E8, 0x7EF}},
        FilterCase{"open", 0, 0, {}, {0x001, 0x7FF}, {0x001, 0x7FF}},
        FilterCase{
            "list_within_mask", 0x7F0, 0x7E0, {0x7E8, 0x300}, {0x7E0, 0x7E8, 0x300}, {0x7E8}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Monitoring, RecordsCarryDirectionFormatAndController) {
    start({.packetSize = 0, .collectTime = 100});
    // An own frame, confirmed by the bus on CAN1.
    ProtocolChannel own{};
    own.link = 222;
    uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(can_vTransmit(3, 0, 0, 0x123, data, 8, &own, 0), 0);
    ASSERT_TRUE(SimCanFrames::confirmNext());
    frameIn(0x18DAF110, 8, true, 0); // received 29-bit on CAN1
    frameIn(0x321, 2, false, 1);     // received on CAN2
    run(20);
    std::vector<Bytes> recs = records(packets(drain()));
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(Bytes(recs[0].begin(), recs[0].begin() + 6), (Bytes{0, 0, 0, 0x01, 0x23, 0}));
    EXPECT_EQ(recs[0][10], 0x08);
    EXPECT_EQ(Bytes(recs[0].begin() + 11, recs[0].end()), Bytes(data, data + 8));
    EXPECT_EQ(recs[1][0], 0);
    EXPECT_EQ(VCI_uiGetBe32(recs[1].data() + 1), 0x18DAF110u);
    EXPECT_EQ(recs[1][10], 0x38);
    EXPECT_EQ(recs[2][0], 1);
    EXPECT_EQ(recs[2][10], 0x12);
    EXPECT_EQ(Bytes(recs[2].begin() + 11, recs[2].end()), (Bytes{0xA0, 0xA1}));
}

TEST_F(Monitoring, OnlyTheMonitoredControllersAreRecorded) {
    start({.packetSize = 0, .collectTime = 100, .channels = 2}); // CAN2 only
    frameIn(0x100, 1, false, 0);
    frameIn(0x200, 1, false, 1);
    run(20);
    std::vector<Bytes> recs = records(packets(drain()));
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0][0], 1);
}

TEST_F(Monitoring, StopEndsRecordingAndCloseReleasesTheController) {
    start({.packetSize = 0, .collectTime = 100});
    EXPECT_TRUE(SimCan::monitoringOpen());
    sendAndPump(copMsg(monitoringCop(2, VCI_COP_STOP_COMM)));
    run(1);
    EXPECT_EQ(pdu_links[MON_LINK].rub_Status, PDU_LINK_OPEN);
    frameIn(0x100);
    run(50);
    EXPECT_TRUE(packets(drain()).empty());
    // A stop while stopped is refused with its trace, and the link stays open.
    sendAndPump(copMsg(monitoringCop(3, VCI_COP_STOP_COMM)));
    run(2);
    EXPECT_TRUE(hasInfo(drain(true), "monitoring stop invalid"));
    sendAndPump(closeMsg(MON_LINK));
    run(1);
    EXPECT_FALSE(SimCan::monitoringOpen());
    frameIn(0x100); // no monitor left to reach
}

TEST_F(Monitoring, AnOpenIsRefusedWhenTheCanLayerCannotMonitor) {
    SimCan::setMonitorInitRefused(true);
    EXPECT_EQ(openLink(MON_LINK), VCI_ERR_OPEN_REFUSED);
    SimCan::setMonitorInitRefused(false);
    EXPECT_EQ(openLink(MON_LINK), 0);
    EXPECT_TRUE(SimCan::monitoringOpen());
    sendAndPump(closeMsg(MON_LINK));
    run(1);
    EXPECT_FALSE(SimCan::monitoringOpen());
}

TEST_F(Monitoring, TheStatusOfBothControllersGoesOutWithThePrimitive) {
    SimCan::setStatus(0, {0x03, 0x20, {1, 0x01020304, 3, 4}});
    SimCan::setStatus(1, {0x00, 0x30, {0xFFFFFFFF, 0, 0, 7}});
    ASSERT_EQ(openLink(MON_LINK), 0);
    sendAndPump(copMsg(monitoringCop(9, VCI_COP_SEND_RECV, 0, 1)));
    run(2);
    std::vector<MonPacket> ps = packets(drain());
    ASSERT_EQ(ps.size(), 1u);
    EXPECT_EQ(ps[0].hCoP, 9u);
    EXPECT_EQ(ps[0].data,
              (Bytes{0, 0x03, 0x20, 0,    0,    0,    1,    1, 2, 3, 4, 0, 0, 0, 3, 0, 0, 0, 4,
                     1, 0x00, 0x30, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7}));
    // A failing query gives zeros, never what the driver left behind.
    SimCan::setStatusFails(true);
    sendAndPump(copMsg(monitoringCop(10, VCI_COP_SEND_RECV, 0, 1)));
    run(2);
    ps = packets(drain());
    ASSERT_EQ(ps.size(), 1u);
    EXPECT_EQ(ps[0].data, (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(Monitoring, AFullCollectBufferDropsFramesAndKeepsWhatItHas) {
    // A packet size beyond the buffer: frames gather until it is full.
    start({.packetSize = 40000});
    for (int i = 0; i < 1800; ++i) // 1800 x 19 > 32768
        frameIn(0x100, 8);
    MonSet smaller{.packetSize = 1000};
    sendAndPump(paramMsg(MON_LINK, 900, VCI_TYP_PARAM_ALTL, monitoringBlock(smaller)));
    run(3);
    std::vector<MonPacket> ps = packets(drain());
    ASSERT_EQ(ps.size(), 1u);
    EXPECT_EQ(ps[0].data.size(), (32768u / 19) * 19);
}

} // namespace
} // namespace vtest
