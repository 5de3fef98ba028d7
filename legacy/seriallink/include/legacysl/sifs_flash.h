// The slave's flash disk (slave-link commands 0x50 to 0x60): its directory, erase and check,
// uploads of files as entries, delete, start, the flash-key comparison, space, data read back;
// and two pieces of the slave update (programming an image through the slave's flash loader,
// the clean-up at the end of an update).
//
// A name travels as a name field: a length byte n = text length + 1, the text (at most 12
// characters, 21 for letter v) and its zero. The second byte of a 2-byte (or 6-byte) reply is
// the slave's flash status s: 0 success, else the SIStatus -700 - s. Errors of the send and of
// the reply wait are returned as they are.
//
// Bad input from the slave: a directory whose length disagrees with the bytes that come gives
// the entries that came whole; a wait on a slave that never answers ends at its time-out.
#pragma once
#include "legacysl/sifs_device.h"

#include <cstdint>
#include <cstdio>

constexpr uint16_t SIFS_FLASH_ENTRY_BYTES = 34;
constexpr uint16_t SIFS_FLASH_NAME_MAX = 12;
constexpr uint16_t SIFS_FLASH_NAME_MAX_V = 21;
constexpr uint32_t SIFS_FLASH_SHORT_MS = 30000;
constexpr uint32_t SIFS_FLASH_LONG_MS = 60000;
constexpr uint32_t SIFS_FLASH_PIECE = 10000;
constexpr const char* SIFS_FLASH_KEY_ENTRY = "#FlashKey#";

// The status rule: 0, or -700 - s.
SIStatus SIFSFlashStatus(uint8_t s);
// The name field of `name` for the device's letter into out (at least 23 bytes): its length.
uint16_t SIFSMakeNameField(const char* name, uint16_t letter, uint8_t* out);

// The directory: *entries a new buffer of at least 1 byte (the caller frees it with OSFree),
// *count the whole 34-byte entries in it.
SIStatus SIFSReadFlashDirectory(SIFSDevice* device, uint16_t* count, uint8_t** entries);
SIStatus SIFSFlashErase(SIFSDevice* device);
SIStatus SIFSFlashCheck(SIFSDevice* device);
SIStatus SIFSFlashCommandY(SIFSDevice* device);
SIStatus SIFSFlashStart(SIFSDevice* device, const char* name);
SIStatus SIFSFlashDelete(SIFSDevice* device, const char* name);
SIStatus SIFSFlashCommand55(SIFSDevice* device, const char* name);
SIStatus SIFSFlashCommand5B(SIFSDevice* device, uint8_t byte, const char* name);
SIStatus SIFSFlashCommand5C(uint32_t value, SIFSDevice* device, uint8_t byte);
SIStatus SIFSFlashCommand5E(SIFSDevice* device, uint32_t a, uint32_t b, uint8_t byte, uint32_t c,
                            const char* name);
// The attributes of the entry "#FlashKey#": attribute byte 0 and the key text (at most 9
// characters), which the directory then carries in the entry's value field.
SIStatus SIFSCheckFlashKeyEntry(const char* key, SIFSDevice* device);
SIStatus SIFSFlashSpace(SIFSDevice* device, uint32_t* a, uint32_t* b);
SIStatus SIFSFlashQueryX(SIFSDevice* device, uint32_t* value);
// 0 once the space reply's b reaches `size`; -703 for an empty directory or after as many tries
// as it has entries.
SIStatus SIFSWaitFlashSpace(SIFSDevice* device, uint32_t size);
// An upload of `length` bytes of the open file as entry `name`, under the link lock from the
// header to its last byte, in pieces of 10,000 bytes (the progress dialog set before each).
SIStatus SIFSUploadFile(SIFSDevice* device, const char* name, FILE* file, uint32_t length,
                        uint32_t value);
// The flash key from the file `path` (the key text, written there by the caller) as entry
// "#FlashKey#": -12 when the file cannot be read.
SIStatus SIFSUploadFlashKey(SIFSDevice* device, const char* path);
SIStatus SIFSUploadAbortTest(SIFSDevice* device, const char* path, const char* name, uint32_t value,
                             uint8_t flag);
SIStatus SIFSFlashWriteData(SIFSDevice* device, uint32_t length, uint32_t address,
                            const uint8_t* data);
SIStatus SIFSDownloadFile(SIFSDevice* device, const char* name, const char* path);
SIStatus SIFSReadDataDump(const char* path, SIFSDevice* device, uint32_t address, uint32_t length);

// ---- the slave update ----
// The slave's flash loader (the slave boot's command 19): the 36-byte directory header and the
// image. The slave update installs it; without one SIFSProgramImage gives -18.
struct FWImage;
using SIFSFlashLoader = SIStatus (*)(SIFSDevice* device, const uint8_t header[36],
                                     const FWImage* image);
void SIFSSetFlashLoader(SIFSFlashLoader loader);
SIStatus SIFSProgramImage(SIFSDevice* device, const char* name, const char* firmwareFile);
// The update's file and buffer (each may be null) closed and freed, the monitor lock left, the
// progress dialog closed; the result unchanged.
SIStatus SIFSUpdateCleanup(SIFSDevice* device, SIStatus result, FILE** file, void** buffer);
