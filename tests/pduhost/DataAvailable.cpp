/*
 * Keeps one process-wide count of data-available callbacks and wakes a waiter after each. A caller
 * reads count(), fetches its events and then hands that number to waitAfter(), so a callback that
 * arrived in between ends the wait at once.
 */
#include "DataAvailable.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vtest {

namespace {
struct State {
    std::mutex m;
    std::condition_variable cv;
    uint64_t count = 0;
} g_state;
} // namespace

void CDataAvailable::onEvent(T_PDU_EVT_DATA event, UNUM32, UNUM32, void*, void*) {
    if (event != PDU_EVT_DATA_AVAILABLE) return;
    {
        std::lock_guard<std::mutex> g(g_state.m);
        ++g_state.count;
    }
    g_state.cv.notify_one();
}

uint64_t CDataAvailable::count() {
    std::lock_guard<std::mutex> g(g_state.m);
    return g_state.count;
}

void CDataAvailable::waitAfter(uint64_t seen) {
    std::unique_lock<std::mutex> g(g_state.m);
    g_state.cv.wait_for(g, std::chrono::milliseconds(10), [&] { return g_state.count != seen; });
}

} // namespace vtest
