// The firmware boot of a dual-port-RAM slave (letters A, C, V): from reset through the RAM
// loader (dpr/dpr_boot.h gives its mailbox and word ring) to a running code, the heartbeat
// wait, the monitor's start, and the start of the CS firmware with its configuration byte,
// channel count and channel layout; the family boots (the Quasar's: quasar_device.h) put the
// steps together.
//
// Every step reaches the DPR through the access layer (dpr_access.h: window, or hooks with the
// flush read at 0x3FFC around each access), takes the device lock and the page, gives them back
// between the polls of a wait (yielding) and on every return. A wait's stopwatch runs on the
// monotonic clock; once its period has passed, the sixth further poll that does not succeed ends
// it (-3, or -13 for the loader's sum).
//
// What the loader, the file or the firmware hands over is checked before anything is written:
// the loader's mailbox offset and read index, each segment's DPR offset or length and check word;
// the DPR outside the window is never touched.
#pragma once
#include "legacydrv/tl_contexts.h"
#include "legacydrv/tl_status.h"

#include "dpr/dpr_boot.h"
#include "legacyfw/fw_image.h"
#include "legacyfw/si_mon.h"

#include <atomic>
#include <cstdint>

// ---- results (their texts: SIErrorText) ----
constexpr int16_t DPR_BOOT_NO_MEMORY = -2;
constexpr int16_t DPR_BOOT_TIMEOUT = -3;      // a handshake of the slave did not come
constexpr int16_t DPR_BOOT_NO_MONITOR = -5;   // the firmware file holds no monitor image
constexpr int16_t DPR_BOOT_NO_FILE = -6;      // the code file does not open
constexpr int16_t DPR_BOOT_MONITOR_LINK = -8; // the flash monitor did not start the code
constexpr int16_t DPR_BOOT_BAD_FILE = -12;    // a file or image segment that cannot be loaded
constexpr int16_t DPR_BOOT_BAD_SUM = -13;     // the loader's sum is not the host's
constexpr int16_t DPR_BOOT_THREAD_SYNC = -25; // the trace thread did not take its device

// Waits' periods.
constexpr uint32_t DPR_LOADER_WAIT_MS = 1000;
constexpr uint32_t DPR_SUM_WAIT_MS = 200;
constexpr uint32_t DPR_MONITOR_BEAT_MS = 1000;
constexpr uint32_t DPR_CS_BEAT_MS = 10000;
constexpr uint32_t DPR_TRACE_HANDOVER_MS = 5000;
constexpr int DPR_WAIT_MISSES = 6;
// The loader information word the RAM boot leaves in the device's state.
constexpr uint16_t DPR_RAM_BOOT_INFO = 2;
constexpr uint32_t DPR_CODE_FILE_BUFFER = 16392;

// The post-start option's hook: (device, channel count) -> its status; 0 makes it active.
using DPRPostStartHook = int16_t (*)(TLDeviceContext* device, uint16_t channels);
// Event mode (the post-start option active): the card driver's wait for an event (0-3 ring
// space or data of that channel, 4 + r monitor ring r) -> non-zero when it came, 0 at the time-out.
using DPREventWaitHook = uint16_t (*)(TLDeviceContext* device, uint16_t event, uint32_t timeoutMs);
// Event mode's monitor streams: up to `room` bytes of monitor ring r into `to` -> the bytes
// delivered; and the reset of ring r's stream.
using DPRMonitorStreamHook = uint16_t (*)(TLDeviceContext* device, uint16_t ring, uint8_t* to,
                                          uint16_t room);
using DPRMonitorResetHook = void (*)(TLDeviceContext* device, uint16_t ring);
// Monitor rings: 0-3 the channels' rings E, 4 the trace ring; the busy marks go by a slot's
// low nibble.
constexpr uint16_t DPR_MONITOR_RINGS = 5;
constexpr uint16_t DPR_MONITOR_MARKS = 16;
constexpr uint16_t DPR_MONITOR_LEFTOVER_MAX = 20;

// What the boot and the CS firmware start keep per device (DPRBootStateOf makes it).
struct DPRBootState {
    uint16_t loaderInfo = 0;
    // ---- the CS firmware ----
    uint16_t csChannels = 0;
    uint8_t config = 0;
    uint16_t laidOut = 0;   // channels laid out
    uint16_t csStarted = 0; // the CS firmware took its configuration (until the next reset)
    DprRingDesc ringA[DPR_CS_CHANNELS_MAX] = {}, ringB[DPR_CS_CHANNELS_MAX] = {},
                ringC[DPR_CS_CHANNELS_MAX] = {}, ringD[DPR_CS_CHANNELS_MAX] = {},
                ringE[DPR_CS_CHANNELS_MAX] = {};
    DprControlDesc control[DPR_CS_CHANNELS_MAX] = {};
    DprRingDesc traceRing = {};
    uint16_t hasTraceRing = 0;
    uint16_t postStartOption = 0;
    DPRPostStartHook postStartHook = nullptr;
    uint16_t postStartActive = 0;
    DPREventWaitHook eventWait = nullptr;
    DPRMonitorStreamHook monitorStream = nullptr;
    DPRMonitorResetHook monitorStreamReset = nullptr;
    // ---- the remote slave's bus monitors ----
    std::atomic<uint16_t> monitorBusy[DPR_MONITOR_MARKS] = {};
    // Event mode: the bytes of an incomplete record, per ring, from one read to the next.
    uint8_t monitorLeftover[DPR_MONITOR_RINGS][DPR_MONITOR_LEFTOVER_MAX] = {};
    uint16_t monitorLeftoverCount[DPR_MONITOR_RINGS] = {};
    // One service request of the remote slave at a time (they share channel 0's mailbox); taken
    // before the device lock.
    OSLock serviceLock;
    // ---- the flash monitor's rings ----
    DprRingDesc monitorRings[2] = {};
    uint16_t monitorRingsSet = 0;
    uint16_t monitorBooted = 0;
    // ---- the trace thread ----
    OSThread* traceThread = nullptr;
    uint32_t traceThreadId = 0;
    std::atomic<uint16_t> traceStop{0};
    bool traceLeft = false; // a thread that did not end keeps this record
};

// The device's boot state, made on first use; null for null or when memory runs out.
DPRBootState* DPRBootStateOf(TLDeviceContext* device);
// Frees it (the trace thread stopped first); a record that a trace thread left running still
// uses stays (it clears its stop flag as its last touch of it).
void DPRFreeBootState(TLDeviceContext* device);

// ---- the steps (0 or a negative status) ----
// Stops the trace thread, holds the slave in reset, clears the DPR below 0x3FFC, writes each
// segment of `image` at the DPR offset of its address's low 16 bits, releases the reset. A
// segment that does not end below 0x3FFC refuses the image with -12 before the reset.
int16_t DPRResetDevice(TLDeviceContext* device, const FWImage* image);
// The loader's ready sign (word 0 the complement of word 2, 1,000 ms); its information word.
int16_t DPRWaitLoader(TLDeviceContext* device);
// The segments of `image` through the loader's word ring and the closing exchange. A mailbox
// offset W whose mailbox would reach 0x3FFC, or a read index of 1,024 or more, is -3.
int16_t DPRLoadCode(TLDeviceContext* device, const FWImage* image);
// The same from an image file: -6 when it does not open; -12 for a short read, a segment longer
// than 0x4000 or a check word that is wrong; -2 without memory.
int16_t DPRLoadCodeFile(TLDeviceContext* device, const char* fileName);
// The boot image of the firmware file as the preload, then the code image through its loader.
int16_t DPRRamBoot(TLDeviceContext* device, const char* firmwareFile, const char* bootImage,
                   const char* codeImage);
// Two heartbeats of the running code: byte 0 and the byte at `offset` both changed, twice.
int16_t DPRMonitorDialog(TLDeviceContext* device, uint16_t offset, uint32_t periodMs);
// The monitor's heartbeat (byte 3, 1,000 ms), then its two rings.
int16_t DPRStartMonitor(TLDeviceContext* device);
int16_t DPRLoadMonitor(TLDeviceContext* device, const FWImage* bootRam, const FWImage* monitor);
int16_t DPRResetStartMonitor(TLDeviceContext* device, const FWImage* image);
// Reset with the first of the built-in loader images, the loader, then the file.
int16_t DPRBootCodeFile(TLDeviceContext* device, const char* fileName);
// The CS firmware's start: a local slave gets TLACConfigureSlave; else the count (at most 4),
// the heartbeat on byte 1 (10,000 ms), the configuration byte (caller bits 0, 1, 5; trace 3;
// semaphore 6; post-start 7), count and check byte, the layout from 0x3A, the acceptance on
// byte 8 (1,000 ms), the post-start hook, the semaphore, the trace thread (-25 when it does not
// take its device within 5,000 ms).
int16_t DPRStartCsFirmware(TLDeviceContext* device, uint16_t bits, uint16_t channels);
// The card resources released and the trace thread stopped.
int16_t DPRReleaseDevice(TLDeviceContext* device);

// ---- the flash monitor and the codes in the slave's flash ----
// Image names of the firmware file and the operating code's name in the flash.
constexpr const char* DPR_MONITOR_CODE = "CS_AC_MONITOR_CODE";
constexpr const char* DPR_BOOT_RAM_CODE = "CS_AC_BOOT_RAM_CODE";
constexpr const char* DPR_MONITOR_BOOT_CODE = "CS_AC_MONITOR_BOOT_CODE";
constexpr const char* DPR_FLASH_OPERATING_NAME = "KastorGo";
// The flash-monitor link of a device: its slave dialog on channel 0 (the monitor's rings once
// DPRStartMonitor has set them).
SIMonLink DPRMonitorLink(TLDeviceContext* device);
// Makes sure a monitor of the file's version runs and sits in the flash: reset with the
// monitor-start image and its heartbeat; the running version (bytes 13, 14) against the file's
// monitor (-5 when the file has none): the same major and minor and kind byte 0 leave it.
// Otherwise the monitor boot code replaces it through the running monitor (SIMonLoadRamCode);
// without a running monitor (-3) the boot RAM code brings one up from RAM first.
int16_t DPRBootMonitorRam(const SIMonLink* link, const char* firmwareFile);
// Programs `imageName` of the file under `flashName` unless the flash directory holds that name
// with the image's version, kind and date; a full flash gives up its protocol descriptions and
// section uploads (SIMonProgramMakingRoom).
int16_t DPRProgramFirmware(const SIMonLink* link, const char* firmwareFile, const char* imageName,
                           const char* flashName);
// DPRBootMonitorRam, DPRProgramFirmware, the code started by name (-8 when that fails), the CS
// firmware's start with the count and bits.
int16_t DPRFlashBoot(TLDeviceContext* device, const char* firmwareFile, const char* imageName,
                     const char* flashName, uint16_t channels, uint16_t bits);
// The same for a list of devices: one status per device in `results`; the result is 0 when all
// succeeded, else the first failure. The monitor boot leaves out the devices already marked
// monitor-booted and marks those it booted; the images are loaded once for all of them.
int16_t DPRBootMonitorRamAll(TLDeviceContext* const* devices, uint16_t count, int16_t* results,
                             const char* firmwareFile);
// DPRProgramFirmware under "KastorGo" for each monitor-booted device (the others get -3).
int16_t DPRProgramOperatingCodeAll(TLDeviceContext* const* devices, uint16_t count,
                                   int16_t* results, const char* firmwareFile,
                                   const char* imageName);
// A CLD file: its version line once, the file converted once, programmed under `flashName` on
// each monitor-booted device.
int16_t DPRProgramCldAll(TLDeviceContext* const* devices, uint16_t count, int16_t* results,
                         const char* cldFile, const char* flashName);
// DPRBootMonitorRamAll, then DPRProgramOperatingCodeAll.
int16_t DPRUpdateAll(TLDeviceContext* const* devices, uint16_t count, int16_t* results,
                     const char* firmwareFile, const char* imageName);
// Deletes the code `name` from the flash (null: the whole flash) through the device's monitor.
int16_t DPRDeleteCode(TLDeviceContext* device, const char* name);

// ---- debug dump and trace thread ----
// The 80 bytes of the debug area, five lines of 16 in one trace text.
void DPRDebug(TLDeviceContext* device);
// DPRDebug at most once per second for all devices, when the device's trace option is on (the
// poll cycle's call).
void DPRDebugTick(TLDeviceContext* device);
// The whole 16 KB, sixteen bytes a line.
void DPRHexDump(TLDeviceContext* device);
// The thread body: it takes its device from the hand-over slot.
uint32_t DPRTraceThread(void* unused);
// Stops the trace thread (5,000 ms, then left to itself with a trace) and closes the panels.
void DPRStopTraceThread(TLDeviceContext* device);
