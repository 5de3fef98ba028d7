// The legacy layer's use of the operating system, behind thin wrappers over platform/: threads,
// locks, events, memory, time and sleeps. Every time here is the platform's monotonic clock
// (plat::monoMs) and every pause the platform's pause (plat::pauseMs), so a test's virtual
// clock runs the layer's waits of seconds at once.
//
// Threads end by the stop flags their owners set; a thread cannot be ended from outside. The
// kill below waits, bounded, for the end and leaves a thread that is still running after
// 5,000 ms to itself (detached, with a trace line), so nothing it may still touch is freed.
#pragma once
#include "platform/sync.h"

#include <cstddef>
#include <cstdint>
#include <new>

// ---- threads ----
using OSThreadFunction = uint32_t (*)(void* parameter);
struct OSThread; // a thread started here; the handle is the starter's

// Starts `function(parameter)` at once; null when no thread could be had. The second form
// also hands back the thread's identifier.
OSThread* OSCreateThread(OSThreadFunction function, void* parameter);
OSThread* OSCreateThreadWithId(OSThreadFunction function, void* parameter, uint32_t* id);
// Starts the dual-port-RAM trace thread of the DPR back-end (its row's DPRTraceThread); null
// without one.
OSThread* OSCreateTraceThread(uint32_t* id);

// The calling thread's identifier (never 0), and whether `id` is it (1) or not (0).
uint32_t OSCurrentThreadId();
uint16_t OSIsCurrentThread(uint32_t id);
// The thread's identifier, 0 for null.
uint32_t OSThreadId(const OSThread* thread);
// Whether the thread has returned from its function (a null handle counts as ended).
bool OSThreadEnded(const OSThread* thread);

// Waits for the end of the thread, at most this long on the monotonic clock.
constexpr uint32_t kOSThreadEndWaitMs = 5000;
// Waits at most kOSThreadEndWaitMs for the thread to end, then closes the handle. 1 when it
// ended; 0 when it still runs and was detached (traced), or for a null handle.
uint16_t OSKillThread(OSThread* thread);
// The same on a handle held by reference, which is cleared.
uint16_t OSTerminateThread(OSThread** thread);
// Closes a non-null handle; a thread still running goes on without it.
void OSCloseHandle(OSThread* thread);
void OSCloseHandleRef(OSThread** thread);
bool OSHandleValid(OSThread* const* thread);

// Waits until `condition(context)` holds, looking every millisecond, at most `milliseconds` on
// the monotonic clock; 1 when it held, 0 at the deadline. It is a timed wait of the platform
// (plat::timedWaiters): its looks pass in real time, so a test's virtual clock runs it out only
// when the test moves the clock, and another thread's progress is never outrun.
uint16_t OSWaitUntil(bool (*condition)(const void* context), const void* context,
                     uint32_t milliseconds);
// The same up to a deadline of plat::deadlineAfterMs, for waits that share one budget.
uint16_t OSWaitUntilDeadline(bool (*condition)(const void* context), const void* context,
                             uint64_t deadlineUs);

// ---- locks and events ----
using OSLock = plat::CriticalSection; // recursive, like a Windows critical section
using OSEvent = plat::Event;          // auto reset

// A new lock; null when no memory. A null lock is ignored by the others.
OSLock* OSCreateLock();
void OSEnterLock(OSLock* lock);
void OSLeaveLock(OSLock* lock);
void OSDeleteLock(OSLock* lock);

// A new unnamed auto-reset event, not signalled; null when no memory.
OSEvent* OSCreateEvent();
// 0 only when the wait timed out, else 1 (also for a null event).
uint16_t OSWaitEvent(OSEvent* event, uint32_t milliseconds);
void OSSetEvent(OSEvent* event);
void OSCloseEvent(OSEvent* event);

// ---- memory (malloc family; a size of 0 takes 1 byte) ----
// Every allocation of the layer (these, OSNew, OSNewArray, the locks, events, threads and
// buffers) first asks OSAllocationAllowed, so that a test can make the n-th one fail.
bool OSAllocationAllowed();
// For tests of the callers' failure paths: the next `n` allocations succeed and every later one
// fails, until OSAllowAllAllocations.
void OSFailAllocationsAfter(uint32_t n);
void OSAllowAllAllocations();
// A value-initialised record (or array of n, at least 1) for the layer's records that hold
// locks and atomics; null when no memory. Freed with delete / delete[].
template <class T> T* OSNew() {
    return OSAllocationAllowed() ? new (std::nothrow) T() : nullptr;
}
template <class T> T* OSNewArray(size_t n) {
    return OSAllocationAllowed() ? new (std::nothrow) T[n ? n : 1]() : nullptr;
}
void* OSMalloc(size_t n);
void* OSCalloc(size_t n);
// With a block: resizes it to newSize and zero-fills what it grew beyond oldSize (the caller's
// idea of the old size, at most newSize counts); without one: a zero-filled block.
void* OSRealloc(void* block, size_t newSize, size_t oldSize);
// A copy of `text`; an empty string for null. Null when no memory.
char* OSStrDup(const char* text);
void OSFree(void* block);

// ---- time ----
// A moment on the monotonic clock as the layer's time records hold it.
struct OSTimeRecord {
    int64_t seconds;
    uint16_t milliseconds;
};
struct OSStopwatch {
    OSTimeRecord start;
    OSTimeRecord now;
};
void OSGetTime(OSTimeRecord* record);
void OSStopwatchStart(OSStopwatch* stopwatch);
// The processor clock: milliseconds since the program started, in real time (for traces and
// the protocols' clock service; no wait is measured on it).
uint32_t OSProcessClockMs();
// Tests replace the processor clock (one that stands still, or ticks when they say); nullptr
// restores it.
using OSProcessClockSource = uint32_t (*)();
void OSSetProcessClockSource(OSProcessClockSource source);
// Milliseconds since the start. A clock that went back (a replaced source) restarts the
// stopwatch, so the result is small instead of huge.
uint32_t OSStopwatchElapsed(OSStopwatch* stopwatch);

// ---- sleeps ----
void OSYield();
void OSSleep(uint32_t milliseconds);
// A sleep whose wake-up comes as close to the time as the system allows (the original raised
// the timer resolution to 1 ms around it).
void OSSleepPrecise(uint32_t milliseconds);
// The pacing of the layer's poll loops. Zero the state before the first turn of a wait: that
// turn notes the time and yields; each later turn sleeps half the time since then, at most 2 ms.
struct OSPaceState {
    uint64_t notedMs;
    uint16_t noted;
};
void OSPacedSleep(OSPaceState* state);
