/*
 * Turns a text file of hexadecimal records into a firmware image in memory. CLDConvertFile feeds
 * the lines to a Converter, which gathers adjoining data into a run and writes each run into a
 * work file at its distance from the first data address, with 0xFF in the gaps. The finished work
 * file is read back whole, and buildImage cuts it into segments, so segment addresses count from
 * that first address and not from 0 of the records' address room. Status codes pass up unchanged,
 * the first failure stops the work, and the caller gets an image only on success.
 */
#include "legacyfw/cld_file.h"

#include "legacyfw/fw_container.h"
#include "legacyfw/fw_status.h"

#include "platform/paths.h"

#include "cld_hex.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

constexpr unsigned kRunMax = FW_SEGMENT_MAX; // a run of records is written at this size at most
constexpr unsigned kGapMax = 32;             // 0xFF bytes that may lie inside a segment
constexpr unsigned kFillPiece = 1024;
// Records carry at most 255 data bytes: 11 + 510 characters and the line end.
constexpr unsigned kLineMax = 600;

// The work file: a new file in the temporary folder, removed from the folder at once, so it is
// gone on every path and two conversions never share one.
FILE* openWorkFile() {
    std::string path = plat::joinPath(plat::tempDir(), "cld_workXXXXXX");
    // mkstemp writes the generated name over the X's, so it needs the string's own writable
    // buffer, and the unlink below uses the changed name.
    const int fd = mkstemp(path.data());
    if (fd < 0) return nullptr;
    ::unlink(path.c_str());
    FILE* f = fdopen(fd, "w+b");
    // Once fdopen succeeds the stream owns the descriptor and fclose ends both; only after a
    // failure must it be closed by hand.
    if (!f) ::close(fd);
    return f;
}

// State kept from one record to the next. The run holds runLength adjoining bytes from the
// absolute address runStart; `first` is the address that stands at offset 0 of the work file. The
// struct frees nothing: CLDConvertFile releases `work` and `run`.
struct Converter {
    FILE* work = nullptr;
    uint8_t* run = nullptr; // kRunMax bytes
    uint32_t runStart = 0;
    uint32_t runLength = 0;
    bool haveFirst = false;
    uint32_t first = 0;
    uint32_t base = 0;

    // Writes the current run at its offset from the first address, 0xFF up to it.
    int writeRun() {
        if (runLength == 0) return 0;
        // Cannot wrap, because dataRecord refuses addresses below `first`. With first 0x1000 and
        // runStart 0x1100 the offset is 0x100; if the file ends at 0x80, the loop below adds 0x80
        // bytes of 0xFF.
        const long offset = long(runStart - first);
        if (std::fseek(work, 0, SEEK_END) != 0) return FW_NOT_WRITABLE;
        long end = std::ftell(work);
        static const auto fill = [] {
            struct Block {
                uint8_t b[kFillPiece];
            } block;
            std::memset(block.b, 0xFF, sizeof block.b);
            return block;
        }();
        while (end < offset) {
            const size_t n = size_t(offset - end) < kFillPiece ? size_t(offset - end) : kFillPiece;
            if (std::fwrite(fill.b, 1, n, work) != n) return FW_NOT_WRITABLE;
            end += long(n);
        }
        // Runs may come in any order above `first`: one that lands on bytes already written
        // replaces them.
        if (std::fseek(work, offset, SEEK_SET) != 0 ||
            std::fwrite(run, 1, runLength, work) != runLength)
            return FW_NOT_WRITABLE;
        // An emptied run makes a second call do nothing, so the end record and the end of the file
        // can both ask for the write.
        runLength = 0;
        return 0;
    }

    int dataRecord(const char* line, size_t n, unsigned count, unsigned address) {
        // The data digits and the checksum must all be there, and be hexadecimal.
        if (n < 11 + 2 * size_t(count) || cldhex::value(line + 9 + 2 * count, 2) < 0)
            return FW_BAD_CONTAINER;
        const uint32_t at = base + address;
        if (!haveFirst) {
            haveFirst = true;
            first = at;
        }
        if (at < first) return FW_BAD_CONTAINER; // before the file's first address
        // The run goes on only while records adjoin and fit. A jump in either direction, or a
        // record that would pass kRunMax, writes it out first, so the copy below stays inside the
        // buffer.
        if (runLength == 0 || at != runStart + runLength || runLength + count > kRunMax) {
            const int st = writeRun();
            if (st != 0) return st;
            runStart = at;
        }
        for (unsigned i = 0; i < count; ++i) {
            const long byte = cldhex::value(line + 9 + 2 * i, 2);
            if (byte < 0) return FW_BAD_CONTAINER;
            run[runLength++] = uint8_t(byte);
        }
        return 0;
    }

    int line(char* text) {
        size_t n = std::strlen(text);
        while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ' ||
                         text[n - 1] == '\t'))
            text[--n] = 0;
        if (n == 0) return 0; // an empty line between records
        // Each field is read only when the one before it was hexadecimal, so a line that breaks
        // off early is not read past its end.
        const long count = cldhex::value(text + 1, 2);
        const long address = count >= 0 ? cldhex::value(text + 3, 4) : -1;
        const long type = address >= 0 ? cldhex::value(text + 7, 2) : -1;
        if (text[0] != ':' || n < 9 || type < 0) return FW_BAD_CONTAINER;
        switch (type) {
        case 0:
            return dataRecord(text, n, unsigned(count), unsigned(address));
        case 1:
            return writeRun();
        case 2: {
            const long segment = n >= 15 ? cldhex::value(text + 9, 4) : -1;
            if (segment < 0 || cldhex::value(text + 13, 2) < 0) return FW_BAD_CONTAINER;
            // Holds for the data records that follow, until the next record of this type: segment
            // 0x1000 gives base 0x10000, and address 0x0020 then means 0x10020.
            base = uint32_t(segment) * 16;
            return 0;
        }
        default:
            return 0;
        }
    }
};

// Cuts the memory image into segments: spans of data joined over at most 32 bytes of 0xFF,
// split at every multiple of 16,384.
int buildImage(const uint8_t* bytes, size_t size, uint32_t versionValue, uint8_t build,
               FWImage** out) {
    struct Cut {
        uint32_t at, length;
    };
    size_t capacity = 16, count = 0;
    auto* cuts = static_cast<Cut*>(std::malloc(capacity * sizeof(Cut)));
    if (!cuts) return FW_NO_MEMORY;
    int st = 0;
    for (size_t i = 0; i < size && st == 0;) {
        if (bytes[i] == 0xFF) {
            ++i;
            continue;
        }
        const size_t start = i;
        size_t last = i, j = i + 1;
        while (j < size) {
            if (bytes[j] != 0xFF) {
                last = j++;
                continue;
            }
            // Looks ahead over a stretch of 0xFF. Up to 32 such bytes followed by data stay inside
            // the span; 33, or a stretch that reaches the end, close it at `last`, the last byte
            // that is not 0xFF.
            size_t k = j;
            while (k < size && bytes[k] == 0xFF)
                ++k;
            if (k == size || k - j > kGapMax) break;
            j = k;
        }
        for (size_t p = start; p <= last && st == 0;) {
            // Splits at multiples of 16,384, not after 16,384 bytes: a span from 16,000 to 19,999
            // gives lengths 384 and 3,616. The length therefore fits the segment's 16 bits.
            const size_t q = std::min(last + 1, (p / FW_SEGMENT_MAX + 1) * FW_SEGMENT_MAX);
            if ((q - p) % 2 != 0) st = FW_CORRUPT;
            // The 2 stands for this cut and the closing segment.
            if (count + 2 > 0xFFFF) st = FW_CORRUPT; // more segments than a header counts
            if (st == 0 && count == capacity) {
                capacity *= 2;
                auto* grown = static_cast<Cut*>(std::realloc(cuts, capacity * sizeof(Cut)));
                if (!grown) st = FW_NO_MEMORY;
                // A failed realloc leaves the old block valid, so `cuts` keeps it for the free
                // below.
                if (grown) cuts = grown;
            }
            if (st == 0) cuts[count++] = {uint32_t(p), uint32_t(q - p)};
            p = q;
        }
        i = last + 1;
    }
    FWImage* image = st == 0 ? FWNewImage(uint16_t(count + 1)) : nullptr;
    if (st == 0 && !image) st = FW_NO_MEMORY;
    uint32_t dataLength = 0;
    for (size_t c = 0; st == 0 && c <= count; ++c) {
        // The extra round makes the closing segment, address 0 and length 0, with a check word
        // like the others.
        const Cut cut = c < count ? cuts[c] : Cut{0, 0};
        FWSegment* s = FWNewSegment(cut.at, uint16_t(cut.length));
        if (!s) {
            st = FW_NO_MEMORY;
            break;
        }
        if (cut.length) std::memcpy(s->data, bytes + cut.at, cut.length);
        s->check = FWSegmentCheck(s->address, s->length, s->data);
        image->segments[c] = s;
        // Head, data and check word: a single segment of 100 bytes gives 108, and the closing one
        // adds 8, so 116.
        dataLength += FW_SEGMENT_HEAD_SIZE + cut.length + 2;
    }
    std::free(cuts);
    if (st != 0) {
        FWFreeImage(&image);
        return st;
    }
    // Splits the decimal value: 503170312 gives version 312 (3.12) and date 50317, which is yymmdd
    // 050317.
    image->header.version = uint16_t(versionValue % 10000);
    image->header.build = build;
    image->header.date = versionValue / 10000;
    image->header.dataLength = dataLength;
    *out = image;
    return 0;
}

} // namespace

int CLDConvertFile(FILE* file, uint32_t versionValue, uint8_t build, FWImage** out) {
    if (!out) return FW_BAD_CONTAINER;
    *out = nullptr;
    if (!file) return FW_BAD_CONTAINER;
    Converter c;
    c.work = openWorkFile();
    if (!c.work) return FW_NOT_WRITABLE;
    c.run = static_cast<uint8_t*>(std::malloc(kRunMax));
    char* text = static_cast<char*>(std::malloc(kLineMax + 2));
    uint8_t* memory = nullptr;
    int st = c.run && text ? 0 : FW_NO_MEMORY;
    while (st == 0 && std::fgets(text, kLineMax + 2, file)) {
        const size_t n = std::strlen(text);
        // A line longer than any record: malformed.
        if (n > kLineMax && text[n - 1] != '\n') st = FW_BAD_CONTAINER;
        if (st == 0) st = c.line(text);
    }
    if (st == 0 && std::ferror(file)) st = FW_BAD_CONTAINER;
    // Writes the last run of a file that has no end record.
    if (st == 0) st = c.writeRun();
    long size = 0;
    if (st == 0 && (std::fflush(c.work) != 0 || std::fseek(c.work, 0, SEEK_END) != 0 ||
                    (size = std::ftell(c.work)) < 0 || std::fseek(c.work, 0, SEEK_SET) != 0))
        st = FW_NOT_WRITABLE;
    if (st == 0) {
        // The work file spans at most the 20-bit address room of the records.
        memory = static_cast<uint8_t*>(std::malloc(size_t(size) + 1));
        if (!memory) st = FW_NO_MEMORY;
    }
    if (st == 0 && std::fread(memory, 1, size_t(size), c.work) != size_t(size))
        st = FW_NOT_WRITABLE;
    if (st == 0) st = buildImage(memory, size_t(size), versionValue, build, out);
    std::free(memory);
    std::free(text);
    std::free(c.run);
    std::fclose(c.work);
    return st;
}

// `out` is cleared before the file is opened, so a missing name or a failed open also leaves it
// null.
int CLDConvert(const char* file, uint32_t versionValue, uint8_t build, FWImage** out) {
    if (out) *out = nullptr;
    FILE* f = file ? std::fopen(file, "rb") : nullptr;
    if (!f) return FW_BAD_CONTAINER;
    const int st = CLDConvertFile(f, versionValue, build, out);
    std::fclose(f);
    return st;
}

bool CLDValidContainer() {
    FILE* f = nullptr;
    return FWFindImage(kFWDefaultContainer, nullptr, &f) == 0;
}
