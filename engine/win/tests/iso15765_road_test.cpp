// ISO 15765 of the PC engine on the road: requests through the legacy transport layer into the
// simulated Quasar's transport layer, answers handed to the core by the receive threads,
// receive contexts shared by links of one receive identifier, functional requests, the
// layer's errors, response pending and tester present inside the layer.
#include "win_road.h"

#include "cpsets/comparam_sets.h"
#include "dpr/dpr_tl_area.h"
#include "dpr/quasar_tl.h"

#include <algorithm>

namespace wintest {
namespace {

using vtest::errCodes;
using vtest::responses;
using vtest::rspData;

Bytes pattern(size_t n, uint8_t first, uint8_t seed) {
    Bytes b(n);
    b[0] = first;
    for (size_t i = 1; i < n; ++i)
        b[i] = uint8_t(seed + i * 7 + (i >> 8));
    return b;
}

class Iso15765Road : public WinRoad {
  protected:
    void openIso(uint8_t link, const std::vector<Bytes>& urids, Bytes altl = vtest::isoAltl()) {
        ASSERT_TRUE(road.openIsoLink(link, altl, urids)) << road.error();
    }
    TpChannel* tpOf(uint8_t link) {
        return engine([&] { return TP_pstState(getDefaultChannel(link)); });
    }
    uint32_t canContextOf(uint8_t link) {
        return engine([&] { return TP_pstState(getDefaultChannel(link))->ctx->canContext; });
    }
    Bytes vinOf(const std::vector<EngineMsg>& got) {
        const auto rsp = responses(got);
        return rsp.size() == 1 ? rspData(rsp[0]) : Bytes{};
    }
};

TEST_F(Iso15765Road, ReadsTheVinAndPythonCanSeesEveryFrame) {
    ASSERT_TRUE(startEcu({"--vin", kVin}));
    openIso(0, {isoUrid(VCI_URID_NONE, 0x7E0, 0x7E8)});
    const auto got = primitive(readVin(0, 5));
    EXPECT_EQ(errCodes(got), kDone);
    EXPECT_EQ(vinOf(got), vinAnswer());
    // Request, first frame, flow control and the two consecutive frames of the answer.
    ASSERT_TRUE(peerSaw([](const PeerFrame& f) { return f.id == 0x7E8 && f.data[0] == 0x22; }));
    std::vector<std::pair<uint32_t, uint8_t>> seen;
    for (const PeerFrame& f : peerFrames())
        seen.emplace_back(f.id, f.data.empty() ? 0 : f.data[0]);
    EXPECT_EQ(seen,
              (std::vector<std::pair<uint32_t, uint8_t>>{
                  {0x7E0, 0x03}, {0x7E8, 0x10}, {0x7E0, 0x30}, {0x7E8, 0x21}, {0x7E8, 0x22}}));
    const auto frames = peerFrames();
    EXPECT_EQ(frames[0].data, (Bytes{0x03, 0x22, 0xF1, 0x90, 0xAA, 0xAA, 0xAA, 0xAA}));
    EXPECT_EQ(Bytes(frames[1].data.begin(), frames[1].data.begin() + 5),
              (Bytes{0x10, 0x14, 0x62, 0xF1, 0x90}));
}

// The largest request and the largest answer go whole through the layer and its rings.
TEST_F(Iso15765Road, LargestRequestAndAnswerArriveWhole) {
    const Bytes request = pattern(4095, 0x31, 3);
    const Bytes answer = pattern(4095, 0x71, 9);
    ASSERT_TRUE(startEcu({"--answer", vtest::hexText(request) + "=" + vtest::hexText(answer)}));
    Bytes altl = vtest::isoAltl();
    vtest::setTl(&altl, CP15765_2_OFS_STMIN, 2, 0); // the ECU sends as fast as the bus goes
    openIso(0, {isoUrid(VCI_URID_NONE, 0x7E0, 0x7E8)}, altl);
    CopRequest c = readVin(0, 6);
    c.request = request;
    c.expected = {{VCI_RESP_POSITIVE, 7, {0xFF, 0x71}, {}}};
    const auto got = primitive(c, 30000);
    EXPECT_EQ(errCodes(got), kDone);
    EXPECT_EQ(vinOf(got), answer);
}

// Two links whose URID tables give one receive identifier share one receive context: one
// channel of the layer, one thread. Closing one leaves the other answered.
TEST_F(Iso15765Road, LinksOfOneReceiveIdentifierShareContextChannelAndThread) {
    ASSERT_TRUE(startEcu({"--vin", kVin}));
    const int before = threadCount();
    openIso(0, {isoUrid(VCI_URID_NONE, 0x7E0, 0x7E8)});
    const int afterFirst = threadCount();
    EXPECT_EQ(afterFirst, before + 1) << "the first link's receive thread";
    openIso(1, {isoUrid(VCI_URID_NONE, 0x7E0, 0x7E8)});
    EXPECT_EQ(threadCount(), afterFirst) << "no thread for the second link";
    engine([&] {
        TpChannel* a = TP_pstState(getDefaultChannel(0));
        TpChannel* b = TP_pstState(getDefaultChannel(1));
        EXPECT_EQ(a->ctx, b->ctx);
        EXPECT_EQ(array_list_size(a->ctx->channels), 2);
        // The frame channel of CAN1 and the shared channel.
        EXPECT_EQ(can_uiContextsInUse(), 2u);
    });
    EXPECT_EQ(vinOf(primitive(readVin(0, 7))), vinAnswer());
    EXPECT_EQ(vinOf(primitive(readVin(1, 8))), vinAnswer());
    EXPECT_EQ(road.pc.close(0), VCI_ACK);
    engine([&] {
        TpChannel* b = TP_pstState(getDefaultChannel(1));
        EXPECT_EQ(array_list_size(b->ctx->channels), 1);
        EXPECT_EQ(b->ctx->state.load(), uint32_t(TP_THREAD_RUNNING));
    });
    EXPECT_EQ(threadCount(), afterFirst);
    EXPECT_EQ(vinOf(primitive(readVin(1, 9))), vinAnswer());
    EXPECT_EQ(road.pc.close(1), VCI_ACK);
    EXPECT_TRUE(waitUntil([&] { return threadCount() == before; }, 5000))
        << "the thread ends with the last link";
    EXPECT_EQ(engine([] { return can_uiContextsInUse(); }), 0u);
}

// A frame-sent event confirms every channel of the context: both links report the
// transmission of one link's request.
TEST_F(Iso15765Road, FrameSentConfirmsEveryLinkOfTheContext) {
    ASSERT_TRUE(startEcu({"--vin", kVin}));
    Bytes altl = vtest::isoAltl();
    vtest::setAl(&altl, CP15765_3_OFS_TRANSMITINDENABLE, 1, 1);
    openIso(0, {isoUrid(VCI_URID_NONE, 0x7E0, 0x7E8)}, altl);
    openIso(1, {isoUrid(VCI_URID_NONE, 0x7E0, 0x7E8)}, altl);
    ASSERT_TRUE(road.pc.send(vtest::copMsg(readVin(0, 11))));
    bool link0 = false, link1 = false;
    road.pc.collect(
        [&](const EngineMsg& m) {
            if (m.m.type == VCI_CMD_ERR && m.m.err.code == VCI_EVT_TRANSMIT_DONE)
                (m.m.err.link == 0 ? link0 : link1) = true;
            return link0 && link1;
        },
        8000);
    EXPECT_TRUE(link0);
    EXPECT_TRUE(link1);
}

// Answers to a functional request are polled for again at once, one after the other.
TEST_F(Iso15765Road, FunctionalAnswersArePolledAgainAtOnce) {
    ASSERT_TRUE(startEcu({"--vin", kVin}));
    ASSERT_TRUE(startEcu({"--req", "7E1", "--resp", "7E9", "--vin", "WAUZZZ8V0KA012345"}));
    Bytes altl = vtest::isoAltl();
    vtest::setTl(&altl, CP15765_2_OFS_REQUESTADDRMODE, 1, 2);
    openIso(0, {isoUrid(1, 0x7E0, 0x7E8), isoUrid(2, 0x7E1, 0x7E9)}, altl);
    const auto got = primitive(readVin(0, 12, 2));
    EXPECT_EQ(errCodes(got), kDone);
    auto rsp = responses(got);
    ASSERT_EQ(rsp.size(), 2u);
    std::sort(rsp.begin(), rsp.end(), [](const EngineMsg& a, const EngineMsg& b) {
        return VCI_uiRspRxId(a.m.rsp) < VCI_uiRspRxId(b.m.rsp);
    });
    EXPECT_EQ(rspData(rsp[0]), vinAnswer());
    EXPECT_EQ(VCI_uiRspRxId(rsp[0].m.rsp), 0x7E8u);
    EXPECT_EQ(rspData(rsp[1]), vinAnswer("WAUZZZ8V0KA012345"));
    EXPECT_EQ(VCI_uiRspRxId(rsp[1].m.rsp), 0x7E9u);
    engine([&] {
        TpThreadContext* ctx = TP_pstState(getDefaultChannel(0))->ctx;
        EXPECT_EQ(ctx->receives[0].load(), 2u) << "each accepted answer polled again at once";
    });
    // One request on the functional identifier.
    ASSERT_TRUE(peerSaw([](const PeerFrame& f) { return f.id == 0x7E9 && f.data[0] == 0x22; }));
    int functional = 0;
    for (const PeerFrame& f : peerFrames())
        functional += f.id == 0x7DF ? 1 : 0;
    EXPECT_EQ(functional, 1);
}

// After an accepted physical answer the thread waits for its next wake-up.
TEST_F(Iso15765Road, PhysicalAnswersWaitForTheNextRequest) {
    ASSERT_TRUE(startEcu({"--vin", kVin}));
    openIso(0, {isoUrid(VCI_URID_NONE, 0x7E0, 0x7E8)});
    for (uint32_t hCoP : {13u, 14u})
        EXPECT_EQ(vinOf(primitive(readVin(0, hCoP))), vinAnswer());
    engine([&] {
        TpThreadContext* ctx = TP_pstState(getDefaultChannel(0))->ctx;
        EXPECT_EQ(ctx->receives[0].load(), 0u);
        EXPECT_EQ(ctx->receives[1].load(), 2u);
    });
}

// The layer's channel errors reach the PC as the engine's codes; a code outside the mapping
// as it is.
TEST_F(Iso15765Road, LayerErrorsEndTheRequestWithTheirEngineCodes) {
    ASSERT_TRUE(startEcu({"--answer", "22F190="})); // takes the request, answers nothing
    openIso(0, {isoUrid(VCI_URID_NONE, 0x7E0, 0x7E8)});
    const struct {
        uint16_t layer;
        int engine;
    } cases[] = {
        {0xFFEA, VCI_ERR_APPL_TIMEOUT}, {0xFFE6, VCI_ERR_NRC_COMPLETION_TIMEOUT}, {0xFFEC, 0xFFEC}};
    uint32_t hCoP = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layer);
        CopRequest r = readVin(0, ++hCoP);
        ASSERT_TRUE(road.pc.send(vtest::copMsg(r)));
        ASSERT_TRUE(
            waitUntil([&] { return dprsim::TlScript::get(q().messagesSent) == hCoP - 20; }, 8000));
        const uint16_t channel = uint16_t(canContextOf(0));
        ASSERT_TRUE(script_->injectResponse({QTL_RSP_STATUS, QTL_FLAG_ERROR, uint8_t(c.layer),
                                             uint8_t(c.layer >> 8), uint8_t(channel),
                                             uint8_t(channel >> 8)}));
        const auto got = untilAck(hCoP, 20000);
        const auto codes = errCodes(got);
        EXPECT_NE(std::find(codes.begin(), codes.end(), c.engine), codes.end())
            << ::testing::PrintToString(codes);
    }
}

// A response pending (0x78) first, then the answer.
TEST_F(Iso15765Road, ResponsePendingThenTheAnswer) {
    ASSERT_TRUE(startEcu({"--vin", kVin, "--nrc", "78:2:40"}));
    openIso(0, {isoUrid(VCI_URID_NONE, 0x7E0, 0x7E8)});
    const auto got = primitive(readVin(0, 30), 10000);
    EXPECT_EQ(errCodes(got), kDone);
    EXPECT_EQ(vinOf(got), vinAnswer());
    ASSERT_TRUE(peerSaw([](const PeerFrame& f) {
        return f.id == 0x7E8 && f.data.size() >= 4 && f.data[1] == 0x7F && f.data[3] == 0x78;
    }));
}

} // namespace
} // namespace wintest

namespace wintest {
namespace {

// The link's tester present: physical, answered, every 15 ms of the link's set (the code
// carries it by the tenth rule).
Bytes testerPresentAltl(uint8_t messageLength = 2) {
    Bytes altl = vtest::isoAltl();
    vtest::setAl(&altl, CP15765_3_OFS_TESTERPRESENTHANDLING, 1, 1);
    vtest::setAl(&altl, CP15765_3_OFS_TESTERPRESENTADDRMODE, 1, 0); // physical
    vtest::setAl(&altl, CP15765_3_OFS_TESTERPRESENTREQRSP, 1, 1);
    vtest::setAl(&altl, CP15765_3_OFS_TESTERPRESENTTIME, 4, 150);
    vtest::setAl(&altl, CP15765_3_OFS_TESTERPRESENTMESSAGE, 2, 0x3E00);
    vtest::setAl(&altl, CP15765_3_OFS_TESTERPRESENTMESSAGE_LEN, 1, messageLength);
    vtest::setAl(&altl, CP15765_3_OFS_TESTERPRESENTEXPPOSRESP, 2, 0x7E00);
    vtest::setAl(&altl, CP15765_3_OFS_TESTERPRESENTEXPPOSRESP_LEN, 1, 2);
    vtest::setAl(&altl, CP15765_3_OFS_TESTERPRESENTEXPNEGRESP, 2, 0x7F3E);
    vtest::setAl(&altl, CP15765_3_OFS_TESTERPRESENTEXPNEGRESP_LEN, 1, 2);
    return altl;
}

CopRequest startComm(uint8_t link, uint32_t hCoP) {
    CopRequest c;
    c.link = link;
    c.hCoP = hCoP;
    c.copType = VCI_COP_START_COMM;
    c.sendCycles = 0;
    c.recvCycles = 0;
    return c;
}

class TesterPresentRoad : public WinRoad {
  protected:
    // The tester-present starts the slave's mailbox took since `after`.
    int starts(uint32_t after) {
        int n = 0;
        for (const auto& e : script_->logAfter(after))
            n += e.command == DPR_TL_CMD_TP_START ? 1 : 0;
        return n;
    }
};

// Communication started: tester present runs inside the layer, its messages on the bus.
TEST_F(TesterPresentRoad, RunsInsideTheLayerOnceCommunicationStarts) {
    ASSERT_TRUE(startEcu({"--vin", kVin}));
    ASSERT_TRUE(road.openIsoLink(0, testerPresentAltl(), {isoUrid(VCI_URID_NONE, 0x7E0, 0x7E8)}))
        << road.error();
    const uint32_t seq = script_->lastSeq();
    EXPECT_EQ(vtest::errCodes(primitive(startComm(0, 40))), kDone);
    EXPECT_EQ(starts(seq), 1);
    EXPECT_TRUE(waitUntil([&] { return dprsim::TlScript::get(q().testerPresentSent) >= 3; }));
    EXPECT_TRUE(peerSaw([](const PeerFrame& f) {
        return f.id == 0x7E0 && f.data.size() >= 3 && f.data[0] == 0x02 && f.data[1] == 0x3E;
    }));
    // Requests go on beside it.
    EXPECT_EQ(vtest::rspData(vtest::responses(primitive(readVin(0, 41))).at(0)), vinAnswer());
}

// A tester-present message longer than its 12-byte field: the start is refused, nothing
// reaches the layer.
TEST_F(TesterPresentRoad, MessageBeyondItsFieldRefusesTheStart) {
    ASSERT_TRUE(startEcu({"--vin", kVin}));
    ASSERT_TRUE(road.openIsoLink(0, testerPresentAltl(13), {isoUrid(VCI_URID_NONE, 0x7E0, 0x7E8)}))
        << road.error();
    traceAll();
    const uint32_t seq = script_->lastSeq();
    const auto got = primitive(startComm(0, 42), 8000, true);
    EXPECT_TRUE(hasInfo(got, "tester present refused"));
    EXPECT_EQ(starts(seq), 0);
}

// A link closed while its request waits for an answer: the close lets go of the engine while
// it waits for the receive thread, which ends through the abort of its poll.
TEST_F(Iso15765Road, CloseDuringARequestEndsTheReceiveThread) {
    ASSERT_TRUE(startEcu({"--answer", "22F190="}));
    const int before = threadCount();
    ASSERT_TRUE(road.openIsoLink(0, vtest::isoAltl(), {isoUrid(VCI_URID_NONE, 0x7E0, 0x7E8)}))
        << road.error();
    ASSERT_TRUE(road.pc.send(vtest::copMsg(readVin(0, 50))));
    ASSERT_TRUE(waitUntil([&] { return dprsim::TlScript::get(q().messagesSent) == 1; }));
    EXPECT_EQ(road.pc.close(0), VCI_ACK);
    EXPECT_TRUE(waitUntil([&] { return threadCount() == before; }, 5000));
    // The next link works.
    ASSERT_TRUE(road.openIsoLink(1, vtest::isoAltl(), {isoUrid(VCI_URID_NONE, 0x7E1, 0x7E9)}))
        << road.error();
}

} // namespace
} // namespace wintest
