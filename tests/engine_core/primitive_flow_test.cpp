// Primitives and ComParam commands through the engine core, against the scripted transport.
#include "EngineFixture.h"

#include "engsim/SimTransport.h"
#include "cpsets/comparam_sets.h"

#include <algorithm>
#include <cstring>

namespace vtest {
namespace {

using engsim::SimReaction;
using engsim::SimTransport;

const Bytes kVinAnswer = {0x62, 0xF1, 0x90, 'W', 'V', 'W', 'Z', 'Z', 'Z', '1',
                          'J',  'Z',  '3',  'W', '3', '8', '6', '7', '5', '2'};

class PrimitiveFlow : public EngineFixture {
  protected:
    void SetUp() override {
        EngineFixture::SetUp();
        SimTransport::reset();
        ASSERT_EQ(openLink(0), 0);
        ch0 = getDefaultChannel(0);
        ASSERT_NE(ch0, nullptr);
    }
    ProtocolChannel* ch0 = nullptr;
};

TEST_F(PrimitiveFlow, EventsComeInTheirOrderAroundTheAnswer) {
    setAltl(0,
            isoAltl({{CP15765_3_OFS_TRANSMITINDENABLE, 1}, {CP15765_3_OFS_STARTMSGINDENABLE, 1}}));
    SimTransport::script(ch0, SimReaction::accept().confirmAfter(1).answer(kVinAnswer, 2));
    sendAndPump(copMsg(readVin(10)));
    std::vector<EngineMsg> got = runUntilAck(10, 200);
    std::vector<std::string> seq;
    for (const EngineMsg& m : got)
        seq.push_back(m.m.type == VCI_CMD_RSP ? "RSP" : std::to_string(m.m.err.code));
    EXPECT_EQ(seq, (std::vector<std::string>{"201", "204", "203", "RSP", "0"}));
    for (const EngineMsg& m : got) {
        if (m.m.type != VCI_CMD_RSP) continue;
        EXPECT_EQ(m.m.rsp.hCoP, 10u);
        EXPECT_EQ(m.m.rsp.acceptanceId, 7u);
        EXPECT_EQ(VCI_uiRspRxId(m.m.rsp), 0x7E8u);
        EXPECT_EQ(Bytes(m.m.rsp.data, m.m.rsp.data + m.m.rsp.dataLen), kVinAnswer);
    }
    ASSERT_EQ(SimTransport::requests().size(), 1u);
    EXPECT_EQ(SimTransport::requests()[0].bytes, (Bytes{0x22, 0xF1, 0x90}));
}

TEST_F(PrimitiveFlow, TwoReceiveCyclesGiveTwoAnswersAndOneAcknowledge) {
    SimTransport::script(
        ch0,
        SimReaction::accept().answer({0x62, 0xF1, 0x90, 1}, 1).answer({0x62, 0xF1, 0x90, 2}, 3));
    sendAndPump(copMsg(readVin(11, 2)));
    std::vector<EngineMsg> got = runUntilAck(11, 300);
    int rsp = 0;
    for (const EngineMsg& m : got)
        rsp += m.m.type == VCI_CMD_RSP;
    EXPECT_EQ(rsp, 2);
    EXPECT_EQ(codes(got), (std::vector<int>{VCI_EVT_EXECUTING, VCI_ACK}));
}

// The next queued primitive starts in the run after the one that concluded the first, within
// the same millisecond, not at the next tick of the clock.
TEST_F(PrimitiveFlow, TheNextQueuedPrimitiveStartsAtOnce) {
    Bytes block = isoAltl();
    putBe32(&block, CP15765_3_OFS_P3MIN, 0); // no spacing owed between the two
    setAltl(0, block);
    SimTransport::script(ch0, SimReaction::accept().answer(kVinAnswer, 2));
    SimTransport::script(ch0, SimReaction::accept().answer(kVinAnswer, 2));
    ASSERT_TRUE(pc.send(copMsg(readVin(21))));
    sendAndPump(copMsg(readVin(22)));
    ASSERT_EQ(codes(runUntilAck(21, 200)).back(), VCI_ACK);
    // The clock has not moved since the first one concluded.
    EXPECT_EQ(SimTransport::requests().size(), 2u);
    EXPECT_EQ(codes(runUntilAck(22, 200)).back(), VCI_ACK);
}

TEST_F(PrimitiveFlow, ARefusedRequestIsOfferedAgainUntilTheRepetitionsAreUsedUp) {
    Bytes block = isoAltl();
    putBe32(&block, CP15765_3_OFS_REPEATREQCOUNTAPP, 2);
    setAltl(0, block);
    SimTransport::refuseNext(ch0, 100);
    sendAndPump(copMsg(readVin(12)));
    std::vector<EngineMsg> got = runUntilAck(12, 100);
    EXPECT_EQ(codes(got), (std::vector<int>{VCI_ERR_REPETITIONS_EXHAUSTED, VCI_ACK}));
    EXPECT_EQ(SimTransport::requests().size(), 3u); // the first try and two repetitions
}

TEST_F(PrimitiveFlow, TransportTimeoutsGiveResponseOrRequestTimeout) {
    // Confirmed, then no answer: response time-out.
    SimTransport::script(ch0, SimReaction::accept().fail(0, 5));
    sendAndPump(copMsg(readVin(13)));
    EXPECT_EQ(codes(runUntilAck(13, 200)),
              (std::vector<int>{VCI_EVT_EXECUTING, VCI_ERR_RESPONSE_TIMEOUT, VCI_ACK}));
    // Never confirmed: request time-out.
    SimTransport::script(ch0, SimReaction::accept().unconfirmed().fail(0, 5));
    sendAndPump(copMsg(readVin(14)));
    EXPECT_EQ(codes(runUntilAck(14, 200)),
              (std::vector<int>{VCI_EVT_EXECUTING, VCI_ERR_REQUEST_TIMEOUT, VCI_ACK}));
}

TEST_F(PrimitiveFlow, ComParamReadbackAndItsErrors) {
    // Restore of the AL/TL sets: 201, then the sets, no acknowledge.
    sendAndPump(paramMsg(0, 20, VCI_TYP_PARAM_RESTORE_ALTL, {}));
    run(1);
    std::vector<EngineMsg> got = drain();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].m.err.code, VCI_EVT_EXECUTING);
    ASSERT_EQ(got[1].m.type, VCI_CMD_PARAM);
    EXPECT_EQ(got[1].m.param.setSize, 159u);
    EXPECT_EQ(Bytes(got[1].m.param.data, got[1].m.param.data + 159), isoAltl());
    EXPECT_EQ(got[1].raw.size(), 159u + 16u);

    sendAndPump(paramMsg(0, 21, VCI_TYP_PARAM_RESTORE_PL, {}));
    run(1);
    got = drain();
    ASSERT_EQ(got.size(), 2u);
    ASSERT_EQ(got[1].m.type, VCI_CMD_PARAM);
    ASSERT_EQ(got[1].m.param.setSize, 11u);
    EXPECT_EQ(VCI_uiGetBe32(got[1].m.param.data + 1), 500000u);

    struct Row {
        const char* name;
        uint8_t link;
        uint8_t type;
        Bytes data;
        uint32_t count;
        int code;
    } rows[] = {
        {"set of the wrong size", 0, VCI_TYP_PARAM_ALTL, Bytes(158, 0), 0,
         VCI_ERR_PARAM_SET_LENGTH},
        {"physical set of the wrong size", 0, VCI_TYP_PARAM_PL, Bytes(10, 0), 0,
         VCI_ERR_PARAM_SET_LENGTH},
        {"single StMin of length 1",
         0,
         VCI_TYP_PARAM_SINGLE,
         {106, 1, 0x0A},
         0,
         VCI_ERR_COMPARAM_REJECTED},
        {"unknown parameter type", 0, 9, {}, 0, VCI_ERR_PARAM_TYPE_NOT_SUPPORTED},
        {"URID table on the monitoring link",
         242,
         VCI_TYP_PARAM_URID,
         {},
         0,
         VCI_ERR_URID_NOT_SUPPORTED},
    };
    ASSERT_EQ(openLink(242), 0);
    uint32_t h = 30;
    for (const Row& r : rows) {
        sendAndPump(paramMsg(r.link, h++, r.type, r.data, r.count));
        run(1);
        EXPECT_EQ(codes(drain()), (std::vector<int>{VCI_EVT_EXECUTING, r.code, VCI_ACK})) << r.name;
    }
    // A refused set left the link's sets as they were.
    EXPECT_EQ(readAltl(0), isoAltl());
}

TEST_F(PrimitiveFlow, SessionControlAnswerModifiesTheTiming) {
    Bytes block = isoAltl({{CP15765_3_OFS_MODIFYTIMING, 1}});
    putBe32(&block, CP15765_3_OFS_CANTRANSMISSIONTIME, 0);
    setAltl(0, block);
    SimTransport::answerNext(ch0, {0x50, 0x01, 0x00, 0x32, 0x01, 0xF4}, 1);
    CopRequest s;
    s.hCoP = 40;
    s.request = {0x10, 0x01};
    s.expected.push_back({VCI_RESP_POSITIVE, 1, {0xFF, 0x50}, {}});
    sendAndPump(copMsg(s));
    std::vector<EngineMsg> got = runUntilAck(40, 200);
    std::vector<int> c = codes(got);
    EXPECT_NE(std::find(c.begin(), c.end(), VCI_EVT_TIMING_CHANGE), c.end());
    Bytes sets = readAltl(0);
    ASSERT_EQ(sets.size(), block.size());
    EXPECT_EQ(VCI_uiGetBe32(sets.data() + CP15765_3_OFS_P2MAX), 500u);
    EXPECT_EQ(VCI_uiGetBe32(sets.data() + CP15765_3_OFS_P2STAR), 50000u);
}

} // namespace
} // namespace vtest

namespace vtest {
namespace {

class TemporaryComParams : public EngineFixture {
  protected:
    void SetUp() override {
        EngineFixture::SetUp();
        engsim::SimTransport::reset();
        ASSERT_EQ(openLink(0), 0);
        VCI_tIor r{};
        ASSERT_TRUE(ioctl(VCI_LINK_ENGINE, VCI_IOCTL_TRACE_LEVELS, 1, &r)); // level-0 texts
    }
    void TearDown() override {
        VCI_tIor r{};
        ioctl(VCI_LINK_ENGINE, VCI_IOCTL_TRACE_LEVELS, 0, &r); // the switch outlives the client
        EngineFixture::TearDown();
    }
    static int lastCode(const std::vector<EngineMsg>& msgs) {
        std::vector<int> c = codes(msgs);
        return c.empty() ? -1 : c.back();
    }
    // P2max of the link's sets as the engine reads them back (only between primitives).
    uint32_t p2Max() {
        Bytes sets = readAltl(0);
        return sets.size() > CP15765_3_OFS_P2MAX + 4
                   ? VCI_uiGetBe32(sets.data() + CP15765_3_OFS_P2MAX)
                   : 0;
    }
    // The engine took the primitive's temporary sets: it traces that it applies them, and
    // only while no temporary sets of an earlier primitive are left active.
    static bool tookTemporarySets(const std::vector<EngineMsg>& msgs, uint32_t hCoP) {
        char text[80];
        snprintf(text, sizeof text, "apply VCI_TXFLAG_TEMP_PARAM_UPDATE for link=0, CoP=0x%02x,",
                 unsigned(hCoP));
        return hasInfo(msgs, text);
    }
};

// Temporary ComParams hold for their primitive only, however it ends. While the primitive
// runs the link takes no readback; that the temporary values are in force then is checked by
// the core's unit tests (the shadow store and restore).
TEST_F(TemporaryComParams, AreRestoredWhenThePrimitiveEndsByAnyPath) {
    Bytes temp = isoAltl();
    putBe32(&temp, CP15765_3_OFS_P2MAX, 4321);
    ProtocolChannel* ch0 = getDefaultChannel(0);

    // Answered and finished.
    engsim::SimTransport::answerNext(ch0, {0x62, 0xF1, 0x90, 0x01}, 2);
    CopRequest s = readVin(50);
    s.txFlags = VCI_TXFLAG_TEMP_PARAM_UPDATE;
    s.tempParams = temp;
    sendAndPump(copMsg(s));
    std::vector<EngineMsg> got50 = runUntilAck(50, 100, true);
    EXPECT_TRUE(tookTemporarySets(got50, 50));
    EXPECT_EQ(lastCode(got50), VCI_ACK);
    EXPECT_EQ(p2Max(), 1000u);

    // Cancelled while its request is out.
    s.hCoP = 51;
    sendAndPump(copMsg(s));
    run(1);
    EXPECT_TRUE(tookTemporarySets(drain(true), 51));
    VCI_tIor r{};
    ASSERT_TRUE(ioctl(0, QCL_IOCTL_CANCEL_COP, 51, &r));
    EXPECT_EQ(p2Max(), 1000u);

    // The link closed under it.
    s.hCoP = 52;
    sendAndPump(copMsg(s));
    run(1);
    EXPECT_TRUE(tookTemporarySets(drain(true), 52));
    sendAndPump(closeMsg(0));
    drain();

    // Reopened, the link holds its defaults and takes the next temporary sets: none were left
    // active by the closed one.
    EXPECT_EQ(openLink(0), 0);
    EXPECT_EQ(p2Max(), 1000u);
    engsim::SimTransport::answerNext(getDefaultChannel(0), {0x62, 0xF1, 0x90, 0x02}, 2);
    s.hCoP = 53;
    sendAndPump(copMsg(s));
    std::vector<EngineMsg> got53 = runUntilAck(53, 100, true);
    EXPECT_TRUE(tookTemporarySets(got53, 53));
    EXPECT_EQ(lastCode(got53), VCI_ACK);
    EXPECT_EQ(p2Max(), 1000u);

    // A block of the wrong size is refused and leaves nothing behind.
    s.hCoP = 54;
    s.tempParams = Bytes(100, 0);
    engsim::SimTransport::answerNext(getDefaultChannel(0), {0x62, 0xF1, 0x90, 0x03}, 1);
    sendAndPump(copMsg(s));
    runUntilAck(54, 100);
    EXPECT_EQ(p2Max(), 1000u);
    s.hCoP = 55;
    s.tempParams = temp;
    engsim::SimTransport::answerNext(getDefaultChannel(0), {0x62, 0xF1, 0x90, 0x04}, 2);
    sendAndPump(copMsg(s));
    std::vector<EngineMsg> got55 = runUntilAck(55, 100, true);
    EXPECT_TRUE(tookTemporarySets(got55, 55)) << "the refused block left no temporary sets active";
    EXPECT_EQ(lastCode(got55), VCI_ACK);
    EXPECT_EQ(p2Max(), 1000u);
}

} // namespace
} // namespace vtest
