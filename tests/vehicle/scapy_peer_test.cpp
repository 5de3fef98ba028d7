// The engine against an ISO-TP implementation it did not write: a UDS server on scapy's ISO-TP
// soft socket over python-can's slcan client, attached to the bus daemon's slcan front. Long
// requests and long answers cross in both directions with each side's block size and
// separation time, and the bus shows that each side keeps the other's flow control.
#include "VehicleTest.h"

#include "cpsets/comparam_sets.h"

#include <ostream>
#include <string>

namespace vtest {
namespace {

using canbus::CanFrame;

struct PeerCase {
    const char* name;
    int peerBs;
    uint8_t peerStMin; // byte of the peer's FC
    int engineBs;
    uint8_t engineStMinMs;
    Bytes request;
};

void PrintTo(const PeerCase& c, std::ostream* os) {
    *os << c.name;
}

// A request the peer echoes (service 0x31 comes back as 0x71 with the same bytes).
Bytes echoRequest(size_t n) {
    Bytes b(n);
    b[0] = 0x31;
    for (size_t i = 1; i < n; ++i)
        b[i] = uint8_t(i * 13 + 1);
    return b;
}

Bytes expectedAnswer(const Bytes& req) {
    if (req.size() == 3 && req[0] == 0x22) {
        Bytes b = {0x62, req[1], req[2]};
        for (size_t i = 0; i < size_t(req[1] << 8 | req[2]); ++i)
            b.push_back(uint8_t(i));
        return b;
    }
    Bytes b = req;
    b[0] = uint8_t(b[0] + 0x40);
    return b;
}

uint8_t pciType(const CanFrame& f) {
    return f.data[0] >> 4;
}

// The separation a STmin byte asks for, in µs (the engine serves 0xF1..0xF9 as 1 ms, so the
// lower bound checked for those is what the byte asks for).
uint32_t stMinUs(uint8_t b) {
    if (b <= 0x7F) return b * 1000u;
    return b >= 0xF1 && b <= 0xF9 ? (b - 0xF0) * 100u : 0;
}

// Whose CFs a check looks at: the spacing of the peer's CFs is the peer's own timing (scapy
// polls from a thread), so only the engine's CFs are checked against STmin.
enum class Sender : uint8_t { Engine, Peer };

// The FCs on fcId carry bs and stmin, and the CFs on dataId come in blocks of that BS; the
// engine's own CFs are at least STmin apart.
void expectFlowKept(const std::vector<CanFrame>& frames, uint32_t dataId, uint32_t fcId, int bs,
                    uint8_t stmin, Sender cfSender, const char* who) {
    SCOPED_TRACE(who);
    int fcs = 0, inBlock = 0, cfs = 0;
    uint64_t lastCfUs = 0;
    for (const CanFrame& f : frames) {
        if (f.id == fcId && pciType(f) == 3) {
            EXPECT_EQ(f.data[1], bs);
            EXPECT_EQ(f.data[2], stmin);
            if (fcs++ > 0 && bs > 0) {
                EXPECT_EQ(inBlock, bs) << "CFs between two FCs";
            }
            inBlock = 0;
            lastCfUs = 0;
        } else if (f.id == dataId && pciType(f) == 2) {
            ++cfs;
            ++inBlock;
            if (cfSender == Sender::Engine && lastCfUs != 0) {
                EXPECT_GE(f.timestampUs - lastCfUs, stMinUs(stmin)) << "CF " << cfs;
            }
            lastCfUs = f.timestampUs;
        }
    }
    if (cfs > 0) {
        EXPECT_GE(fcs, 1);
        if (bs > 0) {
            EXPECT_LE(inBlock, bs);
        }
    }
}

class ScapyPeer : public VehicleTest, public ::testing::WithParamInterface<PeerCase> {};

TEST_P(ScapyPeer, LongMessagesCrossBothWaysWithEachSidesFlowControl) {
    const PeerCase& c = GetParam();
    ASSERT_TRUE(road.startBus({.paced = true, .slcan = true})) << road.error();
    char stmin[8];
    snprintf(stmin, sizeof stmin, "%02X", c.peerStMin);
    int rc = road.startPeer(
        "/usr/bin/python3",
        {VEHICLE_SCAPY_PEER, std::to_string(road.slcanPort()), std::to_string(c.peerBs), stmin},
        "uds peer ready");
    if (rc == 77) GTEST_SKIP() << "python3-can or scapy is not installed for /usr/bin/python3";
    ASSERT_EQ(rc, 0) << road.error();
    ASSERT_TRUE(road.startEngine()) << road.error();
    canbus::CCanBusClient bus;
    ASSERT_TRUE(road.joinBus(bus)) << road.error();
    Bytes altl = isoAltl();
    setTl(&altl, CP15765_2_OFS_BLOCKSIZE, 1, uint32_t(c.engineBs));
    setTl(&altl, CP15765_2_OFS_STMIN, 2, c.engineStMinMs * 10u);
    // scapy answers from a polling thread: give it time.
    setAl(&altl, CP15765_3_OFS_P2MAX, 4, 20000);
    ASSERT_TRUE(road.openIsoLink(0, altl, {uridRecord(VCI_URID_NONE, 0x7E0, 0x7E8)}))
        << road.error();

    CopRequest s;
    s.hCoP = 50;
    s.request = c.request;
    s.expected.push_back({VCI_RESP_POSITIVE, 1, {}, {}});
    std::vector<EngineMsg> got = road.primitive(s, 30000);
    EXPECT_EQ(errCodes(got), (std::vector<int>{VCI_EVT_EXECUTING, VCI_ACK}));
    std::vector<EngineMsg> rsp = responses(got);
    ASSERT_EQ(rsp.size(), 1u);
    EXPECT_EQ(rspData(rsp[0]), expectedAnswer(c.request));
    EXPECT_EQ(VCI_uiRspRxId(rsp[0].m.rsp), 0x7E8u);

    std::vector<CanFrame> frames = busFrames(bus, 500);
    EXPECT_EQ(bus.droppedFrames(), 0u);
    expectFlowKept(frames, 0x7E0, 0x7E8, c.peerBs, c.peerStMin, Sender::Engine,
                   "the engine's request");
    expectFlowKept(frames, 0x7E8, 0x7E0, c.engineBs, c.engineStMinMs, Sender::Peer,
                   "the peer's answer");
    // The peer pads with 0xCC: the engine took the bytes by the lengths, not the padding.
    std::vector<CanFrame> answer = framesOf(frames, 0x7E8);
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer.back().data[7], 0xCC);
}

const PeerCase kPeerCases[] = {
    {"NoBlocksNoSeparation", 0, 0x00, 0, 0, echoRequest(120)},
    {"SmallBlocksBothWays", 3, 0x05, 2, 2, echoRequest(91)},
    {"MicrosecondSeparationFromThePeer", 5, 0xF5, 4, 1, echoRequest(60)},
    {"LongAnswerInBlocksOfOne", 8, 0x0A, 1, 0, {0x22, 0x00, 0xC8}},
};

INSTANTIATE_TEST_SUITE_P(Iso15765, ScapyPeer, ::testing::ValuesIn(kPeerCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vtest
