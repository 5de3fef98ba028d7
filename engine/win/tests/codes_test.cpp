// The PC engine's control codes, tables and limits, in the test process without a device: the
// channel configuration and tester-present code from a link's sets, the unconfirmed single
// frame, the frame code of the CAN layer, the transmit ring's and tables' limits, the request
// limits, the error mapping, the bus-state text and the device clock.
#include "can_win.h"
#include "tp_win.h"

#include "engine_lock.h"
#include "pdu_engine.h"

#include "cpsets/comparam_sets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kLink = 7; // an ISO 15765 link

void putBe32(uint8_t* p, uint32_t v) {
    VCI_vPutBe32(p, v);
}

// One URID record (wire order): the request, USDT and UUDT identifiers with their formats and
// extended addresses.
struct Urid {
    // TP_ID_NONE in uudt stands for a link without a UUDT identifier. The default format 0x05 goes
    // with 11-bit identifiers and no extended address; a case with an extended address must set
    // the format as well as the address byte.
    uint32_t req, usdt, uudt;
    uint8_t reqFormat = 0x05, usdtFormat = 0x05, uudtFormat = 0x05;
    uint8_t reqExt = 0, usdtExt = 0, uudtExt = 0;
};
// The record starts zeroed, so a field not written here stays 0. Each record carries the same
// identifier 0x11, which means the entries of a two-entry table differ only in their CAN
// identifiers, formats and addresses.
Bytes uridRecord(const Urid& u) {
    Bytes r(CPURID_ISOTP_SIZE, 0);
    putBe32(r.data() + CPURID_ISOTP_OFS_URID, 0x11);
    r[CPURID_ISOTP_OFS_CANPHYSREQEXTADDR] = u.reqExt;
    r[CPURID_ISOTP_OFS_CANPHYSREQFORMAT] = u.reqFormat;
    putBe32(r.data() + CPURID_ISOTP_OFS_CANPHYSREQID, u.req);
    r[CPURID_ISOTP_OFS_CANRESPUSDTEXTADDR] = u.usdtExt;
    r[CPURID_ISOTP_OFS_CANRESPUSDTFORMAT] = u.usdtFormat;
    putBe32(r.data() + CPURID_ISOTP_OFS_CANRESPUSDTID, u.usdt);
    r[CPURID_ISOTP_OFS_CANRESPUUDTEXTADDR] = u.uudtExt;
    r[CPURID_ISOTP_OFS_CANRESPUUDTFORMAT] = u.uudtFormat;
    putBe32(r.data() + CPURID_ISOTP_OFS_CANRESPUUDTID, u.uudt);
    return r;
}

// Fixture that calls the engine's functions directly on the test's own thread. The core lock is
// held from SetUp to TearDown, so a test body must not take it again or wait for something that
// needs it. No device drains the transmit ring, so queued frames stay there to be looked at.
class WinCodes : public ::testing::Test {
  protected:
    void SetUp() override {
        ENG_vLockCore();
        // A fatal failure here skips the test body, but gtest still runs TearDown, so the lock
        // taken above is given back either way.
        ASSERT_EQ(PDU_vInit(), 0);
        PduLink& l = pdu_links[kLink];
        // Known times (0.1 ms): Bs 1,000, Br 100, Cr 1,000, STmin 25, block size 8.
        put(l.tl, CP15765_2_OFS_BS, 4, 1000);
        put(l.tl, CP15765_2_OFS_BR, 4, 100);
        put(l.tl, CP15765_2_OFS_CR, 4, 1000);
        put(l.tl, CP15765_2_OFS_STMIN, 2, 25);
        l.tl[CP15765_2_OFS_BLOCKSIZE] = 8;
        put(l.tl, CP15765_2_OFS_CANMAXNUMWAITFRAMES, 2, 255);
        l.tl[CP15765_2_OFS_CANFILLERBYTEHANDLING] = 1;
        l.tl[CP15765_2_OFS_CANFILLERBYTE] = 0x55;
        put(l.tl, CP15765_2_OFS_CANFUNCREQID, 4, 0x7DF);
        l.tl[CP15765_2_OFS_CANFUNCREQFORMAT] = 0x05;
        put(l.al, CP15765_3_OFS_P2MAX, 4, 500);
        put(l.al, CP15765_3_OFS_P2STAR, 4, 50000);
        // With handling 0 the completion time-out element stays all zero, which the configuration
        // test relies on; the RC78 test changes it case by case.
        l.al[CP15765_3_OFS_RC78HANDLING] = 0;
        setUrid({{0x7E0, 0x7E8, TP_ID_NONE}});
    }
    void TearDown() override {
        PDU_vDeinit();
        ENG_vUnlockCore();
    }
    // Writes a value into a link's set in host order, the form the engine reads while running.
    // URID tables differ: they go through PDU_SetURID_TABLE in big-endian wire order.
    static void put(uint8_t* set, uint32_t ofs, uint8_t width, uint32_t v) {
        CPS_vPutHost(set + ofs, width, v);
    }
    // Replaces the link's whole table with these entries. The configuration does not follow by
    // itself: call config() or addresses() afterwards to build it from the new table.
    void setUrid(const std::vector<Urid>& entries) {
        Bytes table;
        for (const Urid& u : entries) {
            const Bytes r = uridRecord(u);
            table.insert(table.end(), r.begin(), r.end());
        }
        ASSERT_EQ(PDU_SetURID_TABLE(kLink, uint32_t(entries.size()), uint32_t(table.size()),
                                    table.data()),
                  1);
    }
    ProtocolChannel* ch() { return getDefaultChannel(kLink); }
    TpChannel* tp() { return TP_pstState(ch()); }
    // Rebuilds the channel's configuration from the link's current sets and returns a copy, so a
    // later rebuild does not change what a test already holds. Change sets, URID table or request
    // mode first, then call this.
    Bytes config() {
        TP_SetComParams(ch(), pdu_links[kLink].tl);
        return Bytes(tp()->config, tp()->config + TP_CONFIG_BYTES);
    }
    // The configuration from its address items on (after the timing element and 205).
    Bytes addresses() {
        // The timing element takes bytes 0 to 16 (its code 12 and 16 value bytes), 205 stands at
        // 17, and the address items begin at 18.
        const Bytes c = config();
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and
        // cannot be used in a function that returns Bytes.
        EXPECT_EQ(c[17], 205);
        return Bytes(c.begin() + 18, c.end());
    }
    // n must not exceed the size of b; there is no check.
    static Bytes head(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + n); }
};

// A tenth, rounded down, except that a value from 1 to 9 gives 1: 25 becomes 2 and 7 becomes 1. A
// short but set time thus never turns into 0, while 0 itself stays 0.
TEST_F(WinCodes, TenthRuleOfTheControlCodes) {
    const struct {
        uint32_t in, out;
    } cases[] = {{0, 0}, {7, 1}, {10, 1}, {11, 1}, {25, 2}, {1000, 100}};
    for (const auto& c : cases)
        EXPECT_EQ(TP_uiTenth(c.in), c.out) << c.in;
}

// Two-byte values are little-endian: P2Star 50000 becomes 5000, which is 0x1388 and stands as
// 0x88, 0x13. P2Max lies at bytes 5 and 6, where the tester-present limits test looks for it.
TEST_F(WinCodes, ChannelConfigurationOfAPhysicalLink) {
    const Bytes c = config();
    // Timing: Bs 100, 0, P2Max 50, P2Star 5000, Br 10, Cr 100, block size 8, STmin 2, 255.
    EXPECT_EQ(head(c, 17),
              (Bytes{12, 100, 0, 0, 0, 50, 0, 0x88, 0x13, 10, 0, 100, 0, 8, 2, 255, 0}));
    // 205, request 0x7E0, USDT 0x7E8 (no UUDT), 10, padding on with 0x55, no completion time.
    EXPECT_EQ(Bytes(c.begin() + 17, c.begin() + 17 + 27),
              (Bytes{205, 2, 0xE0, 0x07, 6,  0xE8, 0x07, 10, 0, 0, 0, 48, 1, 0x55,
                     0,   0, 0,    0,    48, 3,    0,    0,  0, 0, 0, 0,  0}));
    // Everything after the last element is zero up to the full 80 bytes: 44 checked so far plus
    // these 36.
    EXPECT_EQ(Bytes(c.begin() + 44, c.end()), Bytes(36, 0));
    EXPECT_EQ(tp()->rxId, 0x7E8u);
}

// Identifiers stand little-endian after their item code, with the extended address last:
// 0x18DA10F1 with 0x33 gives 5, F1, 10, DA, 18, 33. Request items here are 2 or 5, response items
// 6 or 9. With two table entries the response items vanish, yet the receive identifier is still
// that of the first entry.
TEST_F(WinCodes, AddressItemsFollowFormatsAndTheUridTable) {
    const struct {
        const char* name;
        std::vector<Urid> urid;
        bool functional;
        Bytes items; // up to the 10 element
        uint32_t rxId;
    } cases[] = {
        {"29-bit with extended address",
         {{0x18DA10F1, 0x18DAF110, TP_ID_NONE, 0x0A, 0x0A, 0x05, 0x33, 0x44}},
         false,
         {5, 0xF1, 0x10, 0xDA, 0x18, 0x33, 9, 0x10, 0xF1, 0xDA, 0x18, 0x44},
         0x18DAF110},
        {"USDT and UUDT: the UUDT one is the receive identifier",
         {{0x7E0, 0x7E8, 0x5E8}},
         false,
         {2, 0xE0, 0x07, 6, 0xE8, 0x07, 6, 0xE8, 0x05},
         0x5E8},
        {"a table of two gives no response items",
         {{0x7E0, 0x7E8, TP_ID_NONE}, {0x7E1, 0x7E9, TP_ID_NONE}},
         false,
         {2, 0xE0, 0x07},
         0x7E8},
        {"functional addressing sends to the functional identifier",
         {{0x7E0, 0x7E8, TP_ID_NONE}},
         true,
         {2, 0xDF, 0x07, 6, 0xE8, 0x07},
         0x7E8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setUrid(c.urid);
        // Request mode 2 is functional, 1 physical. It is set in each case, so a functional case
        // cannot leak into the next one, and before addresses(), which builds the configuration
        // from it.
        pdu_links[kLink].requestMode = c.functional ? 2 : 1;
        const Bytes a = addresses();
        EXPECT_EQ(head(a, c.items.size()), c.items);
        // The 10 element directly after the expected items proves that no further address item was
        // written, such as a response item for the two-entry table.
        EXPECT_EQ(a[c.items.size()], 10);
        EXPECT_EQ(tp()->rxId, c.rxId);
    }
}

// Handling 0 ignores the time-out, 1 sends its tenth, and 2 sends all ones whatever the set says.
// For 1: 20000 / 10 = 2000 = 0x07D0, little-endian D0, 07, 0, 0.
TEST_F(WinCodes, CompletionTimeOutByRc78Handling) {
    const struct {
        uint8_t handling;
        uint32_t timeout;
        Bytes element;
    } cases[] = {{0, 20000, {48, 3, 0, 0, 0, 0, 0}},
                 {1, 20000, {48, 3, 0, 0xD0, 0x07, 0, 0}},
                 {2, 20000, {48, 3, 0, 0xFF, 0xFF, 0xFF, 0xFF}}};
    for (const auto& c : cases) {
        pdu_links[kLink].al[CP15765_3_OFS_RC78HANDLING] = c.handling;
        put(pdu_links[kLink].al, CP15765_3_OFS_RC78COMPLETIONTIMEOUT, 4, c.timeout);
        const Bytes a = addresses();
        // request 3, USDT 3, 10 element 4, padding 7: the completion element at 17.
        EXPECT_EQ(Bytes(a.begin() + 17, a.begin() + 24), c.element) << int(c.handling);
    }
}

// The code repeats the channel's timing and address items, then adds 21 with the period (20000 /
// 10 = 0x07D0) and the message, 27 and 28 with the expected positive and negative answers, and 23
// with the CAN context. Message and answers are each preceded by their length.
TEST_F(WinCodes, TesterPresentCodeOfAPhysicalLink) {
    uint8_t* al = pdu_links[kLink].al;
    put(al, CP15765_3_OFS_TESTERPRESENTTIME, 4, 20000);
    al[CP15765_3_OFS_TESTERPRESENTADDRMODE] = 0; // physical
    const uint8_t msg[] = {0x3E, 0x00}, pos[] = {0x7E, 0x00}, neg[] = {0x7F, 0x3E};
    memcpy(al + CP15765_3_OFS_TESTERPRESENTMESSAGE, msg, 2);
    al[CP15765_3_OFS_TESTERPRESENTMESSAGE_LEN] = 2;
    memcpy(al + CP15765_3_OFS_TESTERPRESENTEXPPOSRESP, pos, 2);
    al[CP15765_3_OFS_TESTERPRESENTEXPPOSRESP_LEN] = 2;
    memcpy(al + CP15765_3_OFS_TESTERPRESENTEXPNEGRESP, neg, 2);
    al[CP15765_3_OFS_TESTERPRESENTEXPNEGRESP_LEN] = 2;
    config();
    uint8_t code[TP_CONFIG_BYTES];
    ASSERT_TRUE(TP_BuildTesterPresentCode(ch(), code));
    const Bytes c(code, code + TP_CONFIG_BYTES);
    // P2Max less 20: 480 -> 48.
    EXPECT_EQ(head(c, 17),
              (Bytes{12, 100, 0, 0, 0, 48, 0, 0x88, 0x13, 10, 0, 100, 0, 8, 2, 255, 0}));
    // The slot is handed out at run time, so the expected bytes take it from the channel's state
    // instead of a constant; the code carries it in one byte.
    const uint8_t context = uint8_t(tp()->ctx->canContext);
    EXPECT_EQ(Bytes(c.begin() + 17, c.begin() + 17 + 49),
              (Bytes{205,     2,  0xE0, 0x07, 6,    0xE8, 0x07, 10,   0,  0,  0,    21,   0xD0,
                     0x07,    2,  0x3E, 0x00, 27,   2,    0x7E, 0x00, 28, 2,  0x7F, 0x3E, 23,
                     context, 26, 48,   1,    0x55, 0,    0,    0,    0,  48, 3,    0,    0,
                     0,       0,  0,    0,    0,    0,    0,    0,    0,  0}));
}

// Functional tester present (the link's ComParam 1): the functional identifier, no response
// item, no answer awaited.
TEST_F(WinCodes, TesterPresentCodeOfFunctionalAddressing) {
    uint8_t* al = pdu_links[kLink].al;
    al[CP15765_3_OFS_TESTERPRESENTADDRMODE] = 1;
    put(al, CP15765_3_OFS_TESTERPRESENTTIME, 4, 20000);
    al[CP15765_3_OFS_TESTERPRESENTMESSAGE] = 0x3E;
    al[CP15765_3_OFS_TESTERPRESENTMESSAGE + 1] = 0x80;
    al[CP15765_3_OFS_TESTERPRESENTMESSAGE_LEN] = 2;
    // Empty answers keep their elements: 27 and 28 are still written, each with length 0. The 26
    // that follows the context in the physical code is absent here.
    al[CP15765_3_OFS_TESTERPRESENTEXPPOSRESP_LEN] = 0;
    al[CP15765_3_OFS_TESTERPRESENTEXPNEGRESP_LEN] = 0;
    config();
    uint8_t code[TP_CONFIG_BYTES];
    ASSERT_TRUE(TP_BuildTesterPresentCode(ch(), code));
    const uint8_t context = uint8_t(tp()->ctx->canContext);
    EXPECT_EQ(Bytes(code + 17, code + 17 + 39),
              (Bytes{205,  2,  0xDF, 0x07, 10, 0,  0,       0,  21, 0xD0, 0x07, 2, 0x3E,
                     0x80, 27, 0,    28,   0,  23, context, 48, 1,  0x55, 0,    0, 0,
                     0,    48, 3,    0,    0,  0,  0,       0,  0,  0,    0,    0, 0}));
    // The core's own tester present goes to the identifier of the same addressing.
    const uint8_t msg[2] = {0x3E, 0x80};
    TP_vTransmitUnconfirmed(ch(), msg, 2);
    // The addressing mode is read at each send: changing it without rebuilding the configuration
    // is enough to move the second frame to the physical identifier.
    al[CP15765_3_OFS_TESTERPRESENTADDRMODE] = 0;
    TP_vTransmitUnconfirmed(ch(), msg, 2);
    CanQueuedFrame f{};
    ASSERT_TRUE(can_bPeekTx(0, 0, &f));
    EXPECT_EQ(f.id, 0x7DFu);
    // Peeking takes nothing out of the ring. Index 0 is the oldest frame, index 1 the one queued
    // after it.
    ASSERT_TRUE(can_bPeekTx(0, 1, &f));
    EXPECT_EQ(f.id, 0x7E0u);
}

TEST_F(WinCodes, TesterPresentCodeLimits) {
    uint8_t* al = pdu_links[kLink].al;
    uint8_t code[TP_CONFIG_BYTES];
    // A P2Max below the margin gives 0, not an unsigned wrap.
    put(al, CP15765_3_OFS_P2MAX, 4, 10);
    al[CP15765_3_OFS_TESTERPRESENTMESSAGE_LEN] = 2;
    ASSERT_TRUE(TP_BuildTesterPresentCode(ch(), code));
    EXPECT_EQ(code[5], 0);
    EXPECT_EQ(code[6], 0);
    // Lengths beyond their 12-byte fields refuse the code.
    for (uint32_t ofs :
         {CP15765_3_OFS_TESTERPRESENTMESSAGE_LEN, CP15765_3_OFS_TESTERPRESENTEXPPOSRESP_LEN,
          CP15765_3_OFS_TESTERPRESENTEXPNEGRESP_LEN}) {
        // The old length is put back after each pass, so that only one length is out of range at a
        // time and each of the three checks is proven on its own.
        const uint8_t kept = al[ofs];
        al[ofs] = 13;
        EXPECT_FALSE(TP_BuildTesterPresentCode(ch(), code)) << ofs;
        al[ofs] = kept;
    }
    // Three full answers with 29-bit extended addresses do not fit 80 bytes.
    setUrid({{0x18DA10F1, 0x18DAF110, TP_ID_NONE, 0x0A, 0x0A, 0x05, 1, 2}});
    for (uint32_t ofs :
         {CP15765_3_OFS_TESTERPRESENTMESSAGE_LEN, CP15765_3_OFS_TESTERPRESENTEXPPOSRESP_LEN,
          CP15765_3_OFS_TESTERPRESENTEXPNEGRESP_LEN})
        al[ofs] = 12;
    // Each length of 12 is allowed by itself; the sum is what refuses. Laid out as in the physical
    // test the code would need 17 + 1 + 6 + 6 + 4 + 3 + 13 + 14 + 14 + 3 + 7 + 7 = 95 bytes.
    EXPECT_FALSE(TP_BuildTesterPresentCode(ch(), code));
}

// A frame has 8 bytes, one of them for the length and one more for an extended address. 7 data
// bytes therefore fit exactly without the address (1 + 7) and not with it (1 + 1 + 7 = 9), in
// which case nothing is queued.
TEST_F(WinCodes, UnconfirmedSingleFrames) {
    const uint8_t data[7] = {1, 2, 3, 4, 5, 6, 7};
    const struct {
        const char* name;
        uint8_t format;
        bool padding;
        uint8_t length;
        uint8_t queued;
        Bytes frame;
    } cases[] = {
        {"7 bytes with an extended address do not fit", 0x0D, true, 7, 0, {}},
        {"7 bytes without fill the frame", 0x05, false, 7, 1, {7, 1, 2, 3, 4, 5, 6, 7}},
        {"2 bytes padded to 8", 0x05, true, 2, 1, {2, 1, 2, 0x55, 0x55, 0x55, 0x55, 0x55}},
        {"2 bytes unpadded", 0x05, false, 2, 1, {2, 1, 2}},
        {"extended address first", 0x0D, false, 2, 1, {0x66, 2, 1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh engine for each case empties the transmit ring; otherwise the frame of an
        // earlier case would still be at index 0 and the pending count would be off.
        ASSERT_EQ(PDU_vInit(), 0);
        uint8_t* tl = pdu_links[kLink].tl;
        tl[CP15765_2_OFS_CANFILLERBYTEHANDLING] = c.padding ? 1 : 2;
        tl[CP15765_2_OFS_CANFILLERBYTE] = 0x55;
        tl[CP15765_2_OFS_CANFUNCREQFORMAT] = c.format;
        tl[CP15765_2_OFS_CANFUNCREQEXTADDR] = 0x66;
        TP_SetComParams(ch(), tl);
        // The last argument 2 asks for functional addressing, so the functional format and
        // extended address set above apply and the frame goes to 0x7DF.
        EXPECT_EQ(TP_uiTransmitUnconfirmed(data, c.length, ch(), 2), c.queued);
        ASSERT_EQ(can_uiTxPending(0), c.queued);
        CanQueuedFrame f{};
        if (!c.queued) continue;
        ASSERT_TRUE(can_bPeekTx(0, 0, &f));
        EXPECT_EQ(f.id, 0x7DFu);
        EXPECT_EQ(f.protocolType, CAN_PROT_UNCONFIRMED);
        EXPECT_EQ(Bytes(f.data, f.data + f.length), c.frame);
    }
}

TEST_F(WinCodes, RequestLimitsOfTheTransport) {
    // A new channel refuses requests until its open.
    std::vector<uint8_t> big(4096, 0x22);
    // The length 3 is valid, so the refusal can only come from the rejecting state.
    EXPECT_FALSE(TP_ubDataReq(big.data(), ch(), 3, 1));
    tp()->rejecting = 0;
    // 4095 bytes is the most that the 12-bit length of an ISO 15765-2 first frame can express;
    // 4096 is one too many.
    EXPECT_FALSE(TP_ubDataReq(big.data(), ch(), 4096, 1));
    // Nothing to send is done at once; nothing reaches the layer (there is no device).
    EXPECT_TRUE(TP_ubDataReq(big.data(), ch(), 0, 1));
    // Still idle: the empty request leaves no answer awaited.
    EXPECT_EQ(tp()->udsState, uint32_t(UDS_STATE_IDLE));
}

// Several layer codes fall on one engine code, so the mapping cannot be reversed. A code without
// an entry, such as 0xFFEC or 0x1234, passes through unchanged.
TEST_F(WinCodes, LayerErrorsMapToEngineCodes) {
    const struct {
        uint16_t layer, engine;
    } cases[] = {{0xFFE9, 305}, {0xFFE7, 307}, {0xFFEA, 307}, {0xFFEB, 310},    {0xFFE8, 310},
                 {0xFFEE, 310}, {0xFFED, 310}, {0xFFE6, 308}, {0xFFEC, 0xFFEC}, {0x1234, 0x1234}};
    for (const auto& c : cases)
        EXPECT_EQ(TP_uwErrorCode(c.layer), c.engine) << std::hex << c.layer;
}

// The identifier decides as well as the flag: 0x800 does not fit 11 bits and gets item 4 even with
// is29 false, while 0x123 gets it only because of the flag. Item 2 carries two identifier bytes,
// item 4 four, both little-endian with a 0 after them.
TEST_F(WinCodes, FrameCodeItemByFormat) {
    const struct {
        uint32_t id;
        bool is29;
        Bytes code;
    } cases[] = {{0x7FF, false, {2, 0xFF, 0x07, 0}},
                 {0x800, false, {4, 0x00, 0x08, 0, 0, 0}},
                 {0x123, true, {4, 0x23, 0x01, 0, 0, 0}},
                 {0x18DAF110, true, {4, 0x10, 0xF1, 0xDA, 0x18, 0}}};
    for (const auto& c : cases) {
        uint8_t code[8];
        const uint8_t n = can_uiFrameCode(c.id, c.is29, code);
        EXPECT_EQ(Bytes(code, code + n), c.code) << std::hex << c.id;
    }
}

TEST_F(WinCodes, TransmitRingAndTablesStopAtTheirLimits) {
    ProtocolChannel* raw = createChannel(VCI_LINK_FIRST_RAWCAN);
    const uint8_t data[8] = {};
    for (uint32_t i = 0; i < CAN_TX_RING_SIZE; ++i)
        ASSERT_EQ(can_vTransmit(3, 0, 0, 0x100 + i, data, 8, raw, 0), 0) << i;
    // A full ring refuses the new frame with 1 instead of dropping the oldest. 0x1FF lies outside
    // the queued identifiers 0x100 to 0x17F, so it could not be mistaken for one of them.
    EXPECT_EQ(can_vTransmit(3, 0, 0, 0x1FF, data, 8, raw, 0), 1) << "the 129th frame";
    EXPECT_EQ(can_uiTxPending(0), CAN_TX_RING_SIZE);
    CanQueuedFrame first{};
    ASSERT_TRUE(can_bPeekTx(0, 0, &first));
    EXPECT_EQ(first.id, 0x100u) << "nothing queued was overwritten";

    for (uint32_t i = 0; i < CAN_TABLE_MAX; ++i)
        ASSERT_TRUE(can_insertRxID(3, 0x100 + i, raw)) << i;
    // The table holds 0x100 to 0x4FB, so 0x7FF is really new and is refused for lack of room, not
    // as a duplicate.
    EXPECT_FALSE(can_insertRxID(3, 0x7FF, raw)) << "the 1021st identifier";
    EXPECT_EQ(can_uiRxIdCount(0), CAN_TABLE_MAX);
    ASSERT_TRUE(can_removeRxID(3, 0x100, raw));
    // One slot is free at this point. Inserting 0x101 again succeeds without using it, which the
    // count below shows by staying one under the limit.
    EXPECT_TRUE(can_insertRxID(3, 0x101, raw)) << "one already there is no new entry";
    EXPECT_EQ(can_uiRxIdCount(0), CAN_TABLE_MAX - 1);
    EXPECT_TRUE(can_removeAllRxID(3, raw));
    EXPECT_EQ(can_uiRxIdCount(0), 0u) << "every entry of the channel goes";
}

// Two bits for each direction: 0x30 for receive, 0x0C for transmit, where 1 is a warning, 2 an
// error and 3 bus-off. The lowest two bits do not count, so 0x03 reads as OK in both directions
// and is not traced.
TEST_F(WinCodes, BusStateText) {
    const struct {
        uint8_t status;
        const char *rx, *tx;
        bool traced;
    } cases[] = {{0x00, "RxOK", "TxOK", false},  {0x30, "BusOff", "TxOK", true},
                 {0x20, "RxERR", "TxOK", true},  {0x10, "RxWRN", "TxOK", true},
                 {0x0C, "RxOK", "BusOff", true}, {0x08, "RxOK", "TxERR", true},
                 {0x04, "RxOK", "TxWRN", true},  {0x3C, "BusOff", "BusOff", true},
                 {0x03, "RxOK", "TxOK", false}};
    for (const auto& c : cases) {
        const char *rx, *tx;
        can_busStateText(c.status, &rx, &tx);
        EXPECT_STREQ(rx, c.rx) << int(c.status);
        EXPECT_STREQ(tx, c.tx) << int(c.status);
        EXPECT_EQ(can_printBusState(c.status), c.traced) << int(c.status);
    }
}

// A tick is 1.6 us (625 ticks are 1000 us), rounded down, so 1 tick gives 1. The largest count
// gives 6871947672, which exceeds 32 bits: the product must be formed in 64 bits and only the
// result cut, here to 2576980376. Microsecond values therefore wrap before the tick counter does.
TEST_F(WinCodes, DeviceTicksInMicroseconds) {
    const struct {
        uint32_t ticks, us;
    } cases[] = {{0, 0}, {625, 1000}, {1, 1}, {0xFFFFFFFF, uint32_t(6871947672ull)}};
    for (const auto& c : cases)
        EXPECT_EQ(can_uiTicksToUs(c.ticks), c.us) << c.ticks;
}

} // namespace
