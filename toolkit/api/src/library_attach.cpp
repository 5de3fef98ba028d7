#include "library_attach.h"

#include "api_frame.h"
#include "platform/clock.h"
#include "tkcommon/module_version.h"
#include "tkcommon/process_tools.h"
#include "tkcommon/tk_trace.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace tk {
namespace {

// Nothing here has a destructor of its own: at the process's end the exit handlers destroy the
// library's static objects before the loader calls its destructor (TkLibraryDetach).
std::atomic<const void*> g_module{nullptr};
std::atomic<int32_t> g_attachCount{0};
std::atomic<C_Mutex*> g_processLock{nullptr};
std::atomic<bool> g_processEnding{false};

void markProcessEnding() {
    g_processEnding = true;
}

} // namespace

void TkLibraryAttach(const void* module) {
    g_module = module;
    if (g_attachCount == 0 && !g_processLock) {
        char name[32];
        std::snprintf(name, sizeof name, "vxmgr_%lX",
                      static_cast<unsigned long>(uint32_t(plat::monoMs())));
        g_processLock = new (std::nothrow) C_Mutex(name, true);
        // A static's destructor, not atexit: the C library runs either when the library is let
        // go earlier, but ThreadSanitizer's runtime would keep an atexit function for the end,
        // when its code is gone.
        static const struct AtExit {
            ~AtExit() { markProcessEnding(); }
        } atExit;
        (void)atExit;
    }
    ++g_attachCount;
    TkApiSetModuleVersion(TkGetModuleVersionNumber(module));
    if (const auto setModule = TkTraceControl().setModule) setModule("vxmgr");
}

void TkLibraryDetach() {
    if (g_attachCount <= 0 || --g_attachCount != 0) return;
    // At the process's end the server was shut down by its exit handler already, and what the
    // lock would release on deletion may be gone: the process takes it along.
    if (g_processEnding) return;
    delete g_processLock.exchange(nullptr);
    TkEmergencyShutdown();
}

int32_t TkLibraryAttachCount() {
    return g_attachCount.load();
}

const void* TkLibraryModule() {
    return g_module.load();
}

C_Mutex* TkApiProcessLock() {
    return g_processLock.load();
}

} // namespace tk
