// The further operations of the engine's channel API: the same API as bic_api.h, for the other
// families and for protocols on a local slave; the engine itself does not call them.
#pragma once
#include "legacydrv/bic_api.h"
#include "legacydrv/tl_backend_rows.h"

#include <cstdint>

// BISetCanBaudrate and BISetUartParameters (tl_api.h).
TLStatus BICSetCanBaudrateTL(const TLChannelHandle* handle, uint32_t bitRate, uint16_t option);
TLStatus BICSetUartParametersTL(const TLChannelHandle* handle, uint32_t baudRate, uint16_t format1,
                                uint16_t format2, uint16_t format3);
// TLChannelPoll with the no-wait flag: one turn, 0 when nothing wanted is there.
uint32_t BICChannelPollFlagTL(const TLChannelHandle* handle, uint32_t eventMask);

// The local slave's message services on the engine's handle (TLLocalSlaveRow); null while no
// local slave serves them.
uint8_t* BICReadSlaveMessageTL(const TLChannelHandle* handle, uint16_t* length, uint8_t* valueC,
                               uint16_t* valueB, uint16_t* valueA, uint8_t* valueD,
                               uint8_t* valueE);
uint8_t* BICWriteSlaveResponseTL(const TLChannelHandle* handle, uint16_t length, uint8_t type,
                                 uint8_t* message, uint8_t value4, uint8_t value3, uint16_t value2,
                                 uint16_t value1, uint16_t nextMax);

// TesterPresentStartTL, TesterPresentStopTL (bic_api.h) and BITesterPresentStatus (tl_api.h).
TLStatus BICTesterPresentStartTL(const TLChannelHandle* handle, const uint8_t* controlCode,
                                 uint16_t id);
TLStatus BICTesterPresentStopTL(const TLChannelHandle* handle, uint16_t id);
TLStatus BICTesterPresentStatusTL(const TLChannelHandle* handle, uint16_t channel);

// Channel timer `timer` (0..4; larger numbers are ignored) of the bound channel: started with its
// duration (0 sets its event bit at once, else clears it), and the milliseconds it has left (0
// when elapsed or for timer 5 or more). TL_NOT_FOR_LETTER, or 0, for a handle without a channel.
TLStatus BICStartTimerTL(const TLChannelHandle* handle, uint16_t timer, uint16_t milliseconds);
uint16_t BICTimerRemainingTL(const TLChannelHandle* handle, uint16_t timer);
// Sets the channel's terminate flag: its waits end early. 0, or TL_NOT_FOR_LETTER.
TLStatus BICTerminateChannelTL(const TLChannelHandle* handle);

// V: SIQuasarSelectMuxPin(device, pin, option); 0 on success, TL_QUERY_FAILED on failure and for
// other letters.
TLStatus BICSelectMuxPinTL(TLDeviceContext* device, uint16_t pin, uint16_t option);
// Moves the read index of the channel's receive ring on by `count`, wrapping at
// TL_RECEIVE_RING_SIZE, and by no more than the bytes it holds. 0, or TL_NOT_FOR_LETTER.
TLStatus BICAdvanceReceiveRingTL(const TLChannelHandle* handle, uint16_t count);
// BITransmitWithControlCode (tl_api.h).
TLStatus BICTransmitWithControlCodeTL(const TLChannelHandle* handle, uint16_t number,
                                      const uint8_t* controlCode, const uint8_t* data,
                                      uint16_t length, uint16_t streamLength);

// A slave dialog on slave channel `channel`: the write items as one slave command, then, only when
// that gave 0, the reply into the read items (TLSlaveRequest): A, C, V SIACSlaveWrite /
// SIACSlaveRead; D SIDSlaveWrite / SIDSlaveRead; W, X, Y, v SIFSSlaveWrite / SIFSSlaveRead;
// other letters -31. Null items with a count, or a null piece with a length: -31, nothing sent.
SIStatus BICSlaveDialogTL(TLDeviceContext* device, uint16_t channel, uint16_t writeCount,
                          const TLDataPiece* writeItems, uint16_t readCount,
                          const TLDataPiece* readItems);
// A data block to the slave: the dialog of the handle's device with the command byte 12, the
// length (u16, low byte first) and the data, and a 2-byte reply that is not returned. -31 for a
// handle without a channel or device, or null data with a length.
SIStatus BICSendSlaveBlockTL(const TLChannelHandle* handle, uint16_t channel, const uint8_t* data,
                             uint16_t length);

// Blocks below TL_TRANSFER_BLOCK_LIMIT bytes: A, V TLACTransferBlock; W TLFSTransferBlock;
// other letters, longer blocks and null data with a length TL_NOT_OFFERED.
constexpr uint16_t TL_TRANSFER_BLOCK_LIMIT = 16384;
TLStatus BICTransferBlockTL(const TLChannelHandle* handle, const uint8_t* data, uint16_t length);
// The block-transfer record of channel `channel` (below the card's channel count): A, V the
// channel's area in dual-port RAM (TL_TRANSFER_AREA_BYTES per channel from the card's transfer
// areas, the data 2 bytes in); W, Y, v the device's record of that channel, with the ready tag
// written into its first 32-bit word. Null otherwise.
constexpr uint16_t TL_TRANSFER_AREA_BYTES = 124;
constexpr uint32_t TL_TRANSFER_READY_TAG = 0x3FE78A1D;
void* BICGetTransferBlock(const TLChannelHandle* handle, uint16_t channel);

// The engine's device request: the wait flag of the device set to 1, then a wait until another
// thread clears it (0) or TL_DEVICE_REQUEST_WAIT_MS pass (TL_TIMEOUT; the flag is cleared, so no
// channel wait stays parked for it). A channel wait that meets the flag parks until it is clear.
constexpr uint32_t TL_DEVICE_REQUEST_WAIT_MS = 5000;
TLStatus BICWaitDeviceRequest(const TLChannelHandle* handle);
TLStatus BICClearDeviceRequest(const TLChannelHandle* handle);
