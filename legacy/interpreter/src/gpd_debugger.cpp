/*
 * Keeps the breakpoints of a run context and links the context to an outside panel library. A
 * breakpoint arrives as text, is parsed to a line and file, resolved through the image's debug
 * tables to a code offset, and patched as an opcode byte into the context's own image copy.
 * debugLock guards the breakpoint list. While inRun is set, changes are only marked on the
 * breakpoint and announced through debugPending; the running thread carries them out in
 * GpdDebuggerSync or GpdDebuggerRunEnd. A hit calls the panel with the lock released, because the
 * panel may call back into the set and clear functions.
 */
#include "gpdinterp/gpd_debugger.h"
#include "gpdinterp/gpd_settings.h"

#include "legacydrv/os_outside_library.h"
#include "legacydrv/tl_trace.h"

#include "platform/clock.h"

#include "gpd_debug_tables.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <strings.h>

using gpddbg::DebugTables;

namespace {

using Guard = std::lock_guard<OSLock>;

// What the panel is handed: it calls them with the context as a plain pointer.
int16_t panelSet(void* context, const char* text) {
    return TLSetBreakpoint(static_cast<GpdRunContext*>(context), text);
}
void panelClear(void* context, const char* text) {
    TLClearBreakpoint(static_cast<GpdRunContext*>(context), text);
}

template <class F> bool resolve(void* library, const char* name, F& to) {
    to = reinterpret_cast<F>(OSOutsideLibrarySymbol(library, name));
    return to != nullptr;
}

// The patches go only into the context's own copy of its image.
uint8_t* patchable(GpdRunContext* c) {
    // Null while the context still uses the image it was given. patch then does nothing, and
    // GpdDebuggerRunBegin tries again once the copy is in place.
    return c->imageCopy && c->image == c->imageCopy ? c->imageCopy : nullptr;
}

// Another breakpoint patched at the same code, whose saved byte is the real one.
const GpdBreakpoint* patchedAt(const GpdRunContext* c, uint32_t at, const GpdBreakpoint* not_) {
    for (const GpdBreakpoint* b = c->breakpoints; b; b = b->next)
        if (b != not_ && b->patched && b->patchAt == at) return b;
    return nullptr;
}

void patch(GpdRunContext* c, GpdBreakpoint* b) {
    uint8_t* image = patchable(c);
    // The patched test makes a second call harmless, which GpdDebuggerRunBegin relies on when it
    // patches the whole list after the pending changes.
    if (!image || !b->resolved || b->patched || b->patchAt >= c->imageSize) return;
    const GpdBreakpoint* other = patchedAt(c, b->patchAt, b);
    b->saved = other ? other->saved : image[b->patchAt];
    image[b->patchAt] = GPD_BREAKPOINT_OPCODE;
    b->patched = 1;
}

void unpatch(GpdRunContext* c, GpdBreakpoint* b) {
    if (!b->patched) return;
    b->patched = 0;
    uint8_t* image = patchable(c);
    // The original byte goes back only when no other patched breakpoint sits at this offset; until
    // then the opcode must stay for the other one.
    if (image && !patchedAt(c, b->patchAt, b)) image[b->patchAt] = b->saved;
}

void unlinkAndFree(GpdRunContext* c, GpdBreakpoint* b) {
    // Walks the links rather than the nodes, so the head of the list needs no case of its own.
    for (GpdBreakpoint** at = &c->breakpoints; *at; at = &(*at)->next) {
        if (*at != b) continue;
        *at = b->next;
        break;
    }
    OSFree(b->text);
    delete b;
}

// The panel's changes made while a run was in progress, applied by the running thread.
void applyPending(GpdRunContext* c) {
    GpdBreakpoint* b = c->breakpoints;
    while (b) {
        // Taken first, because a removal deletes b.
        GpdBreakpoint* next = b->next;
        if (b->pending == GPD_BREAKPOINT_PATCH) {
            b->pending = 0;
            patch(c, b);
        } else if (b->pending == GPD_BREAKPOINT_REMOVE) {
            unpatch(c, b);
            unlinkAndFree(c, b);
        }
        b = next;
    }
    // Callers hold debugLock, as do the functions that mark changes, so no mark can slip in
    // between the walk and this reset.
    c->debugPending.store(0, std::memory_order_relaxed);
}

// "12/Proto\Main.c": the line, and the file (lower case, in place) when one follows.
void parse(GpdBreakpoint* b) {
    char* p = b->text;
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    uint32_t line = 0;
    while (std::isdigit(static_cast<unsigned char>(*p)))
        line = line * 10 + uint32_t(*p++ - '0');
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    b->line = line;
    b->file = nullptr;
    // A bare "12" or "12/" leaves file null, and resolveLocked then uses the context's default
    // source file.
    if (p[0] == '/' && p[1]) {
        b->file = ++p;
        for (; *p; ++p)
            *p = char(std::tolower(static_cast<unsigned char>(*p)));
    }
}

// The combined line of `wanted` in `file`, on full names or on base names.
bool combinedLine(const DebugTables& t, const char* file, uint32_t wanted, bool baseNames,
                  uint32_t* combined) {
    // Lines count from 1. Zero would pass the range test below and give the line before the file's
    // first.
    if (wanted == 0) return false;
    const char* want = baseNames ? GpdBaseName(file) : file;
    uint32_t counted = 0;
    for (uint32_t i = 0; i < t.files.count; ++i) {
        const char* name = baseNames ? GpdBaseName(t.fileName(i)) : t.fileName(i);
        if (strcasecmp(name, want) != 0) continue;
        const uint32_t lines = t.fileLines(i);
        if (wanted - counted <= lines) {
            *combined = t.fileFirst(i) + (wanted - counted - 1);
            return true;
        }
        counted += lines;
    }
    return false;
}

bool resolveLocked(GpdRunContext* c, GpdBreakpoint* b) {
    const DebugTables t(c->image, c->imageSize);
    const char* file = b->file ? b->file : (c->defaultSourceFile ? c->defaultSourceFile : "");
    uint32_t combined = 0;
    // Full names go first, so an exact path wins over a file of the same base name in another
    // directory.
    if (!combinedLine(t, file, b->line, false, &combined) &&
        !combinedLine(t, file, b->line, true, &combined)) {
        TracePrintf("Breakpoint filename %s not registered! Registered files:\n", file);
        for (uint32_t i = 0; i < t.files.count; ++i)
            TracePrintf("%s\n", t.fileName(i));
        return false;
    }
    TracePrintf("TL SetBreakpoint %s, combinedsrcline=%u\n", b->text, unsigned(combined));
    for (uint32_t i = 0; i < t.lines.count; ++i) {
        // Takes the first entry at or after the wanted line, so a line without code moves on to a
        // later one: with entries for 10, 14 and 20, a breakpoint on 12 lands on 14.
        if (t.lineOf(i) < combined) continue;
        const uint32_t at = t.codeBase + t.codeOf(i);
        // The offset must lie behind the header and inside the image, since patch writes a byte
        // there.
        if (at < GPD_HEADER_BYTES || at >= c->imageSize) return false;
        b->patchAt = at;
        b->resolved = 1;
        return true;
    }
    return false;
}

// Resolved, the patch is made at once, or left to the running interpreter.
uint16_t resolveAndPatch(GpdRunContext* c, GpdBreakpoint* b) {
    if (!resolveLocked(c, b)) return 0;
    // The interpreter fetches code without the lock, so during a run the byte is changed by its
    // own thread. The flag can be relaxed because the list it announces is read under debugLock.
    if (c->inRun) {
        b->pending = GPD_BREAKPOINT_PATCH;
        c->debugPending.store(1, std::memory_order_relaxed);
    } else {
        patch(c, b);
    }
    return 1;
}

// Takes the panel out of the context (the record stays with it when `keepRecord`).
GpdPanelRecord* detachPanel(GpdRunContext* c, bool keepRecord) {
    // With the function pointers cleared, a later hit or state trace finds nothing to call. The
    // record itself is left for GpdDebuggerFree when keepRecord is set.
    Guard g(c->debugLock);
    GpdPanelRecord* record = c->panel;
    if (!keepRecord) c->panel = nullptr;
    c->panelOpen = 0;
    c->breakpointFn = nullptr;
    c->stateTraceFn = nullptr;
    return record;
}

// The caller holds debugLock and no run is in progress. Each pass restores the byte before the
// record that saved it is freed.
void clearAllLocked(GpdRunContext* c) {
    while (GpdBreakpoint* b = c->breakpoints) {
        unpatch(c, b);
        unlinkAndFree(c, b);
    }
    c->debugPending.store(0, std::memory_order_relaxed);
}

} // namespace

uint16_t GpdDebuggerOpen(GpdRunContext* c) {
    if (!c) return 0;
    if (c->panelOpen) return 1;
    auto* record = OSNew<GpdPanelRecord>();
    if (!record) return 0;
    // Stored before the library is tried, so the state names and their count are set even when no
    // panel can be loaded.
    const DebugTables t(c->image, c->imageSize);
    c->debugBlock = t.block;
    c->stateNames = t.states.at;
    c->stateCount = t.states.count;
    record->library = OSLoadOutsideLibrary("Lantern.DLL");
    if (record->library) TracePrintf("GI Debugger DLL loaded\n");
    // The panel is used only when all four entry points are found; otherwise the library and the
    // record are released and the context stays without a panel.
    if (!record->library || !resolve(record->library, "ControlPanelOpen", record->open) ||
        !resolve(record->library, "ControlPanelBreakpoint", record->breakpoint) ||
        !resolve(record->library, "ControlPanelStateTrace", record->stateTrace) ||
        !resolve(record->library, "ControlPanelClose", record->close)) {
        if (record->library) OSFreeOutsideLibrary(record->library);
        delete record;
        return 0;
    }
    std::strncpy(record->title, GpdProtocolName(c), GPD_PANEL_TITLE_MAX);
    TracePrintf("GI Open debugger dialog\n");
    record->handle = record->open(record->title, c, reinterpret_cast<void*>(&panelSet),
                                  reinterpret_cast<void*>(&panelClear));
    // Locked only after the open call has returned, so a breakpoint that the panel sets while
    // opening does not wait on a lock held here.
    Guard g(c->debugLock);
    c->panel = record;
    c->breakpointFn = record->breakpoint;
    c->breakpointHandle = record->handle;
    c->stateTraceFn = record->stateTrace;
    c->stateTraceHandle = record->handle;
    c->panelOpen = 1;
    return 1;
}

void TLDebuggerCloseDLL(GpdRunContext* c) {
    if (!c) return;
    TracePrintf("TLDebuggerCloseDLL\n");
    // The record is kept because it holds the library handle, which GpdDebuggerFree still needs to
    // unload the library.
    GpdPanelRecord* record = detachPanel(c, true);
    // Outside the lock: the panel's thread may be inside a set or clear that waits for it.
    if (record && record->close) record->close(record->handle);
    GpdClearBreakpoints(c);
}

void GpdDebuggerFree(GpdRunContext* c) {
    if (!c) return;
    // Takes the record out of the context under the lock, so a second call finds none. The panel's
    // close function is not called here; TLDebuggerCloseDLL does that and has to come first.
    GpdPanelRecord* record = detachPanel(c, false);
    if (!record) return;
    if (record->library) OSFreeOutsideLibrary(record->library);
    delete record;
}

int16_t TLSetBreakpoint(GpdRunContext* c, const char* text) {
    if (!c || !text) return 0;
    TracePrintf("TLSetBreakpoint %s\n", text);
    auto* b = OSNew<GpdBreakpoint>();
    char* copy = b ? OSStrDup(text) : nullptr;
    if (!copy) {
        delete b;
        return 0;
    }
    b->text = copy;
    parse(b);
    Guard g(c->debugLock);
    b->next = c->breakpoints;
    c->breakpoints = b;
    // Without an image, or when the line cannot be resolved, the result is 0 but the breakpoint
    // stays in the list, and GpdDebuggerRunBegin tries to resolve it again.
    if (!c->image) return 0;
    return resolveAndPatch(c, b);
}

uint16_t GpdResolveBreakpoint(GpdRunContext* c, GpdBreakpoint* b) {
    if (!c || !b) return 0;
    Guard g(c->debugLock);
    return resolveAndPatch(c, b);
}

void TLClearBreakpoint(GpdRunContext* c, const char* text) {
    if (!c || !text) return;
    TracePrintf("TL Clear breakpoint %s\n", text);
    Guard g(c->debugLock);
    for (GpdBreakpoint* b = c->breakpoints; b; b = b->next) {
        // One already marked for removal is passed over, so with two breakpoints of the same text
        // a second clear reaches the second one. Case is ignored because parse lowers the file
        // part of the stored text.
        if (b->pending == GPD_BREAKPOINT_REMOVE || strcasecmp(b->text, text) != 0) continue;
        if (c->inRun) {
            b->pending = GPD_BREAKPOINT_REMOVE;
            c->debugPending.store(1, std::memory_order_relaxed);
        } else {
            unpatch(c, b);
            unlinkAndFree(c, b);
        }
        return;
    }
}

void GpdClearBreakpoints(GpdRunContext* c) {
    if (!c) return;
    Guard g(c->debugLock);
    if (!c->inRun) {
        clearAllLocked(c);
        return;
    }
    // Overwrites a patch that is still pending, so a breakpoint set and cleared within one run is
    // never written to the image for it.
    for (GpdBreakpoint* b = c->breakpoints; b; b = b->next)
        b->pending = GPD_BREAKPOINT_REMOVE;
    c->debugPending.store(c->breakpoints ? 1 : 0, std::memory_order_relaxed);
}

void GpdDebuggerRunBegin(GpdRunContext* c) {
    if (!c) return;
    Guard g(c->debugLock);
    // The copy comes first because patch refuses any other image, and the default source file must
    // be known before breakpoints are resolved. inRun is set last under the same lock, so changes
    // made from then on are left pending.
    GpdUseImageCopy(c);
    c->defaultSourceFile = GpdMainSourceFile(c);
    applyPending(c);
    for (GpdBreakpoint* b = c->breakpoints; b; b = b->next) {
        if (!b->resolved) resolveLocked(c, b);
        patch(c, b);
    }
    c->inRun = 1;
}

void GpdDebuggerRunEnd(GpdRunContext* c) {
    if (!c) return;
    Guard g(c->debugLock);
    // The last marks are applied before inRun falls, all under one lock, so none is left behind
    // between the two steps.
    applyPending(c);
    c->inRun = 0;
}

void GpdDebuggerSync(GpdRunContext* c) {
    // Read without the lock to stay cheap in the interpreter's cycle. A mark missed here is picked
    // up by a later call or at the end of the run.
    if (!c || !c->debugPending.load(std::memory_order_relaxed)) return;
    Guard g(c->debugLock);
    applyPending(c);
}

bool GpdBreakpointHit(GpdRunContext* c, uint32_t codeOffset, uint8_t* saved) {
    if (!c) return false;
    GpdBreakpointFn fn = nullptr;
    void* handle = nullptr;
    char* text = nullptr;
    bool found = false;
    {
        Guard g(c->debugLock);
        for (const GpdBreakpoint* b = c->breakpoints; b; b = b->next) {
            if (!b->patched || b->patchAt != codeOffset) continue;
            TracePrintf("TL Breakpoint line=%u\n", unsigned(b->line));
            if (saved) *saved = b->saved;
            fn = c->breakpointFn;
            handle = c->breakpointHandle;
            // Text, function and handle are copied under the lock, because the breakpoint may be
            // freed as soon as the lock is released.
            if (fn) text = OSStrDup(b->text);
            found = true;
            break;
        }
    }
    if (!found) {
        if (GpdErrorPromptFlag()) Prompt("Help, breakpoint data not found\n");
        return false;
    }
    // Outside the lock: the panel may set and clear breakpoints while it holds the protocol.
    if (fn && text) fn(handle, text);
    OSFree(text);
    return true;
}

void DebuggerStateTrace(GpdRunContext* c, uint16_t state) {
    if (!c || (!c->panel && !c->stateTraceFn)) return;
    TracePrintf("DebuggerStateTrace state=%u; lng=%u\n", unsigned(state), unsigned(c->stateCount));
    // The state is tested against the count stored in the context here, and below against the
    // table read from the current image, where a failure gives an empty name.
    if (state >= c->stateCount || !c->stateTraceFn) return;
    const DebugTables t(c->image, c->imageSize);
    const char* name = state < t.states.count ? t.stateName(state) : "";
    c->stateTraceFn(c->stateTraceHandle, name, uint32_t(plat::monoMs()));
}

void GpdSetBreakpointFunction(GpdRunContext* c, GpdBreakpointFn function, void* handle) {
    if (!c) return;
    Guard g(c->debugLock);
    c->breakpointFn = function;
    c->breakpointHandle = handle;
}

void GpdSetStateTraceFunction(GpdRunContext* c, GpdStateTraceFn function, void* handle) {
    if (!c) return;
    c->stateTraceFn = function;
    c->stateTraceHandle = handle;
}
