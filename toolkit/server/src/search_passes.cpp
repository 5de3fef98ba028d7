/*
 * Runs a search callback on one worker thread, so that timed, refreshed and requested passes
 * follow one another and do not overlap. Start stores the callback and fnThread calls it; the
 * other methods reach the thread through user events. Perform blocks until its pass is done or a
 * time limit is reached, while Refresh and PostponePass return at once.
 */
#include "tkserver/search_passes.h"

#include "multicast_search.h"

#include "server_context.h"

#include "platform/timed_wait.h"
#include "tkcommon/tk_trace.h"

#include <new>
#include <utility>

namespace tk {
namespace {

// Perform uses this limit twice, for the lock and for the pass, so a caller may wait up to 60
// seconds.
constexpr uint32_t kPerformWaitMs = 30000;
// 20 steps of 200 ms let WaitFirstPass wait about 4 seconds.
constexpr int32_t kFirstPassSteps = 20;
constexpr uint32_t kFirstPassStepMs = 200;

// User events: the first three are waited on by the thread.
enum : int32_t { kEventPerform = 0, kEventPostpone = 1, kEventRefresh = 2, kEventPerformDone = 3 };

} // namespace

CSearchPasses::CSearchPasses(const char* mutexName, const char* label, const char* requester)
    : mutex_(mutexName, true), label_(label), requester_(requester) {}

CSearchPasses::~CSearchPasses() {
    Stop();
}

bool CSearchPasses::Start(const char* threadName, uint32_t intervalMs, Pass pass) {
    Stop();
    pass_ = std::move(pass);
    thread_.reset(new (std::nothrow) CUserThread(fnThread, threadName, intervalMs, 6, 3));
    if (thread_ && thread_->ThreadStart(this, nullptr)) return true;
    thread_.reset();
    return false;
}

void CSearchPasses::Stop() {
    // The thread object may go only after the gate is idle, because fnThread still uses thread_ to
    // report a finished pass.
    if (thread_) thread_->ThreadStop();
    gate_.WaitIdle();
    thread_.reset();
    firstPassDone_ = false;
}

void CSearchPasses::Perform(int32_t key, int32_t repeat) {
    // The lock lets one caller at a time use the request fields and the done event.
    if (!mutex_.Lock(kPerformWaitMs, requester_.c_str())) return;
    requestedKey_ = key;
    requestedRepeat_ = repeat;
    if (thread_) {
        // Reset before the request is set: a done event left by a pass that outlasted its caller's
        // wait would otherwise end this wait at once.
        thread_->ResetUserEvent(kEventPerformDone);
        thread_->SetUserEvent(kEventPerform);
        thread_->WaitUserEvent(kEventPerformDone, kPerformWaitMs);
    }
    mutex_.UnLock();
    TkTrace(kTraceDebug5, "%s Perform Exit", label_.c_str());
}

bool CSearchPasses::WaitFirstPass() {
    for (int32_t i = 0; i < kFirstPassSteps && !firstPassDone_; ++i)
        plat::pauseMs(kFirstPassStepMs);
    return firstPassDone_;
}

void CSearchPasses::Refresh() {
    if (!thread_) return;
    // Makes a later WaitFirstPass wait for a new pass.
    firstPassDone_ = false;
    thread_->SetUserEvent(kEventRefresh);
}

void CSearchPasses::PostponePass() {
    if (thread_) thread_->SetUserEvent(kEventPostpone);
}

bool CSearchPasses::fnThread(void* self, void*, int32_t reason) {
    if (reason == kReasonExit) return true;
    auto* passes = static_cast<CSearchPasses*>(self);
    CWorkerGate::Call call(passes->gate_);
    switch (reason) {
    case kReasonStart:
        setTraceModule();
        passes->pass_(kAllVcis, 1);
        passes->firstPassDone_ = true;
        break;
    case kReasonInterval:
    case kEventRefresh:
        passes->pass_(kAllVcis, 1);
        passes->firstPassDone_ = true;
        break;
    case kEventPerform: {
        // Copied first, since a caller whose wait ran out frees the lock and the next one may
        // overwrite the fields during this pass.
        const int32_t key = passes->requestedKey_, repeat = passes->requestedRepeat_;
        TkTrace(kTraceDebug4, "%s Thread receive perform (Device:%d,Repeat:%d)",
                passes->label_.c_str(), int(key), int(repeat));
        passes->pass_(key, repeat);
        TkTrace(kTraceDebug4, "%s Thread receive perform executed", passes->label_.c_str());
        if (passes->thread_) passes->thread_->SetUserEvent(kEventPerformDone);
        break;
    }
    // kEventPostpone ends up here: it wakes the thread but starts no pass.
    default:
        break;
    }
    return true;
}

} // namespace tk
