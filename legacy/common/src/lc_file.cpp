/*
 * Reads files in pieces to compute or verify their CRC-32, copies zero-terminated strings out of
 * them, and forwards plain stdio calls. Both CRC functions open and close the file themselves and
 * share crcOfFile, which reads from the current position and returns the register not yet
 * inverted.
 */
#include "legacycommon/lc_file.h"

#include "legacycommon/lc_crc.h"

#include <cstdarg>
#include <cstdlib>

namespace {

constexpr size_t kPiece = 1000;

// The CRC-32 register over the next `length` bytes of the file (all of it for -1); false on a
// read error or a file shorter than asked.
bool crcOfFile(FILE* f, long length, uint32_t* reg) {
    uint8_t piece[kPiece];
    uint32_t r = kCrc32Start;
    long left = length;
    for (;;) {
        size_t want = kPiece;
        if (length >= 0) {
            // With a given length the loop ends here: 2500 bytes are read as 1000, 1000 and 500.
            if (left == 0) break;
            if (size_t(left) < want) want = size_t(left);
        }
        const size_t got = std::fread(piece, 1, want, f);
        r = Crc32Update(r, piece, got);
        if (length >= 0) left -= long(got);
        // A short read is the normal end only when the whole file was asked for. A file of exactly
        // 2000 bytes takes a third read that yields nothing.
        if (got < want) {
            if (std::ferror(f) || length >= 0) return false;
            break;
        }
    }
    *reg = r;
    return true;
}

} // namespace

bool FileCheckCrc(const char* name, uint32_t* crc) {
    if (crc) *crc = 0;
    FILE* f = name ? std::fopen(name, "rb") : nullptr;
    if (!f) return false;
    bool ok = false;
    // FileLength puts the position back to the start, where crcOfFile has to begin.
    const long length = FileLength(f);
    uint32_t reg = 0;
    uint8_t tail[4];
    // The order matters: crcOfFile stops 4 bytes before the end, exactly where the stored CRC is
    // read. The minimum of 5 leaves at least one byte to check.
    if (length >= 5 && crcOfFile(f, length - 4, &reg) && std::fread(tail, 1, 4, f) == 4) {
        const uint32_t stored = uint32_t(tail[0]) | uint32_t(tail[1]) << 8 |
                                uint32_t(tail[2]) << 16 | uint32_t(tail[3]) << 24;
        if (crc) *crc = ~reg;
        ok = stored == ~reg;
    }
    std::fclose(f);
    return ok;
}

int FileCrc32(const char* name, uint32_t* reg) {
    FILE* f = name ? std::fopen(name, "rb") : nullptr;
    if (!f) return 0;
    uint32_t r = 0;
    const bool ok = crcOfFile(f, -1, &r);
    std::fclose(f);
    if (!ok) return 0;
    if (reg) *reg = r;
    return 1;
}

char* FileReadString(FILE* file) {
    if (!file) return nullptr;
    // One more than the limit, for the terminator after 800 characters. In that case the loop ends
    // without reading on, so a zero byte right behind them stays in the file.
    char text[kFileStringMax + 1];
    unsigned n = 0;
    while (n < kFileStringMax) {
        const int c = std::getc(file);
        if (c == EOF || c == 0) break;
        text[n++] = char(c);
    }
    text[n] = 0;
    auto* copy = static_cast<char*>(std::malloc(n + 1));
    if (!copy) return nullptr;
    for (unsigned i = 0; i <= n; ++i)
        copy[i] = text[i];
    return copy;
}

FILE* FileOpen(const char* name, const char* mode) {
    return std::fopen(name, mode);
}
int FileClose(FILE* file) {
    return std::fclose(file);
}
size_t FileRead(void* buffer, size_t size, size_t count, FILE* file) {
    return std::fread(buffer, size, count, file);
}
size_t FileWrite(const void* buffer, size_t size, size_t count, FILE* file) {
    return std::fwrite(buffer, size, count, file);
}
int FilePutChar(int c, FILE* file) {
    return std::fputc(c, file);
}
int FileSeek(FILE* file, long offset, int origin) {
    return std::fseek(file, offset, origin);
}
int FileGetChar(FILE* file) {
    return std::getc(file);
}
int FileUngetChar(int c, FILE* file) {
    return std::ungetc(c, file);
}
char* FileGetLine(char* buffer, int size, FILE* file) {
    return std::fgets(buffer, size, file);
}
int FilePrintf(FILE* file, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = std::vfprintf(file, format, args);
    va_end(args);
    return n;
}
long FileLength(FILE* file) {
    if (!file) return -1;
    const long at = std::ftell(file);
    if (at < 0 || std::fseek(file, 0, SEEK_END) != 0) return -1;
    const long length = std::ftell(file);
    // Back to the caller's position, since measuring moved it to the end.
    std::fseek(file, at, SEEK_SET);
    return length;
}
int FileDelete(const char* name) {
    return std::remove(name);
}
