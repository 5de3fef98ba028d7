// The transport-layer operations of the protocol runtime, which the engine's channel API
// reuses. Each takes a channel binding (a TLChannelHandle or a record that starts with the same
// channel field) and dispatches on the card's letter (tl_dispatch.h).
#pragma once
#include "legacydrv/tl_contexts.h"
#include "legacydrv/tl_status.h"

#include <cstdint>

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
