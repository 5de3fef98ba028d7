// The locate of a VCI reached over IP: the device of the locate mode, the toolkit client that
// selects, connects and starts the VCI's application, the logon to its engine board, and then
// either the cable type (mode 5, the Quasar through the toolkit) or, in Podlink mode (4), the
// boot loop of at most three attempts: flash key, integrity test, firmware update; the
// monitoring thread after a successful Podlink boot. The close takes it all down in reverse.
//
// The settings record is the caller's (the slave settings file is its other source); the locate
// writes its control port (4000, or the control port of VCI_ENGINE_BOARD_PORTS) and a toolkit
// channel of 0 as 1.
//
// Every wait between the steps is bounded: the link threads' start (1,000 ms) and stop (5,000 /
// 10,000 ms, then the thread is left to itself with a trace), a debug-data fetch still running
// between boot attempts (2,000 ms).
#pragma once
#include "legacysl/sifs_device.h"
#include "legacysl/vci_locate_settings.h"

#include <cstdint>

constexpr uint32_t SIVCI_DEBUG_FETCH_WAIT_MS = 2000;
constexpr uint16_t SIVCI_BOOT_ATTEMPTS = 3;

// 0, or the failing step's code (traced "### LOCATE ERROR"); a positive result of the firmware
// update ends the locate with it. The device stays allocated on failure: the caller closes it
// with SIVCIClose. Bit 0 of *predelete asks for the flash to be erased before the update (the
// firmware steps clear it).
SIStatus SIVCILocate(const char* const* imageNames, SIFSDevice** device,
                     VCILocateSettings* settings, const char* firmwareFile, uint16_t* predelete,
                     const char* application, uint16_t locateMode);
// The locate in mode 4, repeated once after a close unless it gave 0 or a toolkit error (-767 to
// -750).
SIStatus SIVCIRelocate(const char* const* imageNames, SIFSDevice** device,
                       VCILocateSettings* settings, const char* firmwareFile, uint16_t* predelete,
                       const char* application);
// Monitoring thread, link threads (response, then transfer), ports; the statistics; the device
// freed and the reference nulled; then, with or without a device, the progress library unloaded.
void SIVCIClose(SIFSDevice** device);
// The end of a locate: an open progress dialog closed, a failure traced; the result unchanged.
SIStatus SIVCILocateEnd(SIFSDevice* device, SIStatus result);
// The slave's debug block (command 0x07, 161 bytes) traced as two hex blocks of 80 bytes.
void SIFSHarrierDebugDump(SIFSDevice* device);
