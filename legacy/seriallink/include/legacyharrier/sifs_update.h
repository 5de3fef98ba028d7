// The firmware of a slave-link slave brought up to the firmware file: the server code of a
// Harrier (over RS232 with the serial bootstrap, or over USB through a reboot into its RAM
// monitor), the monitor, the CS and TL operating codes; the image loader they share; and the
// protocol descriptions kept in the slave's flash.
#pragma once
#include "legacysl/sifs_device.h"

#include "legacyfw/fw_image.h"

#include <cstdint>

constexpr uint32_t SIFS_HARRIER_RS232_ONLY_BELOW = 10100;
constexpr uint16_t SIFS_UPDATE_ERASE = 0x01;
constexpr uint16_t SIFS_UPDATE_FORCE_SERVER = 0x02;
constexpr uint8_t SIFS_LOAD_SERVER_RAM = 6;
constexpr uint8_t SIFS_LOAD_RAM = 16;
constexpr uint8_t SIFS_LOAD_FLASH = 17;
constexpr uint32_t SIFS_GPD_MAX = 65535;
constexpr uint16_t SIFS_GPD_PIECE = 200;
constexpr uint32_t SIFS_GPD_LOAD_REPLY_MS = 25000;
constexpr uint32_t SIFS_ERASE_REPLY_MS = 60000;

// 0 up to date, 1 the slave was rebooted (locate again), or an error.
SIStatus SIFSCheckUpdate(SIFSDevice* device, const char* firmwareFile, uint16_t* flags,
                         uint16_t* confirm);
// Sends the image with the load command (a name given first, as a record at the command set's
// name address), segment record by segment record, then reads [command, 0]: 0, the transport
// error, -321 (another command echoed) or -3 (the error byte set); -31 for a name above 65,527
// bytes.
SIStatus LoadCLD(SIFSDevice* device, const FWImage* image, uint8_t command, const char* name,
                 uint16_t nameLength, const char* text);
SIStatus SIFSLoadMonitorRAM(SIFSDevice* device, const char* firmwareFile, const char* image);
SIStatus SIFSLoadMonitorFlash(SIFSDevice* device, const char* firmwareFile, const char* image);
SIStatus SIFSEraseFlash(SIFSDevice* device);
SIStatus SIFSBootCLD(SIFSDevice* device, const char* cldFile, uint32_t version, uint8_t build);
SIStatus SIFSReloadServer(SIFSDevice* device, const char* firmwareFile, bool slaveHasServer);
SIStatus SIFSRs232Bootstrap(SIFSDevice* device, const char* firmwareFile);
SIStatus SIFSHarrierRebootUsb(SIFSDevice* device, const char* firmwareFile);
SIStatus SIFSHarrierFlashFromRam(SIFSDevice* device, const char* firmwareFile);
// Keeps the protocol `name` of the protocol file in the slave's flash for the channel (a local
// slave loads it itself): 0; -2 for a description above 65,535 bytes (nothing sent); the
// slave's negative status; -245 when a W slave's flash still lacks it after two loads; the
// loader's or the transport's error.
SIStatus SIFSUpdate(SIFSDevice* device, const char* protocolFile, uint16_t channel,
                    const char* name);
// The progress title of the device's updates.
const char* SIFSUpdateTitle(const SIFSDevice* device);
