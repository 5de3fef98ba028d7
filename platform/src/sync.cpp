#include "platform/sync.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>

namespace plat {

namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "a futex is one 32-bit word");

uint32_t* word(std::atomic<uint32_t>& a) {
    return reinterpret_cast<uint32_t*>(&a);
}

// Sleeps while *w holds `expected`, at most `relative` (null: no limit).
void futexWait(std::atomic<uint32_t>& w, uint32_t expected, const timespec* relative) {
    syscall(SYS_futex, word(w), FUTEX_WAIT_PRIVATE, expected, relative, nullptr, 0);
}

void futexWake(std::atomic<uint32_t>& w, int count) {
    syscall(SYS_futex, word(w), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

// The real clock: a test's injected time must not stretch or freeze a wait.
uint64_t realUs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000000u + uint64_t(t.tv_nsec) / 1000u;
}

} // namespace

void Event::set() {
    state_.store(1);
    // A waiter counts itself before it looks at the state, so either it sees the state set or
    // this sees it counted.
    if (waiters_.load() != 0) futexWake(state_, manual_ ? INT_MAX : 1);
}

void Event::reset() {
    state_.store(0);
}

bool Event::take() {
    if (manual_) return state_.load() == 1;
    uint32_t set = 1;
    return state_.compare_exchange_strong(set, 0);
}

bool Event::wait(int64_t timeoutMs) {
    if (take()) return true;
    if (timeoutMs == 0) return false;
    const uint64_t deadlineUs = timeoutMs < 0 ? 0 : realUs() + uint64_t(timeoutMs) * 1000;
    for (;;) {
        timespec left{};
        if (timeoutMs >= 0) {
            const uint64_t now = realUs();
            if (now >= deadlineUs) return take();
            const uint64_t us = deadlineUs - now;
            left.tv_sec = time_t(us / 1000000);
            left.tv_nsec = long(us % 1000000) * 1000;
        }
        waiters_.fetch_add(1);
        const bool got = take();
        if (!got) futexWait(state_, 0, timeoutMs >= 0 ? &left : nullptr);
        waiters_.fetch_sub(1);
        if (got || take()) return true;
    }
}

} // namespace plat
