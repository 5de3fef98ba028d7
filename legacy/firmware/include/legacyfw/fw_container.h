// The firmware container: named images (fw_image.h) behind one table, "firmware.gpd" by default,
// "firmware.frm" for the slave link, "pdufw.frm" for the engine. Two layouts, told apart by the
// first three bytes:
//
//   "GPD"   a protocol-description file: the table starts at 80 + T, T the u32 at offset 14 of
//           the 30-byte block at file offset 80; image offsets count from offset 80.
//   other   a plain container: the table starts at the u32 in the file's last 4 bytes, which
//           must lie before those 4 bytes; image offsets count from 0.
//
// The table: the text "SLAVE FIRMWARE TABLE" with its zero (21 bytes), a u16 count, then per
// entry the image name (zero-terminated) and the u32 offset of its image. Little-endian.
//
// Nothing is cached: every lookup opens and scans the container again. Every offset and count
// read from the file is checked against the bytes the file holds before it is used.
#pragma once
#include "legacyfw/fw_image.h"

#include <cstdint>
#include <cstdio>

constexpr const char* kFWDefaultContainer = "firmware.gpd";
constexpr const char* kFWTableSignature = "SLAVE FIRMWARE TABLE";
constexpr unsigned FW_TABLE_SIGNATURE_SIZE = 21;
// The longest entry name a "*" pattern reads.
constexpr unsigned FW_PATTERN_NAME_MAX = 100;

// Finds `image` in `container` (null or empty: "firmware.gpd"). With a handle reference whose
// handle is open, that file is reused from its start; otherwise the container is opened. 0 with
// *handle standing at the image's header; FW_BAD_CONTAINER (unreadable, no table signature, cut
// short, an offset outside the file) or FW_NOT_FOUND. Without an image name it only checks that
// the container is well formed; without a handle reference only that the file opens. A file this
// call opened is closed again on failure and without an image name (*handle null); a handle
// passed in stays open and the caller's.
int FWFindImage(const char* container, const char* image, FILE** handle);

// 1 when the entry name at the file position matches `name`: a plain name when the file holds
// the same characters (case counts) and the zero (read with `consumeTerminator`, else put back);
// a name "*rest" when the entry's name (at most 100 characters and its zero, read) equals rest
// ignoring case or ends with rest. On a mismatch the character read last is put back, so that a
// skip to the end of the entry's name stays right.
int FWMatchName(FILE* file, const char* name, int consumeTerminator);

// Opens `image` of `container` for reading: mode 0 leaves the file at the image data with
// *length the data length, mode 1 at the header with *length the data length + 30. *version
// (when given) receives the combined version. 0 or the lookup error; FW_BAD_CONTAINER also when
// the data length runs past the file's end. The caller closes *file.
int FWOpenImage(int mode, const char* container, const char* image, FILE** file, uint32_t* length,
                uint32_t* version);

// Writes the image's header and data (FWExtractImage) or only its data (FWExtractImageData)
// into a new file `output`: 0, the lookup error, FW_BAD_CONTAINER when the container ends first,
// FW_NOT_WRITABLE when the output cannot be written.
int FWExtractImage(const char* container, const char* image, const char* output);
int FWExtractImageData(const char* container, const char* image, const char* output);

// The image's version and date: major = version / 100, minor = version % 100, build byte, and
// the date's three two-digit groups (year = date / 10000 % 100, month = date / 100 % 100, day =
// date % 100). Any output may be null. 0 or the lookup error.
int FWGetImageVersion(const char* container, const char* image, uint16_t* major, uint16_t* minor,
                      uint8_t* build, uint16_t* year, uint16_t* month, uint16_t* day);

// For each name of the null-terminated list, the combined version into versions[i]: 0 for an
// empty name or an image the container does not hold. Any other lookup error ends the walk and
// is returned (the versions so far are stored).
int FWGetVersionList(const char* container, const char* const* names, uint32_t* versions);
