/*
 * Feeds a device list with the answers of multicast searches. CMulticast owns up to two threads:
 * passes_ calls updateVciTable at intervals and on request, and an optional watcher calls
 * watchForVci to pick up announcements. Both write to the list in deviceList_ and do nothing while
 * it is null. Start stops a running pair first, and the destructor calls Stop.
 */
#include "tkserver/multicast.h"

#include "multicast_search.h"

#include "server_context.h"

#include "podlink/podlink.h"
#include "tkcommon/c_api_call.h"
#include "tkcommon/tk_trace.h"
#include "tkserver/device_list.h"
#include "tkserver/device_podlink.h"

#include <memory>
#include <new>

namespace tk {
namespace {

constexpr int32_t kAnswerRoom = 100; // 42000 bytes
constexpr uint32_t kWatcherIntervalMs = 100;

int32_t traceFromLibrary(int32_t kind, const char* text, int32_t length, const char*, int32_t,
                         int32_t, const char*) {
    return CDevice_Podlink::PodlinkTrace(kind, text, length);
}

// Gives null instead of throwing when memory is short; both callers trace that and report 0
// devices.
std::unique_ptr<VciDeviceAnswer[]> answerBuffer() {
    return std::unique_ptr<VciDeviceAnswer[]>(new (std::nothrow) VciDeviceAnswer[kAnswerRoom]);
}

} // namespace

CMulticast::CMulticast() : passes_("CMulticast", "Multicast", "CMulticast::DoPerformMC") {}

CMulticast::~CMulticast() {
    Stop();
}

void CMulticast::SetMcBcMode(int32_t flags) {
    flags_ = flags;
    TkTrace(kTraceInformation, "CMulticast::SetMcBcMode %02X", unsigned(flags));
}

bool CMulticast::Start(uint32_t intervalMs, bool watcher) {
    vciMulticastSetFnTrace(traceFromLibrary);
    Stop();
    interval_ = intervalMs;
    if (!passes_.Start("CMulticast::fnThread", interval_,
                       [this](int32_t key, int32_t repeat) { updateVciTable(key, repeat); }))
        return false;
    if (watcher) {
        watcher_.reset(new (std::nothrow) CUserThread(
            fnThreadWatcher, "CMulticast::fnThreadWatcher", kWatcherIntervalMs, 0, 0));
        if (!watcher_ || !watcher_->ThreadStart(this, nullptr)) return false;
    }
    return true;
}

void CMulticast::Stop() {
    // The order matters: the thread is told to stop, calls still inside the gate finish, and only
    // then is the thread object destroyed.
    if (watcher_) watcher_->ThreadStop();
    gate_.WaitIdle();
    watcher_.reset();
    passes_.Stop();
}

bool CMulticast::WaitFirstPass() {
    return passes_.WaitFirstPass();
}

void CMulticast::Refresh() {
    passes_.Refresh();
}

void CMulticast::PostponePass() {
    passes_.PostponePass();
}

void CMulticast::DoPerformMC(int32_t key, int32_t repeat) {
    passes_.Perform(key, repeat);
}

int32_t CMulticast::updateVciTable(int32_t key, int32_t repeat) {
    CDeviceList* list = deviceList_;
    // Flags of 0 switch searching off, though the pass thread keeps running.
    if (flags_ == 0 || !list) return 0;
    std::unique_ptr<VciDeviceAnswer[]> buffer = answerBuffer();
    if (!buffer) {
        TkTrace(kTraceError, "CMulticast::updateVciTable: Can't allocate memory");
        return 0;
    }
    searchRunning_ = true;
    int32_t n = -1;
    // An exception must not leave this function, or searchRunning_ would stay true.
    try {
        n = vciMulticastSearch(key, repeat, buffer.get(), kAnswerRoom, nullptr, nullptr, flags_);
        // A single VCI may miss one request; it gets a second chance.
        if (key < kAllVcis && n == 0)
            n = vciMulticastSearch(key, repeat, buffer.get(), kAnswerRoom, nullptr, nullptr,
                                   flags_);
    } catch (...) {
        C_ApiCall call;
        call.OnException("CMulticast::updateVciTable catch exception from vciMulticastSearch");
        n = -1;
    }
    int32_t count = 0;
    // A result of 0 still reaches the list, with the last argument telling a search for one VCI
    // from a full one; a negative result leaves the list alone.
    if (n >= 0) count = list->UpdateFromMulticastList(buffer.get(), n, key, key != kAllVcis);
    searchRunning_ = false;
    return count;
}

int32_t CMulticast::watchForVci() {
    CDeviceList* list = deviceList_;
    if (!list) return 0;
    std::unique_ptr<VciDeviceAnswer[]> buffer = answerBuffer();
    if (!buffer) {
        TkTrace(kTraceError, "CMulticast::watchForVci: Can't allocate memory");
        return 0;
    }
    int32_t n = -1;
    try {
        // Announcements come on every way, whatever the search flags say.
        n = vciMulticastWait(kAllVcis, 1, buffer.get(), kAnswerRoom, nullptr, nullptr, kCastAll);
    } catch (...) {
        C_ApiCall call;
        call.OnException("CMulticast::watchForVci after search");
        n = -1;
    }
    // The last argument is true although the key is kAllVcis, unlike after a full search in
    // updateVciTable.
    if (n >= 0) list->UpdateFromMulticastList(buffer.get(), n, kAllVcis, true);
    return n < 0 ? 0 : n;
}

bool CMulticast::fnThreadWatcher(void* self, void*, int32_t reason) {
    // The exit call returns before self or its gate is touched.
    if (reason == kReasonExit) return true;
    auto* mc = static_cast<CMulticast*>(self);
    CWorkerGate::Call call(mc->gate_);
    if (reason == kReasonStart)
        setTraceModule();
    else if (reason == kReasonInterval)
        mc->watchForVci();
    return true;
}

} // namespace tk
