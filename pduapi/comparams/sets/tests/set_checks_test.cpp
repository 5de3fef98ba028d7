// Checks, change tracking and URID rules of the set base.
#include <gtest/gtest.h>

#include <memory>

#include "SetTestKit.h"
#include "pducore/Records.h"
#include "pdusets/ComParamSetClasses.h"

namespace pdu {
namespace {

using settest::ByteItem;
using settest::U32Item;

// These are ComParam ids. CCP_ISO15765_2 holds kStMin, kRequestAddrMode, kBlockSize, kPhysReqId
// and kRespUSDTId. It does not hold kP2Max, which the tests use as a valid id that the set lacks.
// kFuncAddr is tried on CCP_ISO13400_2 and kTesterPresentMessage on CCP_ISO15765_3.
constexpr uint32_t kStMin = 106, kRequestAddrMode = 105, kFuncAddr = 207, kBlockSize = 47;
constexpr uint32_t kPhysReqId = 61, kRespUSDTId = 64, kP2Max = 12, kTesterPresentMessage = 36;

// Gives each test a transport set at its defaults with both change marks down, so a mark seen
// later comes from the test itself. The argument 2 is the limit on URID entries that
// UridTooManyEntriesIsRefusedFirst exceeds.
class SetChecks : public settest::LoggedTest {
  protected:
    void SetUp() override {
        LoggedTest::SetUp();
        tl = std::make_unique<CCP_ISO15765_2>(2u);
        tl->resetToDefaults();
        // Both marks are cleared last, so that nothing raised by construction or by loading the
        // defaults is left over.
        tl->clearChanges();
        tl->clearURIDTableChanged();
    }
    std::unique_ptr<CCP_ISO15765_2> tl;
};

struct RangeRow {
    uint32_t id;
    uint32_t value;
    T_PDU_ERROR result;
};

// Combines the log capture of SetChecks with one RangeRow per run. ScalarBounds builds its own
// set, because the row decides the class; the fixture's tl is not used there.
class RangeTable : public SetChecks, public testing::WithParamInterface<RangeRow> {};

TEST_P(RangeTable, ScalarBounds) {
    const RangeRow r = GetParam();
    std::unique_ptr<AComParamSet> s;
    // The functional address is tried on the ISO13400_2 set, the other ids of the table on the
    // ISO15765_2 set.
    if (r.id == kFuncAddr)
        s = std::make_unique<CCP_ISO13400_2>();
    else
        s = std::make_unique<CCP_ISO15765_2>();
    s->resetToDefaults();
    U32Item item(r.id, r.value);
    EXPECT_EQ(s->setComParamEx(&item.item, nullptr), r.result);
    const std::string log = logText();
    // A refused CP_StMin writes a line of its own with the received value, in addition to the
    // general line checked further down.
    if (r.id == kStMin && r.result != PDU_STATUS_NOERROR) {
        char want[32];
        std::snprintf(want, sizeof want, "(received value=0x%X)", r.value);
        const size_t at = log.find(want);
        ASSERT_NE(at, std::string::npos) << log;
        // Cuts out the log line up to and including the bracket at `at`. On the first line of the
        // log rfind gives npos; npos + 1 wraps to 0 and at - npos to at + 1, so the cut still
        // starts at the beginning of the text.
        const std::string line = log.substr(log.rfind('\n', at) + 1, at - log.rfind('\n', at));
        EXPECT_NE(line.find("ERROR   "), std::string::npos) << line;
        EXPECT_NE(line.find("Received invalid value for CP_ST_MIN (i.e. between 0x7F and 0xF1 "
                            "or > 0xF9)"),
                  std::string::npos);
    }
    if (r.result != PDU_STATUS_NOERROR) {
        EXPECT_NE(log.find("AComParamSet::setComParam else 1 --> PDU_ERR_INVALID_PARAMETERS "
                           "ComParam id (" +
                           std::to_string(r.id) + ")"),
                  std::string::npos);
    }
}

// The rows sit on both sides of each limit. CP_StMin has a gap inside its table range of 0 to 249:
// 0x80 and 0xF0 lie within that range and must still be refused, while 0xFA (250) is already above
// it. The functional address accepts 58368 to 61439, both ends included.
INSTANTIATE_TEST_SUITE_P(Bounds, RangeTable,
                         testing::Values(RangeRow{kStMin, 0x7F, PDU_STATUS_NOERROR},
                                         RangeRow{kStMin, 0xF1, PDU_STATUS_NOERROR},
                                         RangeRow{kStMin, 0xF9, PDU_STATUS_NOERROR},
                                         RangeRow{kStMin, 0x80, PDU_ERR_INVALID_PARAMETERS},
                                         RangeRow{kStMin, 0xF0, PDU_ERR_INVALID_PARAMETERS},
                                         RangeRow{kStMin, 0xFA, PDU_ERR_INVALID_PARAMETERS},
                                         RangeRow{kRequestAddrMode, 0, PDU_ERR_INVALID_PARAMETERS},
                                         RangeRow{kRequestAddrMode, 2, PDU_STATUS_NOERROR},
                                         RangeRow{kFuncAddr, 58367, PDU_ERR_INVALID_PARAMETERS},
                                         RangeRow{kFuncAddr, 58368, PDU_STATUS_NOERROR},
                                         RangeRow{kFuncAddr, 61439, PDU_STATUS_NOERROR},
                                         RangeRow{kFuncAddr, 61440, PDU_ERR_INVALID_PARAMETERS}));

// Each call gets one step further through the checks: null item, id beyond the table, id not held
// by the set, class not allowed, wrong data type. The log must show the five lines in that same
// order.
TEST_F(SetChecks, SetComParamOrderOfChecksAndTheirLines) {
    EXPECT_EQ(tl->setComParamEx(nullptr, nullptr), PDU_ERR_INVALID_PARAMETERS);
    U32Item bad(kBlockSize, 1);
    // Row 217 is the last one of the ComParam table, so 218 is the first id outside it.
    bad.item.ComParamId = 218;
    EXPECT_EQ(tl->setComParamEx(&bad.item, nullptr), PDU_ERR_INVALID_PARAMETERS);
    U32Item notHeld(kP2Max, 1);
    bool changed = true;
    EXPECT_EQ(tl->setComParamEx(&notHeld.item, &changed), PDU_ERR_INVALID_PARAMETERS);
    EXPECT_TRUE(changed); // untouched before the id is known
    // The set holds this id, but its class is unique id, which setComParamEx refuses with a
    // different error than an id that is not held. By now the change flag has been written, so it
    // goes from true to false.
    U32Item unique(kPhysReqId, 0x700);
    EXPECT_EQ(tl->setComParamEx(&unique.item, &changed), PDU_ERR_COMPARAM_NOT_SUPPORTED);
    EXPECT_FALSE(changed);
    U32Item wrongType(kBlockSize, 1);
    wrongType.item.ComParamDataType = PDU_PT_UNUM16;
    EXPECT_EQ(tl->setComParamEx(&wrongType.item, nullptr), PDU_ERR_INVALID_PARAMETERS);
    // With the class check off a unique-id ComParam is stored.
    EXPECT_EQ(tl->setComParam(&unique.item, &changed, false), PDU_STATUS_NOERROR);
    EXPECT_TRUE(changed);
    const std::string log = logText();
    const char* lines[] = {
        "AComParamSet::setComParam pParamItem == NULL --> PDU_ERR_INVALID_PARAMETERS",
        "AComParamSet::SetComParam ComParamId >= NUMBER_OF_COMPARAMS --> "
        "PDU_ERR_INVALID_PARAMETERS",
        "AComParamSet::setComParam iIndex[pParamItem->ComParamId] == INVALID_COMPARAM --> "
        "PDU_ERR_INVALID_PARAMETERS",
        "AComParamSet::setComParam else --> PDU_ERR_COMPARAM_NOT_SUPPORTED",
        "AComParamSet::setComParam else 2 --> PDU_ERR_INVALID_PARAMETERS"};
    size_t at = 0;
    // Each search starts where the previous line was found, so a line that is present but logged
    // too early fails the test as well.
    for (const char* l : lines) {
        at = log.find(l, at);
        ASSERT_NE(at, std::string::npos) << l;
    }
}

TEST_F(SetChecks, ChangeTrackingOncePerIdAndNotForTheSameValue) {
    // 0 is already the default block size, so this write succeeds but must count as no change.
    U32Item same(kBlockSize, 0);
    bool changed = true;
    EXPECT_EQ(tl->setComParamEx(&same.item, &changed), PDU_STATUS_NOERROR);
    EXPECT_FALSE(changed);
    EXPECT_FALSE(tl->hasLayerChanged());
    EXPECT_TRUE(tl->changedIds().empty());
    // Two different values for one id: the second write changes the value again but must not list
    // the id a second time.
    U32Item a(kBlockSize, 8), b(kBlockSize, 9);
    EXPECT_EQ(tl->setComParamEx(&a.item, &changed), PDU_STATUS_NOERROR);
    EXPECT_TRUE(changed);
    EXPECT_EQ(tl->setComParamEx(&b.item, &changed), PDU_STATUS_NOERROR);
    EXPECT_EQ(tl->changedIds(), std::vector<uint32_t>{kBlockSize});
    EXPECT_TRUE(tl->hasLayerChanged());
    uint32_t v = 0;
    EXPECT_EQ(tl->getUNUM32(kBlockSize, &v), PDU_STATUS_NOERROR);
    EXPECT_EQ(v, 9u);
    // A clone keeps the list.
    std::unique_ptr<AComParamSet> c(tl->clone());
    EXPECT_TRUE(c->isComParamChanged(kBlockSize));
    EXPECT_TRUE(c->hasLayerChanged());
}

// A field is checked against its room and for a data pointer before it is stored, and a read is
// checked against the caller's buffer.
TEST_F(SetChecks, FieldsThatOverrunTheirRoomAreRefused) {
    auto al = std::make_unique<CCP_ISO15765_3>();
    al->resetToDefaults();
    ByteItem tooLong(kTesterPresentMessage, {0x3E, 0x00});
    tooLong.field.ParamActLen = 13; // room is 12
    EXPECT_EQ(al->setComParamEx(&tooLong.item, nullptr), PDU_ERR_INVALID_PARAMETERS);
    // The length still says one byte although there is no data to copy.
    ByteItem missing(kTesterPresentMessage, {0x3E});
    missing.field.pDataArray = nullptr;
    EXPECT_EQ(al->setComParamEx(&missing.item, nullptr), PDU_ERR_INVALID_PARAMETERS);
    ByteItem ok(kTesterPresentMessage, {0x3E, 0x01});
    EXPECT_EQ(al->setComParamEx(&ok.item, nullptr), PDU_STATUS_NOERROR);
    // The stored message has two bytes and the buffer room for one. The read must fail and leave
    // len at 1 instead of reporting the length needed.
    uint8_t buf[1];
    uint32_t len = 1;
    EXPECT_EQ(al->getByteField(kTesterPresentMessage, buf, &len), PDU_ERR_INVALID_PARAMETERS);
    EXPECT_EQ(len, 1u);
}

// The Ex form refuses a unique-id ComParam even though the set holds it; passing false to
// getComParam switches that class check off.
TEST_F(SetChecks, GetComParamReturnsADeepCopy) {
    PDU_PARAM_ITEM* out = nullptr;
    EXPECT_EQ(tl->getComParamEx(kPhysReqId, &out), PDU_ERR_COMPARAM_NOT_SUPPORTED);
    EXPECT_EQ(tl->getComParamEx(kP2Max, &out), PDU_ERR_INVALID_PARAMETERS);
    ASSERT_EQ(tl->getComParam(kPhysReqId, &out, false), PDU_STATUS_NOERROR);
    // The copy must have its own data block, since sharing the set's would let the freeRecord
    // below release memory that the set still uses.
    EXPECT_NE(out->pComParamData, tl->item(kPhysReqId)->pComParamData);
    EXPECT_EQ(*static_cast<uint32_t*>(out->pComParamData), 2016u);
    freeRecord(PDU_IT_PARAM, out);
}

// One URID entry together with the storage it points to: data refers to plain, and each plain item
// refers to a value in items. Do not copy an Entry, since the copy's pointers would still lead
// into the original.
struct Entry {
    std::vector<U32Item> items;
    std::vector<PDU_PARAM_ITEM> plain;
    PDU_ECU_UNIQUE_RESP_DATA data;
    Entry(uint32_t id, std::vector<U32Item> i) : items(std::move(i)) {
        for (auto& x : items)
            plain.push_back(x.item);
        // The pointers are set only once items has its final contents, because a vector that grows
        // moves its elements and would leave them dangling.
        for (size_t k = 0; k < items.size(); ++k)
            plain[k].pComParamData = &items[k].value;
        data = {id, uint32_t(plain.size()), plain.data()};
    }
};

// The table only borrows the entries of `e`, so the vector must outlive it and must not grow while
// the table is in use.
PDU_UNIQUE_RESP_ID_TABLE_ITEM tableOf(std::vector<PDU_ECU_UNIQUE_RESP_DATA>& e) {
    return {PDU_IT_UNIQUE_RESP_ID_TABLE, uint32_t(e.size()), e.data()};
}

// Three entries against the limit of two. The class error of the entries would give
// PDU_ERR_COMPARAM_NOT_SUPPORTED, so the result shows that the count was checked first.
TEST_F(SetChecks, UridTooManyEntriesIsRefusedFirst) {
    Entry bad(1, {U32Item(kBlockSize, 1)}); // would fail with 0x63 if looked at
    std::vector<PDU_ECU_UNIQUE_RESP_DATA> e{bad.data, bad.data, bad.data};
    auto t = tableOf(e);
    EXPECT_EQ(tl->setUniqueRespIdTable(&t), PDU_ERR_INVALID_PARAMETERS);
    EXPECT_NE(logText().find("Invalid URID table format"), std::string::npos);
}

// A ComParam that the set does not hold is logged and left out, and the rest of the entry still
// counts. One of the wrong class makes the whole table fail.
TEST_F(SetChecks, UridUnknownIdSkippedClassThreeRefusedOldTableKept) {
    Entry first(1, {U32Item(kRespUSDTId, 0x7E9), U32Item(kP2Max, 5)}); // P2Max not held
    std::vector<PDU_ECU_UNIQUE_RESP_DATA> e{first.data};
    auto t = tableOf(e);
    ASSERT_EQ(tl->setUniqueRespIdTable(&t), PDU_STATUS_NOERROR);
    EXPECT_TRUE(tl->isURIDTableChanged());
    tl->clearURIDTableChanged();
    ASSERT_EQ(tl->setUniqueRespIdTable(&t), PDU_STATUS_NOERROR);
    EXPECT_FALSE(tl->isURIDTableChanged()); // the same table again

    Entry comClass(2, {U32Item(kBlockSize, 1)});
    // The first entry is valid and the second is not. A table stored entry by entry would leave a
    // partial result, so the size, the value and the change mark are all checked against the old
    // table.
    std::vector<PDU_ECU_UNIQUE_RESP_DATA> e2{first.data, comClass.data};
    auto t2 = tableOf(e2);
    EXPECT_EQ(tl->setUniqueRespIdTable(&t2), PDU_ERR_COMPARAM_NOT_SUPPORTED);
    EXPECT_EQ(tl->getURIDTableSize(), 1u);
    uint32_t v = 0;
    EXPECT_EQ(tl->getURIDComParamUNUM32(0, kRespUSDTId, &v), PDU_STATUS_NOERROR);
    EXPECT_EQ(v, 0x7E9u);
    EXPECT_FALSE(tl->isURIDTableChanged());
    const std::string log = logText();
    EXPECT_NE(log.find("Invalid ComParamID (12) for URID table"), std::string::npos);
    EXPECT_NE(log.find("Invalid ComParam class (TableItem=2, ComParam=CP_BlockSize (47), "
                       "Class=0x03)"),
              std::string::npos);
}

// The entry announces three items but has no array; it must be refused before the items are read.
TEST_F(SetChecks, UridEntryWithoutItsItemsIsRefused) {
    PDU_ECU_UNIQUE_RESP_DATA e{1, 3, nullptr};
    PDU_UNIQUE_RESP_ID_TABLE_ITEM t{PDU_IT_UNIQUE_RESP_ID_TABLE, 1, &e};
    EXPECT_EQ(tl->setUniqueRespIdTable(&t), PDU_ERR_INVALID_PARAMETERS);
    EXPECT_EQ(tl->getURIDTableSize(), 1u); // the default table stays
}

// Two ECUs answering with 0x7E8 cannot be told apart by that id, yet the table is taken and only a
// log line points it out.
TEST_F(SetChecks, DuplicateResponseIdsWarnButAreAccepted) {
    Entry a(1, {U32Item(kRespUSDTId, 0x7E8)}), b(2, {U32Item(kRespUSDTId, 0x7E8)});
    std::vector<PDU_ECU_UNIQUE_RESP_DATA> e{a.data, b.data};
    auto t = tableOf(e);
    EXPECT_EQ(tl->setUniqueRespIdTable(&t), PDU_STATUS_NOERROR);
    EXPECT_NE(logText().find("Duplicate response Id's found in URID table"), std::string::npos);
}

// Both sets start from the same defaults and differ only in the block size, 0 against 4. So
// exactly that id is listed as changed, and the equal URID tables leave their mark down.
TEST_F(SetChecks, AssignCopiesValuesAndTracksChanges) {
    CCP_ISO15765_2 other(2u);
    other.resetToDefaults();
    U32Item bs(kBlockSize, 4);
    ASSERT_EQ(other.setComParamEx(&bs.item, nullptr), PDU_STATUS_NOERROR);
    EXPECT_TRUE(tl->assignWithURIDTable(other));
    EXPECT_EQ(tl->changedIds(), std::vector<uint32_t>{kBlockSize});
    EXPECT_FALSE(tl->isURIDTableChanged());
}

} // namespace
} // namespace pdu
