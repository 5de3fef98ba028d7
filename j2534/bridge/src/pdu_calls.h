// The guarded wrappers through which the D-PDU client calls the loaded library: fault guard,
// link creation with argument-order probing, IOCTLs the bridge answers itself, and the items
// the bridge allocates beside those the library owns.
#pragma once
#include "pdu_entry_points.h"

#include <cstdint>
#include <string>

namespace ptb {

constexpr uint32_t kPduFctFailed = 0x01;
constexpr uint32_t kPduInvalidParameters = 0x50;
constexpr uint32_t kPduIdNotSupported = 0x62;
constexpr uint32_t kPduComParamNotSupported = 0x63;
constexpr uint32_t kIoCtlFixedAnswer = 134;
constexpr uint32_t kIoCtlIgnitionSense = 16;

// "0x" and lower-case hexadecimal digits without leading zeros.
std::string FormatHex(uint32_t value);

uint32_t GuardedGetIoCtlId(const char* shortName, uint32_t* objectId, uint32_t* exceptionCode);
uint32_t GuardedIoCtl(uint32_t hMod, uint32_t commandId, PDU_DATA_ITEM* input,
                      PDU_DATA_ITEM** output, uint32_t* exceptionCode);

uint32_t CreateCLL(uint32_t hMod, PDU_RSC_DATA* resourceData, uint32_t resourceId, uint32_t* hCll,
                   PDU_FLAG_DATA* createFlag, bool allowOrderProbing);
uint32_t SafeDestroyComLogicalLink(uint32_t hMod, uint32_t hCll);
// Frees an item whichever side allocated it.
uint32_t SafeDestroyItem(void* item);
// Module-level IOCTL; hCLL is accepted and not used.
uint32_t SafeIoCtl(uint32_t hMod, uint32_t hCll, uint32_t commandId, PDU_DATA_ITEM* input,
                   PDU_DATA_ITEM** output);
uint32_t SetComParamByName(uint32_t hMod, uint32_t hCll, const char* name, uint32_t value);
// The same look-up without the write: the current 32-bit value.
uint32_t GetComParamByName(uint32_t hMod, uint32_t hCll, const char* name, uint32_t& value);
// The ComParam ids the library refused belong to that library: forgotten when it is unloaded.
void ForgetRefusedComParams();

// A PDU_IT_IO_UNUM32-style item owned by the bridge (null when out of memory).
PDU_DATA_ITEM* NewBridgeItem(uint32_t itemType, uint32_t value);

} // namespace ptb
