/*
 * Binds Glider.DLL at run time and drives its progress dialog through four resolved entry points.
 * The first open loads the library; an open while a dialog is up resets that dialog instead.
 * Progress and close calls do nothing without a dialog. Unloading closes the dialog, frees the
 * library and drops the binding, so the next open loads it afresh. The public entry points take
 * the lock, and the helpers expect it to be held.
 */
#include "legacydrv/tl_glider.h"

#include "legacydrv/os_layer.h"
#include "legacydrv/os_outside_library.h"
#include "legacydrv/tl_trace.h"

#include "tl_reset_parts.h"

#include "outside/glider.h"

#include <cstring>
#include <mutex>

namespace {

struct GliderBinding {
    void* library = nullptr;
    GliderOpenFn open = nullptr;
    GliderResetFn reset = nullptr;
    GliderProgressFn progress = nullptr;
    GliderCloseFn close = nullptr;
    GliderDialog dialog = nullptr;
    char title[kGliderTextMax + 1] = "";
    char text[kGliderTextMax + 1] = "";
};

// One binding per process, used by one thread at a time (the firmware loader); the lock keeps
// a stray second caller from tearing it.
std::mutex g_lock;
GliderBinding* g_binding = nullptr;

template <class F> bool resolve(void* library, const char* name, F& to) {
    to = reinterpret_cast<F>(OSOutsideLibrarySymbol(library, name));
    return to != nullptr;
}

// g_binding is set once all four symbols are resolved. A failed load leaves it null, so the next
// open tries again.
GliderBinding* bind() {
    if (g_binding) return g_binding;
    auto* b = new (std::nothrow) GliderBinding;
    if (!b) return nullptr;
    b->library = OSLoadOutsideLibrary("Glider.DLL");
    if (!b->library || !resolve(b->library, "GliderOpen", b->open) ||
        !resolve(b->library, "GliderReset", b->reset) ||
        !resolve(b->library, "GliderProgress", b->progress) ||
        !resolve(b->library, "GliderClose", b->close)) {
        OSFreeOutsideLibrary(b->library);
        delete b;
        return nullptr;
    }
    g_binding = b;
    return b;
}

// A null source keeps the previous text. strncpy does not terminate a source of kGliderTextMax
// bytes or more, hence the explicit end.
void copyText(char* to, const char* from) {
    if (!from) return;
    std::strncpy(to, from, kGliderTextMax);
    to[kGliderTextMax] = '\0';
}

void closeDialog(GliderBinding* b) {
    if (!b || !b->dialog) return;
    TracePrintf("Glider close\n");
    b->close(b->dialog);
    b->dialog = nullptr;
}

void unload() {
    GliderBinding* b = g_binding;
    if (!b) return;
    TracePrintf("Glider terminate\n");
    // The close function lies in the library, so the dialog must go before the library is freed.
    if (b->dialog) {
        closeDialog(b);
        OSSleep(500);
    }
    TracePrintf("Free Glider lib\n");
    OSFreeOutsideLibrary(b->library);
    delete b;
    g_binding = nullptr;
    TracePrintf(".. OK\n");
}

} // namespace

int GliderOpenDialog(const char* title, const char* text) {
    TracePrintf("Glider open\n");
    std::lock_guard<std::mutex> g(g_lock);
    GliderBinding* b = bind();
    if (!b) return 0;
    copyText(b->title, title);
    copyText(b->text, text);
    if (b->dialog)
        b->reset(b->dialog, b->title, b->text);
    else
        b->dialog = b->open(b->title, b->text);
    return 1;
}

void GliderSetProgress(uint16_t value) {
    std::lock_guard<std::mutex> g(g_lock);
    if (g_binding && g_binding->dialog) g_binding->progress(g_binding->dialog, value);
}

void GliderCloseDialog() {
    std::lock_guard<std::mutex> g(g_lock);
    closeDialog(g_binding);
}

void GliderUnload() {
    std::lock_guard<std::mutex> g(g_lock);
    unload();
}

void TLResetGliderState() {
    GliderUnload();
}
