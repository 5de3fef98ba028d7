// The system-interface operations: slave messages and data, slave state, voltages, counters,
// multiplexer and pins, numbered slave services, cable type, bus-monitor records, record lists,
// driver type and firmware restart. Each takes a device context and dispatches on its letter
// (tl_dispatch.h) to the back-end named in the row:
//
//   families   A, C   SIAC* (C: the Falcon's SIC* for multiplexer, services and cable type)
//              V      SIAC* for slave data, dialogs and monitors, SIQuasar* for readings,
//                     multiplexer, services and cable type
//              v      SIFS* for slave data and monitors, SIQuasar* as V
//              D      SID*
//              W X Y  SIFS* (W: cable and driver type through the engine board's SIVCIService)
//
// A letter outside a row's groups (and 'J', which has no system interface) gives
// SI_INVALID_PARAMETER (-31), unless the row says otherwise; so do a null device and a null
// output. Outputs that a row clears are cleared before the dispatch, so a failed call never
// leaves a stale value.
#pragma once
#include "legacydrv/bic_api.h"
#include "legacydrv/tl_contexts.h"
#include "legacydrv/tl_monitor_record.h"
#include "legacydrv/tl_status.h"

#include <cstdint>

// ---- slave messages and data ----
// The header that leads every slave message; its first u16 (little-endian) is the body length.
constexpr uint16_t SI_MESSAGE_HEADER_BYTES = 10;
// The drop of a body longer than the caller's room goes in pieces of at most this many bytes.
constexpr uint16_t SI_MESSAGE_DROP_PIECE = 1000;
// Host data to the slave (write mode 2): SIACWriteSlaveData, SIDWriteSlaveData,
// SIFSWriteSlaveData; the back-end's result.
SIStatus SISendMessage(TLDeviceContext* device, uint16_t channel, const uint8_t* data,
                       uint16_t length);
// The next slave message: fewer than SI_MESSAGE_HEADER_BYTES waiting gives 1 and reads nothing;
// else the header, then min(body length, maxBody) bytes into `body`, then the rest of the body
// read and dropped, so the stream stays on message boundaries. 0, or the first failing read's
// result.
SIStatus SIReceiveMessage(TLDeviceContext* device, uint16_t channel,
                          uint8_t header[SI_MESSAGE_HEADER_BYTES], uint8_t* body, uint16_t maxBody);
// The header only; -31 when fewer than its bytes wait.
SIStatus SIReadMessageHeader(TLDeviceContext* device, uint16_t channel,
                             uint8_t header[SI_MESSAGE_HEADER_BYTES]);
// Slave data (read mode 3): SIACReadSlaveData, SIDReadSlaveData, SIFSReadSlaveData.
SIStatus SIReadData(TLDeviceContext* device, uint16_t channel, uint8_t* buffer, uint16_t length);

// ---- slave state and values ----
// 1 when the slave runs: A, C, V SIACSlaveRunning(`kind` as the offset it watches) /
// SIACSlaveRunning2; D SIDWaitSlaveState(`kind` / 3); W, X, Y, v 1; other letters 0.
SIStatus SISlaveRunning(TLDeviceContext* device, uint16_t kind);
SIStatus SISlaveRunning2(TLDeviceContext* device);
// The slave dialog's check: command 11 with the value 1,000, 2 bytes of reply
// (TLSlaveRequest); the dialog's error, or -14 when the reply's status byte is not 0.
constexpr uint8_t SI_DIALOG_CHECK_COMMAND = 11;
SIStatus SISlaveDialog(TLDeviceContext* device, uint16_t channel);
// The slave flag, a one-byte command without reply: A, C, V SIACSetSlaveFlag; D SIDSetSlaveFlag;
// W, X, Y, v SIFSCommand {'7', value}, nothing when the device runs a local slave. 0.
SIStatus SISetSlaveFlag(TLDeviceContext* device, uint8_t value);
// A channel's control value: A, C, V SIACSlaveControl; D SIDSlaveControl; W, X, Y, v SIFSCommand
// {'8', channel, value (low byte first)}, nothing for a local slave. 0.
SIStatus SISlaveControl(TLDeviceContext* device, uint8_t channel, uint16_t value);
// A channel's slave value: SIACSetSlaveValue, SIDSetSlaveValue, SIFSSetSlaveValue; 0.
SIStatus SISetSlaveValue(TLDeviceContext* device, uint16_t channel, uint16_t value);
SIStatus SIGetSlaveValue(TLDeviceContext* device, uint16_t channel, uint16_t* value);
// The local slave's run state of the card's channel 0 (0 without a card): 0. Other letters 0
// without output.
SIStatus SIGetStatus(TLDeviceContext* device, uint16_t* state);
// The slave's record list (6-byte records; `*count` in: room, out: records).
SIStatus SIGetRecordList(TLDeviceContext* device, uint8_t* records, uint16_t* count);

// ---- readings ----
// The battery voltage in millivolts: A, C SIACGetBatteryVoltage; V, v SIQuasarGetBatteryVoltage;
// D SIDGetBatteryVoltage; W, X, Y SIFSGetBatteryVoltage; the back-end's result.
SIStatus SIGetBatteryVoltage(TLDeviceContext* device, uint16_t* millivolts);
// The level of the selected pin, 0 first: A, C SIACGetPinLevel; V, v from SIQuasarGetPinVoltage
// (1 above 3,000 mV, else 0; 1 when the reading fails); D SIDGetPinLevel; W, X, Y SIFSGetPinLevel.
constexpr uint16_t SI_PIN_LEVEL_HIGH_MV = 3000;
SIStatus SIGetPinLevel(TLDeviceContext* device, uint16_t* level);
// The voltage of the selected pin, 0 first: SIACGetPinVoltage, SIQuasarGetPinVoltage,
// SIDGetPinVoltage, SIFSGetPinVoltage.
SIStatus SIGetPinVoltage(TLDeviceContext* device, uint16_t* millivolts);
// The counter reading minus the previous one (which the back-end keeps): SIACReadCounterDelta,
// SIQuasarReadCounterDelta, SIDReadCounterDelta, SIFSReadCounterDelta.
SIStatus SIReadCounterDelta(TLDeviceContext* device, uint16_t* delta);
// The cable type, 0 first: A SIAGetCableType; C SICGetCableType (result 0); V, v
// SIQuasarGetCableType; D SIDCableType; W SIVCIService service 9; X -31; Y SIFSCableType.
constexpr uint16_t SI_SERVICE_CABLE_TYPE = 9;
SIStatus SIGetCableType(TLDeviceContext* device, uint16_t* cableType);

// ---- multiplexer and slave services ----
// Slave service 10 with option 0x0200 on `pin`, its 16-bit reply: A SIASelectMuxPin; C
// SICMuxPinService; V, v SIQuasarSelectMuxPin; D SIDSelectMuxPin; W, X, Y SIFSSelectMuxPin.
constexpr uint16_t SI_MUX_PIN_OPTION = 0x0200;
SIStatus SISelectMuxPin(TLDeviceContext* device, uint16_t pin, uint16_t* reply);
// Routes a channel and UART to a connector pin: A SIACSelectMuxPin; C SICSelectMux; V, v
// SIQuasarSelectMux; D SIMuxSelectService over the Osprey's slave dialog; W, X, Y SIFSSelectMux.
SIStatus SISelectMux(TLDeviceContext* device, uint16_t channel, uint8_t uart, uint8_t pin,
                     uint16_t option);
// A numbered slave service with its request bytes and a reply buffer (`*replyCapacity` in: its
// room, out: the reply's length): A SIACSlaveService; D SIDSlaveService; W, X, Y SIFSSlaveService.
// C SICMuxPinService and V, v SIQuasarSlaveService take the service as pin or line (the first
// request byte as the Quasar's code) and give a 16-bit reply, stored low byte first when the
// buffer has room for it.
SIStatus SISlaveService(TLDeviceContext* device, uint16_t service, const uint8_t* request,
                        uint16_t requestLength, uint8_t* reply, uint16_t* replyCapacity);
// The option test: A, C, V TLACTestOption on the card of the DPR slot (a card there of another
// letter: the prompt of TLTestOptionNotImplemented and 0); v, W, X, Y TLTestOptionNotImplemented
// on the card of the slave-link slot, D on the card of the serial slot; other letters 0. A null
// device, or a family slot without its card, TL_NOT_FOR_LETTER.
TLStatus TLTestOption(TLDeviceContext* device, uint16_t option, uint16_t* value);
// A, C, V cards: TLACTestOption; any other card: the prompt
// "TLTestOption() not implemented for Kessa%c" with the card's letter, and 0.
TLStatus TLTestOptionNotImplemented(TLCardContext* card, uint16_t option, uint16_t* value);

// ---- bus monitors ----
// SIReadCanMonitor: bic_api.h. The UART records the same way (8-byte records).
SIStatus SIReadUartMonitor(TLDeviceContext* device, uint16_t uart, TLUartMonitorRecord* records,
                           uint16_t* count, uint16_t source);
// v, W, X, Y SIFSMonitorControl; nothing for the others. 0.
SIStatus SIMonitorControl(TLDeviceContext* device, uint16_t slot, uint16_t value);
// Empty the monitor rings: SIAC*, SID*, SIFS* Reset{Can,Uart}Monitor. 0.
SIStatus SIResetCanMonitor(TLDeviceContext* device, uint16_t controller);
SIStatus SIResetUartMonitor(TLDeviceContext* device, uint16_t uart);

// ---- driver type, link and firmware ----
// SISetDriverType: bic_api.h. The CAN2 driver type: traces "Set driver type 02 02 <type> 00" and
// sends the block {2, 2, type, 0} with service 8 only (V, v SIQuasarControlService; W
// SIVCIService); that result. Other letters 0.
constexpr uint16_t SI_SERVICE_DRIVER_TYPE = 8;
constexpr uint16_t SI_SERVICE_VALUE = 4;
SIStatus SISetCan2DriverType(TLDeviceContext* device, uint8_t type);
// D: SioClose. 0.
SIStatus SISuspendLink(TLDeviceContext* device);
// D: SioOpen at 115,200 baud, then SIDRestartFirmware (a link that does not open gives its
// result, nothing restarted); W SIVCIRestartFirmware; A, C, V, v, X, Y 0.
constexpr uint32_t SI_OSPREY_RESTART_BAUD = 115200;
SIStatus SIRestartFirmware(TLDeviceContext* device);
// Card commands 5 (selector `value1`, value `value2`) and 4 of the A, C, V card
// (TLACCardCommand); other letters -31.
SIStatus SIDprCardCommand5(TLDeviceContext* device, uint32_t value1, uint32_t value2);
SIStatus SIDprCardCommand4(TLDeviceContext* device);
// One line of the network error log (the firmware library's SINetworkLogText, code 1); while no
// firmware row is filled the line is lost, as with a log that cannot be opened. 0.
SIStatus SINetworkLogLine(const char* text);
