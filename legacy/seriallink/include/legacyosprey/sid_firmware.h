// The Osprey's firmware start: its serial link, the flash monitor kept up to date, codes
// programmed into its flash when the firmware file holds another version, and the start of the
// transport-layer operating code (the PC runs the protocols) or of the communication-server
// code (the slave runs them), from flash, from RAM through the RS232 loader, or both.
//
// The flash-monitor operations (legacyfw/si_mon.h) run over this back-end's slave dialogs:
// SIDSlaveWrite with record code 0 and SIDSlaveRead with record code 1 (sid_system.h).
//
// The device keeps the firmware file, the code name (an image of the firmware file) and the
// flash name (the name of the code in the slave's flash), and the configuration and flags of the
// last start, also when the start fails, so that a restart repeats it.
//
// Start byte: what the link sends back when a starting code answers 0x35: x * 16 + x, x =
// (configuration AND 3) OR 4 with flag 0x20 OR 8 with flag 0x10.
//
// Results are SI codes: 0; -2 an image missing from the firmware file, or no memory; -5 the
// firmware file or an image header cannot be read; -8 the flash code did not start in a full
// start; -16 the flash code did not start; -71, -72 the flash monitor refused the directory
// entry (-72: no room); the loader's, the monitor's and the dialogs' codes as they come.
#pragma once
#include "legacyosprey/tld_device.h"

#include "legacydrv/tl_status.h"

#include "legacyfw/fw_image.h"
#include "legacyfw/si_mon.h"

#include <cstdint>

constexpr const char* SID_BOOT_RAM_CODE = "CS_D_BOOT_RAM_CODE";
constexpr const char* SID_MONITOR_CODE = "CS_D_MONITOR_CODE";
constexpr const char* SID_MONITOR_BOOT_CODE = "CS_D_MONITOR_BOOT_CODE";
constexpr const char* SID_CS_CODE = "CS_D_OPERATING_CODE";
constexpr const char* SID_TL_CODE = "TL_D_OPERATING_CODE";
constexpr const char* SID_CS_FLASH_NAME = "KastorGo";
constexpr const char* SID_TL_FLASH_NAME = "TLSlave";
constexpr const char* SID_ALL_CODES = "*_D";

constexpr int16_t SID_IMAGE_MISSING = -2;
constexpr int16_t SID_FILE_UNREADABLE = -5;
constexpr int16_t SID_FULL_START_FAILED = -8;
constexpr int16_t SID_START_FAILED = -16;
// The reset answer time of a started code (its first answer is waited for twice as long).
constexpr uint32_t SID_START_ANSWER_MS = 2000;
constexpr uint32_t SID_DIRECTORY_ANSWER_MS = 5000;

// Makes the link in an empty slot (letter D, 50 channels, the port, kind 0xB5, the Tevio driver
// tried for ports 1 and 2), opens it at 115200 baud and waits for the slave's boot character
// (the loader's SioWaitBootChar). -2 when the link cannot be made; the open's and the wait's
// results.
int16_t SIDOpenSerialLink(TLDDevice** slot, uint16_t portNumber);

// The start with the names kept (traced "Restart firmware %s %s %s"):
//   file, code, flash name   SIDStartFromFile
//   file, code               SIDStartRamCode
//   file only                SIDUpdateMonitor, then SIDStartFlashCode with the flash name
//   flash name only          SIDBootFlashMonitor, then SIDStartFlashCode
//   nothing                  nothing, 0
uint16_t SIDRestartFirmware(TLDeviceContext* device);
// The flash code (default "KastorGo") through the monitor; "TLSlave" then opens the transport
// layer (TLDOpenDevice with flags AND 0x20), any other code is given the start byte and its first
// answer waited for. A break-reset link (kind 0x55) only boots its flash monitor.
int16_t SIDStartFlashCode(TLDDevice* device, const char* flashName, uint16_t config,
                          uint16_t flags);
// The boot code and the named code into RAM through the loader; "TL_D_OPERATING_CODE" then opens
// the transport layer (TLDOpenDevice with the flags).
int16_t SIDStartRamCode(TLDDevice* device, const char* codeName, const char* file, uint16_t config,
                        uint16_t flags);
// The full start: the flash monitor up to date, the code (default "CS_D_OPERATING_CODE")
// programmed under the flash name when it differs, started; its first answer waited for, and for
// "TL_D_OPERATING_CODE" only after that answer the transport layer opened.
int16_t SIDStartFromFile(TLDDevice* device, const char* codeName, const char* file,
                         const char* flashName, uint16_t config, uint16_t flags);

// The loader in mode 1 with the boot code (the first segment of `boot`) and the image.
int16_t SIDLoadMonitorToRAM(TLDDevice* device, const FWImage* boot, const FWImage* image);
// The loader in mode 0: reset and ping; 0 when a flash monitor answers, -3 when none does.
int16_t SIDBootFlashMonitor(TLDDevice* device);

// Boots the flash monitor (without one, loads it into RAM) and, when the firmware file holds a
// newer monitor (or the flash had none), writes it into the flash through the monitor-boot code.
int16_t SIDEnsureFlashMonitor(TLDDevice* device, const SIMonLink* link, const char* file);
// Programs the image under the flash name unless the directory holds it with the same version,
// kind and date. When the flash is full, the directory's protocol descriptions and section
// uploads are deleted one by one, the entry offered again after each entry.
int16_t SIDProgramFlashCode(TLDDevice* device, const char* file, const char* imageName,
                            const SIMonLink* link, const char* flashName);
// The flash monitor up to date from "firmware.gpd" and "CS_D_OPERATING_CODE" under "KastorGo".
int16_t SIDInstallCsCode(TLDDevice* device);
// Clears the two flags, brings the flash monitor up to date from the file, keeps the file name.
int16_t SIDUpdateMonitor(TLDDevice* device, const char* file);
// "*_D" under the flash name, when the kept firmware file (else "firmware.gpd") can be read.
int16_t SIDProgramAllCodes(TLDDevice* device, const char* flashName);
// Clears the two flags and starts the flash code (-16 when it does not start).
int16_t SIDStartNamedCode(TLDDevice* device, const char* flashName);

// The monitor link over the device's slave dialogs.
SIMonLink SIDMonitorLink(TLDDevice* device);
// The start byte of a configuration and flags.
uint8_t SIDStartByte(uint16_t config, uint16_t flags);

// Four dot-separated decimal numbers (each below 256) packed into 32 bits, the first in the
// high byte; all ones for anything else (a missing dot, a missing or too large number,
// characters behind the fourth, no text).
uint32_t ParseDottedNumber(const char* text);
