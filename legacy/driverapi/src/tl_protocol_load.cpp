/*
 * Loads a protocol image onto a card, either by sending it piece by piece as slave commands or by
 * handing the path to the card family's own loader. TLLoadProtocol picks the way from the device
 * letter and the local slave flag. Images read from disk stay in one process-wide list, and a
 * later load of the same path and name reuses them. A remote load runs in a fixed order: set-up,
 * function code reachable from the entry, initial data, and a start command if a kind is given.
 * One lock guards the list and the per-image sent flags.
 */
#include "legacydrv/tl_protocol_load.h"

#include "legacydrv/gbf_reader.h"
#include "legacydrv/gpd_image_format.h"
#include "legacydrv/si_load_gpd.h"
#include "legacydrv/si_slave_services.h"
#include "legacydrv/tl_backend_rows.h"
#include "legacydrv/tl_debug_panel.h"
#include "legacydrv/tl_local_slave_thread.h"

#include "legacycommon/lc_name_hash.h"

#include "tl_reset_parts.h"

#include <cstring>
#include <mutex>
#include <strings.h>
#include <vector>

namespace {

// An entry owns both strings, the image bytes and the sent flags. Callers get a pointer to the
// image inside it, which stays valid until GpdLoadFreeAll.
struct LoadEntry {
    char* path;
    char* name; // the protocol name it was read for ("" for the first one)
    GpdLoadImage image;
    LoadEntry* next;
};

LoadEntry* g_loads = nullptr;

OSLock& loadLock() {
    static OSLock lock;
    return lock;
}

using Guard = std::lock_guard<OSLock>;

// Also takes a half-built entry, whose path and name are null where loadImageOf did not get to
// them.
void freeEntry(LoadEntry* e) {
    OSFree(e->path);
    OSFree(e->name);
    OSFree(e->image.image);
    OSFree(e->image.loaded);
    delete e;
}

// The fields of the header, each table checked against the image.
int16_t fill(GpdLoadImage* li) {
    const uint8_t* img = li->image;
    const uint32_t size = li->size;
    li->functionTable = GpdU32(img + GPD_FUNCTION_TABLE);
    li->functionCount = GpdU16(img + GPD_FUNCTION_COUNT);
    li->hashTable = GpdU32(img + GPD_HASH_TABLE);
    li->hashSlots = GpdU16(img + GPD_HASH_SLOTS);
    li->globalRecords = GpdU32(img + GPD_GLOBAL_RECORDS);
    li->globalRecordBytes = GpdU16(img + GPD_GLOBAL_RECORDS_BYTES);
    li->staticRecords = GpdU32(img + GPD_STATIC_RECORDS);
    li->staticRecordBytes = GpdU16(img + GPD_STATIC_RECORDS_BYTES);
    // The products are formed in 64 bits so that a large count cannot wrap round and pass the
    // check. Later code reads these tables by index or offset without checking their spans again.
    if (!GpdSpanInside(size, li->functionTable,
                       uint64_t(li->functionCount) * GPD_FUNCTION_ENTRY_BYTES) ||
        !GpdSpanInside(size, li->globalRecords, li->globalRecordBytes) ||
        !GpdSpanInside(size, li->staticRecords, li->staticRecordBytes))
        return TL_LOAD_BAD_IMAGE;
    // A hash table outside the image does not fail the load here; zero slots make each findEntry
    // call answer TL_LOAD_NO_ENTRY.
    if (!GpdSpanInside(size, li->hashTable, uint64_t(li->hashSlots) * 2)) li->hashSlots = 0;
    return 0;
}

// Looks the image up by path, ignoring case, and by name, respecting case; a null name and an
// empty one share a key. On a miss it reads and checks the image while holding the lock, so two
// threads cannot add the same entry twice.
int16_t loadImageOf(const char* path, const char* name, GpdLoadImage** out) {
    const char* key = name ? name : "";
    Guard g(loadLock());
    for (LoadEntry* e = g_loads; e; e = e->next) {
        if (strcasecmp(e->path, path) == 0 && std::strcmp(e->name, key) == 0) {
            *out = &e->image;
            return 0;
        }
    }
    auto* e = new (std::nothrow) LoadEntry{};
    if (!e || !(e->path = OSStrDup(path)) || !(e->name = OSStrDup(key))) {
        if (e) freeEntry(e);
        return SI_NO_MEMORY;
    }
    int16_t st = GbfReadImageExact(&e->image.image, &e->image.size, name, path);
    if (st == 0) st = fill(&e->image);
    // Only a checked image is linked into the list, so a failed read is not remembered and the
    // next call tries again.
    if (st != 0) {
        freeEntry(e);
        return st;
    }
    e->next = g_loads;
    g_loads = e;
    *out = &e->image;
    return 0;
}

// Does no range check: i must be below functionCount, for which fill has shown the whole table to
// lie inside the image.
const uint8_t* entryOf(const GpdLoadImage* li, uint16_t i) {
    return li->image + li->functionTable + uint32_t(i) * GPD_FUNCTION_ENTRY_BYTES;
}

// One slave command and its 2-byte reply; anything but {command, 0} is a refusal.
int16_t command(TLDeviceContext* device, uint16_t channel, const TLDataPiece* pieces,
                uint16_t count) {
    // Starts as non-zero, so a reply that leaves the second byte unwritten counts as a refusal.
    uint8_t reply[2] = {0xFF, 0xFF};
    TLDataPiece answer{reply, 2};
    const int16_t st = TLSlaveRequest(device, channel, count, pieces, 1, &answer);
    // A failed request and a refusing slave both come back as TL_LOAD_REFUSED; the request's own
    // status is not passed on.
    return st == 0 && reply[1] == 0 ? 0 : TL_LOAD_REFUSED;
}

// The command byte is followed by the function count and three 2-byte header fields, which are
// copied as they are stored in the image.
int16_t setup(TLDeviceContext* device, uint16_t channel, const GpdLoadImage* li) {
    uint8_t b[9] = {TL_LOAD_COMMAND_SETUP};
    GpdPutU16(b + 1, li->functionCount);
    std::memcpy(b + 3, li->image + GPD_COMPARAM_SIZE, 2);
    std::memcpy(b + 5, li->image + GPD_GLOBAL_SIZE, 2);
    std::memcpy(b + 7, li->image + GPD_STACK_WORDS, 2);
    const TLDataPiece piece{b, sizeof b};
    return command(device, channel, &piece, 1);
}

// The function of `name`: at most one probe per slot; an empty slot or an index outside the
// table ends the search. 1 when not found.
int16_t findEntry(const GpdLoadImage* li, const char* name, uint16_t* index) {
    if (!li->hashSlots) return TL_LOAD_NO_ENTRY;
    uint16_t slot = TLNameHash(name, li->hashSlots);
    // Probing is linear and wraps: with 5 slots and a start at 4 the order is 4, 0, 1, 2, 3. The
    // probe count ends the search in a full table.
    for (uint16_t probe = 0; probe < li->hashSlots;
         ++probe, slot = uint16_t((slot + 1) % li->hashSlots)) {
        const uint16_t i = GpdU16(li->image + li->hashTable + 2u * slot);
        // Index 0 marks an empty slot, so function 0 can never be found by name; sendFunctions
        // refuses it as a callee too.
        if (i == 0 || i >= li->functionCount) return TL_LOAD_NO_ENTRY;
        const char* fn = GpdTextAt(li->image, li->size, GpdU32(entryOf(li, i) + GPD_FN_NAME));
        if (!fn || std::strcmp(fn, name) != 0) continue;
        // A name that matches an entry of non-zero kind is an image error, not a miss, and the
        // search does not go on.
        if (GpdU16(entryOf(li, i) + GPD_FN_KIND)) return TL_LOAD_BAD_IMAGE;
        *index = i;
        return 0;
    }
    return TL_LOAD_NO_ENTRY;
}

// Sends index and length in a 5-byte head, followed by the code. A function without code goes out
// as the head alone.
int16_t sendOne(TLDeviceContext* device, uint16_t channel, GpdLoadImage* li, uint16_t i) {
    const uint8_t* e = entryOf(li, i);
    const uint32_t code = GpdU32(e + GPD_FN_CODE);
    const uint16_t length = GpdU16(e + GPD_FN_CODE_BYTES);
    if (!GpdSpanInside(li->size, code, length)) return TL_LOAD_BAD_IMAGE;
    uint8_t head[5] = {TL_LOAD_COMMAND_FUNCTION};
    GpdPutU16(head + 1, i);
    GpdPutU16(head + 3, length);
    const TLDataPiece pieces[2] = {{head, 5}, {li->image + code, length}};
    const int16_t st = command(device, channel, pieces, length ? 2 : 1);
    li->loaded[i] = 1; // sent, whatever the slave said
    return st;
}

// The entry function and, depth first in the order of each callee list, what it calls; each
// function once. The work list is explicit, however deep the calls go.
int16_t sendFunctions(TLDeviceContext* device, uint16_t channel, GpdLoadImage* li, uint16_t root) {
    struct Frame {
        uint16_t function;
        uint16_t next; // the next callee to look at
    };
    // If 1 calls 2 and 3, and 2 calls 3, the order sent is 1, 2, 3; back at 1, function 3 is
    // already flagged and skipped. A function is pushed only right after it is sent, so the list
    // never holds more frames than there are functions.
    std::vector<Frame> work;
    if (int16_t st = sendOne(device, channel, li, root)) return st;
    work.push_back({root, 0});
    while (!work.empty()) {
        // This reference dies when push_back below moves the vector's storage, so f.next has to be
        // advanced before the push and f not used after it.
        Frame& f = work.back();
        const uint8_t* e = entryOf(li, f.function);
        const uint32_t list = GpdU32(e + GPD_FN_CALLEES);
        const uint16_t callees = GpdU16(e + GPD_FN_CALLEE_COUNT);
        if (callees && !GpdSpanInside(li->size, list, uint64_t(callees) * GPD_CALLEE_BYTES))
            return TL_LOAD_BAD_IMAGE;
        if (f.next >= callees) {
            work.pop_back();
            continue;
        }
        const uint16_t c = GpdU16(li->image + list + uint32_t(f.next++) * GPD_CALLEE_BYTES);
        if (c == 0 || c >= li->functionCount) return TL_LOAD_BAD_IMAGE;
        if (GpdU16(entryOf(li, c) + GPD_FN_KIND)) return TL_LOAD_BAD_IMAGE;
        // This test also ends recursion: a function that calls itself, or a caller further up, is
        // already flagged.
        if (li->loaded[c]) continue;
        if (int16_t st = sendOne(device, channel, li, c)) return st;
        work.push_back({c, 0});
    }
    return 0;
}

// Sends the global records, then the static ones. An empty area is still announced, with a byte
// count of 0 and no second piece. The spans were checked by fill.
int16_t initialData(TLDeviceContext* device, uint16_t channel, const GpdLoadImage* li) {
    const struct {
        uint8_t header;
        uint32_t at;
        uint16_t bytes;
    } areas[2] = {{0x43, li->globalRecords, li->globalRecordBytes},
                  {0x40, li->staticRecords, li->staticRecordBytes}};
    for (const auto& a : areas) {
        uint8_t head[5] = {TL_LOAD_COMMAND_DATA, a.header, 1};
        GpdPutU16(head + 3, a.bytes);
        const TLDataPiece pieces[2] = {{head, 5}, {li->image + a.at, a.bytes}};
        if (int16_t st = command(device, channel, pieces, a.bytes ? 2 : 1)) return st;
    }
    return 0;
}

// Sends the initial data itself, so callers must not send it first. The start command comes last,
// after the extra service call that some letters need.
int16_t start(TLDeviceContext* device, uint16_t channel, const GpdLoadImage* li, const char* entry,
              uint16_t kind, uint16_t index) {
    if (int16_t st = initialData(device, channel, li)) return st;
    // Kind and index are cut to their low bytes; kind 2 with index 3 gives the block 2, 3, 4, 0.
    const uint8_t block[4] = {uint8_t(kind), uint8_t(index), uint8_t(kind == 2 ? 4 : 0), 0};
    uint16_t length = sizeof block;
    if (device->letter == TL_LETTER_PLOVER) {
        TLCallSlot(TLSlaveLinkBackend(), &TLSlaveLinkRow::SIVCIService, uint16_t(0), device,
                   uint16_t(8), uint16_t(0), block, &length);
    } else if (device->letter == TL_LETTER_QUASAR || device->letter == TL_LETTER_QUASAR_IP) {
        TLCallSlot(TLQuasarBackend(), &TLQuasarRow::SIQuasarControlService, uint16_t(0), device,
                   uint16_t(8), uint16_t(0), uint16_t(0), block, &length);
    }
    uint16_t i = 0;
    // Looked up here again because TLLoadProtocolByFamily arrives without having searched for the
    // entry. A miss at this point is reported as a bad image.
    if (findEntry(li, entry, &i) != 0) return TL_LOAD_BAD_IMAGE;
    uint8_t b[7] = {TL_LOAD_COMMAND_START};
    GpdPutU16(b + 1, i);
    GpdPutU16(b + 3, TL_LOAD_START_TIMEOUT);
    b[5] = uint8_t(kind);
    b[6] = uint8_t(index);
    const TLDataPiece piece{b, sizeof b};
    return command(device, channel, &piece, 1);
}

// Gives the image a new set of sent flags, one byte per function; without it a second load would
// skip what the first one sent. A count of 0 still asks for one byte, so null can only mean a
// failed allocation.
bool freshFlags(GpdLoadImage* li) {
    OSFree(li->loaded);
    li->loaded = static_cast<uint8_t*>(OSCalloc(li->functionCount ? li->functionCount : 1));
    return li->loaded != nullptr;
}

} // namespace

int16_t TLLoadProtocolRemote(uint16_t channel, const char* name, TLDeviceContext* device,
                             const char* path, const char* entry, uint16_t kind, uint16_t index) {
    if (!device || !path) return SI_INVALID_PARAMETER;
    if (device->debugFlag) {
        const GbfProtocol* p = nullptr;
        if (int16_t st = TLLoadGbf(name, &p, path, 1)) return st;
        TLDebugPanelOpen(device, channel, path, name && *name ? name : p->name);
    }
    GpdLoadImage* li = nullptr;
    if (int16_t st = loadImageOf(path, name, &li)) return st;
    // Held through all slave requests below, so loads run one after another, even for different
    // images or devices.
    Guard g(loadLock()); // the load image's flags are this load's
    if (!freshFlags(li)) return SI_NO_MEMORY;
    if (int16_t st = setup(device, channel, li)) return st;
    uint16_t root = 0;
    if (int16_t st = findEntry(li, entry ? entry : "main", &root)) return st;
    if (int16_t st = sendFunctions(device, channel, li, root)) return st;
    // With kind 0 the protocol is loaded with its data but not started.
    return kind ? start(device, channel, li, entry ? entry : "main", kind, index)
                : initialData(device, channel, li);
}

// Lets the family's loader transfer the protocol first. The image is read here only after that has
// succeeded, for the set-up command of a local slave and for the start.
int16_t TLLoadProtocolByFamily(TLDeviceContext* device, const char* path, const char* name,
                               uint16_t channel, const char* entry, uint16_t kind, uint16_t index) {
    if (!device) return SI_INVALID_PARAMETER;
    int16_t st = SI_INVALID_PARAMETER;
    switch (device->letter) {
    case TL_LETTER_MERLIN:
    case TL_LETTER_FALCON:
        if (device->localSlave) {
            st = TLSlaveLoadGPD(device->cardDpr, channel, path, name);
        } else {
            const TLDprRow* row = TLDprBackend();
            st = row ? SILoadGPD(device, row->SIACSlaveWrite, row->SIACSlaveRead, channel, path,
                                 name)
                     : SI_INVALID_PARAMETER;
        }
        break;
    case TL_LETTER_OSPREY:
        st = TLCallSlot(TLOspreyBackend(), &TLOspreyRow::SIDLoadGPD, int16_t(SI_INVALID_PARAMETER),
                        channel, path, name);
        break;
    case TL_LETTER_QUASAR:
    case TL_LETTER_QUASAR_IP:
        st = TLCallSlot(TLQuasarBackend(), &TLQuasarRow::SIQuasarLoadProtocol,
                        int16_t(SI_INVALID_PARAMETER), channel, path, name, device);
        break;
    case TL_LETTER_PLOVER:
    case TL_LETTER_HARRIER:
        st = TLCallSlot(TLSlaveLinkBackend(), &TLSlaveLinkRow::SIFSUpdate,
                        int16_t(SI_INVALID_PARAMETER), device, path, channel, name);
        break;
    default:
        return SI_INVALID_PARAMETER;
    }
    if (st != 0) return st;
    GpdLoadImage* li = nullptr;
    if (int16_t err = loadImageOf(path, name, &li)) return err;
    Guard g(loadLock());
    if (device->localSlave) {
        if (!freshFlags(li)) return SI_NO_MEMORY;
        if (int16_t err = setup(device, channel, li)) return err;
    }
    return kind ? start(device, channel, li, entry ? entry : "main", kind, index) : 0;
}

// Five letters without a local slave take the slave-command path; the rest go to the family
// loader, which turns down letters it does not know. Kind is 0 on both ways, so nothing is started
// here.
int16_t TLLoadProtocol(uint16_t channel, const char* name, TLDeviceContext* device,
                       const char* path) {
    if (!device) return SI_INVALID_PARAMETER;
    switch (device->letter) {
    case TL_LETTER_MERLIN:
    case TL_LETTER_FALCON:
    case TL_LETTER_OSPREY:
    case TL_LETTER_QUASAR:
    case TL_LETTER_QUASAR_IP:
        if (!device->localSlave)
            return TLLoadProtocolRemote(channel, name, device, path, "main", 0, 0);
        break;
    default:
        break;
    }
    return TLLoadProtocolByFamily(device, path, name, channel, "main", 0, 0);
}

int16_t GpdLoadCreateLock() {
    // The call makes the function-local static construct the lock now instead of at the first
    // load.
    loadLock();
    return 0;
}
// This is the lock the loads take, so holding it keeps other threads from loading or freeing
// images; each call needs a matching GpdLoadLeaveLock.
void GpdLoadEnterLock() {
    loadLock().lock();
}
void GpdLoadLeaveLock() {
    loadLock().unlock();
}
// The lock lives as long as the process.
void GpdLoadDeleteLock() {}

// Every image pointer handed out by loadImageOf is invalid after this.
void GpdLoadFreeAll() {
    Guard g(loadLock());
    while (LoadEntry* e = g_loads) {
        g_loads = e->next;
        freeEntry(e);
    }
}

void TLResetProtocolLoadState() {
    GpdLoadFreeAll();
}
