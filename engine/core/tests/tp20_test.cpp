// TP 2.0 transport on its injected port: literal frames on a tick-driven clock (one tick is
// 1 ms), each series ending with a check that no further frame follows.
#include "tp20.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct SentFrame {
    uint32_t id;
    Bytes data;
};

// Collects what the transport does through its port. accept is the one input: the verdict
// fakeExpected returns. Assigning Bench{} clears the record in place, so g_bench stays valid.
struct Bench {
    std::deque<SentFrame> sent;
    std::vector<uint32_t> rxIds;
    std::vector<std::string> traces;
    int finalized = 0, dataCons = 0, startOfMsgs = 0, stopRetries = 0;
    bool accept = true;
    Bytes accepted;
};
// The port functions are plain function pointers without a place for the bench, so they reach it
// through this pointer. They use it unchecked, and it is set only between SetUp and TearDown.
Bench* g_bench = nullptr;

uint8_t fakeTransmit(ProtocolChannel*, uint32_t id, const uint8_t* d, uint8_t n) {
    // The bytes are copied, so a queued frame stays as sent even when the channel reuses its
    // transmit buffer.
    g_bench->sent.push_back({id, Bytes(d, d + n)});
    return 0;
}
bool fakeInsert(ProtocolChannel*, uint32_t id) {
    g_bench->rxIds.push_back(id);
    return true;
}
bool fakeRemove(ProtocolChannel*, uint32_t id) {
    auto& v = g_bench->rxIds;
    for (auto it = v.begin(); it != v.end(); ++it)
        if (*it == id) {
            // Erasing invalidates the iterator, so the function must return here. Only the first
            // match goes, and an identifier registered twice would stay once.
            v.erase(it);
            return true;
        }
    return false;
}
bool fakeRemoveAll(ProtocolChannel*) {
    g_bench->rxIds.clear();
    return true;
}
void fakeStopRetry(ProtocolChannel*) {
    ++g_bench->stopRetries;
}
uint32_t fakeStatus(uint8_t) {
    return 2;
}
void fakeFinalize(uint8_t) {
    ++g_bench->finalized;
}
void fakeDataCon(ProtocolChannel*, uint32_t) {
    ++g_bench->dataCons;
}
void fakeStart(ProtocolChannel*, uint32_t) {
    ++g_bench->startOfMsgs;
}
bool fakeExpected(ProtocolChannel*, uint32_t, uint16_t n, const uint8_t* d, uint32_t* acc) {
    // Replaced on each call, so a test sees the last message offered. An empty vector means that
    // none was offered since the bench was cleared.
    g_bench->accepted.assign(d, d + n);
    *acc = 0x42;
    return g_bench->accept;
}
// As the core: a negative response 0x78 closing the data is consumed and noted at the transport.
bool fakeNegResponse(ProtocolChannel* ch, uint16_t n) {
    Tp20Channel* tp = TP20_pstState(ch);
    // The data is two length bytes and at least 0x7F, the service and 0x78. With {0x00, 0x03,
    // 0x7F, 0x1A, 0x78} n is 5, and indexes 2 and 4 are tested. The length check has to come
    // first, as n - 3 would fall below zero for a very short message.
    if (n < 5 || tp->buffer[n - 3] != 0x7F || tp->buffer[n - 1] != 0x78) return false;
    tp->nrc78 = true;
    return true;
}
void fakeTrace(const char* t) {
    g_bench->traces.emplace_back(t);
}

// The entries are matched by position. Neighbours such as fakeInsert and fakeRemove, or
// fakeDataCon and fakeStart, have the same signature, so swapping them would still compile and
// only show in failing tests.
const Tp20Port kPort = {fakeTransmit,    fakeInsert,   fakeRemove,  fakeRemoveAll, fakeStopRetry,
                        fakeStatus,      fakeFinalize, fakeDataCon, fakeStart,     fakeExpected,
                        fakeNegResponse, nullptr,      fakeTrace};

// The ECU's frames of the default set: setup reply on 0x201 naming 0x740 as its identifier.
const Bytes kSetupReply = {0x00, 0xD0, 0x00, 0x03, 0x40, 0x07, 0x01};
// Identifiers are written low byte first: 0x00, 0x03 here and in the reply stand for 0x300, on
// which the channel listens afterwards, and 0x40, 0x07 in the reply for 0x740.
const Bytes kSetup = {0x01, 0xC0, 0x00, 0x10, 0x00, 0x03, 0x01};
// The times are codes in steps of 100 us: 0x8A stands for 1000 steps or 100 ms, 0x32 for 50 steps
// or 5 ms. 0x0F is the block size.
const Bytes kParams = {0xA0, 0x0F, 0x8A, 0xFF, 0x32, 0xFF};

class Tp20Test : public ::testing::Test {
  protected:
    // Bench and port are in place before the channel is created and opened, so a port call from
    // either finds its target. TearDown goes the other way round and destroys the channel first.
    void SetUp() override {
        g_bench = &bench;
        TP20_vSetPort(&kPort);
        ch.link = 200;
        ch.protocolState = TP20_createChannel();
        TP20_vOpen(&ch);
    }
    void TearDown() override {
        auto* tp = tp20();
        TP20_destroyChannel(&tp);
        TP20_vSetPort(nullptr);
        g_bench = nullptr;
    }
    Tp20Channel* tp20() { return TP20_pstState(&ch); }
    void setByte(uint16_t ofs, uint8_t v) { tp20()->cp[ofs] = v; }
    // Copied byte by byte with memcpy because an offset in the set need not be aligned for the
    // type. The value is stored in host byte order.
    void setWord(uint16_t ofs, uint16_t v) { memcpy(tp20()->cp + ofs, &v, 2); }
    void setDword(uint16_t ofs, uint32_t v) { memcpy(tp20()->cp + ofs, &v, 4); }

    // The ECU confirms and answers the engine's connection tests unless told otherwise.
    void tick(int n = 1) {
        for (int i = 0; i < n; ++i) {
            TP20_vTask(&ch, true);
            // A lone 0xA3 is the engine's own connection test on an idle connection. It is taken
            // off, confirmed and answered here, so long silent waits such as the 20000 ticks below
            // do not trip over it. The confirmation must come before the answer, as on the bus.
            if (ecuAnswersTests && !bench.sent.empty() && bench.sent.back().data == Bytes{0xA3}) {
                bench.sent.pop_back();
                TP20_vCanCon(&ch, 1, 0);
                rx({0xA1, 0x0F, 0x8A, 0xFF, 0x32, 0xFF});
                ++testsAnswered;
            }
        }
    }
    // Ticks until the channel sends (at most limit); the silent ticks before it.
    int ticksUntilSent(int limit = 100000) {
        // The sending tick is not counted, so a frame sent on the first tick gives 0. The frame
        // stays queued for expectSent.
        for (int i = 0; i < limit; ++i) {
            tick();
            if (!bench.sent.empty()) return i;
        }
        return -1;
    }
    void rx(const Bytes& f) { TP20_ubCanInd(f.data(), &ch, uint8_t(f.size()), 1234); }
    SentFrame take() {
        EXPECT_FALSE(bench.sent.empty());
        // The check above is not fatal, because a fatal one can only stand in a function returning
        // void. This return keeps front() from being called on an empty queue.
        if (bench.sent.empty()) return {};
        SentFrame f = bench.sent.front();
        bench.sent.pop_front();
        return f;
    }
    // Takes the next frame, checks it and confirms it.
    void expectSent(uint32_t id, const Bytes& data, bool confirm = true) {
        // Ticks only when nothing is queued. A frame already found by ticksUntilSent is thus
        // checked without moving the clock, which keeps the gap measured for the next frame exact.
        if (bench.sent.empty()) ticksUntilSent(10);
        SentFrame f = take();
        EXPECT_EQ(f.id, id);
        EXPECT_EQ(f.data, data);
        // With confirm false the channel is left waiting for the confirmation, as
        // UnconfirmedDataFrameGivesError39 needs.
        if (confirm) TP20_vCanCon(&ch, uint8_t(f.data.size()), 0);
    }
    void expectNothingFor(int ticks) {
        tick(ticks);
        EXPECT_TRUE(bench.sent.empty()) << "unexpected frame";
    }
    uint32_t appInd(uint16_t* len) {
        uint32_t ts = 0;
        uint16_t header = 0;
        return TP20_ubAppInd(len, &ch, &ts, &header);
    }
    // Runs the whole connect and reads the application state once, so that the channel is ready
    // for a request. The unit's answer comes from ecuParams, so a test that wants another block
    // size or T3 must change that member before calling this.
    void open() {
        TP20_InitCom(&ch);
        ASSERT_TRUE(TP20_vConReq(&ch));
        expectSent(0x200, kSetup);
        rx(kSetupReply);
        expectSent(0x740, kParams);
        rx(ecuParams);
        ASSERT_EQ(tp20()->tpState, TP20_OPENED);
        uint16_t len = 0;
        ASSERT_EQ(appInd(&len), TP20_APP_READY);
        ASSERT_EQ(len, 1);
    }
    std::vector<uint32_t> stateChanges() const {
        std::vector<uint32_t> out;
        for (const auto& t : bench.traces) {
            int a = 0, b = 0;
            // Reads the new state out of the trace text: "1 TP20 state changes. 2 -> 3" gives 3.
            // The leading number is skipped and not counted, so a full match returns 2. Other
            // wording in the engine's trace would leave the list empty.
            if (sscanf(t.c_str(), "%*d TP20 state changes. %d -> %d", &a, &b) == 2)
                out.push_back(uint32_t(b));
        }
        return out;
    }
    // Counts up from 0x10 so that a lost or doubled frame shows in the data. The byte wraps to 0
    // after 240 bytes, which the long requests reach.
    Bytes request(size_t n) {
        Bytes r(n);
        for (size_t i = 0; i < n; ++i)
            r[i] = uint8_t(0x10 + i);
        return r;
    }

    Bench bench;
    // When false, the engine's connection tests stay in the queue and stay unanswered, like other
    // frames.
    bool ecuAnswersTests = true;
    int testsAnswered = 0;
    ProtocolChannel ch{};
    Bytes ecuParams = {0xA1, 0x0F, 0x32, 0xFF, 0x32, 0xFF}; // block size 15, T3 5 ms
};

TEST_F(Tp20Test, DefaultSetUpRunsStatesOneToSevenAndStopCommEndsIdle) {
    open();
    // The list is compared whole, so a state left out, repeated or entered out of order fails
    // here.
    EXPECT_EQ(stateChanges(), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(bench.rxIds, std::vector<uint32_t>{0x300});
    EXPECT_EQ(bench.finalized, 1);
    expectNothingFor(5);

    ASSERT_TRUE(TP20_vDisConReq(&ch));
    EXPECT_EQ(tp20()->tpState, TP20_WAIT_DC_ECU);
    EXPECT_EQ(ticksUntilSent(), 51); // DC_ResponseTimeout 50 ms, then the own disconnect
    expectSent(0x740, {0xA8});
    EXPECT_EQ(tp20()->tpState, TP20_IDLE);
    uint16_t len = 0;
    EXPECT_EQ(appInd(&len), TP20_APP_READY);
    EXPECT_EQ(len, 1);
    EXPECT_TRUE(bench.rxIds.empty());
    expectNothingFor(100);
}

// opcodes holds the opcode in the high and the sequence number in the low four bits. ackAfter
// counts frames from 1, so {2, 4} means an acknowledge after the second and the fourth.
struct SendCase {
    const char* name;
    uint8_t blockSize;
    std::vector<uint8_t> opcodes; // first byte of each data frame
    std::vector<int> ackAfter;    // frames after which the ECU acknowledges
};

class Tp20SendTest : public Tp20Test, public ::testing::WithParamInterface<SendCase> {};

TEST_P(Tp20SendTest, TwentyBytesGoOutSevenSevenSevenOne) {
    const SendCase& c = GetParam();
    // Has to be set before open(), which sends these parameters as the unit's answer.
    ecuParams[1] = c.blockSize;
    open();
    Bytes req = request(20);
    ASSERT_EQ(TP20_ubAppReq(req.data(), 20, &ch), 1);
    // Two length bytes, high byte first, go ahead of the data: 0x00, 0x14 and 20 bytes are 22 in
    // all, cut into 7, 7, 7 and 1.
    Bytes buffered = {0x00, 0x14};
    buffered.insert(buffered.end(), req.begin(), req.end());
    size_t at = 0;
    for (size_t i = 0; i < c.opcodes.size(); ++i) {
        size_t n = std::min<size_t>(7, buffered.size() - at);
        Bytes frame = {c.opcodes[i]};
        frame.insert(frame.end(), buffered.begin() + long(at), buffered.begin() + long(at + n));
        at += n;
        if (i > 0) {
            EXPECT_EQ(ticksUntilSent(), 5) << "T3 of 5 ms between frames";
        }
        expectSent(0x740, frame);
        for (int a : c.ackAfter) {
            if (size_t(a) == i + 1) {
                expectNothingFor(50); // waits for the acknowledge
                // The acknowledge names the next number expected, not the one received: after the
                // second frame, numbered 1, it is 0xB2.
                rx({uint8_t(0xB0 | ((i + 1) & 0x0F))});
            }
        }
    }
    EXPECT_EQ(bench.dataCons, 1);
    EXPECT_EQ(tp20()->tpState, TP20_WAIT_DATA_IND);
    expectNothingFor(100);
}

// 0x2x says more follows in the block, 0x0x ends a block and asks for an acknowledge, and 0x1x is
// the last frame and asks for one too. With block size 15 the four frames stay in one block, so
// only the last is acknowledged. With 2 the second frame ends a block as 0x01.
INSTANTIATE_TEST_SUITE_P(
    BlockSizes, Tp20SendTest,
    ::testing::Values(SendCase{"BlockSize15", 0x0F, {0x20, 0x21, 0x22, 0x13}, {4}},
                      SendCase{"BlockSize2", 0x02, {0x20, 0x01, 0x22, 0x13}, {2, 4}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Tp20Test, NotReadyWithExpectedSequenceResendsBlockAfterTWait) {
    ecuParams[1] = 2;
    open();
    Bytes req = request(20);
    ASSERT_EQ(TP20_ubAppReq(req.data(), 20, &ch), 1);
    expectSent(0x740, {0x20, 0x00, 0x14, 0x10, 0x11, 0x12, 0x13, 0x14});
    // The five silent ticks of T3. expectSent then runs the sixth, on which the frame leaves.
    tick(5);
    expectSent(0x740, {0x01, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B});
    // 0x90 plus 2, the number expected after the frame numbered 1: everything has arrived, but the
    // unit is not ready. The engine repeats the whole block, starting over with number 0 and the
    // length bytes.
    rx({0x92});
    EXPECT_EQ(ticksUntilSent(), 100); // T_Wait 100 ms
    expectSent(0x740, {0x20, 0x00, 0x14, 0x10, 0x11, 0x12, 0x13, 0x14});
}

TEST_F(Tp20Test, SilentEcuGetsElevenSetupsThenError6) {
    TP20_InitCom(&ch);
    ASSERT_TRUE(TP20_vConReq(&ch));
    int setups = 0;
    for (int i = 0; i < 5000 && tp20()->appState == APP_STATE_PROCESS; ++i) {
        tick();
        while (!bench.sent.empty()) {
            SentFrame f = take();
            EXPECT_EQ(f.id, 0x200u);
            EXPECT_EQ(f.data, kSetup);
            ++setups;
            // Each setup is confirmed, so it is the missing reply that is counted and not a
            // missing confirmation. One first setup and ten repeats make the eleven.
            TP20_vCanCon(&ch, 7, 0);
        }
    }
    EXPECT_EQ(setups, 11);
    uint16_t len = 0;
    EXPECT_EQ(appInd(&len), TP20_APP_ERR_SETUP_REPEAT);
    EXPECT_EQ(len, 0xFFFF);
    EXPECT_EQ(tp20()->tpState, TP20_IDLE);
    EXPECT_TRUE(bench.rxIds.empty());
    expectNothingFor(3000);
}

struct GapCase {
    const char* name;
    uint8_t t3Code;
    uint8_t overrideHandling;
    uint32_t overrideValue;
    int silentTicks;
};
class Tp20GapTest : public Tp20Test, public ::testing::WithParamInterface<GapCase> {};

TEST_P(Tp20GapTest, GapBetweenDataFrames) {
    const GapCase& c = GetParam();
    // Index 4 of the answer is the T3 code. It must be in place before open() hands the answer to
    // the channel.
    ecuParams[4] = c.t3Code;
    setByte(CPTP20_OFS_ZWTP_T3ECUOVERRIDEHANDLING, c.overrideHandling);
    setDword(CPTP20_OFS_ZWTP_T3ECUOVERRIDEVALUE, c.overrideValue);
    open();
    Bytes req = request(10);
    ASSERT_EQ(TP20_ubAppReq(req.data(), 10, &ch), 1);
    expectSent(0x740, {0x20, 0x00, 0x0A, 0x10, 0x11, 0x12, 0x13, 0x14});
    EXPECT_EQ(ticksUntilSent(), c.silentTicks);
}

// 0x4A means 10 ms, and the override value counts in steps of 100 us. Handling 2 takes the larger
// of both: 200 gives 20 ms, while 50 would be 5 ms and leaves the 10. Handling 1 takes the
// override even when it is shorter: 30 gives 3 ms.
INSTANTIATE_TEST_SUITE_P(T3, Tp20GapTest,
                         ::testing::Values(GapCase{"EcuTenMs", 0x4A, 0, 0, 10},
                                           GapCase{"LargerOverride", 0x4A, 2, 200, 20},
                                           GapCase{"SmallerOverride", 0x4A, 2, 50, 10},
                                           GapCase{"OverrideAlways", 0x4A, 1, 30, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Tp20Test, DisconnectFromEcuDuringSetupAndWhileWaitingForItsDisconnect) {
    for (bool duringSetup : {true, false}) {
        // Only the record is cleared. The channel carries on from the first round, which must
        // leave it idle for the connect of the second.
        bench = Bench{};
        if (duringSetup) {
            TP20_InitCom(&ch);
            ASSERT_TRUE(TP20_vConReq(&ch));
            expectSent(0x200, kSetup);
            ASSERT_EQ(tp20()->tpState, TP20_WAIT_CHA_IND);
        } else {
            open();
            TP20_vDisConReq(&ch);
            ASSERT_EQ(tp20()->tpState, TP20_WAIT_DC_ECU);
        }
        rx({0xA8});
        // The error is set within the receive call. The own disconnect needs one tick more, and
        // the result is read through appInd only after that frame.
        EXPECT_EQ(tp20()->appState, TP20_APP_ERR_ECU_DC);
        EXPECT_EQ(ticksUntilSent(), 0) << "own disconnect at once";
        // The frame goes to 0x740 in both rounds, also in the first, where no setup reply has
        // named that identifier yet.
        expectSent(duringSetup ? 0x740 : 0x740, {0xA8});
        uint16_t len = 0;
        EXPECT_EQ(appInd(&len), TP20_APP_ERR_ECU_DC);
        EXPECT_EQ(len, 0xFFFF);
        EXPECT_EQ(tp20()->tpState, TP20_IDLE);
    }
}

TEST_F(Tp20Test, UnconfirmedDataFrameGivesError39) {
    open();
    Bytes req = request(3);
    ASSERT_EQ(TP20_ubAppReq(req.data(), 3, &ch), 1);
    expectSent(0x740, {0x10, 0x00, 0x03, 0x10, 0x11, 0x12}, false);
    // Just over 100 ms without a confirmation. The channel then stops the retries of the link and
    // reports the error, but stays opened instead of falling back to idle.
    tick(101);
    uint16_t len = 0;
    EXPECT_EQ(appInd(&len), TP20_APP_ERR_CONF);
    EXPECT_EQ(len, 0xFFFF);
    EXPECT_EQ(bench.stopRetries, 1);
    EXPECT_EQ(tp20()->tpState, TP20_OPENED);
}

TEST_F(Tp20Test, ConnectionTestAnsweredExceptWhileAConfirmationIsAwaited) {
    open();
    rx({0xA3});
    // The answer to a connection test repeats the engine's parameters behind 0xA1.
    expectSent(0x740, {0xA1, 0x0F, 0x8A, 0xFF, 0x32, 0xFF});
    EXPECT_EQ(tp20()->ctState, TP20_CT_ACTIVE);

    Bytes req = request(3);
    ASSERT_EQ(TP20_ubAppReq(req.data(), 3, &ch), 1);
    tick();
    // The data frame has been sent but not confirmed, as take() does not confirm. A test arriving
    // now must not put a second frame behind it.
    ASSERT_EQ(tp20()->tpState, TP20_WAIT_DATA_CONF);
    rx({0xA3});
    SentFrame data = take();
    EXPECT_EQ(data.data[0], 0x10);
    EXPECT_TRUE(bench.sent.empty()) << "no answer while the data confirmation is awaited";
}

TEST_F(Tp20Test, NegativeResponsePendingIsAcknowledgedAndWaitsWithoutTimeout) {
    open();
    Bytes req = {0x1A, 0x9B};
    ASSERT_EQ(TP20_ubAppReq(req.data(), 2, &ch), 1);
    expectSent(0x740, {0x10, 0x00, 0x02, 0x1A, 0x9B});
    rx({0xB1});
    // fakeNegResponse consumes this message, so it is acknowledged but never offered for
    // acceptance. The request stays in process, and noTimeout lets the wait go on for as long as
    // the unit needs.
    rx({0x10, 0x00, 0x03, 0x7F, 0x1A, 0x78});
    expectSent(0x740, {0xB1});
    EXPECT_EQ(tp20()->tpState, TP20_WAIT_DATA_IND);
    EXPECT_TRUE(tp20()->noTimeout);
    EXPECT_EQ(tp20()->appState, APP_STATE_PROCESS);
    expectNothingFor(20000);
    EXPECT_EQ(tp20()->appState, APP_STATE_PROCESS);
    // The answer that follows is taken whole.
    rx({0x11, 0x00, 0x02, 0x5A, 0x9B});
    expectSent(0x740, {0xB2});
    EXPECT_EQ(bench.accepted, (Bytes{0x00, 0x02, 0x5A, 0x9B}));
    uint16_t len = 0;
    EXPECT_EQ(appInd(&len), TP20_APP_READY);
    EXPECT_EQ(len, 4);
}

// A reset of the open channel (the core's after a failure it repeats) keeps counting where
// the control unit does: its next answer is taken, the next request goes on with its number.
TEST_F(Tp20Test, ResetOfTheOpenChannelKeepsTheSequenceNumbers) {
    open();
    Bytes req = {0x3E};
    ASSERT_EQ(TP20_ubAppReq(req.data(), 1, &ch), 1);
    expectSent(0x740, {0x10, 0x00, 0x01, 0x3E});
    rx({0xB1});
    rx({0x10, 0x00, 0x01, 0x7E});
    expectSent(0x740, {0xB1});
    TP20_ResetCom(&ch);
    EXPECT_EQ(tp20()->tpState, TP20_OPENED);
    ASSERT_EQ(TP20_ubAppReq(req.data(), 1, &ch), 1);
    // Number 1 for the second request. Had the reset put the counter back to 0, this would be
    // 0x10, which is not the number the unit expects next.
    expectSent(0x740, {0x11, 0x00, 0x01, 0x3E});
    rx({0xB2});
    rx({0x11, 0x00, 0x01, 0x7E});
    expectSent(0x740, {0xB2});
    uint16_t len = 0;
    EXPECT_EQ(appInd(&len), TP20_APP_READY);
    EXPECT_EQ(len, 3);
}

struct TimeCodeCase {
    uint32_t time100us;
    uint8_t code;
};
class Tp20TimeCodeTest : public ::testing::TestWithParam<TimeCodeCase> {};

TEST_P(Tp20TimeCodeTest, Encodes) {
    EXPECT_EQ(TP20_uwGetTimeCs(GetParam().time100us), GetParam().code);
}
// The two high bits choose a step of 1, 10, 100 or 1000 units of 100 us, the six low bits count
// the steps. 63 is the most the finest step holds. 64 moves to the step of 10 and is cut to 6,
// giving 0x46 or 60 units. Above 63000 the code stays at 0xFF.
INSTANTIATE_TEST_SUITE_P(Codes, Tp20TimeCodeTest,
                         ::testing::Values(TimeCodeCase{0, 0x00}, TimeCodeCase{50, 0x32},
                                           TimeCodeCase{63, 0x3F}, TimeCodeCase{64, 0x46},
                                           TimeCodeCase{1000, 0x8A}, TimeCodeCase{5000, 0xB2},
                                           TimeCodeCase{63000, 0xFF}, TimeCodeCase{70000, 0xFF}));

// The reverse: 0x4A is step 10 times 10, so 100 units or 10 ms, and 0xB2 is step 100 times 50, so
// 5000.
TEST(Tp20TimeCode, Decodes) {
    EXPECT_EQ(TP20_uwGetTime100micros(0x4A), 100u);
    EXPECT_EQ(TP20_uwGetTime100micros(0xB2), 5000u);
    EXPECT_EQ(TP20_uwGetTime100micros(0x32), 50u);
}

// Sends a request and lets the ECU acknowledge it, so that answers are taken.
class Tp20ReceiveTest : public Tp20Test {
  protected:
    void requestSent() {
        open();
        Bytes req = {0x21, 0x01};
        ASSERT_EQ(TP20_ubAppReq(req.data(), 2, &ch), 1);
        expectSent(0x740, {0x10, 0x00, 0x02, 0x21, 0x01});
        // This acknowledge of the request has to come first; it moves the channel on to waiting
        // for the answer.
        rx({0xB1});
        ASSERT_EQ(tp20()->tpState, TP20_WAIT_DATA_IND);
    }
    // The ECU's frames of a message of bodyLength bytes behind its two length bytes, in blocks
    // of 15 with acknowledges, stopping after maxFrames.
    void ecuSends(const Bytes& message, size_t maxFrames = SIZE_MAX) {
        uint8_t sn = 0;
        size_t frames = 0;
        for (size_t at = 0; at < message.size() && frames < maxFrames; at += 7, ++frames) {
            size_t n = std::min<size_t>(7, message.size() - at);
            bool last = at + n >= message.size();
            // Blocks count 15 frames but sequence numbers 16, so a block end falls on another
            // number each time: 14, then 13. The last frame keeps 0x10 even where a block would
            // end.
            bool blockEnd = (frames + 1) % 15 == 0;
            uint8_t op = last ? 0x10 : blockEnd ? 0x00 : 0x20;
            Bytes f = {uint8_t(op | sn)};
            f.insert(f.end(), message.begin() + long(at), message.begin() + long(at + n));
            rx(f);
            // Advanced before the acknowledge is checked, as that names the number expected next.
            sn = uint8_t((sn + 1) & 0x0F);
            if (last || blockEnd) {
                // The channel has given up on the message and owes no acknowledge. The caller then
                // checks the state it ended in.
                if (tp20()->tpState != TP20_SEND_ACK) return;
                expectSent(0x740, {uint8_t(0xB0 | sn)});
            }
        }
    }
};

TEST_F(Tp20ReceiveTest, AnswerOf4094BytesArrivesWhole) {
    requestSent();
    // 0x0FFE is 4094, the length without its own two bytes, so the message fills 4096 bytes. That
    // takes 586 frames, the last with a single byte.
    Bytes msg = {0x0F, 0xFE, 0x61, 0x01};
    for (size_t i = msg.size(); i < 4096; ++i)
        msg.push_back(uint8_t(i * 7));
    ecuSends(msg);
    EXPECT_EQ(bench.accepted, msg);
    uint16_t len = 0;
    uint32_t ts = 0;
    uint16_t header = 0;
    EXPECT_EQ(TP20_ubAppInd(&len, &ch, &ts, &header), TP20_APP_READY);
    EXPECT_EQ(len, 4096);
    EXPECT_EQ(header, 2);
    // The fixed timestamp that rx() passes with every frame.
    EXPECT_EQ(ts, 1234u);
    EXPECT_EQ(memcmp(tp20()->buffer, msg.data(), msg.size()), 0);
}

TEST_F(Tp20ReceiveTest, MessagePassingTheBufferEndsInErrorAndDisconnect) {
    requestSent();
    Bytes msg = {0x0F, 0xFF, 0x61, 0x01};
    msg.resize(4096 + 7, 0x55); // one frame more than the buffer holds
    // After 585 frames 4095 bytes are stored, and the 586th would reach 4102. The series stops
    // there, before the last frame, so the error comes from the size alone and not from the end of
    // the message.
    ecuSends(msg, 586);
    EXPECT_EQ(tp20()->appState, TP20_APP_ERR_OVERFLOW);
    EXPECT_TRUE(bench.accepted.empty());
    expectSent(0x740, {0xA8});
    uint16_t len = 0;
    EXPECT_EQ(appInd(&len), TP20_APP_ERR_OVERFLOW);
    EXPECT_EQ(len, 0xFFFF);
    EXPECT_EQ(tp20()->tpState, TP20_IDLE);
}

TEST_F(Tp20ReceiveTest, ConcatenatedMessagesStayWithinTheBuffer) {
    requestSent();
    // Every message announces a continuation: the buffer fills and the channel gives up.
    for (int m = 0; m < 2000 && tp20()->appState == APP_STATE_PROCESS; ++m) {
        // The number is read from the channel itself, so no frame is refused for its sequence. The
        // high bit in 0x80 announces a continuation, and each further message adds four bytes, as
        // its length and the repeated 0x61 are skipped. 2000 rounds are more than enough to fill
        // the buffer.
        uint8_t sn = tp20()->rxSn;
        rx({uint8_t(0x10 | sn), 0x80, 0x05, 0x61, 0x01, 0x02, 0x03, 0x04});
        if (tp20()->tpState == TP20_SEND_ACK)
            expectSent(0x740, {uint8_t(0xB0 | ((sn + 1) & 0x0F))});
    }
    EXPECT_EQ(tp20()->appState, TP20_APP_ERR_OVERFLOW);
    EXPECT_LE(tp20()->index, TP20_BUFFER_SIZE);
}

TEST_F(Tp20ReceiveTest, FramesShorterThanTheirHeaderAreIgnored) {
    requestSent();
    rx({0x10, 0x00}); // a first frame without its second length byte
    // An ignored frame must leave no trace: number, index and start count stand as before, and no
    // acknowledge goes out. The correct frame can therefore follow with the same number.
    EXPECT_EQ(tp20()->rxSn, 0);
    EXPECT_EQ(tp20()->index, 0);
    EXPECT_EQ(bench.startOfMsgs, 0);
    EXPECT_TRUE(bench.sent.empty());
    // A continuation's first frame needs its repeated service byte as well.
    rx({0x10, 0x80, 0x03, 0x61, 0x01});
    expectSent(0x740, {0xB1});
    EXPECT_EQ(tp20()->index, 4);
    rx({0x11, 0x80, 0x02});
    EXPECT_EQ(tp20()->index, 4);
    EXPECT_EQ(tp20()->rxSn, 1);
    rx({0x11, 0x00, 0x02, 0x61, 0x07}); // skips opcode, length and the repeated 0x61
    EXPECT_EQ(tp20()->index, 5);
    EXPECT_EQ(tp20()->buffer[4], 0x07);
}

// The two length bytes share the buffer with the data: 4094 gives exactly 4096, 4095 would need
// 4097. The refusal leaves the channel opened, so the next request is taken without a new connect.
TEST_F(Tp20Test, RequestsAbove4094BytesAreRefused) {
    open();
    Bytes big = request(4095);
    EXPECT_EQ(TP20_ubAppReq(big.data(), 4095, &ch), 0);
    EXPECT_EQ(tp20()->tpState, TP20_OPENED);
    EXPECT_EQ(TP20_ubAppReq(big.data(), 4094, &ch), 1);
    EXPECT_EQ(tp20()->msgLength, 4096);
}

TEST_F(Tp20Test, UridEntryReplacesTheRecordAndKeepsTheSet) {
    setByte(CPTP20_OFS_ZWTP_DESTADDR, 0x33);
    const uint8_t rec[TP20_URID_SIZE] = {0x00, 0x00, 0x00, 0x07, 0x01, 0x00, 0x00, 0x00,
                                         0x07, 0x41, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
                                         0x03, 0x01, 0x00, 0x00, 0x02, 0x33};
    for (int i = 0; i < 3; ++i)
        TP20_SetURID_TABLE_ENTRY(&ch, rec); // LeakSanitizer: each replaced record is freed
    EXPECT_EQ(tp20()->urid, 7u);
    EXPECT_EQ(tp20()->cp[CPTP20_OFS_ZWTP_DESTADDR], 0x33);
    // The record holds its numbers high byte first while the set holds host order, so the value is
    // read back with the host reader.
    EXPECT_EQ(CPS_u32GetHost(tp20()->cp + CPTP20_OFS_ZWTP_PHYSRESPIDCON, 4), 0x301u);
}

TEST_F(Tp20Test, RetryCountersReachLimitsAbove255) {
    ecuParams[1] = 2;
    open();
    setWord(CPTP20_OFS_ZWTP_MNT, 300);
    Bytes req = request(20);
    ASSERT_EQ(TP20_ubAppReq(req.data(), 20, &ch), 1);
    int blocks = 0;
    for (int i = 0; i < 200000 && tp20()->appState == APP_STATE_PROCESS; ++i) {
        tick();
        while (!bench.sent.empty()) {
            SentFrame f = take();
            // Each repeat starts over with number 0, so 0x20 marks the first frame of a block and
            // the 0x01 behind it is not counted. One sending and 300 repeats give 301, which a
            // counter of eight bits could not reach.
            if (f.data[0] == 0x20) ++blocks;
            TP20_vCanCon(&ch, uint8_t(f.data.size()), 0);
        }
    }
    EXPECT_EQ(blocks, 301);
    EXPECT_EQ(tp20()->appState, TP20_APP_ERR_DATA_REPEAT);
}

} // namespace
