// Everything the engine core calls of its platform: process and board functions, the CAN
// layer, the ISO 15765 transport and the K-Line, KW1281 and drive-control hooks. Each engine
// program links exactly one implementation (the Linux VCI platform or the simulation).
#pragma once
#include "pdu_link.h"

#include <cstdint>

// ---- process, module and board ----
int initFirmwareEngine();
void closeFirmwareEngine();
bool initModule();
bool moduleKeepAlive(uint32_t elapsedMs);
void deinitModule();
uint32_t PDU_GetFwVersion();
uint32_t PDU_GetVBAT();
uint32_t PDU_SetProgVoltage(uint32_t voltage);
uint32_t PDU_GetProgVoltage();
uint32_t PDU_GetCableID();
uint32_t PDU_GetIgnitionSenseSate(uint32_t pin);
uint32_t PDU_SetEthSwitchState(uint32_t state);
// An IOCTL the platform answers in a form of its own; false leaves it to the core.
bool PDU_bPlatformIoctl(uint8_t link, const VCI_tIoctl& io, uint32_t* result1, uint32_t* result2);
// The platform's memory report, traced after a link's resource is taken ("open ") and after
// it is released ("close").
void memoryLogging(const char* what);

// Whether the platform's ISO 15765 transport supervises the answer to a request it sent (the
// PC build's transport layer does); otherwise the engine times every request with P2max, and
// K-Line links are timed like ISO 15765 links (the VCI build).
bool PDU_bTransportTimesResponses();

// Whether the platform has work for its next tick at once (frames queued for sending), so the
// engine's loop does not pause before it.
bool PDU_bPlatformWorkPending();

// ---- CAN layer ----
// The 11-byte physical set as the core parses it.
struct CanPhysParams {
    uint8_t byte0;
    uint32_t baudrate;
    uint16_t samplePoint;
    uint16_t syncJumpWidth;
    uint8_t samplesPerBit;
    uint8_t listenOnly;
};

int can_iOpen();
int can_iClose();
void can_vTask();
bool can_bInit(ProtocolChannel* ch, uint8_t bus1, uint8_t bus2, uint8_t lowSpeed);
bool can_bDeinit(uint32_t protocolType, ProtocolChannel* ch);
bool can_bInitCan4Mon();
bool can_bDeinitCan4Mon();
uint32_t can_uiSetComParams(const CanPhysParams* set, uint32_t protocolType, ProtocolChannel* ch);
void can_uiGetComParams(ProtocolChannel* ch, CanPhysParams* out);
// kind 1 ISO 15765, 3 raw CAN
void can_insertFilters(uint32_t kind, ProtocolChannel* ch, uint8_t passCount,
                       const FilterRecord* pass, uint8_t blockCount, const FilterRecord* block);
void can_removeFilters(uint32_t kind, ProtocolChannel* ch);
uint32_t can_getTimestamp();
void can_clear_pending_tx(uint8_t controller);
void can_acquireBusState(uint8_t controller);
void can_KL15ViaCAN2Start();
void can_KL15ViaCAN2Stop();
int32_t can_KL15ViaCAN2GetValue(); // -1: not available

// ---- ISO 15765 transport (channels of links 0 to 199) ----
void TP_vOpen(ProtocolChannel* ch);
void TP_vClose(ProtocolChannel* ch);
void TP_SetComParams(ProtocolChannel* ch, const uint8_t* tl);
void TP_SetURID_TABLE_ENTRY(ProtocolChannel* ch, uint32_t index, uint32_t count,
                            const uint8_t* entry);
bool TP_ubDataReq(const uint8_t* data, ProtocolChannel* ch, uint32_t length, uint8_t requestMode);
void TP_vTransmitUnconfirmed(ProtocolChannel* ch, const uint8_t* data, uint8_t length);
void TP_vTask(ProtocolChannel* ch, uint8_t flag);
// The channel's state: length of a complete answer, 0 nothing, PDU_IND_FAILURE with *protErr.
uint16_t TP_ubUdsDataInd(uint16_t* length, ProtocolChannel* ch, uint16_t* protErr,
                         uint32_t* timestamp, uint32_t* receiveId);
void TP_SetUdsState(ProtocolChannel* ch, uint8_t state); // 0 idle, 3 waiting for an answer
void TP_reset(ProtocolChannel* ch);
void TP_StartTesterPresent(ProtocolChannel* ch);
void TP_StopTesterPresent(ProtocolChannel* ch);
// The receive buffer of the channel's transport state (answers start at dataOffset).
const uint8_t* TP_pubRxData(ProtocolChannel* ch);
// The channel's receive identifier, PDU_RXID_NONE_MARK when it has none.
uint32_t TP_uiRxId(ProtocolChannel* ch);
// Frees the transport state of a channel (called when the channel is destroyed).
void TP_vFreeState(ProtocolChannel* ch);

// ---- K-Line, KW1281 and drive-control hooks ----
void KWP2000_Init();
void KW1281_Init();
int KLine_iOpen();
bool KLine_bInit();
void DGRCTRLX_vInit();
bool KLine_bOpenChannel(ProtocolChannel* ch, uint8_t lineSetting);
bool KLine_bCloseChannel(ProtocolChannel* ch);
void KW1281_vOpen(ProtocolChannel* ch, uint32_t constructTime);
void KW1281_vClose(ProtocolChannel* ch);
void DGRCTRLX_vOpen();
void DGRCTRLX_vClose();
uint32_t KW1281_SetComParams(ProtocolChannel* ch, const uint8_t* set);
uint32_t KW1281_SetBusParams(uint32_t unused, const uint8_t* set7);
bool KW1281_Request(ProtocolChannel* ch, const uint8_t* data, uint8_t copType, uint32_t length);
void KW1281_vTask();
uint16_t KW1281_DataInd(uint16_t* length, uint16_t* error, uint32_t* timestamp);
bool DGRCTRLX_ubDGRAppReq(const uint8_t* data, ProtocolChannel* ch, uint32_t length,
                          uint8_t flags);
void DGRCTRLX_vTask();
uint16_t DGRCTRLX_ubDGRAppDataInd(uint16_t* length, ProtocolChannel* ch, uint32_t* timestamp);
extern uint8_t DGRCTLX_Buffer[200];
extern uint16_t DGRCTLX_Len;
extern uint8_t KW1281_Buffer[200];
extern uint16_t KW1281_Len;
