/*
 * Supplies monotonic time, wall time and sleeps. Monotonic readings go through a replaceable
 * source in an atomic pointer, while wall time and the sleeps here keep to the real clocks even
 * with a source installed.
 */
#include "platform/clock.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <sys/prctl.h>

namespace plat {
namespace {

std::atomic<MonoUsSource> g_source{nullptr};

} // namespace

uint64_t systemMonoUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

uint64_t monoUs() {
    MonoUsSource s = g_source.load(std::memory_order_relaxed);
    return s ? s() : systemMonoUs();
}

uint64_t monoMs() {
    return monoUs() / 1000u;
}

uint64_t wallUs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

void sleepUs(uint64_t us) {
    timespec req{time_t(us / 1000000u), long((us % 1000000u) * 1000u)};
    // nanosleep stores the time left in req, so after a signal only the remainder is slept.
    while (nanosleep(&req, &req) != 0 && errno == EINTR) {
    }
}

void sleepMs(uint32_t ms) {
    sleepUs(uint64_t(ms) * 1000u);
}

void preciseWakeups() {
    // Sets a timer slack of 1 ns, for the calling thread only.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

void setMonoUsSource(MonoUsSource source) {
    g_source.store(source, std::memory_order_relaxed);
}

bool monoSourceInstalled() {
    return g_source.load(std::memory_order_relaxed) != nullptr;
}

} // namespace plat
