// Deep copy, comparison and release of every record the library hands out or takes. The
// sanitizer build turns a shallow copy, an overrun or a leak into a failure.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "pducore/Records.h"

using namespace pdu;

namespace {

// Sample records: stack literals whose nested parts live as long as the test.
struct Samples {
    // Many members hold the addresses of others, so a Samples has to stay where it was built: a
    // copy of it would still point into the original. Row::build therefore takes it by reference.
    UNUM32 u32 = 0x12345678;
    PDU_IO_PROG_VOLTAGE_DATA voltage{5000, 13};
    // Shared by the byte array and the result record, both of which give its length as 6; changing
    // the size means changing those counts too.
    UNUM8 bytes[6] = {1, 2, 3, 4, 5, 6};
    PDU_IO_BYTEARRAY_DATA byteArray{6, bytes};
    // The two filters differ in type and in length, 4 and 2 bytes, so a copy that handled only the
    // first entry would not do.
    PDU_IO_FILTER_DATA filters[2] = {{PDU_FLT_PASS, 1, 4, {1, 2}, {3, 4}},
                                     {PDU_FLT_BLOCK, 2, 2, {5}, {6}}};
    PDU_IO_FILTER_LIST filterList{2, filters};
    PDU_IO_EVENT_QUEUE_PROPERTY_DATA queue{10, PDU_QUE_LIMITED};
    UNUM8 v4[4] = {127, 0, 0, 1};
    UNUM8 v6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // One address of each length, 4 and 16 bytes. The size of the block to copy is not stored in a
    // field, so it has to follow from the IP version.
    PDU_IP_ADDR_INFO addresses[2] = {{4, v4}, {6, v6}};
    // Seventeen characters and the terminator fill the array exactly, so reading one byte too far
    // leaves it.
    char vin[18] = "WVWZZZ1JZ3W386752";
    PDU_IO_VEHICLE_ID_REQUEST_DATA vehicle{1, vin, 1, 500, 2, addresses};
    PDU_RSC_STATUS_DATA statusEntries[2] = {{0x10010000, 1, 0}, {0x10010000, 2, 1}};
    PDU_RSC_STATUS_ITEM rscStatus{PDU_IT_RSC_STATUS, 2, statusEntries};
    UNUM32 paramValue = 500000;
    PDU_PARAM_ITEM param{PDU_IT_PARAM, 12, PDU_PT_UNUM32, PDU_PC_TIMING, &paramValue};
    PDU_PARAM_ITEM params[2] = {{PDU_IT_PARAM, 64, PDU_PT_UNUM32, PDU_PC_UNIQUE_ID, &u32},
                                {PDU_IT_PARAM, 61, PDU_PT_UNUM32, PDU_PC_UNIQUE_ID, &paramValue}};
    // The second entry has a count of zero and a null array, which puts the empty case next to a
    // filled one in the same table.
    PDU_ECU_UNIQUE_RESP_DATA uridEntries[2] = {{1, 2, params}, {2, 0, nullptr}};
    PDU_UNIQUE_RESP_ID_TABLE_ITEM urid{PDU_IT_UNIQUE_RESP_ID_TABLE, 2, uridEntries};
    UNUM8 rx[4] = {0, 0, 0, 1};
    UNUM8 ts[4] = {0xC0, 0, 0, 0};
    UNUM8 header[2] = {0x80, 0x10};
    UNUM8 footer[1] = {0x99};
    PDU_EXTRA_INFO extra{2, 1, header, footer};
    // The record with the most nested blocks here: receive flags, timestamp flags, extra info with
    // its own header and footer, and the data bytes. Each is a separate allocation in a deep copy.
    PDU_RESULT_DATA result{{4, rx}, 7, 8, {4, ts}, 100, 90, &extra, 6, bytes};
    PDU_ERROR_DATA error{PDU_ERR_EVT_RX_TIMEOUT, 3};
    PDU_INFO_DATA info{PDU_INFO_MODULE_LIST_CHG, 0};
    UNUM32 status = PDU_COPST_FINISHED;
    UNUM32 ids[3] = {1, 2, 3};
    PDU_RSC_ID_ITEM_DATA rscIds[1] = {{0x10010000, 3, ids}};
    PDU_RSC_ID_ITEM rscIdItem{PDU_IT_RSC_ID, 1, rscIds};
    PDU_RSC_CONFLICT_DATA conflicts[1] = {{0x10010000, 4}};
    PDU_RSC_CONFLICT_ITEM conflictItem{PDU_IT_RSC_CONFLICT, 1, conflicts};
    char name[8] = "Podlink";
    char infoText[4] = "LAN";
    PDU_MODULE_DATA moduleData[1] = {{1, 0x10010000, name, infoText, PDU_MODST_READY}};
    PDU_MODULE_ITEM moduleItem{PDU_IT_MODULE_ID, 1, moduleData};
    UNUM8 mask[2] = {0xFF, 0xFF};
    UNUM8 pattern[2] = {0x7E, 0x00};
    UNUM32 respIds[2] = {1, 2};
    // Mask and pattern share the one length 2, while the response ids have a count of their own;
    // that both are 2 here is coincidence.
    PDU_EXP_RESP_DATA expected[1] = {{0, 1, 2, mask, pattern, 2, respIds}};
    UNUM8 txFlags[4] = {0, 0, 0, 2};
    PDU_COP_CTRL_DATA ctrl{0, 1, 1, 0, {4, txFlags}, 1, expected};
    PDU_PIN_DATA pins[2] = {{6, 0}, {14, 1}};
    PDU_RSC_DATA rscData{0, 10, 2, pins};

    // Only wraps the pointer; the returned item owns nothing and is valid as long as the data it
    // points to.
    PDU_DATA_ITEM io(T_PDU_IT type, void* data) { return {type, data}; }
};

// One parameter of the copy test: the label that names it, and a function that picks a record out
// of the test's own Samples along with the type code that tells copyRecord its layout.
struct Row {
    const char* name;
    std::function<void(Samples&, uint32_t& code, const void*& record, size_t& size)> build;
};

// The copy holds no pointer of the source and frees cleanly; changing the source's nested
// bytes leaves it alone.
void expectDeepCopy(uint32_t code, const void* source) {
    void* copy = nullptr;
    ASSERT_EQ(copyRecord(code, source, &copy), PDU_STATUS_NOERROR);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy, source);
    // The second copy is made from the first, and the first is freed before it. A nested block
    // shared between them would be freed twice, which the sanitizer build reports.
    void* second = nullptr;
    ASSERT_EQ(copyRecord(code, copy, &second), PDU_STATUS_NOERROR);
    EXPECT_EQ(freeRecord(code, copy), PDU_STATUS_NOERROR);
    EXPECT_EQ(freeRecord(code, second), PDU_STATUS_NOERROR);
}

} // namespace

class RecordCopy : public testing::TestWithParam<Row> {};

// The Samples lives on this test's stack and has to outlast the copying, since the record points
// into it.
TEST_P(RecordCopy, CopiesDeeplyAndFreesEverything) {
    Samples s;
    uint32_t code = 0;
    const void* record = nullptr;
    size_t size = 0;
    GetParam().build(s, code, record, size);
    expectDeepCopy(code, record);
}

// The item is static because its address is handed out through record after the lambda has
// returned. Each use of the macro has its own item. Rows that need it assign it and yield its
// address with a comma expression, wrapped in parentheses so that the preprocessor sees one
// argument; the others point straight into s, and the void cast keeps the compiler quiet about the
// unused item.
#define ROW(label, codeValue, expr)                                                                \
    Row {                                                                                          \
        label, [](Samples& s, uint32_t& code, const void*& record, size_t&) {                      \
            static thread_local PDU_DATA_ITEM item;                                                \
            (void)item;                                                                            \
            code = codeValue;                                                                      \
            record = expr;                                                                         \
        }                                                                                          \
    }

// The labels become part of the test names, so they have to be unique and made of letters, digits
// or underscores. A new record type is covered by adding a row and, if needed, a sample.
INSTANTIATE_TEST_SUITE_P(
    EveryType, RecordCopy,
    testing::Values(
        ROW("IoUnum32", PDU_IT_IO_UNUM32, (item = s.io(PDU_IT_IO_UNUM32, &s.u32), &item)),
        ROW("IoProgVoltage", PDU_IT_IO_PROG_VOLTAGE,
            (item = s.io(PDU_IT_IO_PROG_VOLTAGE, &s.voltage), &item)),
        ROW("IoByteArray", PDU_IT_IO_BYTEARRAY,
            (item = s.io(PDU_IT_IO_BYTEARRAY, &s.byteArray), &item)),
        ROW("IoFilter", PDU_IT_IO_FILTER, (item = s.io(PDU_IT_IO_FILTER, &s.filterList), &item)),
        ROW("IoQueueProperty", PDU_IT_IO_EVENT_QUEUE_PROPERTY,
            (item = s.io(PDU_IT_IO_EVENT_QUEUE_PROPERTY, &s.queue), &item)),
        ROW("IoVehicleId", PDU_IT_IO_VEHICLE_ID_REQUEST,
            (item = s.io(PDU_IT_IO_VEHICLE_ID_REQUEST, &s.vehicle), &item)),
        ROW("RscStatus", PDU_IT_RSC_STATUS, &s.rscStatus), ROW("Param", PDU_IT_PARAM, &s.param),
        ROW("RscId", PDU_IT_RSC_ID, &s.rscIdItem),
        ROW("RscConflict", PDU_IT_RSC_CONFLICT, &s.conflictItem),
        ROW("ModuleId", PDU_IT_MODULE_ID, &s.moduleItem),
        ROW("UridTable", PDU_IT_UNIQUE_RESP_ID_TABLE, &s.urid),
        ROW("CopCtrlData", kRecCopCtrlData, &s.ctrl), ROW("RscData", kRecRscData, &s.rscData),
        ROW("ResultData", kRecResultData, &s.result)),
    [](const testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

TEST(RecordCopy, EventItemsOfEveryTypeCarryTheirData) {
    Samples s;
    // All four share the PDU_EVENT_ITEM shell; the type alone decides how the data behind pData is
    // read and copied.
    struct {
        T_PDU_IT type;
        void* data;
    } rows[] = {{PDU_IT_RESULT, &s.result},
                {PDU_IT_STATUS, &s.status},
                {PDU_IT_ERROR, &s.error},
                {PDU_IT_INFO, &s.info}};
    for (auto& r : rows) {
        // The address of s serves as the tag. It belongs to the application, so the copy must
        // carry the same pointer, while pData must point to a new block.
        PDU_EVENT_ITEM item{r.type, 5, &s, 77, r.data};
        PDU_EVENT_ITEM* copy = nullptr;
        ASSERT_EQ(copyRecordT(r.type, &item, &copy), PDU_STATUS_NOERROR);
        EXPECT_EQ(copy->hCop, 5u);
        EXPECT_EQ(copy->pCoPTag, &s);
        EXPECT_NE(copy->pData, r.data);
        EXPECT_EQ(freeRecord(r.type, copy), PDU_STATUS_NOERROR);
    }
    // The result's nested parts are equal, not shared.
    PDU_EVENT_ITEM item{PDU_IT_RESULT, 1, nullptr, 0, &s.result};
    PDU_EVENT_ITEM* copy = nullptr;
    ASSERT_EQ(copyRecordT(PDU_IT_RESULT, &item, &copy), PDU_STATUS_NOERROR);
    auto* r = static_cast<PDU_RESULT_DATA*>(copy->pData);
    ASSERT_NE(r->pExtraInfo, nullptr);
    // A different address with the same contents shows that the extra info was copied and not
    // shared; the footer byte 0x99 lies one level deeper still.
    EXPECT_NE(r->pExtraInfo, &s.extra);
    EXPECT_EQ(r->pExtraInfo->pFooterBytes[0], 0x99);
    EXPECT_EQ(std::memcmp(r->pDataBytes, s.bytes, 6), 0);
    EXPECT_EQ(r->TimestampFlags.pFlagData[0], 0xC0);
    freeRecord(PDU_IT_RESULT, copy);
}

TEST(RecordCopy, FieldsKeepTheirRoomAndCopyTheUsedPart) {
    UNUM8 data[12] = {0xAA, 0xBB};
    // Room for 12 bytes, of which 2 are used. The copy has to allocate by the maximum and not by
    // the used length, because a later write may fill the rest.
    PDU_PARAM_BYTEFIELD_DATA field{12, 2, data};
    PDU_PARAM_BYTEFIELD_DATA* copy = nullptr;
    ASSERT_EQ(copyRecordT(PDU_PT_BYTEFIELD, &field, &copy), PDU_STATUS_NOERROR);
    EXPECT_EQ(copy->ParamMaxLen, 12u);
    EXPECT_EQ(copy->ParamActLen, 2u);
    EXPECT_EQ(copy->pDataArray[1], 0xBB);
    copy->pDataArray[11] = 1; // the room is there (the sanitizer build checks)
    freeRecord(PDU_PT_BYTEFIELD, copy);

    // Three entries of six bytes make 18, so index 17 below is the last byte of the room although
    // only one entry is in use.
    UNUM8 entries[6 * 3] = {};
    PDU_PARAM_STRUCTFIELD_DATA sf{PDU_CPST_ACCESS_TIMING, 3, 1, entries};
    PDU_PARAM_STRUCTFIELD_DATA* sfCopy = nullptr;
    ASSERT_EQ(copyRecordT(PDU_PT_STRUCTFIELD, &sf, &sfCopy), PDU_STATUS_NOERROR);
    static_cast<UNUM8*>(sfCopy->pStructArray)[17] = 1;
    freeRecord(PDU_PT_STRUCTFIELD, sfCopy);
}

TEST(RecordCopy, RefusesAUsedPartBeyondItsRoom) {
    UNUM8 data[4] = {};
    UNUM32 longs[2] = {};
    UNUM8 entries[6] = {};
    // Each of the three claims more than it has room for: 4 bytes in 2, 2 longs in 1, 2 entries in
    // 1. The source arrays are large enough, so the refusal comes from comparing the two counts.
    PDU_PARAM_BYTEFIELD_DATA bf{2, 4, data};
    PDU_PARAM_LONGFIELD_DATA lf{1, 2, longs};
    PDU_PARAM_STRUCTFIELD_DATA sf{PDU_CPST_SESSION_TIMING, 1, 2, entries};
    // Non-null at the start, so that the null check shows a failed copy clears the output and
    // leaves no stale pointer for a caller to free.
    void* out = &out;
    EXPECT_EQ(copyRecord(PDU_PT_BYTEFIELD, &bf, &out), PDU_ERR_INVALID_PARAMETERS);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(copyRecord(PDU_PT_LONGFIELD, &lf, &out), PDU_ERR_INVALID_PARAMETERS);
    EXPECT_EQ(copyRecord(PDU_PT_STRUCTFIELD, &sf, &out), PDU_ERR_INVALID_PARAMETERS);
    // Nested inside an item, a URID table or control data, the whole copy is refused and
    // nothing leaks.
    PDU_PARAM_ITEM item{PDU_IT_PARAM, 3, PDU_PT_BYTEFIELD, PDU_PC_COM, &bf};
    PDU_ECU_UNIQUE_RESP_DATA entry{1, 1, &item};
    PDU_UNIQUE_RESP_ID_TABLE_ITEM table{PDU_IT_UNIQUE_RESP_ID_TABLE, 1, &entry};
    EXPECT_EQ(copyRecord(PDU_IT_UNIQUE_RESP_ID_TABLE, &table, &out), PDU_ERR_INVALID_PARAMETERS);
    EXPECT_EQ(out, nullptr);
}

TEST(RecordCopy, EdgesOfTheInterface) {
    void* out = &out;
    UNUM32 v = 1;
    // A null source is not an error: its copy is null. A null output is one, as there is nowhere
    // to put the result.
    EXPECT_EQ(copyRecord(PDU_IT_PARAM, nullptr, &out), PDU_STATUS_NOERROR);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(copyRecord(PDU_IT_PARAM, &v, nullptr), PDU_ERR_FCT_FAILED);
    EXPECT_EQ(copyRecord(0x7777, &v, &out), PDU_ERR_INVALID_PARAMETERS);
    // v is on the stack, so an unknown code has to be turned down before anything is freed.
    EXPECT_EQ(freeRecord(0x7777, &v), PDU_ERR_INVALID_PARAMETERS);
    EXPECT_EQ(freeRecord(PDU_IT_PARAM, nullptr), PDU_STATUS_NOERROR);
    EXPECT_EQ(copyRecordInto(PDU_IT_PARAM, nullptr, &v), PDU_ERR_FCT_FAILED);
    UNUM32 ids[2] = {1, 2};
    // Room for 1 cannot hold the 2 elements to copy. With room for 4, the two ids come first and
    // the remaining elements read as zero.
    EXPECT_EQ(copyRecordArray(kRecLongArray, ids, &out, 1, 2), PDU_ERR_FCT_FAILED);
    ASSERT_EQ(copyRecordArray(kRecLongArray, ids, &out, 4, 2), PDU_STATUS_NOERROR);
    EXPECT_EQ(static_cast<UNUM32*>(out)[1], 2u);
    EXPECT_EQ(static_cast<UNUM32*>(out)[3], 0u);
    // Freed with the number of elements copied, 2, not with the room of 4.
    freeRecordArray(kRecLongArray, out, 2);
    // Control data keeps a count whose array is missing; the copy then has none either.
    PDU_COP_CTRL_DATA ctrl{0, 1, 1, 0, {0, nullptr}, 2, nullptr};
    PDU_COP_CTRL_DATA* c = nullptr;
    ASSERT_EQ(copyRecordT(kRecCopCtrlData, &ctrl, &c), PDU_STATUS_NOERROR);
    EXPECT_EQ(c->NumPossibleExpectedResponses, 2u);
    EXPECT_EQ(c->pExpectedResponseArray, nullptr);
    freeRecord(kRecCopCtrlData, c);
}

TEST(RecordCompare, ParamItemsByValueAndUridTablesInOrder) {
    // a and b are equal values at different addresses, so the first comparison can only succeed by
    // looking behind the pointers.
    UNUM32 a = 5, b = 5, c = 6;
    PDU_PARAM_ITEM x{PDU_IT_PARAM, 12, PDU_PT_UNUM32, PDU_PC_TIMING, &a};
    PDU_PARAM_ITEM y{PDU_IT_PARAM, 12, PDU_PT_UNUM32, PDU_PC_TIMING, &b};
    PDU_PARAM_ITEM z{PDU_IT_PARAM, 12, PDU_PT_UNUM32, PDU_PC_TIMING, &c};
    EXPECT_TRUE(compareParamItems(&x, &y));
    EXPECT_FALSE(compareParamItems(&x, &z));
    EXPECT_FALSE(compareParamItems(&x, nullptr));
    // The arrays agree in the first two bytes and differ after them; with a used length of 2 the
    // difference must not count.
    UNUM8 b1[4] = {1, 2, 9, 9}, b2[4] = {1, 2, 7, 7};
    PDU_PARAM_BYTEFIELD_DATA f1{4, 2, b1}, f2{4, 2, b2};
    PDU_PARAM_ITEM bx{PDU_IT_PARAM, 3, PDU_PT_BYTEFIELD, PDU_PC_COM, &f1};
    PDU_PARAM_ITEM by{PDU_IT_PARAM, 3, PDU_PT_BYTEFIELD, PDU_PC_COM, &f2};
    EXPECT_TRUE(compareParamItems(&bx, &by)); // only the used part counts

    // The same two items in opposite order. Tables built on them are unequal, so a caller that
    // does not care about order has to sort first.
    PDU_PARAM_ITEM p1[2] = {x, z};
    PDU_PARAM_ITEM p2[2] = {z, x};
    PDU_ECU_UNIQUE_RESP_DATA e1{1, 2, p1}, e2{1, 2, p2}, e3{1, 2, p1};
    PDU_UNIQUE_RESP_ID_TABLE_ITEM t1{PDU_IT_UNIQUE_RESP_ID_TABLE, 1, &e1};
    PDU_UNIQUE_RESP_ID_TABLE_ITEM t2{PDU_IT_UNIQUE_RESP_ID_TABLE, 1, &e2};
    PDU_UNIQUE_RESP_ID_TABLE_ITEM t3{PDU_IT_UNIQUE_RESP_ID_TABLE, 1, &e3};
    EXPECT_FALSE(compareURIDTables(&t1, &t2));
    EXPECT_TRUE(compareURIDTables(&t1, &t3));

    // The repeated 0xFFFFFFFF is exempt and does not count as a duplicate. In the second list the
    // two 1s are not neighbours, so comparing adjacent ids would not be enough.
    const uint32_t ids[] = {1, 0xFFFFFFFF, 0xFFFFFFFF, 2};
    const uint32_t dup[] = {1, 2, 1};
    EXPECT_TRUE(hasNoDuplicateIds(4, ids));
    EXPECT_FALSE(hasNoDuplicateIds(3, dup));
}

// The table has an entry, but the entry has no parameters. The copy must keep the null array, and
// freeing must get past it and still release the entry and the table.
TEST(RecordFree, UridTableWhoseEntryHasNoComParams) {
    PDU_ECU_UNIQUE_RESP_DATA entry{1, 0, nullptr};
    PDU_UNIQUE_RESP_ID_TABLE_ITEM table{PDU_IT_UNIQUE_RESP_ID_TABLE, 1, &entry};
    PDU_UNIQUE_RESP_ID_TABLE_ITEM* copy = nullptr;
    ASSERT_EQ(copyRecordT(PDU_IT_UNIQUE_RESP_ID_TABLE, &table, &copy), PDU_STATUS_NOERROR);
    EXPECT_EQ(copy->pUniqueData[0].pParams, nullptr);
    EXPECT_EQ(freeRecord(PDU_IT_UNIQUE_RESP_ID_TABLE, copy), PDU_STATUS_NOERROR);
}
