/*
 * Provides threads, locks, events, memory, clocks and sleeps to the driver code. A started thread
 * and its handle share one state block, which lets either side go first. Most allocations here
 * pass through one countdown that can make them fail on demand, and thread and event creation
 * count against it too. Waits for a condition poll it, while the wait for a thread's end sleeps on
 * a descriptor the thread signals.
 */
#include "legacydrv/os_layer.h"

#include "legacydrv/tl_backend_rows.h"
#include "legacydrv/tl_trace.h"

#include "platform/clock.h"
#include "platform/timed_wait.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

// What a started thread shares with its handle: the thread keeps it while it runs, so a
// handle closed (or a thread left to itself) frees nothing the other side still uses.
struct OSThreadState {
    int endFd = -1; // readable once the function has returned
    // Set after exitCode is written, so whoever sees it true also sees the final exit code.
    std::atomic<bool> ended{false};
    uint32_t exitCode = 0;
    ~OSThreadState() {
        if (endFd >= 0) ::close(endFd);
    }
};

struct OSThread {
    std::shared_ptr<OSThreadState> state;
    std::thread thread;
    uint32_t id = 0;
};

namespace {

std::atomic<uint32_t> g_nextThreadId{1};
// Allocations still allowed before they fail; negative: no limit (tests only set one).
std::atomic<int64_t> g_allocationsLeft{-1};
// 0 until the thread has an id, either from its start routine or from its first call of
// OSCurrentThreadId.
thread_local uint32_t t_threadId = 0;
thread_local bool t_preciseWakeups = false;

uint32_t newThreadId() {
    uint32_t id = g_nextThreadId.fetch_add(1);
    if (id == 0) id = g_nextThreadId.fetch_add(1); // 0 is no thread
    return id;
}

void closeThread(OSThread* thread) {
    // Destroying a std::thread that is still joinable ends the process, so it is joined or
    // detached first. A join happens only after the function has returned and is therefore short;
    // a detached thread keeps the state alive through its own reference.
    if (thread->thread.joinable()) {
        if (thread->state->ended.load())
            thread->thread.join();
        else
            thread->thread.detach();
    }
    delete thread;
}

} // namespace

// ---- threads ----

OSThread* OSCreateThreadWithId(OSThreadFunction function, void* parameter, uint32_t* id) {
    if (!function || !OSAllocationAllowed()) return nullptr;
    OSThread* t = new (std::nothrow) OSThread;
    if (!t) return nullptr;
    try {
        t->state = std::make_shared<OSThreadState>();
        t->state->endFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (t->state->endFd < 0) {
            delete t;
            return nullptr;
        }
        t->id = newThreadId();
        // The lambda holds its own reference to the state and a copy of the id, and does not touch
        // t, which may be deleted while the thread runs. Starting the thread is the last step that
        // can throw, so the catch below deletes a handle without a running thread.
        t->thread = std::thread([state = t->state, function, parameter, tid = t->id] {
            t_threadId = tid;
            state->exitCode = function(parameter);
            state->ended.store(true);
            const uint64_t one = 1;
            if (::write(state->endFd, &one, sizeof one) < 0) {
                // The flag above is what counts; the descriptor only wakes a waiter early.
            }
        });
    } catch (...) {
        delete t;
        return nullptr;
    }
    if (id) *id = t->id;
    return t;
}

OSThread* OSCreateThread(OSThreadFunction function, void* parameter) {
    return OSCreateThreadWithId(function, parameter, nullptr);
}

OSThread* OSCreateTraceThread(uint32_t* id) {
    const TLDprRow* row = TLDprBackend();
    if (!row || !row->DPRTraceThread) return nullptr;
    return OSCreateThreadWithId(row->DPRTraceThread, nullptr, id);
}

uint32_t OSCurrentThreadId() {
    // A thread not started through this layer gets its id the first time it asks.
    if (t_threadId == 0) t_threadId = newThreadId();
    return t_threadId;
}

uint16_t OSIsCurrentThread(uint32_t id) {
    return id != 0 && id == OSCurrentThreadId() ? 1 : 0;
}

uint32_t OSThreadId(const OSThread* thread) {
    return thread ? thread->id : 0;
}

bool OSThreadEnded(const OSThread* thread) {
    return !thread || thread->state->ended.load();
}

// Does not stop the thread by force: it waits up to kOSThreadEndWaitMs for the function to return.
// The handle is gone afterwards in both cases; 1 means the thread had ended, 0 that it was left
// running.
uint16_t OSKillThread(OSThread* thread) {
    if (!thread) return 0;
    if (!thread->state->ended.load())
        plat::waitReadableUntil(thread->state->endFd, plat::deadlineAfterMs(kOSThreadEndWaitMs));
    const bool ended = thread->state->ended.load();
    if (!ended)
        TracePrintf("OSKillThread: thread %u still runs after %u ms, left to itself\n",
                    unsigned(thread->id), unsigned(kOSThreadEndWaitMs));
    closeThread(thread);
    return ended ? 1 : 0;
}

uint16_t OSTerminateThread(OSThread** thread) {
    if (!thread) return 0;
    const uint16_t ended = OSKillThread(*thread);
    *thread = nullptr;
    return ended;
}

void OSCloseHandle(OSThread* thread) {
    if (thread) closeThread(thread);
}

void OSCloseHandleRef(OSThread** thread) {
    if (!thread) return;
    OSCloseHandle(*thread);
    *thread = nullptr;
}

bool OSHandleValid(OSThread* const* thread) {
    return thread && *thread;
}

uint16_t OSWaitUntilDeadline(bool (*condition)(const void* context), const void* context,
                             uint64_t deadlineUs) {
    if (!condition) return 0;
    plat::TimedWaitScope scope(deadlineUs);
    for (;;) {
        if (condition(context)) return 1;
        // The condition is tested once more after the deadline, so one that came true during the
        // last sleep still counts. A deadline already past therefore still gets its test.
        if (plat::monoUs() >= deadlineUs) return condition(context) ? 1 : 0;
        plat::sleepMs(1);
    }
}

uint16_t OSWaitUntil(bool (*condition)(const void* context), const void* context,
                     uint32_t milliseconds) {
    return OSWaitUntilDeadline(condition, context, plat::deadlineAfterMs(milliseconds));
}

// ---- locks and events ----

OSLock* OSCreateLock() {
    return OSNew<OSLock>();
}

void OSEnterLock(OSLock* lock) {
    if (lock) lock->enter();
}

void OSLeaveLock(OSLock* lock) {
    if (lock) lock->leave();
}

void OSDeleteLock(OSLock* lock) {
    delete lock;
}

OSEvent* OSCreateEvent() {
    return OSAllocationAllowed() ? new (std::nothrow) OSEvent(false, false) : nullptr;
}

uint16_t OSWaitEvent(OSEvent* event, uint32_t milliseconds) {
    // A null event reports 1, the same as a signalled one, so the caller does not wait.
    if (!event) return 1;
    return event->wait(int64_t(milliseconds)) ? 1 : 0;
}

void OSSetEvent(OSEvent* event) {
    if (event) event->set();
}

void OSCloseEvent(OSEvent* event) {
    delete event;
}

// ---- memory ----

bool OSAllocationAllowed() {
    int64_t left = g_allocationsLeft.load();
    while (left >= 0) {
        if (left == 0) return false;
        // A failed exchange reloads left, and the loop decides again on the new value. After
        // OSFailAllocationsAfter(2) two allocations pass, and the third and later ones fail until
        // the limit is lifted.
        if (g_allocationsLeft.compare_exchange_weak(left, left - 1)) return true;
    }
    return true;
}

void OSFailAllocationsAfter(uint32_t n) {
    g_allocationsLeft.store(int64_t(n));
}

void OSAllowAllAllocations() {
    g_allocationsLeft.store(-1);
}

void* OSMalloc(size_t n) {
    // Size 0 asks for one byte, so that a null result means failure and nothing else.
    return OSAllocationAllowed() ? std::malloc(n ? n : 1) : nullptr;
}

void* OSCalloc(size_t n) {
    return OSAllocationAllowed() ? std::calloc(1, n ? n : 1) : nullptr;
}

// Bytes gained are zeroed: growing from 8 to 12 clears bytes 8 to 11, so oldSize must be the true
// old size. On failure the old block stays valid and still belongs to the caller. A new size of 0
// keeps a one-byte block instead of freeing it.
void* OSRealloc(void* block, size_t newSize, size_t oldSize) {
    if (!block) return OSCalloc(newSize);
    if (!OSAllocationAllowed()) return nullptr;
    const size_t size = newSize ? newSize : 1;
    void* grown = std::realloc(block, size);
    if (grown && size > oldSize)
        std::memset(static_cast<char*>(grown) + oldSize, 0, size - oldSize);
    return grown;
}

char* OSStrDup(const char* text) {
    // A null text gives an allocated empty string, not null.
    return OSAllocationAllowed() ? strdup(text ? text : "") : nullptr;
}

void OSFree(void* block) {
    std::free(block);
}

// ---- time ----

void OSGetTime(OSTimeRecord* record) {
    if (!record) return;
    const uint64_t ms = plat::monoMs();
    record->seconds = int64_t(ms / 1000);
    record->milliseconds = uint16_t(ms % 1000);
}

namespace {
const uint64_t g_programStartUs = plat::systemMonoUs();
std::atomic<OSProcessClockSource> g_processClock{nullptr};
} // namespace

uint32_t OSProcessClockMs() {
    if (const OSProcessClockSource source = g_processClock.load()) return source();
    // The 32-bit result wraps to 0 after about 49.7 days.
    return uint32_t((plat::systemMonoUs() - g_programStartUs) / 1000);
}

void OSSetProcessClockSource(OSProcessClockSource source) {
    g_processClock.store(source);
}

void OSStopwatchStart(OSStopwatch* stopwatch) {
    if (stopwatch) OSGetTime(&stopwatch->start);
}

uint32_t OSStopwatchElapsed(OSStopwatch* stopwatch) {
    if (!stopwatch) return 0;
    OSGetTime(&stopwatch->now);
    auto elapsed = [stopwatch] {
        // From 12 s 900 ms to 14 s 100 ms this is 2 * 1000 - 900 + 100 = 1200. A now before start
        // wraps into the upper half of the range, which the loop below takes as the clock having
        // gone back.
        return uint32_t(stopwatch->now.seconds - stopwatch->start.seconds) * 1000u -
               stopwatch->start.milliseconds + stopwatch->now.milliseconds;
    };
    uint32_t e = elapsed();
    // The clock went back: start again. A source that keeps going back between two reads
    // gives 0 rather than a loop.
    for (int tries = 0; e >= 0x80000000u; ++tries) {
        if (tries == 3) return 0;
        OSGetTime(&stopwatch->start);
        OSGetTime(&stopwatch->now);
        e = elapsed();
    }
    return e;
}

// ---- sleeps ----

void OSYield() {
    std::this_thread::yield();
}

void OSSleep(uint32_t milliseconds) {
    plat::pauseMs(milliseconds);
}

void OSSleepPrecise(uint32_t milliseconds) {
    // Requested once per thread, on its first precise sleep.
    if (!t_preciseWakeups) {
        plat::preciseWakeups();
        t_preciseWakeups = true;
    }
    plat::pauseMs(milliseconds);
}

void OSPacedSleep(OSPaceState* state) {
    if (!state) return OSYield();
    const uint64_t now = plat::monoMs();
    if (!state->noted) {
        state->noted = 1;
        state->notedMs = now;
        return OSYield();
    }
    // Sleeps half the time since the first call, at most 2 ms: 1 ms gives 0 and only yields, 3 ms
    // gives 1, and 4 ms or more gives 2. notedMs is not moved on, so the pace stays at 2 ms from
    // then on.
    uint64_t ms = now > state->notedMs ? (now - state->notedMs) / 2 : 0;
    if (ms > 2) ms = 2;
    if (ms == 0) return OSYield();
    OSSleepPrecise(uint32_t(ms));
}
