// ComParam sets of the engine's links: set and single-ComParam commands, readbacks, shadows
// for temporary ComParams and the timing changes announced by ECU answers. Expected bytes are
// written out literally so that a converter fault cannot hide on both sides.
#include "link_numbers.h"
#include "pdu_engine.h"

#include "cpsets/comparam_sets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

// Notes an answer's timing announcement in a channel (part of the timing handling).
void PDU_vNoteTimingChange(ProtocolChannel* ch, const uint8_t* answer, uint32_t length);

namespace {

using Bytes = std::vector<uint8_t>;

// The three links cover the unusual storage layouts: MON_LINK has a transport set but no
// application set, DGR_LINK has neither, and KW_LINK has one set that both pointers share.
constexpr uint8_t MON_LINK = 242;
constexpr uint8_t DGR_LINK = 243;
constexpr uint8_t KW_LINK = 244;

// Host-order reads, independent of the converters under test.
uint32_t host32(const uint8_t* p) {
    // Copied bytewise because fields in the sets lie at unaligned offsets, such as the 32-bit one
    // at transport offset 34; a pointer cast would not be valid there.
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
uint16_t host16(const uint8_t* p) {
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}
// Pokes a value straight into a stored set, which is kept in host order. Blocks passed to the copy
// functions need putBe32 instead.
void setHost32(uint8_t* p, uint32_t v) {
    memcpy(p, &v, 4);
}
// Blocks and URID records carry the most significant byte first, so 4321 (0x10E1) becomes 00 00 10
// E1.
void putBe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// The link's application and transport sets as they are stored.
Bytes sets(uint8_t link) {
    // The al != tl test keeps a set shared by both pointers from being appended twice, and a null
    // pointer adds nothing. The result is a copy, so tests can take it before a call and compare
    // it afterwards.
    const PduLink* l = PDU_pstLink(link);
    Bytes b;
    if (l->al && l->al != l->tl) b.insert(b.end(), l->al, l->al + l->alSize);
    if (l->tl) b.insert(b.end(), l->tl, l->tl + l->tlSize);
    return b;
}

Bytes concat(const uint8_t* a, size_t na, const uint8_t* b, size_t nb) {
    Bytes r(a, a + na);
    r.insert(r.end(), b, b + nb);
    return r;
}

// The engine defaults as one block of the link type (wire order).
Bytes defaultBlock(uint8_t link) {
    // The application set comes first and the transport set follows without padding, for example
    // 113 + 46 = 159 bytes on an ISO 15765 link. K-Line uses the same application defaults with
    // its own transport set. The monitor and KW1281 types have just one set.
    switch (PDU_pstLink(link)->protocolType) {
    case VCI_PROT_ISO15765:
        return concat(ISO_15765_3_DEFAULT, CP15765_3_SIZE, ISO_15765_2_DEFAULT, CP15765_2_SIZE);
    case VCI_PROT_KWP2000:
        return concat(ISO_15765_3_DEFAULT, CP15765_3_SIZE, ISO_14230_2_DEFAULT, CP14230_2_SIZE);
    case VCI_PROT_TP20:
        return concat(ZWG_KWP2000_DEFAULT, CPKWP2000_SIZE, ZWG_TP20_DEFAULT, CPTP20_SIZE);
    case VCI_PROT_TP16:
        return concat(ZWG_KWP2000_DEFAULT, CPKWP2000_SIZE, ZWG_TP16_DEFAULT, CPTP16_SIZE);
    case VCI_PROT_RAWCAN:
        return concat(ISO_11898_RAW_3_DEFAULT, CP11898_RAW_3_SIZE, ISO_11898_RAW_2_DEFAULT,
                      CP11898_RAW_2_SIZE);
    case VCI_PROT_MONITOR:
        return Bytes(MONITORING_2_DEFAULT, MONITORING_2_DEFAULT + CPMON_SIZE);
    case VCI_PROT_KW1281:
        return Bytes(MSP_KW1281_DEFAULT, MSP_KW1281_DEFAULT + CPKW1281_SIZE);
    default:
        return {};
    }
}

Bytes readAltl(uint8_t link) {
    // The buffer must have exactly the size the engine reports, since the readback refuses other
    // sizes with 302.
    Bytes out(getComParamsSizeALTL(link));
    // EXPECT is used because a gtest ASSERT can only stand in a function returning void.
    EXPECT_EQ(
        0, copyComParamsALTLFromInternalStructureToUserMsg(link, uint32_t(out.size()), out.data()));
    return out;
}

// One ISO 15765 URID record with the given request and response identifiers.
Bytes uridRecord(uint32_t uniqueId, uint32_t reqId, uint32_t respId) {
    // The record has 22 bytes, and bytes not written below stay 0. The three identifiers sit at
    // offsets 0, 6 and 12, with a 5 in the byte before each of the latter two, and the last four
    // bytes are all FF.
    Bytes r(CPURID_ISOTP_SIZE, 0);
    putBe32(&r[0], uniqueId);
    r[5] = 5;
    putBe32(&r[6], reqId);
    r[11] = 5;
    putBe32(&r[12], respId);
    putBe32(&r[18], 0xFFFFFFFF);
    return r;
}

// The engine is initialised anew for each test, so tests may write into links directly. A failed
// init ends the test before its body runs.
struct EngineLinks : ::testing::Test {
    void SetUp() override { ASSERT_EQ(0, PDU_vInit()); }
    void TearDown() override { PDU_vDeinit(); }
};

// ---- storage per partition ----

TEST_F(EngineLinks, EachPartitionHasItsOwnSetsWithTheEngineDefaults) {
    // Sizes are literal so that a changed set layout shows here. The pointer comparisons prove
    // that partitions of one type do not share a buffer, where setting one link would alter its
    // neighbour.
    EXPECT_EQ(46u, PDU_pstLink(ISO_LINK)->tlSize);
    EXPECT_EQ(113u, PDU_pstLink(ISO_LINK)->alSize);
    EXPECT_NE(PDU_pstLink(ISO_LINK)->al, PDU_pstLink(1)->al);
    EXPECT_NE(PDU_pstLink(KLINE_LINK)->al, PDU_pstLink(KLINE_LINK + 1)->al);
    EXPECT_EQ(nullptr, PDU_pstLink(MON_LINK)->al);
    EXPECT_EQ(418u, PDU_pstLink(MON_LINK)->tlSize);
    EXPECT_EQ(nullptr, PDU_pstLink(DGR_LINK)->al);
    EXPECT_EQ(nullptr, PDU_pstLink(DGR_LINK)->tl);
    EXPECT_EQ(PDU_pstLink(KW_LINK)->al, PDU_pstLink(KW_LINK)->tl);
    EXPECT_EQ(101u, PDU_pstLink(KW_LINK)->tlSize);
    for (uint8_t link : {ISO_LINK, TP20_LINK, TP16_LINK, KLINE_LINK, RAW_LINK, MON_LINK, KW_LINK})
        EXPECT_EQ(defaultBlock(link), readAltl(link)) << "link " << int(link);
    // Host order: CP_P2Max 1000, CP_StMin 100, CP_CanFuncReqId 2015 as numbers.
    EXPECT_EQ(1000u, host32(PDU_pstLink(ISO_LINK)->al));
    EXPECT_EQ(100u, host16(PDU_pstLink(ISO_LINK)->tl + 28));
    EXPECT_EQ(2015u, host32(PDU_pstLink(ISO_LINK)->tl + 34));
}

TEST_F(EngineLinks, DefaultIsoTransportSetReadsBackAsTheWireBytes) {
    // The transport set starts at byte 113 of the block. Within it, bytes 28 and 29 are 00 64,
    // which is 100, and bytes 34 to 37 are 00 00 07 DF, which is 2015.
    const Bytes golden = {0x01, 0x0F, 0xFF, 0xFF, 0x00, 0x00, 0x27, 0x10, 0x00, 0x00, 0x27, 0x10,
                          0x00, 0x00, 0x27, 0x10, 0x00, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00, 0x64,
                          0x00, 0x00, 0x27, 0x10, 0x00, 0x64, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00,
                          0x07, 0xDF, 0x01, 0xAA, 0x00, 0x05, 0x00, 0x00, 0xFF, 0x00};
    Bytes block = readAltl(ISO_LINK);
    ASSERT_EQ(159u, block.size());
    EXPECT_EQ(golden, Bytes(block.begin() + 113, block.end()));
    // Three consecutive 32-bit application fields: 0x3E8 is 1000, then 0, then 0xEA60, which is
    // 60000.
    const Bytes p2 = {0x00, 0x00, 0x03, 0xE8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xEA, 0x60};
    EXPECT_EQ(p2, Bytes(block.begin(), block.begin() + 12));
}

TEST_F(EngineLinks, KLineSetsAreApartFromTheIsoLinks) {
    // Both a link of another type and the next link of the same type are captured, so that a write
    // through a wrong pointer shows in either.
    Bytes iso = sets(ISO_LINK), other = sets(KLINE_LINK + 1);
    Bytes block = defaultBlock(KLINE_LINK);
    putBe32(&block[0], 4321); // CP_P2Max
    ASSERT_EQ(0, copyComParamsFromUserMsgToInternalStructure(KLINE_LINK, uint32_t(block.size()),
                                                             block.data(), true));
    EXPECT_EQ(4321u, host32(PDU_pstLink(KLINE_LINK)->al));
    EXPECT_EQ(iso, sets(ISO_LINK));
    EXPECT_EQ(other, sets(KLINE_LINK + 1));
}

// ---- blocks of the wrong size ----

struct SizeCase {
    // A link and a block size that its type must refuse.
    uint8_t link;
    uint32_t size;
};

struct WrongSize : EngineLinks, ::testing::WithParamInterface<SizeCase> {};

TEST_P(WrongSize, IsRefusedWith302AndChangesNothing) {
    const SizeCase c = GetParam();
    Bytes before = sets(c.link);
    uint32_t reps = PDU_pstLink(c.link)->maxNumberOfRequestRepetitions;
    // One spare byte keeps data() usable when the size is 0. The filler 0x5A would show up in the
    // sets if a refused block were copied even in part.
    Bytes block(c.size + 1, 0x5A);
    // The size is checked for permanent and temporary sets alike, and the repetition count derived
    // from the block must also stay as it was.
    EXPECT_EQ(302, copyComParamsFromUserMsgToInternalStructure(c.link, c.size, block.data(), true));
    EXPECT_EQ(302,
              copyComParamsFromUserMsgToInternalStructure(c.link, c.size, block.data(), false));
    EXPECT_EQ(before, sets(c.link));
    EXPECT_EQ(reps, PDU_pstLink(c.link)->maxNumberOfRequestRepetitions);
    // The readback accepts just the plain block size, so a listed size equal to it would be valid
    // here although refused for setting.
    if (c.size != getComParamsSizeALTL(c.link)) {
        EXPECT_EQ(302,
                  copyComParamsALTLFromInternalStructureToUserMsg(c.link, c.size, block.data()));
    }
}

// Most sizes lie one byte beside a valid one. ISO accepts 159, or 185 with a URID extra (159 + 4
// count bytes + 22), so 158, 160, 184 and 186 must fail. For TP20, 216 is its plain 190 plus the
// same 26 bytes, an extra that this type does not take.
INSTANTIATE_TEST_SUITE_P(LinkTypes, WrongSize,
                         ::testing::Values(SizeCase{ISO_LINK, 0}, SizeCase{ISO_LINK, 158},
                                           SizeCase{ISO_LINK, 160}, SizeCase{ISO_LINK, 184},
                                           SizeCase{ISO_LINK, 186}, SizeCase{KLINE_LINK, 203},
                                           SizeCase{KLINE_LINK, 185}, SizeCase{TP20_LINK, 189},
                                           SizeCase{TP20_LINK, 216}, SizeCase{TP16_LINK, 208},
                                           SizeCase{TP16_LINK, 235}, SizeCase{RAW_LINK, 28},
                                           SizeCase{RAW_LINK, 30}, SizeCase{MON_LINK, 417},
                                           SizeCase{KW_LINK, 100}, SizeCase{KW_LINK, 102}));

// Byte 17 holds the number of filter identifiers. The list behind it has room for 100 of 4 bytes
// each, which gives the set size 17 + 1 + 400 = 418. A count of 101 would reach past the set, so
// the whole block is refused although its size is right.
TEST_F(EngineLinks, MonitoringBlockWithMoreFilterIdsThanTheListHoldsIsRefused) {
    Bytes block = defaultBlock(MON_LINK);
    block[17] = 101;
    Bytes before = sets(MON_LINK);
    EXPECT_EQ(302, copyComParamsFromUserMsgToInternalStructure(MON_LINK, uint32_t(block.size()),
                                                               block.data(), true));
    EXPECT_EQ(before, sets(MON_LINK));
    block[17] = 100;
    EXPECT_EQ(0, copyComParamsFromUserMsgToInternalStructure(MON_LINK, uint32_t(block.size()),
                                                             block.data(), true));
}

TEST_F(EngineLinks, PhysicalSetsOfTheWrongSizeAreRefused) {
    // Twelve bytes cover the largest size passed below. The calls pair a link with a size that
    // belongs to another type or to none.
    uint8_t set[12] = {};
    EXPECT_EQ(302, PDU_uwSetPhysicalParams(ISO_LINK, 10, set));
    EXPECT_EQ(302, PDU_uwSetPhysicalParams(RAW_LINK, 12, set));
    EXPECT_EQ(302, PDU_uwSetPhysicalParams(KW_LINK, 6, set));
    EXPECT_EQ(0, PDU_uwSetPhysicalParams(MON_LINK, 3, set)); // no physical set: ignored
    EXPECT_EQ(302, copyComParamsPLFromInternalStructureToUserMsg(ISO_LINK, 7, set));
    EXPECT_EQ(302, copyComParamsPLFromInternalStructureToUserMsg(KLINE_LINK, 11, set));
    EXPECT_EQ(11u, getComParamsSizePL(TP16_LINK));
    EXPECT_EQ(7u, getComParamsSizePL(KW_LINK));
    EXPECT_EQ(0u, getComParamsSizePL(MON_LINK));
}

// ---- whole blocks ----

TEST_F(EngineLinks, IsoBlockWithOneUridEntrySetsBothSetsAndTheTable) {
    // Starts from the defaults and changes fields in both sets, so each check below can tell a
    // copied value from one that was already there.
    Bytes block = defaultBlock(ISO_LINK);
    putBe32(&block[0], 3000); // CP_P2Max
    putBe32(&block[109], 2);  // CP_RepeatReqCountApp
    block[113 + 0] = 2;       // CP_RequestAddrMode: functional
    block[113 + 1] = 8;       // CP_BlockSize
    block[113 + 28] = 0x00;   // CP_StMin 200
    block[113 + 29] = 0xC8;
    Bytes urid = uridRecord(7, 0x7E1, 0x7E9);
    // The URID extra is a 32-bit entry count, most significant byte first, followed by the
    // records. With one record the block grows to 159 + 4 + 22 = 185 bytes.
    Bytes count = {0, 0, 0, 1};
    block.insert(block.end(), count.begin(), count.end());
    block.insert(block.end(), urid.begin(), urid.end());
    ASSERT_EQ(185u, block.size());

    ASSERT_EQ(0, copyComParamsFromUserMsgToInternalStructure(ISO_LINK, 185, block.data(), true));
    const PduLink* l = PDU_pstLink(ISO_LINK);
    EXPECT_EQ(3000u, host32(l->al));
    EXPECT_EQ(8, l->tl[1]);
    EXPECT_EQ(200u, host16(l->tl + 28));
    // The repetition count and the addressing mode are also mirrored in the link itself, outside
    // the sets. A change to the copy code has to keep both places in step.
    EXPECT_EQ(2u, l->maxNumberOfRequestRepetitions);
    EXPECT_EQ(2, l->requestMode);
    ASSERT_EQ(1u, l->uridCount);
    ASSERT_NE(nullptr, l->uridTable);
    // Unlike the sets, the URID table keeps its records in the byte order in which they arrived.
    EXPECT_EQ(urid, Bytes(l->uridTable, l->uridTable + 22));
    EXPECT_EQ(1, PDU_iNumChannels(ISO_LINK));
    // The readback is the plain block.
    EXPECT_EQ(Bytes(block.begin(), block.begin() + 159), readAltl(ISO_LINK));
    EXPECT_EQ(0, PDU_SetComParams(ISO_LINK));
}

// An oversized count does not fail the call: the sets are taken, the result is 0 and the URID part
// alone is ignored.
TEST_F(EngineLinks, UridExtraWithACountBeyondOneEntryLeavesTheTable) {
    Bytes before(PDU_pstLink(ISO_LINK)->uridTable,
                 PDU_pstLink(ISO_LINK)->uridTable + 22 * PDU_pstLink(ISO_LINK)->uridCount);
    Bytes block = defaultBlock(ISO_LINK);
    Bytes extra(26, 0);
    extra[3] = 9; // nine entries announced, room for one
    block.insert(block.end(), extra.begin(), extra.end());
    EXPECT_EQ(0, copyComParamsFromUserMsgToInternalStructure(ISO_LINK, 185, block.data(), true));
    const PduLink* l = PDU_pstLink(ISO_LINK);
    EXPECT_EQ(before, Bytes(l->uridTable, l->uridTable + 22 * l->uridCount));
}

// A K-Line block carries its URID record in the K-Line size (8 bytes), as the PC sends it; the
// ISO 15765 size is refused there.
TEST_F(EngineLinks, KLineBlockTakesOneEightByteUridRecordAndRefusesTheIsoSize) {
    // The plain block has 204 bytes. With the count and one 8-byte record it has 204 + 4 + 8 =
    // 216, whereas an ISO record would make it 204 + 4 + 22 = 230.
    Bytes block = defaultBlock(KLINE_LINK);
    ASSERT_EQ(204u, block.size());
    const Bytes urid = {0x33, 0x00, 0xF1, 0x00, 0x01, 0x02, 0x03, 0x04};
    Bytes withUrid = block;
    withUrid.insert(withUrid.end(), {0, 0, 0, 1});
    withUrid.insert(withUrid.end(), urid.begin(), urid.end());
    ASSERT_EQ(0,
              copyComParamsFromUserMsgToInternalStructure(KLINE_LINK, 216, withUrid.data(), true));
    const PduLink* l = PDU_pstLink(KLINE_LINK);
    ASSERT_EQ(1u, l->uridCount);
    ASSERT_NE(nullptr, l->uridTable);
    EXPECT_EQ(urid, Bytes(l->uridTable, l->uridTable + 8));

    Bytes isoSized = block;
    isoSized.resize(230, 0);
    // The count occupies bytes 204 to 207, so this announces one entry. The refusal therefore
    // comes from the size and not from a count of 0, and the table set before must survive it.
    isoSized[207] = 1;
    EXPECT_EQ(302,
              copyComParamsFromUserMsgToInternalStructure(KLINE_LINK, 230, isoSized.data(), true));
    EXPECT_EQ(urid, Bytes(l->uridTable, l->uridTable + 8));
}

// Runs once for each link type that has sets, with the link number as the parameter.
struct RoundTrip : EngineLinks, ::testing::WithParamInterface<uint8_t> {};

// Every multi-byte field gets a value whose bytes all differ, so a field converted with the
// wrong width or order shows in the host value and in the readback.
TEST_P(RoundTrip, ReadbackReturnsTheBytesThatWereSet) {
    uint8_t link = GetParam();
    Bytes block = defaultBlock(link);
    // The pattern runs 3, 10, 17, 24 and so on, modulo 256. At index 17 it would give 122, above
    // the 100 identifiers the monitoring list can hold, and the block would be refused. Other
    // fields accept values far from sensible ones.
    for (size_t i = 0; i < block.size(); ++i)
        if (link != MON_LINK || i != 17) // the identifier count must stay within the list
            block[i] = uint8_t(i * 7 + 3);
    ASSERT_EQ(0, copyComParamsFromUserMsgToInternalStructure(link, uint32_t(block.size()),
                                                             block.data(), true));
    EXPECT_EQ(block, readAltl(link));
}

INSTANTIATE_TEST_SUITE_P(LinkTypes, RoundTrip,
                         ::testing::Values(ISO_LINK, KLINE_LINK, TP20_LINK, TP16_LINK, RAW_LINK,
                                           MON_LINK, KW_LINK));

TEST_F(EngineLinks, SetsAreHeldInHostOrder) {
    // The raw-CAN block has 29 bytes: 22 of application set, then 7 of transport set, which is why
    // block offset 22 is read back at tl + 0.
    Bytes block = defaultBlock(RAW_LINK);
    putBe32(&block[4], 0x01020304);  // CP_P2Max of the raw-CAN application set
    putBe32(&block[17], 3);          // CP_RepeatReqCountApp
    block[21] = 1;                   // CP_RawCanSequenceHandling
    putBe32(&block[22], 0x0A0B0C0D); // the transport set's first word
    ASSERT_EQ(0, copyComParamsFromUserMsgToInternalStructure(RAW_LINK, 29, block.data(), true));
    const PduLink* l = PDU_pstLink(RAW_LINK);
    EXPECT_EQ(0x01020304u, host32(l->al + 4));
    EXPECT_EQ(0x0A0B0C0Du, host32(l->tl));
    EXPECT_EQ(3u, l->maxNumberOfRequestRepetitions);
    EXPECT_EQ(1, l->rawCanSequence);
}

// ---- single ComParams ----

struct SingleCase {
    // One item and its expected effect. An item is an id byte, a length byte and the value with
    // its most significant byte first; {106, 2, 0x00, 0xC8} sets 200.
    const char* name;
    uint8_t link;
    Bytes item;
    uint16_t result;
    int layer; // 0: nothing to check, 1 application set, 2 transport set
    // Offset and width locate the field inside the set chosen by layer, not inside the whole
    // block. They are not used when layer is 0.
    uint16_t ofs;
    uint8_t width;
    uint32_t value;
};

// The announced count and the number of identifiers really appended are separate, so a case can
// announce 3 and deliver 2. A full value is 1 + 100 * 4 = 401 bytes, and 401 - 256 gives the 145
// in the length byte.
Bytes filterIdsItem(uint8_t count, size_t values) {
    Bytes item = {166, 145, count}; // 401 bytes of value: the length byte is 401 mod 256
    for (size_t i = 0; i < values; ++i) {
        uint8_t id[4];
        putBe32(id, uint32_t(0x700 + i));
        item.insert(item.end(), id, id + 4);
    }
    return item;
}

// Each case starts from the defaults, so a field holding the expected value got it from the item.
struct SingleComParam : EngineLinks, ::testing::WithParamInterface<SingleCase> {};

TEST_P(SingleComParam, AppliesOnlyWellFormedItems) {
    const SingleCase& c = GetParam();
    Bytes before = sets(c.link);
    EXPECT_EQ(c.result, copyComParamFromUserMsgToInternalStructure(c.link, uint32_t(c.item.size()),
                                                                   c.item.data()));
    const PduLink* l = PDU_pstLink(c.link);
    // A result of 0 with layer 0 means that the link accepts the item without applying it, as
    // K-Line and TP20 do. Refused items must leave the sets alone as well.
    if (c.result != 0 || c.layer == 0) {
        EXPECT_EQ(before, sets(c.link));
        return;
    }
    const uint8_t* set = (c.layer == 1 ? l->al : l->tl) + c.ofs;
    // The stored field is in host order, so it is read with its own width; a 4-byte read of a
    // 2-byte field would pick up its neighbour.
    uint32_t v = c.width == 1 ? set[0] : c.width == 2 ? host16(set) : host32(set);
    EXPECT_EQ(c.value, v);
}

// Result 350 covers a wrong length, a cut-off value, an id the link type does not apply and a
// count beyond the list. FilterIds needs all 100 list places in the item even though just 3 are
// counted; with 2 values present it is refused.
INSTANTIATE_TEST_SUITE_P(
    Items, SingleComParam,
    ::testing::Values(
        SingleCase{"StMinOfLengthOne", ISO_LINK, {106, 1, 0x14}, 350, 0, 0, 0, 0},
        SingleCase{"StMin", ISO_LINK, {106, 2, 0x00, 0xC8}, 0, 2, 28, 2, 200},
        SingleCase{"StMinCutShort", ISO_LINK, {106, 2, 0x00}, 350, 0, 0, 0, 0},
        SingleCase{"HeaderOnlyHalf", ISO_LINK, {106}, 350, 0, 0, 0, 0},
        SingleCase{"IdNotAppliedOnIso", ISO_LINK, {12, 4, 0, 0, 3, 0xE8}, 350, 0, 0, 0, 0},
        SingleCase{"CanFuncReqId", ISO_LINK, {57, 4, 0, 0, 0x07, 0xDE}, 0, 2, 34, 4, 0x7DE},
        SingleCase{"TransmitIndEnable", ISO_LINK, {40, 1, 1}, 0, 1, 108, 1, 1},
        SingleCase{"RawAsAtTransportStart", RAW_LINK, {46, 4, 0, 0, 3, 0xE8}, 0, 2, 0, 4, 1000},
        SingleCase{"RawUnknown", RAW_LINK, {106, 2, 0, 1}, 350, 0, 0, 0, 0},
        SingleCase{"FilterIds", MON_LINK, filterIdsItem(3, 100), 0, 2, 17, 1, 3},
        SingleCase{"FilterIdsOverList", MON_LINK, filterIdsItem(101, 100), 350, 0, 0, 0, 0},
        SingleCase{"FilterIdsCutShort", MON_LINK, filterIdsItem(3, 2), 350, 0, 0, 0, 0},
        SingleCase{"FilterBits", MON_LINK, {167, 8, 0, 0, 0, 1, 0, 0, 0, 2}, 0, 2, 13, 4, 2},
        SingleCase{"FilterBitsShortLength", MON_LINK, {167, 4, 0, 0, 0, 1}, 350, 0, 0, 0, 0},
        SingleCase{"KLineTakesNone", KLINE_LINK, {106, 2, 0, 1}, 0, 0, 0, 0, 0},
        SingleCase{"Tp20TakesNone", TP20_LINK, {1, 1, 1}, 0, 0, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Id 105 changes more than the stored set: the link's requestMode must follow, and isFunctional
// must report the new addressing at once.
TEST_F(EngineLinks, SingleRequestAddrModeAlsoSwitchesTheLinkAddressing) {
    const uint8_t item[] = {105, 1, 2};
    ASSERT_EQ(0, copyComParamFromUserMsgToInternalStructure(ISO_LINK, 3, item));
    EXPECT_EQ(2, PDU_pstLink(ISO_LINK)->requestMode);
    EXPECT_TRUE(isFunctional(ISO_LINK));
}

// ---- temporary ComParams and shadows ----

struct TesterPresentCase {
    // Whether the block is set permanently, followed by the stored time, running timer and repeat
    // counter expected afterwards.
    bool permanent;
    uint32_t expectedTime;
    int32_t expectedTimer;
    uint32_t expectedRepeats;
};

struct TesterPresentChange : EngineLinks, ::testing::WithParamInterface<TesterPresentCase> {};

TEST_P(TesterPresentChange, OnlyPermanentSetsTouchTesterPresent) {
    const TesterPresentCase c = GetParam();
    PduLink* l = PDU_pstLink(ISO_LINK);
    // The link is put into the started state by hand, and the timer and counter get marker values
    // so that a reset of either can be seen.
    l->rub_Status = PDU_LINK_COMM_STARTED;
    l->testerPresentTimer = 1234;
    l->testerPresentRepeatCounter = 5;
    Bytes block = defaultBlock(ISO_LINK);
    putBe32(&block[0], 2000);   // CP_P2Max
    putBe32(&block[52], 40000); // CP_TesterPresentTime
    ASSERT_EQ(
        0, copyComParamsFromUserMsgToInternalStructure(ISO_LINK, 159, block.data(), c.permanent));
    // CP_P2Max is taken in both modes. The tester present time is taken only by a permanent set,
    // which also reloads the running timer with 40000 and clears the counter; a temporary set
    // keeps 20000, 1234 and 5.
    EXPECT_EQ(2000u, host32(l->al));
    EXPECT_EQ(c.expectedTime, host32(l->al + 52));
    EXPECT_EQ(c.expectedTimer, l->testerPresentTimer);
    EXPECT_EQ(c.expectedRepeats, l->testerPresentRepeatCounter);
    // The started state was forced without a real start, so it is taken back before TearDown
    // deinitialises the engine.
    l->rub_Status = PDU_LINK_CLOSED;
}

INSTANTIATE_TEST_SUITE_P(Modes, TesterPresentChange,
                         ::testing::Values(TesterPresentCase{false, 20000, 1234, 5},
                                           TesterPresentCase{true, 40000, 40000, 0}),
                         [](const auto& info) {
                             return std::string(info.param.permanent ? "Permanent" : "Temporary");
                         });

// Covers one store, one temporary set and two restores. The first restore uses up the shadow, so
// the second must leave the permanent values alone.
TEST_F(EngineLinks, RestoreUndoesTemporaryComParamsOnceAndOnlyAfterAStore) {
    PduLink* l = PDU_pstLink(TP20_LINK); // a link without URID copy
    Bytes original = sets(TP20_LINK);
    // The store must come before the temporary set, because it saves what the link holds at that
    // moment.
    storeComParamsInShadow(TP20_LINK);
    Bytes block = defaultBlock(TP20_LINK);
    putBe32(&block[0], 7777);
    putBe32(&block[48], 4); // CP_RepeatReqCountApp
    ASSERT_EQ(0, copyComParamsFromUserMsgToInternalStructure(TP20_LINK, 190, block.data(), false));
    EXPECT_EQ(4u, l->maxNumberOfRequestRepetitions);
    restoreComParamsFromShadow(TP20_LINK);
    EXPECT_EQ(original, sets(TP20_LINK));
    // The mirrored repetition count has to go back along with the sets, here from 4 to 0.
    EXPECT_EQ(0u, l->maxNumberOfRequestRepetitions);

    // A later permanent set is not undone by a restore that has nothing saved.
    ASSERT_EQ(0, copyComParamsFromUserMsgToInternalStructure(TP20_LINK, 190, block.data(), true));
    Bytes permanent = sets(TP20_LINK);
    restoreComParamsFromShadow(TP20_LINK);
    EXPECT_EQ(permanent, sets(TP20_LINK));
    EXPECT_EQ(4u, l->maxNumberOfRequestRepetitions);
}

// Three entries are replaced by a temporary single one and must all return, together with their
// channels. Restoring the table bytes alone would leave the channel count at 1.
TEST_F(EngineLinks, RestoringTheUridShadowReappliesEveryEntry) {
    Bytes table;
    for (uint32_t i = 0; i < 3; ++i) {
        Bytes r = uridRecord(i + 1, 0x7E0 + i, 0x7E8 + i);
        table.insert(table.end(), r.begin(), r.end());
    }
    // PDU_SetURID_TABLE reports success with 1, whereas the copy functions report it with 0.
    ASSERT_EQ(1, PDU_SetURID_TABLE(ISO_LINK, 3, uint32_t(table.size()), table.data()));
    ASSERT_EQ(3, PDU_iNumChannels(ISO_LINK));
    Bytes original = sets(ISO_LINK);

    storeComParamsInShadow(ISO_LINK);
    Bytes block = defaultBlock(ISO_LINK);
    putBe32(&block[0], 2500);
    Bytes count = {0, 0, 0, 1};
    Bytes urid = uridRecord(9, 0x6F0, 0x6F8);
    block.insert(block.end(), count.begin(), count.end());
    block.insert(block.end(), urid.begin(), urid.end());
    ASSERT_EQ(0, copyComParamsFromUserMsgToInternalStructure(ISO_LINK, 185, block.data(), false));
    const PduLink* l = PDU_pstLink(ISO_LINK);
    ASSERT_EQ(1u, l->uridCount);
    ASSERT_EQ(1, PDU_iNumChannels(ISO_LINK));

    restoreComParamsFromShadow(ISO_LINK);
    EXPECT_EQ(original, sets(ISO_LINK));
    ASSERT_EQ(3u, l->uridCount);
    EXPECT_EQ(table, Bytes(l->uridTable, l->uridTable + table.size()));
    EXPECT_EQ(3, PDU_iNumChannels(ISO_LINK));
    // The table's shadow is gone after the restore, so the repeated call below finds nothing to
    // apply and keeps the three channels.
    EXPECT_EQ(nullptr, l->uridShadow);

    restoreComParamsFromShadow(ISO_LINK); // idempotent
    EXPECT_EQ(3u, l->uridCount);
    EXPECT_EQ(3, PDU_iNumChannels(ISO_LINK));
    EXPECT_EQ(original, sets(ISO_LINK));
}

// Sets one byte at a time and clears the others, so each position is judged alone. Bytes 52 to 98
// of the 113 must count as tester present fields; a difference outside them must not.
TEST(TesterPresentFields, EveryFieldCountsAndNothingElse) {
    uint8_t a[CP15765_3_SIZE] = {}, b[CP15765_3_SIZE] = {};
    EXPECT_FALSE(checkIfTesterPresentParamDifferent(a, b));
    for (uint32_t i = 0; i < CP15765_3_SIZE; ++i) {
        memset(b, 0, sizeof b);
        b[i] = 1;
        EXPECT_EQ(i >= 52 && i <= 98, checkIfTesterPresentParamDifferent(a, b)) << "byte " << i;
    }
    // Zero length compares as equal. After the loop b differs from a in its last byte only, so the
    // second check also proves that the comparison reaches the end.
    EXPECT_TRUE(cmpArrays(a, a, 0));
    EXPECT_FALSE(cmpArrays(a, b, sizeof a));
}

// ---- modify timing ----

struct TimingCase {
    const char* name;
    Bytes answer;
    uint32_t transmissionTime;
    // The order here is P2max, P2*, P2min, P3min, while the set holds P2min at offset 4 and P2* at
    // offset 8. New rows must follow this order.
    uint32_t p2Max, p2Star, p2Min, p3Min;
};

struct ModifyTiming : EngineLinks, ::testing::WithParamInterface<TimingCase> {};

// In a 0x50 answer, bytes 2 and 3 give P2max times 10 and bytes 4 and 5 give P2* times 100: 0x0032
// is 50 and gives 500, 0x01F4 is 500 and gives 50000. The transmission time is added to both, so
// 1000 turns them into 1500 and 51000. Values missing from the answer keep their defaults.
TEST_P(ModifyTiming, AnswerSetsTheApplicationTiming) {
    const TimingCase& c = GetParam();
    PduLink* l = PDU_pstLink(ISO_LINK);
    l->al[103] = 1; // CP_ModifyTiming
    setHost32(l->al + 104, c.transmissionTime);
    ProtocolChannel* ch = getDefaultChannel(ISO_LINK);
    ASSERT_NE(nullptr, ch);
    // Timing changes in two steps: the answer is first noted in its channel, then applied to the
    // link's application set. Applying clears the note, so one answer cannot take effect twice.
    PDU_vNoteTimingChange(ch, c.answer.data(), uint32_t(c.answer.size()));
    PDU_ApplyModifyTiming(ISO_LINK);
    EXPECT_EQ(c.p2Max, host32(l->al + 0));
    EXPECT_EQ(c.p2Min, host32(l->al + 4));
    EXPECT_EQ(c.p2Star, host32(l->al + 8));
    EXPECT_EQ(c.p3Min, host32(l->al + 20));
    EXPECT_EQ(0, ch->timingKind); // the note is used up
}

// Defaults: P2max 1000, P2* 60000, P2min 0, P3min 550.
INSTANTIATE_TEST_SUITE_P(
    Answers, ModifyTiming,
    ::testing::Values(
        TimingCase{"SessionControl", {0x50, 0x01, 0x00, 0x32, 0x01, 0xF4}, 0, 500, 50000, 0, 550},
        TimingCase{"SessionControlPlusTransmission",
                   {0x50, 0x01, 0x00, 0x32, 0x01, 0xF4},
                   1000,
                   1500,
                   51000,
                   0,
                   550},
        TimingCase{"SessionControlWithoutP2Star", {0x50, 0x03, 0x00, 0x19}, 0, 250, 60000, 0, 550},
        TimingCase{"SessionControlTooShort", {0x50, 0x01, 0x00}, 0, 1000, 60000, 0, 550},
        TimingCase{"AccessTiming", {0xC3, 0x02, 0x0A, 0x04, 0x14}, 0, 1000, 60000, 50, 100},
        TimingCase{"AccessTimingLongP2", {0xC3, 0x03, 0x00, 0xF5}, 0, 320000, 60000, 0, 550},
        TimingCase{"AccessTimingP2Unchanged", {0xC3, 0x02, 0x02, 0xFF}, 0, 1000, 60000, 10, 550},
        TimingCase{
            "OtherAccessTimingAnswer", {0xC3, 0x01, 0x0A, 0x04, 0x14}, 0, 1000, 60000, 0, 550},
        TimingCase{"OtherService", {0x62, 0xF1, 0x90}, 0, 1000, 60000, 0, 550}),
    [](const auto& info) { return std::string(info.param.name); });

// The maximum is taken for each value separately. The slow answer gives 1000 and 1000, the fast
// one 500 and 50000, so the link ends up with 1000 from one channel and 50000 from the other.
TEST_F(EngineLinks, ModifyTimingTakesTheLargestValueOverAllChannels) {
    Bytes table;
    for (uint32_t i = 0; i < 2; ++i) {
        // Both entries share the request identifier and differ in unique id and response
        // identifier, which still gives two channels to note answers in.
        Bytes r = uridRecord(i + 1, 0x7E0, 0x7E8 + i);
        table.insert(table.end(), r.begin(), r.end());
    }
    ASSERT_EQ(1, PDU_SetURID_TABLE(ISO_LINK, 2, 44, table.data()));
    PduLink* l = PDU_pstLink(ISO_LINK);
    // With no transmission time to add, the expected values come from the answers alone.
    setHost32(l->al + 104, 0);
    const uint8_t slow[] = {0x50, 0x01, 0x00, 0x64, 0x00, 0x0A};
    const uint8_t fast[] = {0x50, 0x01, 0x00, 0x32, 0x01, 0xF4};
    PDU_vNoteTimingChange(PDU_pstChannel(ISO_LINK, 0), slow, sizeof slow);
    PDU_vNoteTimingChange(PDU_pstChannel(ISO_LINK, 1), fast, sizeof fast);
    PDU_ApplyModifyTiming(ISO_LINK);
    EXPECT_EQ(1000u, host32(l->al + 0));
    EXPECT_EQ(50000u, host32(l->al + 8));
}

} // namespace
