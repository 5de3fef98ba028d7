// The system-interface operations of a dual-port-RAM device (letters A, C, V) whose slave runs
// the transport-layer operating code: the local-slave flag of the device is set
// (TLACConfigureSlave) and each operation hands the call on to the TL back-end.
//
//   bus monitors        the TL monitor rings (dpr_tl_monitor.h): reads by CAN or UART number
//                       (mode != 0) or channel number (mode 0), resets; the sixth monitor type
//                       has no TL form: 0 records, 0
//   voltages, counter   the system area's words (dpr_tl_settings.h); the pin level is 1 above
//                       3,000 mV for V and above 2,000 mV for A and C
//   slave state         running (1); channel values in the channel contexts; slave control,
//                       slave flag and host control do nothing; the slave state check gives
//                       the identity's status and version words
//   slave services      mailbox commands: service 1 -> 8, 5 -> 26, 6 -> 28, 7 -> 30, 8 -> 32,
//                       any other -> 0 (TLACMailboxCommand)
//   record list         the TL record list of the card's family (A, C, V; D; W, X, Y, v)
//
// With the flag clear and the CS firmware started (the remote slave of the runtime code) each
// operation is the remote slave's: the slave services, the record list and the slave state
// check (dpr_si_services.h), the readings, values, flags and host control (dpr_si_status.h),
// the bus monitors (below). Without the CS firmware's start, or for another letter, they give
// -31 (reads: 0 records; readings: the output untouched but for the pin level, 0). A device
// whose card has no poll thread (monitoring disabled) reads 0 records and resets nothing.
//
// Bus monitors of a remote slave: slot s (byte 18 + s) names a monitor type and a monitor ring
// (0-3 the channels' rings E, 4 the trace ring, counted in 16-bit words); a slot naming any
// other ring, or one not laid out, is no monitor. Mode 0 reads the slot the selector names (and
// yields once when it holds no monitor or another kind); mode != 0 the first slot of the type
// (selector 1: CAN1 / UART1, else CAN2 / UART2), nothing when its ring is busy. A read delivers
// the whole records that are there, at most the count, and gives 0; an index of the firmware
// beyond the ring gives 0 records and -3. A reset of a slot of its kind writes the command
// word (1 UART, 2 CAN, 4 type 6) and waits, the lock held and without sleeping, for the slave
// to clear it: -3 at the sixth poll after 10,000 ms. Event mode reads the card driver's byte
// stream, keeping an incomplete record's bytes per ring for the next read, and gives up with
// 0 records after 10,000 ms.
#pragma once
#include "legacydrv/tl_contexts.h"
#include "legacydrv/tl_monitor_record.h"
#include "legacydrv/tl_status.h"

#include <cstdint>

// ---- bus monitors ----
int SIACReadCanMonitor(TLDeviceContext* device, uint16_t selector, TLCanMonitorRecord* records,
                       uint16_t* count, uint16_t mode);
int SIACReadUartMonitor(TLDeviceContext* device, uint16_t selector, TLUartMonitorRecord* records,
                        uint16_t* count, uint16_t mode);
int SIACReadMonitorType6(TLDeviceContext* device, uint16_t slot, TLCanMonitorRecord* records,
                         uint16_t* count);
int SIACResetCanMonitor(TLDeviceContext* device, uint16_t selector, uint16_t mode);
int SIACResetUartMonitor(TLDeviceContext* device, uint16_t selector, uint16_t mode);
int SIACResetMonitorType6(TLDeviceContext* device, uint16_t slot);

// ---- readings ----
// 0 or -3 (not measured in time, 0xFFFF in `*millivolts`).
int SIACGetBatteryVoltage(TLDeviceContext* device, uint16_t* millivolts);
int SIACGetPinVoltage(TLDeviceContext* device, uint16_t* millivolts);
constexpr uint16_t SIAC_PIN_HIGH_QUASAR_MV = 3000;
constexpr uint16_t SIAC_PIN_HIGH_CARD_MV = 2000;
int SIACGetPinLevel(TLDeviceContext* device, uint16_t* level);
// Mode 0 the difference to the previous reading, else the counter itself. 0.
int SIACReadCounterDelta(TLDeviceContext* device, uint16_t mode, uint16_t* value);

// ---- slave state and values ----
int SIACSlaveRunning(TLDeviceContext* device, uint16_t offset);
int SIACSlaveRunning2(TLDeviceContext* device);
// Channels at or beyond the card's channel count read 0 and keep nothing.
int SIACGetSlaveValue(TLDeviceContext* device, uint16_t channel, uint16_t* value);
int SIACSetSlaveValue(TLDeviceContext* device, uint16_t channel, uint16_t value);
int SIACSlaveControl(TLDeviceContext* device, uint16_t channel, uint16_t value);
int SIACSetSlaveFlag(TLDeviceContext* device, uint8_t channel);
int SIACHostControl(TLDeviceContext* device, uint16_t mode);
int SIACCheckSlaveState(TLDeviceContext* device, uint16_t* state, uint16_t* subState);

// ---- services and lists ----
// The mailbox command of a slave service.
uint8_t SIACServiceCommand(uint16_t service);
// The reply's bytes into `reply` up to `*replyCapacity`, their number back in it; the mailbox's
// TLStatus as a signed 16-bit value (0xFFCC for more than 80 bytes of request: -52).
int SIACSlaveService(TLDeviceContext* device, uint16_t service, const uint8_t* request,
                     uint16_t requestLength, uint8_t* reply, uint16_t* replyCapacity);
int SIACGetRecordList(TLDeviceContext* device, uint8_t* records, uint16_t* count);
