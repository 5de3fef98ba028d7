#include "CallbackPairs.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vtest {

namespace {

using Clock = std::chrono::steady_clock;

// One run at a time; the callback finds it here (the callback has no tag of its own for it).
// It outlives the run, so that a late callback finds it inactive.
struct Run {
    std::mutex m;
    std::condition_variable ended;
    bool active = false;
    CPduHost* host = nullptr;
    uint32_t hMod = 0, hCll = 0, hCoP = 0;
    int pairs = 0;
    const CCallbackPairs::Start* start = nullptr;
    Clock::time_point started;
    CallbackPairsResult result;

    // With m held.
    void finish(const std::string& why) {
        result.error = why;
        active = false;
        ended.notify_one();
    }

    void startNext() {
        started = Clock::now();
        const uint32_t r = (*start)(&hCoP);
        if (r == 0) return;
        ++result.errors;
        finish("StartComPrimitive failed: " + std::to_string(r));
    }

    // Fetches the link's events and starts the next primitive when this one finished; m held.
    // True when it finished.
    bool fetch() {
        if (!active) return false;
        bool finished = false;
        for (const PduEvent& e : host->takeEvents(hMod, hCll)) {
            if (e.itemType == PDU_IT_ERROR) ++result.errors;
            if (e.itemType != PDU_IT_STATUS || e.hCoP != hCoP) continue;
            if (e.status == PDU_COPST_FINISHED || e.status == PDU_COPST_CANCELLED) finished = true;
            if (e.status == PDU_COPST_CANCELLED) ++result.errors;
        }
        if (!finished) return false;
        result.us.push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - started).count());
        if (++result.pairs == pairs)
            finish("");
        else
            startNext();
        return true;
    }
};

Run& theRun() {
    static Run* run = new Run;
    return *run;
}

void onEvent(T_PDU_EVT_DATA event, UNUM32, UNUM32, void*, void*) {
    Run& run = theRun();
    std::lock_guard<std::mutex> g(run.m);
    if (event == PDU_EVT_DATA_LOST && run.active) ++run.result.errors;
    if (event == PDU_EVT_DATA_AVAILABLE) run.fetch(); // may start the next primitive
}

} // namespace

CallbackPairsResult CCallbackPairs::run(CPduHost& host, uint32_t hMod, uint32_t hCll, int pairs,
                                        const Start& start, int timeoutMs) {
    Run& run = theRun();
    std::unique_lock<std::mutex> g(run.m);
    run.result = CallbackPairsResult();
    run.result.us.reserve(size_t(pairs));
    if (const uint32_t r = host.api.RegisterEventCallback(hMod, PDU_HANDLE_UNDEF, onEvent)) {
        run.result.error = "RegisterEventCallback failed: " + std::to_string(r);
        return run.result;
    }
    run.host = &host;
    run.hMod = hMod;
    run.hCll = hCll;
    run.pairs = pairs;
    run.start = &start;
    // The callback comes when the queue fills from empty: what the link reported before (its
    // connect) would hold back the first pair's.
    host.takeEvents(hMod, hCll);
    run.active = pairs > 0;
    if (run.active) run.startNext();
    int seen = 0;
    auto lastProgress = Clock::now();
    while (run.active) {
        if (run.ended.wait_for(g, std::chrono::milliseconds(10), [&] { return !run.active; }))
            break;
        if (run.result.pairs != seen) {
            seen = run.result.pairs;
            lastProgress = Clock::now();
            continue;
        }
        // Nothing finished for a while: a callback may have been missed.
        if (run.fetch()) ++run.result.fallbacks;
        if (run.active && Clock::now() - lastProgress > std::chrono::milliseconds(timeoutMs))
            run.finish("no pair finished for " + std::to_string(timeoutMs) + " ms");
    }
    run.active = false;
    return run.result;
}

} // namespace vtest
