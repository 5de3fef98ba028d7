// What the TL back-end's operations share.
//
// The waits look, and between looks give the device lock back, yield, take it again and select
// the page, until the look succeeds or the time runs out on the monotonic clock. A clock that
// goes back restarts the measurement. Each wait is a timed wait of the platform, so a test's
// virtual clock sees it and its deadline.
#pragma once
#include "legacydrv/tl_contexts.h"

#include <cstdint>

// A look at the DPR, under the device lock.
using TLDprLook = bool (*)(TLDeviceContext* device, const void* context);

// True when `look` succeeded within `ms` (the device lock held on entry and on return).
bool TLDprWait(TLDeviceContext* device, uint32_t ms, TLDprLook look, const void* context);
// Waits for the u32 at system-area offset 14 to read `word`, in two windows of 10,000 ms each.
bool TLDprWaitWord(TLDeviceContext* device, uint32_t word);

// Under the mailbox and device locks: writes the command byte and waits for its completion
// (TLACWaitCommandDone); false on time-out, traced with the command.
bool TLACRunCommand(TLDeviceContext* device, uint8_t command);

// System-area fields, under the device lock.
uint8_t TLACSysRead8(TLDeviceContext* device, uint32_t field);
uint16_t TLACSysRead16(TLDeviceContext* device, uint32_t field);
uint32_t TLACSysRead32(TLDeviceContext* device, uint32_t field);
void TLACSysWrite8(TLDeviceContext* device, uint32_t field, uint8_t value);
void TLACSysWrite16(TLDeviceContext* device, uint32_t field, uint16_t value);
void TLACSysWrite32(TLDeviceContext* device, uint32_t field, uint32_t value);
// Bytes of the data field from `at` on (at + length <= 80; more is cut).
void TLACSysWriteData(TLDeviceContext* device, uint32_t at, const void* data, uint32_t length);
void TLACSysReadData(TLDeviceContext* device, uint32_t at, void* data, uint32_t length);
