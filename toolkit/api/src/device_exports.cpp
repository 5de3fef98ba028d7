// The twelve device-record functions. None lets an exception out; only Free and DeleteArray
// open a traced call record.
#include "platform/codepage.h"
#include "tkapi/device_record.h"
#include "tkapi/dotted_quad.h"
#include "tkcommon/c_api_call.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace tk;

namespace {

// Requires the version stamp that VondadeviceInit writes. The getters and VondadeviceClear depend
// on this test before they follow pointers in the record.
bool valid(const Vonda_DEVICE* d) {
    return d && d->version == VONDA_DEVICE_VERSION;
}

// Expects a field that passed TkIsNumberField and finds its number in decimal text, dotted-quad
// text or a plain integer slot. VONDA_ABSENT_VALUE doubles as the result for nothing found, so a
// stored integer equal to it counts as missing too.
int32_t readNumber(Vonda_DEVICE* d, int32_t field, int32_t index) {
    if (field == Vonda_DEV_LOGICAL_NUMBER || field == Vonda_DEV_SERIAL_NUMBER) {
        const char* text = *TkTextSlot(d, field, 0);
        if (!text || !*text) return VONDA_ABSENT_VALUE;
        // Base 10 makes leading zeros harmless: "000123" gives 123, where base 0 would read it as
        // octal.
        return int32_t(std::strtol(text, nullptr, 10));
    }
    if (TkIsAddressField(field)) {
        // Once the block (and entry) exists, an absent text reads as 0.
        char** slot = TkTextSlot(d, field, index);
        return slot ? int32_t(TkParseDottedQuad(*slot)) : VONDA_ABSENT_VALUE;
    }
    const int32_t* number = TkNumberSlot(d, field);
    return number ? *number : VONDA_ABSENT_VALUE;
}

// d must be non-null. With a different version stamp the inner pointers are not followed, and just
// the record's own memory is freed.
void releaseRecord(Vonda_DEVICE* d) {
    if (d->version == VONDA_DEVICE_VERSION) TkReleaseDeviceTree(d);
    std::memset(d, 0, sizeof *d);
    std::free(d);
}

} // namespace

extern "C" {

// Hands out zeroed memory without a version stamp; VondadeviceInit has to set it before the
// getters and setters are used. Returns null when the allocation fails.
VONDA_EXPORT Vonda_DEVICE* VondadeviceNew(void) {
    return static_cast<Vonda_DEVICE*>(std::calloc(1, sizeof(Vonda_DEVICE)));
}

// Frees the record's own memory without walking its tree, so texts and blocks must already have
// been released, for instance by VondadeviceClear. Null is accepted and also returns VONDA_OK.
VONDA_EXPORT int32_t VondadeviceDelete(Vonda_DEVICE* device) {
    if (device) {
        std::memset(device, 0, sizeof *device);
        std::free(device);
    }
    return VONDA_OK;
}

// Overwrites the old contents without freeing them, so it suits new or emptied memory;
// VondadeviceClear is the one for a record in use.
VONDA_EXPORT int32_t VondadeviceInit(Vonda_DEVICE* device) {
    if (!device) return VONDA_ERR_ACCESS_VIOLATION;
    std::memset(device, 0, sizeof *device);
    device->version = VONDA_DEVICE_VERSION;
    return VONDA_OK;
}

VONDA_EXPORT int32_t VondadeviceClear(Vonda_DEVICE* device) {
    if (!valid(device)) return VONDA_ERR_ACCESS_VIOLATION;
    TkReleaseDeviceTree(device);
    std::memset(device, 0, sizeof *device);
    device->version = VONDA_DEVICE_VERSION;
    return VONDA_OK;
}

VONDA_EXPORT int32_t VondadeviceFree(Vonda_DEVICE* device) {
    try {
        C_ApiCall call("VondadeviceFree", true);
        call.SetArguments("ptr:%p", static_cast<void*>(device));
        if (device) releaseRecord(device);
        return call.GetPublicResult();
    } catch (...) {
        return VONDA_ERR_ACCESS_VIOLATION;
    }
}

VONDA_EXPORT int32_t VondadeviceDeleteArray(Vonda_DEVICE*** array) {
    try {
        C_ApiCall call("VondadeviceDeleteArray", true);
        call.SetArguments("ptr:%p", static_cast<void*>(array));
        if (array && *array) {
            // The array ends at its first null entry; no count is passed in.
            for (Vonda_DEVICE** p = *array; *p; ++p)
                releaseRecord(*p);
            std::free(*array);
            *array = nullptr;
        }
        return call.GetPublicResult();
    } catch (...) {
        return VONDA_ERR_ACCESS_VIOLATION;
    }
}

VONDA_EXPORT int32_t VondadeviceGetText(Vonda_DEVICE* device, int32_t field, int32_t index,
                                        char* buffer, int32_t size) {
    // Every failure but a missing buffer leaves an empty text; a buffer of no size is not
    // written at all.
    if (buffer && size >= 1) buffer[0] = '\0';
    if (!valid(device) || !buffer || size < 1) return VONDA_ERR_ACCESS_VIOLATION;
    if (!TkIsTextField(field)) return VONDA_ERR_NOT_SUPPORTED;
    char** slot = TkTextSlot(device, field, index);
    const char* text = slot ? *slot : nullptr;
    if (!text || !*text) return VONDA_ERR_NO_VALUE;
    const size_t length = std::strlen(text);
    // size includes the terminator: a text of 3 characters needs a size of 4, and with 3 it is
    // refused rather than cut short.
    if (length >= size_t(size)) return VONDA_ERR_BUFFER_TOO_SMALL;
    std::memcpy(buffer, text, length + 1);
    return VONDA_OK;
}

VONDA_EXPORT int32_t VondadeviceGetTextW(Vonda_DEVICE* device, int32_t field, int32_t index,
                                         char16_t* buffer, int32_t size) {
    if (buffer && size >= 1) buffer[0] = u'\0';
    if (!valid(device) || !buffer || size < 1) return VONDA_ERR_ACCESS_VIOLATION;
    // size counts char16_t units, and each narrow byte becomes one unit, so the same size serves
    // both buffers. The size test above must come first: a negative size would turn into a huge
    // size_t.
    char* narrow = static_cast<char*>(std::calloc(size_t(size) + 1, 1));
    if (!narrow) return VONDA_ERR_BUFFER_TOO_SMALL;
    const int32_t result = VondadeviceGetText(device, field, index, narrow, size);
    if (result == VONDA_OK) {
        for (int32_t i = 0; i < size; ++i) {
            buffer[i] = plat::cp1252ToUtf16(narrow[i]);
            if (narrow[i] == '\0') break;
        }
    }
    std::free(narrow);
    return result;
}

VONDA_EXPORT int32_t VondadeviceGetValueLong(Vonda_DEVICE* device, int32_t field, int32_t index,
                                             int32_t* value) {
    if (!valid(device) || !value) return VONDA_ERR_ACCESS_VIOLATION;
    *value = 0;
    if (!TkIsNumberField(field)) return VONDA_ERR_NOT_SUPPORTED;
    const int32_t number = readNumber(device, field, index);
    if (number == VONDA_ABSENT_VALUE) return VONDA_ERR_NO_VALUE;
    *value = number;
    return VONDA_OK;
}

VONDA_EXPORT int32_t VondadeviceGetValue(Vonda_DEVICE* device, int32_t field, int32_t index,
                                         int32_t* value) {
    return VondadeviceGetValueLong(device, field, index, value);
}

// A null text clears the field: TkReplaceRecordText frees the old text, leaves null in the slot
// and reports success.
VONDA_EXPORT int32_t VondadevicePutText(Vonda_DEVICE* device, int32_t field, int32_t index,
                                        const char* text) {
    const int32_t prepared = TkPrepareWrite(device, field, index);
    if (prepared != VONDA_OK) return prepared;
    if (!TkIsTextField(field)) return VONDA_ERR_NOT_SUPPORTED;
    char** slot = TkTextSlot(device, field, index);
    if (!slot || !TkReplaceRecordText(slot, text)) return VONDA_ERR_BUFFER_TOO_SMALL;
    return VONDA_OK;
}

VONDA_EXPORT int32_t VondadevicePutValue(Vonda_DEVICE* device, int32_t field, int32_t index,
                                         int32_t value) {
    const int32_t prepared = TkPrepareWrite(device, field, index);
    if (prepared != VONDA_OK) return prepared;
    if (!TkIsNumberField(field)) return VONDA_ERR_NOT_SUPPORTED;
    char text[32];
    if (field == Vonda_DEV_LOGICAL_NUMBER || field == Vonda_DEV_SERIAL_NUMBER) {
        // Pads to two or six digits, so 7 is stored as "07" and serial number 1234 as "001234";
        // longer numbers keep all their digits. readNumber turns the text back into the number.
        std::snprintf(text, sizeof text, field == Vonda_DEV_LOGICAL_NUMBER ? "%02ld" : "%06ld",
                      long(value));
    } else if (TkIsAddressField(field)) {
        TkFormatDottedQuad(uint32_t(value), text, sizeof text);
    } else {
        int32_t* number = TkNumberSlot(device, field);
        if (!number) return VONDA_ERR_BUFFER_TOO_SMALL;
        *number = value;
        return VONDA_OK;
    }
    char** slot = TkTextSlot(device, field, index);
    if (!slot || !TkReplaceRecordText(slot, text)) return VONDA_ERR_BUFFER_TOO_SMALL;
    return VONDA_OK;
}

} // extern "C"
