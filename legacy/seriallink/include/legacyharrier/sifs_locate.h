// Finding a Harrier (USB, RS232), a Petrel (TCP) or an Osprey (RS232) and bringing it up: the
// locate with its attempts and passes, the interrogation of the slave's firmware, the serial
// link open, the Osprey's start and the close of a list of devices.
#pragma once
#include "legacysl/sifs_device.h"

#include <cstdint>

// Interface selectors.
constexpr uint16_t SIFS_INTERFACE_AUTO = 0; // USB, then RS232
constexpr uint16_t SIFS_INTERFACE_USB = 1;
constexpr uint16_t SIFS_INTERFACE_RS232 = 2;
constexpr uint16_t SIFS_INTERFACE_TCP = 3;
constexpr uint16_t SIFS_INTERFACE_OSPREY = 6;

constexpr SIStatus SI_INTERROGATE_FAILED = -321;
constexpr SIStatus SI_NO_TCP_MODULE = -103;

constexpr uint32_t SIFS_INTERROGATE_MS = 1000;
constexpr uint32_t SIFS_VERSIONS_MS = 5000;

// Finds the device. `device` is a list of at least three entries (two TCP modules and the end)
// that are null on entry: device[0] gets the new context (also on failure, for SIFSClose), a
// Petrel's second module device[1].
SIStatus SIFSLocate(SIFSDevice** device, uint16_t interface, uint16_t port, uint16_t option,
                    const char* firmwareFile, uint16_t predelete, uint16_t logging);
SIStatus SIFSLocateAttempt(SIFSDevice** device, uint16_t interface, uint16_t port, uint16_t option,
                           const char* firmwareFile, uint16_t* predelete, uint16_t logging);
// The logon of interface 3 (the slave settings' Petrel section; the firmware file is the
// locate's). Null: interface 3 fails with -31.
struct SIFSLogonParameters;
void SIFSSetLocateLogon(const SIFSLogonParameters* parameters);
// 0, -321, or the transport error of the last try.
SIStatus SIFSInterrogate(SIFSDevice* device);
// Closes every device of a null-terminated list and sets each entry to null.
void SIFSClose(SIFSDevice** devices);

// Opens the RS232 link of the device (the port of its record) with the link kind (0x55 break
// reset, 0xD5 DTR reset, other: plain); kind 0xD5 then starts the link threads over it.
// 0, 1 (the reset failed), -2, -10 or the port's error.
int16_t SIFSOpenSerialLink(SIFSDevice* device, uint8_t kind);
void SIFSCloseSerialLink(SIFSDevice* device);
// Loads the Osprey's slave-link code ("CS_D_OPERATING_CODE" of the locate's firmware file) into
// its RAM over the Osprey link open (kind 0xB5) and starts the link threads with the serial
// transfer thread. 0; -31 without that link; the start's error (sid_firmware.h), no thread left
// running; the threads' start error.
SIStatus SIFSStartOsprey(SIFSDevice* device);
