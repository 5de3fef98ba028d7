/*
 * Puts a description block from a host file into the monitor's flash unless it is already there,
 * and sends the commands that begin and end a load. SIMonConnect drives the storing: it compares
 * the block with the directory, sends it through SIMonStoreGpd and, if the flash is full, makes
 * room and tries once more. The block from readBlock belongs to SIMonConnect, which frees it on
 * each path.
 */
#include "legacyfw/si_mon.h"

#include "legacyfw/fw_status.h"

#include "fw_bytes.h"
#include "si_mon_internal.h"

#include <cstdlib>

using namespace fwbytes;

namespace {

constexpr uint8_t kStoreGpd = 0x8A;
constexpr uint8_t kLoadBegin = 0x8C;
constexpr uint8_t kLoadEnd = 0x8D;
constexpr uint32_t kLoadBeginMs = 15000;
// Lengths stay below this because a piece's length is passed as uint16_t: 65536 would turn into 0.
constexpr uint32_t kBlockLimit = 65536;
constexpr unsigned kPasses = 2;

// The description block of the record, read from its file (malloc'd).
int16_t readBlock(const SIMonGpdRecord* gpd, uint8_t** block) {
    *block = nullptr;
    FILE* f = gpd->fileName ? std::fopen(gpd->fileName, "rb") : nullptr;
    if (!f) return SIMON_FILE;
    int16_t st = 0;
    if (gpd->length >= kBlockLimit) st = FW_NO_MEMORY;
    // The extra byte keeps the request non-zero for an empty record, where malloc might otherwise
    // return null.
    uint8_t* b = st == 0 ? static_cast<uint8_t*>(std::malloc(gpd->length + 1u)) : nullptr;
    if (st == 0 && !b) st = FW_NO_MEMORY;
    if (st == 0 && (std::fseek(f, long(gpd->offset), SEEK_SET) != 0 || !read(f, b, gpd->length)))
        st = SIMON_FILE;
    std::fclose(f);
    if (st != 0) {
        std::free(b);
        return st;
    }
    *block = b;
    return 0;
}

// The block's first word is compared with the entry's CRC, so a changed block under the same name
// counts as absent.
bool present(const SIMonDir* directory, const char* name, uint32_t firstWord) {
    for (unsigned i = 0; directory->entries && i < directory->count; ++i) {
        const SIMonEntry* e = &directory->entries[i];
        if (e->bytes[22] == SIMON_TYPE_GPD && simon::sameName(e, name) &&
            SIMonEntryCrc(e) == firstWord)
            return true;
    }
    return false;
}

// The answer goes to a local buffer first, so `reply` may be null and is written only on success.
int16_t loadStep(const SIMonLink* link, uint8_t code, uint32_t totalMs, uint8_t reply[2]) {
    uint8_t r[2];
    int16_t st = simon::command(link, code, nullptr, 0);
    if (st == 0) st = simon::reply(link, r, sizeof r, totalMs);
    if (st == 0 && reply) {
        reply[0] = r[0];
        reply[1] = r[1];
    }
    return st;
}

} // namespace

// The first word of the block becomes the entry's CRC and the second limits what is sent: a buffer
// of 120 bytes that states 100 sends 100.
int16_t SIMonStoreGpd(const SIMonLink* link, const char* name, const uint8_t* block,
                      uint32_t blockLength, uint32_t value) {
    // The block states its own length in its second word; it must hold what it states.
    if (!block || blockLength < 8) return SIMON_FILE;
    const uint32_t length = u32(block + 4);
    if (length > blockLength || length >= kBlockLimit) return SIMON_FILE;
    SIMonEntry entry;
    SIMonMakeEntry(&entry, name, 0, SIMON_TYPE_GPD, length, value, u32(block));
    uint8_t code = kStoreGpd;
    TLDataPiece pieces[3] = {{&code, 1},
                             {entry.bytes, SIMON_ENTRY_SIZE},
                             {const_cast<uint8_t*>(block), uint16_t(length)}};
    // A stated length of 0 leaves out the empty third piece.
    int16_t st = SIMonLinkSend(link, length ? 3 : 2, pieces);
    uint8_t answer[2];
    if (st == 0) st = simon::reply(link, answer, sizeof answer, SIMON_REPLY_MS);
    return st == 0 ? simon::headerVerdict(answer) : st;
}

int16_t SIMonConnect(const SIMonLink* link, SIMonDir* directory, const SIMonGpdRecord* gpd) {
    if (!directory || !gpd) return SIMON_FILE;
    int16_t st = 0;
    // A directory that already has entries is used as it stands, without asking the monitor.
    if (directory->count == 0) {
        st = SIMonDirectory(link, directory);
        if (st != 0) return st;
    }
    for (unsigned pass = 0; pass < kPasses; ++pass) {
        uint8_t* block = nullptr;
        st = readBlock(gpd, &block);
        if (st != 0) return st;
        // The length is tested before the first word is read from the block.
        if (gpd->length < 8) {
            std::free(block);
            return SIMON_FILE;
        }
        if (present(directory, gpd->name, u32(block))) {
            std::free(block);
            return 0;
        }
        st = SIMonStoreGpd(link, gpd->name, block, gpd->length, gpd->value);
        std::free(block);
        // Reading the directory again brings the new entry into the host's copy.
        if (st == 0) return SIMonDirectory(link, directory);
        // Only a full flash is worth a second pass; on the last one its status goes to the caller.
        if (st != SIMON_FLASH_FULL || pass + 1 == kPasses) return st;
        // The result is not needed here: if no room was made, the second store reports its own
        // status.
        SIMonMakeRoom(link, directory, gpd->name);
    }
    return st;
}

// Beginning a load is given up to 15 seconds for its reply, unlike SIMonLoadEnd with the usual
// reply time.
int16_t SIMonLoadBegin(const SIMonLink* link, uint8_t reply[2]) {
    return loadStep(link, kLoadBegin, kLoadBeginMs, reply);
}

int16_t SIMonLoadEnd(const SIMonLink* link, uint8_t reply[2]) {
    return loadStep(link, kLoadEnd, SIMON_REPLY_MS, reply);
}
