// Building blocks for the records the library hands out (results, errors, IOCTL data, ComParam
// items and fields, pin data), byte order of the engine link, and IP address texts. Every
// record is allocated on the C heap and freed by freeRecord of its code.
#pragma once
#include <cstdint>
#include <string>

#include <pduapi/pdu_api.h>

namespace pdu {

// Length 2 or 4, most significant byte first; any other length gives 0.
uint32_t readBigEndian(const uint8_t* bytes, uint32_t length);
void writeBigEndian32(uint32_t value, uint8_t* bytes);
void writeBigEndian16(uint16_t value, uint8_t* bytes);
// 4 new bytes holding the word, most significant first.
uint8_t* newFlagBytes(uint32_t word);

uint8_t* newU8(uint8_t value);
uint16_t* newU16(uint16_t value);
uint32_t* newU32(uint32_t value);

PDU_DATA_ITEM* newIoUnum32Item(uint32_t value);
// A byte array of 8 bytes: first and second, each most significant byte first.
PDU_DATA_ITEM* newIoByteArrayItem(uint32_t first, uint32_t second);

// Fills `item` from the ComParam table row of `index` and attaches the value: scalar types get
// a new cell with the low bits of `value`; field types take `value` as a built field record.
bool newParamItem(PDU_PARAM_ITEM* item, uint32_t index, uintptr_t value);
// ParamMaxLen = maxLen, ParamActLen = min(count, maxLen); the array has room for maxLen.
PDU_PARAM_BYTEFIELD_DATA* newByteField(uint32_t maxLen, uint32_t count, const uint8_t* bytes);
PDU_PARAM_LONGFIELD_DATA* newLongField(uint32_t maxLen, uint32_t count, const uint32_t* values);
PDU_PARAM_STRUCTFIELD_DATA* newSessionTimingField(uint32_t maxEntries, uint32_t entries);
PDU_PARAM_STRUCTFIELD_DATA* newAccessTimingField(uint32_t maxEntries, uint32_t entries);

// RxFlag as 4 flag bytes; TimestampFlags with bit 31 when TxMsgDoneTimestamp and bit 30 when
// StartMsgTimestamp is not 0xFFFFFFFF. `extra` is taken over.
PDU_RESULT_DATA* newResultData(uint32_t rxFlag, uint32_t uniqueRespId, uint32_t acceptanceId,
                               uint32_t txMsgDone, uint32_t startMsg, PDU_EXTRA_INFO* extra,
                               uint32_t length, const uint8_t* data);
PDU_EXTRA_INFO* newExtraInfo(uint32_t headerLength, const uint8_t* header, uint32_t footerLength,
                             const uint8_t* footer);
PDU_ERROR_DATA* newErrorData(uint32_t first, uint32_t second);

PDU_PIN_DATA* newCanPins(uint32_t highPin, uint32_t lowPin);
PDU_PIN_DATA* newKLinePins(uint32_t kPin);
PDU_PIN_DATA* newEthernetPins(uint32_t firstPin, uint32_t secondPin);
bool pinDataEquals(uint32_t countA, const PDU_PIN_DATA* a, uint32_t countB, const PDU_PIN_DATA* b);

// The library's own address record: family 4 or 6, 16 bytes in network order.
struct IpAddress {
    uint32_t family;
    uint8_t address[16];
};
std::string ipAddressText(const IpAddress& a);
std::string ipAddressText(const PDU_IP_ADDR_INFO& a);
// The bytes of the word in memory order.
std::string ipv4ToString(uint32_t word);
bool ipAddressEquals(const IpAddress& a, const IpAddress& b);

} // namespace pdu
