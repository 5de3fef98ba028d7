// The set classes' defaults in the engine byte form, read back by the engine's own converters.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "SetTestKit.h"
#include "pducore/Records.h"
#include "pdusets/ComParamSetClasses.h"

namespace pdu {
namespace {

using Bytes = std::vector<uint8_t>;
using settest::LongItem;
using settest::U32Item;

// Builds a set and loads its defaults, which the constructor call alone is not relied on to do.
// The arguments go to the constructor; for the transport sets that is the limit on URID entries.
template <class Set, class... A> std::unique_ptr<Set> fresh(A... a) {
    auto s = std::make_unique<Set>(a...);
    s->resetToDefaults();
    return s;
}

// Gives the byte form of the whole set and checks that the mapping reports exactly the announced
// size. EXPECT is used because a gtest ASSERT cannot stand in a function that returns a value.
Bytes encode(const AComParamSet& s) {
    Bytes out(s.getByteSetSize());
    EXPECT_EQ(s.mapComParamsToArray(out.data(), uint32_t(out.size())), out.size());
    return out;
}

// There is no range check: ofs + n must not exceed b.size().
Bytes slice(const Bytes& b, size_t ofs, size_t n) {
    return Bytes(b.begin() + ofs, b.begin() + ofs + n);
}

// The engine takes the application and transport bytes as one block, application first: 113 + 46 =
// 159 bytes. Transport offsets therefore count from 113 here, but from 0 in the host buffers after
// the conversion.
TEST(SetClasses, Iso15765BlockFromDefaultsReadsBackOnTheEngine) {
    auto al = fresh<CCP_ISO15765_3>();
    auto tl = fresh<CCP_ISO15765_2>(AComParamSetTL::kNoLimit);
    Bytes block = encode(*al);
    const Bytes t = encode(*tl);
    block.insert(block.end(), t.begin(), t.end());
    ASSERT_EQ(block.size(), 159u);
    // Numbers travel most significant byte first, so these four bytes are the 0x028F5C28 that the
    // engine's reader returns below.
    EXPECT_EQ(slice(block, 113 + CP15765_2_OFS_STMINOVERRIDE, 4), (Bytes{0x02, 0x8F, 0x5C, 0x28}));
    Bytes tp{0x3E, 0x80};
    // The field keeps its full room of 12 bytes, filled up with zeros, so only the separate length
    // byte tells that two of them count.
    tp.resize(12);
    EXPECT_EQ(slice(block, CP15765_3_OFS_TESTERPRESENTMESSAGE, 12), tp);
    EXPECT_EQ(block[CP15765_3_OFS_TESTERPRESENTMESSAGE_LEN], 2);

    // The converter splits the block into one host buffer per layer, and the values are then read
    // with the engine's own field reader. A wrong offset or byte order on either side shows up
    // here.
    Bytes hostAl(CP15765_3_SIZE), hostTl(CP15765_2_SIZE);
    ASSERT_EQ(CPS_iAltlWireToHost(CPS_PROT_ISO15765, hostAl.data(), hostTl.data(), block.data(),
                                  uint32_t(block.size())),
              CPS_OK);
    uint32_t v = 0;
    ASSERT_EQ(CPS_iGetField(CPS_SET_ISO15765_2, hostTl.data(), CP15765_2_OFS_STMINOVERRIDE,
                            CP15765_2_WID_STMINOVERRIDE, &v),
              CPS_OK);
    EXPECT_EQ(v, 0x028F5C28u);
    ASSERT_EQ(
        CPS_iGetField(CPS_SET_ISO15765_2, hostTl.data(), CP15765_2_OFS_AS, CP15765_2_WID_AS, &v),
        CPS_OK);
    EXPECT_EQ(v, 10000u); // 1 s in 100 us
    ASSERT_EQ(CPS_iGetField(CPS_SET_ISO15765_3, hostAl.data(),
                            CP15765_3_OFS_TESTERPRESENTMESSAGE_LEN,
                            CP15765_3_WID_TESTERPRESENTMESSAGE_LEN, &v),
              CPS_OK);
    EXPECT_EQ(v, 2u);
}

// The default entry packs into 22 bytes: the response identifier 0xFFFFFFFE comes first, the
// request id 0x7E0 stands at bytes 6 to 9 and the response id 0x7E8 at bytes 12 to 15, each with
// the most significant byte first.
TEST(SetClasses, Iso15765DefaultUridRecord) {
    auto tl = fresh<CCP_ISO15765_2>(AComParamSetTL::kNoLimit);
    EXPECT_EQ(tl->getURIDTableSize(), 1u);
    EXPECT_EQ(tl->getURIDRecordSize(), 22u);
    Bytes rec(22);
    ASSERT_EQ(tl->mapURIDTable(rec.data(), uint32_t(rec.size())), 22u);
    EXPECT_EQ(rec, (Bytes{0xFF, 0xFF, 0xFF, 0xFE, 0x00, 0x05, 0x00, 0x00, 0x07, 0xE0, 0x00,
                          0x05, 0x00, 0x00, 0x07, 0xE8, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(SetClasses, CanPhysicalBaudrate) {
    auto pl = fresh<CCP_ISO11898>();
    const Bytes b = encode(*pl);
    ASSERT_EQ(b.size(), 11u);
    // 0x0007A120 is 500000, the default baud rate, placed right after a first single byte.
    EXPECT_EQ(slice(b, 1, 4), (Bytes{0x00, 0x07, 0xA1, 0x20}));
}

TEST(SetClasses, KLineEntryTakesTheRestFromTheSet) {
    auto tl = fresh<CCP_ISO14230_2>(AComParamSetTL::kNoLimit);
    U32Item ecu(70, 0x28);
    // The entry names just one ComParam. Its identifier 7 fills the first four bytes of the record
    // and the given 0x28 the fifth.
    PDU_ECU_UNIQUE_RESP_DATA entry{7, 1, &ecu.item};
    PDU_UNIQUE_RESP_ID_TABLE_ITEM table{PDU_IT_UNIQUE_RESP_ID_TABLE, 1, &entry};
    ASSERT_EQ(tl->setUniqueRespIdTable(&table), PDU_STATUS_NOERROR);
    Bytes rec(8);
    ASSERT_EQ(tl->mapURIDTable(rec.data(), 8), 8u);
    // id, then CP_EcuRespSourceAddress, CP_FuncRespFormatPriorityType, CP_FuncRespTargetAddr,
    // CP_PhysRespFormatPriorityType (the last three the set's defaults)
    EXPECT_EQ(rec, (Bytes{0x00, 0x00, 0x00, 0x07, 0x28, 0xC0, 0xF1, 0x80}));
}

TEST(SetClasses, MonitoringCollectTimeoutAndFilterIds) {
    auto tl = fresh<CCP_MONITORING>();
    LongItem ids(166, {0x100, 0x200, 0x7E8}, 100);
    ASSERT_EQ(tl->setComParamEx(&ids.item, nullptr), PDU_STATUS_NOERROR);
    const Bytes b = encode(*tl);
    ASSERT_EQ(b.size(), 418u);
    // 0x000003E8 is 1000.
    EXPECT_EQ(slice(b, 4, 4), (Bytes{0x00, 0x00, 0x03, 0xE8}));
    EXPECT_EQ(b[CPMON_OFS_SETCANFILTERIDS_LEN], 3);
    // The three filter ids take four bytes each, 12 in all, and the rest of the 400 bytes (room
    // for 100 ids) stays zero. The length field counts ids, not bytes, hence 3.
    Bytes f{0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 7, 0xE8};
    f.resize(400);
    EXPECT_EQ(slice(b, CPMON_OFS_SETCANFILTERIDS, 400), f);
}

TEST(SetClasses, ReadbackSkipsComParamsTheSetLacks) {
    // The TP 2.0 application layout serves both KWP2000 classes; read a block into a set and
    // change one value on the "engine" side first.
    auto al = fresh<CCP_ISO15765_3>();
    Bytes b = encode(*al);
    b[CP15765_3_OFS_TESTERPRESENTMESSAGE] = 0x10;
    // This set shares the 113-byte layout but holds 36 ComParams where the ISO15765_3 set holds
    // 38. Reading the block must succeed, pass over the values it has no place for and not add
    // them.
    auto obd = fresh<CCP_ISO15031_5_CAN>(); // holds no CP_ModifyTiming
    ASSERT_TRUE(obd->mapArrayToComParams(b.data(), uint32_t(b.size())));
    uint8_t tp[12];
    uint32_t len = sizeof tp;
    ASSERT_EQ(obd->getByteField(36, tp, &len), PDU_STATUS_NOERROR);
    EXPECT_EQ(Bytes(tp, tp + len), (Bytes{0x10, 0x80}));
    EXPECT_FALSE(obd->holds(11));
}

// The expected item count and byte size of one class. A function pointer keeps the row copyable,
// as testing::Values needs; a ready-made unique_ptr would not.
struct ClassRow {
    const char* name;
    std::unique_ptr<AComParamSet> (*make)();
    uint32_t items;
    uint32_t size;
};

// For the classes whose constructor takes no argument.
template <class S> std::unique_ptr<AComParamSet> makeApp() {
    return fresh<S>();
}
// For the classes that take a limit on URID entries; kNoLimit keeps that limit out of the
// comparison.
template <class S> std::unique_ptr<AComParamSet> makeTl() {
    return fresh<S>(AComParamSetTL::kNoLimit);
}

class SetClassTable : public testing::TestWithParam<ClassRow> {};

TEST_P(SetClassTable, ItemCountAndLayoutSize) {
    auto s = GetParam().make();
    EXPECT_EQ(s->itemCount(), GetParam().items);
    EXPECT_EQ(s->getByteSetSize(), GetParam().size);
    // A clone carries the same values and byte form.
    std::unique_ptr<AComParamSet> c(s->clone());
    EXPECT_EQ(c->itemCount(), s->itemCount());
    // A set of size 0 has no byte form to compare, so its clone is checked by item count only.
    if (GetParam().size) {
        EXPECT_EQ(encode(*c), encode(*s));
    }
}

// Item count and byte size are independent: related classes share one layout while holding
// different numbers of ComParams, as the two 113-byte sets with 38 and 36 items show. The name
// column becomes part of the test name and must be unique.
INSTANTIATE_TEST_SUITE_P(
    AllClasses, SetClassTable,
    testing::Values(ClassRow{"ISO15765_2", makeTl<CCP_ISO15765_2>, 30, 46},
                    ClassRow{"ISO15765_4", makeTl<CCP_ISO15765_4>, 30, 46},
                    ClassRow{"ISO15765_3", makeApp<CCP_ISO15765_3>, 38, 113},
                    ClassRow{"ISO15031_5_CAN", makeApp<CCP_ISO15031_5_CAN>, 36, 113},
                    ClassRow{"ISO14230_3", makeApp<CCP_ISO14230_3>, 35, 113},
                    ClassRow{"ZW2000_3", makeApp<CCP_ZW2000_3>, 35, 113},
                    ClassRow{"ISO14230_2", makeTl<CCP_ISO14230_2>, 39, 91},
                    ClassRow{"ZW2000_2", makeTl<CCP_ZW2000_2>, 39, 91},
                    ClassRow{"ISO14230_1", makeApp<CCP_ISO14230_1>, 4, 7},
                    ClassRow{"ISO11898", makeApp<CCP_ISO11898>, 7, 11},
                    ClassRow{"ISO11898_RAW_3", makeApp<CCP_ISO11898_RAW_3>, 16, 22},
                    ClassRow{"ISO11898_RAW_2", makeTl<CCP_ISO11898_RAW_2>, 9, 7},
                    ClassRow{"ZW2000_TP20_2", makeTl<CCP_ZW2000_TP20_2>, 36, 90},
                    ClassRow{"ZW2000_TP16_2", makeTl<CCP_ZW2000_TP16_2>, 49, 109},
                    ClassRow{"ZW2000_TP16_3", makeApp<CCP_ZW2000_TP16_3>, 27, 100},
                    ClassRow{"ZW2000_TP20_3", makeApp<CCP_ZW2000_TP20_3>, 27, 100},
                    ClassRow{"KW1281_3", makeApp<CCP_KW1281_3>, 21, 60},
                    ClassRow{"KW1281_2", makeTl<CCP_KW1281_2>, 14, 41},
                    ClassRow{"MONITORING", makeTl<CCP_MONITORING>, 5, 418},
                    ClassRow{"DGR", makeTl<CCP_DGR>, 0, 0},
                    ClassRow{"ISO14229_5", makeApp<CCP_ISO14229_5>, 25, 0},
                    ClassRow{"ISO13400_2", makeTl<CCP_ISO13400_2>, 14, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The limit of 5 passed in has no effect: the set reports room for 0 entries, yet always maps one
// record under the identifier 0xFFFFFFFE.
TEST(SetClasses, Tp20HasOneFixedRecordFromItsOwnComParams) {
    auto tl = fresh<CCP_ZW2000_TP20_2>(5u);
    EXPECT_EQ(tl->getMaxURIDEntries(), 0u);
    EXPECT_EQ(tl->getURIDTableSize(), 1u);
    Bytes rec(22);
    ASSERT_EQ(tl->mapURIDTable(rec.data(), 22), 22u);
    EXPECT_EQ(slice(rec, 0, 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFE}));
    PDU_UNIQUE_RESP_ID_TABLE_ITEM* t = nullptr;
    ASSERT_EQ(tl->getUniqueRespIdTable(&t), PDU_STATUS_NOERROR);
    ASSERT_NE(t, nullptr);
    // In the API form the fixed record shows up as one entry without any ComParams. The table is a
    // record owned by the caller, so it is freed by its item type.
    EXPECT_EQ(t->NumEntries, 1u);
    EXPECT_EQ(t->pUniqueData[0].UniqueRespIdentifier, 0xFFFFFFFEu);
    EXPECT_EQ(t->pUniqueData[0].NumParamItems, 0u);
    freeRecord(PDU_IT_UNIQUE_RESP_ID_TABLE, t);
    // With both marks down, the single write that follows must raise the URID mark on its own.
    tl->clearChanges();
    tl->clearURIDTableChanged();
    U32Item bs(148, 7); // CPM_ZWTP_BlockSize
    bool changed = false;
    ASSERT_EQ(tl->setComParamEx(&bs.item, &changed), PDU_STATUS_NOERROR);
    EXPECT_TRUE(changed);
    EXPECT_TRUE(tl->isURIDTableChanged()); // its record is made of its own ComParams
}

TEST(SetClasses, DriveControlNeverReportsAChange) {
    auto s = fresh<CCP_DGR>();
    EXPECT_TRUE(s->hasLayerChanged()); // a new set is sent whole once
    // Whatever the name suggests, this call leaves the set reporting no layer change, so it ends
    // the initial state in which everything is to be sent.
    s->setLayerHasChanged();
    EXPECT_FALSE(s->hasLayerChanged());
    EXPECT_FALSE(s->isURIDTableChanged());
    EXPECT_EQ(s->getURIDTableSize(), 1u);
    // Even a null table is accepted here, where the ISO15765_2 set would check its contents.
    EXPECT_EQ(s->setUniqueRespIdTable(nullptr), PDU_STATUS_NOERROR);
}

// The request for a table fails and leaves the pointer null, so the caller has nothing to free;
// the byte form likewise reports 0 bytes written.
TEST(SetClasses, MonitoringHasNoUridTable) {
    auto s = fresh<CCP_MONITORING>();
    PDU_UNIQUE_RESP_ID_TABLE_ITEM* t = nullptr;
    EXPECT_EQ(s->getUniqueRespIdTable(&t), PDU_ERR_FCT_FAILED);
    EXPECT_EQ(t, nullptr);
    uint8_t b[22];
    EXPECT_EQ(s->mapURIDTable(b, sizeof b), 0u);
}

// This URID table exists only in the API form: one entry with ComParams 205 and 206. Mapping it to
// bytes gives 0, in line with the layout size 0 of the class.
TEST(SetClasses, DoIpDefaultUridTableHoldsItsTwoUniqueIds) {
    auto s = fresh<CCP_ISO13400_2>(AComParamSetTL::kNoLimit);
    ASSERT_NE(s->uridTable(), nullptr);
    ASSERT_EQ(s->uridTable()->NumEntries, 1u);
    const auto& e = s->uridTable()->pUniqueData[0];
    ASSERT_EQ(e.NumParamItems, 2u);
    EXPECT_EQ(e.pParams[0].ComParamId, 205u);
    EXPECT_EQ(e.pParams[1].ComParamId, 206u);
    uint8_t b[22];
    EXPECT_EQ(s->mapURIDTable(b, sizeof b), 0u);
}

} // namespace
} // namespace pdu

namespace pdu {
namespace {

// A derived class may replace default values but must keep the position of each ComParam: CP_Ar is
// 25000 and CP_RequestAddrMode 2 here, while CP_BlockSize stays at the base's 0.
TEST(SetClasses, DerivedClassKeepsTheBaseOrderWithItsOwnValues) {
    auto obd = fresh<CCP_ISO15765_4>(AComParamSetTL::kNoLimit);
    auto uds = fresh<CCP_ISO15765_2>(AComParamSetTL::kNoLimit);
    uint32_t v = 0;
    EXPECT_EQ(obd->getUNUM32(45, &v), PDU_STATUS_NOERROR); // CP_Ar
    EXPECT_EQ(v, 25000u);
    EXPECT_EQ(obd->getUNUM32(105, &v), PDU_STATUS_NOERROR); // CP_RequestAddrMode
    EXPECT_EQ(v, 2u);
    EXPECT_EQ(obd->getUNUM32(47, &v), PDU_STATUS_NOERROR); // CP_BlockSize, from the base
    EXPECT_EQ(v, 0u);
    // Items are compared by their distance from the item of id 45, since the addresses themselves
    // differ between two sets. Equal distances mean equal positions in both item arrays.
    for (uint32_t id : {45u, 61u, 107u})
        EXPECT_EQ(obd->item(id) - obd->item(45), uds->item(id) - uds->item(45));
}

} // namespace
} // namespace pdu
