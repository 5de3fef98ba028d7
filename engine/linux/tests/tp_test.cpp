// Conformance of the ISO 15765-2 transport on the wire: literal frames in and out on a
// recording CAN layer, a recording core and a manual microsecond clock. Every script ends by
// checking that no further frame was queued.
#include "can_ifc.h"
#include "pdu_engine.h"
#include "testkit/TempDir.h"
#include "tp.h"
#include "cpsets/comparam_sets.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using B = std::vector<uint8_t>;

namespace {

struct SentFrame {
    uint32_t id;
    bool is29;
    bool remote;
    bool unconfirmed;
    B data;
};

// What the fake CAN layer and the fake core saw, and how they answer.
struct World {
    std::deque<SentFrame> sent;
    std::vector<std::string> traces;
    std::vector<uint32_t> inserted, removed;
    std::vector<B> offered; // responses handed to the expected-response check
    int dataCon = 0, startOfMsg = 0, stopRetry = 0, remoteInd = 0;
    uint8_t remoteDlc = 0;
    bool acceptResponses = true;
    bool consumeNegative = false;
    bool filterPasses = true;
    uint32_t linkStatus = PDU_LINK_OPEN;
    uint8_t udsAfterCon = UDS_STATE_PROCESS; // what the core sets once the request is out
    uint8_t* transportParams = nullptr;
    uint32_t acceptance = 0x1234;
};

World w;
uint32_t nowUs = 0;
uint32_t manualClock() {
    return nowUs;
}

bool traced(const std::string& part) {
    for (const auto& t : w.traces)
        if (t.find(part) != std::string::npos) return true;
    return false;
}

} // namespace

// ---- the fake CAN layer ----
uint8_t can_vTransmit(uint8_t protocolType, uint8_t is29Bit, uint8_t isRemote, uint32_t id,
                      const uint8_t* data, uint8_t length, ProtocolChannel*, uint8_t unconfirmed) {
    EXPECT_EQ(protocolType, 1);
    EXPECT_LE(length, 8);
    // A remote frame carries no data; its DLC is what counts.
    B bytes = isRemote ? B(length, 0) : B(data, data + length);
    w.sent.push_back({id, is29Bit != 0, isRemote != 0, unconfirmed != 0, bytes});
    return 0;
}
void can_StopTxErrRetry(uint32_t, ProtocolChannel*) {
    ++w.stopRetry;
}
bool can_insertRxID(uint8_t, uint32_t id, ProtocolChannel*) {
    w.inserted.push_back(id);
    return true;
}
bool can_removeRxID(uint8_t, uint32_t id, ProtocolChannel*) {
    w.removed.push_back(id);
    return true;
}

// ---- the fake core ----
bool PDU_PutUserMsg_INFO(int level, const char* fmt, ...) {
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    w.traces.push_back(std::to_string(level) + ":" + text);
    return true;
}
uint32_t gethCop(uint8_t) {
    return 0x42;
}
uint32_t PDU_GetStatus(uint8_t) {
    return w.linkStatus;
}
uint8_t* PDU_GetTransportParams(uint8_t) {
    return w.transportParams;
}
bool PDU_ApplyIdFilter(uint8_t, uint32_t) {
    return w.filterPasses;
}
bool PDU_HandleExpectedResponses(ProtocolChannel*, uint32_t, uint16_t length, const uint8_t* data,
                                 uint32_t* acceptanceId) {
    w.offered.emplace_back(data, data + length);
    if (w.acceptResponses && acceptanceId) *acceptanceId = w.acceptance;
    return w.acceptResponses;
}
void PDU_HandleTPDataCon(ProtocolChannel* ch, uint32_t) {
    ++w.dataCon;
    TP_SetUdsState(ch, w.udsAfterCon);
}
void PDU_HandleTPStartOfMsgInd(ProtocolChannel*, uint32_t) {
    ++w.startOfMsg;
}
bool PDU_HandleTPNegativeResponse(ProtocolChannel*, uint16_t length, const uint8_t* answer) {
    return w.consumeNegative && length >= 3 && answer[0] == 0x7F;
}
void PDU_HandleRemoteFrameInd(uint8_t, uint8_t lengthCode, uint32_t) {
    ++w.remoteInd;
    w.remoteDlc = lengthCode;
}

namespace {

constexpr uint32_t REQ_ID = 0x7E0, RESP_ID = 0x7E8, FUNC_ID = 0x7DF, UUDT_ID = 0x5E8;
// Times of the test set, 100 µs each.
constexpr uint32_t AS = 1000, AR = 500, BS = 1500, CR = 2000;

B seq(uint8_t first, size_t n) {
    B b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(first + i);
    return b;
}
B cat(B a, const B& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
B pad(B b, uint8_t filler = 0xAA) {
    b.resize(8, filler);
    return b;
}

struct Urid {
    uint32_t urid = 0xFFFFFFFE;
    uint8_t reqEa = 0, reqFmt = 5;
    uint32_t reqId = REQ_ID;
    uint8_t usdtEa = 0, usdtFmt = 5;
    uint32_t usdtId = RESP_ID;
    uint8_t uudtEa = 0, uudtFmt = 0;
    uint32_t uudtId = 0xFFFFFFFF;

    B bytes() const {
        B b(CPURID_ISOTP_SIZE);
        auto be32 = [&](size_t at, uint32_t v) {
            for (int i = 0; i < 4; ++i)
                b[at + i] = uint8_t(v >> (24 - 8 * i));
        };
        be32(0, urid);
        b[4] = reqEa;
        b[5] = reqFmt;
        be32(6, reqId);
        b[10] = usdtEa;
        b[11] = usdtFmt;
        be32(12, usdtId);
        b[16] = uudtEa;
        b[17] = uudtFmt;
        be32(18, uudtId);
        return b;
    }
};

class TpFixture : public ::testing::Test {
  public:
    ProtocolChannel ch{};
    uint8_t set[CP15765_2_SIZE]{};
    Urid urid;

    void SetUp() override {
        w = World{};
        nowUs = 1000000;
        TP_vSetClock(manualClock);
        ch.link = 3;
        CPS_iWireToHost(CPS_SET_ISO15765_2, set, ISO_15765_2_DEFAULT);
        put(CP15765_2_OFS_AS, 4, AS);
        put(CP15765_2_OFS_AR, 4, AR);
        put(CP15765_2_OFS_BS, 4, BS);
        put(CP15765_2_OFS_CR, 4, CR);
        put(CP15765_2_OFS_BR, 4, 0);
        put(CP15765_2_OFS_CS, 4, 0);
        applyUrid();
    }
    void TearDown() override {
        TP_vFreeState(&ch);
        TP_vSetClock(nullptr);
    }

    void put(uint16_t ofs, uint8_t width, uint32_t v) {
        CPS_vPutHost(set + ofs, width, v);
        TP_SetComParams(&ch, set);
    }
    void applyUrid() {
        B e = urid.bytes();
        TP_SetURID_TABLE_ENTRY(&ch, 0, 1, e.data());
        TP_SetComParams(&ch, set);
    }
    TpChannel* tp() { return TP_pstState(&ch); }

    void run(uint32_t us) {
        nowUs += us;
        TP_vTask(&ch, 0);
    }
    uint8_t recv(const B& bytes, uint32_t id = RESP_ID) {
        return TP_vCanDataInd(bytes.data(), &ch, uint8_t(bytes.size()), id, nowUs);
    }
    SentFrame takeSent() {
        EXPECT_FALSE(w.sent.empty()) << "no frame was sent";
        if (w.sent.empty()) return {};
        SentFrame f = w.sent.front();
        w.sent.pop_front();
        return f;
    }
    struct Ind {
        uint16_t ret, len, err;
        uint32_t ts, rid;
    };
    Ind poll() {
        Ind r{};
        r.ret = TP_ubUdsDataInd(&r.len, &ch, &r.err, &r.ts, &r.rid);
        return r;
    }
};

// ---- scripts of wire steps ----

struct Step {
    enum Kind { REQ, FUNC_REQ, TX, TXC, RX, WAIT, NOTX, IND, LISTEN, DATACON, OFFERED } kind;
    B bytes{};
    uint32_t value = 0; // microseconds, identifier, indication or count
    uint16_t err = 0;
};
Step Req(B b) {
    return {Step::REQ, std::move(b)};
}
Step FuncReq(B b) {
    return {Step::FUNC_REQ, std::move(b)};
}
Step Tx(B b, uint32_t id = REQ_ID) {
    return {Step::TX, std::move(b), id};
} // sent, not confirmed
Step TxC(B b, uint32_t id = REQ_ID) {
    return {Step::TXC, std::move(b), id};
} // sent and confirmed
Step Rx(B b, uint32_t id = RESP_ID) {
    return {Step::RX, std::move(b), id};
}
Step Wait(uint32_t us) {
    return {Step::WAIT, {}, us};
}
Step NoTx() {
    return {Step::NOTX};
}
Step Ind(uint16_t ret, uint16_t err = 0) {
    return {Step::IND, {}, ret, err};
}
Step Listen() {
    return {Step::LISTEN};
}
Step DataCon(uint32_t n) {
    return {Step::DATACON, {}, n};
}
Step Offered(B b) {
    return {Step::OFFERED, std::move(b)};
}

struct Case {
    const char* name;
    std::function<void(TpFixture&)> setup;
    std::vector<Step> steps;
};
std::ostream& operator<<(std::ostream& os, const Case& c) {
    return os << c.name;
}

class TpScript : public TpFixture, public ::testing::WithParamInterface<Case> {
  protected:
    void play(const std::vector<Step>& steps) {
        for (size_t i = 0; i < steps.size(); ++i) {
            const Step& s = steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            switch (s.kind) {
            case Step::REQ:
            case Step::FUNC_REQ:
                ASSERT_TRUE(
                    TP_ubDataReq(s.bytes.data(), &ch, uint32_t(s.bytes.size()),
                                 s.kind == Step::REQ ? TP_MODE_PHYSICAL : TP_MODE_FUNCTIONAL));
                TP_vTask(&ch, 0); // the engine task that follows the request
                break;
            case Step::TX:
            case Step::TXC: {
                SentFrame f = takeSent();
                EXPECT_EQ(f.id, s.value);
                EXPECT_EQ(f.data, s.bytes);
                EXPECT_FALSE(f.unconfirmed);
                if (s.kind == Step::TXC) TP_vCanDataCon(f.data.data(), &ch, nowUs);
                break;
            }
            case Step::RX: {
                static const uint8_t none[8] = {};
                const uint8_t* p = s.bytes.empty() ? none : s.bytes.data();
                TP_vCanDataInd(p, &ch, uint8_t(s.bytes.size()), s.value, nowUs);
                break;
            }
            case Step::WAIT:
                run(s.value);
                break;
            case Step::NOTX:
                EXPECT_TRUE(w.sent.empty()) << "unexpected frame, first of " << w.sent.size();
                break;
            case Step::IND: {
                Ind r = poll();
                EXPECT_EQ(r.ret, s.value);
                if (s.value == PDU_IND_FAILURE) {
                    EXPECT_EQ(r.err, s.err);
                }
                break;
            }
            case Step::LISTEN:
                TP_SetUdsState(&ch, UDS_STATE_PROCESS);
                break;
            case Step::DATACON:
                EXPECT_EQ(w.dataCon, int(s.value));
                break;
            case Step::OFFERED:
                ASSERT_FALSE(w.offered.empty());
                EXPECT_EQ(w.offered.back(), s.bytes);
                break;
            }
        }
        EXPECT_TRUE(w.sent.empty()) << "extra frames after the script: " << w.sent.size();
    }
};

TEST_P(TpScript, WireMatches) {
    if (GetParam().setup) GetParam().setup(*this);
    play(GetParam().steps);
}

void extendedAddressing(TpFixture& f) {
    f.urid.reqFmt = 0x0D;
    f.urid.reqEa = 0xF1;
    f.urid.usdtFmt = 0x0D;
    f.urid.usdtEa = 0x55;
    f.applyUrid();
}
std::function<void(TpFixture&)> cp(uint16_t ofs, uint8_t width, uint32_t v) {
    return [=](TpFixture& f) { f.put(ofs, width, v); };
}

// A 20-byte request up to its FF and the receiver's answer.
std::vector<Step> ff20() {
    return {Req(seq(1, 20)), TxC({0x10, 0x14, 1, 2, 3, 4, 5, 6})};
}
std::vector<Step> with(std::vector<Step> head, const std::vector<Step>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}
const B CF1_OF_20 = {0x21, 7, 8, 9, 10, 11, 12, 13};
const B CF2_OF_20 = {0x22, 14, 15, 16, 17, 18, 19, 20};

// ---- sending a request ----
INSTANTIATE_TEST_SUITE_P(
    Send, TpScript,
    ::testing::Values(
        Case{"Sf3Padded",
             nullptr,
             {Req({0x22, 0xF1, 0x90}), TxC({0x03, 0x22, 0xF1, 0x90, 0xAA, 0xAA, 0xAA, 0xAA}),
              DataCon(1), Ind(0)}},
        Case{"Sf3Unpadded",
             cp(CP15765_2_OFS_CANFILLERBYTEHANDLING, 1, 0),
             {Req({0x22, 0xF1, 0x90}), TxC({0x03, 0x22, 0xF1, 0x90}), DataCon(1)}},
        Case{"Sf7IsOneFrame",
             nullptr,
             {Req(seq(1, 7)), TxC({0x07, 1, 2, 3, 4, 5, 6, 7}), DataCon(1)}},
        Case{"FunctionalSfOnFunctionalId",
             nullptr,
             {FuncReq({0x3E, 0x00}), TxC({0x02, 0x3E, 0x00, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}, FUNC_ID),
              DataCon(1)}},
        Case{"Request8IsFfAndCf",
             nullptr,
             {Req(seq(1, 8)), TxC({0x10, 0x08, 1, 2, 3, 4, 5, 6}), NoTx(), Rx(pad({0x30, 0, 0})),
              TxC({0x21, 7, 8, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}), DataCon(1)}},
        Case{"ExtendedRequest7IsFfAndCf",
             extendedAddressing,
             {Req(seq(1, 7)), TxC({0xF1, 0x10, 0x07, 1, 2, 3, 4, 5}), Rx({0x55, 0x30, 0, 0}),
              TxC({0xF1, 0x21, 6, 7, 0xAA, 0xAA, 0xAA, 0xAA}), DataCon(1)}},
        Case{"BlockSize1WaitsForFcAfterEachCf", nullptr,
             with(ff20(), {Rx({0x30, 1, 0}), TxC(CF1_OF_20), Wait(BS * 100 - 1), NoTx(),
                           Rx({0x30, 1, 0}), TxC(CF2_OF_20), DataCon(1), Ind(0)})},
        Case{"BlockSizeOverride4IgnoresReceivedBs",
             cp(CP15765_2_OFS_BLOCKSIZEOVERRIDE, 2, 4),
             {Req(seq(1, 50)), TxC({0x10, 0x32, 1, 2, 3, 4, 5, 6}), Rx({0x30, 0, 0}),
              TxC(cat({0x21}, seq(7, 7))), TxC(cat({0x22}, seq(14, 7))),
              TxC(cat({0x23}, seq(21, 7))), TxC(cat({0x24}, seq(28, 7))), Wait(1000), NoTx(),
              Rx({0x30, 0, 0}), TxC(cat({0x25}, seq(35, 7))), TxC(cat({0x26}, seq(42, 7))),
              TxC(pad(cat({0x27}, seq(49, 2)))), DataCon(1)}},
        Case{"StMin10msExact", nullptr,
             with(ff20(), {Rx({0x30, 0, 0x0A}), NoTx(), Wait(9999), NoTx(), Wait(1), TxC(CF1_OF_20),
                           Wait(9999), NoTx(), Wait(1), TxC(CF2_OF_20), DataCon(1)})},
        Case{"StMinF3WaitsOneMillisecond", nullptr,
             with(ff20(), {Rx({0x30, 0, 0xF3}), Wait(999), NoTx(), Wait(1), TxC(CF1_OF_20),
                           Wait(999), NoTx(), Wait(1), TxC(CF2_OF_20)})},
        Case{"StMinReserved80Is127ms", nullptr,
             with(ff20(), {Rx({0x30, 0, 0x80}), Wait(126999), NoTx(), Wait(1), TxC(CF1_OF_20),
                           Wait(127000), TxC(CF2_OF_20)})},
        Case{"StMinReservedFAIs127ms", nullptr,
             with(ff20(), {Rx({0x30, 0, 0xFA}), Wait(126999), NoTx(), Wait(1), TxC(CF1_OF_20),
                           Wait(127000), TxC(CF2_OF_20)})},
        Case{"StMin0TakesCs", cp(CP15765_2_OFS_CS, 4, 50),
             with(ff20(), {Rx({0x30, 0, 0}), Wait(4999), NoTx(), Wait(1), TxC(CF1_OF_20),
                           Wait(5000), TxC(CF2_OF_20)})},
        Case{"StMinOverrideReplacesReceived", cp(CP15765_2_OFS_STMINOVERRIDE, 4, 20),
             with(ff20(), {Rx({0x30, 0, 0x7F}), Wait(1999), NoTx(), Wait(1), TxC(CF1_OF_20),
                           Wait(2000), TxC(CF2_OF_20)})},
        Case{"StMinOverrideUnsetUsesReceived", cp(CP15765_2_OFS_STMINOVERRIDE, 4, 0xFFFFFFFF),
             with(ff20(), {Rx({0x30, 0, 0x02}), Wait(1999), NoTx(), Wait(1), TxC(CF1_OF_20),
                           Wait(2000), TxC(CF2_OF_20)})},
        Case{"WaitWithinLimitThenCts", cp(CP15765_2_OFS_CANMAXNUMWAITFRAMES, 2, 2),
             with(ff20(), {Rx({0x31, 0, 0}), Rx({0x31, 0, 0}), NoTx(), Rx({0x30, 0, 0}),
                           TxC(CF1_OF_20), TxC(CF2_OF_20), DataCon(1)})},
        Case{"WaitAboveLimitFails", cp(CP15765_2_OFS_CANMAXNUMWAITFRAMES, 2, 2),
             with(ff20(), {Rx({0x31, 0, 0}), Rx({0x31, 0, 0}), Rx({0x31, 0, 0}),
                           Ind(PDU_IND_FAILURE, TP_ERR_WFT_OVRN), Rx({0x30, 0, 0}), DataCon(0)})},
        Case{"WaitRestartsBs", nullptr,
             with(ff20(), {Wait(BS * 50), Rx({0x31, 0, 0}), Wait(BS * 100 - 1), Ind(0), Wait(1),
                           Ind(PDU_IND_FAILURE, TP_ERR_TIMEOUT_BS_CR)})},
        Case{"OverflowFails", nullptr,
             with(ff20(), {Rx({0x32, 0, 0}), Ind(PDU_IND_FAILURE, TP_ERR_BUFFER_OVFLW),
                           Wait(BS * 100), Ind(0)})},
        Case{"ReservedFlowStatusIgnored", nullptr,
             with(ff20(), {Rx({0x33, 0, 0}), Rx({0x3F, 0, 0}), NoTx(), Wait(BS * 100 - 1), Ind(0),
                           Wait(1), Ind(PDU_IND_FAILURE, TP_ERR_TIMEOUT_BS_CR)})},
        Case{"FcShorterThan3Ignored", nullptr,
             with(ff20(), {Rx({0x30, 0}), NoTx(), Wait(BS * 100),
                           Ind(PDU_IND_FAILURE, TP_ERR_TIMEOUT_BS_CR)})},
        Case{"NoFcWithinBs", nullptr,
             with(ff20(), {Wait(BS * 100 - 1), Ind(0), Wait(1),
                           Ind(PDU_IND_FAILURE, TP_ERR_TIMEOUT_BS_CR), Rx({0x30, 0, 0}), Ind(0)})},
        Case{"NoBsAfterBlockEnd", nullptr,
             with(ff20(), {Rx({0x30, 1, 0}), TxC(CF1_OF_20), Wait(BS * 100 - 1), Ind(0), Wait(1),
                           Ind(PDU_IND_FAILURE, TP_ERR_TIMEOUT_BS_CR)})},
        Case{"NoConfirmationWithinAs",
             nullptr,
             {Req({0x3E, 0x00}), Tx(pad({0x02, 0x3E, 0x00})), Wait(AS * 100 - 1), Ind(0), Wait(1),
              Ind(PDU_IND_FAILURE, TP_ERR_TIMEOUT_A), DataCon(0)}},
        Case{"NoCfConfirmationWithinAs", nullptr,
             with(ff20(), {Rx({0x30, 0, 0}), Tx(CF1_OF_20), Wait(AS * 100 - 1), Ind(0), Wait(1),
                           Ind(PDU_IND_FAILURE, TP_ERR_TIMEOUT_A)})},
        Case{"StrayCfWhileSendingIgnored", nullptr,
             // The CF must not land in the request being sent.
             with(ff20(), {Rx(pad({0x21, 0xEE, 0xEE})), NoTx(), Rx({0x30, 0, 0}), TxC(CF1_OF_20),
                           TxC(CF2_OF_20), DataCon(1)})}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// ---- receiving a response ----
const B FF10 = {0x10, 0x0A, 0x62, 0xF1, 0x90, 1, 2, 3};
const B OWN_FC = {0x30, 0x0F, 0x0A, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}; // BS 15, STmin 10 ms
const B RESP10 = {0x62, 0xF1, 0x90, 1, 2, 3, 4, 5, 6, 7};

INSTANTIATE_TEST_SUITE_P(
    Receive, TpScript,
    ::testing::Values(
        Case{"Sf",
             nullptr,
             {Listen(), Rx({0x03, 0x62, 0xF1, 0x90, 0xAA, 0xAA, 0xAA, 0xAA}), Ind(3),
              Offered({0x62, 0xF1, 0x90}), Ind(0)}},
        Case{"FfCfWithOwnFc",
             nullptr,
             {Listen(), Rx(FF10), TxC(OWN_FC), Rx({0x21, 4, 5, 6, 7, 0xAA, 0xAA, 0xAA}), Ind(10),
              Offered(RESP10)}},
        Case{"BrDelaysOwnFcExactly",
             cp(CP15765_2_OFS_BR, 4, 30),
             {Listen(), Rx(FF10), Wait(2999), NoTx(), Wait(1), TxC(OWN_FC), Rx({0x21, 4, 5, 6, 7}),
              Ind(10)}},
        Case{"OwnBlockSize2",
             cp(CP15765_2_OFS_BLOCKSIZE, 1, 2),
             {Listen(), Rx(cat({0x10, 0x1E}, seq(1, 6))), TxC(pad({0x30, 0x02, 0x0A})),
              Rx(cat({0x21}, seq(7, 7))), NoTx(), Rx(cat({0x22}, seq(14, 7))),
              TxC(pad({0x30, 0x02, 0x0A})), Rx(cat({0x23}, seq(21, 7))),
              Rx(cat({0x24}, seq(28, 3))), Ind(30), Offered(seq(1, 30))}},
        Case{"OwnStMinCappedAt127ms",
             cp(CP15765_2_OFS_STMIN, 2, 5000),
             {Listen(), Rx(FF10), TxC(pad({0x30, 0x0F, 0x7F})), Rx({0x21, 4, 5, 6, 7}), Ind(10)}},
        Case{"WrongSnIgnoredRightOneCompletes",
             nullptr,
             {Listen(), Rx(FF10), TxC(OWN_FC), Rx({0x22, 9, 9, 9, 9}), Ind(0),
              Rx({0x21, 4, 5, 6, 7}), Ind(10), Offered(RESP10)}},
        Case{"WrongSnAloneEndsInCrTimeout",
             nullptr,
             {Listen(), Rx(FF10), TxC(OWN_FC), Wait(CR * 50), Rx({0x22, 4, 5, 6, 7}),
              Wait(CR * 50 - 1), Ind(0), Wait(1), Ind(PDU_IND_FAILURE, TP_ERR_TIMEOUT_BS_CR)}},
        Case{"NoCfWithinCr",
             nullptr,
             {Listen(), Rx(cat({0x10, 0x14}, seq(1, 6))), TxC(pad({0x30, 0x0F, 0x0A})),
              Rx(cat({0x21}, seq(7, 7))), Wait(CR * 100 - 1), Ind(0), Wait(1),
              Ind(PDU_IND_FAILURE, TP_ERR_TIMEOUT_BS_CR), Rx(cat({0x22}, seq(14, 7))), Ind(0)}},
        Case{"NoFcConfirmationWithinAr",
             nullptr,
             {Listen(), Rx(FF10), Tx(OWN_FC), Wait(AR * 100 - 1), Ind(0), Wait(1),
              Ind(PDU_IND_FAILURE, TP_ERR_TIMEOUT_A)}},
        Case{"ShortFfIgnored",
             nullptr,
             // FF_DL 5 fits a SF: no FC, no copy beyond 5 bytes, later CFs find no message.
             {Listen(), Rx({0x10, 0x05, 1, 2, 3, 4, 5, 6}), NoTx(), Ind(0),
              Rx({0x21, 7, 8, 9, 10, 11, 12, 13}), Wait(CR * 100), Ind(0), Rx({0x02, 0x50, 0x01}),
              Ind(2)}},
        Case{"FfLength0Ignored",
             nullptr,
             {Listen(), Rx({0x10, 0x00, 1, 2, 3, 4, 5, 6}), NoTx(), Wait(CR * 100), Ind(0)}},
        Case{"FfLength7Ignored",
             nullptr,
             {Listen(), Rx({0x10, 0x07, 1, 2, 3, 4, 5, 6}), NoTx(), Ind(0)}},
        Case{"FfLength8Taken",
             nullptr,
             {Listen(), Rx({0x10, 0x08, 1, 2, 3, 4, 5, 6}), TxC(OWN_FC), Rx({0x21, 7, 8}), Ind(8),
              Offered(seq(1, 8))}},
        Case{"FfWithDlc7Ignored",
             nullptr,
             {Listen(), Rx({0x10, 0x0A, 1, 2, 3, 4, 5}), NoTx(), Ind(0)}},
        Case{"ExtendedFfLength6Ignored",
             extendedAddressing,
             {Listen(), Rx({0x55, 0x10, 0x06, 1, 2, 3, 4, 5}), NoTx(), Ind(0)}},
        Case{"ExtendedFfCf",
             extendedAddressing,
             {Listen(), Rx({0x55, 0x10, 0x07, 1, 2, 3, 4, 5}),
              TxC({0xF1, 0x30, 0x0F, 0x0A, 0xAA, 0xAA, 0xAA, 0xAA}), Rx({0x55, 0x21, 6, 7}), Ind(7),
              Offered(seq(1, 7))}},
        Case{"ExtendedSf",
             extendedAddressing,
             {Listen(), Rx({0x55, 0x02, 0x7E, 0x00}), Ind(2), Offered({0x7E, 0x00})}},
        Case{"SfLength0Ignored",
             nullptr,
             {Listen(), Rx(pad({0x00})), Ind(0), Rx({0x01, 0x7E}), Ind(1)}},
        Case{"SfLength8Ignored", nullptr, {Listen(), Rx(seq(8, 8)), Ind(0)}},
        Case{"ExtendedSfLength7Ignored",
             extendedAddressing,
             {Listen(), Rx({0x55, 0x07, 1, 2, 3, 4, 5, 6}), Ind(0)}},
        Case{"SfShorterThanItsLengthIgnored", nullptr, {Listen(), Rx({0x05, 1, 2}), Ind(0)}},
        Case{"EmptyFrameIgnored", nullptr, {Listen(), Rx({}), Ind(0)}},
        Case{"CfShorterThanItsPartIgnored",
             nullptr,
             {Listen(), Rx(FF10), TxC(OWN_FC), Rx({0x21, 4, 5, 6}), Ind(0), Rx({0x21, 4, 5, 6, 7}),
              Ind(10)}},
        Case{"FcWhileReceivingIgnored",
             nullptr,
             {Listen(), Rx(FF10), TxC(OWN_FC), Rx({0x30, 0, 0}), NoTx(), Rx({0x21, 4, 5, 6, 7}),
              Ind(10)}},
        Case{"UnknownPciFails",
             nullptr,
             {Listen(), Rx(pad({0x40, 1, 2})), Ind(PDU_IND_FAILURE, TP_ERR_UNEXP_PDU)}},
        Case{"IgnoredWhenNotWaiting", nullptr, {Rx({0x02, 0x7E, 0x00}), Ind(0)}},
        Case{"RejectedResponseNotReported",
             [](TpFixture&) { w.acceptResponses = false; },
             {Listen(), Rx({0x02, 0x7E, 0x00}), Ind(0), Offered({0x7E, 0x00})}},
        Case{"NegativeResponseConsumedByCore",
             [](TpFixture&) { w.consumeNegative = true; },
             {Listen(), Rx(pad({0x03, 0x7F, 0x22, 0x78})), Ind(0), Rx({0x02, 0x62, 0x00}), Ind(2)}},
        Case{"RequestThenResponse",
             nullptr,
             {Req({0x22, 0xF1, 0x90}), TxC(pad({0x03, 0x22, 0xF1, 0x90})), DataCon(1), Rx(FF10),
              TxC(OWN_FC), Rx({0x21, 4, 5, 6, 7}), Ind(10), Offered(RESP10)}}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// ---- UUDT ----
void uudt(TpFixture& f, uint8_t format, uint8_t ea) {
    f.urid.uudtId = UUDT_ID;
    f.urid.uudtFmt = format;
    f.urid.uudtEa = ea;
    f.applyUrid();
}
INSTANTIATE_TEST_SUITE_P(
    Uudt, TpScript,
    ::testing::Values(
        Case{"Dlc5NormalIs5Bytes",
             [](TpFixture& f) { uudt(f, 0x05, 0); },
             {Listen(), Rx({1, 2, 3, 4, 5}, UUDT_ID), Ind(5), Offered({1, 2, 3, 4, 5})}},
        Case{"Dlc5ExtendedIs4Bytes",
             [](TpFixture& f) { uudt(f, 0x0D, 0x77); },
             {Listen(), Rx({0x77, 2, 3, 4, 5}, UUDT_ID), Ind(4), Offered({2, 3, 4, 5})}},
        Case{"ExtendedAddressByteAloneIgnored",
             [](TpFixture& f) { uudt(f, 0x0D, 0x77); },
             {Listen(), Rx({0x77}, UUDT_ID), Ind(0)}},
        Case{"FfPciOnUudtIsData",
             [](TpFixture& f) { uudt(f, 0x05, 0); },
             {Listen(), Rx({0x10, 0x20, 3}, UUDT_ID), NoTx(), Ind(3)}}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// ---- whole-message and interface cases ----

using TpTest = TpFixture;

TEST_F(TpTest, Request4095BytesGoesOutWhole) {
    B req(4095);
    for (size_t i = 0; i < req.size(); ++i)
        req[i] = uint8_t(i * 7);
    ASSERT_TRUE(TP_ubDataReq(req.data(), &ch, 4095, TP_MODE_PHYSICAL));
    TP_vTask(&ch, 0);
    SentFrame ff = takeSent();
    ASSERT_EQ(ff.data.size(), 8u);
    EXPECT_EQ(ff.data[0], 0x1F);
    EXPECT_EQ(ff.data[1], 0xFF);
    B got(ff.data.begin() + 2, ff.data.end());
    TP_vCanDataCon(ff.data.data(), &ch, nowUs);
    B fc = {0x30, 0, 0};
    recv(fc);
    int cfs = 0;
    while (!w.sent.empty()) {
        SentFrame cf = takeSent();
        ++cfs;
        ASSERT_EQ(cf.data[0], 0x20 | (cfs & 0x0F)) << "CF " << cfs;
        size_t take = std::min<size_t>(7, req.size() - got.size());
        got.insert(got.end(), cf.data.begin() + 1, cf.data.begin() + 1 + long(take));
        TP_vCanDataCon(cf.data.data(), &ch, nowUs); // STmin 0, Cs 0: the next CF at once
    }
    EXPECT_EQ(cfs, 585); // (4095 - 6) / 7 rounded up
    EXPECT_EQ(got, req);
    EXPECT_EQ(w.dataCon, 1);
}

TEST_F(TpTest, Response4095BytesReassembled) {
    TP_SetUdsState(&ch, UDS_STATE_PROCESS);
    put(CP15765_2_OFS_BLOCKSIZE, 1, 0); // no own block limit
    B resp(4095);
    for (size_t i = 0; i < resp.size(); ++i)
        resp[i] = uint8_t(i * 13 + 1);
    recv(cat({0x1F, 0xFF}, B(resp.begin(), resp.begin() + 6)));
    SentFrame fc = takeSent();
    EXPECT_EQ(fc.data, pad({0x30, 0x00, 0x0A}));
    TP_vCanDataCon(fc.data.data(), &ch, nowUs);
    size_t at = 6;
    uint8_t sn = 1, closed = 0;
    while (at < resp.size()) {
        size_t take = std::min<size_t>(7, resp.size() - at);
        closed = recv(
            cat({uint8_t(0x20 | sn)}, B(resp.begin() + long(at), resp.begin() + long(at + take))));
        at += take;
        sn = uint8_t((sn + 1) & 0x0F);
    }
    EXPECT_EQ(closed, 1);
    Ind r = poll();
    EXPECT_EQ(r.ret, 4095);
    ASSERT_EQ(w.offered.size(), 1u);
    EXPECT_EQ(w.offered[0], resp);
    EXPECT_TRUE(w.sent.empty());
}

TEST_F(TpTest, RequestAbove4095Refused) {
    B req(4096, 0x11);
    EXPECT_FALSE(TP_ubDataReq(req.data(), &ch, 4096, TP_MODE_PHYSICAL));
    EXPECT_EQ(TP_eDataReq(req.data(), &ch, 70000, TP_MODE_PHYSICAL), TpReqResult::TOO_LONG);
    TP_vTask(&ch, 0);
    EXPECT_TRUE(w.sent.empty());
    EXPECT_TRUE(traced("13:3 request rejected , buffer 4096 > 4095"));
    EXPECT_TRUE(TP_ubDataReq(req.data(), &ch, 3, TP_MODE_PHYSICAL)); // the channel stays usable
}

TEST_F(TpTest, RequestWhileBusyRefused) {
    B req = seq(1, 20);
    ASSERT_TRUE(TP_ubDataReq(req.data(), &ch, 20, TP_MODE_PHYSICAL));
    EXPECT_EQ(TP_eDataReq(req.data(), &ch, 3, TP_MODE_PHYSICAL), TpReqResult::BUSY);
    EXPECT_TRUE(traced("13:3 TP layer rejected request, TP_ubDataReq 2, requestmode 1 "));
}

TEST_F(TpTest, ChannelWithoutStateRefusesAndIndicatesNothing) {
    ProtocolChannel bare{};
    bare.link = 9;
    B req = {1};
    EXPECT_EQ(TP_eDataReq(req.data(), &bare, 1, TP_MODE_PHYSICAL), TpReqResult::NO_CHANNEL);
    uint16_t len = 7, err = 0;
    uint32_t ts = 0, rid = 0;
    EXPECT_EQ(TP_ubUdsDataInd(&len, &bare, &err, &ts, &rid), 0);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(TP_uiRxId(&bare), PDU_RXID_NONE_MARK);
    EXPECT_EQ(TP_pubRxData(&bare), nullptr);
    TP_vTask(&bare, 0);
    TP_vCanDataCon(req.data(), &bare, 0);
    EXPECT_EQ(TP_vCanDataInd(req.data(), &bare, 1, RESP_ID, 0), 0);
    EXPECT_TRUE(w.sent.empty());
}

TEST_F(TpTest, ZeroLengthRequestAcceptedAndSendsNothing) {
    EXPECT_TRUE(TP_ubDataReq(nullptr, &ch, 0, TP_MODE_PHYSICAL));
    run(AS * 100);
    EXPECT_TRUE(w.sent.empty());
    EXPECT_EQ(poll().ret, 0);
}

TEST_F(TpTest, ResponseCarriesTimestampIdentifierAndAcceptance) {
    urid.urid = 0x11223344;
    urid.usdtFmt = 0x07; // 29-bit
    urid.usdtId = 0x18DAF110;
    applyUrid();
    TP_SetUdsState(&ch, UDS_STATE_PROCESS);
    nowUs = 5555;
    B sf = {0x02, 0x50, 0x03};
    EXPECT_EQ(TP_vCanDataInd(sf.data(), &ch, 3, 0x18DAF110 | CAN_ID_29BIT, 777), 1);
    Ind r = poll();
    EXPECT_EQ(r.ret, 2);
    EXPECT_EQ(r.len, 2);
    EXPECT_EQ(r.ts, 777u);
    EXPECT_EQ(r.rid, 0x18DAF110u);
    EXPECT_EQ(ch.uniqueRespId, 0x11223344u);
    EXPECT_EQ(ch.acceptanceId, w.acceptance);
    EXPECT_EQ(TP_pubRxData(&ch)[0], 0x50);
    EXPECT_EQ(TP_uiRxId(&ch), 0x11223344u);
    EXPECT_EQ(poll().ret, 0); // handed over once
}

TEST_F(TpTest, FailureStopsRetryAndClears) {
    B req = {0x3E};
    ASSERT_TRUE(TP_ubDataReq(req.data(), &ch, 1, TP_MODE_PHYSICAL));
    run(0);
    takeSent();
    run(AS * 100);
    Ind r = poll();
    EXPECT_EQ(r.ret, PDU_IND_FAILURE);
    EXPECT_EQ(r.len, PDU_IND_FAILURE);
    EXPECT_EQ(r.err, TP_ERR_TIMEOUT_A);
    EXPECT_EQ(w.stopRetry, 1);
    EXPECT_TRUE(traced("0:3 hCop=0x42 RxID: 0x7e8 ERROR: occured error: 0"));
    EXPECT_EQ(poll().ret, 0);
}

TEST_F(TpTest, DeadlinesHoldAcrossClockWrap) {
    nowUs = 0xFFFFFFFFu - 5000;
    B req = {0x3E, 0x00};
    ASSERT_TRUE(TP_ubDataReq(req.data(), &ch, 2, TP_MODE_PHYSICAL));
    run(0);
    takeSent();
    run(AS * 100 - 1); // crosses 2^32
    EXPECT_EQ(poll().ret, 0);
    run(1);
    EXPECT_EQ(poll().ret, PDU_IND_FAILURE);
}

TEST_F(TpTest, RemoteFrameRequest) {
    put(CP15765_2_OFS_SENDREMOTEFRAME, 1, 1);
    B req = seq(1, 3);
    ASSERT_TRUE(TP_ubDataReq(req.data(), &ch, 3, TP_MODE_PHYSICAL));
    run(0);
    SentFrame f = takeSent();
    EXPECT_TRUE(f.remote);
    EXPECT_EQ(f.id, REQ_ID);
    EXPECT_EQ(f.data.size(), 3u); // the DLC is the request length
    TP_vCanDataCon(f.data.data(), &ch, nowUs);
    EXPECT_EQ(w.dataCon, 1);
    B nine = seq(1, 9);
    EXPECT_EQ(TP_eDataReq(nine.data(), &ch, 9, TP_MODE_PHYSICAL), TpReqResult::TOO_LONG);
    EXPECT_TRUE(w.sent.empty());
}

TEST_F(TpTest, OwnFcIsNeverRemote) {
    put(CP15765_2_OFS_SENDREMOTEFRAME, 1, 1);
    TP_SetUdsState(&ch, UDS_STATE_PROCESS);
    recv(FF10);
    SentFrame fc = takeSent();
    EXPECT_FALSE(fc.remote);
    EXPECT_EQ(fc.data, OWN_FC);
}

TEST_F(TpTest, RemoteFrameIndicationOnRequestOrFunctionalId) {
    TP_vCanRemoteFrameInd(&ch, 4, REQ_ID, 10);
    TP_vCanRemoteFrameInd(&ch, 2, FUNC_ID, 11);
    TP_vCanRemoteFrameInd(&ch, 1, 0x123, 12);
    EXPECT_EQ(w.remoteInd, 2);
    EXPECT_EQ(w.remoteDlc, 2);
}

TEST_F(TpTest, UnconfirmedTesterPresent) {
    B tpMsg = {0x3E, 0x80};
    TP_vTransmitUnconfirmed(&ch, tpMsg.data(), 2);
    SentFrame f = takeSent();
    EXPECT_EQ(f.id, FUNC_ID);
    EXPECT_TRUE(f.unconfirmed);
    EXPECT_EQ(f.data, pad({0x02, 0x3E, 0x80}));
    EXPECT_TRUE(TP_bTransmitUnconfirmed(&ch, tpMsg.data(), 2, TP_MODE_PHYSICAL));
    EXPECT_EQ(takeSent().id, REQ_ID);
    B seven = seq(1, 7), eight = seq(1, 8);
    EXPECT_TRUE(TP_bTransmitUnconfirmed(&ch, seven.data(), 7, TP_MODE_FUNCTIONAL));
    EXPECT_EQ(takeSent().data, cat({0x07}, seven));
    EXPECT_FALSE(TP_bTransmitUnconfirmed(&ch, eight.data(), 8, TP_MODE_FUNCTIONAL));
    EXPECT_FALSE(TP_bTransmitUnconfirmed(&ch, seven.data(), 0, TP_MODE_FUNCTIONAL));
    put(CP15765_2_OFS_CANFUNCREQFORMAT, 1, 0x0D);
    put(CP15765_2_OFS_CANFUNCREQEXTADDR, 1, 0x33);
    EXPECT_FALSE(TP_bTransmitUnconfirmed(&ch, seven.data(), 7, TP_MODE_FUNCTIONAL));
    EXPECT_TRUE(TP_bTransmitUnconfirmed(&ch, tpMsg.data(), 2, TP_MODE_FUNCTIONAL));
    EXPECT_EQ(takeSent().data, pad({0x33, 0x02, 0x3E, 0x80}));
    // The state machine is untouched: a request goes out as usual.
    EXPECT_TRUE(TP_ubDataReq(tpMsg.data(), &ch, 2, TP_MODE_PHYSICAL));
    run(0);
    EXPECT_FALSE(takeSent().unconfirmed);
    EXPECT_TRUE(w.sent.empty());
}

TEST_F(TpTest, FunctionalExtendedSf) {
    put(CP15765_2_OFS_CANFUNCREQFORMAT, 1, 0x0F); // 29-bit, extended addressing
    put(CP15765_2_OFS_CANFUNCREQEXTADDR, 1, 0x33);
    put(CP15765_2_OFS_CANFUNCREQID, 4, 0x18DB33F1);
    B req = {0x3E, 0x00};
    ASSERT_TRUE(TP_ubDataReq(req.data(), &ch, 2, TP_MODE_FUNCTIONAL));
    run(0);
    SentFrame f = takeSent();
    EXPECT_EQ(f.id, 0x18DB33F1u);
    EXPECT_TRUE(f.is29);
    EXPECT_EQ(f.data, pad({0x33, 0x02, 0x3E, 0x00}));
    TP_vCanDataCon(f.data.data(), &ch, nowUs);
    EXPECT_EQ(w.dataCon, 1);
}

TEST_F(TpTest, UnsetRequestIdentifierNeverQueued) {
    urid.reqId = 0xFFFFFFFF;
    applyUrid();
    B req = {0x3E};
    ASSERT_TRUE(TP_ubDataReq(req.data(), &ch, 1, TP_MODE_PHYSICAL));
    run(0);
    EXPECT_TRUE(w.sent.empty());
    run(AS * 100);
    EXPECT_EQ(poll().err, TP_ERR_TIMEOUT_A);
}

TEST_F(TpTest, OpenRegistersAndCloseWithdrawsIdentifiers) {
    urid.usdtFmt = 0x07;
    urid.usdtId = 0x18DAF110;
    urid.uudtFmt = 0x05;
    urid.uudtId = UUDT_ID;
    applyUrid();
    TP_vOpen(&ch);
    EXPECT_EQ(w.inserted, (std::vector<uint32_t>{0x18DAF110 | CAN_ID_29BIT, UUDT_ID}));
    TP_vOpen(&ch); // a second open enters nothing twice
    EXPECT_EQ(w.inserted.size(), 2u);
    TP_vClose(&ch);
    EXPECT_EQ(w.removed, w.inserted);
    TP_vClose(&ch);
    EXPECT_EQ(w.removed.size(), 2u);
}

TEST_F(TpTest, OpenOnlyWhileLinkOpenAndFilterPasses) {
    w.linkStatus = PDU_LINK_CLOSED;
    TP_vOpen(&ch);
    EXPECT_TRUE(w.inserted.empty());
    w.linkStatus = PDU_LINK_COMM_STARTED;
    w.filterPasses = false;
    TP_vOpen(&ch);
    EXPECT_TRUE(w.inserted.empty());
    w.filterPasses = true;
    TP_vOpen(&ch);
    EXPECT_EQ(w.inserted, (std::vector<uint32_t>{RESP_ID}));
}

TEST_F(TpTest, FreeWithdrawsIdentifiers) {
    TP_vOpen(&ch);
    TP_vFreeState(&ch);
    EXPECT_EQ(w.removed, (std::vector<uint32_t>{RESP_ID}));
    EXPECT_EQ(ch.protocolState, nullptr);
}

TEST_F(TpTest, NewChannelTakesLinkSet) {
    put(CP15765_2_OFS_AS, 4, 30);
    w.transportParams = set;
    ProtocolChannel fresh{};
    fresh.link = 4;
    B e = urid.bytes();
    TP_SetURID_TABLE_ENTRY(&fresh, 1, 2, e.data());
    ASSERT_NE(TP_pstState(&fresh), nullptr);
    EXPECT_TRUE(traced("0:4 creating new TP_Channel"));
    B req = {0x3E};
    ASSERT_TRUE(TP_ubDataReq(req.data(), &fresh, 1, TP_MODE_PHYSICAL));
    TP_vTask(&fresh, 0);
    EXPECT_EQ(takeSent().data, pad({0x01, 0x3E}));
    nowUs += 2999;
    TP_vTask(&fresh, 0);
    EXPECT_EQ(TP_ubUdsDataInd(nullptr, &fresh, nullptr, nullptr, nullptr), 0);
    nowUs += 1;
    TP_vTask(&fresh, 0);
    EXPECT_EQ(TP_ubUdsDataInd(nullptr, &fresh, nullptr, nullptr, nullptr), PDU_IND_FAILURE);
    TP_vFreeState(&fresh);
}

TEST_F(TpTest, ResetAbortsAndLateConfirmationIgnored) {
    B req = seq(1, 20);
    ASSERT_TRUE(TP_ubDataReq(req.data(), &ch, 20, TP_MODE_PHYSICAL));
    run(0);
    SentFrame ff = takeSent();
    TP_reset(&ch);
    B sf = {0x3E, 0x00};
    ASSERT_TRUE(TP_ubDataReq(sf.data(), &ch, 2, TP_MODE_PHYSICAL));
    run(0);
    SentFrame single = takeSent();
    TP_vCanDataCon(ff.data.data(), &ch, nowUs); // the aborted FF's confirmation
    EXPECT_EQ(w.dataCon, 0);
    TP_vCanDataCon(single.data.data(), &ch, nowUs);
    EXPECT_EQ(w.dataCon, 1);
    EXPECT_TRUE(w.sent.empty());
}

TEST_F(TpTest, ConfirmationOutsideConIgnored) {
    B any = pad({0x03, 1, 2, 3});
    TP_vCanDataCon(any.data(), &ch, nowUs);
    EXPECT_TRUE(traced("13:TP_vCanDataCon EXIT rub_TpState != TP_STATE_CON..."));
    EXPECT_EQ(w.dataCon, 0);
}

TEST_F(TpTest, IgnoredFrameWarningTrace) {
    B sf = {0x02, 0x7E, 0x00};
    recv(sf);
    EXPECT_TRUE(traced("13:3 hCop=0x42 Warning: indicated frame (0x7e8: 2 7e) was ignored, "
                       "state: 0 (exp. UDS_STATE_PROCESS)"));
}

TEST_F(TpTest, WaitLimit255AllowsExactly255) {
    put(CP15765_2_OFS_CANMAXNUMWAITFRAMES, 2, 255);
    B req = seq(1, 20);
    ASSERT_TRUE(TP_ubDataReq(req.data(), &ch, 20, TP_MODE_PHYSICAL));
    run(0);
    SentFrame ff = takeSent();
    TP_vCanDataCon(ff.data.data(), &ch, nowUs);
    B wait = {0x31, 0, 0};
    for (int i = 0; i < 255; ++i)
        recv(wait);
    EXPECT_EQ(poll().ret, 0);
    recv(wait);
    Ind r = poll();
    EXPECT_EQ(r.ret, PDU_IND_FAILURE);
    EXPECT_EQ(r.err, TP_ERR_WFT_OVRN);
    EXPECT_TRUE(traced("0:3 0x42 ERROR: max num (255) of wait frames received"));
}

// ---- against an independent peer (scapy) ----

std::string hex(const B& b) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t v : b) {
        s += digits[v >> 4];
        s += digits[v & 0x0F];
    }
    return s;
}
B unhex(const std::string& s) {
    B b;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        b.push_back(uint8_t(std::stoi(s.substr(i, 2), nullptr, 16)));
    return b;
}

// Runs the peer script on lines; the exit code 77 means scapy is missing.
int runPeer(const std::string& mode, const std::vector<std::string>& lines,
            std::vector<std::string>* out) {
    testkit::CTempDir dir("tp_peer_");
    if (!dir.ok()) return -1;
    std::string in = dir.file("in.txt");
    std::ofstream(in) << [&] {
        std::string all;
        for (const auto& l : lines)
            all += l + "\n";
        return all;
    }();
    std::string cmd = "/usr/bin/python3 " TP_SCAPY_PEER " " + mode + " " + in;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[16384];
    while (p && fgets(buf, sizeof buf, p)) {
        std::string l(buf);
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r'))
            l.pop_back();
        out->push_back(l);
    }
    int rc = p ? pclose(p) : -1;
    return rc >= 0 && WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

B pattern(size_t n) {
    B b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(i * 31 + 7);
    return b;
}

class TpPeer : public TpFixture, public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        TpFixture::SetUp();
        if (GetParam()) { // extended addressing both ways
            urid.reqFmt = urid.usdtFmt = 0x0D;
            urid.reqEa = 0xF1;
            urid.usdtEa = 0x55;
            applyUrid();
        }
        put(CP15765_2_OFS_BLOCKSIZE, 1, 0);
    }
    // Sends a request whole (the receiver grants everything at once); the data frames.
    std::vector<B> sendWhole(const B& req) {
        std::vector<B> frames;
        EXPECT_TRUE(TP_ubDataReq(req.data(), &ch, uint32_t(req.size()), TP_MODE_PHYSICAL));
        TP_vTask(&ch, 0);
        while (!w.sent.empty()) {
            SentFrame f = takeSent();
            frames.push_back(f.data);
            bool isFf = (f.data[GetParam() ? 1 : 0] >> 4) == 1;
            TP_vCanDataCon(f.data.data(), &ch, nowUs);
            if (isFf) recv(GetParam() ? B{0x55, 0x30, 0, 0} : B{0x30, 0, 0});
        }
        return frames;
    }
    std::string ea() const { return GetParam() ? "f1" : "-"; }
};

const size_t PEER_SIZES[] = {1, 6, 7, 8, 62, 300, 4095};

TEST_P(TpPeer, PeerReassemblesWhatWeSend) {
    std::vector<std::string> lines;
    for (size_t n : PEER_SIZES) {
        std::string frames;
        for (const B& f : sendWhole(pattern(n)))
            frames += (frames.empty() ? "" : ";") + hex(f);
        lines.push_back(ea() + " " + frames);
    }
    std::vector<std::string> out;
    int rc = runPeer("reassemble", lines, &out);
    if (rc == 77) GTEST_SKIP() << "scapy is not installed";
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(out.size(), std::size(PEER_SIZES));
    for (size_t i = 0; i < out.size(); ++i)
        EXPECT_EQ(out[i], hex(pattern(PEER_SIZES[i]))) << PEER_SIZES[i] << " bytes";
    EXPECT_EQ(w.dataCon, int(std::size(PEER_SIZES)));
}

TEST_P(TpPeer, WeReassembleWhatPeerSends) {
    std::vector<std::string> lines;
    for (size_t n : PEER_SIZES)
        lines.push_back((GetParam() ? "55 " : "- ") + hex(pattern(n)));
    std::vector<std::string> out;
    int rc = runPeer("fragment", lines, &out);
    if (rc == 77) GTEST_SKIP() << "scapy is not installed";
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(out.size(), std::size(PEER_SIZES));
    for (size_t i = 0; i < out.size(); ++i) {
        SCOPED_TRACE(std::to_string(PEER_SIZES[i]) + " bytes");
        TP_SetUdsState(&ch, UDS_STATE_PROCESS);
        std::stringstream frames(out[i]);
        std::string h;
        bool first = true;
        while (std::getline(frames, h, ';')) {
            recv(unhex(h));
            if (first && PEER_SIZES[i] > TPC_uiSfCapacity(GetParam())) {
                SentFrame fc = takeSent(); // our FC, granting everything
                EXPECT_EQ(fc.data[GetParam() ? 1 : 0], 0x30);
                TP_vCanDataCon(fc.data.data(), &ch, nowUs);
            }
            first = false;
        }
        Ind r = poll();
        EXPECT_EQ(r.ret, PEER_SIZES[i]);
        ASSERT_FALSE(w.offered.empty());
        EXPECT_EQ(w.offered.back(), pattern(PEER_SIZES[i]));
        EXPECT_TRUE(w.sent.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Addressing, TpPeer, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return i.param ? std::string("Extended") : std::string("Normal");
                         });

// ---- the codec on its own: parsing checks the DLC before any byte ----

TEST(TpCodec, ParserNeverReadsBeyondDlc) {
    // Every PCI with every DLC: a parse that succeeds must keep its payload inside the DLC.
    for (int ext = 0; ext < 2; ++ext)
        for (int pci = 0; pci < 256; ++pci)
            for (uint8_t dlc = 0; dlc <= 8; ++dlc) {
                uint8_t frame[8] = {0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55};
                frame[ext] = uint8_t(pci);
                TpFrameView v;
                if (TPC_eParse(frame, dlc, ext != 0, &v) != TpParse::OK) continue;
                if (v.payload) {
                    EXPECT_LE(v.payload + v.payloadLen, frame + dlc)
                        << "pci " << pci << " dlc " << int(dlc) << " ext " << ext;
                }
                if (v.type == TpPci::FF) {
                    EXPECT_GT(v.dl, TPC_uiSfCapacity(ext != 0));
                }
            }
}

TEST(TpCodec, StMinTable) {
    struct Row {
        uint8_t s;
        uint32_t t100us;
    } rows[] = {{0x00, 0}, {0x01, 10}, {0x7F, 1270}, {0x80, 1270}, {0xF0, 1270},
                {0xF1, 1}, {0xF9, 9},  {0xFA, 1270}, {0xFF, 1270}};
    for (const Row& r : rows)
        EXPECT_EQ(TPC_uiStMinTo100us(r.s), r.t100us) << int(r.s);
    EXPECT_EQ(TPC_uiStMinByte(100), 0x0A);
    EXPECT_EQ(TPC_uiStMinByte(9), 0x00);
    EXPECT_EQ(TPC_uiStMinByte(65535), 0x7F);
}

} // namespace
