// The system interface of the slave link (letters W, X, Y, v): the slave dialog, values,
// voltages and counters, the multiplexer, the cable type, slave services and record lists, the
// monitor reads, resets and switches, and the access locks and boot of a slave. Letters W and v
// ask the engine board for what it answers itself (sivci_service.h); a device in TL mode (its
// local-slave flag set) uses the TL commands (tlfs_api.h); the others the slave-link commands.
//
// Bad input from the slave: a service reply longer than the caller's room is read whole, the
// caller gets what fits and the out length says so; a slot naming a ring above 5 gives 0
// records and leaves the monitor lock free; a slave that never answers ends the wait at its
// time-out (-9 for the dialog and the voltages, -3 for control replies).
#pragma once
#include "legacysl/sifs_device.h"

#include "legacydrv/tl_backend_rows.h"

#include <cstdint>

constexpr SIStatus SIFS_DIALOG_TIMEOUT = -9;
constexpr uint32_t SIFS_DIALOG_TIMEOUT_MS = 15000;
constexpr uint32_t SIFS_VOLTAGE_RETRY_MS = 1000;
constexpr uint16_t SIFS_NO_MEASUREMENT = 65535;
constexpr uint32_t SIFS_BOOT_REPLY_MS = 5000;

// ---- the slave dialog (modes 0 command write, 1 reply read, 2 data write, 3 data read) ----
int16_t SIFSSlaveWrite(TLDeviceContext* device, uint16_t channel, uint32_t timeoutMs, uint16_t mode,
                       uint16_t count, const TLDataPiece* parts);
int16_t SIFSSlaveRead(TLDeviceContext* device, uint16_t channel, uint32_t timeoutMs, uint16_t mode,
                      uint16_t count, const TLDataPiece* parts);
uint16_t SIFSSlaveResponseCount(TLDeviceContext* device, uint16_t channel);
int SIFSWriteSlaveData(TLDeviceContext* device, uint16_t channel, uint16_t mode,
                       const uint8_t* buffer, uint16_t length);
int SIFSReadSlaveData(TLDeviceContext* device, uint16_t channel, uint16_t mode, uint8_t* buffer,
                      uint16_t length);

// ---- values, voltages, counters ----
int SIFSSetSlaveFlag(SIFSDevice* device, uint8_t flag);
int SIFSSlaveControlCommand(SIFSDevice* device, uint16_t value, uint8_t byte);
int SIFSSetSlaveValue(TLDeviceContext* device, uint16_t channel, uint16_t value);
int SIFSGetSlaveValue(TLDeviceContext* device, uint16_t channel, uint16_t* value);
// The 12 analog bytes of [0x33] (monitor lock, default time-out).
int SIFSReadAnalogValues(SIFSDevice* device, uint8_t out[12]);
// 65535 means no measurement yet: asked again until a lower value comes; from 1,000 ms after
// the first attempt two more attempts, then -9.
int SIFSGetBatteryVoltage(TLDeviceContext* device, uint16_t* millivolts);
int SIFSGetPinVoltage(TLDeviceContext* device, uint16_t* millivolts);
int SIFSGetPinLevel(TLDeviceContext* device, uint16_t* level);
int SIFSReadCounterDelta(TLDeviceContext* device, uint16_t mode, uint16_t* delta);

// ---- multiplexer, cable type, services, record list ----
int SIFSSelectMux(TLDeviceContext* device, uint16_t channel, uint8_t uart, uint8_t pin,
                  uint16_t option);
int SIFSSelectMuxPin(TLDeviceContext* device, uint16_t pin, uint16_t* reply);
int SIFSCableType(TLDeviceContext* device, uint16_t* type);
// *capacity in: the room, out: the bytes copied.
int SIFSSlaveService(TLDeviceContext* device, uint16_t service, const uint8_t* request,
                     uint16_t requestLength, uint8_t* reply, uint16_t* capacity);
int SIFSGetRecordList(TLDeviceContext* device, uint8_t* records, uint16_t* count);

// ---- monitors ----
// By slot (byKind 0; the slot's kind must fit) or by kind; *count in: room in records, out:
// records read.
int SIFSReadUartMonitorEx(SIFSDevice* device, uint16_t slotOrKind, uint16_t* count, uint16_t byKind,
                          uint8_t* buffer);
int SIFSReadCanMonitorEx(SIFSDevice* device, uint16_t slotOrKind, uint16_t* count, uint16_t byKind,
                         uint8_t* buffer);
int SIFSReadCanMonitor(TLDeviceContext* device, uint16_t controller, TLCanMonitorRecord* records,
                       uint16_t* count);
int SIFSReadUartMonitor(TLDeviceContext* device, uint16_t uart, TLUartMonitorRecord* records,
                        uint16_t* count);
int SIFSResetCanMonitor(TLDeviceContext* device, uint16_t slot);
int SIFSResetUartMonitor(TLDeviceContext* device, uint16_t slot);
int SIFSMonitorControl(TLDeviceContext* device, uint16_t slot, uint16_t value);
// [command, ring, value], a 2-byte control reply whose second byte must be 0 (else -3); the
// ring is emptied and its overrun and brake cleared.
int SIFSMonitorReset(SIFSDevice* device, uint8_t ring, uint8_t value, uint8_t command);
// The TL monitors of a local slave: rings 0, 1 (CAN controller 1, 2), 2, 3 (UART), 4 (wide).
int TLFSReadCanMonitor(SIFSDevice* device, uint16_t controller, uint16_t* count, uint8_t* buffer);
int TLFSReadUartMonitor(SIFSDevice* device, uint16_t controller, uint16_t* count, uint8_t* buffer);
int TLFSReadWideMonitor(SIFSDevice* device, uint16_t* count, uint8_t* buffer);
int TLFSResetCanMonitor(SIFSDevice* device, uint16_t controller);
int TLFSResetUartMonitor(SIFSDevice* device, uint16_t controller);
int TLFSResetWideMonitor(SIFSDevice* device);
int TLFSMonitorControl(SIFSDevice* device, uint16_t monitor, uint16_t value);

// ---- table helpers ----
// The first prime of the table not below n x 19 / 10; 0 beyond the last.
uint32_t SIHashTableSize(uint32_t n);
uint32_t SINextIndex(uint32_t i, uint32_t n);
// 8-byte entries (u32 value or name pointer, u16 id) ended by a zero first word.
struct SIIdEntry {
    uintptr_t value;
    uint16_t id;
};
uintptr_t SIFindById(const SIIdEntry* entries, uint16_t id);
uint16_t SIFindByName(const SIIdEntry* entries, const char* name);

// ---- locks, rings and the boot ----
// The four access locks and their hook (request: low byte 2 enter, 3 leave; high byte the lock).
SIStatus SIFSInitLocks(SIFSDevice* device);
void SIFSFreeLocks(SIFSDevice* device);
// TL variant: the channels' event queues, the channel-response and monitor rings; CS variant:
// the channel-response rings.
void SIFSResetTLRings(SIFSDevice* device);
void SIFSResetCSRings(SIFSDevice* device);
// Starts the operating code "TLSlave" (TL resources first; their error returns before any
// command) or another: [0x14, TL flag, configuration, flags, 0] and a 2-byte reply within
// 5,000 ms; a non-zero status byte is the slave's error.
SIStatus SIFSBootSlave(SIFSDevice* device, const char* name, uint8_t configuration, uint8_t flags);

// The system-interface slots of the dispatch row.
void SIFSFillRow(TLSlaveLinkRow* row);
