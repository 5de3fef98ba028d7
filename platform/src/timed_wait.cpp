/*
 * Waits for a descriptor until an absolute deadline on the monoUs() clock, and publishes how many
 * timed waits are running and which ends first. A TimedWaitScope enters the wait in that shared
 * record for as long as it lives. Pauses go through a replaceable hook.
 */
#include "platform/timed_wait.h"

#include "platform/clock.h"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <poll.h>
#include <set>

namespace plat {
namespace {

std::atomic<unsigned> g_waiters{0};
std::mutex g_deadlineMutex;
std::multiset<uint64_t> g_deadlines;
std::atomic<PauseHook> g_pauseHook{nullptr};

int pollOnce(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, timeoutMs);
    // A signal counts as "not ready yet", so waitUntil works out the remaining time again.
    if (r < 0) return errno == EINTR ? 0 : -1;
    return r > 0 ? 1 : 0;
}

int waitUntil(int fd, short events, uint64_t deadlineUs) {
    TimedWaitScope scope(deadlineUs);
    for (;;) {
        // Data already there wins over a deadline that a virtual clock may just have passed.
        int r = pollOnce(fd, events, 0);
        if (r != 0) return r;
        const uint64_t now = monoUs();
        if (now >= deadlineUs) return 0;
        uint64_t sliceUs = deadlineUs - now;
        // poll sleeps in real time and cannot notice a virtual clock moving, so the clock is read
        // again after each short slice.
        if (monoSourceInstalled() && sliceUs > kVirtualSliceUs) sliceUs = kVirtualSliceUs;
        // Rounded up, so 1500 us waits 2 ms and a remainder below 1 ms does not spin on zero
        // time-outs. The 60 s cap keeps the value within int.
        int ms = int(sliceUs > 60'000'000u ? 60'000 : (sliceUs + 999) / 1000);
        r = pollOnce(fd, events, ms);
        if (r != 0) return r;
    }
}

} // namespace

uint64_t deadlineAfterMs(uint64_t ms) {
    return monoUs() + ms * 1000u;
}

int waitReadableUntil(int fd, uint64_t deadlineUs) {
    return waitUntil(fd, POLLIN, deadlineUs);
}

int waitWritableUntil(int fd, uint64_t deadlineUs) {
    return waitUntil(fd, POLLOUT, deadlineUs);
}

unsigned timedWaiters() {
    return g_waiters.load();
}

uint64_t earliestTimedWaitDeadlineUs() {
    std::lock_guard<std::mutex> g(g_deadlineMutex);
    return g_deadlines.empty() ? 0 : *g_deadlines.begin();
}

TimedWaitScope::TimedWaitScope(uint64_t deadlineUs) : deadlineUs_(deadlineUs) {
    std::lock_guard<std::mutex> g(g_deadlineMutex);
    g_deadlines.insert(deadlineUs_);
    g_waiters.fetch_add(1);
}

TimedWaitScope::~TimedWaitScope() {
    std::lock_guard<std::mutex> g(g_deadlineMutex);
    // Erasing by iterator removes one entry; erasing by value would also drop other waits with the
    // same deadline.
    g_deadlines.erase(g_deadlines.find(deadlineUs_));
    g_waiters.fetch_sub(1);
}

void pauseMs(uint32_t ms) {
    PauseHook hook = g_pauseHook.load();
    if (hook)
        hook(uint64_t(ms) * 1000u);
    else
        sleepMs(ms);
}

void setPauseHook(PauseHook hook) {
    g_pauseHook.store(hook);
}

} // namespace plat
