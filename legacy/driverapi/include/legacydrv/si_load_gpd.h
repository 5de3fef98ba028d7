// Loading a protocol into the flash of a remote slave through its flash monitor, and reading
// the slave's flash directory. The monitor is the firmware library's (TLFirmwareRow), over a
// link of the device, a channel and the caller's slave write and read functions; without the
// firmware row every step fails with -3.
//
// The device keeps the name of the protocol loaded on each of its first TL_PROTOCOL_SLOTS
// channels and the directory as last read. Its entries of a protocol's name carry a use mark
// (byte 23): bit 7 while a channel has that protocol loaded, the low bits a use count.
#pragma once
#include "legacydrv/tl_backend_rows.h"
#include "legacydrv/tl_contexts.h"

#include <cstdint>

constexpr uint8_t SI_MON_LOAD_BEGIN = 0x8C;
constexpr uint8_t SI_MON_LOAD_END = 0x8D;
// The slave command that selects a protocol by name, and what its reply's status means.
constexpr uint8_t SI_SELECT_PROTOCOL_COMMAND = 21;
constexpr int16_t SI_SELECT_NO_RAM = -80;       // status 1
constexpr int16_t SI_SELECT_NOT_IN_FLASH = -70; // status 13
constexpr int16_t SI_SELECT_REFUSED = -73;      // status 15
constexpr uint32_t SI_FLASH_ENTRY_BYTES = 36;
constexpr uint32_t SI_FLASH_USE_BYTE = 23;

// Without a path 0 and nothing sent. Otherwise: monitor command 0x8C; the use marks of this
// channel's previous protocol cleared (bit 7) unless another channel has it too; TLLoadGbf (with
// the state names when the device's debug flag is set); the description block made present in
// the flash; the name kept for the channel and its directory entries marked (bit 7, and the
// count + 1 unless the byte is 0xFF); the debug panel (TLDebugPanelOpen) with the debug flag;
// slave command 21 {21, length with the NUL, name} through `write` and its 2-byte reply through
// `read`; monitor command 0x8D. A failure before the selection sends 0x8D and is the result;
// else the selection's status when it failed, or by its reply's second byte: 1 -80, 13 -70,
// 15 -73, any other 0.
int16_t SILoadGPD(TLDeviceContext* device, SISlaveDialogFn write, SISlaveDialogFn read,
                  uint16_t channel, const char* path, const char* name);
// The monitor's directory into the device, on channel 0; its status.
int16_t SIReadFlashDirectory(TLDeviceContext* device, SISlaveDialogFn write, SISlaveDialogFn read);
// Frees the directory the device keeps (TLReleaseResources does).
void SIFreeFlashDirectory(TLDeviceContext* device);
