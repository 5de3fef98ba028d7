/*
 * Converts image headers and segments between file bytes and memory, and computes their checksums.
 * FWReadImage decodes the header, allocates the image and fills one segment after another;
 * FWLoadImage finds and opens the file for it. An image can be released with FWFreeImage at any
 * stage, since slots not yet filled are null. FWImageCrc and FWImageCrcFile run the same CRC over
 * the segments' stored check words, one from memory and one from a file, up to the closing segment
 * with address 0 and length 0.
 */
#include "legacyfw/fw_image.h"

#include "legacyfw/fw_container.h"
#include "legacyfw/fw_status.h"

#include "legacycommon/lc_crc.h"
#include "legacycommon/lc_file.h"

#include "fw_bytes.h"

#include <cstdlib>
#include <cstring>

using namespace fwbytes;

// Fields are taken one by one because 32-bit values lie at offsets such as 14 and 22, where a
// plain struct would put padding, and because the file's byte order must not depend on the host.
void FWDecodeHeader(const uint8_t b[FW_HEADER_SIZE], FWImageHeader* h) {
    std::memcpy(h->lead, b, 6);
    h->word6 = u16(b + 6);
    h->dataLength = u32(b + 8);
    h->version = u16(b + 12);
    h->value14 = u32(b + 14);
    h->segmentCount = u16(b + 18);
    h->build = b[20];
    h->byte21 = b[21];
    h->date = u32(b + 22);
    h->value26 = u32(b + 26);
}

// The offsets must stay the mirror of those in FWDecodeHeader.
void FWEncodeHeader(const FWImageHeader* h, uint8_t b[FW_HEADER_SIZE]) {
    std::memcpy(b, h->lead, 6);
    put16(b + 6, h->word6);
    put32(b + 8, h->dataLength);
    put16(b + 12, h->version);
    put32(b + 14, h->value14);
    put16(b + 18, h->segmentCount);
    b[20] = h->build;
    b[21] = h->byte21;
    put32(b + 22, h->date);
    put32(b + 26, h->value26);
}

// Version 312 with build 5 gives 31205.
uint32_t FWCombinedVersion(const FWImageHeader* h) {
    return h ? uint32_t(h->version) * 100u + h->build : 0;
}

FWImage* FWNewImage(uint16_t segmentCount) {
    auto* image = static_cast<FWImage*>(std::calloc(1, sizeof(FWImage)));
    if (!image) return nullptr;
    // The extra slot keeps the table closed by a null pointer and the allocation non-empty for
    // zero segments.
    image->segments = static_cast<FWSegment**>(std::calloc(segmentCount + 1u, sizeof(FWSegment*)));
    if (!image->segments) {
        std::free(image);
        return nullptr;
    }
    image->segmentCount = segmentCount;
    image->header.segmentCount = segmentCount;
    return image;
}

FWSegment* FWNewSegment(uint32_t address, uint16_t length) {
    // The struct and its data share one block, so a single free releases both and `data` must not
    // be freed by itself. The data bytes are uninitialised until the caller fills them.
    auto* s = static_cast<FWSegment*>(std::malloc(sizeof(FWSegment) + length + 1u));
    if (!s) return nullptr;
    s->address = address;
    s->length = length;
    s->check = 0;
    s->data = reinterpret_cast<uint8_t*>(s + 1);
    return s;
}

void FWFreeImage(FWImage** image) {
    if (!image || !*image) return;
    FWImage* img = *image;
    if (img->segments) {
        for (unsigned i = 0; i < img->segmentCount; ++i)
            std::free(img->segments[i]);
        std::free(img->segments);
    }
    std::free(img);
    *image = nullptr;
}

// The check covers address and length in their file form first, then goes on over the data.
uint16_t FWSegmentCheck(uint32_t address, uint16_t length, const uint8_t* data) {
    uint8_t head[FW_SEGMENT_HEAD_SIZE];
    put32(head, address);
    put16(head + 4, length);
    return Crc16Update(Crc16(head, sizeof head), data, length);
}

// Reads an image from the current file position, which need not be the start of the file. The
// check words are stored as read and not compared with FWSegmentCheck. On failure *out is null and
// nothing remains allocated.
int FWReadImage(FILE* file, FWImage** out) {
    if (!out) return FW_BAD_CONTAINER;
    *out = nullptr;
    if (!file) return FW_BAD_CONTAINER;
    const long start = std::ftell(file);
    const long length = FileLength(file);
    uint8_t raw[FW_HEADER_SIZE];
    if (start < 0 || length < 0 || !read(file, raw, sizeof raw)) return FW_BAD_CONTAINER;
    // The bytes behind the header bound every count and length before anything is allocated.
    uint64_t left = uint64_t(length) > uint64_t(start) + FW_HEADER_SIZE
                        ? uint64_t(length) - uint64_t(start) - FW_HEADER_SIZE
                        : 0;
    FWImageHeader header;
    FWDecodeHeader(raw, &header);
    // Even an empty segment takes a head and a two-byte check, so a count that cannot fit is
    // refused before the table is allocated.
    if (uint64_t(header.segmentCount) * (FW_SEGMENT_HEAD_SIZE + 2) > left) return FW_BAD_CONTAINER;
    FWImage* image = FWNewImage(header.segmentCount);
    if (!image) return FW_NO_MEMORY;
    image->header = header;
    for (unsigned i = 0; i < header.segmentCount; ++i) {
        uint8_t head[FW_SEGMENT_HEAD_SIZE];
        if (!read(file, head, sizeof head)) {
            FWFreeImage(&image);
            return FW_BAD_CONTAINER;
        }
        const uint16_t n = u16(head + 4);
        if (uint64_t(FW_SEGMENT_HEAD_SIZE) + n + 2 > left) {
            FWFreeImage(&image);
            return FW_BAD_CONTAINER;
        }
        // The test above ensures that this subtraction cannot go below zero.
        left -= FW_SEGMENT_HEAD_SIZE + n + 2u;
        FWSegment* s = FWNewSegment(u32(head), n);
        if (!s) {
            FWFreeImage(&image);
            return FW_NO_MEMORY;
        }
        // The segment is hooked in before its data is read, so that FWFreeImage also releases it
        // when the read fails.
        image->segments[i] = s;
        if (!read(file, s->data, n) || !read16(file, &s->check)) {
            FWFreeImage(&image);
            return FW_BAD_CONTAINER;
        }
    }
    *out = image;
    return 0;
}

int FWLoadImage(const char* container, const char* image, FWImage** out) {
    if (!out) return FW_BAD_CONTAINER;
    *out = nullptr;
    FILE* f = nullptr;
    if (image) {
        const int st = FWFindImage(container, image, &f);
        if (st != 0) return st;
    } else {
        // Without an image name the file itself is read as one image from its first byte.
        f = std::fopen(container && *container ? container : kFWDefaultContainer, "rb");
        if (!f) return FW_BAD_CONTAINER;
    }
    const int st = FWReadImage(f, out);
    std::fclose(f);
    return st;
}

namespace {

bool isClosing(uint32_t address, uint16_t length) {
    return address == 0 && length == 0;
}

uint32_t crcOfCheck(uint32_t reg, uint16_t check) {
    uint8_t b[2];
    // The check enters the CRC as two little-endian bytes, whatever the host's order.
    put16(b, check);
    return Crc32Update(reg, b, 2);
}

} // namespace

uint32_t FWImageCrc(const FWImage* image) {
    uint32_t reg = kCrc32Start;
    if (!image || !image->segments) return reg;
    for (unsigned i = 0; i < image->segmentCount && image->segments[i]; ++i) {
        const FWSegment* s = image->segments[i];
        reg = crcOfCheck(reg, s->check);
        // The closing segment's check is already included; segments after it are not.
        if (isClosing(s->address, s->length)) break;
    }
    return reg;
}

// The image must begin at the start of the file, as the seek is absolute. Segment data is skipped,
// not verified. A file that ends before a closing segment gives SIMON_FILE, whereas FWImageCrc
// simply stops after its last segment.
int16_t FWImageCrcFile(FILE* file, uint32_t* crc) {
    if (!file || std::fseek(file, FW_HEADER_SIZE, SEEK_SET) != 0) return SIMON_FILE;
    uint32_t reg = kCrc32Start;
    for (;;) {
        uint8_t head[FW_SEGMENT_HEAD_SIZE];
        uint16_t check = 0;
        if (!read(file, head, sizeof head)) return SIMON_FILE;
        const uint16_t n = u16(head + 4);
        // fseek may succeed beyond the end of a file; the read of the check word then fails and
        // catches it.
        if (n > FW_SEGMENT_MAX || std::fseek(file, n, SEEK_CUR) != 0 || !read16(file, &check))
            return SIMON_FILE;
        reg = crcOfCheck(reg, check);
        if (isClosing(u32(head), n)) break;
    }
    if (crc) *crc = reg;
    return 0;
}
