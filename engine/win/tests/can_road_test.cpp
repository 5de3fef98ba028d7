// CAN of the PC engine on the road: raw CAN and TP 2.0 through the controllers' frame channels
// of the legacy layer, frames received from the bus-monitor records by identifier and filters,
// monitoring, the controllers' references and bit rates, the CAN contexts, and the protocols
// this engine does not carry.
#include "win_road.h"

#include "MonitoringPackets.h"
#include "RawCanRequests.h"

#include "cpsets/comparam_sets.h"
#include "dpr/quasar_tl.h"

#include <algorithm>

namespace wintest {
namespace {

using vtest::errCodes;
using vtest::responses;
using vtest::rspData;

constexpr uint8_t RAW = vtest::RAW_CAN_LINK;

Bytes filterRecord(uint32_t type, uint32_t number, uint32_t maskId, uint32_t patternId) {
    Bytes r(36, 0);
    VCI_vPutBe32(r.data(), type);
    VCI_vPutBe32(r.data() + 4, number);
    VCI_vPutBe32(r.data() + 8, 4); // the identifier alone is compared
    VCI_vPutBe32(r.data() + 12, maskId);
    VCI_vPutBe32(r.data() + 24, patternId);
    return r;
}

class CanRoad : public WinRoad {
  protected:
    // A raw-CAN link in raw mode with the given filter records.
    void openRaw(uint8_t link, const Bytes& filters, uint8_t flags = VCI_OPENFLAG_HIGHSPEED) {
        ASSERT_EQ(road.pc.open(link, flags | VCI_OPENFLAG_RAWCAN_FILTER), 0);
        ASSERT_EQ(
            road.command(vtest::paramMsg(link, 0xA000, VCI_TYP_PARAM_ALTL, vtest::rawAltl({})),
                         0xA000),
            kDone);
        if (!filters.empty()) {
            ASSERT_EQ(road.command(vtest::filterMsg(link, filters), VCI_HCOP_NONE),
                      std::vector<int>{VCI_ACK});
        }
    }
    // A frame of the test on can0.
    void busSends(uint32_t id, const Bytes& data, bool extended = false) {
        canbus::CanFrame f;
        f.id = id;
        f.flags = extended ? canbus::kCanFlagExtended : 0;
        f.len = uint8_t(data.size());
        std::copy(data.begin(), data.end(), f.data);
        ASSERT_EQ(bus_.send(f), canbus::CanResult::Ok);
    }
    void joinBus() { ASSERT_TRUE(road.joinBus(bus_)) << road.error(); }
    std::vector<dprsim::TlQuasarRecord> frameRecords(uint32_t after) {
        std::vector<dprsim::TlQuasarRecord> r;
        for (const auto& rec : script_->quasarRecordsAfter(after))
            if (rec.command == QTL_CMD_FRAME) r.push_back(rec);
        return r;
    }
    canbus::CCanBusClient bus_;
};

// Frames go out on the controller's frame channel, one per tick: the 11-bit item up to 0x7FF,
// the 29-bit item from 0x800 and for every 29-bit identifier, whatever its value.
TEST_F(CanRoad, RawFramesLeaveThroughTheFrameChannelInTheirIdentifierItem) {
    joinBus();
    openRaw(RAW, vtest::Bytes{});
    const uint32_t before = dprsim::TlScript::get(q().recordNext);
    const struct {
        uint32_t id;
        uint8_t txFlags;
        Bytes code;
        bool extended;
    } cases[] = {{0x7FF, 0, {2, 0xFF, 0x07, 0}, false},
                 {0x800, 0, {4, 0x00, 0x08, 0, 0, 0}, true},
                 {0x123, VCI_TXFLAG_CAN29BIT, {4, 0x23, 0x01, 0, 0, 0}, true}};
    uint32_t hCoP = 40;
    for (const auto& c : cases) {
        CopRequest r = vtest::rawCop(++hCoP,
                                     {uint8_t(c.id >> 24), uint8_t(c.id >> 16), uint8_t(c.id >> 8),
                                      uint8_t(c.id), 0x11, 0x22},
                                     c.txFlags, 0);
        EXPECT_EQ(errCodes(primitive(r)).back(), VCI_ACK);
    }
    ASSERT_TRUE(waitUntil([&] { return frameRecords(before).size() == 3; }));
    const auto records = frameRecords(before);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Bytes(records[i].code, records[i].code + cases[i].code.size()), cases[i].code);
        EXPECT_EQ(Bytes(records[i].data, records[i].data + 2), (Bytes{0x11, 0x22}));
    }
    // python-can sees the three frames with their identifiers.
    ASSERT_TRUE(peerSaw([](const PeerFrame& f) { return f.id == 0x123; }));
    std::vector<uint32_t> ids;
    for (const PeerFrame& f : peerFrames())
        ids.push_back(f.id);
    EXPECT_EQ(ids, (std::vector<uint32_t>{0x7FF, 0x800, 0x123}));
    // On the bus: 0x7FF in the 11-bit format, the others in the 29-bit one.
    const auto frames = vtest::busFrames(bus_, 200);
    ASSERT_EQ(frames.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(frames[i].id, cases[i].id);
        EXPECT_EQ(frames[i].extended(), cases[i].extended) << std::hex << cases[i].id;
    }
}

// A received frame reaches the raw link by its filters; a link with block filters only gets
// nothing.
TEST_F(CanRoad, FramesReachRawLinksByTheirFiltersAndBlockFiltersAloneLetNothingThrough) {
    joinBus();
    openRaw(RAW, filterRecord(1, 1, 0x7FF, 0x7E8));
    openRaw(RAW + 1, filterRecord(2, 1, 0x7FF, 0x7E8));
    ASSERT_TRUE(road.pc.send(vtest::copMsg(vtest::rawCop(50, {0, 0, 0x07, 0xDF, 0x01}, 0, 1))));
    ASSERT_TRUE(waitUntil([&] { return !peerFrames().empty(); }));
    busSends(0x7E8, {0x41, 0x00});
    const auto got = untilAck(50);
    const auto rsp = responses(got);
    ASSERT_EQ(rsp.size(), 1u);
    const Bytes rec = rspData(rsp[0]);
    ASSERT_EQ(rec.size(), 21u);
    EXPECT_EQ(VCI_uiGetBe32(rec.data() + 9), 0x7E8u);
    EXPECT_EQ(rec[13], 0x41);
    // The other link saw nothing of it.
    EXPECT_TRUE(road.pc.silent(300));
}

// Bit rates on a shared controller: a new one is applied with the warning, the one it has is
// not applied again; a second reference asking for low speed on CAN1 is granted.
TEST_F(CanRoad, SharedControllerBitRatesAndReferences) {
    traceAll();
    openRaw(RAW, {});
    auto pl = [](uint32_t rate) {
        Bytes p(ISO_11898_1_PARAM_DEFAULT, ISO_11898_1_PARAM_DEFAULT + CP11898_1_SIZE);
        VCI_vPutBe32(p.data() + 1, rate);
        return p;
    };
    auto setRate = [&](uint8_t link, uint32_t rate, uint32_t hCoP) {
        EXPECT_TRUE(road.pc.send(vtest::paramMsg(link, hCoP, VCI_TYP_PARAM_PL, pl(rate))));
        return untilAck(hCoP, 8000, true);
    };
    EXPECT_TRUE(hasInfo(setRate(RAW, 500000, 60), "initializing CAN1 with 500000 baud"));
    openRaw(RAW + 1, {}, 0); // low speed asked: CAN1 already runs
    EXPECT_EQ(engine([] { return can_uiReferences(0); }), 2);
    const auto same = setRate(RAW + 1, 500000, 61);
    EXPECT_TRUE(hasInfo(same, "tried to set EQUAL can params, but CAN1 is already in use by 2"));
    EXPECT_FALSE(hasInfo(same, "initializing CAN1"));
    const auto other = setRate(RAW + 1, 250000, 62);
    EXPECT_TRUE(hasInfo(other, "tried to set NEW can params, but CAN1 is already in use by 1"));
    EXPECT_TRUE(hasInfo(other, "initializing CAN1 with 250000 baud"));
    EXPECT_EQ(road.pc.close(RAW), VCI_ACK);
    EXPECT_EQ(road.pc.close(RAW + 1), VCI_ACK);
    engine([] {
        EXPECT_EQ(can_uiReferences(0), 0);
        EXPECT_FALSE(can_bInitialized(0));
        EXPECT_EQ(can_uiContextsInUse(), 0u) << "the frame channel closed with its last user";
    });
}

// KWP2000 over TP 2.0 against simecu: the connection set-up and the request go frame by
// frame through the frame channel, the ECU's frames come back by receive identifier.
TEST_F(CanRoad, Tp20ThroughTheFrameChannel) {
    ASSERT_TRUE(startEcu({"--tp20", "--answer", "1A9B=5A9B0102"}));
    constexpr uint8_t link = VCI_LINK_FIRST_TP20;
    ASSERT_EQ(road.pc.open(link), 0);
    Bytes altl =
        vtest::joinSets(ZWG_KWP2000_DEFAULT, CPKWP2000_SIZE, ZWG_TP20_DEFAULT, CPTP20_SIZE);
    vtest::setAl(&altl, CPKWP2000_OFS_P2MAX, 4, 30000);
    vtest::setAl(&altl, CPKWP2000_SIZE + CPTP20_OFS_ZWTP_T_CT, 4, 600000);
    EXPECT_EQ(road.command(vtest::paramMsg(link, 0xA000, VCI_TYP_PARAM_ALTL, altl), 0xA000), kDone);
    Bytes urid(ZWG_TP20_DEFAULT_URID_TABLE, ZWG_TP20_DEFAULT_URID_TABLE + CPURID_ZWTP_SIZE);
    EXPECT_EQ(road.command(vtest::paramMsg(link, 0xA001, VCI_TYP_PARAM_URID, urid, 1), 0xA001),
              kDone);
    CopRequest start;
    start.link = link;
    start.hCoP = 70;
    start.copType = VCI_COP_START_COMM;
    start.sendCycles = 0;
    start.recvCycles = 0;
    EXPECT_EQ(errCodes(primitive(start, 15000)), kDone);
    CopRequest read;
    read.link = link;
    read.hCoP = 71;
    read.request = {0x1A, 0x9B};
    read.expected.push_back({VCI_RESP_POSITIVE, 1, {0xFF, 0x5A}, {0xFFFFFFFE}});
    const auto got = primitive(read, 15000);
    EXPECT_EQ(errCodes(got), kDone);
    const auto rsp = responses(got);
    ASSERT_EQ(rsp.size(), 1u);
    EXPECT_EQ(rspData(rsp[0]), (Bytes{0x5A, 0x9B, 0x01, 0x02}));
    // The set-up on 0x200 and the ECU's reply went over the bus as python-can saw them.
    EXPECT_TRUE(peerSaw([](const PeerFrame& f) { return f.id == 0x200 && f.data[0] == 0x01; }));
    EXPECT_TRUE(peerSaw([](const PeerFrame& f) { return f.id == 0x201; }));
}

// The monitoring link sees a foreign 29-bit frame as received with its 29-bit flag, and the
// engine's own frame as sent.
TEST_F(CanRoad, MonitoringSeesReceivedAndOwnFramesWithTheirFormat) {
    joinBus();
    ASSERT_EQ(road.pc.open(vtest::MONITOR_LINK), 0);
    vtest::MonSet set;
    set.channels = 1;
    set.collectTime = 100;
    ASSERT_EQ(road.command(vtest::paramMsg(vtest::MONITOR_LINK, 0xA000, VCI_TYP_PARAM_ALTL,
                                           vtest::monitoringBlock(set)),
                           0xA000),
              kDone);
    EXPECT_EQ(errCodes(primitive(vtest::monitoringCop(0xA001, VCI_COP_START_COMM))).back(),
              VCI_ACK);
    openRaw(RAW, {});
    // The engine's own frame first: once it is confirmed the controller is on the bus, so the
    // foreign frame after it cannot come before the device listens.
    EXPECT_EQ(errCodes(primitive(vtest::rawCop(80, {0, 0, 0x07, 0xDF, 0x55}, 0, 0))).back(),
              VCI_ACK);
    busSends(0x18DAF110, {0x02, 0x3E, 0x00}, true);
    std::vector<vtest::MonRecord> records;
    road.pc.collect(
        [&](const EngineMsg& m) {
            const auto packets = vtest::monitoringPackets({m});
            for (const auto& r : vtest::monitoringRecords(packets))
                records.push_back(r);
            return records.size() >= 2;
        },
        8000);
    ASSERT_EQ(records.size(), 2u);
    std::sort(records.begin(), records.end(),
              [](const vtest::MonRecord& a, const vtest::MonRecord& b) { return a.id > b.id; });
    EXPECT_EQ(records[0].id, 0x18DAF110u);
    EXPECT_EQ(records[0].kind, 3 + 0x10 + 0x20) << "received, 29-bit";
    EXPECT_EQ(records[1].id, 0x7DFu);
    EXPECT_EQ(records[1].kind, 1) << "sent by the engine, 11-bit";
    EXPECT_EQ(records[1].data, (Bytes{0x55}));
}

// The CAN contexts: 101 slots shared by the frame channels and the ISO 15765 contexts; with
// all taken there is none, and a slot outside the table is none.
TEST_F(CanRoad, CanContextsEndAtTheirTable) {
    engine([] {
        std::vector<uint32_t> taken;
        for (;;) {
            const uint32_t slot = can_allocContext(0);
            if (slot == CAN_NO_CONTEXT) break;
            taken.push_back(slot);
            ASSERT_LE(taken.size(), CAN_CONTEXTS);
        }
        EXPECT_EQ(taken.size(), CAN_CONTEXTS);
        EXPECT_EQ(can_getContext(CAN_CONTEXTS), nullptr);
        can_freeContext(CAN_CONTEXTS); // traced, nothing else
        for (uint32_t slot : taken)
            can_freeContext(slot);
        EXPECT_EQ(can_uiContextsInUse(), 0u);
    });
    // An ISO 15765 link that finds no context refuses its requests; with one it works.
    ASSERT_TRUE(startEcu({"--vin", kVin}));
    ASSERT_TRUE(road.openIsoLink(0, vtest::isoAltl(), {isoUrid(VCI_URID_NONE, 0x7E0, 0x7E8)}))
        << road.error();
    const auto got = primitive(readVin(0, 90));
    EXPECT_EQ(vtest::rspData(responses(got).at(0)), vinAnswer());
}

// K-Line, KW1281 and drive control have no row on this engine: their requests end at once
// with the core's error code instead of a time-out.
TEST_F(CanRoad, ProtocolsWithoutARowRefuseTheirRequestsAtOnce) {
    const uint8_t links[] = {VCI_LINK_FIRST_KLINE, VCI_LINK_KW1281, VCI_LINK_DRIVECTRL};
    uint32_t hCoP = 100;
    for (uint8_t link : links) {
        SCOPED_TRACE(int(link));
        ASSERT_EQ(road.pc.open(link), 0);
        CopRequest c;
        c.link = link;
        c.hCoP = ++hCoP;
        c.request = {0x10, 0x03};
        // Refused by the transport, not timed out (no 305 or 310 comes).
        EXPECT_EQ(errCodes(primitive(c, 5000)),
                  (std::vector<int>{VCI_ERR_REPETITIONS_EXHAUSTED, VCI_ACK}));
    }
}

} // namespace
} // namespace wintest
