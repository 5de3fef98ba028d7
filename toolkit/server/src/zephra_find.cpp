/*
 * Loads the Zephra connect library at run time, polls it for its current devices and passes the
 * result to the device list. Start loads and publishes the library and then starts the passes. A
 * pass runs Search, which copies the library's entries, gives them back and merges the copy. The
 * application and keyfinder calls go to the library directly on the caller's thread. These paths
 * take their own shared reference through binding(), so a call in progress keeps the module open
 * even when Stop drops library_ meanwhile.
 */
#include "tkserver/zephra_find.h"

#include "outside/zephra_connect.h"
#include "tkcommon/tk_trace.h"
#include "tkserver/device_list.h"
#include "tkserver/device_podlink.h"
#include "tkserver/outside_library.h"

#include <cstddef>
#include <cstring>
#include <dlfcn.h>
#include <new>
#include <vector>

namespace tk {

// The library's entries are the device list's finder entries, byte for byte.
static_assert(sizeof(TkZphEntry) == sizeof(ZephraFinderEntry), "finder entries are 72 bytes");
// Equal size alone would not notice two swapped fields. Search copies entries with memcpy, so the
// fields the device list reads must sit at the same offsets in both types.
static_assert(offsetof(TkZphEntry, serialNumber) == offsetof(ZephraFinderEntry, serialNumber) &&
                  offsetof(TkZphEntry, logicalNumber) ==
                      offsetof(ZephraFinderEntry, logicalNumber) &&
                  offsetof(TkZphEntry, state) == offsetof(ZephraFinderEntry, state) &&
                  offsetof(TkZphEntry, address) == offsetof(ZephraFinderEntry, address) &&
                  sizeof(TkZphEntry::address) == sizeof(ZephraFinderEntry::address),
              "finder entries share their layout");

// The loaded library and its six exports; unloaded when the last user lets it go.
struct ZephraConnectLibrary {
    void* module = nullptr;
    decltype(&TkZphGetCurrentList) getCurrentList = nullptr;
    decltype(&TkZphFreeList) freeList = nullptr;
    decltype(&TkZphExecuteKeyfinder) executeKeyfinder = nullptr;
    decltype(&TkZphStartApplication) startApplication = nullptr;
    decltype(&TkZphStopApplication) stopApplication = nullptr;
    decltype(&TkZphSetNetMode) setNetMode = nullptr;

    // The function pointers are dead once the module is closed, so callers use them only while
    // they hold the shared pointer.
    ~ZephraConnectLibrary() {
        if (module) dlclose(module);
    }
};

namespace {

// F is deduced from the field, so the pointer type follows the library header. A missing export
// leaves null in the field and returns false.
template <class F> bool bind(void* module, const char* name, F& out) {
    out = reinterpret_cast<F>(dlsym(module, name));
    return out != nullptr;
}

// The library with all six exports, or nothing.
std::shared_ptr<ZephraConnectLibrary> loadLibrary() {
    void* module = TkLoadOutsideLibrary(CZephraConnectFind::kLibraryName);
    if (!module) return nullptr;
    auto lib = std::shared_ptr<ZephraConnectLibrary>(new (std::nothrow) ZephraConnectLibrary);
    // Nothing owns the module yet, so this path has to close it by hand.
    if (!lib) {
        dlclose(module);
        return nullptr;
    }
    // From here the destructor closes the module, which also covers the incomplete library dropped
    // below.
    lib->module = module;
    // The single & evaluates every lookup, while && would stop at the first missing export.
    const bool complete = bind(module, "TkZphGetCurrentList", lib->getCurrentList) &
                          bind(module, "TkZphFreeList", lib->freeList) &
                          bind(module, "TkZphExecuteKeyfinder", lib->executeKeyfinder) &
                          bind(module, "TkZphStartApplication", lib->startApplication) &
                          bind(module, "TkZphStopApplication", lib->stopApplication) &
                          bind(module, "TkZphSetNetMode", lib->setNetMode);
    return complete ? lib : nullptr;
}

} // namespace

CZephraConnectFind::CZephraConnectFind()
    : passes_("CZephraConnectFind", "ZphFind", "CZephraConnectFind::DoPerformSearch") {}

CZephraConnectFind::~CZephraConnectFind() {
    Stop();
}

std::shared_ptr<ZephraConnectLibrary> CZephraConnectFind::binding() const {
    return std::atomic_load(&library_);
}

bool CZephraConnectFind::IsLoaded() const {
    return binding() != nullptr;
}

void CZephraConnectFind::Start(uint32_t intervalMs) {
    // A repeated Start first ends the earlier passes and drops their library, before the interval
    // changes.
    Stop();
    interval_ = intervalMs;
    std::shared_ptr<ZephraConnectLibrary> lib = loadLibrary();
    if (!lib) return;
    // Published before the passes start, because Search returns at once when it finds no library.
    std::atomic_store(&library_, lib);
    passes_.Start("CZephraConnectFind::fnThread", interval_,
                  [this](int32_t key, int32_t repeat) { Search(key, repeat); });
}

void CZephraConnectFind::Stop() {
    passes_.Stop();
    // Drops just this object's reference. If another call still holds one, the unload happens when
    // that call returns.
    std::atomic_store(&library_, std::shared_ptr<ZephraConnectLibrary>());
}

int32_t CZephraConnectFind::RunApplication(int32_t serialNumber, bool start) {
    const std::shared_ptr<ZephraConnectLibrary> lib = binding();
    // Without a library the result is 1, whereas ExecuteKeyfinder answers 0 in that case.
    const int32_t result = !lib    ? 1
                           : start ? lib->startApplication(serialNumber)
                                   : lib->stopApplication(serialNumber);
    // The module handle is cut to its low 32 bits to fit the eight hex digits, and shows as 0
    // without a library.
    TkTrace(kTraceDebug3, "CZephraConnectFind::RunApplication(%ld,%d) (DLL:%08lX) returns %d",
            long(serialNumber), start ? 1 : 0,
            static_cast<unsigned long>(reinterpret_cast<uintptr_t>(lib ? lib->module : nullptr) &
                                       0xFFFFFFFFu),
            int(result));
    return result;
}

int32_t CZephraConnectFind::ExecuteKeyfinder(int32_t serialNumber) {
    const std::shared_ptr<ZephraConnectLibrary> lib = binding();
    return lib ? lib->executeKeyfinder(serialNumber) : 0;
}

int32_t CZephraConnectFind::Search(int32_t, int32_t) {
    const std::shared_ptr<ZephraConnectLibrary> lib = binding();
    CDeviceList* list = deviceList_;
    // A skipped pass leaves the device list untouched, unlike a pass that found nothing, which
    // reports an empty result.
    if (startInProgress_ != 0 || !lib || !list) return 0;
    TkZphEntry* entries = nullptr;
    int32_t count = 0;
    lib->getCurrentList(&entries, &count);
    if (!entries) {
        list->UpdateFromZphFind(nullptr, 0);
        return 0;
    }
    // Copied before the library gets its list back; an address is always terminated.
    std::vector<ZephraFinderEntry> copy(count > 0 ? size_t(count) : 0);
    // A negative count gives an empty copy, so the loop is skipped, but the list is still freed
    // and an empty result reported.
    for (size_t i = 0; i < copy.size(); ++i) {
        std::memcpy(&copy[i], &entries[i], sizeof(ZephraFinderEntry));
        copy[i].address[sizeof copy[i].address - 1] = '\0';
    }
    // Freed before the merge, which then works on the copy alone.
    lib->freeList(entries);
    list->UpdateFromZphFind(copy.data(), int32_t(copy.size()));
    return 0;
}

void CZephraConnectFind::DoPerformSearch(int32_t key, int32_t repeat) {
    passes_.Perform(key, repeat);
}

bool CZephraConnectFind::WaitFirstPass() {
    return passes_.WaitFirstPass();
}

void CZephraConnectFind::Refresh() {
    passes_.Refresh();
}

void CZephraConnectFind::PostponePass() {
    passes_.PostponePass();
}

} // namespace tk
