// The Merlin card (hardware letter A): a PC card with one slave processor and a 16 KB
// dual-port RAM, reached through the PC-card socket driver "\\.\CRVpc" (outside/win_device.h):
// the card's status, its memory window or memory requests, its I/O port 0 (the slave's reset),
// a configured window of the machine's memory and the card's events.
//
// - Open: the driver (exclusive: one card per process), the card's status (0: no card), the
//   card's memory mapped into the device, the hooks (reset = port 0, memory = the driver's
//   requests, words when offset and length are even, locks, close).
// - Controller quirk: a machine whose firmware area holds "TOSHIBA" (first letter upper case,
//   the other six in any case) in the first 65,529 bytes of the configured window (base 0xF0000,
//   64 KB) reaches the card's memory through the driver's requests: the window is set aside and
//   attached to the device only for the boots, which access the DPR directly.
// - Semaphores: eight 16-bit registers at card memory 0x4000-0x400E; the heartbeat reads of a
//   running CS firmware take the one at 0x4002.
// - Locks: four channel locks (requests 4/5, channel in the high byte) and the service lock
//   (6/7); DPR accesses are not locked (requests 0-3 do nothing).
// - Events: four command events "MerlinCmdEvent%d" and five monitor events "MerlinMonEvent%d",
//   auto reset, of this process only (the names appear in the trace).
//
// Every operation returns 0 or a negative status; the boots return those of dpr_boot.h and
// the flash monitor's.
#pragma once
#include "legacydrv/tl_contexts.h"

#include <cstdint>

constexpr int16_t MERLIN_NO_MEMORY = -2;
constexpr int16_t MERLIN_NO_LOCKS = -10;
constexpr int16_t MERLIN_DRIVER_ERROR = -20; // "operating system driver error"
// PcCardOpen's results.
constexpr int MERLIN_CARD_OPEN = 0;
constexpr int MERLIN_CARD_NO_DRIVER = 1;
constexpr int MERLIN_CARD_MISSING = 3;
// The quirk test's search.
constexpr uint32_t MERLIN_FIRMWARE_BASE = 0xF0000;
constexpr uint32_t MERLIN_FIRMWARE_LENGTH = 0x10000;
constexpr uint32_t MERLIN_FIRMWARE_SEARCH = 65529;
constexpr const char* MERLIN_FIRMWARE_WORD = "TOSHIBA";
constexpr uint32_t MERLIN_STATUS_WINDOW_BITS = 0xA0;
constexpr uint16_t MERLIN_CHANNEL_LOCKS = 4;
constexpr uint16_t MERLIN_COMMAND_EVENTS = 4;
constexpr uint16_t MERLIN_MONITOR_EVENTS = 5;
constexpr uint16_t MERLIN_EVENTS = MERLIN_COMMAND_EVENTS + MERLIN_MONITOR_EVENTS;

// A new device on the card: 0, -2, or -20 when the driver or the card is not usable.
int16_t MerlinOpenDevice(TLDeviceContext** device);
// Holds the slave in reset, stops the device's threads, releases its resources, closes the
// events and the driver and frees the device; *device is cleared.
int16_t MerlinCloseDevice(TLDeviceContext** device);
// A device with only the page-select hook.
int16_t MerlinCreateEmptyDevice(TLDeviceContext** device);

// Opens the driver and maps the card's memory into *window (null on the quirk path or when the
// mapping fails): MERLIN_CARD_OPEN, MERLIN_CARD_NO_DRIVER or MERLIN_CARD_MISSING.
int PcCardOpen(uint8_t** window);
// The quirk test on the open driver: 1 found, 0 not found, -1 a request failed (also a status
// without bits 0xA0). Parameters 8 and 9 go back to 0 and the window control to 15 in every case.
int PcCardCheckFirmwareWord();
// The window the quirk set aside, or null.
uint8_t* PcCardWindowSetAside();

// Port 0: 0 holds the slave (hold != 0), 0xFF lets it run.
void MerlinResetHook(TLDeviceContext* device, uint16_t hold);
// The semaphore registers behind the DPR, all eight released.
void MerlinInitSemaphores(TLDeviceContext* device);
int16_t MerlinCreateLocks(TLDeviceContext* device);
void MerlinDestroyLocks(TLDeviceContext* device);
uint16_t MerlinLock(TLDeviceContext* device, uint16_t request);

// ---- boots (the window attached for their duration on the quirk path) ----
// The RAM boot of "CS_A_OPERATING_CODE" through "CS_AC_BOOT_RAM_CODE" of "firmware.gpd", then
// the CS firmware's start.
int16_t MerlinBoot(TLDeviceContext* device, uint16_t bits, uint16_t channels);
// The RAM boot of `codeImage`, then the local slave's configuration: flag 1 with `flag`, 2 for
// caller bit 5, 8 for caller bit 1.
int16_t MerlinBootLocalSlave(TLDeviceContext* device, const char* firmwareFile,
                             const char* codeImage, uint16_t bits, uint16_t channels,
                             uint16_t flag);
// The card's first loader image, the loader (its word set to 2), then the image file.
int16_t MerlinBootFile(TLDeviceContext* device, const char* file);
// The flash monitor started and the code `name` (lower-cased, at most 20 characters) started
// by it; a name beginning "kastor" is the CS firmware, whose start follows.
int16_t MerlinStartFlashCode(TLDeviceContext* device, const char* name, uint16_t channels,
                             uint16_t bits);
// The monitor kept current and "CS_A_OPERATING_CODE" programmed as "KastorGo".
int16_t MerlinUpdate(TLDeviceContext* device);
// A CLD file programmed under `flashName` (the monitor booted before).
int16_t MerlinProgramCld(TLDeviceContext* device, const char* file, const char* flashName);

// ---- events ----
// Creates the nine events (-2), installs the wait hook, sets the event rings' parameters (a
// channel below `channels`: its ring E's offset and byte size; the others offset 20, size 2)
// and arms each channel's events.
int16_t MerlinSetupEvents(TLDeviceContext* device, uint16_t channels);
// Event 0-3: the command event of that channel, 4-8: monitor event - 4; 1 when it came within
// the time-out, 0 otherwise and at once for a number outside the nine.
uint16_t MerlinWaitEvent(TLDeviceContext* device, uint16_t event, uint32_t timeoutMs);
// The driver's acknowledge of an event: its 16-bit result (the times raised since the last).
int16_t MerlinAcknowledgeEvent(TLDeviceContext* device, uint16_t event, uint32_t value,
                               uint16_t* result);
int16_t MerlinReleaseEvent(TLDeviceContext* device, uint16_t event);
