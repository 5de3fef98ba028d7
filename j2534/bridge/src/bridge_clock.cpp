/*
 * Each time source loads the hook pointer once into a local, so a concurrent SetClockHooks cannot
 * turn it null between the test and the call. With no hooks set, the platform and C library clocks
 * answer.
 */
#include "bridge_clock.h"

#include "platform/clock.h"

#include <atomic>

namespace ptb {

namespace {

std::atomic<const ClockHooks*> g_hooks{nullptr};

} // namespace

uint32_t TickCount() {
    const ClockHooks* h = g_hooks.load();
    return h ? h->tickMs() : uint32_t(plat::monoMs());
}

void SleepMs(uint32_t ms) {
    const ClockHooks* h = g_hooks.load();
    if (h)
        h->sleepMs(ms);
    else
        plat::sleepMs(ms);
}

std::tm LocalNow() {
    const ClockHooks* h = g_hooks.load();
    if (h) return h->localNow();
    const std::time_t now = std::time(nullptr);
    std::tm out{};
    localtime_r(&now, &out);
    return out;
}

void SetClockHooks(const ClockHooks* hooks) {
    g_hooks.store(hooks);
}

} // namespace ptb
