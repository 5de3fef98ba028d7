// Files over the engine-board link: code transfers to the board in chunks of 10,000 bytes, the
// flash upload as a work file of zlib-compressed pieces, the flash-program request, and the
// monitoring file that comes back as blocks of monitor records. A transfer holds the link lock
// from its first message to its last, so no stream exchange comes between them.
//
// Bad input from the board: a monitoring stream longer than 64 MB, a block that claims more
// than 1 MB after unpacking, or more than 64 MB unpacked in all, is refused with -33 before
// anything is allocated for it (a stream announced beyond the cap also fails the link, -772,
// since the board would go on sending it); an uncompressed block copies only the bytes it
// stores. Temporary files are new files in the temporary folder, removed on every path.
#pragma once
#include "legacysl/sifs_device.h"

#include <cstdint>

constexpr SIStatus SIVCI_FILE_ERROR = -12;
constexpr SIStatus SIVCI_COMPRESSION = -33;
constexpr SIStatus SIVCI_BAD_CONTROL_CODE = -412;
constexpr uint32_t SIVCI_TRANSFER_RESPONSE_MS = 60000;
constexpr uint32_t SIVCI_MONITOR_STREAM_MAX = 64u << 20;
constexpr uint32_t SIVCI_MONITOR_BLOCK_MAX = 1u << 20;

// Sends the image `imageName` of the firmware file `source` (or, without an image name, the
// host file `source`) with the transfer kind as request code: a name message first when a
// target name is given, then the chunks (the first flagged as first without a name message, the
// shorter rest as last). 0, -2, -12 (the host file), -90 (a chunk that cannot be read), the
// image lookup's error, the board's non-zero result word, or the transport error.
SIStatus SIVCITransferCode(SIFSDevice* device, const char* imageName, const char* source,
                           const char* targetName, uint8_t kind);
// The flash work file of the host file (a leading header, then a header and the piece compressed
// at level 1 per 8192 bytes), sent with kind 4 as "TmpFlashFile.dat". 0, -12, -33 or the
// transfer's result.
SIStatus UploadFlashData(SIFSDevice* device, const char* hostFile);
// The upload, then code 32 with the compiled control code, the work file's name and the value.
// -412 for a control code that is invalid or longer than 100 bytes; else the upload's error or
// the transport result.
SIStatus SIVCIProgramFile(SIFSDevice* device, const char* hostFile, const uint8_t* controlCode,
                          uint16_t value);

// Service 16: the board's monitoring file, its records written to `outputFile` (a stream of
// fewer than 21 bytes deletes the output file). 0, the link's error, or the decoding's.
SIStatus TransferMonitorFile(SIFSDevice* device, const char* outputFile);
// The blocks of a monitoring stream: found by their magic and header CRC, kept when the bytes up
// to the next header hold their data, unpacked, checked for a gap in their sequence numbers,
// fixed (time stamps from 625 kHz ticks to microseconds; for a local slave the CAN records'
// identifiers) and written to the output file in sequence order. 0, -1 (a gap), -12 (the output
// cannot be written), -33 (unpacking failed or a block too large).
SIStatus SIVCIDecodeMonitorBlocks(SIFSDevice* device, const uint8_t* data, uint32_t length,
                                  const char* outputFile);
// The same for a stream already on disk, which is deleted afterwards: 0, -1, -2.
SIStatus SIVCIDecodeMonitorFile(const char* inputFile, const char* outputFile);
