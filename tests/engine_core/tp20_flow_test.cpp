// The core's TP 2.0 branches on the simulation platform's CAN layer and its virtual clock: the
// PC's primitives over the chunk channel, the engine core, the TP 2.0 row, and the test in the
// place of the control unit (it confirms the engine's frames and answers them).
#include "EngineFixture.h"

#include "engsim/SimCanFrames.h"
#include "pdu_engine.h"
#include "tp20.h"

#include "cpsets/comparam_sets.h"

namespace vtest {
namespace {

using engsim::SimCanFrames;

constexpr uint8_t kLink = 200;

Bytes tp20Altl(uint32_t repetitions, uint8_t mntc) {
    Bytes b(ZWG_KWP2000_DEFAULT, ZWG_KWP2000_DEFAULT + CPKWP2000_SIZE);
    b.insert(b.end(), ZWG_TP20_DEFAULT, ZWG_TP20_DEFAULT + CPTP20_SIZE);
    putBe32(&b, CPKWP2000_OFS_P2MAX, 30000);
    putBe32(&b, CPKWP2000_OFS_REPEATREQCOUNTAPP, repetitions);
    putBe32(&b, CPKWP2000_SIZE + CPTP20_OFS_ZWTP_T_CT, 600000);
    b[CPKWP2000_SIZE + CPTP20_OFS_ZWTP_MNTC] = mntc;
    return b;
}

class Tp20Flow : public EngineFixture {
  protected:
    void openTp20(uint32_t repetitions = 0, uint8_t mntc = 10) {
        ASSERT_EQ(openLink(kLink), 0);
        setAltl(kLink, tp20Altl(repetitions, mntc));
        Bytes urid(ZWG_TP20_DEFAULT_URID_TABLE, ZWG_TP20_DEFAULT_URID_TABLE + CPURID_ZWTP_SIZE);
        sendAndPump(paramMsg(kLink, 3, VCI_TYP_PARAM_URID, urid, 1));
        ASSERT_EQ(codes(drain()), (std::vector<int>{VCI_EVT_EXECUTING, VCI_ACK}));
    }
    static CopRequest cop(uint32_t hCoP, uint8_t type, Bytes request = {}) {
        CopRequest c;
        c.link = kLink;
        c.hCoP = hCoP;
        c.copType = type;
        c.request = std::move(request);
        if (type != VCI_COP_SEND_RECV) c.sendCycles = c.recvCycles = 0;
        c.expected.push_back({VCI_RESP_POSITIVE, 1, {0x00, 0x00}, {}});
        return c;
    }
    // Runs ms milliseconds, confirming every frame of the engine as it goes out.
    void runConfirming(int ms) {
        for (int i = 0; i < ms; ++i) {
            run(1);
            while (SimCanFrames::confirmNext()) {
            }
        }
    }
    void connect() {
        sendAndPump(copMsg(cop(1, VCI_COP_START_COMM)));
        runConfirming(3);
        SimCanFrames::receive(0x201, false, {0x00, 0xD0, 0x00, 0x03, 0x40, 0x07, 0x01});
        runConfirming(3);
        SimCanFrames::receive(0x300, false, {0xA1, 0x0F, 0x8A, 0xFF, 0x32, 0xFF});
        ASSERT_EQ(codes(runUntilAck(1, 50)), (std::vector<int>{VCI_EVT_EXECUTING, VCI_ACK}));
        ASSERT_EQ(tp()->tpState, TP20_OPENED);
    }
    Tp20Channel* tp() { return TP20_pstState(getDefaultChannel(kLink)); }
    size_t framesOn(uint32_t id, const Bytes& data) {
        size_t n = 0;
        for (const auto& f : SimCanFrames::sent())
            if (f.id == id && f.data == data) ++n;
        return n;
    }
};

// A data frame the bus never confirms (error 39): while repetitions are left the channel starts
// over from its open state and sends the request again; once they are used up the error goes
// to the PC with the channel's state as its extra information, the connection is closed and
// the link is no longer started.
TEST_F(Tp20Flow, UnconfirmedRequestIsRepeatedThenTheConnectionCloses) {
    openTp20(1);
    connect();
    EXPECT_EQ(pdu_links[kLink].rub_Status, PDU_LINK_COMM_STARTED);
    const Bytes request = {0x10, 0x00, 0x01, 0x3E};
    sendAndPump(copMsg(cop(2, VCI_COP_SEND_RECV, {0x3E})));
    run(150); // SndTimeout 100 ms, nothing confirmed
    EXPECT_EQ(framesOn(0x740, request), 2u) << "sent again after the first failure";
    std::vector<EngineMsg> got = runUntilAck(2, 200);
    run(150);
    EXPECT_EQ(framesOn(0x740, request), 2u);
    const EngineMsg* err = nullptr;
    for (const EngineMsg& m : got)
        if (m.m.type == VCI_CMD_ERR && m.m.err.code == TP20_APP_ERR_CONF) err = &m;
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->m.err.extra, TP20_APP_ERR_CONF);
    EXPECT_EQ(got.back().m.err.code, VCI_ACK);
    EXPECT_EQ(pdu_links[kLink].rub_Status, PDU_LINK_OPEN);
    EXPECT_GE(tp()->tpState, uint32_t(TP20_WAIT_DC_ECU)) << "disconnecting";
}

// A StartComm that fails is not repeated: error 6 after MNTC + 1 setups, the link open but not
// started, the channel idle.
TEST_F(Tp20Flow, FailedStartCommLeavesTheLinkOpen) {
    openTp20(3, 1);
    sendAndPump(copMsg(cop(1, VCI_COP_START_COMM)));
    std::vector<EngineMsg> got;
    for (int i = 0; i < 400 && (got.empty() || got.back().m.err.code != VCI_ACK); ++i) {
        runConfirming(1);
        std::vector<EngineMsg> more = drain();
        got.insert(got.end(), more.begin(), more.end());
    }
    EXPECT_EQ(codes(got),
              (std::vector<int>{VCI_EVT_EXECUTING, TP20_APP_ERR_SETUP_REPEAT, VCI_ACK}));
    EXPECT_EQ(framesOn(0x200, {0x01, 0xC0, 0x00, 0x10, 0x00, 0x03, 0x01}), 2u);
    EXPECT_EQ(pdu_links[kLink].rub_Status, PDU_LINK_OPEN);
    EXPECT_EQ(tp()->tpState, TP20_IDLE);
}

} // namespace
} // namespace vtest
