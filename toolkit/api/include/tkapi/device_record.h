// The device record's field table and sub-record tree, shared by the record functions and the
// server side that writes records from device data.
#pragma once
#include "vonda/vonda_toolkit.h"

#include <cstdint>

namespace tk {

// Field sets of the functions: text readers and writers, number readers and writers.
bool TkIsTextField(int32_t field);
bool TkIsNumberField(int32_t field);
// Ids 20, 22, 23, 28, 32, 33, 43 and 44: texts written and read as dotted quads.
bool TkIsAddressField(int32_t field);
// Ids 22, 23, 32, 33, 43 and 44: fields of the address entry named by the index.
bool TkIsEntryField(int32_t field);

// What every write does before it looks at the field: checks the record and the entry index
// (599) and makes the sub-records the field lives in (602 when memory is short). Sub-records
// made before a failure stay.
int32_t TkPrepareWrite(Vonda_DEVICE* device, int32_t field, int32_t index);

// Where a text field lives; null when the field is no text or a sub-record, the entry array
// or the indexed entry is absent.
char** TkTextSlot(Vonda_DEVICE* device, int32_t field, int32_t index);
// Where a stored number lives (ids 1 to 8, 18, 21, 24, 27, 47, 48); null when the field is no
// stored number or its sub-record is absent.
int32_t* TkNumberSlot(Vonda_DEVICE* device, int32_t field);

// Record texts come from the C heap; a null text gives a null copy, and so does short memory.
char* TkRecordText(const char* text);
void TkFreeRecordText(char*& text);
// Replaces the text at slot by a copy; false when the copy could not be made (slot left null).
bool TkReplaceRecordText(char** slot, const char* text);

// Releases everything the record owns and leaves the record pointers null.
void TkReleaseDeviceTree(Vonda_DEVICE* device);

} // namespace tk
