/*
 * Loads protocol images and runs them in one thread per channel. TLSlaveLoadGPD resets the
 * channel, takes the image from a cache or reads it, fits the channel's buffers to it and hands
 * the channel to TLSlaveThread, which runs the protocol once for each start event. An abort
 * travels as a TLSlaveAbort exception thrown in the slave's own thread; the thread loop catches
 * it, cleans up and clears the flag that GPDReset waits on. Images are reference counted, so the
 * cache and the channels can let go in any order.
 */
#include "legacydrv/tl_local_slave_thread.h"

#include "legacydrv/gbf_reader.h"
#include "legacydrv/gpd_image_format.h"
#include "legacydrv/tl_backend_rows.h"
#include "legacydrv/tl_channel_events.h"
#include "legacydrv/tl_dbg_line.h"
#include "legacydrv/tl_dispatch.h"
#include "legacydrv/tl_local_rings.h"
#include "legacydrv/tl_resources.h"
#include "legacydrv/tl_token.h"
#include "legacydrv/tl_trace.h"

#include "legacycommon/lc_name_hash.h"

#include "tl_reset_parts.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <strings.h>

namespace {

// A loaded image and its function table, held by the cache entry and by every channel that
// runs it; the last holder frees it.
struct ImageHold {
    std::atomic<int> refs{1};
    uint8_t* image = nullptr;
    uint32_t size = 0;
    uint32_t* table = nullptr;
    uint16_t count = 0;
};

void retain(ImageHold* h) {
    if (h) h->refs.fetch_add(1);
}
void release(ImageHold* h) {
    // fetch_sub returns the count before the subtraction, so 1 marks the last holder.
    if (!h || h->refs.fetch_sub(1) != 1) return;
    OSFree(h->image);
    OSFree(h->table);
    delete h;
}

// The name, compared without regard to case, is the key. The numbers are taken from the image by
// readInto and change together with hold.
struct GpdCacheEntry {
    GpdCacheEntry* next = nullptr;
    char* name = nullptr; // "" when the caller gave none
    ImageHold* hold = nullptr;
    uint32_t entry = 0; // code offset of main (or Main)
    uint16_t entryIndex = 0;
    uint16_t comParamSize = 0, globalSize = 0, stackWords = 0;
};

GpdCacheEntry* g_cache = nullptr; // newest first, under the protocol-load lock
// The channel on its way to a new thread: startThread stores it, and the thread takes it by
// storing null. One slot is enough because TLSlaveLoadGPD holds the protocol-load lock while it
// starts a thread.
std::atomic<TLChannelContext*> g_handOver{nullptr};
std::atomic<void (*)(TLChannelContext*)> g_startHook{nullptr};

using LoadGuard = std::lock_guard<OSLock>;

// ---- the image load ----

// The function table as the local slave reads it: with the 32-byte block it starts
// (count - 1) x 50 bytes further on.
int16_t functionTable(ImageHold* h) {
    const uint8_t* img = h->image;
    const uint32_t size = h->size;
    uint32_t table = GpdU32(img + GPD_FUNCTION_TABLE);
    const uint16_t count = GpdU16(img + GPD_FUNCTION_COUNT);
    if (GpdU32(img + GPD_BLOCK) && count) table += uint32_t(count - 1) * GPD_FUNCTION_ENTRY_BYTES;
    h->count = count;
    h->table = static_cast<uint32_t*>(OSCalloc(size_t(count ? count : 1) * 4));
    if (!h->table) return SI_NO_MEMORY;
    if (count > 1 && !GpdSpanInside(size, table, uint64_t(count) * GPD_FUNCTION_ENTRY_BYTES))
        return TL_LOAD_BAD_IMAGE;
    for (uint16_t i = 1; i < count; ++i) {
        const uint32_t code = GpdU32(img + table + i * GPD_FUNCTION_ENTRY_BYTES + GPD_FN_CODE);
        if (code < GPD_HEADER_BYTES || code >= size) return TL_LOAD_BAD_IMAGE;
        h->table[i] = code;
    }
    return 0;
}

// The function of `name` through the name hash: at most one probe per slot; an empty slot or an
// index outside the table ends the search.
int16_t findFunction(const ImageHold* h, const char* name, uint16_t* index) {
    const uint8_t* img = h->image;
    const uint32_t size = h->size;
    const uint32_t hash = GpdU32(img + GPD_HASH_TABLE);
    const uint16_t slots = GpdU16(img + GPD_HASH_SLOTS);
    if (!slots || !GpdSpanInside(size, hash, uint64_t(slots) * 2)) return TL_LOAD_NO_MAIN;
    uint32_t table = GpdU32(img + GPD_FUNCTION_TABLE);
    if (GpdU32(img + GPD_BLOCK) && h->count)
        table += uint32_t(h->count - 1) * GPD_FUNCTION_ENTRY_BYTES;
    uint16_t slot = TLNameHash(name, slots);
    for (uint16_t probe = 0; probe < slots; ++probe, slot = uint16_t((slot + 1) % slots)) {
        const uint16_t i = GpdU16(img + hash + 2u * slot);
        if (i == 0 || i >= h->count) return TL_LOAD_NO_MAIN;
        const uint32_t entry = table + i * GPD_FUNCTION_ENTRY_BYTES;
        const char* fn = GpdTextAt(img, size, GpdU32(img + entry + GPD_FN_NAME));
        if (!fn || std::strcmp(fn, name) != 0) continue;
        if (img[entry + GPD_FN_KIND] & GPD_FN_KIND_ENTRY_MASK) return TL_LOAD_BAD_KIND;
        *index = i;
        return 0;
    }
    return TL_LOAD_NO_MAIN;
}

// The image is built and checked in a fresh hold, and the entry changes after all checks have
// passed, so a failed reload leaves a cached entry usable. "Main" is tried when "main" is missing,
// not when it has the wrong kind.
int16_t readInto(GpdCacheEntry* e, const char* path, const char* name) {
    auto* h = new (std::nothrow) ImageHold;
    if (!h) return SI_NO_MEMORY;
    int16_t st = GbfReadImage(&h->image, &h->size, name, path);
    if (st == 0 && h->size > TL_IMAGE_BYTES_MAX) st = GBF_FILE_ERROR;
    if (st == 0 && GpdU32(h->image + GPD_VERSION) < GPD_VERSION_LOCAL_MIN) st = TL_LOAD_OLD_VERSION;
    if (st == 0) st = functionTable(h);
    uint16_t index = 0;
    if (st == 0) {
        st = findFunction(h, "main", &index);
        if (st == TL_LOAD_NO_MAIN) st = findFunction(h, "Main", &index);
    }
    if (st != 0) {
        release(h);
        return st;
    }
    // Gives up the entry's old image; a channel that still uses it has a reference of its own. The
    // new hold's initial reference passes to the entry.
    release(e->hold);
    e->hold = h;
    e->entry = h->table[index];
    e->entryIndex = index;
    e->stackWords = GpdU16(h->image + GPD_STACK_WORDS);
    e->globalSize = GpdU16(h->image + GPD_GLOBAL_SIZE);
    e->comParamSize = GpdU16(h->image + GPD_COMPARAM_SIZE);
    return 0;
}

// Under the protocol-load lock.
int16_t loadImage(const char* path, const char* name, GpdCacheEntry** out) {
    const char* key = name ? name : "";
    for (GpdCacheEntry* e = g_cache; e; e = e->next) {
        if (strcasecmp(e->name, key) != 0) continue;
        if (TLLocalSlaveSwitch()) {
            if (int16_t st = readInto(e, path, name)) return st;
        }
        *out = e;
        return 0;
    }
    auto* e = new (std::nothrow) GpdCacheEntry;
    // copy is null when either allocation failed, so one test covers both, and deleting a null
    // entry does nothing.
    char* copy = e ? OSStrDup(key) : nullptr;
    if (!copy) {
        delete e;
        return SI_NO_MEMORY;
    }
    e->name = copy;
    if (int16_t st = readInto(e, path, name)) {
        OSFree(e->name);
        delete e;
        return st; // not kept in the cache
    }
    e->next = g_cache;
    g_cache = e;
    *out = e;
    return 0;
}

// ---- the channel's areas ----

// A buffer of `want` bytes: made again when its size changes, else cleared when asked.
bool resize(uint8_t** buffer, bool changed, uint32_t want, bool clear) {
    if (!*buffer || changed) {
        auto* b = static_cast<uint8_t*>(OSCalloc(want ? want : 1));
        if (!b) return false;
        OSFree(*buffer);
        *buffer = b;
    } else if (clear) {
        std::memset(*buffer, 0, want ? want : 1);
    }
    return true;
}

// Fits the channel to the image: seven buffers share the ComParam size, while globals and stack
// have sizes of their own. Kept buffers are cleared for the new load, except the stack. It must
// run while no protocol uses the channel, since buffers and image are replaced under the run
// context.
int16_t prepare(TLChannelContext* ch, const GpdCacheEntry* e) {
    GpdRunContext& r = ch->local.run;
    TLLocalSlave& l = ch->local;
    uint8_t** cp[7] = {&r.statics,     &r.variant,      &r.workingA,    &r.workingB,
                       &r.variantLock, &r.workingLockA, &r.workingLockB};
    const bool cpChanged = l.comParamBytes != e->comParamSize;
    for (uint8_t** b : cp)
        if (!resize(b, cpChanged, e->comParamSize, true)) return SI_NO_MEMORY;
    l.comParamBytes = e->comParamSize;
    if (!resize(&r.globals, l.globalBytes != e->globalSize, e->globalSize, true))
        return SI_NO_MEMORY;
    l.globalBytes = e->globalSize;
    const uint32_t stackBytes = uint32_t(e->stackWords) * 2;
    if (!resize(&r.stack, l.stackBytes != stackBytes, stackBytes, false)) return SI_NO_MEMORY;
    l.stackBytes = stackBytes;
    ImageHold* h = e->hold;
    // The new image is retained before the old one is released, so loading the same image again
    // cannot bring its count to 0 in between.
    retain(h);
    GpdDropImageCopy(&r, nullptr);
    release(static_cast<ImageHold*>(r.imageHold));
    r.imageHold = h;
    r.image = h->image;
    r.imageSize = h->size;
    r.functionTable = h->table;
    r.functionCount = h->count;
    r.entry = e->entry;
    r.entryIndex = e->entryIndex;
    r.comParamSize = e->comParamSize;
    r.globalSize = e->globalSize;
    r.stackWords = e->stackWords;
    r.working = r.workingA;
    r.workingLock = r.workingLockA;
    r.channel = ch;
    {
        std::lock_guard<OSLock> g(r.debugLock);
        for (GpdBreakpoint* b = r.breakpoints; b; b = b->next)
            b->resolved = b->patched = 0; // bound to code again at the next run
    }
    return 0;
}

bool tookChannel(const void* channel) {
    return g_handOver.load() != channel;
}

// Call with the protocol-load lock held and the run context prepared. A new thread counts as
// started once it has taken the channel out of g_handOver.
int16_t startThread(TLChannelContext* ch) {
    g_handOver.store(ch);
    if (!ch->slaveRunning.load()) {
        OSCloseHandleRef(&ch->slaveThread);
        // Cleared before the thread exists; a stop left over from an earlier thread would end the
        // new one at once.
        ch->slaveStop.store(0);
        uint32_t id = 0;
        ch->slaveThread = OSCreateThreadWithId(TLSlaveThread, ch, &id);
        if (!ch->slaveThread) {
            g_handOver.store(nullptr);
            return SI_THREAD_SYNC_TIMEOUT;
        }
        ch->slaveThreadId.store(id);
        OSStopwatch clock{};
        OSStopwatchStart(&clock);
        OSPaceState pace{};
        while (!tookChannel(ch)) {
            if (OSStopwatchElapsed(&clock) >= TL_SLAVE_START_WAIT_MS) {
                // The exchange clears the slot if it still names this channel; if the thread took
                // it at the last moment, nothing changes.
                TLChannelContext* expected = ch;
                g_handOver.compare_exchange_strong(expected, nullptr);
                return SI_THREAD_SYNC_TIMEOUT;
            }
            OSPacedSleep(&pace);
        }
        return 0;
    }
    g_handOver.store(nullptr); // the running thread takes the new run context at its next start
    return 0;
}

// ---- the thread ----

void recover(TLChannelContext* ch) {
    TLLocalSlave& l = ch->local;
    l.inRecovery.store(1);
    TLSlaveCloseChannels(ch);
    TracePrintf("TLDebuggerCloseDLL\n");
    if (l.run.panelOpen || l.run.breakpoints) {
        if (const TLLocalSlaveRow* row = TLLocalSlaveBackend(); row && row->GpdDebuggerRecover)
            row->GpdDebuggerRecover(&l.run);
    }
    // Cleared after the channels and the debugger are dealt with, because GPDReset takes abort at
    // 0 as the end of its wait.
    ch->abort.store(0);
    ch->terminate.store(0);
    l.inRecovery.store(0);
    l.busy.store(0);
}

// An abort thrown out of the protocol skips the rest of this function; recover() then closes the
// channels and lowers busy in its place.
void runOnce(TLChannelContext* ch) {
    TLLocalSlave& l = ch->local;
    l.busy.store(1);
    if (const TLLocalSlaveRow* row = TLLocalSlaveBackend(); row && row->GpdRunProtocol)
        row->GpdRunProtocol(&l.run);
    if (DbgLineLogSwitch() && ch->debugLog) DbgLineCloseLog(ch);
    TLSlaveCloseChannels(ch);
    l.busy.store(0);
}

// Decides whether a throw is allowed: the catch lies in TLSlaveThread, so an exception raised in
// another thread would not reach it.
bool slaveHere(const TLChannelContext* ch) {
    return ch->slaveRunning.load() && !ch->local.inRecovery.load() &&
           OSIsCurrentThread(ch->slaveThreadId.load());
}

} // namespace

uint32_t TLSlaveThread(void* parameter) {
    auto* ch = static_cast<TLChannelContext*>(parameter);
    if (auto hook = g_startHook.load()) hook(ch);
    while (g_handOver.load() != ch) {
        if (ch->slaveStop.load()) return 0;
        OSYield();
    }
    // Raised before the slot is cleared, so slaveRunning is already set when startThread sees the
    // channel taken.
    ch->slaveRunning.store(1);
    ch->local.run.debuggerEnabled = ch->device ? ch->device->debugFlag : 0;
    g_handOver.store(nullptr);
    TLLocalSlave& l = ch->local;
    while (!ch->slaveStop.load()) {
        try {
            // Looked at on each turn, so an idle thread also passes through recover() and thereby
            // answers GPDReset.
            if (ch->abort.load()) throw TLSlaveAbort{ch};
            if (!OSWaitEvent(&l.startEvent, TL_SLAVE_IDLE_TURN_MS)) continue;
            // Looked at again, as the stop may have come during the wait.
            if (ch->slaveStop.load()) break;
            runOnce(ch);
        } catch (const TLSlaveAbort&) {
            recover(ch);
        }
    }
    l.busy.store(0);
    ch->slaveRunning.store(0);
    return 0;
}

// The reset comes before the load lock is taken, so waiting for one protocol to stop does not hold
// up loads on other channels. A load that fails later leaves the channel reset.
int16_t TLSlaveLoadGPD(TLCardContext* card, uint16_t channel, const char* path, const char* name) {
    if (!card || !card->channels || channel >= card->channelCount) return SI_INVALID_PARAMETER;
    TLChannelContext* ch = &card->channels[channel];
    TLSlaveResetChannel(ch);
    if (ch->local.busy.load()) return SI_THREAD_SYNC_TIMEOUT; // its protocol did not stop
    LoadGuard guard(*TLProtocolLoadLock());
    GpdCacheEntry* e = nullptr;
    if (int16_t st = loadImage(path, name, &e)) return st;
    if (int16_t st = prepare(ch, e)) return st;
    return startThread(ch);
}

// Returns 1 when no thread runs or the abort was taken, and 0 when both stages ran out. Stage 0
// sets abort alone; stage 1 adds terminate, on which TLSlaveCheckAbort throws. Each stage has the
// full time, so a time-out of 1000 ms can take about 2000. After a 0 both flags stay set, and the
// slave still unwinds at its next check.
uint16_t GPDReset(TLChannelContext* ch, uint32_t timeoutMs) {
    if (!ch) return 0;
    if (!ch->slaveRunning.load()) {
        ch->abort.store(0);
        ch->terminate.store(0);
        return 1;
    }
    // Each stage looks every millisecond (a pause the platform's virtual clock runs).
    auto waitCleared = [&](const char* stage) {
        OSStopwatch clock{};
        OSStopwatchStart(&clock);
        while (ch->abort.load() && ch->slaveRunning.load()) {
            if (OSStopwatchElapsed(&clock) >= timeoutMs) {
                TracePrintf("GPDReset, timeout stage %s\n", stage);
                return;
            }
            OSSleep(1);
        }
    };
    ch->abort.store(1);
    waitCleared("0");
    if (!ch->abort.load() || !ch->slaveRunning.load()) return 1;
    ch->terminate.store(1);
    waitCleared("1");
    return ch->abort.load() && ch->slaveRunning.load() ? 0 : 1;
}

// The clean-up goes on even if the protocol did not stop in time, so a caller that needs an idle
// slave looks at busy afterwards, as TLSlaveLoadGPD does.
void TLSlaveResetChannel(TLChannelContext* ch) {
    if (!ch) return;
    if (ch->slaveRunning.load()) GPDReset(ch, TL_SLAVE_RESET_WAIT_MS);
    TLLocalSlave& l = ch->local;
    l.messages.transaction.store(0);
    TLResetEventWord(ch);
    ch->lastError.store(0);
    l.command26Event = nullptr; // forgotten, not closed
    TLLocalRingsReset(ch);
    TLTokenLeaveKeptLock(ch);
    ch->tokenState.store(0);
    ch->tokenResult.store(0);
    ch->tokenTimed.store(0);
    ch->tokenNumber.store(0);
    ch->tokenEventMask.store(0);
    ch->tokenEventBit.store(0);
    ch->tokenHoldAnnounced.store(0);
    ch->tokenPhase.store(0);
}

// Acts on terminate, not abort, so a protocol gets the first stage of GPDReset to finish by
// itself. In other threads and during recovery it simply returns.
void TLSlaveCheckAbort(TLChannelContext* ch) {
    if (!ch || !ch->terminate.load(std::memory_order_acquire)) return;
    if (slaveHere(ch)) throw TLSlaveAbort{ch};
}

// Throws whatever the abort flags say, but returns normally outside the slave thread or during
// recovery, so callers must be ready for both.
void TLSlaveUnwind(TLChannelContext* ch) {
    if (ch && slaveHere(ch)) throw TLSlaveAbort{ch};
}

// One busy channel keeps the wait going. Its outcome is dropped, so a return does not prove that
// the channels are idle.
void TLWaitChannelsIdle(TLDeviceContext* device) {
    TLCardContext* card = device ? device->cardSlaveLink : nullptr;
    if (!card || !card->channels) return;
    auto idle = [](const void* c) {
        const auto* cd = static_cast<const TLCardContext*>(c);
        for (uint16_t i = 0; i < cd->channelCount; ++i)
            if (cd->channels[i].local.busy.load()) return false;
        return true;
    };
    OSWaitUntil(idle, card, TL_THREAD_WAIT_MS);
}

// Closes from the last entry down: a count of 3 gives indexes 2, 1, 0. The count is zeroed after
// the loop, so a second call finds nothing to close, while an abort that cuts the loop short
// leaves it standing for recover() to go through again.
void TLSlaveCloseChannels(TLChannelContext* ch) {
    if (!ch) return;
    const TLRoute r = TLRouteOfCard(ch->card);
    uint16_t count = ch->openChannelCount.load();
    if (count > TL_OPEN_CHANNELS_MAX) count = TL_OPEN_CHANNELS_MAX;
    for (uint16_t i = count; i-- > 0;) {
        const uint16_t n = ch->openChannels[i].load();
        switch (r.family) {
        case TLFamily::Dpr:
            TLCallSlot(TLDprBackend(), &TLDprRow::TLACCloseChannel, uint16_t(0), ch, n);
            break;
        case TLFamily::Osprey:
            TLCallSlot(TLOspreyBackend(), &TLOspreyRow::TLDCloseChannel, uint16_t(0), ch, n);
            break;
        case TLFamily::Quasar:
            TLCallSlot(TLQuasarBackend(), &TLQuasarRow::TLVCICloseChannel, uint16_t(0), ch);
            break;
        case TLFamily::SlaveLink:
            TLCallSlot(TLSlaveLinkBackend(), &TLSlaveLinkRow::TLFSCloseChannel, uint16_t(0), ch, n);
            break;
        default:
            break;
        }
    }
    ch->openChannelCount.store(0);
}

// No protocol may be running on the channel. The debugger is released first, while the buffers and
// the image still exist. Pointers and sizes are cleared together, so a repeated call frees nothing
// twice and a later prepare() makes the buffers anew.
void TLSlaveFreeChannel(TLChannelContext* ch) {
    if (!ch) return;
    GpdRunContext& r = ch->local.run;
    if (const TLLocalSlaveRow* row = TLLocalSlaveBackend(); row && row->GpdDebuggerRelease)
        row->GpdDebuggerRelease(&r);
    for (uint8_t** b : {&r.statics, &r.variant, &r.workingA, &r.workingB, &r.variantLock,
                        &r.workingLockA, &r.workingLockB, &r.globals, &r.stack}) {
        OSFree(*b);
        *b = nullptr;
    }
    r.working = nullptr;
    r.workingLock = nullptr;
    GpdDropImageCopy(&r, nullptr);
    release(static_cast<ImageHold*>(r.imageHold));
    r.imageHold = nullptr;
    r.image = nullptr;
    r.functionTable = nullptr;
    ch->local.comParamBytes = ch->local.globalBytes = ch->local.stackBytes = 0;
}

// Drops the cache's references; an image that a channel still holds lives on until the channel
// releases it.
void GpdCacheFreeAll() {
    LoadGuard guard(*TLProtocolLoadLock());
    while (GpdCacheEntry* e = g_cache) {
        g_cache = e->next;
        release(e->hold);
        OSFree(e->name);
        delete e;
    }
}

void TLSetSlaveThreadStartHook(void (*hook)(TLChannelContext* channel)) {
    g_startHook.store(hook);
}

void TLResetLocalSlaveState() {
    GpdCacheFreeAll();
    g_startHook.store(nullptr);
    g_handOver.store(nullptr);
}
