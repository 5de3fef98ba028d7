/*
 * Checks the static ComParam table that the sets take their definitions from, and the lookups
 * built on it. One test walks every row for the rules that hold throughout, a parameterised one
 * compares chosen rows field by field, and the last covers lookups by name and id that must find
 * nothing. The central rule is that a row's index equals its ComParam id, so rows cannot be
 * reordered or removed without breaking lookup by id.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "pducomparams/ComParamTable.h"

using namespace pdu;

TEST(ComParamTable, RowsAreIndexedByTheirIdAndNamesAreUnique) {
    std::set<std::string> names;
    for (uint32_t id = 0; id < kNumComParams; ++id) {
        const ComParamDefinition& d = ComParamTable[id];
        EXPECT_EQ(d.item.ComParamId, id);
        EXPECT_EQ(d.item.ItemType, PDU_IT_PARAM);
        EXPECT_EQ(d.item.pComParamData, nullptr);
        // insert reports false for a name already in the set; a duplicate would make the lookup by
        // name ambiguous.
        EXPECT_TRUE(names.insert(d.name).second) << d.name;
        EXPECT_LE(d.minimum, d.maximum) << d.name;
        // Row 0 is a placeholder with layer 0 and an undefined type, so the layer range of 1 to 3
        // starts with row 1.
        if (id > 0) {
            EXPECT_GE(d.layer, 1u);
            EXPECT_LE(d.layer, 3u);
        }
    }
    EXPECT_STREQ(ComParamTable[0].name, "COM_PARAM_ID_MIN");
    EXPECT_EQ(ComParamTable[0].item.ComParamDataType, PDU_PT_UNDEFINED);
    EXPECT_EQ(ComParamTable[0].layer, 0u);
}

struct RowCase {
    uint32_t id;
    const char* name;
    uint32_t min, max, layer;
    T_PDU_PT type;
    T_PDU_PC cls;
};

class ComParamRow : public testing::TestWithParam<RowCase> {};

TEST_P(ComParamRow, HoldsItsDefinition) {
    const RowCase& c = GetParam();
    const ComParamDefinition* d = comParamDefinition(c.id);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->name, c.name);
    EXPECT_EQ(d->minimum, c.min);
    EXPECT_EQ(d->maximum, c.max);
    EXPECT_EQ(d->layer, c.layer);
    EXPECT_EQ(d->item.ComParamDataType, c.type);
    EXPECT_EQ(d->item.ComParamClass, c.cls);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ComParamRow,
    testing::Values(
        RowCase{1, "CP_CanTransmissionTime", 0, 0xFFFFFFFF, 1, PDU_PT_UNUM32, PDU_PC_TIMING},
        RowCase{3, "CP_ChangeSpeedMessage", 0, 255, 1, PDU_PT_BYTEFIELD, PDU_PC_COM},
        RowCase{10, "CP_MessageIndicationRate", 1, 0xFFFFFFFF, 1, PDU_PT_UNUM32, PDU_PC_TIMING},
        RowCase{28, "CP_SessionTimingOverride", 0, 0, 1, PDU_PT_STRUCTFIELD, PDU_PC_TIMING},
        RowCase{64, "CP_CanRespUSDTId", 0, 0xFFFFFFFF, 2, PDU_PT_UNUM32, PDU_PC_UNIQUE_ID},
        RowCase{105, "CP_RequestAddrMode", 1, 2, 2, PDU_PT_UNUM32, PDU_PC_COM},
        RowCase{106, "CP_StMin", 0, 249, 2, PDU_PT_UNUM32, PDU_PC_TIMING},
        RowCase{128, "CP_CanBaudrateRecord", 0, 0xFFFFFFFF, 3, PDU_PT_LONGFIELD, PDU_PC_BUSTYPE},
        RowCase{180, "CPM_ZW1281_P1Slow", 1000, 2500000, 2, PDU_PT_UNUM32, PDU_PC_TIMING},
        RowCase{207, "CP_DoIPLogicalFunctionalAddress", 58368, 61439, 2, PDU_PT_UNUM32, PDU_PC_COM},
        RowCase{217, "CP_RawCanSequenceHandling", 0, 1, 1, PDU_PT_UNUM32, PDU_PC_COM}));

// Failed lookups differ by function: the id lookup gives PDU_ID_UNDEF, also for null, comParamName
// gives an empty string and comParamDefinition a null pointer. Row 0 has a name but must not be
// found by it.
TEST(ComParamTable, LooksUpNamesCaseSensitivelyAndNeverRowZero) {
    EXPECT_EQ(comParamIdOfName("CP_RequestAddrMode"), 105u);
    EXPECT_EQ(comParamIdOfName("cp_requestaddrmode"), PDU_ID_UNDEF);
    EXPECT_EQ(comParamIdOfName("COM_PARAM_ID_MIN"), PDU_ID_UNDEF);
    EXPECT_EQ(comParamIdOfName(nullptr), PDU_ID_UNDEF);
    EXPECT_STREQ(comParamName(218), "");
    EXPECT_EQ(comParamDefinition(218), nullptr);
}
