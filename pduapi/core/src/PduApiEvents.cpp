// The system event queue, the callback queue and the callback thread of the API object.
#include <chrono>
#include <thread>

#include <platform/clock.h>

#include "pducore/EventQueueOwner.h"
#include "pducore/Logger.h"
#include "pducore/NameTables.h"
#include "pducore/PduApi.h"
#include "pducore/Records.h"

namespace pdu {

// Holds are counted per thread, so nested holders on one thread share a single entry. The first
// one appends it with a count of 1 and no wake-up recorded; later ones only raise the count.
CPduApi::CHeldCallbackWake::CHeldCallbackWake() {
    CPduApi& api = CPduApi::instance();
    const std::thread::id self = std::this_thread::get_id();
    std::lock_guard<std::mutex> g(api.wakeHoldsLock_);
    for (WakeHold& h : api.wakeHolds_)
        if (h.thread == self) {
            ++h.holds;
            return;
        }
    api.wakeHolds_.push_back({self, 1, false});
}

// Only the outermost holder on a thread releases the wake-up. With two nested holders and three
// pushes between them, the inner one takes the count from 2 to 1 and returns; the outer one
// reaches 0, removes the entry and sets wake_ once for all three.
CPduApi::CHeldCallbackWake::~CHeldCallbackWake() {
    CPduApi& api = CPduApi::instance();
    const std::thread::id self = std::this_thread::get_id();
    bool wake = false;
    {
        std::lock_guard<std::mutex> g(api.wakeHoldsLock_);
        for (auto it = api.wakeHolds_.begin(); it != api.wakeHolds_.end(); ++it) {
            if (it->thread != self) continue;
            if (--it->holds > 0) return;
            wake = it->held;
            api.wakeHolds_.erase(it);
            break;
        }
    }
    // The flag was copied before the entry was erased, and the event is set after wakeHoldsLock_
    // is released, so the woken thread cannot run into that lock here.
    if (wake) api.wake_.set();
}

// Queues a callback for callbackThread() and wakes it, or leaves the wake-up to the
// CHeldCallbackWake of the calling thread. The application function is not run here.
void CPduApi::pushCallback(CALLBACKFNC fn, uint32_t level, T_PDU_EVT_DATA event, uint32_t hMod,
                           uint32_t hCll, void* cllTag) {
    CLogger& log = CLogger::getInstance();
    // Without a function of its own the event goes to the system callback, and the level changes
    // with it; the handles still name the origin. If there is no system callback either, the
    // notification is dropped with a warning.
    if (!fn) {
        fn = systemCallback_;
        level = kCallbackSystem;
    }
    if (!fn) {
        log.log(kLevelWarning, "Callback function is NULL, callback was not queued for CLL=0x%x",
                hCll);
        return;
    }
    auto* cb = new CCallback(fn, level, event, hMod, hCll, cllTag, apiTag_);
    log.log(kLevelDebug,
            "trying to push callback: callbackQueue for CLL=0x%x contains %d callback(s)", hCll,
            int(callbacks_.size()));
    // On kQueueOk the queue keeps the object and callbackThread() deletes it after the call. On
    // any other result it still belongs to this method.
    if (callbacks_.push(cb) != kQueueOk) delete cb;
    log.log(kLevelDebug, "Callback pushed: callbackQueue for CLL=0x%x contains %d callback(s)",
            hCll, int(callbacks_.size()));
    bool holding = false;
    {
        const std::thread::id self = std::this_thread::get_id();
        std::lock_guard<std::mutex> g(wakeHoldsLock_);
        for (WakeHold& h : wakeHolds_)
            if (h.thread == self) {
                // The entry remembers that something was pushed, and the destructor of the
                // outermost holder turns that into the real wake-up.
                h.held = true;
                holding = true;
                break;
            }
    }
    if (!holding) wake_.set();
}

// The temporary CCallback carries just the two handles and serves as the pattern for the removal.
// A callback already taken from the queue is not reached by this; PDUDestroyComLogicalLink keeps
// such a one apart by holding the callback lock.
void CPduApi::cleanLinkCallbacks(uint32_t hMod, uint32_t hCll) {
    if (callbacks_.removeMatching(CCallback(hMod, hCll)) == kQueueOk)
        CLogger::getInstance().log(kLevelDebug, "Clean event callback queue for link 0x%02X", hCll);
}

// A system event belongs to no module or link, hence the undefined handles. With no system
// callback registered, pushCallback() logs a warning and queues nothing.
void CPduApi::notifySystemEvent(T_PDU_EVT_DATA event) {
    pushCallback(systemCallback_, kCallbackSystem, event, PDU_HANDLE_UNDEF, PDU_HANDLE_UNDEF,
                 nullptr);
}

// The texts are matched by position: oldest item discarded, new item discarded, unknown error,
// success. Of the three tables only the one for links has a success text.
const EventQueueLines kSystemEventLines = {
    "system event item queue full; oldest event item was discarded (Result=0x%02X)",
    "system event item queue full; new event item was discarded (Result=0x%02X)",
    "queuing of system event item failed with unknown error (Result=0x%02X)", nullptr};
const EventQueueLines kModuleEventLines = {
    "module event item queue full; oldest event item was discarded (Result=0x%02X)",
    "module event item queue full; new event item was discarded (Result=0x%02X)",
    "queuing of module event item failed with unknown error (Result=0x%02X)", nullptr};
const EventQueueLines kLinkEventLines = {
    "cll event item queue full; oldest event item was discarded (Result=0x%02X)",
    "cll event item queue full; new event item was discarded (Result=0x%02X)",
    "queuing of cll event item failed with unknown error (Result=0x%02X)",
    "Event item was successfully queued, callback was triggered!"};

bool CPduApi::putSystemEvent(CEvent* event) {
    return putEventItem(&systemEvents_, event, kSystemEventLines, 0,
                        [this](T_PDU_EVT_DATA e) { notifySystemEvent(e); });
}

T_PDU_ERROR CPduApi::getSystemEvent(PDU_EVENT_ITEM** out) {
    CEvent* event = nullptr;
    if (systemEvents_.pop(&event) != kQueueOk || !event) return PDU_ERR_EVENT_QUEUE_EMPTY;
    const PDU_EVENT_ITEM* item = event->item();
    // The caller gets a copy made by copyRecordT, because the event is deleted right afterwards.
    // The event is used up whatever the result of the copy.
    const T_PDU_ERROR r = item ? copyRecordT(item->ItemType, item, out) : PDU_ERR_FCT_FAILED;
    delete event;
    return r;
}

// An id of 0 stands for no running thread. PDUDestruct relies on this test to refuse a call made
// from inside a callback.
bool CPduApi::isCallbackThread() const {
    return threadId_ != 0 && threadId_ == currentThreadId();
}

// threadState_ is 0 while running, 1 once a stop is requested and 2 when ended. The exchange from
// 2 to 0 lets just one of several callers create the thread; the others return true without
// starting one.
bool CPduApi::startCallbackThread() {
    int stopped = 2;
    if (!threadState_.compare_exchange_strong(stopped, 0)) return true;
    // Must come before the thread is created, or the end signal of an earlier run could satisfy
    // the wait in stopCallbackThread().
    threadEnded_.reset();
    try {
        thread_ = std::thread(&CPduApi::callbackThread, this);
    } catch (...) {
        CLogger::getInstance().log(kLevelError, "Callback thread creation failed!");
        threadState_ = 2;
        return false;
    }
    return true;
}

// The state is changed before the wake-up, so that the woken thread finds the stop request. It
// must not be called on the callback thread, which would wait for itself.
bool CPduApi::stopCallbackThread() {
    if (threadState_ != 0 || !thread_.joinable()) return true;
    CLogger& log = CLogger::getInstance();
    threadState_ = 1;
    wake_.set();
    while (!threadEnded_.wait(500))
        log.log(kLevelError, "Termination of callback thread failed! Waiting ...");
    thread_.join();
    log.log(kLevelDebug, "Callback thread ended normal");
    return true;
}

// Returns false on a timeout or a stop request; callbackThread() then checks the state again. The
// bounded wait at the end keeps that check coming even if no wake-up arrives.
bool CPduApi::awaitWake(uint64_t lastCallbacksUs) {
    // Right after callbacks the application has often just started its next primitive, whose
    // answer comes within tens of µs: the thread looks for its wake-up without sleeping for a
    // moment, as waking a sleeping thread costs as much as the answer's whole way.
    while (plat::systemMonoUs() - lastCallbacksUs < kCallbackPollUs) {
        if (wake_.wait(0)) return true;
        if (threadState_ != 0) return false;
        std::this_thread::yield();
    }
    return wake_.wait(100);
}

// Each wake-up empties the whole queue, since several pushes may share one. The callback lock is
// held throughout, so a link cannot be destroyed by another thread while one of its callbacks
// runs; being recursive, it still lets the callback itself destroy a link.
void CPduApi::callbackThread() {
    CLogger& log = CLogger::getInstance();
    threadId_ = currentThreadId();
    log.setCallbackThreadId(threadId_);
    std::recursive_mutex& lock = callbackLock();
    uint64_t lastCallbacksUs = 0;
    while (threadState_ == 0) {
        if (!awaitWake(lastCallbacksUs)) continue;
        // The stop request is seen also while another thread holds the callback lock (a
        // PDUDestruct waits for this thread with it held).
        bool locked = false;
        while (threadState_ == 0 && !(locked = lock.try_lock()))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The loop above ends without the lock only when a stop was requested.
        if (!locked) break;
        CCallback* cb = nullptr;
        while (callbacks_.pop(&cb) == kQueueOk && cb) {
            log.logCallback(nameOr(kCallbackLevelNames, cb->level()), cb->hMod(), cb->hCll(),
                            cb->cllTag(), cb->apiTag());
            try {
                cb->call();
            } catch (...) {
                // An application callback must not end the thread.
            }
            log.log(kLevelDebug,
                    "Callback finished: callbackQueue for CLL=0x%x now contains %d callback(s)",
                    cb->hCll(), int(callbacks_.size()));
            delete cb;
            cb = nullptr;
            // Taken after each callback, so that the polling in awaitWake() counts from the end of
            // the last one.
            lastCallbacksUs = plat::systemMonoUs();
        }
        lock.unlock();
    }
    // State and id are reset before the end is signalled, because stopCallbackThread() goes on to
    // join as soon as it sees the signal.
    threadState_ = 2;
    threadId_ = 0;
    threadEnded_.set();
}

} // namespace pdu
