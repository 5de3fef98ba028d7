// The engine core's operations across its modules: the engine-task clock, the writers of the
// user messages, trace, dispatch, the engine task, ComParam sets, timing and tester present,
// cyclic primitives, negative responses and expected responses.
#pragma once
#include "pdu_link.h"
#include "pdu_platform.h"

#include <cstddef>
#include <cstdint>

// ---- the protocol table ----
// The row of the link's protocol, null when this engine does not carry it.
inline const PDU_tProtocolOps* PDU_pstOps(uint8_t link) {
    return PDU_pstProtocolOps(pdu_links[link].protocolType);
}
// Through the row of the channel's link; nothing / PDU_RXID_NONE_MARK without an operation.
void PDU_vSetAppState(ProtocolChannel* ch, PDU_eAppState state);
// Every channel of the link to PDU_APP_WAITING.
void PDU_vSetAllChannelsWaiting(uint8_t link);
uint32_t PDU_uiChannelRxId(ProtocolChannel* ch);

// ---- engine-task clock (main loop) ----
extern uint8_t PDU_TimerFlag; // whole milliseconds the engine task still owes
extern bool timerValid;       // while set, each engine-task run advances the timers by 1 ms
extern uint8_t runvTaskOnce;
extern uint16_t expressLink; // 65535 none
constexpr uint16_t PDU_NO_EXPRESS_LINK = 65535;
void resetVTaskCycle();
void addVTaskCycle(uint32_t ms);
void runVTaskOnce(uint8_t link);
void resetRunVTaskOnce();
// Express runs asked for so far (a counter that wraps).
uint32_t PDU_uiExpressRequests();
// After an engine-task run that served the requests counted up to `served`: the express run
// ends, unless the run itself asked for another one, which then waits for the next run.
void PDU_vEndExpressRun(uint32_t served);
// Advances a link timer by one engine-task run (10 units of 0.1 ms while timerValid is set).
void PDU_vAdvanceTimer(int32_t* timer);
// A ComParam time as an engine timer: -1 (not set) stays off, anything beyond the signed
// range is held at its top instead of turning into a negative, never expiring count.
int32_t PDU_iAsTimer(uint32_t value);

// ---- the PC connection ----
void PDU_vSetClientChannel(CSocket* channel);
CSocket* PDU_pstClientChannel();
// Sends one user message as a chunk; true when it went out whole (inside a send batch: when
// it was buffered whole).
bool PDU_bSendUserMsg(const uint8_t* msg, size_t len);
// Between these two the messages of one loop pass (a response and its acknowledge) are
// buffered and leave in one write, so the PC wakes once for them; the end flushes, true when
// it wrote something.
void PDU_vBeginSendBatch();
bool PDU_bEndSendBatch();

// ---- writers of the engine's messages ----
uint32_t PDU_ConvParam(const uint8_t* bytes, uint32_t n);
void convUNUM32(uint32_t value, uint8_t* bytes);
void convUNUM16(uint16_t value, uint8_t* bytes);
// Sends what the channel holds (rub_SendMsg); true when something was sent.
bool PDU_PutUserMsg_COP(uint8_t link, ProtocolChannel* ch);
bool PDU_PutUserMsg_COP_MON(uint8_t link, uint32_t hCoP, const uint8_t* frames, uint32_t length,
                            uint32_t timestamp);
bool PDU_PutUserMsg_ACK(uint8_t link, uint16_t code, uint32_t hCoP, uint32_t timestamp);
void PDU_PutUserMsg_IOCTL(uint8_t link, const VCI_tIoctl& ioctl);

// ---- trace ----
extern uint8_t bRLog;
struct RLogLevel {
    uint8_t allowed;
    uint8_t current;
};
extern RLogLevel remProtocol[16];
bool PDU_PutUserMsg_INFO(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void resetRLogLevels();
int getRLogProtocolIndex(int level);
int getRLogProtocolLevel(int level);
void setRLogProtocolLevel(int level);
// IOCTL 133: switches tracing and the per-protocol levels from a bit mask.
void PDU_vSetTraceLevels(uint32_t mask);
// Whether a trace of this level would be sent (lets callers skip formatting).
bool PDU_bTraceEnabled(int level);

// ---- dispatch and the link queue ----
void PDU_vUserMsgInd(QclChunkRecord* record);
void handleUserMsg(QclChunkRecord* record);
void updateFilterList(uint8_t link, uint32_t count, const uint8_t* records);
FilterRecord* findFilter(uint8_t link, uint32_t type, uint32_t number);
void dumpPassFilterList(uint8_t link);
void dumpBlockFilterList(uint8_t link);
void PDU_vRemoveFilter(uint8_t link, uint32_t number);
void PDU_vRemoveAllFilters(uint8_t link);
// Frees a record that no list holds any more (one reference released).
void PDU_vReleaseRecord(QclChunkRecord* record);

// ---- engine task ----
void PDU_vTask();
void linkTask(uint8_t link);
void channelTask(uint8_t link, QclChunkRecord* head, ProtocolChannel* ch, uint8_t flag);
bool bFinishCoP(uint8_t link, QclChunkRecord* record);
bool bReleaseError(uint8_t link, QclChunkRecord* record);
void PDU_FinalizeCops(uint8_t link);
// The bytes of the answer waiting in a channel (at its data offset), or null.
const uint8_t* PDU_pubChannelData(ProtocolChannel* ch);

// ---- ComParam sets ----
// Gives the link its set storage by partition and copies the engine defaults into the sets
// and their shadows (host order); called for every link by PDU_vInit.
void PDU_vInitComParamSets(uint8_t link);
uint16_t copyComParamsFromUserMsgToInternalStructure(uint8_t link, uint32_t size,
                                                     const uint8_t* block, bool permanent);
uint16_t copyComParamFromUserMsgToInternalStructure(uint8_t link, uint32_t size,
                                                    const uint8_t* item);
uint32_t getComParamsSizeALTL(uint8_t link);
uint32_t getComParamsSizePL(uint8_t link);
uint16_t copyComParamsALTLFromInternalStructureToUserMsg(uint8_t link, uint32_t size, uint8_t* out);
uint16_t copyComParamsPLFromInternalStructureToUserMsg(uint8_t link, uint32_t size, uint8_t* out);
void storeComParamsInShadow(uint8_t link);
void restoreComParamsFromShadow(uint8_t link);
bool checkIfTesterPresentParamDifferent(const uint8_t* a, const uint8_t* b);
uint16_t PDU_SetComParams(uint8_t link);
bool PDU_SetComParamsForProtocolChannel(uint8_t link, ProtocolChannel* ch);
void PDU_HandleModifyTiming(uint8_t link, ProtocolChannel* ch);
void PDU_ApplyModifyTiming(uint8_t link);
bool cmpArrays(const uint8_t* a, const uint8_t* b, uint32_t n);
// Parses and applies an 11-byte physical set of a CAN link; 0, 302 or 350.
uint16_t PDU_uwSetPhysicalParams(uint8_t link, uint32_t size, const uint8_t* set);
// Takes the side values (repetitions, request mode, tester-present send type, raw-CAN
// sequence flag) from the link's current sets.
void PDU_vTakeSideValues(uint8_t link);

// ---- application timer, P3min and tester present ----
void setP2MaxForApplicationTimer(uint8_t link);
// Restarts the application timer while it stands below P2max (a part of a concatenated answer
// came: the wait for the next part starts afresh).
void PDU_ResetP2MaxTimer(uint8_t link);
bool isRC2xReRequest(uint8_t link);
void setCopSendMode(uint8_t link, int32_t numSendCycles, int32_t numReceiveCycles,
                    uint8_t requestMode);
uint32_t checkForP3MinUsage(uint8_t link);
uint32_t getCorrectedP3Min(uint8_t link, bool physical);
void initP3MinCounter(uint8_t link);
void resetP3MinCounterForKWP2000(uint8_t link);
uint32_t getRepeatReqCountApp(uint8_t link);
void setTimeForTesterPresentTimer(uint8_t link);
void DoTpTesterPresent(uint8_t link);
void DoKlTesterPresent(uint8_t link);
uint16_t handleExpTesterPresentResponses(uint8_t link, ProtocolChannel* ch, uint16_t length);
void handleTesterPresentRepeatReq(uint8_t link, uint16_t code);
void PDU_HandleTesterPresentError(uint8_t link);
void PDU_HandleStartandStopComm(uint8_t link);

// ---- cyclic primitives and cancel ----
bool insertCyclic(uint8_t link, QclChunkRecord* record);
bool isCopInCyclicList(uint8_t link, uint32_t hCoP);
QclChunkRecord* removeCyclicByHandle(uint8_t link, uint32_t hCoP);
QclChunkRecord* removeCyclicByIndex(uint8_t link, int index);
bool decrementCycleTimer(uint8_t link);
void PDU_vHandleCyclicCops(uint8_t link);
void incrementCycleCount();
void decrementCycleCount(uint8_t link, uint32_t hCoP, QclChunkRecord* record);
uint32_t PDU_CancelComPrimitive(uint8_t link, uint32_t hCoP);

// ---- negative responses 0x21, 0x23, 0x78 ----
bool PDU_HandleTPNegativeResponse(ProtocolChannel* ch, uint16_t length, const uint8_t* answer);
bool PDU_HandleTP20orTP16NegativeResponse(ProtocolChannel* ch, uint16_t length);
void insertECUInNegResponseList(uint8_t link, ProtocolChannel* ch);
void removeECUFromNegResponseList(uint8_t link, ProtocolChannel* ch);

// ---- expected responses, identifier filters and transport indications ----
bool PDU_HandleExpectedResponses(ProtocolChannel* ch, uint32_t receiveId, uint16_t length,
                                 const uint8_t* data, uint32_t* acceptanceId);
void PDU_HandleTPDataCon(ProtocolChannel* ch, uint32_t timestamp);
void PDU_HandleTPStartOfMsgInd(ProtocolChannel* ch, uint32_t timestamp);
void PDU_HandleRemoteFrameInd(uint8_t link, uint8_t lengthCode, uint32_t timestamp);
bool PDU_ApplyIdFilter(uint8_t link, uint32_t identifier);
bool applyIdFilterHelper(uint32_t identifier, uint32_t mask, uint32_t pattern);
uint8_t GetKW2000HeaderLength(uint8_t formatByte);
uint8_t CheckZWKeyBytes(uint8_t keyByte1, uint8_t keyByte2);
