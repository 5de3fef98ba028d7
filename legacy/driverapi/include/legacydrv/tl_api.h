// The transport-layer operations of the protocol runtime, which the engine's channel API reuses.
// Each takes a channel binding (a TLChannelHandle or a record that starts with the same channel
// field) and dispatches on the card's letter (tl_dispatch.h) to the back-end of the family:
//
//   operation                    A, C                  V                  D        W X Y v
//   BIOpenChannel(2)             TLACOpenChannel       TLVCIOpenChannel   TLD...   TLFS...
//   BICloseChannel(2)            TLACCloseChannel      TLVCICloseChannel  TLD...   TLFS...
//   TransmitFrameTL, ...Message  TLACTransmit          TLVCITransmit...   TLD...   TLFS...
//   BITransmitWithControlCode(2) TLACTransmitWithControlCode (A C V)      TLD...   TLFS...
//   ReceiveTL                    TLACReceive           TLQuasarReceive    TLD...   TLFSReceive *
//   BISetCanBaudrate             TLACSetCanBaudrate (A C V)               TLD...   TLFS...
//   BISetUartParameters          TLACSetUartParameters (A C V)            TLD...   TLFS...
//   BIConfigure                  TLACMailboxCommand (A C V)               TLDSlaveCommand ...
//   ParameterCommandTL           TLACParameterCommand (A C V)             TLD...   TLFS...
//   BIGetRecordList              TLACGetRecordList (A C V)                TLD...   TLFS...
//   BITesterPresentStatus        TLACTesterPresentStatus (A C V)          TLD...   TLFS...
//   * only when the card's status record of the channel shows received data waiting.
// 'J' (Kestrel) gives 0 and does nothing; a letter outside the table (or a binding that leads to
// no card) gives TL_NOT_FOR_LETTER; each declaration below names where its row differs.
#pragma once
#include "legacydrv/bic_api.h"
#include "legacydrv/tl_contexts.h"
#include "legacydrv/tl_status.h"

#include <cstdint>

// ---- channels ----
// Opens the channel with its control code; the opened back-end channel number or an error.
// J 0; other letters TL_NOT_FOR_LETTER (BIOpenChannel2: 0).
TLStatus BIOpenChannel(const TLChannelHandle* handle, const uint8_t* controlCode);
TLStatus BIOpenChannel2(const TLChannelHandle* handle, const uint8_t* controlCode);
// Closes back-end channel `number` (V closes the bound channel). J 0; other letters
// TL_NOT_FOR_LETTER (BICloseChannel2: 0).
TLStatus BICloseChannel(const TLChannelHandle* handle, uint16_t number);
TLStatus BICloseChannel2(const TLChannelHandle* handle, uint16_t number);
// The channel's status, as BICGetChannelStatusTL.
TLStatus BIGetChannelStatus(const TLChannelHandle* handle, uint16_t number);
TLStatus BIGetChannelStatus2(const TLChannelHandle* handle, uint16_t number);

// ---- traffic ----
// One frame, or one message, on back-end channel `number`: A, C TLACTransmit in frame (4) or
// message (5) mode; V TLVCITransmitFrame / TLVCITransmitMessage; D TLDTransmitFrame /
// TLDTransmitMessage; W, X, Y, v TLFSTransmitFrame / TLFSTransmitMessage; J 0; other letters
// TL_NOT_FOR_LETTER. The two options go to the back-end unchanged (the engine passes 0, 0).
TLStatus TransmitFrameTL(const TLChannelHandle* handle, uint16_t number, const uint8_t* controlCode,
                         const uint8_t* data, uint16_t length, const uint8_t* option1,
                         uint16_t option2);
TLStatus TransmitMessageTL(const TLChannelHandle* handle, uint16_t number,
                           const uint8_t* controlCode, const uint8_t* data, uint16_t length,
                           const uint8_t* option1, uint16_t option2);
// The protocol's forms, without options.
TLStatus BITransmitFrame(const TLChannelHandle* handle, uint16_t number, const uint8_t* controlCode,
                         const uint8_t* data, uint16_t length);
TLStatus BITransmitMessage(const TLChannelHandle* handle, uint16_t number,
                           const uint8_t* controlCode, const uint8_t* data, uint16_t length);
// A message with a per-message control code, its bytes (`streamLength` of them) already in the
// channel's transmit ring; `data` goes in front of them. Two entries, one behaviour; J 0.
TLStatus BITransmitWithControlCode(const TLChannelHandle* handle, uint16_t number,
                                   const uint8_t* controlCode, const uint8_t* data, uint16_t length,
                                   uint16_t streamLength);
TLStatus BITransmitWithControlCode2(const TLChannelHandle* handle, uint16_t number,
                                    const uint8_t* controlCode, const uint8_t* data,
                                    uint16_t length, uint16_t streamLength);
// Received data of back-end channel `number`; `*length` in: the room, out: the bytes received.
// For W, X, Y, v the card's status record `number` is looked at first: nothing waiting gives 0
// with `*length` 0 and asks nobody; a number at or above the channel count TL_NOT_FOR_LETTER.
// A null `length` TL_NOT_FOR_LETTER. J 0.
TLStatus ReceiveTL(const TLChannelHandle* handle, uint16_t number, uint8_t* buffer,
                   uint16_t* length);
TLStatus BIReceive(const TLChannelHandle* handle, uint16_t number, uint8_t* buffer,
                   uint16_t* length);
// V only (TLVCITransmitFunctional, TLVCIReceiveFunctional); other letters TL_NOT_FOR_LETTER.
TLStatus BITransmitFunctional(const TLChannelHandle* handle, const uint8_t* controlCode,
                              const uint32_t* addresses, uint16_t addressCount, const uint8_t* data,
                              uint16_t length);
TLStatus BIReceiveFunctional(const TLChannelHandle* handle, uint8_t* buffer, uint16_t* length,
                             uint16_t* info);
// Traces "## BITransmitSegmentJ1708", sends nothing: 0.
TLStatus BITransmitSegmentJ1708(const TLChannelHandle* handle);

// ---- bit rates and parameters ----
// The CAN bit rate of the channel; J and other letters 0.
TLStatus BISetCanBaudrate(const TLChannelHandle* handle, uint32_t bitRate, uint16_t option);
// A, C, V TLACSetCanParameters(device, controller 1 or 2, bit/s); other letters TL_BLOCKED.
TLStatus BISetCanParameters(TLDeviceContext* device, uint16_t controller, uint32_t bitRate);
// Baud rate and character format of a UART channel; J and other letters 0.
TLStatus BISetUartParameters(const TLChannelHandle* handle, uint32_t baudRate, uint16_t format1,
                             uint16_t format2, uint16_t format3);
// The UART driver command: V TLACUartDriverCommand; W, v TLFSUartDriverCommand; other letters
// (A, C, D, X, Y, J included) TL_NOT_FOR_LETTER.
TLStatus BIUartDriverCommand(const TLChannelHandle* handle);

// ---- slave configuration ----
// The configuration block, sent as slave command 27 (34 bytes, little-endian):
//   0  bit 0 of `flags`           1  flags & 0x30        2  bit 1 of `flags`
//   3  bits 2-3 of `flags`, 3 when they are 0             4  `value` (u32)
//   8, 16, 24  `first`, `second`, `third` (8 bytes each, zeros for null)   32  `word` (u16)
constexpr uint16_t TL_CONFIGURE_COMMAND = 27;
constexpr uint16_t TL_CONFIGURE_BLOCK_BYTES = 34;
void BIBuildConfigureBlock(uint8_t block[TL_CONFIGURE_BLOCK_BYTES], uint16_t flags, uint32_t value,
                           const uint8_t* first, const uint8_t* second, const uint8_t* third,
                           uint16_t word);
// Sends the block: A, C, V TLACMailboxCommand; D TLDSlaveCommand; W, X, Y, v TLFSSlaveCommand.
// Any failure of the back-end (an empty slot too) gives TL_TIMEOUT; J and other letters 0.
TLStatus BIConfigure(const TLChannelHandle* handle, uint16_t flags, uint32_t value,
                     const uint8_t* first, const uint8_t* second, const uint8_t* third,
                     uint16_t word);
// The most words one parameter command carries (two bytes each and two more in 80 bytes).
constexpr uint16_t TL_PARAMETER_WORDS_MAX = 39;
// `count` words and the flag byte to the slave, as sub-command 13 (`sub` 1) or 14 (`sub` 2):
// the back-end's TL result through SIStatusFromTL. More than TL_PARAMETER_WORDS_MAX words give
// -412 and null words with a count -31, both before anything is sent; J and other letters -31.
SIStatus ParameterCommandTL(TLCardContext* card, uint8_t flag, uint16_t sub, const uint16_t* words,
                            uint16_t count);
// The slave's record list (6-byte records; `*count` in: room in records, out: records read), the
// back-end's result as a signed 16-bit value. J, other letters and a null count -31.
SIStatus BIGetRecordList(const TLChannelHandle* handle, uint8_t* records, uint16_t* count);

// ---- tester present (start and stop: bic_api.h) ----
// The back-end's tester-present state 0..3 (`number` names the tester present); J and other
// letters TL_NOT_FOR_LETTER.
TLStatus BITesterPresentStatus(const TLChannelHandle* handle, uint16_t number);
// The channel's Quasar tester-present status word, whatever the letter; TL_NOT_FOR_LETTER for null.
TLStatus BIGetQuasarTesterPresentStatus(const TLChannelContext* channel);

// ---- the CAN and UART tables of a slave-link channel ----
// W, v TLFSAddCanEntry / TLFSAddUartEntry; J 0; other letters TL_NOT_FOR_LETTER.
TLStatus BIAddCanEntry(const TLChannelHandle* handle, const uint8_t* entry);
TLStatus BIAddUartEntry(const TLChannelHandle* handle, const uint8_t* entry);
// W, v TLFSRemoveCanEntry / TLFSRemoveUartEntry, then 0; other letters (J too) TL_NOT_FOR_LETTER.
TLStatus BIRemoveCanEntry(const TLChannelHandle* handle, uint16_t entry);
TLStatus BIRemoveUartEntry(const TLChannelHandle* handle, uint16_t entry);

// ---- services ----
//   1   wait for the slave's tick: D TLDWaitSlaveTicks, W X Y v TLFSWaitSlaveTicks
//   2   `*out` = the processor clock (ms since the program started)
//   10  trace "%d-Service10" with the clock
//   11  trace "%d-Service11 %d" with the clock and `value`
//   20  CAN1 channel: ParameterCommandTL(flag 1, sub 1, words 0x30 0x31 0x32 0x33); CAN2
//       channel: (flag 1, sub 2, word 0x30); other channels nothing
//   21  the same with flag 0 and no words
// 20 and 21 give the low 16 bits of the parameter command's result, every other service 0.
TLStatus BIService(const TLChannelHandle* handle, uint16_t service, uint32_t* out, uint16_t value);

// ---- reserved entries of the protocol's built-ins ----
TLStatus BIReserved243(const TLChannelHandle* handle,
                       const uint8_t* arguments); // TL_NOT_FOR_LETTER
TLStatus BIReserved246(const TLChannelHandle* handle,
                       const uint8_t* arguments); // TL_NOT_FOR_LETTER
TLStatus BIReserved247(const TLChannelHandle* handle,
                       const uint8_t* arguments); // TL_NOT_FOR_LETTER
void BIReservedNothing(const TLChannelHandle* handle, const uint8_t* arguments); // does nothing
TLStatus BIReservedZero(const TLChannelHandle* handle);                          // 0
