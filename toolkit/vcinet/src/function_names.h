// The export names of MODULE ENTRY and MODULE LEAVE lines, by the id each export passes when it
// locks its handle.
#pragma once

namespace podlink {

enum FunctionId : int {
    F_unknown = 0,
    F_vciDataInit = 1,
    F_vciDataDeinit = 2,
    F_vciDataCopyHandle = 3,
    F_vciDataCopyRelease = 4,
    F_vciDataSetVciIpAddress = 5,
    F_vciDataGetVciIpAddress = 6,
    F_vciDataSetColorNumber = 7,
    F_vciDataGetColorNumber = 8,
    F_vciDataSetSerialNumber = 9,
    F_vciDataGetSerialNumber = 10,
    F_vciDataSetFilterSerialNumber = 11,
    F_vciDataGetConnectedSerialNumber = 12,
    F_vciDataGetConnectedColorNumber = 13,
    F_vciDataGetConnectedBoardCode = 14,
    F_vciDataIsConnectedViaWLan = 15,
    F_vciDataSetFnTrace = 16,
    F_vciDataGetLength = 17,
    F_vciDataGetResponseCode = 18,
    F_vciDataGetResponseText = 19,
    F_vciConnGetStatus = 20,
    F_vciConnAttach = 21,
    F_vciConnReattach = 22,
    F_vciConnResetStatus = 23,
    F_vciConnStoreInfo = 24,
    F_vciConnReadInfo = 25,
    F_vciConnKeepAlive = 26,
    F_vciConnSetDate = 27,
    F_vciConnClose = 28,
    F_vciConnGetMcInfo = 29,
    F_vciSystemCheckConnectionCount = 95,
    F_vciAnalysePing = 96,
    F_vciAnalyseNetwork = 97,
    F_vciAnalyseMbCast = 98,
    F_vciMulticast = 110,
};

constexpr int kFunctionCount = 111;

// The name of an id; "functionname unknown" for ids outside the table.
const char* functionName(int id);
// The id of an export's name; F_unknown for a name outside the table.
int functionIdOf(const char* name);

} // namespace podlink
