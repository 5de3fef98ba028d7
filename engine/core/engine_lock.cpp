#include "engine_lock.h"

#include <condition_variable>
#include <mutex>

namespace {

// A ticket lock: each thread that asks takes the next number and waits until it is served.
std::mutex g_m;
std::condition_variable g_served;
uint64_t g_nextTicket = 0; // under g_m
uint64_t g_serving = 0;    // under g_m
thread_local uint32_t t_holds = 0;

void acquire() {
    std::unique_lock<std::mutex> g(g_m);
    const uint64_t ticket = g_nextTicket++;
    g_served.wait(g, [ticket] { return g_serving == ticket; });
}

void release() {
    {
        std::lock_guard<std::mutex> g(g_m);
        ++g_serving;
    }
    g_served.notify_all();
}

} // namespace

void ENG_vLockCore() {
    if (t_holds++ == 0) acquire();
}

void ENG_vUnlockCore() {
    if (t_holds == 0) return;
    if (--t_holds == 0) release();
}

uint32_t ENG_uiReleaseCore() {
    const uint32_t holds = t_holds;
    if (holds > 0) {
        t_holds = 0;
        release();
    }
    return holds;
}

void ENG_vRetakeCore(uint32_t holds) {
    if (holds == 0) return;
    if (t_holds == 0) acquire();
    t_holds += holds;
}

bool ENG_bCoreHeld() {
    return t_holds > 0;
}
