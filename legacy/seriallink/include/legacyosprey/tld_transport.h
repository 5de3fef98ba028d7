// The Osprey's transport layer (letter D): the layer's TL operations as frame dialogs with the
// slave's transport-layer operating code (legacysio/sio_dialog.h).
//
// Request types: 2 channel open and close, 4 frame transmit, 1 message transmit, 6 system
// command (first payload byte = command), 7 receive, 8 monitors, 9 flash-channel poll.
//
//   command  payload after it                              reply
//   1        option byte                                   40 bytes: u16 cable type at 34, u32
//                                                          firmware version at 36
//   2 / 3    u32 bit rate, u16 value                       status byte (controller 1 / 2)
//   4 / 5    u32 baud, three format bytes, only-channel    status byte (controller 1 / 2)
//   6        slave channel, two bytes                      u16 value, status byte
//   7 8 9    -                                             u16 battery, pin voltage, counter
//   10       u32 id, u8 code length + 3, 200, kind,        status byte
//            controller, control code
//   11 / 12  u32 id                                        status byte (stop / state)
//   13 / 14  u8 count, the byte, count x u16               status byte (selector 1 / 2)
//   15       test bytes                                    the same bytes
//   16       two bytes, 2                                  u16 value, status byte
//   18       -                                             u16 count, count x 6-byte records
//   19       the 34-byte configuration block               -
// Numbers are little-endian.
//
// The command pattern of every operation but receive and the monitors: under the operation's
// lock, the request with the new-command flag 1, then, while the slave acknowledges, a yield and
// the same request with the flag 0, until a data reply (evaluated), a failure, or 10,000 ms
// (20,000 for the device open). Receive and the monitors repeat an acknowledged request the same
// way. A slave that only acknowledges, or stops answering, ends the operation at its limit with
// 0xFFCD (-409 for the device open), and nothing of its replies reaches a caller: every count,
// length and channel number of a reply is bounded by the bytes that came and by the device's
// tables.
//
// When the calling thread is the channel's own protocol thread and an abort of the channel is
// asked for, an acknowledge makes the channel open, close, transmit and receive let go of their
// lock and unwind the protocol (the local slave's TLSlaveUnwind) instead of waiting.
#pragma once
#include "legacyosprey/tld_device.h"

#include "legacydrv/tl_api.h"
#include "legacydrv/tl_status.h"

#include <cstdint>

constexpr uint32_t TLD_COMMAND_LIMIT_MS = 10000;
constexpr uint32_t TLD_OPEN_LIMIT_MS = 20000;
constexpr int16_t TLD_OPEN_FAILED = -409;
constexpr int16_t TLD_UNKNOWN_COMMAND = -27;
constexpr int16_t TLD_COMMAND_FAILED = -3;
constexpr uint8_t TLD_CONTROL_FAILED = 3;
constexpr uint16_t TLD_PARAMETERS_MAX = 39;
constexpr uint16_t TLD_TP_CODE_MAX = 80; // control-code length + 3
constexpr uint16_t TLD_ECHO_MAX = 499;
constexpr uint16_t TLD_RECORD_BYTES = 6; // a record of the record list
// The mode byte of frame and message transmits.
constexpr uint8_t TLD_MODE_TRANSMIT = 0x81;
// The event-word bits a completed transmit clears.
constexpr uint32_t TLD_TRANSMIT_CLEARS = 0xE3C0;

// Open flags of the device open: 0x20 sets option bit 2, 0x02 option bit 8.
constexpr uint16_t TLD_OPEN_FLAG_OPTION2 = 0x20;
constexpr uint16_t TLD_OPEN_FLAG_OPTION8 = 0x02;

// Sets the local-slave and session flags, builds the card (TLAllocateResources for the device's
// channel count; its failure is returned) and sends system command 1: 0, or -409 when the slave
// did not answer with its 40 bytes within 20,000 ms. Stores the cable type and the firmware
// version and marks the device ready.
int16_t TLDOpenDevice(TLDDevice* device, uint16_t openFlags);

// The slave channel number for the channel's kind and controller (below 0xFF00), 0xFFCC for a
// control code that cannot be parsed or is longer than 96 bytes ("Control code is too long!"),
// 0xFFCD, or 0xFF00 + n for a number n the device has no channel for (nothing recorded).
TLStatus TLDOpenChannel(TLChannelContext* channel, const uint8_t* controlCode);
TLStatus TLDCloseChannel(TLChannelContext* channel, uint16_t slaveChannel);

// Request type 4 / 1 with the head {slave channel, 0x81, control-code length, u16 total,
// control code} in the first frame and the two data parts behind it, at most 250 payload bytes a
// frame. 0 once the slave took every frame (bits 0xE3C0 of the event word are then cleared),
// 0xFFCC, or 0xFFCD (the event word untouched).
TLStatus TLDTransmitFrame(TLChannelContext* channel, uint16_t slaveChannel,
                          const uint8_t* controlCode, const uint8_t* data, uint16_t length,
                          const uint8_t* data2, uint16_t length2);
TLStatus TLDTransmitMessage(TLChannelContext* channel, uint16_t slaveChannel,
                            const uint8_t* controlCode, const uint8_t* data, uint16_t length,
                            const uint8_t* data2, uint16_t length2);
// A message of a channel that streams its data from its stream ring (TLDStreamWrite): keeps the
// stream in step with the messages, installing TLDTransmitPump. `streamLength` is not used.
TLStatus TLDTransmitWithControlCode(TLChannelContext* channel, uint16_t slaveChannel,
                                    const uint8_t* controlCode, const uint8_t* data,
                                    uint16_t length, uint16_t streamLength);
// The transmit callback: at most 240 ring bytes of the current message as a type 1 transmit;
// the bytes sent, 0 when none waited, -3 on failure.
int16_t TLDTransmitPump(TLChannelContext* channel);
// The producer's side of the stream ring: a new message starts at the write position
// (TLDStreamBeginMessage); bytes go in behind it (the count taken; the ring keeps one byte free).
void TLDStreamBeginMessage(TLChannelContext* channel);
uint16_t TLDStreamWrite(TLChannelContext* channel, const uint8_t* data, uint16_t length);
// Runs the channel's pump once when it has one and bytes wait: its result, 0 otherwise.
int16_t TLDStreamPoll(TLChannelContext* channel);

// Request type 7: the message waiting on the slave channel. `*length` in: the room; out: the
// bytes copied. A longer message is cut to the room (traced) and its rest fetched and dropped.
// 0 or 0xFFCD.
TLStatus TLDReceive(TLChannelContext* channel, uint16_t slaveChannel, uint8_t* buffer,
                    uint16_t* length);

// CAN channel (kind 2, controller 1 or 2; else 0xFFCF): system command 2 / 3. 0, 0xFF00 + status,
// 0xFFCD.
TLStatus TLDSetCanBaudrate(TLChannelContext* channel, uint32_t bitRate, uint16_t value);
// UART channel (kind 1, controller 1 or 2; else 0xFFCF): system command 4 / 5 with the
// only-channel flag (1 when no other channel of the device has kind 1). Status 0 -> 0, 1 ->
// 0xFFCF, 2 -> 0xFFBF, other -> 0xFF9F; 0xFFCD.
TLStatus TLDSetUartParameters(TLChannelContext* channel, uint32_t baudRate, uint16_t format1,
                              uint16_t format2, uint16_t format3);
// Selector 1 / 2: system command 13 / 14 (else 0xFFCF); more than 39 values 0xFFCC.
TLStatus TLDParameterCommand(TLCardContext* card, uint8_t flag, uint16_t selector,
                             const uint16_t* values, uint16_t count);
// System command 6: request {slave channel, two bytes}; the u16 value into reply (low byte
// first); the status byte, 3 on failure.
uint8_t TLDSlaveControl(TLDeviceContext* device, const uint8_t request[3], uint8_t reply[2]);
// Code 8: system command 16 with two data bytes and 2; the u16 value into `value` when `room`
// is at least 2; 3 on failure. Code 27: system command 19 with the block (at most 249 bytes);
// -3 on failure. Other codes -27.
int16_t TLDSlaveCommand(TLDDevice* device, uint16_t code, const uint8_t* data, uint16_t length,
                        uint16_t* value, uint16_t room);
// The 34-byte configuration block, sent with code 27: byte 0 mode bit 0, byte 1 mode AND 0x30,
// byte 2 mode bit 1, byte 3 mode bits 2-3, the u32 at 4, the first and third 8-byte values at 8
// and 24 (absent: zero; the second, at 16, is always zero), bytes 32-33 zero.
void TLDBuildConfigureBlock(uint8_t block[TL_CONFIGURE_BLOCK_BYTES], uint16_t mode, uint32_t value,
                            const uint8_t* first, const uint8_t* third);
int16_t TLDConfigureBlock(TLDDevice* device, uint16_t mode, uint32_t value, const uint8_t* first,
                          const uint8_t* third);
// System command 18: min(announced, room, records received) records of 6 bytes; `*room` in:
// records, out: records copied. 0, or 0xFFFD (-3).
uint16_t TLDGetRecordList(TLCardContext* card, uint8_t* records, uint16_t* room);

// System command 10 (0xFFCC for a code whose length + 3 is above 80); a status below 4 as it
// is, else 0xFF00 + status; 0xFFCD.
TLStatus TLDTesterPresentStart(TLChannelContext* channel, const uint8_t* controlCode, uint16_t id);
TLStatus TLDTesterPresentStop(TLCardContext* card, uint16_t id);
TLStatus TLDTesterPresentStatus(TLChannelContext* channel, TLCardContext* card, uint16_t id);

// System command 15 with up to 499 test bytes, in pieces of 249: 0, the dialog's failure, or
// -14 when the slave did not send the bytes back (traced ".. error").
int16_t TLDEchoTest(TLDDevice* device, const uint8_t* bytes, uint16_t length);

// ---- monitors ----
// Records of `monitor` (TL_MON_CAN1 ... TL_MON_UART2): the cache first, then request type 8;
// what does not fit the room is kept. `*room` in: records, out: records delivered. 0 or 0xFFCD.
// A read that delivers nothing counts an empty read of the monitor. CAN records go to the
// bus-monitor log.
TLStatus TLDReadMonitor(TLDDevice* device, int monitor, uint8_t* records, uint16_t* room);
TLStatus TLDReadCanMonitor(TLDDevice* device, uint16_t controller, TLCanMonitorRecord* records,
                           uint16_t* room);
TLStatus TLDReadUartMonitor(TLDDevice* device, uint16_t uart, TLUartMonitorRecord* records,
                            uint16_t* room);
// Request type 8 with 7 / 8 (CAN 1 / 2) or 3 / 4 (UART 1 / 2); the cache is emptied.
TLStatus TLDResetCanMonitor(TLDDevice* device, uint16_t controller);
TLStatus TLDResetUartMonitor(TLDDevice* device, uint16_t uart);
// Waits until two further reads of the channel's monitor (by another thread) have come back
// empty; ends as well when the channel is aborted or after 10,000 ms (traced).
void TLDWaitSlaveTicks(TLChannelContext* channel);

// Request type 9 for the slave channel: appends the slave's event record to the channel's
// event list (a dialog result of -3 appends the time-out record {.., .., 1, 0xCD, 0xFF} and sets
// the last error 0xFFCD), then scans the list for `wanted` (TLScanChannelEvents). Runs the
// channel's stream pump first.
uint16_t FlashChannelPoll(uint16_t slaveChannel, uint32_t wanted, TLChannelContext* channel);
