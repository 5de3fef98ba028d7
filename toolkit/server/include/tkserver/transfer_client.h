// In the export, after the server command returned: builds the API records from data
// objects, copies and releases records, and turns a caller's record back into a data object
// for the configuration commands. Keeps nothing. Records, their texts and record arrays come
// from the C heap, as the record functions release them.
#pragma once
#include "platform/bstr.h"
#include "tkcommon/information_data.h"
#include "tkserver/device_data.h"
#include "vonda/vonda_toolkit.h"

#include <cstdint>

namespace tk {

// A new UTF-16 string of a Windows-1252 text; null for null.
plat::BSTR AnsiToBstr(const char* text);

class CTransferClient {
  public:
    // One record from one data object; false when the data pointer is null. The Vonda_DEVICE
    // form initialises the record in every case.
    static bool CreateStruct(IDeviceData* data, VCIStruct* record);
    static bool CreateStruct(IDeviceData* data, VCIStructEx* record);
    static bool CreateStruct(IInformationData* data, SoftwareInfo* record);
    static bool CreateStruct(IDeviceData* data, Vonda_DEVICE* record);
    // Releases the array *out held, builds a null-ended array with one new record per data
    // object and returns the number of records.
    static int32_t CreateStruct(IDeviceData* const* data, VCIStruct*** out);
    static int32_t CreateStruct(IDeviceData* const* data, VCIStructEx*** out);
    static int32_t CreateStruct(IDeviceData* const* data, Vonda_DEVICE*** out);
    static int32_t CreateStruct(IInformationData* const* data, SoftwareInfo*** out);

    // Deep copies; nothing when either side is null.
    static void CopyStruct(const VCIStruct* source, VCIStruct* destination);
    static void CopyStruct(const VCIStructEx* source, VCIStructEx* destination);
    static void CopyStruct(Vonda_DEVICE* source, Vonda_DEVICE* destination);

    // Releases the record's texts and zeroes it; its own memory stays with its owner.
    static void DeleteStruct(VCIStruct* record);
    static void DeleteStruct(VCIStructEx* record);
    // Releases every record and the array; *array becomes null.
    static void DeleteStruct(VCIStruct*** array);
    static void DeleteStruct(VCIStructEx*** array);
    static void DeleteArray(SoftwareInfo*** array);
    static void DeleteString(char* text);

    // Replaces the text at *slot by a copy (an empty text for null); the length. A secret's
    // text is not traced.
    static int32_t CreateString(char** slot, const char* text, bool secret = false);
    // The same from UTF-16; the caller keeps the string; 0.
    static int32_t CreateString(char** slot, const char16_t* text, bool secret = false);
    // Writes one text field of a device record from a UTF-16 string, making the sub-records
    // it needs; with release, the string is released in every case. 0, 599, 602 or 999.
    static int32_t CreateString(Vonda_DEVICE* record, int32_t field, int32_t index,
                                plat::BSTR* text, bool release);

    // Writes the record's fields into the data object; false for a null data pointer.
    static bool FillDeviceData(const VCIStruct* record, IDeviceData* data);
    static bool FillDeviceData(const VCIStructEx* record, IDeviceData* data);
    static bool FillDeviceData(Vonda_DEVICE* record, IDeviceData* data);
};

} // namespace tk
