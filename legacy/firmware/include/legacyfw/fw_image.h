// A firmware image: a 30-byte header and its data segments, as it stands in a firmware container
// (fw_container.h), in an image file of its own, or in memory.
//
// Header on disk (little-endian):
//   0  6 bytes  carried along unchanged         14  u32  carried along unchanged
//   6  u16      carried along unchanged         18  u16  number of segments (the closing one
//   8  u32      data length: the bytes after            included)
//               the header (every segment with  20  u8   build number; also the image's kind
//               its head and check word)                  byte (a monitor code current in flash
//  12  u16      version x 100 (3.12 is 312)              has kind 0)
//                                               21  u8   carried along unchanged
//                                               22  u32  date, the decimal number yymmdd
//                                               26  u32  carried along unchanged
// Segment, as often as the header counts: u32 load address, u16 length L, L data bytes, u16
// check word (the CRC-16 of lc_crc.h over the 6-byte head and the data). A segment with address
// 0 and length 0 closes the image.
//
// The combined version of an image, used by every comparison: version x 100 + build number; an
// image missing from its container counts as 0.
#pragma once
#include <cstdint>
#include <cstdio>

constexpr unsigned FW_HEADER_SIZE = 30;
constexpr unsigned FW_SEGMENT_HEAD_SIZE = 6;
// The largest segment the boot code and the monitor transfer take (their buffers hold 16 KB of
// data and the check word).
constexpr unsigned FW_SEGMENT_MAX = 16384;

struct FWImageHeader {
    uint8_t lead[6];
    uint16_t word6;
    uint32_t dataLength;
    uint16_t version; // x 100
    uint32_t value14;
    uint16_t segmentCount;
    uint8_t build; // the kind byte
    uint8_t byte21;
    uint32_t date; // yymmdd
    uint32_t value26;
};

// One segment in memory; its data follow the record in the same block.
struct FWSegment {
    uint32_t address;
    uint16_t length;
    uint16_t check;
    uint8_t* data;
};

// An image in memory: its header and segments, owned by whoever loaded it (FWFreeImage).
struct FWImage {
    FWImageHeader header;
    uint16_t segmentCount; // the segments held, as the header counts them
    FWSegment** segments;
};

void FWDecodeHeader(const uint8_t bytes[FW_HEADER_SIZE], FWImageHeader* header);
void FWEncodeHeader(const FWImageHeader* header, uint8_t bytes[FW_HEADER_SIZE]);
// version x 100 + build.
uint32_t FWCombinedVersion(const FWImageHeader* header);

// Loads an image: from the container `container` (null or empty: "firmware.gpd") by its table
// name `image`, or, with a null `image`, from `container` as a single image file of its own.
// 0, FW_NO_MEMORY, FW_BAD_CONTAINER (also for a segment cut short or a count the file cannot
// hold) or FW_NOT_FOUND; *out is null on failure.
int FWLoadImage(const char* container, const char* image, FWImage** out);
// The same from an open file standing at an image header; the file stays open.
int FWReadImage(FILE* file, FWImage** out);
// Frees the header, every segment and the array, and clears the reference; null is accepted.
void FWFreeImage(FWImage** image);
// A new image of `segmentCount` empty segment slots (header zeroed but for the count); the
// caller fills them with FWNewSegment. Null when memory runs out.
FWImage* FWNewImage(uint16_t segmentCount);
// A new segment with room for `length` data bytes (not filled), or null.
FWSegment* FWNewSegment(uint32_t address, uint16_t length);
// The check word a segment must carry.
uint16_t FWSegmentCheck(uint32_t address, uint16_t length, const uint8_t* data);

// The image check of a flash-monitor directory entry: the CRC-32 register (started at
// 0xFFFFFFFF, not inverted) over the two bytes of each segment's check word in segment order,
// the closing segment's included.
uint32_t FWImageCrc(const FWImage* image);
// The same for an image file, read from offset 30 up to its closing segment: 0, or SIMON_FILE
// when the file ends first or holds a segment longer than FW_SEGMENT_MAX. The file position is
// left behind the closing segment.
int16_t FWImageCrcFile(FILE* file, uint32_t* crc);
