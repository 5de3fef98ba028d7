/*
 * Builds the C records that the API passes around, and compares or formats pins and IP addresses.
 * The blocks come from calloc or malloc, each nested array or cell being a block of its own, so
 * whoever takes a record over has to release its parts with free as well as the record. Outer
 * records start zeroed, which leaves unset pointers null and unset counts 0. A builder returns
 * null if its outer record cannot be allocated. Flag words are stored with the most significant
 * byte first, whatever the byte order of the host.
 */
#include "pducore/RecordBuilders.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <pducomparams/ComParamTable.h>

namespace pdu {

namespace {

// A count of 0 is raised to 1, because calloc may return null for an empty block and callers take
// null as a failed allocation.
template <class T> T* allocZero(size_t n = 1) {
    return static_cast<T*>(std::calloc(n ? n : 1, sizeof(T)));
}

template <class T> T* newCell(T value) {
    T* p = allocZero<T>();
    if (p) *p = value;
    return p;
}

uint8_t* copyBytes(const uint8_t* src, uint32_t n) {
    // Missing and empty input both give null, so a record without data carries no block to
    // release.
    if (!src || n == 0) return nullptr;
    auto* p = static_cast<uint8_t*>(std::malloc(n));
    if (p) std::memcpy(p, src, n);
    return p;
}

// The entry count is cut to the maximum: 7 entries with a maximum of 4 are stored as 4. The array
// has room for the maximum at 6 bytes an entry, here 24 bytes, and is left zeroed for the caller
// to fill.
PDU_PARAM_STRUCTFIELD_DATA* newStructField(T_PDU_CPST type, uint32_t maxEntries, uint32_t entries) {
    auto* f = allocZero<PDU_PARAM_STRUCTFIELD_DATA>();
    if (!f) return nullptr;
    f->ComParamStructType = type;
    f->ParamMaxEntries = maxEntries;
    f->ParamActEntries = std::min(entries, maxEntries);
    f->pStructArray = maxEntries ? std::calloc(maxEntries, 6) : nullptr;
    return f;
}

} // namespace

// Only lengths 2 and 4 are read: the bytes 12 34 (hex) give 0x1234. A null pointer or another
// length gives 0, which cannot be told from a stored 0.
uint32_t readBigEndian(const uint8_t* b, uint32_t length) {
    if (!b) return 0;
    if (length == 2) return uint32_t(b[0]) << 8 | b[1];
    if (length == 4)
        return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    return 0;
}

void writeBigEndian32(uint32_t v, uint8_t* b) {
    b[0] = uint8_t(v >> 24);
    b[1] = uint8_t(v >> 16);
    b[2] = uint8_t(v >> 8);
    b[3] = uint8_t(v);
}

void writeBigEndian16(uint16_t v, uint8_t* b) {
    b[0] = uint8_t(v >> 8);
    b[1] = uint8_t(v);
}

// Bit 31 of the word lands in the top bit of the first byte, so 0x40000000 becomes 40 00 00 00 in
// memory.
uint8_t* newFlagBytes(uint32_t word) {
    auto* p = static_cast<uint8_t*>(std::malloc(4));
    if (p) writeBigEndian32(word, p);
    return p;
}

uint8_t* newU8(uint8_t v) {
    return newCell(v);
}
uint16_t* newU16(uint16_t v) {
    return newCell(v);
}
uint32_t* newU32(uint32_t v) {
    return newCell(v);
}

PDU_DATA_ITEM* newIoUnum32Item(uint32_t value) {
    auto* item = allocZero<PDU_DATA_ITEM>();
    if (!item) return nullptr;
    item->ItemType = PDU_IT_IO_UNUM32;
    item->pData = newU32(value);
    return item;
}

PDU_DATA_ITEM* newIoByteArrayItem(uint32_t first, uint32_t second) {
    auto* item = allocZero<PDU_DATA_ITEM>();
    auto* array = allocZero<PDU_IO_BYTEARRAY_DATA>();
    auto* bytes = static_cast<uint8_t*>(std::malloc(8));
    // All or nothing: free accepts null, so whichever of the three blocks were obtained are
    // released together.
    if (!item || !array || !bytes) {
        std::free(item);
        std::free(array);
        std::free(bytes);
        return nullptr;
    }
    // The two words lie one behind the other in the 8 bytes: 1 and 2 give 00 00 00 01 00 00 00 02.
    writeBigEndian32(first, bytes);
    writeBigEndian32(second, bytes + 4);
    array->DataSize = 8;
    array->pData = bytes;
    item->ItemType = PDU_IT_IO_BYTEARRAY;
    item->pData = array;
    return item;
}

// Copies the table's definition into the item and then attaches the value in the form its data
// type asks for. A caller must look at the result: on an unknown type the item has already been
// overwritten by the definition.
bool newParamItem(PDU_PARAM_ITEM* item, uint32_t index, uintptr_t value) {
    const ComParamDefinition* d = comParamDefinition(index);
    if (!item || !d) return false;
    *item = d->item;
    switch (item->ComParamDataType) {
    case PDU_PT_UNUM8:
    case PDU_PT_SNUM8:
        // The value is cut to the width of the type, so 0x1FF is stored as 0xFF. Signed types keep
        // their bit pattern.
        item->pComParamData = newU8(uint8_t(value));
        break;
    case PDU_PT_UNUM16:
    case PDU_PT_SNUM16:
        item->pComParamData = newU16(uint16_t(value));
        break;
    case PDU_PT_UNUM32:
    case PDU_PT_SNUM32:
        item->pComParamData = newU32(uint32_t(value));
        break;
    case PDU_PT_BYTEFIELD:
    case PDU_PT_STRUCTFIELD:
    case PDU_PT_LONGFIELD:
        // For the field types the value is a pointer to a field built beforehand, such as by
        // newByteField(). It is stored without a copy, so the block then belongs to the item.
        item->pComParamData = reinterpret_cast<void*>(value);
        break;
    default:
        return false;
    }
    // False if the cell could not be allocated, or if a field type was given a null pointer.
    return item->pComParamData != nullptr;
}

// Room is made for maxLen bytes while at most that many are copied: 6 bytes with a maximum of 4
// leave a length of 4. Without source bytes the array stays zeroed; a maximum of 0 gives no array.
PDU_PARAM_BYTEFIELD_DATA* newByteField(uint32_t maxLen, uint32_t count, const uint8_t* bytes) {
    auto* f = allocZero<PDU_PARAM_BYTEFIELD_DATA>();
    if (!f) return nullptr;
    f->ParamMaxLen = maxLen;
    f->ParamActLen = std::min(count, maxLen);
    f->pDataArray = maxLen ? allocZero<uint8_t>(maxLen) : nullptr;
    if (f->pDataArray && bytes) std::memcpy(f->pDataArray, bytes, f->ParamActLen);
    return f;
}

PDU_PARAM_LONGFIELD_DATA* newLongField(uint32_t maxLen, uint32_t count, const uint32_t* values) {
    auto* f = allocZero<PDU_PARAM_LONGFIELD_DATA>();
    if (!f) return nullptr;
    f->ParamMaxLen = maxLen;
    f->ParamActLen = std::min(count, maxLen);
    f->pDataArray = maxLen ? allocZero<uint32_t>(maxLen) : nullptr;
    // The lengths count 32-bit values, so the copy needs four times as many bytes.
    if (f->pDataArray && values) std::memcpy(f->pDataArray, values, size_t(f->ParamActLen) * 4);
    return f;
}

PDU_PARAM_STRUCTFIELD_DATA* newSessionTimingField(uint32_t maxEntries, uint32_t entries) {
    return newStructField(PDU_CPST_SESSION_TIMING, maxEntries, entries);
}

PDU_PARAM_STRUCTFIELD_DATA* newAccessTimingField(uint32_t maxEntries, uint32_t entries) {
    return newStructField(PDU_CPST_ACCESS_TIMING, maxEntries, entries);
}

// The data bytes are copied, but extra is stored as it is and belongs to the result from then on.
// If null is returned, extra still belongs to the caller.
PDU_RESULT_DATA* newResultData(uint32_t rxFlag, uint32_t uniqueRespId, uint32_t acceptanceId,
                               uint32_t txMsgDone, uint32_t startMsg, PDU_EXTRA_INFO* extra,
                               uint32_t length, const uint8_t* data) {
    auto* r = allocZero<PDU_RESULT_DATA>();
    if (!r) return nullptr;
    uint32_t tsFlags = 0;
    // A timestamp of 0xFFFFFFFF means that there is none, and its flag stays clear. With both
    // present the word is 0xC0000000, stored as C0 00 00 00.
    if (txMsgDone != 0xFFFFFFFFu) tsFlags |= 1u << 31;
    if (startMsg != 0xFFFFFFFFu) tsFlags |= 1u << 30;
    r->RxFlag = {4, newFlagBytes(rxFlag)};
    r->TimestampFlags = {4, newFlagBytes(tsFlags)};
    r->UniqueRespIdentifier = uniqueRespId;
    r->AcceptanceId = acceptanceId;
    r->TxMsgDoneTimestamp = txMsgDone;
    r->StartMsgTimestamp = startMsg;
    r->pExtraInfo = extra;
    r->NumDataBytes = length;
    r->pDataBytes = copyBytes(data, length);
    return r;
}

PDU_EXTRA_INFO* newExtraInfo(uint32_t headerLength, const uint8_t* header, uint32_t footerLength,
                             const uint8_t* footer) {
    auto* e = allocZero<PDU_EXTRA_INFO>();
    if (!e) return nullptr;
    e->NumHeaderBytes = headerLength;
    e->NumFooterBytes = footerLength;
    e->pHeaderBytes = copyBytes(header, headerLength);
    e->pFooterBytes = copyBytes(footer, footerLength);
    return e;
}

PDU_ERROR_DATA* newErrorData(uint32_t first, uint32_t second) {
    auto* e = allocZero<PDU_ERROR_DATA>();
    if (e) {
        e->ErrorCodeId = T_PDU_ERR_EVT(first);
        e->ExtraErrorInfoId = second;
    }
    return e;
}

// The array does not carry its length, so the caller has to record 2 pins beside it, and 1 for
// newKLinePins().
PDU_PIN_DATA* newCanPins(uint32_t highPin, uint32_t lowPin) {
    auto* p = allocZero<PDU_PIN_DATA>(2);
    if (p) {
        p[0] = {highPin, 0};
        p[1] = {lowPin, 1};
    }
    return p;
}

PDU_PIN_DATA* newKLinePins(uint32_t kPin) {
    auto* p = allocZero<PDU_PIN_DATA>(1);
    if (p) p[0] = {kPin, 2};
    return p;
}

PDU_PIN_DATA* newEthernetPins(uint32_t firstPin, uint32_t secondPin) {
    auto* p = allocZero<PDU_PIN_DATA>(2);
    if (p) {
        p[0] = {firstPin, 4};
        p[1] = {secondPin, 5};
    }
    return p;
}

// The order of the pins does not matter: pins 6 and 14 against 14 and 6 give 2 matches for a count
// of 2. Pins within a list are expected to be distinct, as matches are counted per pair. Two empty
// lists are equal, even with null pointers.
bool pinDataEquals(uint32_t countA, const PDU_PIN_DATA* a, uint32_t countB, const PDU_PIN_DATA* b) {
    if ((countA > 0 && !a) || (countB > 0 && !b) || countA != countB) return false;
    uint32_t matches = 0;
    for (uint32_t i = 0; i < countA; ++i)
        for (uint32_t k = 0; k < countB; ++k)
            if (a[i].DLCPinNumber == b[k].DLCPinNumber && a[i].DLCPinTypeId == b[k].DLCPinTypeId)
                ++matches;
    return matches == countB;
}

namespace {

// IPv6 groups are written out without shortening runs of zeros, so the loopback address reads
// 0:0:0:0:0:0:0:1. The longest text has 39 characters and fits the buffer. A null address or
// another family gives an empty string.
std::string addressText(uint32_t family, const uint8_t* a) {
    char buf[64];
    if (family == 4 && a) {
        std::snprintf(buf, sizeof buf, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
        return buf;
    }
    if (family == 6 && a) {
        std::snprintf(buf, sizeof buf, "%X:%X:%X:%X:%X:%X:%X:%X", a[0] << 8 | a[1],
                      a[2] << 8 | a[3], a[4] << 8 | a[5], a[6] << 8 | a[7], a[8] << 8 | a[9],
                      a[10] << 8 | a[11], a[12] << 8 | a[13], a[14] << 8 | a[15]);
        return buf;
    }
    return std::string();
}

} // namespace

std::string ipAddressText(const IpAddress& a) {
    return addressText(a.family, a.address);
}
std::string ipAddressText(const PDU_IP_ADDR_INFO& a) {
    return addressText(a.IpVersion, a.pAddress);
}

// The bytes are taken as they lie in memory, so a word in network byte order prints correctly on
// any host: C0 A8 00 01 gives 192.168.0.1.
std::string ipv4ToString(uint32_t word) {
    uint8_t b[4];
    std::memcpy(b, &word, 4);
    char buf[20];
    std::snprintf(buf, sizeof buf, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    return buf;
}

// For IPv4 just the first 4 bytes count, and the rest of the array may differ. Addresses of any
// other family are unequal, even to themselves.
bool ipAddressEquals(const IpAddress& a, const IpAddress& b) {
    if (a.family != b.family) return false;
    if (a.family == 4) return std::memcmp(a.address, b.address, 4) == 0;
    if (a.family == 6) return std::memcmp(a.address, b.address, 16) == 0;
    return false;
}

} // namespace pdu
