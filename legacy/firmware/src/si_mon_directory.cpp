/*
 * Keeps a host copy of the monitor's directory, looks names up in it, and deletes entries, by name
 * or to make room. SIMonDirectory replaces the copy with what the monitor reports. SIMonMakeRoom
 * chooses an entry from the copy, deletes it through SIMonDeleteCode and reads the directory again
 * so that both sides agree.
 */
#include "legacyfw/si_mon.h"

#include "legacyfw/fw_status.h"

#include "legacycommon/lc_crc.h"

#include "fw_bytes.h"
#include "si_mon_internal.h"

#include <cstdlib>
#include <cstring>

using namespace fwbytes;

namespace {

constexpr uint8_t kDirectory = 0x84;
constexpr uint8_t kDeleteNamed = 0x8B;
constexpr uint8_t kEraseAll = 0x82;
constexpr unsigned kTypeAt = 22;
constexpr unsigned kUseAt = 23;
constexpr uint8_t kNeverTaken = 0x7F; // use marks from here on are never deleted to make room

} // namespace

// The count arrives first, then each entry as a reply of its own. The new array is built aside, so
// a failure on the way leaves the old directory intact.
int16_t SIMonDirectory(const SIMonLink* link, SIMonDir* directory) {
    if (!directory) return SIMON_TIMEOUT;
    int16_t st = simon::command(link, kDirectory, nullptr, 0);
    if (st != 0) return st;
    uint8_t status = 0, count[2];
    TLDataPiece head[2] = {{&status, 1}, {count, 2}};
    st = SIMonLinkReceive(link, SIMON_REPLY_MS, 0, 2, head);
    if (st != 0) return st;
    const uint16_t n = u16(count);
    if (n == 0) {
        // The old array stays allocated behind the zero count; the next non-empty read frees it.
        directory->count = 0;
        return 0;
    }
    auto* entries = static_cast<SIMonEntry*>(std::calloc(n, sizeof(SIMonEntry)));
    if (!entries) return FW_NO_MEMORY;
    for (unsigned i = 0; i < n; ++i) {
        st = simon::reply(link, entries[i].bytes, SIMON_ENTRY_SIZE, SIMON_REPLY_MS);
        if (st != 0) {
            std::free(entries);
            return st;
        }
    }
    // The use marks are the host's: they survive a new read.
    for (unsigned i = 0; i < n; ++i) {
        char name[SIMON_NAME_SIZE + 1];
        SIMonEntryName(&entries[i], name);
        for (unsigned j = 0; directory->entries && j < directory->count; ++j) {
            const SIMonEntry& old = directory->entries[j];
            // Name and type must both agree, since a mark belongs to one kind of entry.
            if (old.bytes[kTypeAt] == entries[i].bytes[kTypeAt] && simon::sameName(&old, name)) {
                entries[i].bytes[kUseAt] = old.bytes[kUseAt];
                break;
            }
        }
    }
    std::free(directory->entries);
    directory->entries = entries;
    directory->count = n;
    return 0;
}

bool SIMonDirectoryLookup(const SIMonDir* directory, const char* name, SIMonVersion* version) {
    if (!directory || !directory->entries || !name) return false;
    for (unsigned i = 0; i < directory->count; ++i) {
        const SIMonEntry* e = &directory->entries[i];
        if (!simon::sameName(e, name)) continue;
        if (version) {
            // The value holds two-digit decimal groups: 2405310312 gives minor 12, major 3, day
            // 31, month 5 and year 24.
            const uint32_t v = SIMonEntryValue(e);
            version->kind = e->bytes[21];
            version->minor = uint16_t(v % 100);
            version->major = uint16_t(v / 100 % 100);
            version->day = uint16_t(v / 10000 % 100);
            version->month = uint16_t(v / 1000000 % 100);
            version->year = uint16_t(v / 100000000 % 100);
        }
        return true;
    }
    return false;
}

// A null name erases everything, so callers must not let one slip through by accident.
int16_t SIMonDeleteCode(const SIMonLink* link, const char* name) {
    int16_t st;
    if (name) {
        uint8_t block[SIMON_ENTRY_SIZE] = {};
        simon::name20(name, block);
        // The CRC covers the first 32 bytes, so the name has to be in place before it is computed.
        put32(block + 32, Crc16(block, 32));
        st = simon::command(link, kDeleteNamed, block, sizeof block);
    } else {
        uint8_t word[2];
        put16(word, SIMON_ERASE_ALL_WORD);
        st = simon::command(link, kEraseAll, word, sizeof word);
    }
    if (st != 0) return st;
    uint8_t r[2];
    return simon::reply(link, r, sizeof r, SIMON_DELETE_MS, SIMON_DELETE_WAIT_MS);
}

// Deletes the GPD entry with the lowest use mark, leaving out `name` itself; among equal marks the
// first wins, so 5, 3, 3 picks the second entry. One call removes at most one entry, and success
// does not promise that the freed space is enough.
int16_t SIMonMakeRoom(const SIMonLink* link, SIMonDir* directory, const char* name) {
    if (!directory) return SIMON_FLASH_FULL;
    int best = -1;
    for (unsigned i = 0; directory->entries && i < directory->count; ++i) {
        const SIMonEntry* e = &directory->entries[i];
        if (e->bytes[kTypeAt] != SIMON_TYPE_GPD || (name && simon::sameName(e, name))) continue;
        const uint8_t mark = e->bytes[kUseAt];
        if (mark < kNeverTaken && (best < 0 || mark < directory->entries[best].bytes[kUseAt]))
            best = int(i);
    }
    char victim[SIMON_NAME_SIZE + 1];
    if (best >= 0) {
        SIMonEntryName(&directory->entries[best], victim);
        const int16_t st = SIMonDeleteCode(link, victim);
        if (st != 0) return st;
        return SIMonDirectory(link, directory);
    }
    // Section entries are tried only when no GPD entry qualifies. Here a failed deletion moves on
    // to the next candidate instead of ending the call.
    for (unsigned i = 0; directory->entries && i < directory->count; ++i) {
        if (directory->entries[i].bytes[kTypeAt] != SIMON_TYPE_SECTIONS) continue;
        SIMonEntryName(&directory->entries[i], victim);
        if (SIMonDeleteCode(link, victim) == 0) return SIMonDirectory(link, directory);
    }
    return SIMON_FLASH_FULL;
}
