/*
 * Finds named images in a container file and copies out their bytes or version numbers. A
 * container that begins with "GPD" gives the position of its name table in a block at a fixed
 * offset; the other layout keeps it in the last four bytes. FWFindImage checks the layout and
 * leaves the file at the image's header, and the opening, extracting and version methods go on
 * from that position. The walk through the table depends on where FWMatchName leaves the file
 * after a mismatch.
 */
#include "legacyfw/fw_container.h"

#include "legacyfw/fw_status.h"

#include "legacycommon/lc_file.h"

#include "fw_bytes.h"

#include <cstring>
#include <strings.h>

using namespace fwbytes;

namespace {

// This is also the base from which a GPD container counts its table and image offsets.
constexpr long kGpdBlockOffset = 80;
constexpr unsigned kGpdBlockSize = 30;
constexpr unsigned kGpdTableField = 14;

// Skips to the end of the entry name at the file position; false when the file ends first.
bool skipName(FILE* f) {
    for (;;) {
        const int c = std::getc(f);
        if (c == 0) return true;
        if (c == EOF) return false;
    }
}

// Checks the layout and the table of an open container and, with a name, stands the file at
// the image's header.
int locate(FILE* f, const char* image) {
    // The read that follows goes on from the current position, so FileLength has to leave it
    // unchanged.
    const long length = FileLength(f);
    uint8_t lead[3];
    if (length < 0 || !read(f, lead, sizeof lead)) return FW_BAD_CONTAINER;
    uint64_t table = 0, base = 0;
    if (std::memcmp(lead, "GPD", 3) == 0) {
        uint8_t block[kGpdBlockSize];
        if (std::fseek(f, kGpdBlockOffset, SEEK_SET) != 0 || !read(f, block, sizeof block))
            return FW_BAD_CONTAINER;
        base = kGpdBlockOffset;
        // A field value of 30 puts the table at 80 + 30 = 110.
        table = base + u32(block + kGpdTableField);
    } else {
        uint32_t at = 0;
        if (length < 4 || std::fseek(f, length - 4, SEEK_SET) != 0 || !read32(f, &at))
            return FW_BAD_CONTAINER;
        // The table has to begin before the four trailing bytes that state its position.
        if (uint64_t(at) >= uint64_t(length) - 4) return FW_BAD_CONTAINER;
        table = at;
    }
    uint8_t signature[FW_TABLE_SIGNATURE_SIZE];
    uint16_t count = 0;
    // The sum is made in 64 bits, so a large offset cannot wrap round and pass the test.
    if (table + sizeof signature + 2 > uint64_t(length) ||
        std::fseek(f, long(table), SEEK_SET) != 0 || !read(f, signature, sizeof signature) ||
        std::memcmp(signature, kFWTableSignature, FW_TABLE_SIGNATURE_SIZE) != 0 ||
        !read16(f, &count))
        return FW_BAD_CONTAINER;
    // Without a name the call only checks the container.
    if (!image) return 0;
    for (unsigned i = 0; i < count; ++i) {
        uint32_t offset = 0;
        // After a mismatch the file stands at the first differing byte or at the terminator, so
        // skipName can finish the entry. For the entry "ABC" and the name "ABD", A and B are
        // consumed and C is put back.
        if (FWMatchName(f, image, 1)) {
            if (!read32(f, &offset)) return FW_BAD_CONTAINER;
            const uint64_t at = base + offset;
            // The whole header must fit in the file, not just its first byte.
            if (at + FW_HEADER_SIZE > uint64_t(length) || std::fseek(f, long(at), SEEK_SET) != 0)
                return FW_BAD_CONTAINER;
            return 0;
        }
        if (!skipName(f) || !read32(f, &offset)) return FW_BAD_CONTAINER;
    }
    return FW_NOT_FOUND;
}

bool endsWith(const char* text, const char* tail) {
    const size_t n = std::strlen(text), m = std::strlen(tail);
    return m <= n && std::strcmp(text + n - m, tail) == 0;
}

} // namespace

// Compares the entry at the file position with `name`; a leading '*' makes the rest a pattern for
// the end of the entry. A terminator is consumed only on a match with consumeTerminator set.
// Otherwise the last byte read is pushed back, never more than one, which is all that ungetc
// guarantees. The bytes before it stay consumed.
int FWMatchName(FILE* file, const char* name, int consumeTerminator) {
    if (!file || !name) return 0;
    if (name[0] == '*') {
        const char* rest = name + 1;
        char entry[FW_PATTERN_NAME_MAX + 1];
        unsigned n = 0;
        int c = EOF;
        bool terminated = false;
        for (;;) {
            c = std::getc(file);
            if (c == EOF) break;
            if (c == 0) {
                terminated = true;
                break;
            }
            if (n == FW_PATTERN_NAME_MAX) break; // longer than a pattern reads: never a match
            entry[n++] = char(c);
        }
        entry[n] = 0;
        // The whole entry is compared without regard to case, its ending with exact case. A lone
        // "*" has an empty rest and matches any terminated entry within the length limit.
        const bool match = terminated && (strcasecmp(entry, rest) == 0 || endsWith(entry, rest));
        if (!match || !consumeTerminator) {
            if (c != EOF) std::ungetc(c, file);
        }
        return match ? 1 : 0;
    }
    for (const char* p = name; *p; ++p) {
        const int c = std::getc(file);
        // getc returns 0 to 255, while a plain char may be negative; without the cast a byte such
        // as 0xE4 might never match.
        if (c != uint8_t(*p)) {
            if (c != EOF) std::ungetc(c, file);
            return 0;
        }
    }
    const int c = std::getc(file);
    if (c != 0 || !consumeTerminator) {
        if (c != EOF) std::ungetc(c, file);
    }
    return c == 0 ? 1 : 0;
}

// Takes an open file through `handle` or opens the container itself. A file passed in is rewound
// and remains the caller's to close, even on failure. A file opened here is handed over only when
// a named image was found.
int FWFindImage(const char* container, const char* image, FILE** handle) {
    const char* name = container && *container ? container : kFWDefaultContainer;
    FILE* f = handle ? *handle : nullptr;
    const bool own = !f;
    if (own) {
        f = std::fopen(name, "rb");
        if (!f) return FW_BAD_CONTAINER;
    } else {
        std::rewind(f);
    }
    // With no handle the call tells only whether the container can be opened; its contents are not
    // checked.
    if (!handle) {
        std::fclose(f);
        return 0;
    }
    const int st = locate(f, image);
    if (own && (st != 0 || !image)) {
        std::fclose(f);
        *handle = nullptr;
        return st;
    }
    *handle = f;
    return st;
}

// Mode 1 leaves the file at the header and counts the header in the length; other modes leave it
// at the data and count only that. On success the caller owns the file, on failure *file is null.
int FWOpenImage(int mode, const char* container, const char* image, FILE** file, uint32_t* length,
                uint32_t* version) {
    if (!file) return FW_BAD_CONTAINER;
    *file = nullptr;
    if (!image) return FW_NOT_FOUND;
    FILE* f = nullptr;
    const int st = FWFindImage(container, image, &f);
    if (st != 0) return st;
    // The header's start is noted before it is read, as both the bounds test and the return seek
    // of mode 1 need it.
    const long at = std::ftell(f);
    const long end = FileLength(f);
    uint8_t raw[FW_HEADER_SIZE];
    FWImageHeader h;
    if (at < 0 || end < 0 || !read(f, raw, sizeof raw)) {
        std::fclose(f);
        return FW_BAD_CONTAINER;
    }
    FWDecodeHeader(raw, &h);
    // The data must lie inside the file: the callers copy as much as the length says.
    if (uint64_t(at) + FW_HEADER_SIZE + h.dataLength > uint64_t(end) ||
        (mode == 1 && std::fseek(f, at, SEEK_SET) != 0)) {
        std::fclose(f);
        return FW_BAD_CONTAINER;
    }
    if (length) *length = h.dataLength + (mode == 1 ? FW_HEADER_SIZE : 0);
    if (version) *version = FWCombinedVersion(&h);
    *file = f;
    return 0;
}

namespace {

int extract(const char* container, const char* image, const char* output, int mode) {
    FILE* in = nullptr;
    uint32_t length = 0;
    int st = FWOpenImage(mode, container, image, &in, &length, nullptr);
    if (st != 0) return st;
    // The output is opened only once the image has been found, so a wrong name does not truncate
    // an existing file.
    FILE* out = output ? std::fopen(output, "wb") : nullptr;
    if (!out) {
        std::fclose(in);
        return FW_NOT_WRITABLE;
    }
    uint8_t piece[1000];
    while (st == 0 && length > 0) {
        const size_t n = length < sizeof piece ? length : sizeof piece;
        if (!read(in, piece, n))
            st = FW_BAD_CONTAINER;
        else if (std::fwrite(piece, 1, n, out) != n)
            st = FW_NOT_WRITABLE;
        length -= uint32_t(n);
    }
    // Buffered bytes may be written only on closing, so a full disk can first show here; an
    // earlier error keeps precedence.
    if (std::fclose(out) != 0 && st == 0) st = FW_NOT_WRITABLE;
    std::fclose(in);
    return st;
}

// Reads the header of `image` into h.
int readHeader(const char* container, const char* image, FWImageHeader* h) {
    FILE* f = nullptr;
    int st = FWFindImage(container, image, &f);
    if (st != 0) return st;
    uint8_t raw[FW_HEADER_SIZE];
    if (!read(f, raw, sizeof raw))
        st = FW_BAD_CONTAINER;
    else
        FWDecodeHeader(raw, h);
    std::fclose(f);
    return st;
}

} // namespace

int FWExtractImage(const char* container, const char* image, const char* output) {
    return extract(container, image, output, 1);
}

int FWExtractImageData(const char* container, const char* image, const char* output) {
    return extract(container, image, output, 0);
}

// Splits decimal-packed numbers: version 312 gives major 3 and minor 12, date 240531 gives year
// 24, month 5 and day 31. Each output pointer may be null.
int FWGetImageVersion(const char* container, const char* image, uint16_t* major, uint16_t* minor,
                      uint8_t* build, uint16_t* year, uint16_t* month, uint16_t* day) {
    if (!image) return FW_NOT_FOUND;
    FWImageHeader h;
    const int st = readHeader(container, image, &h);
    if (st != 0) return st;
    if (major) *major = uint16_t(h.version / 100);
    if (minor) *minor = uint16_t(h.version % 100);
    if (build) *build = h.build;
    if (year) *year = uint16_t(h.date / 10000 % 100);
    if (month) *month = uint16_t(h.date / 100 % 100);
    if (day) *day = uint16_t(h.date % 100);
    return 0;
}

// `names` ends with a null pointer, and `versions` needs a slot for each name before it. An empty
// or unknown name yields 0. Other failures end the call and leave the later slots unset.
int FWGetVersionList(const char* container, const char* const* names, uint32_t* versions) {
    if (!names || !versions) return 0;
    for (unsigned i = 0; names[i]; ++i) {
        versions[i] = 0;
        if (!*names[i]) continue;
        FWImageHeader h;
        const int st = readHeader(container, names[i], &h);
        if (st == FW_NOT_FOUND) continue;
        if (st != 0) return st;
        versions[i] = FWCombinedVersion(&h);
    }
    return 0;
}
