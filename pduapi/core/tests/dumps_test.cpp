// Each record dump and its null forms, as they stand in the log.
#include <gtest/gtest.h>

#include <filesystem>
#include <cstring>
#include <functional>
#include <sstream>
#include <vector>

#include "CoreFixture.h"

using namespace pdu;

namespace {

// One test case: dump writes to a fresh logger, and expected lists the whole messages it must
// leave, in order and with nothing extra between them.
struct DumpCase {
    const char* name;
    std::function<void(CLogger&)> dump;
    std::vector<std::string> expected; // the messages, in order
};

// Cuts each log line after its first "] ", so times, levels and other prefix text do not enter the
// comparison. Trailing blanks survive, which is why the hex strings expected below end with one.
std::vector<std::string> messages(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        const size_t at = l.find("] ");
        out.push_back(l.substr(at + 2));
    }
    return out;
}

// The records below hold raw pointers to one another, so the shared data lives at namespace scope
// and outlasts each dump.
UNUM8 gBytes[3] = {0x01, 0xAB, 0xFF};
UNUM32 gLongs[2] = {0x10, 0x20};
UNUM32 gU32 = 0x1234;
SNUM8 gS8 = -3;
// Of the first two numbers the second is the length in use: two bytes are printed although gBytes
// has three.
PDU_PARAM_BYTEFIELD_DATA gField{4, 2, gBytes};
// Six plain bytes stand for one access timing structure; the dump shows them in this order as
// P2Min=1 to TimingSet=6.
UNUM8 gAccess[6] = {1, 2, 3, 4, 5, 6};
// The type at the front decides how the untyped data is read, so it must match what the last
// pointer points to.
PDU_PARAM_STRUCTFIELD_DATA gStruct{PDU_CPST_ACCESS_TIMING, 1, 1, gAccess};
PDU_PARAM_STRUCT_SESS_TIMING gSession{7, 1, 2, 3, 4};
PDU_PARAM_STRUCTFIELD_DATA gSessionField{PDU_CPST_SESSION_TIMING, 1, 1, &gSession};
// One header byte at the start of gBytes and one footer byte at its end, printed as 0x01 and 0xFF.
PDU_EXTRA_INFO gExtra{1, 1, gBytes, gBytes + 2};
UNUM8 gRx[4] = {0, 0, 0, 1};
// Covers a filled and an empty flag record together: RxFlag prints its four bytes, while the
// timestamp flags with count 0 and a null pointer print NULL.
PDU_RESULT_DATA gResult{{4, gRx}, 5, 6, {0, nullptr}, 100, 90, &gExtra, 2, gBytes};
UNUM32 gStatus = PDU_COPST_FINISHED;
PDU_ERROR_DATA gError{PDU_ERR_EVT_RX_TIMEOUT, 9};
PDU_INFO_DATA gInfo{PDU_INFO_MODULE_LIST_CHG, 0};

PDU_VERSION_DATA version() {
    PDU_VERSION_DATA v{};
    // Each byte becomes one part of the version, highest first: 01.02.03.04.
    v.MVCI_Part1StandardVersion = 0x01020304;
    v.HwSerialNumber = 42;
    std::strcpy(v.HwName, "Pod");
    // From the top byte down, the date holds years since 1970, month, day and week: 55, 12 and 31
    // give 12/31/2025. Week 0 leaves the week out of the text.
    v.HwDate = (uint32_t(55) << 24) | (12u << 16) | (31u << 8) | 0; // week byte 0
    // Here the week byte is set, so 50, 1, 2 and 7 print as "01/02/2020, Week 7".
    v.FwDate = (uint32_t(50) << 24) | (1u << 16) | (2u << 8) | 7;
    return v;
}

} // namespace

// Joins the private folder of CoreFixture with the table of cases, so each case runs as a separate
// test in a folder of its own.
class DumpTest : public pdutest::CoreFixture, public testing::WithParamInterface<DumpCase> {};

TEST_P(DumpTest, WritesItsLines) {
    std::filesystem::create_directories(dir.file("logs"));
    CLogger log;
    // Level ALL lets the cases' level 7 messages through. The logger is a local one with its own
    // file, not the process-wide instance, and the name d.log leads to the file d_1.log.
    ASSERT_TRUE(log.start(dir.file("logs/d.log"), "ALL", "3", "on"));
    GetParam().dump(log);
    // Stopping comes before reading because it writes the closing line that is removed below.
    log.stop();
    auto got = messages(pdutest::readFile(dir.file("logs/d_1.log")));
    // Has to be an ASSERT: removing the first and last line from a shorter list would be
    // undefined.
    ASSERT_GE(got.size(), 2u);
    got.erase(got.begin()); // started
    got.pop_back();         // stopped
    EXPECT_EQ(got, GetParam().expected);
}

// The lambda at the end names each test after its case, so case names must be unique and made of
// characters that are valid in a test name. Expected texts are compared verbatim, including odd
// spacing and prefixes.
INSTANTIATE_TEST_SUITE_P(
    Dumps, DumpTest,
    testing::Values(
        DumpCase{"Bytes",
                 [](CLogger& l) {
                     l.dumpBytes(7, "B", 3, gBytes);
                     // A count of 0 prints NULL even though the pointer is valid.
                     l.dumpBytes(7, "B", 0, gBytes);
                 },
                 {"B=0x01 0xAB 0xFF ", "B=NULL"}},
        DumpCase{"Longs",
                 [](CLogger& l) {
                     l.dumpLongs(7, "L", 2, gLongs);
                     // Unlike dumpBytes, an empty list of longs writes no line at all, so just one
                     // message is expected for the two calls.
                     l.dumpLongs(7, "L", 0, nullptr);
                 },
                 {"L=0x00000010 0x00000020 "}},
        DumpCase{"ResultLevel",
                 [](CLogger& l) {
                     // Both codes appear with name and number. The level that each line got is not
                     // visible here, because messages() cuts the prefix off; the DumpLevel test at
                     // the end checks it.
                     l.dumpResult(7, "X", 0x50);
                     l.dumpResult(7, "Y", 0x71);
                 },
                 {"X Result=PDU_ERR_INVALID_PARAMETERS (0x50)",
                  "Y Result=PDU_ERR_EVENT_QUEUE_EMPTY (0x71)"}},
        DumpCase{"FlagData", [](CLogger& l) { l.dumpFlagData(7, "F", nullptr); }, {"F is NULL"}},
        DumpCase{"ParamScalar",
                 [](CLogger& l) {
                     PDU_PARAM_ITEM i{PDU_IT_PARAM, 12, PDU_PT_UNUM32, PDU_PC_TIMING, &gU32};
                     l.dumpParamItem(7, "P", &i);
                     // Same id as above but another data type: the type alone decides the format,
                     // so this value prints as the signed decimal -3 and the one before as eight
                     // hex digits.
                     PDU_PARAM_ITEM s{PDU_IT_PARAM, 12, PDU_PT_SNUM8, PDU_PC_TIMING, &gS8};
                     l.dumpParamItem(7, "P", &s);
                 },
                 {"P 'CP_P2Max', Id=12, DataType='PDU_PT_UNUM32', Class='PDU_PC_TIMING'",
                  "PData=0x00001234",
                  "P 'CP_P2Max', Id=12, DataType='PDU_PT_SNUM8', Class='PDU_PC_TIMING'",
                  "PData=-3"}},
        DumpCase{
            "ParamFields",
            [](CLogger& l) {
                PDU_PARAM_ITEM b{PDU_IT_PARAM, 3, PDU_PT_BYTEFIELD, PDU_PC_COM, &gField};
                l.dumpParamItem(7, "P", &b);
                // This item and the next have the same data type. What tells them apart is the
                // structure type inside the field, which selects the access or the session layout.
                PDU_PARAM_ITEM a{PDU_IT_PARAM, 44, PDU_PT_STRUCTFIELD, PDU_PC_TIMING, &gStruct};
                l.dumpParamItem(7, "P", &a);
                PDU_PARAM_ITEM s{PDU_IT_PARAM, 28, PDU_PT_STRUCTFIELD, PDU_PC_TIMING,
                                 &gSessionField};
                l.dumpParamItem(7, "P", &s);
            },
            {"P 'CP_ChangeSpeedMessage', Id=3, DataType='PDU_PT_BYTEFIELD', Class='PDU_PC_COM'",
             "Data=0x01 0xAB ",
             "P 'CP_AccessTimingOverride', Id=44, DataType='PDU_PT_STRUCTFIELD', "
             "Class='PDU_PC_TIMING'",
             "Access timing parameter structure 0/1",
             "P2Min=1, P2Max=2, P3Min=3, P3Max=4, P4Min=5, TimingSet=6",
             "P 'CP_SessionTimingOverride', Id=28, DataType='PDU_PT_STRUCTFIELD', "
             "Class='PDU_PC_TIMING'",
             "Session timing parameter structure 0/1",
             "Session: 7, P2Max_high=1, P2Max_low=2, P2Star_high=3, P2Star_low=4"}},
        DumpCase{"ParamNullForms",
                 [](CLogger& l) {
                     // This id is refused with a single line, and its data is not printed although
                     // the pointer is good.
                     PDU_PARAM_ITEM bad{PDU_IT_PARAM, 218, PDU_PT_UNUM32, PDU_PC_TIMING, &gU32};
                     l.dumpParamItem(7, "P", &bad);
                     // With a known id the describing line still comes first, and only the value
                     // is replaced by the NULL message.
                     PDU_PARAM_ITEM none{PDU_IT_PARAM, 12, PDU_PT_UNUM32, PDU_PC_TIMING, nullptr};
                     l.dumpParamItem(7, "P", &none);
                     // The message for a null item is fixed and does not carry the "P" that was
                     // passed in.
                     l.dumpParamItem(7, "P", nullptr);
                 },
                 {"P invalid parameters",
                  "P 'CP_P2Max', Id=12, DataType='PDU_PT_UNUM32', Class='PDU_PC_TIMING'",
                  "P ParamData is NULL", "ComParam=NULL"}},
        DumpCase{
            "EventItems",
            [](CLogger& l) {
                // The result event is the longest form: after the header line come its
                // identifiers, both flag records, the extra info and the data bytes, seven
                // messages in all.
                PDU_EVENT_ITEM r{PDU_IT_RESULT, 3, nullptr, 11, &gResult};
                l.dumpEventItem(7, "EventItem", &r);
                PDU_EVENT_ITEM s{PDU_IT_STATUS, 3, nullptr, 12, &gStatus};
                l.dumpEventItem(7, "EventItem", &s);
                PDU_EVENT_ITEM e{PDU_IT_ERROR, 3, nullptr, 13, &gError};
                l.dumpEventItem(7, "EventItem", &e);
                // An info event belongs to no primitive, so its handle is the undefined one and
                // prints with all eight digits, where small handles print with two.
                PDU_EVENT_ITEM i{PDU_IT_INFO, 0xFFFFFFFF, nullptr, 14, &gInfo};
                l.dumpEventItem(7, "EventItem", &i);
                // A type outside the known four prints "(null)" for its name and is then reported
                // as invalid, without its null data being followed.
                PDU_EVENT_ITEM x{T_PDU_IT(0x1304), 3, nullptr, 15, nullptr};
                l.dumpEventItem(7, "EventItem", &x);
                l.dumpEventItem(7, "EventItem", nullptr);
                // A known type with null data still gets its header line, followed by a message of
                // its own.
                PDU_EVENT_ITEM n{PDU_IT_STATUS, 3, nullptr, 16, nullptr};
                l.dumpEventItem(7, "EventItem", &n);
            },
            {"EventItem ItemType=PDU_IT_RESULT (0x1300), hCop=0x03, pCoPTag=0x00, Timestamp=11",
             "EventItem UniqueRespIdentifier=0x05, AcceptanceId=0x06, TxMsgDoneTimestamp=100, "
             "StartMsgTimestamp=90, NumDataBytes=2",
             "ResultData.RxFlag=0x00 0x00 0x00 0x01 ", "ResultData.TimestampFlags=NULL",
             "Result ExtraInfo Header=0x01 ", "Result ExtraInfo Footer=0xFF ",
             "Result DataBytes=0x01 0xAB ",
             "EventItem ItemType=PDU_IT_STATUS (0x1301), hCop=0x03, pCoPTag=0x00, Timestamp=12",
             "EventItem.Status=PDU_COPST_FINISHED (0x8012)",
             "EventItem ItemType=PDU_IT_ERROR (0x1302), hCop=0x03, pCoPTag=0x00, Timestamp=13",
             "EventItem.ErrorCode=PDU_ERR_EVT_RX_TIMEOUT (0x103), ExtraErrorInfoId=0x09",
             "EventItem ItemType=PDU_IT_INFO (0x1303), hCop=0xFFFFFFFF, pCoPTag=0x00, Timestamp=14",
             "EventItem.InfoCode=PDU_INFO_MODULE_LIST_CHG (0x8070), ExtraInfoData=0x00",
             "EventItem ItemType=(null) (0x1304), hCop=0x03, pCoPTag=0x00, Timestamp=15",
             "Invalid event item type (0x1304)", "EventItem is NULL",
             "EventItem ItemType=PDU_IT_STATUS (0x1301), hCop=0x03, pCoPTag=0x00, Timestamp=16",
             "EventItem StatusData is Null"}},
        DumpCase{"EventDataNullForms",
                 [](CLogger& l) {
                     l.dumpErrorData(7, "E", nullptr);
                     l.dumpInfoData(7, "I", nullptr);
                 },
                 {"E ErrorData is Null", "I InfoData is Null"}},
        DumpCase{"Version",
                 [](CLogger& l) {
                     const PDU_VERSION_DATA v = version();
                     l.dumpVersionData(7, "VersionData", &v);
                     // The null form uses the fixed name pVersionData and not the name passed in.
                     l.dumpVersionData(7, "VersionData", nullptr);
                 },
                 {"VersionData.MVCI_Part1StandardVersion=01.02.03.04",
                  "VersionData.MVCI_Part2StandardVersion=00.00.00.00",
                  "VersionData.HwSerialNumber=42", "VersionData.HwName=Pod",
                  "VersionData.HwVersion=00.00.00.00", "VersionData.HwDate=12/31/2025",
                  "VersionData.HwInterface=0",
                  "VersionData.FwName=", "VersionData.FwVersion=00.00.00.00",
                  "VersionData.FwDate=01/02/2020, Week 7", "VersionData.VendorName=",
                  "VersionData.PDUApiSwName=", "VersionData.PDUApiSwVersion=00.00.00.00",
                  "VersionData.PDUApiSwDate=00/00/1970", "pVersionData=NULL"}},
        DumpCase{"StatusAndLastError",
                 [](CLogger& l) {
                     T_PDU_STATUS st = PDU_CLLST_ONLINE;
                     UNUM32 t = 5, x = 6, h = 7;
                     T_PDU_ERR_EVT e = PDU_ERR_EVT_TX_ERROR;
                     l.dumpStatus(7, "S", &st, &t, &x);
                     // Each pointer is tested separately, so three nulls give three lines and not
                     // one message for the whole call.
                     l.dumpStatus(7, "S", nullptr, nullptr, nullptr);
                     // The arguments are code, handle, time and extra info, and the lines come out
                     // in that same order.
                     l.dumpLastError(7, "E", &e, &h, &t, &x);
                     l.dumpLastError(7, "E", nullptr, nullptr, nullptr, nullptr);
                 },
                 {"S.StatusCode=PDU_CLLST_ONLINE (0x8051)", "S.Timestamp=5", "S.ExtraInfo=0x06",
                  "S.StatusCode(Pointer)=NULL", "S.Timestamp(Pointer)=NULL",
                  "S.ExtraInfo(Pointer)=NULL", "E.ErrorCode=PDU_ERR_EVT_TX_ERROR (0x101)",
                  "E.hCoP=0x07", "E.Timestamp=5", "E.ExtraErrorInfo=0x06",
                  "E.ErrorCode(Pointer)=NULL", "E.hCoP(Pointer)=NULL", "E.Timestamp(Pointer)=NULL",
                  "E.ExtraErrorInfo(Pointer)=NULL"}},
        DumpCase{"Resources",
                 [](CLogger& l) {
                     PDU_RSC_STATUS_DATA e{0x10010000, 1, 0};
                     // Entries are numbered from 1 in the text, so the only element of the array
                     // shows up as Data[1].
                     PDU_RSC_STATUS_ITEM s{PDU_IT_RSC_STATUS, 1, &e};
                     l.dumpResourceStatus(7, "RS", &s);
                     l.dumpResourceStatus(7, "RS", nullptr);
                     PDU_PIN_DATA pins[1] = {{6, 0}};
                     // Bus type 0 and protocol 10 both have names, which are printed before the
                     // number in hex; the pin type is printed in decimal.
                     PDU_RSC_DATA d{0, 10, 1, pins};
                     l.dumpResourceData(7, "RscData", &d);
                     // Protocol 99 has no name and prints as "(null) (0x63)". With no pins and a
                     // null array, a single pointer message takes the place of the pin lines.
                     PDU_RSC_DATA np{1, 99, 0, nullptr};
                     l.dumpResourceData(7, "RscData", &np);
                     l.dumpResourceData(7, "RscData", nullptr);
                 },
                 {"RS.ItemType=PDU_IT_RSC_STATUS (0x1100)", "RS.NumEntries=1",
                  "RS.Data[1].hMod=0x10010000", "RS.Data[1].ResourceId=0x01",
                  "RS.Data[1].ResourceStatus=0x00", "ResourceStatus(Pointer)=NULL",
                  "RscData.BusTypeId=ISO_11898_2_DWCAN (0x00)",
                  "RscData.ProtocolId=ISO_OBD_on_ISO_15765_4 (0x0A)", "RscData.NumPinData=1",
                  "RscData.PinData[1].DLCPinNumber=6", "RscData.PinData[1].DLCPinTypeId=HI (0)",
                  "RscData.BusTypeId=ISO_11898_3_DWFTCAN (0x01)",
                  "RscData.ProtocolId=(null) (0x63)", "RscData.NumPinData=0",
                  "RscData.DLCPinData(Pointer)=NULL", "RscData(Pointer)=NULL"}},
        DumpCase{"Lists",
                 [](CLogger& l) {
                     UNUM32 ids[2] = {1, 2};
                     // The first module has two ids and the second none, which covers a filled and
                     // a null id array within one list. The null line starts with
                     // ResourceIdDataArray[2], a different prefix from its neighbours.
                     PDU_RSC_ID_ITEM_DATA m[2] = {{0x10010000, 2, ids}, {0x10010001, 0, nullptr}};
                     PDU_RSC_ID_ITEM r{PDU_IT_RSC_ID, 2, m};
                     l.dumpResourceIdList(7, "ResourceIdList", &r);
                     // An empty list still prints its type and count before the pointer message;
                     // only a null list is reduced to one line.
                     PDU_RSC_ID_ITEM r0{PDU_IT_RSC_ID, 0, nullptr};
                     l.dumpResourceIdList(7, "ResourceIdList", &r0);
                     l.dumpResourceIdList(7, "ResourceIdList", nullptr);
                     // The entry lines start with the fixed text RscConflictData, while the lines
                     // about the list itself carry the name passed in.
                     PDU_RSC_CONFLICT_DATA c{0x10010000, 4};
                     PDU_RSC_CONFLICT_ITEM cl{PDU_IT_RSC_CONFLICT, 1, &c};
                     l.dumpConflictList(7, "ConflictList", &cl);
                     PDU_RSC_CONFLICT_ITEM c0{PDU_IT_RSC_CONFLICT, 0, nullptr};
                     l.dumpConflictList(7, "ConflictList", &c0);
                     l.dumpConflictList(7, "ConflictList", nullptr);
                     // A writable array, because the record's name field is not a pointer to const
                     // and cannot take a string literal.
                     char name[] = "Pod";
                     // The null text for the additional information must print as "(null)" and not
                     // be followed.
                     PDU_MODULE_DATA md{1, 0x10010000, name, nullptr, PDU_MODST_READY};
                     PDU_MODULE_ITEM mi{PDU_IT_MODULE_ID, 1, &md};
                     l.dumpModuleIdList(7, "ModuleList", &mi);
                     PDU_MODULE_ITEM m0{PDU_IT_MODULE_ID, 0, nullptr};
                     // The null messages say ModuleIdList although the name passed in is
                     // ModuleList, so that part of the text is fixed.
                     l.dumpModuleIdList(7, "ModuleList", &m0);
                     l.dumpModuleIdList(7, "ModuleList", nullptr);
                 },
                 {"ResourceIdList.ItemType=PDU_IT_RSC_ID (0x1400)",
                  "ResourceIdList.NumModules=2",
                  "ResourceIdList.DataArray[1].hMod=0x10010000",
                  "ResourceIdList.DataArray[1].NumIds=2",
                  "ResourceIdList.DataArray[1].ResourceIdArray=0x00000001 0x00000002 ",
                  "ResourceIdList.DataArray[2].hMod=0x10010001",
                  "ResourceIdList.DataArray[2].NumIds=0",
                  "ResourceIdDataArray[2].ResourceIdArray(Pointer)=NULL",
                  "ResourceIdList.ItemType=PDU_IT_RSC_ID (0x1400)",
                  "ResourceIdList.NumModules=0",
                  "ResourceIdList.ResourceIdDataArray(Pointer)=NULL",
                  "ResourceIdList(Pointer)=NULL",
                  "ConflictList.ItemType=PDU_IT_RSC_CONFLICT (0x1500)",
                  "ConflictList.NumEntries=1",
                  "RscConflictData[1].hMod=0x10010000",
                  "RscConflictData[1].ResourceId=0x04",
                  "ConflictList.ItemType=PDU_IT_RSC_CONFLICT (0x1500)",
                  "ConflictList.NumEntries=0",
                  "ConflictList.RscConflictData(Pointer)=NULL",
                  "ConflictList(Pointer)=NULL",
                  "ModuleList.ItemType=PDU_IT_MODULE_ID (0x1600)",
                  "ModuleList.NumEntries=1",
                  "ModuleData[1].ModuleTypeId=1",
                  "ModuleData[1].hMod=0x10010000",
                  "ModuleData[1].VendorModuleName=Pod",
                  "ModuleData[1].VendorAdditionalInfo=(null)",
                  "ModuleData[1].ModuleStatus=PDU_MODST_READY (0x8060)",
                  "ModuleList.ItemType=PDU_IT_MODULE_ID (0x1600)",
                  "ModuleList.NumEntries=0",
                  "ModuleIdList.ModuleData(Pointer)=NULL",
                  "ModuleIdList(Pointer)=NULL"}},
        DumpCase{"CopCtrlDataAndUrid",
                 [](CLogger& l) {
                     UNUM8 mask[1] = {0xFF}, pat[1] = {0x7E};
                     UNUM32 ids[1] = {1};
                     // One mask byte, one pattern byte and one id. The dump prints the ids before
                     // the mask and the pattern, which is not their order in the record.
                     PDU_EXP_RESP_DATA e{0, 1, 1, mask, pat, 1, ids};
                     UNUM8 tx[4] = {0, 0, 0, 2};
                     // The receive count is negative to show that it is printed as a signed
                     // number.
                     PDU_COP_CTRL_DATA c{0, 1, -2, 0, {4, tx}, 1, &e};
                     l.dumpCopCtrlData(7, "CopCtrlData", &c);
                     // The table dump reuses the parameter format for its entries, but prefixes
                     // the description with UniqueRespData.Param and the value with
                     // UniqueRespData.ParamData.
                     PDU_PARAM_ITEM p{PDU_IT_PARAM, 64, PDU_PT_UNUM32, PDU_PC_UNIQUE_ID, &gU32};
                     PDU_ECU_UNIQUE_RESP_DATA u{1, 1, &p};
                     PDU_UNIQUE_RESP_ID_TABLE_ITEM t{PDU_IT_UNIQUE_RESP_ID_TABLE, 1, &u};
                     l.dumpUniqueRespIdTable(7, "UniqueRespIdTable", &t);
                 },
                 {"CopCtrlData Time=0, NumSendCycles=1, NumReceiveCycles=-2, TempParamUpdate=0x00",
                  "CopCtrlData.TxFlag=0x00 0x00 0x00 0x02 ",
                  "CopCtrlData.NumPossibleExpectedResponses=1",
                  "CopCtrlData ExpectedResponse: ResponseType=0x00, AcceptanceId=0x01, "
                  "NumMaskPatternBytes=1",
                  "ExpectedResponseArray.UniqueRespIds   =0x00000001 ",
                  "ExpectedResponseArray.MaskData   =0xFF ",
                  "ExpectedResponseArray.PatternData=0x7E ", "UniqueRespIdTable.NumEntries=1",
                  "UniqueRespIdTable.UniqueRespData.UniqueRespIdentifier=0x01, NumParamItem=1",
                  "UniqueRespData.Param 'CP_CanRespUSDTId', Id=64, DataType='PDU_PT_UNUM32', "
                  "Class='PDU_PC_UNIQUE_ID'",
                  "UniqueRespData.ParamData=0x00001234"}},
        DumpCase{"IoCtlData",
                 [](CLogger& l) {
                     // The same number that a parameter dump pads to 0x00001234 appears here as
                     // 0x1234.
                     PDU_DATA_ITEM u{PDU_IT_IO_UNUM32, &gU32};
                     l.dumpIoCtlData(7, "InputData", &u);
                     PDU_IO_PROG_VOLTAGE_DATA v{5000, 13};
                     PDU_DATA_ITEM pv{PDU_IT_IO_PROG_VOLTAGE, &v};
                     l.dumpIoCtlData(7, "InputData", &pv);
                     PDU_IO_BYTEARRAY_DATA b{2, gBytes};
                     PDU_DATA_ITEM ba{PDU_IT_IO_BYTEARRAY, &b};
                     l.dumpIoCtlData(7, "InputData", &ba);
                     // The count says two bytes but the pointer is null: the dump must report the
                     // pointer and not trust the count.
                     PDU_IO_BYTEARRAY_DATA bn{2, nullptr};
                     PDU_DATA_ITEM ban{PDU_IT_IO_BYTEARRAY, &bn};
                     l.dumpIoCtlData(7, "InputData", &ban);
                     // The same rule for filters: a count of 3 without an array gives only the
                     // pointer message.
                     PDU_IO_FILTER_LIST fl{3, nullptr};
                     PDU_DATA_ITEM f{PDU_IT_IO_FILTER, &fl};
                     l.dumpIoCtlData(7, "InputData", &f);
                     PDU_IO_EVENT_QUEUE_PROPERTY_DATA q{10, PDU_QUE_CIRCULAR};
                     PDU_DATA_ITEM qi{PDU_IT_IO_EVENT_QUEUE_PROPERTY, &q};
                     l.dumpIoCtlData(7, "InputData", &qi);
                     // With IP version 4 the four bytes are printed in dotted form, in the order
                     // they are stored.
                     UNUM8 a4[4] = {127, 0, 0, 2};
                     PDU_IP_ADDR_INFO addr{4, a4};
                     // The preselection value is null and gets no line; only the mode is printed.
                     // The single destination address is numbered from 1.
                     PDU_IO_VEHICLE_ID_REQUEST_DATA vr{0, nullptr, 1, 500, 1, &addr};
                     PDU_DATA_ITEM vi{PDU_IT_IO_VEHICLE_ID_REQUEST, &vr};
                     l.dumpIoCtlData(7, "InputData", &vi);
                     // The data pointer is good, but with an unknown type the dump cannot tell
                     // what it points to, so it prints only the type number.
                     PDU_DATA_ITEM unk{T_PDU_IT(0x1999), &gU32};
                     l.dumpIoCtlData(7, "InputData", &unk);
                     // Null data and, below it, a null item have separate messages; the first
                     // names pData, the second the item itself.
                     PDU_DATA_ITEM nd{PDU_IT_IO_UNUM32, nullptr};
                     l.dumpIoCtlData(7, "InputData", &nd);
                     l.dumpIoCtlData(7, "InputData", nullptr);
                 },
                 {"IOCTL ItemType PDU_IT_IO_UNUM32, InputData=0x1234",
                  "IOCTL ItemType PDU_IT_IO_PROG_VOLTAGE, InputData.ProgVoltage_mv=5000, "
                  "InputData.PinOnDLC=13",
                  "InputData=0x01 0xAB ", "Pointer InputData.ByteArray.pData=NULL",
                  "Pointer InputData.pFilterData=NULL",
                  "IOCTL ItemType PDU_IT_IO_EVENT_QUEUE_PROPERTY InputData.QueueSize=10, "
                  "InputData.QueueMode=PDU_QUE_CIRCULAR (0x02)",
                  "IOCTL ItemType PDU_IT_IO_VEHICLE_ID_REQUEST", "InputData.PreselectionMode=0",
                  "InputData.CombinationMode=1", "InputData.VehicleDiscoveryTime=500",
                  "InputData.NumDestinationAddresses=1",
                  "InputData.DestinationAddress[1].IpVersion=4",
                  "InputData.DestinationAddress[1].Address=127.0.0.2",
                  "InputData: Unknown item type (0x1999)", "Pointer InputData.pData=NULL",
                  "Pointer InputData=NULL"}},
        DumpCase{"CreateFlagsAndCallback",
                 [](CLogger& l) {
                     // The top bit of the first byte turns RawMode on, and the checksum flag must
                     // stay FALSE beside it.
                     UNUM8 f[4] = {0x80, 0, 0, 0};
                     PDU_FLAG_DATA fd{4, f};
                     l.dumpCllCreateFlag(&fd);
                     // Both tags are null and print as 0x00, while the handles keep all eight
                     // digits.
                     l.logCallback("LINK", 0x10010000, 0x20000001, nullptr, nullptr);
                 },
                 {"CllCreateFlag=0x80 0x00 0x00 0x00 ", "CllCreateFlag.RawMode=TRUE",
                  "CllCreateFlag.ChecksumMode=FALSE",
                  "Executing callback (Level=LINK, hMod=0x10010000, hCll=0x20000001, pCllTag=0x00, "
                  "pAPITag=0x00)"}}),
    [](const testing::TestParamInfo<DumpCase>& i) { return std::string(i.param.name); });

using DumpLevel = pdutest::CoreFixture;

// The logger lets only errors through. A failing code passed at debug level must still be written,
// as an error line, whereas code 0 keeps its debug level and is filtered out.
TEST_F(DumpLevel, DumpResultOfAFailureIsAnErrorLineEvenAtDebug) {
    std::filesystem::create_directories(dir.file("logs"));
    CLogger log;
    ASSERT_TRUE(log.start(dir.file("logs/d.log"), "ERROR", "3", "on"));
    log.dumpResult(kLevelDebug, "A", 0x50);
    log.dumpResult(kLevelDebug, "B", 0);
    log.stop();
    const std::string text = pdutest::readFile(dir.file("logs/d_1.log"));
    // Looks for the level name with its padding up to the bracket, so this checks the prefix that
    // the table tests cut off.
    EXPECT_NE(text.find("ERROR   ["), std::string::npos);
    EXPECT_NE(text.find("A Result=PDU_ERR_INVALID_PARAMETERS (0x50)"), std::string::npos);
    EXPECT_EQ(text.find("B Result"), std::string::npos);
}
