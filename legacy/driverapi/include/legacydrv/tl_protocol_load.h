// The protocol load per hardware: a protocol's GPD image goes into the slave CPU of the VCI
// function by function through slave commands (the DPR, Osprey and Quasar families without the
// local-slave flag), or to the family's own loader (which for a local slave is TLSlaveLoadGPD).
//
// Slave commands of the remote load, each answered {command, status} (status not 0, or no reply:
// -14):
//   1  {1, u16 functions, u16 ComParameter size, u16 global size, u16 stack words}
//   5  {5, u16 function index, u16 code length, the code}: the entry function and, depth first,
//      every function it calls, each once (a work list, not recursion)
//   4  {0x43, 1, u16 length} and the global initial records, {0x40, 1, u16 length} and the
//      static ones (tl_local_rings.h)
//   7  {7, u16 entry index, u16 5,000, channel kind, controller index}: the start
// Image fields are checked before use: the function-table entries, the callee lists and indices
// (an index at or beyond the count, or code outside the image: -22), the hash table (probed at
// most its slot count; 0 slots or an index beyond the table: not found), the initial records.
//
// Results: 0; 1 the entry function of a remote load is not in the image; -14 a refused command;
// -22 a callee that is not an ordinary function, or a bad image field; -31 a letter without a
// loader; -2, -12, -22 of the file (gbf_reader.h); a back-end's status as it gives it.
#pragma once
#include "legacydrv/tl_contexts.h"

#include <cstdint>

constexpr uint8_t TL_LOAD_COMMAND_SETUP = 1;
constexpr uint8_t TL_LOAD_COMMAND_DATA = 4;
constexpr uint8_t TL_LOAD_COMMAND_FUNCTION = 5;
constexpr uint8_t TL_LOAD_COMMAND_START = 7;
constexpr uint16_t TL_LOAD_START_TIMEOUT = 5000;
constexpr int16_t TL_LOAD_REFUSED = -14;
constexpr int16_t TL_LOAD_NO_ENTRY = 1;

// With entry function main, no channel kind and no start.
int16_t TLLoadProtocol(uint16_t channel, const char* name, TLDeviceContext* device,
                       const char* path);
// The command-based load (letters A, C, D, V and v without the local-slave flag).
int16_t TLLoadProtocolRemote(uint16_t channel, const char* name, TLDeviceContext* device,
                             const char* path, const char* entry, uint16_t kind, uint16_t index);
// The family's loader: A, C TLSlaveLoadGPD (local) or SILoadGPD over SIACSlaveWrite and
// SIACSlaveRead; D SIDLoadGPD; V, v SIQuasarLoadProtocol; W, Y SIFSUpdate; other letters -31.
// Then the file's load image; for a local slave command 1; with a channel kind the start.
int16_t TLLoadProtocolByFamily(TLDeviceContext* device, const char* path, const char* name,
                               uint16_t channel, const char* entry, uint16_t kind, uint16_t index);

// The load image of a protocol of a file, kept in a process-wide list under its own lock and
// found again by path (without case) and protocol name.
struct GpdLoadImage {
    uint8_t* image;
    uint32_t size;
    uint32_t hashTable; // image offsets
    uint16_t hashSlots;
    uint32_t functionTable;
    uint16_t functionCount;
    uint32_t globalRecords;
    uint16_t globalRecordBytes;
    uint32_t staticRecords;
    uint16_t staticRecordBytes;
    uint8_t* loaded; // one byte per function: 1 when sent (allocated by each load)
};
int16_t GpdLoadCreateLock();
void GpdLoadEnterLock();
void GpdLoadLeaveLock();
void GpdLoadDeleteLock();
void GpdLoadFreeAll();
