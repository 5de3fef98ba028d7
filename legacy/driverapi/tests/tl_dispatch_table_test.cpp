// The letter dispatch of every TL operation and of the engine's channel API, one table per
// operation: which back-end each letter reaches, with the arguments unchanged, or the operation's
// default.
#include "operation_table.h"

#include "legacydrv/bic_api.h"
#include "legacydrv/bic_further.h"
#include "legacydrv/tl_api.h"

namespace legacytest {
namespace {

// Each table row pairs one operation, wrapped in a lambda that calls it on an OpContext, with
// groups of letters and, for each group, the back-end calls expected as text and the value
// expected in return. The parameterised test at the end hands one row at a time to runTable, so
// each operation is a test case of its own. An empty text means that no back-end call is expected,
// and the value alone is compared. Where an operation has several entry points, the lambda calls
// them together: the text then lists each call, and the value is either their sum or one result
// that the others must equal.
constexpr long kNotForLetter = TL_NOT_FOR_LETTER;

// The block of BIConfigure(flags 0x3F, value 0x11223344, first = data, word 0x5566).
#define CONFIG_BLOCK                                                                               \
    "[01 30 01 03 44 33 22 11 01 02 03 04 05 06 07 08 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "  \
    "00 00 66 55]"

// Letters are case sensitive: V and v are different devices and often stand in different groups.
// Apart from the last row, which uses kEveryLetter, each row names the same ten letters, A C V D W
// X Y v J B, exactly once. Keep that when moving a letter between groups, so that none is left out
// or listed twice. Groups differ from row to row, because an operation may send V with A and C, on
// its own, or together with v.
const OpTable kTLTables[] = {
    {"BIOpenChannel",
     [](OpContext& c) -> long { return BIOpenChannel(&c.h, c.cc); },
     {{"AC", {"TLACOpenChannel({ch},{cc})", R}},
      {"V", {"TLVCIOpenChannel({ch},{cc})", R}},
      {"D", {"TLDOpenChannel({ch},{cc})", R}},
      {"WXYv", {"TLFSOpenChannel({ch},{cc})", R}},
      {"J", {"", 0}},
      {"B", {"", kNotForLetter}}}},
    {"BICOpenChannelTL",
     [](OpContext& c) -> long { return BICOpenChannelTL(&c.h, c.cc) + BIOpenChannel2(&c.h, c.cc); },
     {{"AC", {"TLACOpenChannel({ch},{cc});TLACOpenChannel({ch},{cc})", 2 * R}},
      {"V", {"TLVCIOpenChannel({ch},{cc});TLVCIOpenChannel({ch},{cc})", 2 * R}},
      {"D", {"TLDOpenChannel({ch},{cc});TLDOpenChannel({ch},{cc})", 2 * R}},
      {"WXYv", {"TLFSOpenChannel({ch},{cc});TLFSOpenChannel({ch},{cc})", 2 * R}},
      {"JB", {"", 0}}}},
    {"BICloseChannel",
     [](OpContext& c) -> long { return BICloseChannel(&c.h, 1); },
     {{"AC", {"TLACCloseChannel({ch},1)", R}},
      {"V", {"TLVCICloseChannel({ch})", R}},
      {"D", {"TLDCloseChannel({ch},1)", R}},
      {"WXYv", {"TLFSCloseChannel({ch},1)", R}},
      {"J", {"", 0}},
      {"B", {"", kNotForLetter}}}},
    {"BICCloseChannelTL",
     [](OpContext& c) -> long { return BICCloseChannelTL(&c.h, 1) + BICloseChannel2(&c.h, 1); },
     {{"AC", {"TLACCloseChannel({ch},1);TLACCloseChannel({ch},1)", 2 * R}},
      {"V", {"TLVCICloseChannel({ch});TLVCICloseChannel({ch})", 2 * R}},
      {"D", {"TLDCloseChannel({ch},1);TLDCloseChannel({ch},1)", 2 * R}},
      {"WXYv", {"TLFSCloseChannel({ch},1);TLFSCloseChannel({ch},1)", 2 * R}},
      {"JB", {"", 0}}}},
    {"BIGetChannelStatus",
     [](OpContext& c) -> long {
         // No back-end call is expected here, so the value alone shows where the status came from:
         // 0x11 for A and C, 0x22 for V, 0x33 for D, J and the W group. J answers like D in this
         // row, while B gets the not-for-letter code.
         const long s = BIGetChannelStatus(&c.h, 1);
         // The other two entry points are compared with the first result instead of being added to
         // it, so the table holds the plain status and not three times its value. EXPECT is needed
         // because a googletest ASSERT returns void and would not compile in a lambda that returns
         // long.
         EXPECT_EQ(BIGetChannelStatus2(&c.h, 1), s);
         EXPECT_EQ(BICGetChannelStatusTL(&c.h, 1), s);
         return s;
     },
     {{"AC", {"", 0x11}}, {"V", {"", 0x22}}, {"DJWXYv", {"", 0x33}}, {"B", {"", kNotForLetter}}}},
    {"BICGetTesterPresentStatusTL",
     [](OpContext& c) -> long { return BICGetTesterPresentStatusTL(&c.h); },
     {{"V", {"", 0x44}}, {"ACDWXYvJB", {"", kNotForLetter}}}},
    {"BICTransmitFrameTL",
     [](OpContext& c) -> long { return BICTransmitFrameTL(&c.h, 1, c.cc, c.data, 3, c.entry, 4); },
     {{"AC", {"TLACTransmit({ch},1,{cc},{data},3,{entry},4,4)", R}},
      {"V", {"TLVCITransmitFrame({ch},1,{cc},{data},3,{entry},4)", R}},
      {"D", {"TLDTransmitFrame({ch},1,{cc},{data},3,{entry},4)", R}},
      {"WXYv", {"TLFSTransmitFrame({ch},1,{cc},{data},3,{entry},4)", R}},
      {"J", {"", 0}},
      {"B", {"", kNotForLetter}}}},
    {"BICTransmitMessageTL",
     [](OpContext& c) -> long {
         // A null entry pointer and a zero count show as 0,0 in the expected text. For A and C,
         // frames and messages share TLACTransmit and only its last argument tells them apart: the
         // frame row above ends in {entry},4,4 and this one in 0,0,5. The other letters have a
         // separate function for each kind.
         return BICTransmitMessageTL(&c.h, 2, c.cc, c.data, 8, nullptr, 0);
     },
     {{"AC", {"TLACTransmit({ch},2,{cc},{data},8,0,0,5)", R}},
      {"V", {"TLVCITransmitMessage({ch},2,{cc},{data},8,0,0)", R}},
      {"D", {"TLDTransmitMessage({ch},2,{cc},{data},8,0,0)", R}},
      {"WXYv", {"TLFSTransmitMessage({ch},2,{cc},{data},8,0,0)", R}},
      {"J", {"", 0}},
      {"B", {"", kNotForLetter}}}},
    {"BITransmitFrameAndMessage",
     [](OpContext& c) -> long {
         // These short forms take no entry list, so the back-ends must be given 0,0 in its place.
         // The results are added, which is why B expects twice the not-for-letter code while J
         // stays at 0.
         return BITransmitFrame(&c.h, 1, c.cc, c.data, 3) +
                BITransmitMessage(&c.h, 1, c.cc, c.data, 3);
     },
     {{"AC",
       {"TLACTransmit({ch},1,{cc},{data},3,0,0,4);TLACTransmit({ch},1,{cc},{data},3,0,0,5)",
        2 * R}},
      {"V",
       {"TLVCITransmitFrame({ch},1,{cc},{data},3,0,0);"
        "TLVCITransmitMessage({ch},1,{cc},{data},3,0,0)",
        2 * R}},
      {"D",
       {"TLDTransmitFrame({ch},1,{cc},{data},3,0,0);TLDTransmitMessage({ch},1,{cc},{data},3,0,0)",
        2 * R}},
      {"WXYv",
       {"TLFSTransmitFrame({ch},1,{cc},{data},3,0,0);TLFSTransmitMessage({ch},1,{cc},{data},3,0,0)",
        2 * R}},
      {"J", {"", 0}},
      {"B", {"", 2 * kNotForLetter}}}},
    {"BITransmitWithControlCode",
     [](OpContext& c) -> long {
         // V goes to the same back-end as A and C here, although it has its own for plain frames
         // and messages. The text lists three equal calls, one for each entry point, but the value
         // is a single result because only r is returned.
         const long r = BITransmitWithControlCode(&c.h, 1, c.cc, c.data, 3, 7);
         EXPECT_EQ(BITransmitWithControlCode2(&c.h, 1, c.cc, c.data, 3, 7), r);
         EXPECT_EQ(BICTransmitWithControlCodeTL(&c.h, 1, c.cc, c.data, 3, 7), r);
         return r;
     },
     {{"ACV",
       {"TLACTransmitWithControlCode({ch},1,{cc},{data},3,7);"
        "TLACTransmitWithControlCode({ch},1,{cc},{data},3,7);"
        "TLACTransmitWithControlCode({ch},1,{cc},{data},3,7)",
        R}},
      {"D",
       {"TLDTransmitWithControlCode({ch},1,{cc},{data},3,7);"
        "TLDTransmitWithControlCode({ch},1,{cc},{data},3,7);"
        "TLDTransmitWithControlCode({ch},1,{cc},{data},3,7)",
        R}},
      {"WXYv",
       {"TLFSTransmitWithControlCode({ch},1,{cc},{data},3,7);"
        "TLFSTransmitWithControlCode({ch},1,{cc},{data},3,7);"
        "TLFSTransmitWithControlCode({ch},1,{cc},{data},3,7)",
        R}},
      {"J", {"", 0}},
      {"B", {"", kNotForLetter}}}},
    {"ReceiveTL",
     [](OpContext& c) -> long {
         // The second argument, 1, reaches the back-ends of A, C, D and the W group but is dropped
         // for V, whose function takes just the channel, the buffer and the length.
         const long r = ReceiveTL(&c.h, 1, c.buf, &c.len);
         EXPECT_EQ(BIReceive(&c.h, 1, c.buf, &c.len), r);
         EXPECT_EQ(BICReceiveTL(&c.h, 1, c.buf, &c.len), r);
         return r;
     },
     {{"AC",
       {"TLACReceive({ch},1,{buf},{len});TLACReceive({ch},1,{buf},{len});"
        "TLACReceive({ch},1,{buf},{len})",
        R}},
      {"V",
       {"TLQuasarReceive({ch},{buf},{len});TLQuasarReceive({ch},{buf},{len});"
        "TLQuasarReceive({ch},{buf},{len})",
        R}},
      {"D",
       {"TLDReceive({ch},1,{buf},{len});TLDReceive({ch},1,{buf},{len});"
        "TLDReceive({ch},1,{buf},{len})",
        R}},
      {"WXYv",
       {"TLFSReceive({ch},1,{buf},{len});TLFSReceive({ch},1,{buf},{len});"
        "TLFSReceive({ch},1,{buf},{len})",
        R}},
      {"J", {"", 0}},
      {"B", {"", kNotForLetter}}}},
    {"BITransmitFunctional",
     [](OpContext& c) -> long {
         const long r = BITransmitFunctional(&c.h, c.cc, c.addr, 2, c.data, 3);
         // This form takes an extra argument, 9, ahead of the others. It must not reach the
         // back-end: both calls in V's expected text are the same and neither holds a 9.
         EXPECT_EQ(BICTransmitFunctionalTL(&c.h, 9, c.cc, c.addr, 2, c.data, 3), r);
         return r;
     },
     {{"V",
       {"TLVCITransmitFunctional({ch},{cc},{addr},2,{data},3);"
        "TLVCITransmitFunctional({ch},{cc},{addr},2,{data},3)",
        R}},
      {"ACDWXYvJB", {"", kNotForLetter}}}},
    {"BIReceiveFunctional",
     [](OpContext& c) -> long {
         // Only V has a back-end for this. J gets the not-for-letter code here, like B, and not
         // the 0 it gets from the plain receive.
         const long r = BIReceiveFunctional(&c.h, c.buf, &c.len, &c.info);
         EXPECT_EQ(BICReceiveFunctionalTL(&c.h, c.buf, &c.len, &c.info), r);
         return r;
     },
     {{"V",
       {"TLVCIReceiveFunctional({ch},{buf},{len},{info});"
        "TLVCIReceiveFunctional({ch},{buf},{len},{info})",
        R}},
      {"ACDWXYvJB", {"", kNotForLetter}}}},
    {"BICGetTimestampTL",
     [](OpContext& c) -> long { return BICGetTimestampTL(&c.h, 0, &c.ticks); },
     {{"V", {"TLVCIGetTimestamp({ch},{ticks})", R}}, {"ACDWXYvJB", {"", TL_NOT_FOR_HARDWARE}}}},
    {"BISetCanBaudrate",
     [](OpContext& c) -> long {
         // J and B both give 0 for the two forms, so B does not report the not-for-letter code as
         // it does for BIOpenChannel. A zero result therefore does not show that a rate was set.
         return BISetCanBaudrate(&c.h, 500000, 2) + BICSetCanBaudrateTL(&c.h, 500000, 2);
     },
     {{"ACV", {"TLACSetCanBaudrate({ch},500000,2);TLACSetCanBaudrate({ch},500000,2)", 2 * R}},
      {"D", {"TLDSetCanBaudrate({ch},500000,2);TLDSetCanBaudrate({ch},500000,2)", 2 * R}},
      {"WXYv", {"TLFSSetCanBaudrate({ch},500000,2);TLFSSetCanBaudrate({ch},500000,2)", 2 * R}},
      {"JB", {"", 0}}}},
    {"BISetCanParameters",
     [](OpContext& c) -> long {
         // These take the device and not the channel handle. D and the W group are blocked here,
         // although BISetCanBaudrate reaches a back-end for them. The blocked code is widened to
         // long before it is doubled, to match the sum of the two calls.
         return BISetCanParameters(c.dev, 2, 500000) + BICSetCanParametersTL(c.dev, 2, 500000);
     },
     {{"ACV", {"TLACSetCanParameters({dev},2,500000);TLACSetCanParameters({dev},2,500000)", 2 * R}},
      {"DWXYvJB", {"", 2 * long(TL_BLOCKED)}}}},
    {"BISetUartParameters",
     [](OpContext& c) -> long {
         // The four settings have different values, so two that were swapped on the way to the
         // back-end would show in the text.
         return BISetUartParameters(&c.h, 9600, 8, 1, 2) +
                BICSetUartParametersTL(&c.h, 9600, 8, 1, 2);
     },
     {{"ACV",
       {"TLACSetUartParameters({ch},9600,8,1,2);TLACSetUartParameters({ch},9600,8,1,2)", 2 * R}},
      {"D", {"TLDSetUartParameters({ch},9600,8,1,2);TLDSetUartParameters({ch},9600,8,1,2)", 2 * R}},
      {"WXYv",
       {"TLFSSetUartParameters({ch},9600,8,1,2);TLFSSetUartParameters({ch},9600,8,1,2)", 2 * R}},
      {"JB", {"", 0}}}},
    {"BIUartDriverCommand",
     [](OpContext& c) -> long { return BIUartDriverCommand(&c.h); },
     {{"V", {"TLACUartDriverCommand({ch})", R}},
      {"Wv", {"TLFSUartDriverCommand({ch})", R}},
      {"ACDXYJB", {"", kNotForLetter}}}},
    {"BIConfigure",
     [](OpContext& c) -> long {
         // The block is 34 bytes long, which is the last argument of each expected call. Numbers
         // lie in it low byte first: 0x11223344 becomes 44 33 22 11 and 0x5566 becomes 66 55. The
         // first pointer's eight data bytes follow the value, and each of the two null pointers
         // leaves eight zero bytes, so the later fields keep their offsets. Changing any argument
         // here means changing CONFIG_BLOCK too.
         return BIConfigure(&c.h, 0x3F, 0x11223344, c.data, nullptr, nullptr, 0x5566);
     },
     {{"ACV", {"TLACMailboxCommand({ch},27," CONFIG_BLOCK ",34)", TL_TIMEOUT}},
      {"D", {"TLDSlaveCommand({ch},27," CONFIG_BLOCK ",34)", TL_TIMEOUT}},
      {"WXYv", {"TLFSSlaveCommand({ch},27," CONFIG_BLOCK ",34)", TL_TIMEOUT}},
      {"JB", {"", 0}}}},
    {"ParameterCommandTL",
     [](OpContext& c) -> long { return ParameterCommandTL(c.card.card, 1, 2, c.words, 2); },
     {{"ACV", {"TLACParameterCommand({card},1,2,[0x30 0x31],2)", SI_COMMUNICATION}},
      {"D", {"TLDParameterCommand({card},1,2,[0x30 0x31],2)", SI_COMMUNICATION}},
      {"WXYv", {"TLFSParameterCommand({card},1,2,[0x30 0x31],2)", SI_COMMUNICATION}},
      {"JB", {"", SI_INVALID_PARAMETER}}}},
    {"BIGetRecordList",
     [](OpContext& c) -> long { return BIGetRecordList(&c.h, c.records, &c.count); },
     {{"ACV", {"TLACGetRecordList({card},{records},{count})", R}},
      {"D", {"TLDGetRecordList({card},{records},{count})", R}},
      {"WXYv", {"TLFSGetRecordList({card},{records},{count})", R}},
      {"JB", {"", SI_INVALID_PARAMETER}}}},
    {"BITesterPresentStatus",
     [](OpContext& c) -> long {
         // The back-ends take different arguments: A, C and V the card and the 3, D the channel as
         // well, and the W group the channel and card without the 3.
         return BITesterPresentStatus(&c.h, 3) + BICTesterPresentStatusTL(&c.h, 3);
     },
     {{"ACV", {"TLACTesterPresentStatus({card},3);TLACTesterPresentStatus({card},3)", 2 * R}},
      {"D", {"TLDTesterPresentStatus({ch},{card},3);TLDTesterPresentStatus({ch},{card},3)", 2 * R}},
      {"WXYv",
       {"TLFSTesterPresentStatus({ch},{card});TLFSTesterPresentStatus({ch},{card})", 2 * R}},
      {"JB", {"", 2 * kNotForLetter}}}},
    {"TesterPresentStartTL",
     [](OpContext& c) -> long {
         // Only A, C and V are given the card besides the channel; D and the W group start from
         // the channel alone.
         return TesterPresentStartTL(&c.h, c.cc, 5) + BICTesterPresentStartTL(&c.h, c.cc, 5);
     },
     {{"ACV",
       {"TLACTesterPresentStart({ch},{card},{cc},5);TLACTesterPresentStart({ch},{card},{cc},5)",
        2 * R}},
      {"D", {"TLDTesterPresentStart({ch},{cc},5);TLDTesterPresentStart({ch},{cc},5)", 2 * R}},
      {"WXYv", {"TLFSTesterPresentStart({ch},{cc},5);TLFSTesterPresentStart({ch},{cc},5)", 2 * R}},
      {"JB", {"", 2 * kNotForLetter}}}},
    {"TesterPresentStopTL",
     [](OpContext& c) -> long {
         // The stop does not mirror the start: D starts on the channel but stops on the card, as
         // A, C and V do, while the W group uses the channel for both.
         return TesterPresentStopTL(&c.h, 5) + BICTesterPresentStopTL(&c.h, 5);
     },
     {{"ACV", {"TLACTesterPresentStop({card},5);TLACTesterPresentStop({card},5)", 2 * R}},
      {"D", {"TLDTesterPresentStop({card},5);TLDTesterPresentStop({card},5)", 2 * R}},
      {"WXYv", {"TLFSTesterPresentStop({ch},5);TLFSTesterPresentStop({ch},5)", 2 * R}},
      {"JB", {"", 2 * kNotForLetter}}}},
    {"BIAddEntries",
     [](OpContext& c) -> long {
         // Only W and v keep these entries; X and Y, which share their back-end elsewhere, are
         // refused. J gives 0 for adding but the not-for-letter code for removing in the next row,
         // so the two rows cannot share one default.
         return BIAddCanEntry(&c.h, c.entry) + BIAddUartEntry(&c.h, c.entry);
     },
     {{"Wv", {"TLFSAddCanEntry({ch},{entry});TLFSAddUartEntry({ch},{entry})", 2 * R}},
      {"J", {"", 0}},
      {"ACVDXYB", {"", 2 * kNotForLetter}}}},
    {"BIRemoveEntries",
     [](OpContext& c) -> long { return BIRemoveCanEntry(&c.h, 7) + BIRemoveUartEntry(&c.h, 8); },
     {{"Wv", {"TLFSRemoveCanEntry({ch},7);TLFSRemoveUartEntry({ch},8)", 0}},
      {"ACVDXYJB", {"", 2 * kNotForLetter}}}},
    {"BIServiceWaitTicks",
     [](OpContext& c) -> long { return BIService(&c.h, 1, nullptr, 0); },
     {{"D", {"TLDWaitSlaveTicks({ch})", 0}},
      {"WXYv", {"TLFSWaitSlaveTicks({ch})", 0}},
      {"ACVJB", {"", 0}}}},
    {"BIServiceParametersOnCan1",
     [](OpContext& c) -> long { return BIService(&c.h, 20, nullptr, 0); },
     {{"ACV", {"TLACParameterCommand({card},1,1,[0x30 0x31 0x32 0x33],4)", uint16_t(-415)}},
      {"D", {"TLDParameterCommand({card},1,1,[0x30 0x31 0x32 0x33],4)", uint16_t(-415)}},
      {"WXYv", {"TLFSParameterCommand({card},1,1,[0x30 0x31 0x32 0x33],4)", uint16_t(-415)}},
      {"JB", {"", uint16_t(-31)}}}},
    {"BICTransferBlockTL",
     [](OpContext& c) -> long { return BICTransferBlockTL(&c.h, c.data, 3); },
     {{"AV", {"TLACTransferBlock({ch},{data},3)", R}},
      {"W", {"TLFSTransferBlock({ch},{data},3)", R}},
      {"CDXYvJB", {"", TL_NOT_OFFERED}}}},
    {"BICGetBatteryVoltage",
     [](OpContext& c) -> long { return BICGetBatteryVoltage(c.dev, &c.out); },
     {{"AC", {"SIACGetBatteryVoltage({dev})", TL_QUERY_FAILED}},
      {"Vv", {"SIQuasarGetBatteryVoltage({dev})", TL_QUERY_FAILED}},
      {"D", {"SIDGetBatteryVoltage({dev})", TL_QUERY_FAILED}},
      {"WXY", {"SIFSGetBatteryVoltage({dev})", TL_QUERY_FAILED}},
      {"JB", {"", TL_QUERY_FAILED}}}},
    {"BICGetPinVoltage",
     [](OpContext& c) -> long { return BICGetPinVoltage(c.dev, &c.out); },
     {{"AC", {"SIACGetPinVoltage({dev},{out})", TL_QUERY_FAILED}},
      {"Vv", {"SIQuasarGetPinVoltage({dev},{out})", TL_QUERY_FAILED}},
      {"D", {"SIDGetPinVoltage({dev},{out})", TL_QUERY_FAILED}},
      {"WXY", {"SIFSGetPinVoltage({dev},{out})", TL_QUERY_FAILED}},
      {"JB", {"", TL_QUERY_FAILED}}}},
    {"BICGetCableType",
     [](OpContext& c) -> long { return BICGetCableType(c.dev, &c.out); },
     {{"A", {"SIAGetCableType({dev},{out})", TL_QUERY_FAILED}},
      {"C", {"SICGetCableType()", 0}}, // the Falcon's code is its answer
      {"Vv", {"SIQuasarGetCableType({dev},{out})", TL_QUERY_FAILED}},
      {"D", {"SIDCableType({dev},{out})", TL_QUERY_FAILED}},
      {"W", {"SIVCIService({dev},9,0,0,{out})", TL_QUERY_FAILED}},
      {"Y", {"SIFSCableType({dev},{out})", TL_QUERY_FAILED}},
      {"XJB", {"", TL_QUERY_FAILED}}}},
    {"BICSelectMuxPinTL",
     [](OpContext& c) -> long { return BICSelectMuxPinTL(c.dev, 3, 0x200); },
     {{"V", {"SIQuasarSelectMuxPin({dev},3,512,{*})", TL_QUERY_FAILED}},
      {"ACDWXYvJB", {"", TL_QUERY_FAILED}}}},
    {"BICReadSlaveMessageTL",
     [](OpContext& c) -> long {
         // The addresses of these locals are not ones the table has a name for, so the expected
         // text puts {*} where they are passed: once for v8 and twice for v16.
         uint8_t v8 = 0;
         uint16_t v16 = 0;
         // The write is a statement of its own so that its call comes first in the text. Its
         // result is not used; the text alone checks it. The character V appears there as its
         // code, 86, and the falling numbers 4 to 0 would reveal arguments out of order.
         BICWriteSlaveResponseTL(&c.h, 3, 'V', c.data, 4, 3, 2, 1, 0);
         // The read returns a pointer while the table compares a long, so it is converted through
         // an integer of pointer size. The expected 0 stands for a null pointer.
         return long(reinterpret_cast<uintptr_t>(
             BICReadSlaveMessageTL(&c.h, &c.len, &v8, &v16, &v16, nullptr, nullptr)));
     },
     // Not the card's: the local slave serves them on any letter.
     {{kEveryLetter,
       {"GpdCommitMessage({h},3,86,{data},4,3,2,1,0);GpdReceiveMessage({h},{len},{*},{*},{*},0,0)",
        0}}}},
};

// The fixture adds no set-up or state; it only makes GetParam return an OpTable.
class TLDispatchTable : public ::testing::TestWithParam<OpTable> {};

// One body serves all the rows, so a failed expectation is reported under the row it belongs to
// and the remaining rows still run.
TEST_P(TLDispatchTable, EachLetterReachesItsBackEndOrGivesTheDefault) {
    runTable(GetParam());
}

// ValuesIn takes its cases from the array, so a new entry in kTLTables becomes a test with no
// change here. Googletest needs the names that tableName gives to be unique and made only of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(EveryOperation, TLDispatchTable, ::testing::ValuesIn(kTLTables),
                         tableName);

} // namespace
} // namespace legacytest
