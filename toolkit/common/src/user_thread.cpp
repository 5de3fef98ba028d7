/*
 * Runs a user function on a worker thread: one call at start, one for each event or elapsed
 * interval, and one at exit. Owner and worker talk through a reference-counted Shared block that
 * holds the events, the interval and the worker's state. ThreadStart builds a new block, launches
 * threadRun and waits for event 2; ThreadStop raises event 1 and waits for event 3. A worker that
 * does not answer in time is detached with its own block, while the object moves on to a fresh
 * one.
 */
#include "tkcommon/user_thread.h"

#include "platform/clock.h"
#include "platform/timed_wait.h"
#include "tkcommon/c_syslog.h"
#include "tkcommon/tk_trace.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <pthread.h>
#include <unistd.h>
#include <vector>

namespace tk {

// Internal events: 0 reserved, 1 stop, 2 started, 3 ended; user event i is event i + 4. All
// auto-reset.
struct CUserThread::Shared {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<bool> events;
    // Read once per waitAny, so a new value counts from the worker's next wait, not the one in
    // progress.
    std::atomic<uint32_t> interval{kIntervalForever};
    std::atomic<bool> stopped{false};
    std::atomic<uint32_t> threadId{0};
    std::string name;
    void* userData = nullptr;
    void* parameter = nullptr;

    // An index past the end is ignored, so on a block with no events this has no effect. All
    // waiters share one condition variable, so all are woken and each rechecks its own event.
    void set(size_t i) {
        std::lock_guard<std::mutex> g(lock);
        if (i < events.size()) events[i] = true;
        changed.notify_all();
    }
    void reset(size_t i) {
        std::lock_guard<std::mutex> g(lock);
        if (i < events.size()) events[i] = false;
    }
    // Waits for event i; consumes it.
    bool wait(size_t i, uint32_t timeoutMs) {
        std::unique_lock<std::mutex> g(lock);
        if (i >= events.size()) return false;
        const auto ready = [&] { return bool(events[i]); };
        if (timeoutMs == kIntervalForever)
            changed.wait(g, ready);
        else if (!changed.wait_for(g, std::chrono::milliseconds(timeoutMs), ready))
            return false;
        events[i] = false;
        return true;
    }
    // An interval on a test's virtual clock: short real slices, so a clock moved on ends it
    // at once; the deadline is registered for the test to find. Taking the source away ends
    // it as a time-out.
    template <class Ready>
    void waitOnVirtualClock(std::unique_lock<std::mutex>& g, Ready& ready, uint32_t ms) {
        const uint64_t deadline = plat::deadlineAfterMs(ms);
        plat::TimedWaitScope scope(deadline);
        while (!ready() && plat::monoSourceInstalled() && plat::monoUs() < deadline)
            changed.wait_for(g, std::chrono::microseconds(plat::kVirtualSliceUs), ready);
    }
    // Waits for the lowest signalled of the stop event and the first `waited` user events:
    // -1 stop, -2 time-out, else the user event.
    int32_t waitAny(int32_t waited) {
        std::unique_lock<std::mutex> g(lock);
        int32_t hit = -2;
        // The predicate also records its result in hit. Stop is checked first and beats pending
        // user events, then the lowest number wins: with waited at 3 and user events 0 and 2 set,
        // this call returns 0 and leaves 2 for the next.
        const auto ready = [&] {
            if (events[1]) {
                hit = -1;
                return true;
            }
            for (int32_t i = 0; i < waited; ++i)
                if (events[size_t(i) + 4]) {
                    hit = i;
                    return true;
                }
            return false;
        };
        const uint32_t ms = interval.load();
        if (ms == kIntervalForever)
            changed.wait(g, ready);
        else if (plat::monoSourceInstalled())
            waitOnVirtualClock(g, ready, ms);
        else
            changed.wait_for(g, std::chrono::milliseconds(ms), ready);
        if (hit == -1) events[1] = false;
        if (hit >= 0) events[size_t(hit) + 4] = false;
        return hit;
    }
};

namespace {

// The longest thread name the system keeps.
constexpr size_t kSystemNameChars = 15;

const char* nameOr(const std::string& name, const char* fallback) {
    return name.empty() ? fallback : name.c_str();
}

// Logs and rethrows, so the call site decides what an exception means: at start and in the loop it
// ends the work, at exit it is dropped.
bool callUser(CUserThread::UserFunction f, CUserThread::Shared& s, int32_t reason,
              const char* errorFormat) {
    try {
        return f(s.userData, s.parameter, reason);
    } catch (...) {
        TkTrace(kTraceError, errorFormat, s.name.c_str());
        throw;
    }
}

void threadRun(CUserThread::UserFunction f, std::shared_ptr<CUserThread::Shared> s,
               int32_t waited) {
    try {
        if (!f) return; // never reports its start
        // Stored before event 2 is set, because ThreadStart reads the id as soon as that wait
        // succeeds.
        s->threadId = uint32_t(gettid());
        // The system keeps the first 15 characters: debuggers, ps and sanitizer reports show
        // which worker a thread is.
        pthread_setname_np(pthread_self(), s->name.substr(0, kSystemNameChars).c_str());
        // Reported before the user function runs, so a slow start call does not use up
        // kStartWaitMs, and ThreadStart returns true even if the start call then refuses.
        s->set(2);
        bool go = false;
        try {
            go = callUser(f, *s, kReasonStart,
                          "CUserThread::threadRun (%s) -> Catch Start Error !!!");
        } catch (...) {
        }
        try {
            while (go) {
                const int32_t hit = s->waitAny(waited);
                if (hit == -1) break;
                // A time-out (-2) becomes kReasonInterval; a user event passes its own number, so
                // event 3 arrives as reason 3.
                go = callUser(f, *s, hit == -2 ? kReasonInterval : hit,
                              "CUserThread::threadRun (%s) -> Catch Error !!!");
                if (!go)
                    TkTrace(kTraceDebug1, "CUserThread::threadRun (%s) stopped by user function",
                            s->name.c_str());
            }
        } catch (...) {
        }
        try {
            // Runs even if the start call refused or the loop ended in an exception.
            callUser(f, *s, kReasonExit, "CUserThread::threadRun (%s) -> Catch Exit Error !!!");
        } catch (...) {
        }
        // The flag must come before event 3: ThreadStop wakes on the event and then picks join or
        // detach by the flag.
        s->stopped = true;
        s->set(3);
    } catch (...) {
        s->stopped = true;
        s->set(3);
    }
}

} // namespace

// An event count outside 0 to 999 becomes 0 rather than the nearest limit, while the waited count
// is cut to the event count: 5 events with 8 waited gives 5. Events past the waited count do not
// wake the worker but still work with WaitUserEvent.
CUserThread::CUserThread(UserFunction function, const char* name, uint32_t intervalMs,
                         int32_t userEventCount, int32_t waitedEventCount)
    : function_(function), name_(name ? name : ""),
      userEventCount_(userEventCount < 0 || userEventCount > 999 ? 0 : userEventCount),
      waitedEventCount_(waitedEventCount < 0 ? 0 : waitedEventCount) {
    if (waitedEventCount_ > userEventCount_) waitedEventCount_ = userEventCount_;
    shared_ = std::make_shared<Shared>();
    shared_->interval = intervalMs;
    shared_->name = name_;
}

CUserThread::~CUserThread() {
    ThreadStop();
}

bool CUserThread::ThreadStart(void* userData, void* parameter) {
    TkTrace(kTraceDebug1, "CUserThread::ThreadStart (%s,%p,%p)", name_.c_str(), userData,
            parameter);
    // Assigning to a std::thread that is still joinable would terminate the process.
    if (thread_.joinable()) ThreadStop();
    auto s = std::make_shared<Shared>();
    s->events.assign(size_t(userEventCount_) + 4, false);
    s->interval = current()->interval.load();
    s->name = name_;
    s->userData = userData;
    s->parameter = parameter;
    // Published before the launch, so a user function that calls back into this object reaches the
    // new block.
    replace(s);
    try {
        thread_ = std::thread(threadRun, function_, s, waitedEventCount_);
    } catch (...) {
        return false;
    }
    if (!s->wait(2, kStartWaitMs)) {
        TkTrace(kTraceError, "UserThread error, aborted (%s)", name_.c_str());
        // It may still come to life later; it keeps its own share of the events.
        thread_.detach();
        replace(idleState(*s));
        return false;
    }
    const unsigned long id = s->threadId.load();
    TkTrace(kTraceDebug1, "UserThread started (%s,HANDLE:%p,ID:0x%04lX)", nameOr(name_, "unknown"),
            static_cast<void*>(s.get()), id);
    char text2[300];
    if (name_.empty())
        std::snprintf(text2, sizeof text2, "0x%04lX (name is unknown)", id);
    else
        std::snprintf(text2, sizeof text2, "0x%04lX (%s)", id, name_.c_str());
    TK_SYSLOG_EVENT("running", "CUserThread::ThreadStart", "Start of thread", text2, false);
    return true;
}

void CUserThread::ThreadStop() {
    if (!thread_.joinable()) return;
    auto s = current();
    if (!s->stopped) {
        TkTrace(kTraceDebug4, "UserThread try stop (%s)", name_.c_str());
        s->set(1);
        s->wait(3, kStopWaitMs);
        TkTrace(kTraceDebug1, "UserThread stopped  (%s)", name_.c_str());
    }
    if (s->stopped)
        thread_.join();
    else
        thread_.detach(); // still inside the user function: it ends on its own later
    // The fresh block reads as not stopped with thread id 0, and keeps the interval for the next
    // start.
    replace(idleState(*s));
}

// Asks for the stop as ThreadStop does but does not wait for it, so the worker is detached unless
// it has already ended.
void CUserThread::ThreadTerminate() {
    if (!thread_.joinable()) return;
    TkTrace(kTraceDebug1, "UserThread Thread terminate");
    auto s = current();
    s->set(1);
    if (s->stopped)
        thread_.join();
    else
        thread_.detach();
    replace(idleState(*s));
}

// Copies the pointer under the lock, so the caller's block outlives a concurrent replace. The lock
// does not cover thread_, so starting, stopping and terminating must not overlap.
std::shared_ptr<CUserThread::Shared> CUserThread::current() const {
    std::lock_guard<std::mutex> g(sharedLock_);
    return shared_;
}

void CUserThread::replace(std::shared_ptr<Shared> s) {
    std::lock_guard<std::mutex> g(sharedLock_);
    shared_ = std::move(s);
}

std::shared_ptr<CUserThread::Shared> CUserThread::idleState(const Shared& from) const {
    auto fresh = std::make_shared<Shared>();
    fresh->interval = from.interval.load();
    fresh->name = name_;
    return fresh;
}

void CUserThread::SetInterval(uint32_t ms) {
    current()->interval = ms;
}

void CUserThread::SetUserEvent(int32_t i) {
    if (i >= 0 && i < userEventCount_) current()->set(size_t(i) + 4);
}

void CUserThread::ResetUserEvent(int32_t i) {
    if (i >= 0 && i < userEventCount_) current()->reset(size_t(i) + 4);
}

// Returns false for a bad index, a time-out or a thread not yet started. It consumes the event, so
// for a waited event it competes with the worker.
bool CUserThread::WaitUserEvent(int32_t i, uint32_t timeoutMs) {
    if (i < 0 || i >= userEventCount_) return false;
    return current()->wait(size_t(i) + 4, timeoutMs);
}

bool CUserThread::IsStopped() const {
    return current()->stopped;
}

uint32_t CUserThread::GetThreadId() const {
    return current()->threadId;
}

} // namespace tk
