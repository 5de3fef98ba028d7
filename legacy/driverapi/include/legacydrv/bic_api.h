// The engine's channel API: what the Windows platform of the engine calls to reach its hardware
// through the legacy driver layer. The engine includes this header and nothing else of the layer.
//
// Per engine context:
//   BICAllocChannelTL -> BICOpenChannelTL -> (BICSetCanParametersTL) -> transmits, polls,
//   receives, status reads, tester present -> BICAbortChannelTL (frees a thread in
//   BICChannelPollTL) -> BICCloseChannelTL -> BICFreeChannelTL.
// Freeing a handle neither closes the channel nor clears its flags; the next allocation on the
// same channel number clears the abort and terminate flags.
//
// Every operation dispatches on the hardware letter of the card (channel operations) or of the
// device (device operations); the engine drives the Quasar ('V'). Results are TLStatus codes
// (tl_status.h) unless said otherwise; a refused call (a null record, a channel number at or above
// the card's channel count) gives the operation's code and sends nothing.
#pragma once
#include "legacydrv/tl_contexts.h"
#include "legacydrv/tl_monitor_record.h"
#include "legacydrv/tl_status.h"

#include "gpderrors/si_error_text.h"

#include <cstdint>

// A new zero-filled handle bound to channel `channel` of the device's card (A, C, V; D; W, X,
// Y, v), with the channel kind (TL_CHANNEL_KIND_CAN) and index (the CAN controller, 1 or 2)
// stored and the channel's abort and terminate flags cleared. Null for 'J', a letter outside the
// table, a device without a card, a channel at or above the card's channel count, or no memory.
TLChannelHandle* BICAllocChannelTL(TLDeviceContext* device, uint16_t channel, uint16_t kind,
                                   uint16_t index);
// Frees the handle (null is ignored); the channel is not touched. 0.
TLStatus BICFreeChannelTL(TLChannelHandle* handle);

// Opens the channel with its control code: A, C TLACOpenChannel; V TLVCIOpenChannel; D
// TLDOpenChannel; W, X, Y, v TLFSOpenChannel; any other letter 0. The result is the opened
// back-end channel number (below TL_FIRST_ERROR) or an error (TL_FIRST_ERROR or above).
TLStatus BICOpenChannelTL(const TLChannelHandle* handle, const uint8_t* controlCode);
// A, C, V TLACSetCanParameters(device, controller 1 or 2, bit/s); other letters TL_BLOCKED.
TLStatus BICSetCanParametersTL(TLDeviceContext* device, uint16_t controller, uint32_t bitRate);

// One frame or one message (up to 4095 bytes) on back-end channel `channel`: TransmitFrameTL and
// TransmitMessageTL with the same arguments (the engine passes 0, 0 as options).
TLStatus BICTransmitFrameTL(const TLChannelHandle* handle, uint16_t channel,
                            const uint8_t* controlCode, const uint8_t* data, uint16_t length,
                            const uint8_t* option1, uint16_t option2);
TLStatus BICTransmitMessageTL(const TLChannelHandle* handle, uint16_t channel,
                              const uint8_t* controlCode, const uint8_t* data, uint16_t length,
                              const uint8_t* option1, uint16_t option2);
// One entry of the URID identifier table of a functional request (12 bytes). `bits` is the
// identifier length, 11 or 29, plus 8 with extended addressing (19, 37); the extended addresses
// count only then. The response identifier is the UUDT one when the entry has it, else the USDT.
struct TLUridEntry {
    uint32_t requestId;
    uint32_t responseId;
    uint8_t requestExt;
    uint8_t responseExt;
    uint16_t bits;
};
static_assert(sizeof(TLUridEntry) == 12, "a URID identifier entry is three words");
// A functional request to `addressCount` addresses, `addresses` pointing at that many
// TLUridEntry records (three words each; at most 256): V TLVCITransmitFunctional (the channel
// number is not used); other letters TL_NOT_FOR_LETTER.
TLStatus BICTransmitFunctionalTL(const TLChannelHandle* handle, uint16_t channel,
                                 const uint8_t* controlCode, const uint32_t* addresses,
                                 uint16_t addressCount, const uint8_t* data, uint16_t length);

// Waits for one of the channel's events among `eventMask` and returns its bit (cleared); 0 when
// the channel was aborted or terminated (TLChannelPoll without the no-wait flag).
uint32_t BICChannelPollTL(const TLChannelHandle* handle, uint32_t eventMask);
// V: the channel's last tester-present event (1 transmit time-out, 2 receive time-out, 3
// negative answer, 4 any other); other letters TL_NOT_FOR_LETTER.
TLStatus BICGetTesterPresentStatusTL(const TLChannelHandle* handle);
// The channel's status: A, C its last TL error; V its Quasar status word; D, J, W, X, Y, v the
// status word of the card's status record `channel` (TL_NOT_FOR_LETTER for a number at or above
// the channel count); other letters TL_NOT_FOR_LETTER.
TLStatus BICGetChannelStatusTL(const TLChannelHandle* handle, uint16_t channel);
// Received data of back-end channel `channel` into `buffer`; `*length` in: its room, out: the
// bytes received (ReceiveTL).
TLStatus BICReceiveTL(const TLChannelHandle* handle, uint16_t channel, uint8_t* buffer,
                      uint16_t* length);
// V: the functional response that arrived, TLVCIReceiveFunctional (1 read, 0 none); other
// letters TL_NOT_FOR_LETTER.
TLStatus BICReceiveFunctionalTL(const TLChannelHandle* handle, uint8_t* buffer, uint16_t* length,
                                uint16_t* info);
// V: the device's time stamp in ticks of 1.6 us, TLVCIGetTimestamp; other letters
// TL_NOT_FOR_HARDWARE with `*ticks` unchanged.
TLStatus BICGetTimestampTL(const TLChannelHandle* handle, uint16_t channel, uint32_t* ticks);
// Sets the channel's abort flag: a BICChannelPollTL of another thread returns 0. 0, or
// TL_NOT_FOR_LETTER for a handle without a channel.
TLStatus BICAbortChannelTL(const TLChannelHandle* handle);
// A, C TLACCloseChannel; V TLVCICloseChannel; D TLDCloseChannel; W, X, Y, v TLFSCloseChannel;
// any other letter 0.
TLStatus BICCloseChannelTL(const TLChannelHandle* handle, uint16_t channel);

// Readings of the device, their output 0 before the back-end runs: 0, or TL_QUERY_FAILED for any
// failure and for a letter without the reading.
//   battery  A, C SIACGetBatteryVoltage; D SIDGetBatteryVoltage; V, v SIQuasarGetBatteryVoltage;
//            W, X, Y SIFSGetBatteryVoltage
//   pin      SIGetPinVoltage: the voltage of the pin selected now
//   cable    SIGetCableType (the engine maps 16 -> 8016, 1 -> 8001, 81 -> 8003)
TLStatus BICGetBatteryVoltage(TLDeviceContext* device, uint16_t* millivolts);
TLStatus BICGetPinVoltage(TLDeviceContext* device, uint16_t* millivolts);
TLStatus BICGetCableType(TLDeviceContext* device, uint16_t* cableType);

// Cyclic tester present, started with the tester-present control code and stopped by its
// identifier (the engine passes its context number). Start: traces
// "## TesterPresentStartTL Chn-Nr:%d ID:0x%x", then A, C, V TLACTesterPresentStart; D
// TLDTesterPresentStart; W, X, Y, v TLFSTesterPresentStart; other letters TL_NOT_FOR_LETTER.
// Stop: when the channel holds a bus token in the held state, releases it (traced
// "### TesterpresentStop() going to Release the Token"); traces
// "## TesterPresentStopTL Chn-Nr:%d ID:0x%x"; then A, C, V TLACTesterPresentStop; D
// TLDTesterPresentStop; W, X, Y, v TLFSTesterPresentStop; other letters TL_NOT_FOR_LETTER.
TLStatus TesterPresentStartTL(const TLChannelHandle* handle, const uint8_t* controlCode,
                              uint16_t id);
TLStatus TesterPresentStopTL(const TLChannelHandle* handle, uint16_t id);

// The CAN bus-monitor records of controller 1 or 2; `*count` in: the room in records, out: the
// records delivered. A, C, V SIACReadCanMonitor; W, X, Y, v SIFSReadCanMonitor; D
// SIDReadCanMonitor for source 0, -31 for any other; other letters 0 with `*count` 0. The engine
// passes source 1.
SIStatus SIReadCanMonitor(TLDeviceContext* device, uint16_t controller, TLCanMonitorRecord* records,
                          uint16_t* count, uint16_t source);
// The CAN1 driver type: traces "Set driver type 02 01 04 00", then V, v SIQuasarControlService
// service 8 with the block {2, 1, 4, 0} and service 4 with `enable`; W the engine-board service
// SIVCIService the same way; the result of the first call. Other letters 0, nothing sent. The
// engine enables it when CAN1 is first used in high-speed mode and disables it with its last user.
SIStatus SISetDriverType(TLDeviceContext* device, uint16_t enable);
