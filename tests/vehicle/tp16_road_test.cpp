// TP 1.6 with every part a real process: the PC client, pdufw, the CAN driver stand-in, a
// paced canbusd and simecu in TP 1.6 mode, watched on the bus by a participant of its own.
#include "VehicleTest.h"

#include "canbus/CanBusProtocol.h"
#include "cpsets/comparam_sets.h"

#include <algorithm>
#include <string>

namespace vtest {
namespace {

using canbus::CanFrame;

constexpr uint8_t kLink = 210;

// The KWP2000 set comes first and the TP 1.6 set directly behind it, so a transport field sits at
// CPKWP2000_SIZE plus its own offset. setTlByte relies on this order.
Bytes tp16Altl() {
    Bytes b = joinSets(ZWG_KWP2000_DEFAULT, CPKWP2000_SIZE, ZWG_TP16_DEFAULT, CPTP16_SIZE);
    return b;
}

// Copies just the len bytes the frame carries, so comparing with a literal checks the frame's
// length as well as its content.
Bytes bytesOf(const CanFrame& f) {
    return Bytes(f.data, f.data + f.len);
}

// A primitive that starts communication has no service bytes and expects no listed answer, hence
// both cycle counts are 0. What it reports is read from the engine's messages.
CopRequest comm(uint32_t hCoP, uint8_t type) {
    CopRequest c;
    c.link = kLink;
    c.hCoP = hCoP;
    c.copType = type;
    c.sendCycles = 0;
    c.recvCycles = 0;
    return c;
}

// The caller passes the positive answer's service byte itself. In KWP2000 it is the request's plus
// 0x40: 0x21 gives 0x61, 0x3B gives 0x7B. The second entry takes the negative answer 0x7F, so a
// refusal by the ECU also counts as a response.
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
    // Brings up the bus, the ECU and the engine, then loads the parameter set and the URID table,
    // but sends no StartComm: each test does that itself. A failed ASSERT leaves just this helper,
    // so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
    void startWith(const std::vector<std::string>& ecuArgs, Bytes altl = tp16Altl()) {
        std::vector<std::string> args = {"--tp16"};
        args.insert(args.end(), ecuArgs.begin(), ecuArgs.end());
        ASSERT_NO_FATAL_FAILURE(startRoad({args}, {.paced = true}));
        // The observer joins before the link is opened, so the very first setup frame is already
        // recorded.
        ASSERT_TRUE(road.joinBus(bus)) << road.error();
        ASSERT_EQ(road.pc.open(kLink), 0);
        const std::vector<int> done = {VCI_EVT_EXECUTING, VCI_ACK};
        ASSERT_EQ(road.command(paramMsg(kLink, 0xA000, VCI_TYP_PARAM_ALTL, altl), 0xA000), done);
        Bytes urid(ZWG_TP16_DEFAULT_URID_TABLE, ZWG_TP16_DEFAULT_URID_TABLE + CPURID_ZWTP_SIZE);
        ASSERT_EQ(road.command(paramMsg(kLink, 0xA001, VCI_TYP_PARAM_URID, urid, 1), 0xA001), done);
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
    // The exchange in bus order. The last two frames carry complements: the engine returns 0x70,
    // the inverse of the key byte 0x8F, and the unit closes with 0xFE, the inverse of the address
    // 0x01.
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
    // Further frames may follow the handshake, so this is a lower bound. It must be fatal because
    // the loop indexes seen up to the size of want.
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

// The primitive still ends with an acknowledge. The refusal shows in the missing response and the
// silent bus.
TEST_F(Tp16RoadTest, RequestBeforeStartCommIsRefusedWithoutAFrame) {
    ASSERT_NO_FATAL_FAILURE(startWith({}));
    std::vector<EngineMsg> got = road.primitive(kwp(2, {0x21, 0x01}, 0x61));
    EXPECT_TRUE(responses(got).empty());
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().m.err.code, VCI_ACK);
    EXPECT_TRUE(frames().empty());
}

TEST_F(Tp16RoadTest, KwpRequestsAndAnswers) {
    ASSERT_NO_FATAL_FAILURE(startWith({}));
    ASSERT_EQ(responses(road.primitive(comm(1, VCI_COP_START_COMM))).size(), 1u);
    // Discards the handshake frames, so that the first 0x740 frame read below is the request.
    frames();
    // The 255-byte block of 21 01.
    std::vector<EngineMsg> got = road.primitive(kwp(2, {0x21, 0x01}, 0x61));
    std::vector<EngineMsg> rsp = responses(got);
    ASSERT_EQ(rsp.size(), 1u) << ::testing::PrintToString(errCodes(got));
    Bytes data = rspData(rsp[0]);
    ASSERT_EQ(data.size(), 255u);
    EXPECT_EQ(data[0], 0x61);
    EXPECT_EQ(data[2], 0x01);
    // Keeps the engine's side only. The checksum expected below is the low byte of the sum from
    // the format byte on: 82 + 10 + F1 + 21 + 01 = 1A5, so A5.
    std::vector<CanFrame> seen = framesOf(frames(), 0x740);
    ASSERT_FALSE(seen.empty());
    // Format 0: [0x82] [target] [source], the data and the checksum in one last frame.
    EXPECT_EQ(bytesOf(seen[0]), (Bytes{0x30, 0x82, 0x10, 0xF1, 0x21, 0x01, 0xA5}));
}

// Writes one byte into the transport half of a set built by tp16Altl, so it fits one-byte fields
// only.
void setTlByte(Bytes* altl, size_t tlOfs, uint8_t v) {
    (*altl)[CPKWP2000_SIZE + tlOfs] = v;
}

TEST_F(Tp16RoadTest, FaultsOfTheUnitAndOfTheSetEndWithTheirApplicationState) {
    struct Case {
        const char* name;
        std::vector<std::string> ecuArgs;
        uint8_t busTypeClass, dest;
        bool request; // after a successful StartComm
        int code;     // the TP 1.6 application state, reported as the primitive's error
    };
    // Only the checksum row sends a request, since its StartComm succeeds and the fault shows in
    // the answer. The other rows already fail in StartComm.
    const Case cases[] = {
        {"wrong checksum", {"--fault", "checksum:1"}, 0, 0x01, true, 36},
        {"class 1, destination 0x20", {}, 1, 0x20, false, 11},
        {"class 2, destination 0x10", {}, 2, 0x10, false, 12},
        {"three not-ready setup replies", {"--fault", "notready-setup:3"}, 0, 0x01, false, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs processes with other arguments, so the observer leaves and the previous
        // road stops before startWith builds a new one.
        bus.close();
        road.stop();
        Bytes altl = tp16Altl();
        setTlByte(&altl, CPTP16_OFS_ZWTP_BUSTYPECLASS, c.busTypeClass);
        setTlByte(&altl, CPTP16_OFS_ZWTP_DESTADDR, c.dest);
        ASSERT_NO_FATAL_FAILURE(startWith(c.ecuArgs, altl));
        std::vector<EngineMsg> got = road.primitive(comm(1, VCI_COP_START_COMM));
        if (c.request) {
            ASSERT_EQ(responses(got).size(), 1u) << ::testing::PrintToString(errCodes(got));
            // Replaces the StartComm messages, so the checks below look at the request's outcome
            // in this row.
            got = road.primitive(kwp(2, {0x21, 0x01}, 0x61));
        }
        EXPECT_TRUE(responses(got).empty());
        std::vector<int> codes = errCodes(got);
        EXPECT_NE(std::find(codes.begin(), codes.end(), c.code), codes.end())
            << ::testing::PrintToString(codes);
    }
}

TEST_F(Tp16RoadTest, LongRequestWithARepeatedBlockAndAPendingAnswerArriveWhole) {
    Bytes altl = tp16Altl();
    setTlByte(&altl, CPTP16_OFS_HEADERFORMATKW, 8);
    // P2max 5 s: the repeated block waits T1 + TN (1.05 s) for its turn.
    altl[CPKWP2000_OFS_P2MAX] = 0;
    altl[CPKWP2000_OFS_P2MAX + 1] = 0;
    // The field is big-endian in units of 0.1 ms: 0x0000C350 is 50000, which is 5 s.
    altl[CPKWP2000_OFS_P2MAX + 2] = 0xC3;
    altl[CPKWP2000_OFS_P2MAX + 3] = 0x50;
    ASSERT_NO_FATAL_FAILURE(
        startWith({"--no-header", "--fault", "notready-block:1", "--fault", "pending:1"}, altl));
    ASSERT_EQ(responses(road.primitive(comm(1, VCI_COP_START_COMM))).size(), 1u);
    // A counting pattern fills the block before the service byte and the identifier overwrite its
    // start. The answer confirms the length alone, 0x012C = 300.
    Bytes write(300);
    for (size_t i = 0; i < write.size(); ++i)
        write[i] = uint8_t(i * 5 + 2);
    write[0] = 0x3B;
    write[1] = 0x07;
    std::vector<EngineMsg> got = road.primitive(kwp(2, write, 0x7B), 10000);
    std::vector<EngineMsg> rsp = responses(got);
    ASSERT_EQ(rsp.size(), 1u) << ::testing::PrintToString(errCodes(got));
    // The unit confirms the length it took: all 300 bytes.
    EXPECT_EQ(rspData(rsp[0]), (Bytes{0x7B, 0x07, 0x01, 0x2C}));
    std::vector<CanFrame> seen = frames();
    // Proves that the fault really happened, as the request would also succeed without a repeated
    // block. The low nibble is left open.
    bool notReady = std::any_of(seen.begin(), seen.end(), [](const CanFrame& f) {
        return f.id == 0x741 && f.len == 1 && (f.data[0] & 0xF0) == 0x90;
    });
    EXPECT_TRUE(notReady);
}

TEST_F(Tp16RoadTest, TesterPresentEveryT4AndAReplyWithoutItsServiceCloses) {
    for (bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "answered" : "answered negatively");
        bus.close();
        road.stop();
        std::vector<std::string> args;
        if (!answered) args = {"--fault", "no-tester"};
        ASSERT_NO_FATAL_FAILURE(startWith(args));
        ASSERT_EQ(responses(road.primitive(comm(1, VCI_COP_START_COMM))).size(), 1u);
        frames();
        std::vector<CanFrame> seen = framesOf(busFrames(bus, 2600, 2600), 0x740);
        // Times of the tester present frames: service 3E with one data byte, checksum 81 + 10 + F1
        // + 3E = 1C0, so C0.
        std::vector<uint64_t> at;
        for (const CanFrame& f : seen)
            if (bytesOf(f) == Bytes{0x30, 0x81, 0x10, 0xF1, 0x3E, 0xC0})
                at.push_back(f.timestampUs);
        size_t testers = at.size();
        if (answered) {
            ASSERT_GE(testers, 2u);
            // T4 (1 s) runs from the end of the last tester present, so the next never comes
            // sooner, but for the engine's millisecond tick and the bus stamp's hand-over age;
            // two within the window show it does come.
            EXPECT_GE(at[1] - at[0], 1000000u - 1000u - canbus::wire::kMaxHandOverAgeUs)
                << at[1] - at[0];
        } else {
            // The first negative reply makes the engine disconnect with A8, so no second tester
            // present follows within the window.
            EXPECT_EQ(testers, 1u);
            ASSERT_FALSE(seen.empty());
            EXPECT_EQ(bytesOf(seen.back()), (Bytes{0xA8}));
        }
    }
}

} // namespace
} // namespace vtest
