// The ISO 15765 road with every part a real process: the PC client, pdufw, the CAN driver
// stand-in, canbusd and simulated ECUs, watched on the bus by a participant of its own.
#include "VehicleTest.h"

#include "cpsets/comparam_sets.h"

#include <algorithm>
#include <string>

namespace vtest {
namespace {

using canbus::CanFrame;

constexpr const char* kVinA = "WVWZZZ1JZ3W386752";
constexpr const char* kVinB = "WAUZZZ8V0KA012345";

Bytes vinAnswer(const std::string& vin) {
    const Bytes head = {0x62, 0xF1, 0x90};
    Bytes b(head.size() + vin.size());
    std::copy(head.begin(), head.end(), b.begin());
    std::copy(vin.begin(), vin.end(), b.begin() + head.size());
    return b;
}

CopRequest readVin(uint32_t hCoP, int32_t recvCycles = 1) {
    CopRequest s;
    s.hCoP = hCoP;
    s.recvCycles = recvCycles;
    s.request = {0x22, 0xF1, 0x90};
    s.expected.push_back({VCI_RESP_POSITIVE, 7, {0xFF, 0x62, 0xFF, 0xF1, 0xFF, 0x90}, {}});
    s.expected.push_back({VCI_RESP_NEGATIVE, 8, {0xFF, 0x7F}, {}});
    return s;
}

uint8_t pciType(const CanFrame& f) {
    return f.data[0] >> 4;
}

TEST_F(VehicleTest, PhysicalVinReadComesBackAsOneResponseWithBusTimestamps) {
    startRoad({{"--vin", kVinA}});
    canbus::CCanBusClient bus;
    ASSERT_TRUE(road.joinBus(bus)) << road.error();
    ASSERT_TRUE(road.openIsoLink(0, isoAltl(), {uridRecord(VCI_URID_NONE, 0x7E0, 0x7E8)}))
        << road.error();

    std::vector<EngineMsg> got = road.primitive(readVin(5));
    EXPECT_EQ(errCodes(got), (std::vector<int>{VCI_EVT_EXECUTING, VCI_ACK}));
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().m.err.hCoP, 5u);
    std::vector<EngineMsg> rsp = responses(got);
    ASSERT_EQ(rsp.size(), 1u);
    const VCI_tRsp& r = rsp[0].m.rsp;
    EXPECT_EQ(r.hCoP, 5u);
    EXPECT_EQ(r.acceptanceId, 7u);
    EXPECT_EQ(r.uniqueRespId, VCI_URID_NONE);
    EXPECT_EQ(VCI_uiRspRxId(r), 0x7E8u);
    EXPECT_EQ(rspData(rsp[0]), vinAnswer(kVinA));

    // The request as one padded SF, the answer as FF + 2 CFs after the engine's FC.
    std::vector<CanFrame> frames = busFrames(bus, 300);
    std::vector<CanFrame> req = framesOf(frames, 0x7E0), ans = framesOf(frames, 0x7E8);
    ASSERT_EQ(req.size(), 2u);
    ASSERT_EQ(ans.size(), 3u);
    EXPECT_EQ(Bytes(req[0].data, req[0].data + req[0].len),
              (Bytes{0x03, 0x22, 0xF1, 0x90, 0xAA, 0xAA, 0xAA, 0xAA}));
    EXPECT_EQ(pciType(req[1]), 3);
    EXPECT_EQ(pciType(ans[0]), 1);
    // Transmit timestamp: the SF on the bus; receive timestamp: the answer's FF. The engine's
    // clock has another zero than the bus's, so the distance between them is compared.
    EXPECT_NE(r.txTimestamp, VCI_TIMESTAMP_NONE);
    EXPECT_NE(r.rxTimestamp, VCI_TIMESTAMP_NONE);
    EXPECT_EQ(uint32_t(r.rxTimestamp - r.txTimestamp),
              uint32_t(ans[0].timestampUs - req[0].timestampUs));
}

// A request of the largest size, against an ECU that asks for a FC after every 4 CFs and a
// separation of 300 µs, on a bus that takes real time per frame.
TEST_F(VehicleTest, LargestRequestKeepsTheEcusBlockSizeAndSeparationOnAPacedBus) {
    ASSERT_TRUE(road.startBus({.paced = true})) << road.error();
    simecu::SimEcuConfig cfg;
    cfg.tp.bs = 4;
    cfg.tp.stmin = 0xF3;
    simecu::CSimEcu* ecu = road.startEcu(cfg);
    ASSERT_NE(ecu, nullptr) << road.error();
    Bytes request(4095);
    request[0] = 0x2E;
    for (size_t i = 1; i < request.size(); ++i)
        request[i] = uint8_t(i * 7 + 3);
    ASSERT_TRUE(ecu->setAnswer(request, {0x6E, 0x01, 0x02}));
    ASSERT_TRUE(road.startEngine()) << road.error();
    canbus::CCanBusClient bus;
    ASSERT_TRUE(road.joinBus(bus)) << road.error();
    ASSERT_TRUE(road.openIsoLink(0, isoAltl(), {uridRecord(VCI_URID_NONE, 0x7E0, 0x7E8)}))
        << road.error();

    CopRequest s;
    s.hCoP = 9;
    s.request = request;
    s.expected.push_back({VCI_RESP_POSITIVE, 1, {0xFF, 0x6E}, {}});
    std::vector<EngineMsg> got = road.primitive(s, 20000);
    EXPECT_EQ(errCodes(got), (std::vector<int>{VCI_EVT_EXECUTING, VCI_ACK}));
    std::vector<EngineMsg> rsp = responses(got);
    ASSERT_EQ(rsp.size(), 1u);
    EXPECT_EQ(rspData(rsp[0]), (Bytes{0x6E, 0x01, 0x02}));
    std::vector<simecu::ObservedRequest> seen = ecu->requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].data == request) << "the request arrived changed";

    std::vector<CanFrame> frames = busFrames(bus, 300);
    EXPECT_EQ(bus.droppedFrames(), 0u);
    // 4095 bytes: the FF carries 6, 585 CFs the other 4089 (the last one 1 byte).
    int cfs = 0, fcs = 0, inBlock = 0;
    std::vector<int> blocks;
    uint64_t lastCfUs = 0, minGapUs = UINT64_MAX;
    for (const CanFrame& f : frames) {
        if (f.id == 0x7E0 && pciType(f) == 2) {
            ++cfs;
            ++inBlock;
            if (lastCfUs != 0) minGapUs = std::min(minGapUs, f.timestampUs - lastCfUs);
            lastCfUs = f.timestampUs;
        } else if (f.id == 0x7E8 && pciType(f) == 3) {
            EXPECT_EQ(f.data[1], 4);
            EXPECT_EQ(f.data[2], 0xF3);
            if (fcs++ > 0) blocks.push_back(inBlock);
            inBlock = 0;
        }
    }
    EXPECT_EQ(cfs, 585);
    EXPECT_EQ(fcs, 147); // after the FF and after each of the 146 full blocks
    EXPECT_TRUE(std::all_of(blocks.begin(), blocks.end(), [](int n) { return n == 4; }));
    EXPECT_EQ(inBlock, 1);
    // Microsecond STmin values are served as one millisecond.
    EXPECT_GE(minGapUs, 1000u);
}

// A functional read answered by two ECUs, each on its own response identifier, through a
// URID table of two entries; collected until the application timer ends (-2) or counted (2).
class FunctionalRead : public VehicleTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(FunctionalRead, BothEcusAnswerWithTheirOwnReceiveIdentifiers) {
    startRoad({{"--vin", kVinA}, {"--req", "7E1", "--resp", "7E9", "--vin", kVinB}});
    canbus::CCanBusClient bus;
    ASSERT_TRUE(road.joinBus(bus)) << road.error();
    Bytes altl = isoAltl();
    setTl(&altl, CP15765_2_OFS_REQUESTADDRMODE, 1, 2);
    setTl(&altl, CP15765_2_OFS_CANFUNCREQID, 4, 0x7DF);
    ASSERT_TRUE(
        road.openIsoLink(0, altl, {uridRecord(1, 0x7E0, 0x7E8), uridRecord(2, 0x7E1, 0x7E9)}))
        << road.error();

    std::vector<EngineMsg> got = road.primitive(readVin(21, GetParam()));
    EXPECT_EQ(errCodes(got), (std::vector<int>{VCI_EVT_EXECUTING, VCI_ACK}));
    std::vector<EngineMsg> rsp = responses(got);
    ASSERT_EQ(rsp.size(), 2u);
    std::sort(rsp.begin(), rsp.end(), [](const EngineMsg& a, const EngineMsg& b) {
        return VCI_uiRspRxId(a.m.rsp) < VCI_uiRspRxId(b.m.rsp);
    });
    EXPECT_EQ(VCI_uiRspRxId(rsp[0].m.rsp), 0x7E8u);
    EXPECT_EQ(rsp[0].m.rsp.uniqueRespId, 1u);
    EXPECT_EQ(rspData(rsp[0]), vinAnswer(kVinA));
    EXPECT_EQ(VCI_uiRspRxId(rsp[1].m.rsp), 0x7E9u);
    EXPECT_EQ(rsp[1].m.rsp.uniqueRespId, 2u);
    EXPECT_EQ(rspData(rsp[1]), vinAnswer(kVinB));
    // One request on the functional identifier; each answer's FC on its ECU's own identifier.
    std::vector<CanFrame> frames = busFrames(bus, 300);
    std::vector<CanFrame> func = framesOf(frames, 0x7DF);
    ASSERT_EQ(func.size(), 1u);
    EXPECT_EQ(Bytes(func[0].data, func[0].data + 4), (Bytes{0x03, 0x22, 0xF1, 0x90}));
    for (uint32_t id : {0x7E0u, 0x7E1u}) {
        std::vector<CanFrame> fc = framesOf(frames, id);
        ASSERT_EQ(fc.size(), 1u) << std::hex << id;
        EXPECT_EQ(pciType(fc[0]), 3);
    }
}

INSTANTIATE_TEST_SUITE_P(ReceiveCycles, FunctionalRead, ::testing::Values(-2, 2),
                         [](const auto& info) {
                             return info.param < 0 ? std::string("UntilTimeout")
                                                   : "Count" + std::to_string(info.param);
                         });

TEST_F(VehicleTest, RequestAboveTheTransportsLimitNeverReachesTheBus) {
    startRoad({{"--vin", kVinA}});
    canbus::CCanBusClient bus;
    ASSERT_TRUE(road.joinBus(bus)) << road.error();
    ASSERT_TRUE(road.openIsoLink(0, isoAltl(), {uridRecord(VCI_URID_NONE, 0x7E0, 0x7E8)}))
        << road.error();
    CopRequest s = readVin(30);
    s.request = Bytes(4096, 0x2E);
    // The transport refuses it at once; the core ends the primitive once its repetitions
    // are used up.
    EXPECT_EQ(errCodes(road.primitive(s)),
              (std::vector<int>{VCI_ERR_REPETITIONS_EXHAUSTED, VCI_ACK}));
    EXPECT_TRUE(busFrames(bus, 300).empty());
    // The link still works.
    EXPECT_EQ(rspData(responses(road.primitive(readVin(31))).at(0)), vinAnswer(kVinA));
}

} // namespace
} // namespace vtest
