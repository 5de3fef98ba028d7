// Deep copy, comparison and release of the D-PDU API records, selected by a record code: the
// standard's item types and data types, and codes of this library's own from 0x2000 up for the
// nested records. The library never keeps a pointer into the caller's memory, and everything it
// hands out is freed again by PDUDestroyItem through freeRecord. Records live on the C heap.
#pragma once
#include <cstddef>
#include <cstdint>

#include <pduapi/pdu_api.h>

namespace pdu {

enum ApiRecordCode : uint32_t {
    kRecSessionTiming = 1, // PDU_PARAM_STRUCT_SESS_TIMING
    kRecAccessTiming = 2,  // PDU_PARAM_STRUCT_ACCESS_TIMING
    // 0x101 .. 0x109: the ComParam data types (PDU_PT_*)
    // 0x1000 .. 0x1800: the item types (PDU_IT_*)
    kRecByteArray = 0x2000,
    kRecLongArray = 0x2001,
    kRecText = 0x2002,
    kRecProgVoltage = 0x2003,      // PDU_IO_PROG_VOLTAGE_DATA
    kRecIoByteArray = 0x2004,      // PDU_IO_BYTEARRAY_DATA
    kRecFilterList = 0x2005,       // PDU_IO_FILTER_LIST
    kRecFilterEntry = 0x2006,      // PDU_IO_FILTER_DATA
    kRecStatusEntry = 0x2007,      // PDU_RSC_STATUS_DATA
    kRecFlagData = 0x2008,         // PDU_FLAG_DATA
    kRecExtraInfo = 0x2009,        // PDU_EXTRA_INFO
    kRecRscIdData = 0x200A,        // PDU_RSC_ID_ITEM_DATA
    kRecConflictEntry = 0x200B,    // PDU_RSC_CONFLICT_DATA
    kRecModuleData = 0x200C,       // PDU_MODULE_DATA
    kRecCopCtrlData = 0x200D,      // PDU_COP_CTRL_DATA
    kRecExpResp = 0x200E,          // PDU_EXP_RESP_DATA
    kRecRscData = 0x200F,          // PDU_RSC_DATA
    kRecPinData = 0x2010,          // PDU_PIN_DATA
    kRecUridEntry = 0x2012,        // PDU_ECU_UNIQUE_RESP_DATA
    kRecResultData = 0x2013,       // PDU_RESULT_DATA
    kRecErrorData = 0x2014,        // PDU_ERROR_DATA and PDU_INFO_DATA
    kRecVehicleIdRequest = 0x2015, // PDU_IO_VEHICLE_ID_REQUEST_DATA
    kRecIpAddrInfo = 0x2016,       // PDU_IP_ADDR_INFO (4 or 16 address bytes by IpVersion)
};

// Bytes of one record of the code; 0 for codes without a fixed size (arrays, text) or unknown.
size_t recordSize(uint32_t code);

// A new deep copy in *out (null for a null source); 0x01 without out, 0x50 for an unsupported
// code or a field whose used part exceeds its room.
T_PDU_ERROR copyRecord(uint32_t code, const void* source, void** out);
// Deep copy into caller memory of recordSize(code) bytes; 0x01 for a null source or
// destination. On failure the destination holds nothing that needs freeing.
T_PDU_ERROR copyRecordInto(uint32_t code, const void* source, void* destination);
// A new array with room for `room` records, the first `count` deep-copied (0x2000 and 0x2001
// copy plain bytes or 32-bit values); 0x01 for count > room or no out; null source: empty out, 0.
T_PDU_ERROR copyRecordArray(uint32_t code, const void* source, void** out, uint32_t room,
                            uint32_t count);

// Frees the record and all it owns; null is fine; 0x50 for an unsupported code.
T_PDU_ERROR freeRecord(uint32_t code, void* record);
// Frees only what the record owns (records embedded in arrays or in other records).
T_PDU_ERROR freeRecordContents(uint32_t code, void* record);
// Frees the contents of `count` records and the array.
T_PDU_ERROR freeRecordArray(uint32_t code, void* array, uint32_t count);

// Typed conveniences.
template <class T> T_PDU_ERROR copyRecordT(uint32_t code, const T* source, T** out) {
    void* p = nullptr;
    const T_PDU_ERROR r = copyRecord(code, source, &p);
    *out = static_cast<T*>(p);
    return r;
}

bool compareParamItems(const PDU_PARAM_ITEM* a, const PDU_PARAM_ITEM* b);
bool compareURIDTables(const PDU_UNIQUE_RESP_ID_TABLE_ITEM* a,
                       const PDU_UNIQUE_RESP_ID_TABLE_ITEM* b);
// False when two equal ids other than 0xFFFFFFFF exist.
bool hasNoDuplicateIds(uint32_t count, const uint32_t* ids);

} // namespace pdu
