// The Osprey's system interface (letter D): slave dialogs, response counts, monitors, record
// lists, voltages and counter, cable type, slave services, values, flag and state, version words
// and the status block.
//
// Every operation first looks at the device's local-slave flag. Set (the slave runs the
// transport-layer operating code, TLDOpenDevice set it): the protocols run on the PC, so
// monitors, readings and commands use the transport layer's requests (tld_transport.h). Clear
// (the slave runs the communication-server code): the requests below.
//
// System commands of the communication-server code (request type 6, first payload byte):
//   4 battery (u16, 0xFFFF while not ready)    5 slave value (u16)     6 slave flag
//   7 set slave value (u16)                    8 pin voltage (u16, 0xFFFF while not ready)
//   12 slave control (u16)   ' ' cable type (1 byte)   '!' kind -> state byte
//   '$' counter (1 byte)     '%' service code, data    '&' -> 0 when ready, length n, n bytes
// Request type 14, monitors: 1 bytes waiting (u16); 2 n, 0 -> n bytes; 4 56-byte records
// waiting; 5 n -> n x 56 bytes; 6, 7, 8 reset UART, CAN, third monitor; 9 reset state (u16, 0
// when done). Request type 3: payload 8 the response ring (u16 write, read, size), payload 1 the
// 88-byte status block. Request type 7: the slave's version word.
//
// Slave dialogs: record code 0 (request type 1) and 2 (type 8) write, 1 (type 2) and 3 (type 9)
// read; bit 0x4000 of the record code: do not wait. The dialog's channel is the frame dialog's
// control value (0 and 1 the new-command flag, above 1 a one-shot response time-out).
//
// Results are 16-bit SI codes: 0, a dialog's negative result as it is, -9 when the slave kept
// acknowledging or answering "not ready" past the time-out and five further tries, -4 for a
// version word of an unexpected form, -31 for a bad argument or what the device cannot do.
#pragma once
#include "legacyosprey/tld_device.h"

#include "legacydrv/tl_backend_rows.h"
#include "legacydrv/tl_monitor_record.h"
#include "legacydrv/tl_status.h"

#include <cstdint>

constexpr int16_t SID_NOT_READY = -9;
constexpr int16_t SID_BAD_VERSION = -4;
constexpr int16_t SID_UNEXPECTED = -14;
constexpr uint32_t SID_DIALOG_DEFAULT_MS = 15000;
constexpr uint16_t SID_NO_WAIT = 0x4000;
constexpr uint32_t SID_READING_MS = 1000;
constexpr uint32_t SID_SERVICE_MS = 4000;
constexpr uint32_t SID_STATE_MS = 1000;
constexpr uint32_t SID_MONITOR_RESET_MS = 15000;
constexpr uint16_t SID_PIN_LEVEL_MV = 2000;
constexpr uint16_t SID_STATUS_BLOCK_BYTES = 80;
constexpr uint16_t SID_SERVICE_RECORD_LIST = 5;
// Tries that may follow a time-out before a poll gives up.
constexpr int SID_LATE_TRIES = 5;

// ---- slave dialogs (the SISlaveDialogFn slots) ----
// Write: the parts back to back in frames of 250 bytes (the last one shorter), each repeated
// while acknowledged; a non-blocking write gives 1 when its first frame was only acknowledged.
// Read: min(remaining, 250) bytes a request, covering at most five parts, scattered into them;
// an acknowledged or empty answer is asked again. A time-out of 0 is 15,000 ms.
int16_t SIDSlaveWrite(TLDeviceContext* device, uint16_t control, uint32_t timeoutMs,
                      uint16_t recordCode, uint16_t count, const TLDataPiece* parts);
int16_t SIDSlaveRead(TLDeviceContext* device, uint16_t control, uint32_t timeoutMs,
                     uint16_t recordCode, uint16_t count, const TLDataPiece* parts);
// Record code `mode` (2 write, 3 read) with one part.
int SIDWriteSlaveData(TLDeviceContext* device, uint16_t control, uint16_t mode,
                      const uint8_t* buffer, uint16_t length);
int SIDReadSlaveData(TLDeviceContext* device, uint16_t control, uint16_t mode, uint8_t* buffer,
                     uint16_t length);
// Bytes of slave response waiting: the channel's PC-side ring (local slave, after a step of the
// bus-token arbiter) or the slave's response ring (0 when the dialog fails or the ring state
// is impossible).
uint16_t SIDSlaveResponseCount(TLDeviceContext* device, uint16_t channel);

// ---- monitors ----
// Monitoring disabled: 0 records, no dialog. Local slave: the transport layer's monitors.
// Otherwise the bytes waiting (type 14, 1) as whole records clipped to the room, read in pieces
// of 250 (type 14, 2), between the callback phases 2 and 3; any failure leaves 0 records.
int SIDReadCanMonitor(TLDeviceContext* device, uint16_t controller, TLCanMonitorRecord* records,
                      uint16_t* room);
int SIDReadUartMonitor(TLDeviceContext* device, uint16_t uart, TLUartMonitorRecord* records,
                       uint16_t* room);
// Reset (type 14, 6 / 7), then the reset state (type 14, 9) until 0: after 15,000 ms the sixth
// further poll gives -9.
int SIDResetCanMonitor(TLDeviceContext* device, uint16_t controller);
int SIDResetUartMonitor(TLDeviceContext* device, uint16_t uart);

// ---- the record list ----
// `*room` in: records, out: records copied (6 bytes each). Communication-server code: service 5
// with a room of 250 bytes. Local slave: TLDGetRecordList.
int SIDGetRecordList(TLDeviceContext* device, uint8_t* records, uint16_t* room);

// ---- readings ----
// Transport-layer code: system command 7 / 8 / 9 once. Communication-server code: battery and
// pin voltage polled until below 0xFFFF (after 1,000 ms the sixth further poll gives -9).
int SIDGetBatteryVoltage(TLDeviceContext* device, uint16_t* millivolts);
int SIDGetPinVoltage(TLDeviceContext* device, uint16_t* millivolts);
// 1 when the pin voltage is above 2000 mV.
int SIDGetPinLevel(TLDeviceContext* device, uint16_t* level);
// Mode 0: the difference to the previous reading (kept, then replaced); another mode: the
// reading itself.
int SIDReadCounterDelta(TLDeviceContext* device, uint16_t mode, uint16_t* delta);
// A device whose transport layer answered the device open knows its cable type; otherwise the
// query ' ' (the cable type is cleared first; the 32-bit field after a good answer).
int SIDCableType(TLDeviceContext* device, uint16_t* cableType);

// ---- services ----
// The multiplexer pin: service 10 with the pin and the option 0x0200 through the slave dialogs.
int SIDSelectMuxPin(TLDeviceContext* device, uint16_t pin, uint16_t* reply);
// Communication-server code: '%' with the service and the data (at most 248 bytes), then '&'
// until ready (after 4,000 ms the sixth further poll gives -9); the answer's data, bounded by
// the bytes that came and the room, into `reply`, `*replyCapacity` out: the bytes copied.
// Transport-layer code: TLDSlaveCommand with code 8 for service 1 (two request bytes), 26, 28,
// 30, 32 for 5 to 8, 0 for the others.
int SIDSlaveService(TLDeviceContext* device, uint16_t service, const uint8_t* request,
                    uint16_t requestLength, uint8_t* reply, uint16_t* replyCapacity);
// '!' with the kind: 1 once the state byte changed, 0 when it did not within 1,000 ms and six
// further reads, or a dialog failed (a local-slave device then also ends its session).
int SIDWaitSlaveState(TLDeviceContext* device, uint16_t kind);
// Local slave: the channel context's value (control does nothing). Otherwise system command 5,
// 7, 12 with the channel as the dialog's control value.
int SIDGetSlaveValue(TLDeviceContext* device, uint16_t channel, uint16_t* value);
int SIDSetSlaveValue(TLDeviceContext* device, uint16_t channel, uint16_t value);
int SIDSlaveControl(TLDeviceContext* device, uint16_t channel, uint16_t value);
// Local slave: nothing. Otherwise system command 6 with `control` as the dialog's control value.
int SIDSetSlaveFlag(TLDeviceContext* device, uint8_t control);

// ---- version words and status ----
// High byte x 100 + low byte.
int16_t SIDGetSlaveVersion(TLDDevice* device, uint16_t* version);
// High byte 3 and low byte below 40 (else -4): out 3 and the low byte. A local-slave device
// gives the bytes kept from its device open.
int16_t SIDReadSlaveVersion(TLDDevice* device, uint8_t* high, uint8_t* low);
// The first 80 bytes of the slave's 88-byte status block.
int16_t SIDReadStatusBlock(TLDDevice* device, uint8_t out[SID_STATUS_BLOCK_BYTES]);
