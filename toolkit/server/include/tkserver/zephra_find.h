// The finder of Zephra VCIs (serial numbers 400000 to 499999) through the outside Zephra
// connect library "TkLoadZephraConnect.so" from the toolkit's folder: a worker thread polls the
// library's list and feeds it into the device list, which keeps one network VCI per Zephra VCI.
// The finder also offers the library's per-VCI operations: starting and stopping a VCI's
// command server on connect and disconnect, and the key finder.
//
// Without the library, or with one that lacks any of its six exports, the finder stays idle.
// The library's calls are made without a lock of the toolkit; a caller keeps the binding it
// calls through alive, so Stop never unloads the library under a running call.
#pragma once
#include "tkserver/search_passes.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace tk {

class CDeviceList;
struct ZephraConnectLibrary;

class CZephraConnectFind {
  public:
    CZephraConnectFind();
    virtual ~CZephraConnectFind();
    CZephraConnectFind(const CZephraConnectFind&) = delete;
    CZephraConnectFind& operator=(const CZephraConnectFind&) = delete;

    void SetDeviceList(CDeviceList* list) { deviceList_ = list; }
    // Loads the library and starts the thread with the interval (ms); one pass at once.
    void Start(uint32_t intervalMs);
    // Stops the thread and unloads the library.
    void Stop();
    // 1 without a loaded library; else the library's start or stop result for the VCI.
    int32_t RunApplication(int32_t serialNumber, bool start);
    // 0 without a loaded library; else the key finder's reply code.
    int32_t ExecuteKeyfinder(int32_t serialNumber);
    // One pass on the calling thread; 0.
    int32_t Search(int32_t key, int32_t repeat);

    // The synchronisation of the discovery thread, the same here; the server calls none.
    void DoPerformSearch(int32_t key, int32_t repeat);
    bool WaitFirstPass();
    void Refresh();
    void PostponePass();

    // Set by the server's device connection while it starts a Zephra VCI's command server: a
    // pass then does nothing.
    void SetStartInProgress(bool on) { startInProgress_ = on ? 1 : 0; }
    bool IsStartInProgress() const { return startInProgress_ != 0; }
    bool IsLoaded() const;
    bool IsFirstPassDone() const { return passes_.IsFirstPassDone(); }

    static constexpr const char* kLibraryName = "TkLoadZephraConnect.DLL";

  private:
    std::shared_ptr<ZephraConnectLibrary> binding() const;

    CDeviceList* deviceList_ = nullptr;
    CSearchPasses passes_;
    uint32_t interval_ = 15000;
    std::atomic<int32_t> startInProgress_{0};
    std::shared_ptr<ZephraConnectLibrary> library_; // read and replaced atomically
};

} // namespace tk
