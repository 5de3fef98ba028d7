/*
 * Unpacks a zip archive held in a string into name and content pairs, all in memory. minizip does
 * the parsing and calls back into small stream functions that stand in for file access. The reader
 * walks the entries in archive order under one shared size limit and stops at the first failure.
 */
#include "ZipEntries.h"

#include <minizip/unzip.h>

#include <algorithm>
#include <cstring>

namespace simvci {
namespace {

// minizip reads through these over one buffer instead of a file.
struct MemoryStream {
    const std::string* bytes;
    size_t at = 0;
};

voidpf openMemory(voidpf opaque, const char*, int) {
    // The opaque pointer is the archive string itself, borrowed for the call; the stream made here
    // is freed by closeMemory.
    return new MemoryStream{static_cast<const std::string*>(opaque)};
}

uLong readMemory(voidpf, voidpf stream, void* buf, uLong size) {
    auto* m = static_cast<MemoryStream*>(stream);
    // Clamps the read at the end of the buffer; the subtraction cannot wrap because seekMemory
    // never moves past the end.
    const size_t n = std::min<size_t>(size, m->bytes->size() - m->at);
    std::memcpy(buf, m->bytes->data() + m->at, n);
    m->at += n;
    return uLong(n);
}

uLong writeMemory(voidpf, voidpf, const void*, uLong) {
    return 0;
}

long tellMemory(voidpf, voidpf stream) {
    return long(static_cast<MemoryStream*>(stream)->at);
}

long seekMemory(voidpf, voidpf stream, uLong offset, int origin) {
    auto* m = static_cast<MemoryStream*>(stream);
    const size_t base = origin == ZLIB_FILEFUNC_SEEK_SET   ? 0
                        : origin == ZLIB_FILEFUNC_SEEK_CUR ? m->at
                                                           : m->bytes->size();
    // Compares against the bytes left after base, which avoids overflow in base + offset. With 100
    // bytes and base 40, offset 60 lands on the end and 61 is refused.
    if (offset > m->bytes->size() - std::min(base, m->bytes->size())) return -1;
    m->at = base + offset;
    return 0;
}

int closeMemory(voidpf, voidpf stream) {
    delete static_cast<MemoryStream*>(stream);
    return 0;
}

int errorMemory(voidpf, voidpf) {
    return 0;
}

} // namespace

bool readZipEntries(const std::string& archive, size_t limit,
                    std::vector<std::pair<std::string, std::string>>& entries, std::string& error,
                    bool& tooLarge) {
    entries.clear();
    tooLarge = false;
    // The const_cast only satisfies minizip's pointer type; the callbacks never write to the
    // archive.
    zlib_filefunc_def io{openMemory, readMemory,  writeMemory, tellMemory,
                         seekMemory, closeMemory, errorMemory, const_cast<std::string*>(&archive)};
    unzFile zip = unzOpen2("archive", &io);
    if (!zip) {
        error = "no zip archive";
        return false;
    }
    bool ok = true;
    size_t total = 0;
    for (int r = unzGoToFirstFile(zip); ok && r == UNZ_OK; r = unzGoToNextFile(zip)) {
        char name[512];
        unz_file_info info{};
        if (unzGetCurrentFileInfo(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) !=
                UNZ_OK ||
            unzOpenCurrentFile(zip) != UNZ_OK) {
            error = "unreadable entry";
            ok = false;
            break;
        }
        std::string bytes;
        char buf[16384];
        int n;
        // The limit counts unpacked bytes over all entries and is tested before appending. With
        // limit 20000, a first chunk of 16384 fits, and a second full one would make 32768 and
        // ends the loop with n still positive.
        while ((n = unzReadCurrentFile(zip, buf, sizeof buf)) > 0 && total + size_t(n) <= limit) {
            bytes.append(buf, size_t(n));
            total += size_t(n);
        }
        if (n > 0) {
            unzCloseCurrentFile(zip);
            error = "archive too large";
            tooLarge = true;
            ok = false;
            break;
        }
        // A short read or a bad checksum shows here.
        if (n < 0 || unzCloseCurrentFile(zip) != UNZ_OK) {
            error = std::string("broken entry ") + name;
            ok = false;
            break;
        }
        // Only entries read to the end get here, so after a failure the list still holds the
        // complete ones before it.
        entries.emplace_back(name, std::move(bytes));
    }
    unzClose(zip);
    return ok;
}

} // namespace simvci
