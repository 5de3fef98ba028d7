// TP 1.6 with every part a real process: the PC client, pdufw, the CAN driver stand-in, a
// paced canbusd and simecu in TP 1.6 mode, watched on the bus by a participant of its own.
#include "VehicleTest.h"

#include "cpsets/comparam_sets.h"

#include <algorithm>
#include <string>

namespace vtest {
namespace {

using canbus::CanFrame;

constexpr uint8_t kLink = 210;

Bytes tp16Altl() {
    Bytes b(ZWG_KWP2000_DEFAULT, ZWG_KWP2000_DEFAULT + CPKWP2000_SIZE);
    b.insert(b.end(), ZWG_TP16_DEFAULT, ZWG_TP16_DEFAULT + CPTP16_SIZE);
    return b;
}

Bytes bytesOf(const CanFrame& f) {
    return Bytes(f.data, f.data + f.len);
}

CopRequest comm(uint32_t hCoP, uint8_t type) {
    CopRequest c;
    c.link = kLink;
    c.hCoP = hCoP;
    c.copType = type;
    c.sendCycles = 0;
    c.recvCycles = 0;
    return c;
}

CopRequest kwp(uint32_t hCoP, const Bytes& service, uint8_t positiveSid) {
    CopRequest s;
    s.link = kLink;
    s.hCoP = hCoP;
    s.request = service;
    s.expected.push_back({VCI_RESP_POSITIVE, 7, {0xFF, positiveSid}, {}});
    s.expected.push_back({VCI_RESP_NEGATIVE, 8, {0xFF, 0x7F}, {}});
    return s;
}

class Tp16RoadTest : public VehicleTest {
  protected:
    void startWith(const std::vector<std::string>& ecuArgs, Bytes altl = tp16Altl()) {
        std::vector<std::string> args = {"--tp16"};
        args.insert(args.end(), ecuArgs.begin(), ecuArgs.end());
        ASSERT_NO_FATAL_FAILURE(startRoad({args}, {.paced = true}));
        ASSERT_TRUE(road.joinBus(bus)) << road.error();
        ASSERT_EQ(road.pc.open(kLink), 0);
        const std::vector<int> done = {VCI_EVT_EXECUTING, VCI_ACK};
        ASSERT_EQ(road.command(paramMsg(kLink, 0xA000, VCI_TYP_PARAM_ALTL, altl), 0xA000), done);
        Bytes urid(ZWG_TP16_DEFAULT_URID_TABLE, ZWG_TP16_DEFAULT_URID_TABLE + CPURID_ZWTP_SIZE);
        ASSERT_EQ(road.command(paramMsg(kLink, 0xA001, VCI_TYP_PARAM_URID, urid, 1), 0xA001),
                  done);
    }
    // Frames on the bus since the last call.
    std::vector<CanFrame> frames(int quietMs = 300) { return busFrames(bus, quietMs); }

    canbus::CCanBusClient bus;
};

TEST_F(Tp16RoadTest, StartCommRunsTheKLineStartOnCanAndReportsTheKeyBytes) {
    ASSERT_NO_FATAL_FAILURE(startWith({}));
    std::vector<EngineMsg> got = road.primitive(comm(1, VCI_COP_START_COMM));
    std::vector<EngineMsg> rsp = responses(got);
    ASSERT_EQ(rsp.size(), 1u) << ::testing::PrintToString(errCodes(got));
    EXPECT_EQ(rspData(rsp[0]), (Bytes{0x55, 0x01, 0x6B, 0x8F, 0xFE, 0x02}));

    struct Expect {
        uint32_t id;
        Bytes data;
    };
    const Expect want[] = {
        {0x200, {0x01, 0xC0, 0x40}},
        {0x201, {0x00, 0xD0, 0x41}},
        {0x740, {0xA0, 0x0F, 0xCA, 0x72, 0x32, 0xCA}},
        {0x741, {0xA1, 0x0F, 0xCA, 0x72, 0x32, 0xCA}},
        {0x740, {0x30, 0x01}},
        {0x741, {0x30, 0x55, 0x6B, 0x8F}},
        {0x740, {0x30, 0x70}},
        {0x741, {0x30, 0xFE}},
    };
    std::vector<CanFrame> seen = frames();
    ASSERT_GE(seen.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].id, want[i].id);
        EXPECT_EQ(bytesOf(seen[i]), want[i].data);
    }
}

TEST_F(Tp16RoadTest, RefusedKeyBytesDisconnect) {
    ASSERT_NO_FATAL_FAILURE(startWith({"--key-bytes", "018A"}));
    std::vector<EngineMsg> got = road.primitive(comm(1, VCI_COP_START_COMM));
    EXPECT_TRUE(responses(got).empty());
    std::vector<CanFrame> seen = frames();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().id, 0x740u);
    EXPECT_EQ(bytesOf(seen.back()), (Bytes{0xA8}));
}

TEST_F(Tp16RoadTest, KwpRequestsAndAnswers) {
    ASSERT_NO_FATAL_FAILURE(startWith({}));
    ASSERT_EQ(responses(road.primitive(comm(1, VCI_COP_START_COMM))).size(), 1u);
    frames();
    // The 255-byte block of 21 01.
    std::vector<EngineMsg> got = road.primitive(kwp(2, {0x21, 0x01}, 0x61));
    std::vector<EngineMsg> rsp = responses(got);
    ASSERT_EQ(rsp.size(), 1u) << ::testing::PrintToString(errCodes(got));
    Bytes data = rspData(rsp[0]);
    ASSERT_EQ(data.size(), 255u);
    EXPECT_EQ(data[0], 0x61);
    EXPECT_EQ(data[2], 0x01);
    std::vector<CanFrame> seen = framesOf(frames(), 0x740);
    ASSERT_FALSE(seen.empty());
    // Format 0: [0x82] [target] [source], the data and the checksum in one last frame.
    EXPECT_EQ(bytesOf(seen[0]), (Bytes{0x30, 0x82, 0x10, 0xF1, 0x21, 0x01, 0xA5}));
}

} // namespace
} // namespace vtest
