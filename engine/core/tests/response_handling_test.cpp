// Response handling of the engine core, case by case on the link table: expected-response
// matching, identifier filters, the KWP2000 helpers, the last request mode, P3min, the
// tester-present repetition count and the cyclic list with its reference counts.
#include "link_numbers.h"
#include "pdu_engine.h"

#include "cpsets/comparam_sets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// One expected-response record as the PC sends it.
struct ExpRecord {
    // A match is expected to show up in the link's responseType as 0 for a positive, 1 for a
    // negative and 2 for an any record.
    uint8_t type;
    // Handed back through the matcher's out parameter when this record is the one that matches.
    uint32_t acceptanceId;
    // Pair i is tested against answer byte i, so n pairs need at least n answer bytes; an empty
    // list takes any answer, even an empty one.
    std::vector<uint8_t> pairs; // mask, pattern, mask, pattern ...
    // Empty accepts every receive identifier; otherwise the identifier the answer came from has to
    // be in the list.
    std::vector<uint32_t> uniqueIds;
};

// Records are built as the chunk channel builds them (new record, malloc'ed payload), so the
// engine's release frees them the same way.
QclChunkRecord* makeCop(uint8_t link, uint32_t hCoP, int32_t sendCycles, uint32_t cycleTime,
                        const std::vector<ExpRecord>& exp = {}) {
    // The wire records hold bare pointers into ids and into exp, so both have to live until
    // VCI_uiEncodeCop has run. The pointer to ids[i] is taken after its last insert, because
    // growing the vector may move its bytes.
    std::vector<std::vector<uint8_t>> ids(exp.size());
    std::vector<VCI_tExpResp> wire(exp.size());
    for (size_t i = 0; i < exp.size(); ++i) {
        for (uint32_t id : exp[i].uniqueIds) {
            // Unique ids travel big-endian: 0x7E8 becomes 00 00 07 E8.
            uint8_t be[4];
            VCI_vPutBe32(be, id);
            ids[i].insert(ids[i].end(), be, be + 4);
        }
        // The counts are in pairs and in identifiers, not in bytes: the four bytes FF 62 FF F1
        // give a pair count of 2.
        wire[i] = VCI_tExpResp{exp[i].type,
                               exp[i].acceptanceId,
                               uint32_t(exp[i].pairs.size() / 2),
                               uint32_t(exp[i].uniqueIds.size()),
                               exp[i].pairs.data(),
                               ids[i].data()};
    }
    // The malformed-head test finds the first expected-response record by this length of 3, so
    // changing the request means changing the offset there too.
    static const uint8_t request[] = {0x22, 0xF1, 0x90};
    VCI_tCop c{};
    c.link = link;
    c.hCoP = hCoP;
    c.delay = cycleTime;
    c.numSendCycles = sendCycles;
    c.numRecvCycles = 1;
    c.copType = VCI_COP_SEND_RECV;
    c.request = request;
    c.requestLen = sizeof request;
    // The count is one byte, so more than 255 records would wrap.
    c.numExpResp = uint8_t(exp.size());
    // The size is asked for first and bounds the encoder; the record's length is then what the
    // encoder really wrote.
    size_t size = VCI_uiSizeCop(c, wire.data());
    // The reference count starts at 0. enqueue() and insertCyclic() add one each, so a record
    // given to neither belongs to nobody and has to be freed by the test.
    auto* rec = new QclChunkRecord{};
    rec->payload = static_cast<uint8_t*>(malloc(size));
    rec->length = uint32_t(VCI_uiEncodeCop(rec->payload, size, c, wire.data()));
    rec->hCoP = hCoP;
    // The cycle count is kept beside the encoded message as well, and this copy is the one
    // decrementCycleCount() counts down.
    rec->sendCycles = sendCycles;
    rec->firstRun = 1;
    return rec;
}

// A fresh link of one protocol type with its own host-order sets; whatever records the link
// still holds at the end are freed once each.
class LinkTest : public ::testing::Test {
  protected:
    // The link points straight at these two arrays, so a value put here is what the engine reads
    // at its next call. The same buffers serve every protocol; the offsets of the chosen
    // protocol's set decide the layout.
    uint8_t al[CP15765_3_SIZE] = {};
    uint8_t tl[CP14230_2_SIZE] = {};
    uint8_t link = ISO_LINK;

    void SetUp() override { use(ISO_LINK); }

    // Switches the fixture to another link. release() has to come first because it works on the
    // current number, and the parameter sets are wiped, so ComParams, counters and queued records
    // must be set up after this call.
    void use(uint8_t number) {
        release();
        link = number;
        PduLink& l = pdu_links[link];
        // The assignment wipes pointers, counters and queue alike, so everything below has to
        // follow it.
        l = PduLink{};
        l.protocolType = VCI_ubLinkProtocol(link);
        l.rub_Status = PDU_LINK_COMM_STARTED;
        l.requestMode = 1;
        l.al = al;
        l.tl = tl;
        l.hCoP = PDU_NO_HCOP;
        l.responseType = PDU_RESPTYPE_NONE;
        // Off is its own value and not 0: a tester-present timer of 0 stands for due at once.
        l.waitTimer = l.negRespCompletionTimer = l.cyclicRespTimer = PDU_TIMER_OFF;
        l.testerPresentTimer = l.ruw_ApplTimer = PDU_TIMER_OFF;
        queueInit(&l.primitiveQueue);
        memset(al, 0, sizeof al);
        memset(tl, 0, sizeof tl);
        // ComParams a link starts with: P3min not set.
        putAl(CP15765_3_OFS_P3MIN, 4, 0xFFFFFFFFu);
        // A global shared by all tests; the cycle timer test turns it off, so it is set again here
        // for whichever test runs next.
        timerValid = true;
    }

    void TearDown() override { release(); }

    // Frees without looking at reference counts. A cyclic record is often in the queue and in the
    // cyclic list at once, so the pointers are gathered in a set first and none is freed twice.
    void release() {
        PduLink& l = pdu_links[link];
        std::set<QclChunkRecord*> held;
        // Taking from the empty queue gives null, which ends the loop.
        while (auto* r = static_cast<QclChunkRecord*>(queueGet(&l.primitiveQueue)))
            held.insert(r);
        for (int i = 0; i < l.cyclicCount; ++i)
            held.insert(l.cyclic[i].record);
        l.cyclicCount = 0;
        for (QclChunkRecord* r : held)
            qclFreeChunkRecord(r);
        // The link table outlives the fixture, so its pointers to al and tl must be gone before
        // those members are.
        l = PduLink{};
    }

    PduLink& L() { return pdu_links[link]; }
    // Writes in host order with the parameter's own width, into the set of the link in use.
    void putAl(uint16_t ofs, uint8_t width, uint32_t v) { CPS_vPutHost(al + ofs, width, v); }

    // Queues a record the way the dispatcher does: the queue takes one reference.
    void enqueue(QclChunkRecord* r) {
        queuePut(&L().primitiveQueue, r);
        ++r->refCount;
    }
    // Ends the head's run the way the link task does: the queue lets go of its reference.
    void concludeHead() {
        // Drops one reference. A record the cyclic list also holds goes from 2 to 1 and lives on;
        // one with no other holder is freed here, and the test must not touch its pointer
        // afterwards.
        PDU_vReleaseRecord(static_cast<QclChunkRecord*>(queueGet(&L().primitiveQueue)));
    }

    // Reads the handles from head to tail without taking anything out. The cast works because a
    // record begins with its queue item, so both have the same address.
    std::vector<uint32_t> queuedHandles() {
        std::vector<uint32_t> v;
        for (queue_item* it = L().primitiveQueue.head; it; it = it->next)
            v.push_back(reinterpret_cast<QclChunkRecord*>(it)->hCoP);
        return v;
    }
};

// ---- expected responses ---------------------------------------------------------------------

struct MatchCase {
    // Becomes part of the gtest case name, so it has to be unique in its suite and made of
    // letters, digits and underscores.
    const char* name;
    std::vector<ExpRecord> records;
    uint32_t receiveId;
    std::vector<uint8_t> answer;
    bool matches;
    uint32_t acceptanceId; // when it matches
    uint32_t responseType; // when it matches
};

// gtest finds this by argument lookup and prints the name; without it a failing case would be
// shown as raw bytes of the struct.
void PrintTo(const MatchCase& c, std::ostream* os) {
    *os << c.name;
}

// LinkTest already brings the gtest fixture base, so only the parameter interface is added;
// TestWithParam would bring in a second one.
class ExpectedResponseMatch : public LinkTest, public ::testing::WithParamInterface<MatchCase> {};

TEST_P(ExpectedResponseMatch, MatchesByMaskPatternAndUniqueId) {
    const MatchCase& c = GetParam();
    // Matching against the records takes place in this state; an idle or finished link gives false
    // whatever the answer is.
    L().rub_MsgSent = MSG_SENT;
    L().numReceiveCycles = L().cntRecCycles = 1;
    enqueue(makeCop(link, 0x42, 1, 0, c.records));
    ProtocolChannel ch{};
    ch.link = link;
    // The answer lives in a buffer of exactly its length, so any read beyond it is caught.
    auto* answer = static_cast<uint8_t*>(malloc(c.answer.size() ? c.answer.size() : 1));
    // An empty vector may return a null pointer, which memcpy must not be given even for zero
    // bytes. The allocation above asks for one byte for a like reason, as malloc(0) may return
    // null.
    if (!c.answer.empty()) memcpy(answer, c.answer.data(), c.answer.size());
    // A marker no case uses as its acceptance id, so a write on a failed match would show.
    uint32_t acceptance = 0xDEADBEEF;
    bool matched = PDU_HandleExpectedResponses(&ch, c.receiveId, uint16_t(c.answer.size()), answer,
                                               &acceptance);
    free(answer);
    EXPECT_EQ(matched, c.matches);
    if (c.matches) {
        EXPECT_EQ(acceptance, c.acceptanceId);
        EXPECT_EQ(L().responseType, c.responseType);
    } else {
        // A failed match must leave both the caller's variable and the link's response type as
        // they were.
        EXPECT_EQ(acceptance, 0xDEADBEEFu);
        EXPECT_EQ(L().responseType, uint32_t(PDU_RESPTYPE_NONE));
    }
}

// 0x62 is the positive answer to the request's 0x22 (0x22 + 0x40). The second record takes the
// same answer, but from 0x7E8 alone.
const ExpRecord POS_62{VCI_RESP_POSITIVE, 7, {0xFF, 0x62}, {}};
const ExpRecord POS_62_ONLY_7E8{VCI_RESP_POSITIVE, 7, {0xFF, 0x62}, {0x7E8}};

// An answer byte is masked and then compared: with mask 0xF0 and pattern 0x60, 0x6F gives 0x60 and
// matches, while 0x7F gives 0x70 and does not. Length counts before content: three pairs of zero
// masks would accept any bytes, yet a two-byte answer fails them. Records are tried in order, so
// 7F 22 31 is reported with id 5 by the negative record although the any record behind it would
// match as well. The last two values of a row are the acceptance id and the response type.
INSTANTIATE_TEST_SUITE_P(
    Records, ExpectedResponseMatch,
    ::testing::Values(
        MatchCase{"PositiveRecordMatches", {POS_62}, 0x7E8, {0x62, 0xF1, 0x90}, true, 7, 0},
        MatchCase{"UniqueIdOfOtherEcuRejected",
                  {POS_62_ONLY_7E8},
                  0x7E9,
                  {0x62, 0xF1, 0x90},
                  false,
                  0,
                  0},
        MatchCase{
            "UniqueIdListedAccepted", {POS_62_ONLY_7E8}, 0x7E8, {0x62, 0xF1, 0x90}, true, 7, 0},
        MatchCase{"UniqueIdAmongSeveral",
                  {{VCI_RESP_POSITIVE, 9, {0xFF, 0x62}, {0x7E0, 0x7EA, 0x7E9}}},
                  0x7E9,
                  {0x62},
                  true,
                  9,
                  0},
        MatchCase{"ShortAnswerIgnoredNextRecordTried",
                  {{VCI_RESP_POSITIVE, 1, {0xFF, 0x62, 0xFF, 0xF1}, {}},
                   {VCI_RESP_POSITIVE, 2, {0xFF, 0x62}, {}}},
                  0x7E8,
                  {0x62},
                  true,
                  2,
                  0},
        MatchCase{"MorePairsThanAnswerBytesNeverMatch",
                  {{VCI_RESP_ANY, 3, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {}}},
                  0x7E8,
                  {0x62, 0xF1},
                  false,
                  0,
                  0},
        MatchCase{"MaskSelectsBits",
                  {{VCI_RESP_POSITIVE, 4, {0xF0, 0x60}, {}}},
                  0x7E8,
                  {0x6F},
                  true,
                  4,
                  0},
        MatchCase{"MaskedBitsDiffer",
                  {{VCI_RESP_POSITIVE, 4, {0xF0, 0x60}, {}}},
                  0x7E8,
                  {0x7F},
                  false,
                  0,
                  0},
        MatchCase{"FirstMatchingRecordWins",
                  {{VCI_RESP_NEGATIVE, 5, {0xFF, 0x7F, 0x00, 0x00, 0xFF, 0x31}, {}},
                   {VCI_RESP_ANY, 6, {}, {}}},
                  0x7E8,
                  {0x7F, 0x22, 0x31},
                  true,
                  5,
                  1},
        MatchCase{
            "RecordWithoutPairsTakesAnyAnswer", {{VCI_RESP_ANY, 8, {}, {}}}, 0x7E8, {}, true, 8, 2},
        MatchCase{"NoRecordsNoMatch", {}, 0x7E8, {0x62}, false, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The same head record and link are used throughout; only the message state changes, so it alone
// decides the results.
TEST_F(LinkTest, ExpectedResponsesOnlyWhileRequestOut) {
    enqueue(makeCop(link, 0x42, 1, 0, {POS_62}));
    ProtocolChannel ch{};
    ch.link = link;
    const uint8_t answer[] = {0x62, 0xF1, 0x90};
    uint32_t acceptance = 0;
    L().rub_MsgSent = MSG_IDLE;
    EXPECT_FALSE(PDU_HandleExpectedResponses(&ch, 0x7E8, 3, answer, &acceptance));
    L().rub_MsgSent = MSG_FINISHED;
    EXPECT_FALSE(PDU_HandleExpectedResponses(&ch, 0x7E8, 3, answer, &acceptance));
    // A tester-present answer is not matched against the primitive's records.
    L().rub_MsgSent = MSG_TP_SENT;
    // 0x7E fails the record's pair FF 62, so the true result cannot come from the record; the
    // acceptance id of 0 says the same, since a record match would give 7.
    const uint8_t other[] = {0x7E, 0x00};
    EXPECT_TRUE(PDU_HandleExpectedResponses(&ch, 0x7E8, 2, other, &acceptance));
    EXPECT_EQ(acceptance, 0u);
}

TEST_F(LinkTest, ExpectedResponsesOfAMalformedHeadAreNeverRead) {
    L().rub_MsgSent = MSG_SENT;
    QclChunkRecord* r = makeCop(link, 0x42, 1, 0, {POS_62});
    // The record claims far more pairs than the message carries.
    size_t recordAt = VCI_LEN_COP_HEADER + 3;
    // The offset skips the type byte and the four bytes of the acceptance id to reach the pair
    // count. Cut to 16 bits this count would be 0, and a record without pairs takes any answer, so
    // the full value has to be checked against the message length.
    VCI_vPutBe32(r->payload + recordAt + 5, 0x10000000u);
    enqueue(r);
    ProtocolChannel ch{};
    ch.link = link;
    std::vector<uint8_t> answer(300, 0x62);
    uint32_t acceptance = 0;
    EXPECT_FALSE(PDU_HandleExpectedResponses(&ch, 0x7E8, uint16_t(answer.size()), answer.data(),
                                             &acceptance));
}

// One answer per transport, with the same expected record for all, so a row differs in where its
// answer starts.
struct TransportStartCase {
    const char* name;
    uint8_t link;
    std::vector<uint8_t> data; // as the transport hands it over, header included
    bool matches;
};

void PrintTo(const TransportStartCase& c, std::ostream* os) {
    *os << c.name;
}

class ExpectedResponseStart : public LinkTest,
                              public ::testing::WithParamInterface<TransportStartCase> {};

TEST_P(ExpectedResponseStart, AnswerStartsBehindTheTransportHeader) {
    const TransportStartCase& c = GetParam();
    // SetUp() has prepared the ISO link. The switch must come before the record is queued, as it
    // frees whatever the fixture holds.
    use(c.link);
    L().rub_MsgSent = MSG_SENT;
    // Two pairs make the start position matter: 62 F1 must stand exactly behind the header, and
    // two bytes must be left there.
    enqueue(makeCop(link, 0x42, 1, 0, {{VCI_RESP_POSITIVE, 7, {0xFF, 0x62, 0xFF, 0xF1}, {}}}));
    ProtocolChannel ch{};
    ch.link = link;
    // Exactly as long as the data, so that a memory checker catches a read past its end.
    auto* data = static_cast<uint8_t*>(malloc(c.data.size()));
    memcpy(data, c.data.data(), c.data.size());
    uint32_t acceptance = 0;
    EXPECT_EQ(PDU_HandleExpectedResponses(&ch, 0x300, uint16_t(c.data.size()), data, &acceptance),
              c.matches);
    free(data);
}

// TP 2.0 skips two bytes: 00 03 62 F1 leaves 62 F1, while a bare 62 F1 leaves nothing for two
// pairs. TP 1.6 takes the header length from the first byte: 0x83 means 3 bytes, 0x00 means 2, and
// 0x80 means 4, which is more than the two bytes present, so the remaining length must not be
// allowed to wrap below zero.
INSTANTIATE_TEST_SUITE_P(
    Transports, ExpectedResponseStart,
    ::testing::Values(
        TransportStartCase{"Iso15765AtByte0", ISO_LINK, {0x62, 0xF1}, true},
        TransportStartCase{"RawCanAtByte0", RAW_LINK, {0x62, 0xF1}, true},
        TransportStartCase{"KLineAtByte0", KLINE_LINK, {0x62, 0xF1}, true},
        TransportStartCase{"Tp20BehindTwoLengthBytes", TP20_LINK, {0x00, 0x03, 0x62, 0xF1}, true},
        TransportStartCase{"Tp20TooShort", TP20_LINK, {0x62, 0xF1}, false},
        TransportStartCase{
            "Tp16BehindAddressedHeader", TP16_LINK, {0x83, 0x10, 0xF1, 0x62, 0xF1}, true},
        TransportStartCase{"Tp16BehindLengthByteHeader", TP16_LINK, {0x00, 0x02, 0x62, 0xF1}, true},
        TransportStartCase{"Tp16HeaderLongerThanData", TP16_LINK, {0x80, 0x10}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- identifier filters ---------------------------------------------------------------------

TEST(IdFilterHelper, MasksThenCompares) {
    // The identifier is masked, the pattern is not: 0x7EF & 0x7F0 is 0x7E0 and passes, 0x6E8 &
    // 0x7F0 is 0x6E0 and does not. Mask 0 with pattern 0 lets every identifier through.
    struct Row {
        uint32_t id, mask, pattern;
        bool passes;
    } rows[] = {
        {0x7E8, 0x7FF, 0x7E8, true},
        {0x7E9, 0x7FF, 0x7E8, false},
        {0x7EF, 0x7F0, 0x7E0, true},
        {0x6E8, 0x7F0, 0x7E0, false},
        {0x12345678, 0, 0, true},
        {0x18DAF110, 0x1FFFFF00, 0x18DAF100, true},
        {0x18DAF110, 0xFFFFFFFF, 0x18DAF100, false},
        {0x100, 0x0FF, 0x100, false}, // a pattern outside the mask never matches
    };
    for (const Row& r : rows)
        EXPECT_EQ(applyIdFilterHelper(r.id, r.mask, r.pattern), r.passes)
            << std::hex << r.id << " & " << r.mask << " == " << r.pattern;
}

// Builds a four-byte identifier filter. Mask and pattern are stored big-endian, and the tests use
// type 1 for the pass table and type 2 for the block table.
FilterRecord filter(uint32_t type, uint32_t number, uint32_t mask, uint32_t pattern) {
    FilterRecord f{};
    f.type = type;
    f.number = number;
    f.compareSize = 4;
    VCI_vPutBe32(f.mask, mask);
    VCI_vPutBe32(f.pattern, pattern);
    return f;
}

// An empty pass table lets everything on to the block filters; otherwise one matching pass filter
// is enough. A block match then decides: 0x7E5 & 0x7F0 is 0x7E0 and passes, but 0x7E5 is also the
// blocked pattern, so it is refused.
TEST_F(LinkTest, IdFilterPassThenBlock) {
    struct Row {
        const char* name;
        std::vector<FilterRecord> pass, block;
        uint32_t id;
        bool passes;
    } rows[] = {
        {"NoFiltersPassEverything", {}, {}, 0x7E8, true},
        {"PassFilterMatches", {filter(1, 1, 0x7FF, 0x7E8)}, {}, 0x7E8, true},
        {"NoPassFilterMatches", {filter(1, 1, 0x7FF, 0x7E8)}, {}, 0x7E9, false},
        {"SecondPassFilterMatches",
         {filter(1, 1, 0x7FF, 0x7E8), filter(1, 2, 0x7F0, 0x6E0)},
         {},
         0x6E3,
         true},
        {"BlockFilterNotMatching", {}, {filter(2, 1, 0x7FF, 0x7E5)}, 0x7E8, true},
        {"BlockFilterMatching", {}, {filter(2, 1, 0x7FF, 0x7E5)}, 0x7E5, false},
        {"BlockWinsOverPass",
         {filter(1, 1, 0x7F0, 0x7E0)},
         {filter(2, 1, 0x7FF, 0x7E5)},
         0x7E5,
         false},
        {"PassedAndNotBlocked",
         {filter(1, 1, 0x7F0, 0x7E0)},
         {filter(2, 1, 0x7FF, 0x7E5)},
         0x7E8,
         true},
    };
    for (const Row& r : rows) {
        // Entries of earlier rows stay in the tables behind the new counts, so the rows also show
        // that the count limits what is read.
        L().passFilterCount = uint8_t(r.pass.size());
        L().blockFilterCount = uint8_t(r.block.size());
        std::copy(r.pass.begin(), r.pass.end(), L().passFilters);
        std::copy(r.block.begin(), r.block.end(), L().blockFilters);
        EXPECT_EQ(PDU_ApplyIdFilter(link, r.id), r.passes) << r.name;
    }
}

TEST_F(LinkTest, IdFilterCountBeyondTheTableReadsOnlyTheTable) {
    // Every entry is filled alike, so the outcome is known from the table itself: 0x100 passes by
    // its entries, and 0x7E8 could pass only by something read behind them.
    for (auto& f : L().passFilters)
        f = filter(1, 1, 0x7FF, 0x100);
    for (auto& f : L().blockFilters)
        f = filter(2, 1, 0x7FF, 0x100);
    L().passFilterCount = 200;
    L().blockFilterCount = 0;
    EXPECT_FALSE(PDU_ApplyIdFilter(link, 0x7E8));
    EXPECT_TRUE(PDU_ApplyIdFilter(link, 0x100));
}

// ---- KWP2000 helpers ------------------------------------------------------------------------

TEST(Kwp2000Helpers, HeaderLength) {
    // One format byte, two address bytes if bit 0x80 is set, and a length byte if the low six bits
    // are zero. So 0x80 gives 1 + 2 + 1 = 4, 0x83 gives 3, 0x00 gives 2 and 0x05 gives 1. Bit 0x40
    // alone adds nothing: 0x40 gives 2, like 0x00.
    struct Row {
        uint8_t format, length;
    } rows[] = {{0x80, 4}, {0x83, 3}, {0x00, 2}, {0x05, 1}, {0xC0, 4},
                {0xFF, 3}, {0x40, 2}, {0x7F, 1}, {0xBF, 3}, {0x3F, 1}};
    for (const Row& r : rows)
        EXPECT_EQ(GetKW2000HeaderLength(r.format), r.length) << std::hex << int(r.format);
}

TEST(Kwp2000Helpers, KeyByteClass) {
    // The pairs 08 08 and 94 94 are class 3; being equal is not enough, as 00 00 shows. Class 2 is
    // a range of the key with the second byte on top: 57 8F reads as 0x8F57 and is inside, 56 8F
    // and F0 8F lie just outside. Swapped, 8F 57 reads as 0x578F and falls to class 1.
    struct Row {
        uint8_t kb1, kb2, cls;
    } rows[] = {
        {0x08, 0x08, 3}, {0x94, 0x94, 3}, {0x57, 0x8F, 2}, {0xEF, 0x8F, 2},
        {0xA0, 0x8F, 2}, {0x56, 0x8F, 1}, {0xF0, 0x8F, 1}, {0x8F, 0x57, 1},
        {0x01, 0x8A, 1}, {0x00, 0x00, 1}, {0x08, 0x94, 1},
    };
    for (const Row& r : rows)
        EXPECT_EQ(CheckZWKeyBytes(r.kb1, r.kb2), r.cls)
            << std::hex << int(r.kb1) << " " << int(r.kb2);
}

// ---- last request mode and P3min ------------------------------------------------------------

TEST_F(LinkTest, CopSendModeFromCyclesAndAddressing) {
    // Mode 0 means nothing was sent. With request mode 1 the result is 1 if answers are expected
    // and 2 if not; with request mode 2 it is 3 and 4. Negative counts are as good as positive
    // ones here, so -1 sends and -2 expects answers. A count of 256 cut to one byte would turn
    // into 0 and give the wrong mode.
    struct Row {
        int32_t send, receive;
        uint8_t mode;
        uint32_t expected;
    } rows[] =
        {
            {0, 1, 1, 0},   {0, 0, 2, 0},   {1, 1, 1, 1},   {1, 1, 2, 3},
            {1, 0, 1, 2},   {1, 0, 2, 4},   {-1, -2, 1, 1}, {-1, -1, 2, 3},
            {3, 0, 2, 4},   {256, 0, 1, 2}, // whole counts: 256 send cycles still send
            {1, 256, 2, 3},                 // and 256 expected answers are answers
        };
    for (const Row& r : rows) {
        // A value outside 0 to 4, so a call that stored nothing would fail the comparison.
        L().lastRequestMode = 99;
        setCopSendMode(link, r.send, r.receive, r.mode);
        EXPECT_EQ(L().lastRequestMode, r.expected)
            << r.send << "/" << r.receive << " mode " << int(r.mode);
    }
}

// The result is the P3 time less the counter: 700 - 200 = 500 for physical and 900 - 200 = 700 for
// functional addressing. Once P3min is set it replaces both, so the functional case drops to 500 -
// 200 = 300.
TEST_F(LinkTest, CorrectedP3MinIsWhatRemainsOfTheP3Time) {
    putAl(CP15765_3_OFS_P3PHYS, 4, 700);
    putAl(CP15765_3_OFS_P3FUNC, 4, 900);
    L().p3MinCounter = 200;
    EXPECT_EQ(getCorrectedP3Min(link, true), 500u);  // P3min not set: P3Phys
    EXPECT_EQ(getCorrectedP3Min(link, false), 700u); // and P3Func
    putAl(CP15765_3_OFS_P3MIN, 4, 500);
    EXPECT_EQ(getCorrectedP3Min(link, false), 300u);
    L().p3MinCounter = 500;
    EXPECT_EQ(getCorrectedP3Min(link, true), 0u);
    // 500 - 5000 would wrap to a huge unsigned wait; the result has to stop at 0.
    L().p3MinCounter = 5000;
    EXPECT_EQ(getCorrectedP3Min(link, true), 0u);

    // The switch clears the parameters and the counter, so both are set anew, at the offsets of
    // this link's own set.
    use(RAW_LINK);
    putAl(CP11898_RAW_3_OFS_P3PHYS, 4, 100);
    putAl(CP11898_RAW_3_OFS_P3FUNC, 4, 300);
    L().p3MinCounter = 50;
    EXPECT_EQ(getCorrectedP3Min(link, true), 50u);
    EXPECT_EQ(getCorrectedP3Min(link, false), 250u);

    use(TP20_LINK);
    putAl(CPKWP2000_OFS_P3MIN, 4, 400);
    L().p3MinCounter = 100;
    EXPECT_EQ(getCorrectedP3Min(link, true), 300u);
}

TEST_F(LinkTest, FreshLinkOwesNoP3MinWait) {
    putAl(CP15765_3_OFS_P3MIN, 4, 500);
    // The counter starts well above the P3min of 500, so no time remains to be waited for.
    initP3MinCounter(link);
    EXPECT_EQ(L().p3MinCounter, 2500u);
    L().numSendCycles = 1;
    EXPECT_EQ(checkForP3MinUsage(link), 0u);
    // 20 ms after a response, 30 ms remain.
    resetP3MinCounterForKWP2000(link);
    // Times count in tenths of a millisecond: 200 are 20 ms, and 500 - 200 leaves 300.
    L().p3MinCounter = 200;
    EXPECT_EQ(checkForP3MinUsage(link), 300u);
    // A primitive that sends nothing waits for nothing.
    L().numSendCycles = 0;
    EXPECT_EQ(checkForP3MinUsage(link), 0u);
}

TEST_F(LinkTest, P3MinWaitFollowsTheLastRequestMode) {
    // P3min stays unset here, which lets the choice between the two P3 times show.
    putAl(CP15765_3_OFS_P3PHYS, 4, 700);
    putAl(CP15765_3_OFS_P3FUNC, 4, 900);
    L().numSendCycles = 1;
    // No time has passed yet, so the full P3 time comes back.
    L().p3MinCounter = 0;
    // After a physical request without answers (mode 2) the next request waits P3Phys, whatever
    // its own addressing. After a functional one (3 or 4) only another functional request waits,
    // for P3Func. Modes 0 and 1 ask for no wait.
    struct Row {
        uint8_t requestMode;
        uint32_t lastMode, wait;
    } rows[] = {
        {1, 0, 0}, {1, 1, 0}, {1, 2, 700}, {1, 3, 0},   {1, 4, 0},
        {2, 0, 0}, {2, 1, 0}, {2, 2, 700}, {2, 3, 900}, {2, 4, 900},
    };
    for (const Row& r : rows) {
        L().requestMode = r.requestMode;
        L().lastRequestMode = r.lastMode;
        EXPECT_EQ(checkForP3MinUsage(link), r.wait)
            << "requestMode " << int(r.requestMode) << " last " << r.lastMode;
    }
}

// The repeat is recognised while the completion timer runs and the other two timers are off. Each
// of those is started alone, with the wait timer turned off again before the application timer is
// set.
TEST_F(LinkTest, RepeatRequestAfterNrc2xIsRecognised) {
    EXPECT_FALSE(isRC2xReRequest(link));
    L().negRespCompletionTimer = 1000;
    EXPECT_TRUE(isRC2xReRequest(link));
    L().waitTimer = 10;
    EXPECT_FALSE(isRC2xReRequest(link));
    L().waitTimer = PDU_TIMER_OFF;
    L().ruw_ApplTimer = 50;
    EXPECT_FALSE(isRC2xReRequest(link));
}

// With CP_RepeatReqCountApp n, the first n tester-present failures are repeated at once and
// the next one is reported, after which counting starts again.
TEST_F(LinkTest, TesterPresentFailuresRepeatThenReport) {
    putAl(CP15765_3_OFS_TESTERPRESENTTIME, 4, 20000);
    // With 0 repeats the inner loop does not run and the first failure is reported straight away.
    for (uint32_t repeats : {0u, 2u}) {
        putAl(CP15765_3_OFS_REPEATREQCOUNTAPP, 4, repeats);
        L().testerPresentRepeatCounter = 0;
        // The second round shows that the report really put the counter back to 0.
        for (int round = 0; round < 2; ++round) {
            for (uint32_t i = 1; i <= repeats; ++i) {
                // Neither of the values the handler may leave, so the check proves that it wrote
                // the timer.
                L().testerPresentTimer = 12345;
                handleTesterPresentRepeatReq(link, VCI_ERR_TP_NOT_SENT);
                EXPECT_EQ(L().testerPresentRepeatCounter, i);
                EXPECT_EQ(L().testerPresentTimer, 0) << "repeated at once";
            }
            handleTesterPresentRepeatReq(link, VCI_ERR_TP_NOT_SENT);
            EXPECT_EQ(L().testerPresentRepeatCounter, 0u) << "reported, counting starts again";
            // After the report the timer is loaded with the full tester-present time instead of 0.
            EXPECT_EQ(L().testerPresentTimer, 20000);
        }
    }
}

// ---- cyclic list ----------------------------------------------------------------------------

TEST_F(LinkTest, CyclicInsertTakesAReferenceAndTheCycleTime) {
    // The cycle time of 1000 is in the encoded message alone, so inserting has to decode the
    // payload to get it.
    QclChunkRecord* r = makeCop(link, 0x10, 3, 1000);
    enqueue(r);
    ASSERT_TRUE(insertCyclic(link, r));
    EXPECT_EQ(r->refCount, 2);
    ASSERT_EQ(L().cyclicCount, 1);
    EXPECT_EQ(L().cyclic[0].cycleTime, 1000u);
    EXPECT_EQ(L().cyclic[0].remaining, 1000u);
    EXPECT_EQ(L().cyclic[0].due, 0);
    EXPECT_TRUE(isCopInCyclicList(link, 0x10));
    EXPECT_FALSE(isCopInCyclicList(link, 0x11));

    // This record has no payload to decode. It is also on the stack: were it accepted, release()
    // would try to free it.
    QclChunkRecord empty{};
    EXPECT_FALSE(insertCyclic(link, &empty));
    EXPECT_FALSE(insertCyclic(link, nullptr));
}

TEST_F(LinkTest, EleventhCyclicPrimitiveIsRefused) {
    for (uint32_t h = 1; h <= PDU_CYCLIC_MAX; ++h) {
        QclChunkRecord* r = makeCop(link, h, -1, 100);
        enqueue(r);
        ASSERT_TRUE(insertCyclic(link, r));
    }
    // The refusal must leave the count at the queue's single reference; one taken and not given
    // back would keep the record alive for good.
    QclChunkRecord* extra = makeCop(link, 99, -1, 100);
    enqueue(extra);
    EXPECT_FALSE(insertCyclic(link, extra));
    EXPECT_EQ(extra->refCount, 1);
    EXPECT_EQ(L().cyclicCount, PDU_CYCLIC_MAX);
}

TEST_F(LinkTest, CyclicRemoveMovesTheLastEntryIntoTheGap) {
    std::vector<QclChunkRecord*> recs;
    for (uint32_t h = 1; h <= 4; ++h) {
        recs.push_back(makeCop(link, h, -1, 100 * h));
        enqueue(recs.back());
        insertCyclic(link, recs.back());
    }
    // With four entries, removing index 1 moves entry 3 into its place together with its cycle
    // time of 400, so indexes held across a removal are no longer valid.
    EXPECT_EQ(removeCyclicByIndex(link, 1), recs[1]);
    ASSERT_EQ(L().cyclicCount, 3);
    EXPECT_EQ(L().cyclic[1].record, recs[3]);
    EXPECT_EQ(L().cyclic[1].cycleTime, 400u);
    // Index 3 was valid a moment ago, but with three entries left it is one past the end.
    EXPECT_EQ(removeCyclicByIndex(link, 3), nullptr);
    EXPECT_EQ(removeCyclicByIndex(link, -1), nullptr);
    EXPECT_EQ(removeCyclicByHandle(link, 1), recs[0]);
    EXPECT_EQ(removeCyclicByHandle(link, 1), nullptr);
    EXPECT_EQ(L().cyclicCount, 2);
    // Removing hands the list's reference to the caller, who releases it.
    EXPECT_EQ(recs[0]->refCount, 2);
    EXPECT_EQ(recs[1]->refCount, 2);
}

TEST_F(LinkTest, CycleTimerCountsTenPerRunWhileTheClockIsValid) {
    QclChunkRecord* r = makeCop(link, 0x10, -1, 1000);
    enqueue(r);
    insertCyclic(link, r);
    // Ten are taken off per run, so 1000 lasts for 100 runs: 99 report nothing, the hundredth
    // marks the entry due and loads the full time again.
    for (int run = 1; run < 100; ++run)
        ASSERT_FALSE(decrementCycleTimer(link)) << run;
    EXPECT_TRUE(decrementCycleTimer(link));
    EXPECT_EQ(L().cyclic[0].due, 1);
    EXPECT_EQ(L().cyclic[0].remaining, 1000u);

    timerValid = false;
    L().cyclic[0].due = 0;
    for (int run = 0; run < 200; ++run)
        ASSERT_FALSE(decrementCycleTimer(link));
    EXPECT_EQ(L().cyclic[0].remaining, 1000u);
    // A remaining time below 11 runs out at the next run in any case.
    L().cyclic[0].remaining = 10;
    EXPECT_TRUE(decrementCycleTimer(link));
}

TEST_F(LinkTest, DueCycleIsQueuedAgainOnlyAfterItsRunLeft) {
    // A cycle time of 10 is used up by a single run of the timer, so the first call already finds
    // the entry due.
    QclChunkRecord* r = makeCop(link, 0x10, 3, 10);
    enqueue(r);
    insertCyclic(link, r);
    // Leftovers of the finished run, which queuing the record again has to clear.
    r->count = 4;
    r->negRespCount = 2;
    PDU_vHandleCyclicCops(link); // due, but its run is still queued
    // The mark stays set while the record is still queued, so the cycle is late but not lost.
    // Queuing it twice would link the same item into the queue a second time.
    EXPECT_EQ(L().cyclic[0].due, 1);
    EXPECT_EQ(L().primitiveQueue.count, 1);
    EXPECT_EQ(r->refCount, 2);

    concludeHead();
    EXPECT_EQ(r->refCount, 1) << "the cyclic list keeps the record";
    PDU_vHandleCyclicCops(link);
    EXPECT_EQ(L().cyclic[0].due, 0);
    EXPECT_EQ(queuedHandles(), std::vector<uint32_t>{0x10});
    EXPECT_EQ(r->refCount, 2) << "the queue holds its own reference again";
    EXPECT_EQ(r->count, 0u);
    EXPECT_EQ(r->negRespCount, 0);
}

// Three send cycles: the first two runs leave the record to the cyclic list, the last
// confirmation takes it out of the list, and the last run holds the only reference.
TEST_F(LinkTest, CyclicRecordLivesUntilItsLastCycleConcluded) {
    QclChunkRecord* r = makeCop(link, 0x10, 3, 10);
    enqueue(r);
    insertCyclic(link, r);
    // The link's own counter of the running primitive; the test loads it by hand because no link
    // task runs here.
    L().cntSendCycles = 3;
    for (int cycle = 1; cycle <= 3; ++cycle) {
        ASSERT_EQ(queuedHandles(), std::vector<uint32_t>{0x10}) << cycle;
        decrementCycleCount(link, 0x10, r); // the request was confirmed
        EXPECT_EQ(r->sendCycles, 3 - cycle);
        EXPECT_EQ(isCopInCyclicList(link, 0x10), cycle < 3);
        // At the third confirmation the entry leaves the list and its reference is given back,
        // which leaves the queue's as the last one.
        EXPECT_EQ(r->refCount, cycle < 3 ? 2 : 1);
        if (cycle == 3) break;
        concludeHead();
        EXPECT_EQ(r->refCount, 1);
        PDU_vHandleCyclicCops(link);
        // The next run starts from what the record has left: 2, then 1.
        L().cntSendCycles = r->sendCycles;
    }
    EXPECT_EQ(L().cyclicCount, 0);
    concludeHead(); // the last release frees it
    EXPECT_EQ(L().primitiveQueue.count, 0);
}

TEST_F(LinkTest, InfiniteCyclicPrimitiveNeverLeavesTheList) {
    QclChunkRecord* r = makeCop(link, 0x10, -1, 10);
    enqueue(r);
    insertCyclic(link, r);
    L().cntSendCycles = -1;
    // A count of -1 stands for endless sending, so no number of confirmations may bring it to an
    // end.
    for (int i = 0; i < 5; ++i)
        decrementCycleCount(link, 0x10, r);
    EXPECT_TRUE(isCopInCyclicList(link, 0x10));
    EXPECT_EQ(r->refCount, 2);
}

// ---- cancel ---------------------------------------------------------------------------------

TEST_F(LinkTest, CancelTheLastOfThreeQueuedKeepsTheOthersInOrder) {
    for (uint32_t h : {1u, 2u, 3u})
        enqueue(makeCop(link, h, 1, 0));
    EXPECT_EQ(PDU_CancelComPrimitive(link, 3), 0u);
    EXPECT_EQ(queuedHandles(), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(L().primitiveQueue.count, 2);
    // The tail moved back: a new record goes behind the second one.
    enqueue(makeCop(link, 4, 1, 0));
    EXPECT_EQ(queuedHandles(), (std::vector<uint32_t>{1, 2, 4}));
}

// The link is idle, so even the head can be taken out directly and the state stays idle.
TEST_F(LinkTest, CancelInTheMiddleAndAtTheIdleHead) {
    for (uint32_t h : {1u, 2u, 3u})
        enqueue(makeCop(link, h, 1, 0));
    EXPECT_EQ(PDU_CancelComPrimitive(link, 2), 0u);
    EXPECT_EQ(queuedHandles(), (std::vector<uint32_t>{1, 3}));
    EXPECT_EQ(PDU_CancelComPrimitive(link, 1), 0u);
    EXPECT_EQ(queuedHandles(), (std::vector<uint32_t>{3}));
    EXPECT_EQ(L().rub_MsgSent, MSG_IDLE);
}

TEST_F(LinkTest, CancelUnknownHandleAnswers29) {
    enqueue(makeCop(link, 1, 1, 0));
    EXPECT_EQ(PDU_CancelComPrimitive(link, 7), 29u);
    EXPECT_EQ(queuedHandles(), std::vector<uint32_t>{1});
    // Frees the queued record and leaves an empty link, so the same answer is checked with nothing
    // to search.
    use(ISO_LINK);
    EXPECT_EQ(PDU_CancelComPrimitive(link, 7), 29u);
}

TEST_F(LinkTest, CancelACyclicPrimitiveBetweenItsRuns) {
    QclChunkRecord* r = makeCop(link, 0x10, -1, 1000);
    enqueue(r);
    insertCyclic(link, r);
    concludeHead(); // its run ended; only the cyclic list holds it
    enqueue(makeCop(link, 0x20, 1, 0));
    // The handle is found in the cyclic list alone. Cancelling gives up the last reference, so r
    // must not be used from here on.
    EXPECT_EQ(PDU_CancelComPrimitive(link, 0x10), 0u);
    EXPECT_EQ(L().cyclicCount, 0);
    EXPECT_EQ(queuedHandles(), std::vector<uint32_t>{0x20});
}

// The handle stands twice in the queue and once in the cyclic list, between two others that have
// to keep their order. The second cancel answers 29, which shows that nothing of the handle was
// left.
TEST_F(LinkTest, CancelRemovesEveryRecordOfTheHandle) {
    QclChunkRecord* r = makeCop(link, 0x10, -1, 1000);
    enqueue(makeCop(link, 0x05, 1, 0));
    enqueue(r);
    insertCyclic(link, r);
    enqueue(makeCop(link, 0x10, 1, 0)); // the same handle once more
    enqueue(makeCop(link, 0x06, 1, 0));
    EXPECT_EQ(PDU_CancelComPrimitive(link, 0x10), 0u);
    EXPECT_EQ(queuedHandles(), (std::vector<uint32_t>{0x05, 0x06}));
    EXPECT_FALSE(isCopInCyclicList(link, 0x10));
    EXPECT_EQ(PDU_CancelComPrimitive(link, 0x10), 29u);
}

} // namespace
