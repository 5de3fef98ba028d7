// The message and reply steps that every flash-monitor operation is made of.
#pragma once
#include "legacyfw/si_mon.h"

#include <cstdint>

namespace simon {

// One message of the command byte and its parameters.
int16_t command(const SIMonLink* link, uint8_t code, const void* parameters, uint16_t length);
// One message of one piece.
int16_t sendPiece(const SIMonLink* link, const void* data, uint16_t length);
// A reply of `length` bytes within `totalMs`.
int16_t reply(const SIMonLink* link, void* to, uint16_t length, uint32_t totalMs,
              uint32_t waitMs = 0);
// A header reply: 0 accepted, SIMON_FLASH_FULL or SIMON_PROGRAMMING.
int16_t headerVerdict(const uint8_t reply[2]);
// The name as the monitor takes it: 20 bytes, zero-padded, no terminator at 20 characters.
void name20(const char* name, uint8_t out[SIMON_NAME_SIZE]);
// Whether the entry's name is `name` (without case; 20 characters at most count).
bool sameName(const SIMonEntry* entry, const char* name);
void notify(const char* name);

} // namespace simon
