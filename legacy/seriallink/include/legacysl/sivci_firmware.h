// The engine board's firmware (Podlink, letter W): the flash key that wipes a flash programmed
// from another configuration, the flash disk's directory against the firmware file's versions,
// programming of newer operating codes, the flash integrity test, the boot from flash with its
// fall-back to a load into RAM, the restart record that repeats the last start. The flash disk
// is reached with the slave link's flash commands ('P' erase, 'R' directory, 'V' verify, '='
// start with the channel flags) and the slave flash-disk services (sifs_flash.h).
//
// Flash entries: "KastorGo" holds the CS operating code (image 2 of the device's table),
// "TLSlave" the TL operating code (image 3), "#FlashKey#" the key text of the configuration in
// its value field (at most 8 characters, offset 26 of the 34-byte entry). A failed boot loads
// "VCI_TL_OPERATING_CODE_H86" (for "TLSlave") or "VCI_CS_OPERATING_CODE_H86" into RAM.
//
// Bad input from the board: entry names and key texts are read within their fields of the
// entries received; a board that never answers a flash step ends it at that step's time-out
// (60,000 ms) with -3; nothing is programmed from an image whose segments' check words do not
// match their data (-90).
#pragma once
#include "legacysl/sifs_device.h"

#include <cstdint>

constexpr uint32_t SIVCI_FLASH_STEP_MS = 60000;
constexpr uint32_t SIVCI_BOOT_RECEIVE_MS = 12000;
constexpr uint32_t SIVCI_RAM_LOAD_RECEIVE_MS = 6000;
constexpr const char* SIVCI_ENTRY_CS = "KastorGo";
constexpr const char* SIVCI_ENTRY_TL = "TLSlave";
constexpr const char* SIVCI_MONITOR_IMAGE = "VCI_CE_MONITOR_CODE";
constexpr const char* SIVCI_FALLBACK_TL = "VCI_TL_OPERATING_CODE_H86";
constexpr const char* SIVCI_FALLBACK_CS = "VCI_CS_OPERATING_CODE_H86";
constexpr const char* SIVCI_PROGRESS_TITLE = "VCI Firmware Update";
constexpr uint16_t SIVCI_KEY_MAX = 8;

// Channel flags of a boot.
constexpr uint16_t SIVCI_FLAG_MODE_8 = 0x02;     // adds 8 to the local TL slave's mode
constexpr uint16_t SIVCI_FLAG_SECOND_CAN = 0x08; // added for a second CAN controller
constexpr uint16_t SIVCI_FLAG_MODE_2 = 0x20;     // mode 2; cleared while monitoring is on

// The flash key against "#FlashKey#": equal → 0 with nothing else done. Otherwise (another key,
// no such entry, or no directory) the flash is erased ('P', its outcome not looked at), the
// predelete flag cleared, and the key stored as the entry "#FlashKey#" from a new temporary file
// (removed on every path) with its attributes set: 0. A last result of 1 (a reboot attempt)
// first loads the monitor image into the board's RAM (kind 8): its error is returned. -12 when
// the temporary file cannot be written.
SIStatus SIVCICheckFlashKey(SIFSDevice* device, const char* firmwareFile, SIStatus lastResult,
                            const char* key, uint16_t* predelete);
// The directory and versions, then (bit 0 of the predelete flag) the erase, then "KastorGo" and
// "TLSlave" programmed where the flash's version differs from the file's non-zero one. A last
// result of 1 runs the integrity test first (its error is returned). 0 or the first error.
SIStatus SIVCIUpdateFirmware(SIFSDevice* device, const char* firmwareFile, SIStatus lastResult,
                             uint16_t* predelete);
// Reads and traces the directory; keeps it and the versions of "KastorGo" and "TLSlave" (0 when
// absent). 0 or the read's error.
SIStatus SIVCIReadFlashDirectory(SIFSDevice* device);
// 'V': 0, the transport error, or -(700 + b) for the board's status b; -708 (a corrupt flash
// block) counts as 0 unless `report`. The monitor image goes to RAM first when image 1 of the
// device's table has a name.
SIStatus SIVCICheckFlashIntegrity(SIFSDevice* device, const char* firmwareFile, uint16_t report);
// The image (header and data) into its flash entry, with the image's version as the entry's
// value; on -703 room is made (the space command) and the upload repeated once. 0 or the error.
SIStatus SIVCIProgramFlash(SIFSDevice* device, const char* imageName, const char* firmwareFile);
// Boots the flash entry (code 10, receive time-out 12,000 ms), checks it (the start command) and
// starts it; any failure falls back to the RAM load of the entry's fall-back image, whose result
// is returned.
SIStatus SIVCIBootFirmware(SIFSDevice* device, const char* entryName, uint16_t configuration,
                           uint16_t flags);
// The image into the board's RAM (kind 8, receive time-out 6,000 ms) and started.
SIStatus SIVCILoadFirmwareRAM(SIFSDevice* device, const char* imageName, const char* firmwareFile,
                              uint16_t configuration, uint16_t flags);
// Greeting and a kind-8 transfer of the image, up to 3 attempts: the last result.
SIStatus SIVCIFirmwareToRAM(SIFSDevice* device, const char* imageName, const char* firmwareFile);
// Repeats the last successful RAM load or boot; 0 when there was none.
SIStatus SIVCIRestartFirmware(SIFSDevice* device);
// 'P' with its 2-byte reply: 0, the transport error or -(700 + b).
SIStatus SIVCIEraseFlash(SIFSDevice* device);
// The progress dialog's title and value.
const char* SIVCIProgressTitle();
void SIVCISetProgress(uint16_t value);
