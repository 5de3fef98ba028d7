// The protocol table: a row put in for a protocol the simulation does not carry serves its links
// through every operation the core calls, and without the row the same links refuse requests.
#include "EngineFixture.h"
#include "RawCanRequests.h"

#include "pdu_engine.h"
#include "cpsets/comparam_sets.h"

#include <cstring>

namespace vtest {
namespace {

constexpr size_t RAW_URID_SIZE = 16; // one raw-CAN URID record

// A raw-CAN module that records what the core asks of it and answers every request with the
// bytes it holds.
struct RowLog {
    // The tests compare these counters exactly, so a second, unexpected call of a row function
    // shows up as well as a missing one.
    int locks = 0, unlocks = 0, opens = 0, closes = 0, sets = 0;
    uint8_t lineSetting = 0;
    Bytes uridEntry;
    // The index starts at 99, a value no test expects, so the later check for 0 passes only if
    // setUridEntry has really run.
    uint32_t uridIndex = 99, uridCount = 0;
    Bytes request;
    // The first four bytes, read big-endian, are 0x7E8, the same identifier dataInd reports as
    // receiveId.
    Bytes answer = {0x00, 0x00, 0x07, 0xE8, 0x11, 0x22};
    bool answerWaiting = false;
    // dataInd copies the answer in here without checking its length, so an answer must stay within
    // 32 bytes; it has six now.
    uint8_t rx[32] = {};
};
// The row functions are plain function pointers, so they share their record through this global;
// SetUp replaces it before each test.
RowLog g_row;

bool lockResource(ProtocolChannel*, uint8_t lineSetting) {
    ++g_row.locks;
    g_row.lineSetting = lineSetting;
    return true;
}
void unlockResource(ProtocolChannel*) {
    ++g_row.unlocks;
}
void open(ProtocolChannel*) {
    ++g_row.opens;
}
void close(ProtocolChannel*) {
    ++g_row.closes;
}
bool setComParams(ProtocolChannel*, const uint8_t* tl, const uint8_t* al) {
    // A call counts only when both blocks are present, so sets == 1 also proves that neither
    // pointer was null.
    g_row.sets += tl && al;
    return true;
}
void setUridEntry(ProtocolChannel*, uint32_t index, uint32_t count, const uint8_t* entry) {
    g_row.uridIndex = index;
    g_row.uridCount = count;
    // The record is copied, so the comparison at the end of the test does not depend on how long
    // the core keeps its buffer.
    g_row.uridEntry.assign(entry, entry + RAW_URID_SIZE);
}
bool request(ProtocolChannel*, const uint8_t* data, uint32_t length, uint8_t, uint8_t, uint8_t) {
    g_row.request.assign(data, data + length);
    g_row.answerWaiting = true;
    return true;
}
uint16_t dataInd(ProtocolChannel*, PDU_tIndication* out) {
    // A length of 0 means nothing has arrived. Clearing the flag below makes each request yield
    // one answer, however often the core polls.
    if (!g_row.answerWaiting) return 0;
    g_row.answerWaiting = false;
    memcpy(g_row.rx, g_row.answer.data(), g_row.answer.size());
    out->timestamp = 1234;
    out->receiveId = 0x7E8;
    return uint16_t(g_row.answer.size());
}
const uint8_t* rxData(ProtocolChannel*) {
    return g_row.rx;
}

const PDU_tProtocolOps testRow = {
    .bLockResource = lockResource,
    .vUnlockResource = unlockResource,
    .vOpen = open,
    .vClose = close,
    .bSetComParams = setComParams,
    .vSetUridTableEntry = setUridEntry,
    .bRequest = request,
    .uwDataInd = dataInd,
    .pubRxData = rxData,
};

class ProtocolTable : public EngineFixture {
  protected:
    void SetUp() override {
        g_row = RowLog{};
        // The platform's row is saved before a test can replace it.
        platformRow_ = PDU_apstProtocolOps[VCI_PROT_RAWCAN];
        EngineFixture::SetUp();
    }
    void TearDown() override {
        // The test's row stays in the table while the base fixture tears down; the platform's row
        // returns afterwards for later tests in the same process.
        EngineFixture::TearDown();
        PDU_apstProtocolOps[VCI_PROT_RAWCAN] = platformRow_;
    }
    const PDU_tProtocolOps* platformRow_ = nullptr;
    CopRequest rawRequest(uint32_t hCoP) {
        CopRequest s;
        s.link = RAW_CAN_LINK;
        s.hCoP = hCoP;
        // Four bytes of identifier, big-endian 0x7E0, come before the two data bytes 0x3E 0x00.
        s.request = {0x00, 0x00, 0x07, 0xE0, 0x3E, 0x00};
        return s;
    }
};

TEST_F(ProtocolTable, ARowCarriesItsLinksFromOpenToClose) {
    // The row must be in the table before the link opens, because opening already calls
    // bLockResource.
    PDU_apstProtocolOps[VCI_PROT_RAWCAN] = &testRow;
    EXPECT_EQ(openLink(RAW_CAN_LINK, VCI_OPENFLAG_HIGHSPEED, 0), 0);
    EXPECT_EQ(g_row.locks, 1);

    Bytes urid(RAW_URID_SIZE);
    // The bytes run from 0x40 to 0x4F, all different, so a shifted or shortened record cannot
    // compare equal.
    for (size_t i = 0; i < urid.size(); ++i)
        urid[i] = uint8_t(0x40 + i);
    sendAndPump(paramMsg(RAW_CAN_LINK, 5, VCI_TYP_PARAM_URID, urid, 1));
    EXPECT_EQ(codes(drain()), (std::vector<int>{VCI_EVT_EXECUTING, VCI_ACK}));
    EXPECT_EQ(g_row.uridEntry, urid);
    EXPECT_EQ(g_row.uridIndex, 0u);
    EXPECT_EQ(g_row.uridCount, 1u);
    EXPECT_EQ(g_row.opens, 1);
    EXPECT_EQ(g_row.closes, 1); // the table is taken between a close and an open

    Bytes block(ISO_11898_RAW_3_DEFAULT, ISO_11898_RAW_3_DEFAULT + CP11898_RAW_3_SIZE);
    block.insert(block.end(), ISO_11898_RAW_2_DEFAULT,
                 ISO_11898_RAW_2_DEFAULT + CP11898_RAW_2_SIZE);
    sendAndPump(paramMsg(RAW_CAN_LINK, 6, VCI_TYP_PARAM_ALTL, block));
    EXPECT_EQ(codes(drain()), (std::vector<int>{VCI_EVT_EXECUTING, VCI_ACK}));
    EXPECT_EQ(g_row.sets, 1);

    sendAndPump(copMsg(rawRequest(7)));
    std::vector<EngineMsg> got = runUntilAck(7, 50);
    EXPECT_EQ(g_row.request, (Bytes{0x00, 0x00, 0x07, 0xE0, 0x3E, 0x00}));
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].m.err.code, VCI_EVT_EXECUTING);
    ASSERT_EQ(got[1].m.type, VCI_CMD_RSP);
    EXPECT_EQ(Bytes(got[1].m.rsp.data, got[1].m.rsp.data + got[1].m.rsp.dataLen), g_row.answer);
    EXPECT_EQ(got[1].m.rsp.rxTimestamp, 1234u);
    EXPECT_EQ(got[2].m.err.code, VCI_ACK);

    sendAndPump(closeMsg(RAW_CAN_LINK));
    EXPECT_EQ(codes(drain()), std::vector<int>{VCI_ACK});
    // The first close came with the URID table, the second with the link itself; the single unlock
    // matches the single lock.
    EXPECT_EQ(g_row.closes, 2);
    EXPECT_EQ(g_row.unlocks, 1);
}

TEST_F(ProtocolTable, WithoutItsRowALinkOpensButRefusesRequests) {
    PDU_apstProtocolOps[VCI_PROT_RAWCAN] = nullptr;
    EXPECT_EQ(openLink(RAW_CAN_LINK), 0);
    sendAndPump(copMsg(rawRequest(8)));
    // No executing event is reported here, yet VCI_ACK still ends the primitive after the error.
    EXPECT_EQ(codes(runUntilAck(8, 50)),
              (std::vector<int>{VCI_ERR_REPETITIONS_EXHAUSTED, VCI_ACK}));
    EXPECT_TRUE(g_row.request.empty());
}

} // namespace
} // namespace vtest
