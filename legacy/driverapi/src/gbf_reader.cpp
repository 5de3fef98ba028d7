/*
 * Finds protocol images by name in a GBF file and keeps a description of each one loaded in a
 * process-wide list. A load searches the list first, under the lock, and opens the file only when
 * nothing there matches. findProtocol then walks the file's directory and leaves the file position
 * at the image, from which describe reads the version, block and state names. The raw image
 * readers use the same search but bypass the list and its lock. Descriptions handed out still
 * belong to the list, so callers must not free them or use them after GbfFreeAll.
 */
#include "legacydrv/gbf_reader.h"

#include "legacydrv/os_layer.h"
#include "legacydrv/tl_trace.h"

#include "legacycommon/lc_file.h"

#include "tl_reset_parts.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// A description list per file, the newest first; the files the newest first.
struct GbfFile {
    // Owned copy of the path. Each description in the list borrows this pointer as its own path,
    // so it has to outlive them.
    char* path;
    GbfProtocol* first;
    GbfFile* next;
};

// Read and changed only with the list lock held; the helpers below that touch it rely on their
// caller for that.
GbfFile* g_files = nullptr;
// Atomic because the image readers use it without taking the list lock.
std::atomic<GbfOpenFn> g_open{nullptr};

// Built on first use, so it is ready even for a caller that runs before this file's own statics
// are set up.
OSLock& listLock() {
    static OSLock lock;
    return lock;
}

FILE* openFile(const char* path) {
    if (!path) return nullptr;
    // The hook is loaded once into a local, so a change from another thread cannot slip in between
    // the test and the call.
    if (GbfOpenFn hook = g_open.load()) return hook(path);
    return std::fopen(path, "rb");
}

// A file read that never leaves the file: `length` bytes at `offset`, or false.
struct BoundedFile {
    FILE* f;
    uint64_t size;

    bool read(uint64_t offset, void* to, size_t length) const {
        // Subtracting from the size avoids the wraparound that offset + length could have. With
        // size 100 and offset 90, 10 bytes remain, so a length of 11 is refused.
        if (offset > size || length > size - offset) return false;
        if (std::fseek(f, long(offset), SEEK_SET) != 0) return false;
        return std::fread(to, 1, length, f) == length;
    }
    bool seek(uint64_t offset) const {
        return offset <= size && std::fseek(f, long(offset), SEEK_SET) == 0;
    }
};

bool bounded(FILE* f, BoundedFile* out) {
    const long length = FileLength(f);
    if (length < 0) return false;
    *out = BoundedFile{f, uint64_t(length)};
    return true;
}

// The wanted name as a search compares it: cut like the names read from a file.
bool sameName(const char* wanted, const char* found) {
    // Case is ignored here; only the exact search in findProtocol tells "Abc" from "abc".
    return strncasecmp(wanted, found, GBF_NAME_MAX) == 0;
}

bool empty(const char* name) {
    return !name || !*name;
}

// The name of an entry: up to GBF_NAME_MAX characters from `offset`, ended by a NUL or cut.
bool readName(const BoundedFile& file, uint64_t offset, char name[GBF_NAME_MAX + 1]) {
    if (offset >= file.size) return false;
    char raw[GBF_NAME_MAX + 1] = {};
    // One byte more than the longest name is asked for, so that a name of exactly GBF_NAME_MAX
    // characters still shows its NUL and is not taken for a cut one.
    const size_t n = size_t(std::min<uint64_t>(GBF_NAME_MAX + 1, file.size - offset));
    if (!file.read(offset, raw, n)) return false;
    const void* end = std::memchr(raw, 0, n);
    if (!end) {
        if (n <= GBF_NAME_MAX) return false; // the file ends inside the name
        raw[GBF_NAME_MAX] = '\0';
        TracePrintf("Warning, GPD name %s may be truncated!\n", raw);
    }
    // Whatever followed the NUL in the file is copied along, so the result has to be compared as a
    // string and not byte for byte.
    std::memcpy(name, raw, GBF_NAME_MAX + 1);
    name[GBF_NAME_MAX] = '\0';
    return true;
}

bool isProtocol(const uint8_t header[GPD_HEADER_BYTES]) {
    return std::memcmp(header, GPD_SECTION_NAME, GPD_SECTION_NAME_BYTES) == 0;
}

// "xxxxxxxxxx3.70.2": three runs of digits after ten characters; 0 unless all three are there.
uint32_t parseVersion(const char* text) {
    // A text of exactly GBF_VERSION_SKIP characters passes here, and then fails the digit test
    // below on its NUL.
    if (!text || std::strlen(text) < GBF_VERSION_SKIP) return 0;
    const char* p = text + GBF_VERSION_SKIP;
    uint32_t parts[3] = {};
    for (int i = 0; i < 3; ++i) {
        // The first run has no dot before it; the short circuit on i keeps p in place for that
        // round.
        if (i && *p++ != '.') return 0;
        if (!std::isdigit(static_cast<unsigned char>(*p))) return 0;
        uint32_t v = 0;
        while (std::isdigit(static_cast<unsigned char>(*p)))
            v = v * 10 + uint32_t(*p++ - '0');
        parts[i] = v;
    }
    // One number that compares in version order: 3.70.2 gives 3 * 65536 + 70 * 256 + 2 = 214530.
    // Text after the third run is ignored.
    return parts[0] * 65536u + parts[1] * 256u + parts[2];
}

void freeNames(GbfProtocol* p) {
    // The names come from malloc-style calls and go back through std::free, while the table came
    // from OSCalloc. Slots not yet filled are null, which free accepts. The fields are cleared at
    // the end, so a second call on the same description does nothing.
    for (uint32_t i = 0; p->stateNames && i < p->stateCount; ++i)
        std::free(p->stateNames[i]);
    OSFree(p->stateNames);
    p->stateNames = nullptr;
    p->stateCount = 0;
}

// The state names of the image's debug block. A debug block or a table that does not lie inside
// the image leaves the description without names; a name outside the image stays empty.
int16_t readStateNames(const BoundedFile& file, const uint8_t header[GPD_HEADER_BYTES],
                       GbfProtocol* p) {
    const uint32_t at = GpdU32(header + GPD_DEBUG_BLOCK);
    uint8_t block[GPD_DEBUG_BLOCK_BYTES];
    // Offset 0 means there is no debug block. That and a block outside the image count as success
    // without names, because the rest of the description is still usable.
    if (!at || !GpdSpanInside(p->imageSize, at, GPD_DEBUG_BLOCK_BYTES) ||
        !file.read(uint64_t(p->imageOffset) + at, block, sizeof block))
        return 0;
    const uint32_t table = GpdU32(block + GPD_DBG_STATES);
    const uint32_t count = GpdU32(block + GPD_DBG_STATE_COUNT);
    // The product is formed in 64 bits so that a huge count cannot wrap to a small span. The check
    // also keeps the allocations below in proportion to the image size.
    if (!count || !GpdSpanInside(p->imageSize, table, uint64_t(count) * 4)) return 0;
    auto* offsets = static_cast<uint8_t*>(OSMalloc(size_t(count) * 4));
    p->stateNames = static_cast<char**>(OSCalloc(size_t(count) * sizeof(char*)));
    if (!offsets || !p->stateNames) {
        OSFree(offsets);
        OSFree(p->stateNames);
        p->stateNames = nullptr;
        return GBF_NO_MEMORY;
    }
    // Set before any name is read, so that freeNames can release a partly filled table when a
    // later step fails.
    p->stateCount = count;
    int16_t st = 0;
    if (!file.read(uint64_t(p->imageOffset) + table, offsets, size_t(count) * 4))
        st = GBF_FILE_ERROR;
    for (uint32_t i = 0; st == 0 && i < count; ++i) {
        const uint32_t off = GpdU32(offsets + 4 * i);
        char* name = nullptr;
        // An offset of 0 or one outside the image gives an allocated empty string. A null name is
        // thereby left to mean one thing, that memory ran out, and it ends the loop.
        if (off && off < p->imageSize && file.seek(uint64_t(p->imageOffset) + off))
            name = FileReadString(file.f);
        else
            name = static_cast<char*>(std::calloc(1, 1));
        if (!name) st = GBF_NO_MEMORY;
        p->stateNames[i] = name;
    }
    OSFree(offsets);
    if (st) freeNames(p);
    return st;
}

// The search of GbfFindProtocol; `found` always gets the name as the file spells it.
int16_t findProtocol(FILE* f, const char* name, char found[GBF_NAME_MAX + 1],
                     uint8_t header[GPD_HEADER_BYTES], uint8_t entry[GBF_ENTRY_BYTES],
                     bool exact = false) {
    BoundedFile file{};
    if (!f || !name || !found || !header || !bounded(f, &file)) return GBF_FILE_ERROR;
    uint8_t dir[GBF_DIRECTORY_BYTES];
    if (!file.read(GBF_BASE, dir, sizeof dir)) return GBF_FILE_ERROR;
    // Offsets in the directory and in its entries count from GBF_BASE, not from the start of the
    // file; 64-bit sums keep them from wrapping.
    const uint64_t table = uint64_t(GBF_BASE) + GpdU32(dir + GBF_DIR_ENTRIES);
    const uint16_t count = GpdU16(dir + GBF_DIR_COUNT);
    if (count == 0) return GBF_NOT_FOUND;
    if (table > file.size || uint64_t(count) * GBF_ENTRY_BYTES > file.size - table)
        return GBF_FILE_ERROR;
    for (uint16_t i = 0; i < count; ++i) {
        uint8_t e[GBF_ENTRY_BYTES];
        if (!file.read(table + uint64_t(i) * GBF_ENTRY_BYTES, e, sizeof e)) return GBF_FILE_ERROR;
        const uint64_t image = uint64_t(GBF_BASE) + GpdU32(e + GBF_ENTRY_IMAGE);
        uint8_t h[GPD_HEADER_BYTES];
        // The header is read before the entry is judged, so an entry whose image lies outside the
        // file fails the whole search instead of being skipped.
        if (!file.read(image, h, sizeof h)) return GBF_FILE_ERROR;
        const uint32_t nameAt = GpdU32(e + GBF_ENTRY_NAME);
        // Entries for other kinds of image and entries without a name are passed over.
        if (!isProtocol(h) || nameAt == 0) continue;
        // Overwritten for each candidate, so after a search without a match it can hold the name
        // of an entry that was rejected. It counts only when the result is 0.
        if (!readName(file, uint64_t(GBF_BASE) + nameAt, found)) return GBF_FILE_ERROR;
        // An empty name accepts the first protocol in the directory.
        if (*name && (exact ? std::strcmp(name, found) != 0 : !sameName(name, found))) continue;
        // The image must be whole: its header and everything its size claims.
        const uint32_t size = GpdU32(h + GPD_SIZE);
        // The header read above proved that image lies within the file, so the subtraction cannot
        // wrap. The seek comes last on purpose: describe takes the image offset from the file
        // position, and readImage reads on from it.
        if (size < GPD_HEADER_BYTES || size > file.size - image || !file.seek(image))
            return GBF_FILE_ERROR;
        std::memcpy(header, h, GPD_HEADER_BYTES);
        if (entry) std::memcpy(entry, e, GBF_ENTRY_BYTES);
        return 0;
    }
    return GBF_NOT_FOUND;
}

// Reads the description of the protocol at the file position GbfFindProtocol left.
int16_t describe(const BoundedFile& file, const char* wanted, uint16_t loadNames, GbfProtocol* p) {
    uint8_t header[GPD_HEADER_BYTES];
    uint8_t entry[GBF_ENTRY_BYTES];
    if (int16_t st = findProtocol(file.f, empty(wanted) ? "" : wanted, p->name, header, entry))
        return st;
    // Must come before any other seek or read, since the position findProtocol left is the only
    // record of where the image starts.
    p->imageOffset = uint32_t(std::ftell(file.f));
    p->imageSize = GpdU32(header + GPD_SIZE);
    p->formatVersion = GpdU32(header + GPD_VERSION);
    // The version text is optional; with offset 0 the version field is left as it was.
    if (const uint32_t text = GpdU32(entry + GBF_ENTRY_VERSION)) {
        if (!file.seek(uint64_t(GBF_BASE) + text)) return GBF_FILE_ERROR;
        char* version = FileReadString(file.f);
        if (!version) return GBF_NO_MEMORY;
        p->version = parseVersion(version);
        std::free(version);
    }

    const uint32_t blockAt = GpdU32(header + GPD_BLOCK);
    uint8_t block[GPD_BLOCK_BYTES];
    // Unlike the debug block, this block is required, and a file without it does not load.
    if (!GpdSpanInside(p->imageSize, blockAt, GPD_BLOCK_BYTES) ||
        !file.read(uint64_t(p->imageOffset) + blockAt, block, sizeof block))
        return GBF_FILE_ERROR;
    // Kept as an offset from the start of the file, whereas blockAt counts from the start of the
    // image.
    p->blockOffset = p->imageOffset + blockAt;
    p->blockWord = GpdU32(block + GPD_BLOCK_WORD);
    p->blockLength = GpdU32(block + GPD_BLOCK_LENGTH);
    p->blockValue1 = GpdU16(block + GPD_BLOCK_VALUE1);
    p->blockValue2 = GpdU16(block + GPD_BLOCK_VALUE2);
    p->value = GpdU32(header + GPD_VALUE);

    // Images of an older format get no names, even when the caller asks for them.
    if (loadNames && p->formatVersion >= GPD_VERSION_DEBUG_MIN)
        return readStateNames(file, header, p);
    return 0;
}

GbfFile* findFile(const char* path) {
    for (GbfFile* f = g_files; f; f = f->next)
        if (strcasecmp(f->path, path) == 0) return f;
    return nullptr;
}

void unlinkFile(GbfFile* file) {
    // Walks the links rather than the nodes, so the head of the list needs no case of its own. The
    // file's descriptions are not freed here, so it suits only a file that has none yet.
    for (GbfFile** at = &g_files; *at; at = &(*at)->next) {
        if (*at != file) continue;
        *at = file->next;
        OSFree(file->path);
        delete file;
        return;
    }
}

// The path is left alone because it belongs to the GbfFile.
void freeProtocol(GbfProtocol* p) {
    freeNames(p);
    delete p;
}

// Holds the list lock for a scope, so that each early return releases it.
struct ListGuard {
    ListGuard() { GbfEnterLock(); }
    ~ListGuard() { GbfLeaveLock(); }
};

} // namespace

int16_t GbfFindProtocol(FILE* f, char name[GBF_NAME_MAX + 1], uint8_t header[GPD_HEADER_BYTES],
                        uint8_t entry[GBF_ENTRY_BYTES]) {
    if (!name) return GBF_FILE_ERROR;
    char wanted[GBF_NAME_MAX + 1];
    // Copies the full GBF_NAME_MAX bytes whatever the length of the name, so the caller's buffer
    // must have its full size even for a short or empty name.
    std::memcpy(wanted, name, GBF_NAME_MAX);
    wanted[GBF_NAME_MAX] = '\0';
    char found[GBF_NAME_MAX + 1] = {};
    const int16_t st = findProtocol(f, wanted, found, header, entry);
    // Only an empty name is replaced by the one found; a name the caller gave keeps the caller's
    // spelling.
    if (st == 0 && !*wanted) std::memcpy(name, found, GBF_NAME_MAX + 1);
    return st;
}

int16_t TLLoadGbf(const char* name, const GbfProtocol** protocol, const char* path,
                  uint16_t loadNames) {
    if (!protocol || !path) return GBF_FILE_ERROR;
    *protocol = nullptr;
    ListGuard guard;
    GbfFile* file = findFile(path);
    for (GbfProtocol* p = file ? file->first : nullptr; p; p = p->next) {
        // An empty name takes the description loaded last for this file, which need not be the
        // first protocol in it. A hit returns the description as it was first read, so loadNames
        // has no effect on it.
        if (empty(name) || sameName(name, p->name)) {
            *protocol = p;
            return 0;
        }
    }
    // Remembers whether this call added the file, so that a failure removes only what the call
    // itself put in.
    const bool newFile = !file;
    if (newFile) {
        file = OSNew<GbfFile>();
        char* copy = file ? OSStrDup(path) : nullptr;
        // copy is also null when the GbfFile could not be made; deleting a null pointer does
        // nothing.
        if (!copy) {
            delete file;
            return GBF_NO_MEMORY;
        }
        file->path = copy;
        file->next = g_files;
        g_files = file;
    }
    GbfProtocol* p = OSNew<GbfProtocol>();
    if (!p) {
        if (newFile) unlinkFile(file);
        return GBF_NO_MEMORY;
    }
    p->path = file->path;
    // Preset to the error, so a file that does not open goes through the same cleanup as one that
    // cannot be read.
    int16_t st = GBF_FILE_ERROR;
    if (FILE* f = openFile(path)) {
        BoundedFile bf{};
        st = bounded(f, &bf) ? describe(bf, name, loadNames, p) : GBF_FILE_ERROR;
        std::fclose(f);
    }
    if (st != 0) {
        // Dropped, so that the next load reads the file again.
        freeProtocol(p);
        if (newFile) unlinkFile(file);
        return st;
    }
    // Linked only after everything was read, so a search of the list meets complete descriptions
    // only.
    p->next = file->first;
    file->first = p;
    *protocol = p;
    return 0;
}

namespace {

// On success the caller owns the bytes and releases them with OSFree. Once both output pointers
// have been accepted, a failure leaves them at null and 0.
int16_t readImage(uint8_t** image, uint32_t* size, const char* name, const char* path, bool exact) {
    if (!image || !size) return GBF_FILE_ERROR;
    *image = nullptr;
    *size = 0;
    FILE* f = openFile(path);
    if (!f) return GBF_FILE_ERROR;
    char found[GBF_NAME_MAX + 1] = {};
    uint8_t header[GPD_HEADER_BYTES];
    int16_t st = findProtocol(f, empty(name) ? "" : name, found, header, nullptr, exact);
    uint8_t* bytes = nullptr;
    const uint32_t n = GpdU32(header + GPD_SIZE);
    if (st == 0 && !(bytes = static_cast<uint8_t*>(OSMalloc(n)))) st = GBF_NO_MEMORY;
    // Reads from the position findProtocol left at the start of the image; it has already checked
    // that n bytes are there.
    if (st == 0 && std::fread(bytes, 1, n, f) != n) st = GBF_FILE_ERROR;
    std::fclose(f);
    if (st) {
        OSFree(bytes);
        return st;
    }
    *image = bytes;
    *size = n;
    return 0;
}

} // namespace

// Matches like TLLoadGbf, without regard to case, but reads the file on each call and leaves the
// list untouched.
int16_t GbfReadImage(uint8_t** image, uint32_t* size, const char* name, const char* path) {
    return readImage(image, size, name, path, false);
}

// Case counts here. Names from the file are cut to GBF_NAME_MAX characters, so a longer wanted
// name finds nothing.
int16_t GbfReadImageExact(uint8_t** image, uint32_t* size, const char* name, const char* path) {
    return readImage(image, size, name, path, true);
}

// Gives the names of the description loaded last for this path, without opening the file. The
// table stays with the list and is valid until GbfFreeAll. A description loaded without names
// still returns 0, with a count of 0.
int16_t GbfStateNames(const char* path, char* const** names, uint32_t* count) {
    if (names) *names = nullptr;
    if (count) *count = 0;
    if (!path) return GBF_NOT_FOUND;
    ListGuard guard;
    const GbfFile* file = findFile(path);
    if (!file || !file->first) return GBF_NOT_FOUND;
    if (names) *names = file->first->stateNames;
    if (count) *count = file->first->stateCount;
    return 0;
}

void GbfFreeAll() {
    ListGuard guard;
    while (GbfFile* f = g_files) {
        // Each node is unhooked before it is freed, so the next pointer is not read from released
        // memory.
        g_files = f->next;
        while (GbfProtocol* p = f->first) {
            f->first = p->next;
            freeProtocol(p);
        }
        OSFree(f->path);
        delete f;
    }
}

int16_t GbfCreateLock() {
    // Only makes sure the lock exists; the first GbfEnterLock would build it as well.
    listLock();
    return 0;
}
void GbfEnterLock() {
    listLock().lock();
}
void GbfLeaveLock() {
    listLock().unlock();
}
// The lock lives as long as the process: a thread may still be about to take it.
void GbfDeleteLock() {}

// A null hook brings back plain fopen.
void GbfSetOpenHook(GbfOpenFn open) {
    g_open.store(open);
}

void TLResetGbfState() {
    GbfFreeAll();
    g_open.store(nullptr);
}
