// The Quasar's outside power library: the loader thread that loads it once, the wait for it and
// the analog reads through it.
#include "legacydpr/quasar_device.h"

#include "quasar_internal.h"

#include "legacydrv/os_layer.h"
#include "legacydrv/os_outside_library.h"
#include "legacydrv/tl_trace.h"

#include "outside/io_power.h"

#include <atomic>
#include <mutex>

namespace {

// A background thread loads the power library, resolves one function from it and publishes the
// outcome through atomics, which the readers poll without a lock. The state is 1 until a result is
// in, then holds SI_OK or SI_QUASAR_NO_POWER. It is written after the function pointer, so a
// reader that sees SI_OK also finds the pointer set. The loader has to be started before a
// reading, or the wait runs to its timeout.
std::atomic<int> g_state{1};
std::atomic<GetAnalogValueFn> g_getAnalogValue{nullptr};
std::atomic<void (*)()> g_loaderHook{nullptr};
std::mutex g_loaderLock;
OSThread* g_loader = nullptr; // the last loader started (under g_loaderLock)

int loadPowerPicDll() {
    void* library = OSLoadOutsideLibrary(kQuasarPowerLibrary);
    if (!library) {
        TracePrintf("Cannot load DLL ioPower.DLL\n");
        return SI_QUASAR_NO_POWER;
    }
    auto fn = reinterpret_cast<GetAnalogValueFn>(OSOutsideLibrarySymbol(library, "GetAnalogValue"));
    if (!fn) {
        TracePrintf("Cannot load function GetAnalogValue() from DLL ioPower.DLL\n");
        OSFreeOutsideLibrary(library);
        return SI_QUASAR_NO_POWER;
    }
    // The library stays loaded for the process.
    g_getAnalogValue.store(fn);
    return SI_OK;
}

uint32_t dllThread(void*) {
    TracePrintf("Quasar DLL thread, load power PIC DLL\n");
    if (void (*hook)() = g_loaderHook.load()) hook();
    // A state other than 1 is a result already reached: a loader started again keeps it, failure
    // included, until a reset puts 1 back.
    if (g_state.load() == 1) g_state.store(loadPowerPicDll());
    TracePrintf(".. power PIC DLL status=%d\n", g_state.load());
    TracePrintf("Quasar DLL thread done\n");
    return 0;
}

} // namespace

void SIQuasarStartPowerLoader() {
    std::lock_guard<std::mutex> g(g_loaderLock);
    // One loader at a time: the one before has ended, or ends now.
    if (g_loader) OSTerminateThread(&g_loader);
    g_loader = OSCreateThread(dllThread, nullptr);
    if (!g_loader) {
        TracePrintf("Quasar DLL thread not started\n");
        // Only a state still at 1 becomes the failure, so waiters return at once instead of timing
        // out and an earlier result survives.
        int loading = 1;
        g_state.compare_exchange_strong(loading, SI_QUASAR_NO_POWER);
    }
}

void SIQuasarAwaitPowerLoader() {
    std::lock_guard<std::mutex> g(g_loaderLock);
    if (g_loader) OSTerminateThread(&g_loader);
}

int SIQuasarPowerState() {
    return g_state.load();
}

int SIQuasarWaitPicDll() {
    OSStopwatch watch;
    OSStopwatchStart(&watch);
    for (;;) {
        const int state = g_state.load();
        // A timeout leaves the state at 1, so a later call can still succeed once the loader is
        // done.
        if (state != 1) return state;
        if (OSStopwatchElapsed(&watch) >= SI_QUASAR_POWER_WAIT_MS) {
            TracePrintf("Timeout awaiting PIC DLL\n");
            return SI_QUASAR_NO_POWER;
        }
        OSSleep(SI_QUASAR_VOLTAGE_POLL_MS);
    }
}

SIStatus SIQuasarGetVoltage(uint16_t channel, uint16_t* millivolts) {
    uint16_t value = 0;
    if (millivolts) *millivolts = 0;
    const GetAnalogValueFn get = g_getAnalogValue.load();
    // Nothing waits here for the loader: callers run SIQuasarWaitPicDll first.
    if (!get || !millivolts) return SI_QUASAR_NO_POWER;
    OSStopwatch watch;
    OSStopwatchStart(&watch);
    int count = 0;
    int32_t last = 0;
    for (;;) {
        last = get(channel, &value);
        ++count;
        const uint32_t ms = OSStopwatchElapsed(&watch);
        // A zero code is retried until SI_QUASAR_VOLTAGE_MS. A nonzero code is an answer, even a
        // late one, unless it came from a first call slower than SI_QUASAR_FIRST_CALL_MS; that one
        // falls through to the error below.
        if (last && !(count == 1 && ms > SI_QUASAR_FIRST_CALL_MS)) {
            *millivolts = value;
            if (ms <= SI_QUASAR_VOLTAGE_MS)
                TracePrintf("SI_QUASAR:GetVoltage returns %d mV (nCount=%d,Last ReturnCode=%d,"
                            "Time=%ld ms)\n",
                            int(value), count, int(last), long(ms));
            else
                TracePrintf("SI_QUASAR:GetVoltage returns with timeout (but ok) %d mV (nCount=%d,"
                            "Last ReturnCode=%d,Time=%ld ms)\n",
                            int(value), count, int(last), long(ms));
            return SI_OK;
        }
        if (last || ms >= SI_QUASAR_VOLTAGE_MS) {
            TracePrintf("SI_QUASAR:GetVoltage returns with timeout error %d mV (nCount=%d,Last "
                        "ReturnCode=%d,Time=%ld ms)\n",
                        0, count, int(last), long(ms));
            return SI_QUASAR_NO_ANSWER;
        }
        OSSleep(SI_QUASAR_VOLTAGE_POLL_MS);
    }
}

void SIQuasarSetLoaderHook(void (*hook)()) {
    g_loaderHook.store(hook);
}

void SIQuasarResetPowerState() {
    // The loader ends first, or it could store its result over the fresh state.
    SIQuasarAwaitPowerLoader();
    g_state.store(1);
    g_getAnalogValue.store(nullptr);
    g_loaderHook.store(nullptr);
}
