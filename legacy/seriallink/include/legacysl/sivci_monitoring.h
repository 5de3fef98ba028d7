// The monitoring thread of a network VCI: while recording is enabled it takes the records of the
// monitors the switch names (bit 0, 1 the CAN monitors, bit 2, 3 the UART monitors) from the
// slave link's monitor rings and appends them to a ".mon" file, named
// "<folder>Physical_YYYY-MM-DD_hh-mm-ss.mon" after the thread's start (local time); firmware
// loads disable and re-enable it; at its end the file is packed with zlib.
//
// File, little-endian: at every enable a recording header
//   u16 0x4A22, u16 0xE86B, u16 16, eight u16 local time (year, month, day of week, day, hour,
//   minute, second, ms), u16 switch, u32 625000, u8 local-slave flag
// and for every read that brought records a block: u16 monitor bit, u16 byte length, records.
// Packed: the zlib stream (level 1) of the whole file, then u32 0xFE964A22, u32 0x9C37E86B and
// the u32 length of the unpacked file, under the same name. A file that cannot be packed stays
// unpacked.
//
// The stop waits while the thread packs (a recording is never lost between its delete and its
// rename); otherwise 500 ms, after which a thread that has not ended is left to itself (traced)
// with the device, which is then not freed.
#pragma once
#include "legacysl/sifs_device.h"

#include <cstdint>
#include <cstdio>

constexpr uint16_t MON_HEADER_MAGIC1 = 0x4A22;
constexpr uint16_t MON_HEADER_MAGIC2 = 0xE86B;
constexpr uint32_t MON_TICKS_PER_SECOND = 625000;
constexpr uint32_t MON_PACKED_MAGIC1 = 0xFE964A22;
constexpr uint32_t MON_PACKED_MAGIC2 = 0x9C37E86B;
constexpr uint32_t MON_REQUEST_WAIT_MS = 500;
constexpr uint32_t MON_PACK_WAIT_MS = 120000;

// The monitoring switch and folder of the device (the locate copies them from its settings).
void MonitoringConfigure(SIFSDevice* device, uint32_t monitoringSwitch, const char* folder);
// Starts the thread (recording disabled) unless the switch is 0 or it runs: 0, -2, -31.
SIStatus MonitoringStart(SIFSDevice* device);
// Ends the thread (its file packed) and closes its event.
void MonitoringStop(SIFSDevice* device);
// With the switch on: asks the thread to disable or enable recording and waits until it has
// taken the request (at most 500 ms).
void MonitoringDisable(SIFSDevice* device);
void MonitoringEnable(SIFSDevice* device);
uint32_t MonitoringThread(void* device);
// Packs the open file `file` (closed here) that is named `name`: 0, or -33 (not packed).
SIStatus MonitoringPackFile(FILE* file, const char* name);
// Whether a monitoring thread of the device still runs.
bool MonitoringRunning(SIFSDevice* device);

// For tests: called as the packing of a file begins.
void MonitoringSetPackHook(void (*hook)(const char* name));
