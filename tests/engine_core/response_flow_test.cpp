// Negative responses, P3min, tester present, cyclic primitives and cancel, driven through the
// chunk channel as a PC would, on the virtual clock.
#include "EngineFixture.h"

#include "engsim/SimClock.h"
#include "engsim/SimTransport.h"
#include "pdu_engine.h"
#include "cpsets/comparam_sets.h"

#include <algorithm>
#include <functional>

namespace vtest {
namespace {

using engsim::SimReaction;
using engsim::SimTransport;

std::vector<uint32_t> requestTimesUs() {
    std::vector<uint32_t> t;
    for (const engsim::SimRequest& r : SimTransport::requests())
        if (!r.unconfirmed) t.push_back(r.timestamp);
    return t;
}

size_t testerPresentsSent() {
    size_t n = 0;
    for (const engsim::SimRequest& r : SimTransport::requests())
        n += !r.bytes.empty() && r.bytes[0] == 0x3E;
    return n;
}

int countOf(const std::vector<EngineMsg>& msgs, int code) {
    std::vector<int> c = EngineFixture::codes(msgs);
    return int(std::count(c.begin(), c.end(), code));
}

class ResponseFlow : public EngineFixture {
  protected:
    void SetUp() override {
        EngineFixture::SetUp();
        SimTransport::reset();
        ASSERT_EQ(openLink(0), 0);
        ch0 = getDefaultChannel(0);
    }
    // The default sets without P3 spacing (as the PC sends P3min for ISO 15765), changed by f.
    Bytes block(const std::function<void(Bytes&)>& f = nullptr) {
        Bytes b = isoAltl();
        putBe32(&b, CP15765_3_OFS_P3MIN, 0xFFFFFFFF);
        putBe32(&b, CP15765_3_OFS_P3PHYS, 0);
        putBe32(&b, CP15765_3_OFS_P3FUNC, 0);
        if (f) f(b);
        return b;
    }
    ProtocolChannel* ch0 = nullptr;
};

TEST_F(ResponseFlow, Nrc21WithStrategyZeroIsDelivered) {
    setAltl(0, block([](Bytes& b) { b[CP15765_3_OFS_RC21HANDLING] = 0; }));
    SimTransport::answerNext(ch0, {0x7F, 0x22, 0x21}, 1);
    sendAndPump(copMsg(readVin(1)));
    std::vector<EngineMsg> got = runUntilAck(1, 200);
    bool delivered = false;
    for (const EngineMsg& m : got)
        if (m.m.type == VCI_CMD_RSP) {
            EXPECT_EQ(Bytes(m.m.rsp.data, m.m.rsp.data + m.m.rsp.dataLen),
                      (Bytes{0x7F, 0x22, 0x21}));
            EXPECT_EQ(m.m.rsp.acceptanceId, 8u);
            delivered = true;
        }
    EXPECT_TRUE(delivered);
}

TEST_F(ResponseFlow, Nrc21WithStrategyTwoRepeatsAfterTheRequestTime) {
    setAltl(0, block([](Bytes& b) {
                b[CP15765_3_OFS_RC21HANDLING] = 2;
                putBe32(&b, CP15765_3_OFS_RC21REQUESTTIME, 2000); // 200 ms
                putBe32(&b, CP15765_3_OFS_RC21COMPLETIONTIMEOUT, 13000);
                putBe32(&b, CP15765_3_OFS_P3MIN, 500);
            }));
    SimTransport::answerNext(ch0, {0x7F, 0x22, 0x21}, 1);
    SimTransport::answerNext(ch0, {0x62, 0xF1, 0x90, 0x01}, 1);
    sendAndPump(copMsg(readVin(2)));
    std::vector<EngineMsg> got = runUntilAck(2, 1000);
    std::vector<uint32_t> t = requestTimesUs();
    ASSERT_EQ(t.size(), 2u);
    // The 0x21 answer comes 1 ms after the request, the repeat 200 ms after that answer.
    EXPECT_EQ(t[1] - t[0], 201000u);
    int rsp = 0;
    for (const EngineMsg& m : got)
        rsp += m.m.type == VCI_CMD_RSP;
    EXPECT_EQ(rsp, 1); // only the positive answer reaches the PC
}

TEST_F(ResponseFlow, Nrc78StreamEndsInTheCompletionTimeout) {
    setAltl(0, block([](Bytes& b) {
                b[CP15765_3_OFS_RC78HANDLING] = 1;
                putBe32(&b, CP15765_3_OFS_RC78COMPLETIONTIMEOUT, 50000); // 5 s
            }));
    // A pending answer every 100 ms for 6 s.
    std::vector<std::vector<uint8_t>> pending(60, {0x7F, 0x22, 0x78});
    SimTransport::answerNextWith(ch0, pending, 100);
    sendAndPump(copMsg(readVin(3)));
    std::vector<EngineMsg> got = runUntilAck(3, 7000);
    EXPECT_EQ(countOf(got, VCI_ERR_NRC_COMPLETION_TIMEOUT), 1);
    EXPECT_EQ(codes(got).back(), VCI_ACK);
}

TEST_F(ResponseFlow, P3MinDelaysOnlyARequestTooCloseToTheLastAnswer) {
    setAltl(0, block([](Bytes& b) { putBe32(&b, CP15765_3_OFS_P3MIN, 500); })); // 50 ms
    SimTransport::answerNext(ch0, {0x62, 0xF1, 0x90, 0x01}, 1);
    uint64_t before = engsim::SimClock::nowUs();
    sendAndPump(copMsg(readVin(4)));
    runUntilAck(4, 200);
    std::vector<uint32_t> t = requestTimesUs();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0], uint32_t(before)); // the first request goes out at once

    run(20);
    SimTransport::answerNext(ch0, {0x62, 0xF1, 0x90, 0x02}, 1);
    sendAndPump(copMsg(readVin(5)));
    runUntilAck(5, 300);
    t = requestTimesUs();
    ASSERT_EQ(t.size(), 2u);
    // The answer came 1 ms after the first request; 20 ms had passed since, so the second
    // request waited the remaining 30 ms of P3min after that answer.
    EXPECT_EQ(t[1] - t[0], 51000u);
}

TEST_F(ResponseFlow, CyclicPrimitiveReportsEachCycleAndIsFreedAtTheEnd) {
    setAltl(0, block());
    for (int i = 0; i < 3; ++i)
        SimTransport::answerNext(ch0, {0x62, 0xF1, 0x90, uint8_t(i)}, 1);
    CopRequest s = readVin(6);
    s.sendCycles = 3;
    s.delay = 500; // a cycle of 50 ms
    sendAndPump(copMsg(s));
    std::vector<EngineMsg> got = runUntilAck(6, 1000);
    std::vector<int> c = codes(got);
    c.erase(std::remove(c.begin(), c.end(), int(VCI_EVT_EXECUTING)), c.end());
    EXPECT_EQ(c, (std::vector<int>{VCI_EVT_WAITING, VCI_EVT_WAITING, VCI_ACK}));
    EXPECT_EQ(SimTransport::requests().size(), 3u);
    // Freed at the end: no further cycle comes, and the link takes the next command at once.
    run(200);
    EXPECT_TRUE(drain().empty());
    EXPECT_EQ(SimTransport::requests().size(), 3u);
    EXPECT_FALSE(readAltl(0).empty());
}

TEST_F(ResponseFlow, CancelRemovesEveryRecordOfTheHandle) {
    setAltl(0, block());
    CopRequest cyclic = readVin(7);
    cyclic.sendCycles = -1;
    cyclic.delay = 1000;
    sendAndPump(copMsg(cyclic));
    CopRequest waiting = readVin(8);
    sendAndPump(copMsg(waiting));
    run(5);
    drain();
    // The link goes on with the next primitive once the running one is cancelled (at once:
    // its answer may come before the cancel's own reply has been read).
    SimTransport::answerNext(ch0, {0x62, 0xF1, 0x90, 0x08}, 1);
    sendAndPump(ioctlMsg(0, QCL_IOCTL_CANCEL_COP, 7));
    std::vector<EngineMsg> got = runUntilAck(8, 500);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(codes(got).back(), VCI_ACK);
    auto reply = std::find_if(got.begin(), got.end(), [](const EngineMsg& m) {
        return m.m.type == VCI_CMD_IOR && m.m.ior.code == QCL_IOCTL_CANCEL_COP;
    });
    ASSERT_NE(reply, got.end());
    EXPECT_EQ(reply->m.ior.result1, 0u);
    EXPECT_FALSE(isCopInCyclicList(0, 7));
    VCI_tIor r{};
    ASSERT_TRUE(ioctl(0, QCL_IOCTL_CANCEL_COP, 7, &r));
    EXPECT_EQ(r.result1, 29u); // nothing of it is left
    ASSERT_TRUE(ioctl(0, QCL_IOCTL_CANCEL_COP, 99, &r));
    EXPECT_EQ(r.result1, 29u);
}

// Tester present runs once communication has started; without answers it repeats as many
// times as CP_RepeatReqCountApp allows and then reports the missing answer.
class TesterPresentRepeats : public ResponseFlow, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(TesterPresentRepeats, MissingAnswersAreReportedAfterTheRepetitions) {
    uint32_t repeats = GetParam();
    setAltl(0, block([&](Bytes& b) {
                putBe32(&b, CP15765_3_OFS_TESTERPRESENTTIME, 1000); // 100 ms
                putBe32(&b, CP15765_3_OFS_REPEATREQCOUNTAPP, repeats);
                b[CP15765_3_OFS_TESTERPRESENTHANDLING] = 1;
                b[CP15765_3_OFS_TESTERPRESENTREQRSP] = 1;
            }));
    SimTransport::answerNext(ch0, {0x50, 0x01}, 1);
    CopRequest start;
    start.hCoP = 20;
    start.copType = VCI_COP_START_COMM;
    start.request = {0x10, 0x01};
    start.expected.push_back({VCI_RESP_POSITIVE, 1, {0xFF, 0x50}, {}});
    sendAndPump(copMsg(start));
    std::vector<EngineMsg> started = runUntilAck(20, 200);
    // Communication started: the answer came and the primitive ended without an error.
    ASSERT_EQ(codes(started), (std::vector<int>{VCI_EVT_EXECUTING, VCI_ACK}));
    ASSERT_EQ(std::count_if(started.begin(), started.end(),
                            [](const EngineMsg& m) { return m.m.type == VCI_CMD_RSP; }),
              1);
    SimTransport::clearRequests();
    for (uint32_t i = 0; i <= repeats; ++i)
        SimTransport::failNext(ch0, 0, 5);
    std::vector<EngineMsg> got;
    for (int ms = 0; ms < 3000 && countOf(got, VCI_ERR_TP_ANSWER_MISSING) == 0; ++ms) {
        run(1);
        for (const EngineMsg& m : drain())
            got.push_back(m);
    }
    EXPECT_EQ(countOf(got, VCI_ERR_TP_ANSWER_MISSING), 1);
    EXPECT_EQ(testerPresentsSent(), size_t(repeats) + 1);
}

INSTANTIATE_TEST_SUITE_P(RepeatCounts, TesterPresentRepeats, ::testing::Values(0u, 2u));

// A tester-present time shorter than its round trip: each answer comes after the next tester
// present is due. A primitive queued meanwhile goes out after the tester present in progress,
// not behind every later one, and tester present goes on after it.
TEST_F(ResponseFlow, AQueuedPrimitiveGoesBeforeTheNextDueTesterPresent) {
    setAltl(0, block([](Bytes& b) {
                putBe32(&b, CP15765_3_OFS_TESTERPRESENTTIME, 10); // 1 ms
                b[CP15765_3_OFS_TESTERPRESENTHANDLING] = 1;
                b[CP15765_3_OFS_TESTERPRESENTREQRSP] = 1;
                b[CP15765_3_OFS_TESTERPRESENTMESSAGE] = 0x3E;
                b[CP15765_3_OFS_TESTERPRESENTMESSAGE + 1] = 0x00;
                b[CP15765_3_OFS_TESTERPRESENTMESSAGE_LEN] = 2;
                b[CP15765_3_OFS_TESTERPRESENTEXPPOSRESP] = 0x7E;
                b[CP15765_3_OFS_TESTERPRESENTEXPPOSRESP + 1] = 0x00;
                b[CP15765_3_OFS_TESTERPRESENTEXPPOSRESP_LEN] = 2;
            }));
    engsim::SimRule testerPresent;
    testerPresent.request = {0x3E, 0x00};
    testerPresent.reaction = SimReaction::accept().answer({0x7E, 0x00}, 5);
    engsim::SimRule vin;
    vin.request = {0x22, 0xF1, 0x90};
    vin.reaction = SimReaction::accept().answer({0x62, 0xF1, 0x90, 0x01}, 1);
    SimTransport::setRules({testerPresent, vin});
    CopRequest start;
    start.hCoP = 30;
    start.copType = VCI_COP_START_COMM;
    start.sendCycles = 0;
    start.recvCycles = 0;
    sendAndPump(copMsg(start));
    ASSERT_EQ(codes(runUntilAck(30, 200)), (std::vector<int>{VCI_EVT_EXECUTING, VCI_ACK}));
    run(30);
    ASSERT_GE(testerPresentsSent(), 3u) << "tester present runs back to back";
    SimTransport::clearRequests();
    sendAndPump(copMsg(readVin(31)));
    const std::vector<EngineMsg> got = runUntilAck(31, 200);
    ASSERT_FALSE(got.empty()) << "the primitive never went out";
    EXPECT_EQ(codes(got).back(), VCI_ACK);
    EXPECT_EQ(countOf(got, VCI_ACK), 1);
    std::vector<engsim::SimRequest> sent = SimTransport::requests();
    const auto request = std::find_if(sent.begin(), sent.end(), [](const engsim::SimRequest& r) {
        return !r.bytes.empty() && r.bytes[0] == 0x22;
    });
    ASSERT_NE(request, sent.end());
    EXPECT_LE(request - sent.begin(), 1) << "at most the tester present in progress before it";
    run(30);
    EXPECT_GE(testerPresentsSent(), 3u) << "tester present goes on after the primitive";
}

} // namespace
} // namespace vtest
