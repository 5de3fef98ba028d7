// CLD firmware files: Intel-HEX style text records ":" count(2) address(4) type(2) data(2 x
// count) checksum(2), types 00 data, 01 end of file, 02 extended segment address (x 16).
//
// The version line is found in the decoded data bytes of the 00 records, concatenated across
// records, in one of three forms:
//   1  "V%d.%d %d.%d.%d"      one-digit major and minor, three two-digit numbers   13 characters
//   2  "V%d.%d, %d.%d.%d"     two-digit minor                                      15 characters
//   3  "V%d.%d.%d, %d.%d.%d"  two-digit minor and build                            18 characters
// Which of the three numbers is day or year is the firmware's convention; only their order is
// kept. The combined value: ((n1 x 100 + n2) x 100 + n3 % 100) x 10000 + major x 100 + minor, in
// 32 bits (n1 above 42 wraps, as the format has it).
//
// The conversion builds an image (fw_image.h) for the segment senders: the data records'
// bytes at their offset from the file's first address, gaps filled with 0xFF, cut into segments
// wherever more than 32 bytes of 0xFF lie between data and at every 16,384-byte boundary. A
// segment's address is its offset from the first address; its check word the CRC-16 over head
// and data; a closing segment (address 0, length 0) ends the list. Segment lengths must be even.
#pragma once
#include "legacyfw/fw_image.h"

#include <cstdint>
#include <cstdio>

struct CLDVersion {
    uint16_t major;
    uint16_t minor;
    uint16_t build; // 0 for forms 1 and 2
    uint16_t numbers[3];
    uint32_t combined;
};

// The version line of a CLD (or any text) file; all fields 0 when none is found or the file
// cannot be opened. Always 0.
int CLDParseVersion(const char* file, CLDVersion* version);
int CLDParseVersionFile(FILE* file, CLDVersion* version);

// Converts a CLD file into an image whose header carries version = versionValue % 10000, build
// = `build`, date = versionValue / 10000 (versionValue laid out as CLDVersion::combined).
// 0; FW_NO_MEMORY; FW_BAD_CONTAINER for a malformed record (a head that is not hexadecimal, a
// line shorter than its count says, a non-hexadecimal data digit, an address below the file's
// first address, a malformed segment record); FW_NOT_WRITABLE when the work file cannot be
// made; FW_CORRUPT for a segment of odd length. The work file is a new file in the temporary
// folder, gone on every path.
int CLDConvert(const char* file, uint32_t versionValue, uint8_t build, FWImage** out);
int CLDConvertFile(FILE* file, uint32_t versionValue, uint8_t build, FWImage** out);

// The checking reader: one 64 KiB page per region that holds data, with a map of the bytes
// present. Records may stand anywhere between white space; each must start with ':' and its
// bytes must sum to 0 (mod 256) with the checksum. 00 stores data (a record must not cross a
// 64 KiB boundary), 01 ends, 02 sets the base to segment x 16, 04 to value x 65536 (both with
// 2 data bytes).
constexpr unsigned CLD_PAGE_SIZE = 65536;
constexpr unsigned CLD_PAGES_MAX = 256; // 16 MiB of address space
struct CLDHexPage {
    uint32_t base; // a multiple of 65536
    uint8_t data[CLD_PAGE_SIZE];
    uint8_t present[CLD_PAGE_SIZE / 8]; // bit (offset % 8) of byte offset / 8
    CLDHexPage* next;
};
// 0 after a complete file or its end record; FW_BAD_CONTAINER when reading stopped at a bad
// record (the pages so far are kept), or the file cannot be opened; FW_NO_MEMORY, also for more
// than CLD_PAGES_MAX pages. Pages stand in the order they were first written.
int CLDReadHexPages(const char* file, CLDHexPage** pages);
int CLDReadHexPagesFile(FILE* file, CLDHexPage** pages);
void CLDFreeHexPages(CLDHexPage** pages);

// True when "firmware.gpd" in the current folder is a well-formed container.
bool CLDValidContainer();
