// The debug panel as a stand-in: panels are numbers (1, 2, ...), each call is recorded, and
// each panel runs a thread of its own on which a test's set and clear requests call the
// functions the panel was opened with, as the real panel's window thread does.
#include "lanternsim/lantern_controls.h"
#include "outside/lantern.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#define SIMLANTERN_API extern "C" __attribute__((visibility("default")))

namespace {

struct Panel {
    uintptr_t number = 0;
    void* context = nullptr;
    LanternSetBreakpointFn set = nullptr;
    LanternClearBreakpointFn clear = nullptr;
    // m guards work, closing and roundsLeft. The one cv serves both the panel's thread and the
    // threads waiting on it, which is why it is signalled with notify_all.
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::function<void()>> work;
    bool closing = false;
    size_t roundsLeft = 0; // 0: no rounds running
    std::thread thread;

    void run() {
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            cv.wait(lock, [this] { return closing || !work.empty(); });
            // With work left the loop goes on even while closing, so the thread ends only once the
            // queue is empty.
            if (work.empty()) return;
            std::function<void()> job = std::move(work.front());
            work.pop_front();
            // The job runs without the lock: it takes m itself to report its end, and other
            // threads can queue more meanwhile.
            lock.unlock();
            job();
            lock.lock();
            cv.notify_all();
        }
    }
    // Runs `job` on the panel's thread and waits for it.
    void call(const std::function<void()>& job) {
        // The queued job refers to locals of this call, which stay valid because call does not
        // return before done is set. The caller must be another thread, for the panel's own would
        // wait for itself.
        bool done = false;
        std::unique_lock<std::mutex> lock(m);
        work.push_back([&] {
            job();
            std::lock_guard<std::mutex> g(m);
            done = true;
        });
        cv.notify_all();
        cv.wait(lock, [&] { return done; });
    }
};

// Guards the log, the panel map and the two numbers below. No code here holds it together with a
// panel's m, so the two have no order to keep.
std::mutex g_lock;
std::vector<std::string> g_log;
std::map<uintptr_t, std::shared_ptr<Panel>> g_panels;
uintptr_t g_next = 1;
uintptr_t g_last = 0;

void record(const std::string& line) {
    std::lock_guard<std::mutex> g(g_lock);
    g_log.push_back(line);
}

// The shared pointer keeps the panel's data alive for the caller even if ControlPanelClose drops
// it from the map meanwhile; an unknown or closed number gives null.
std::shared_ptr<Panel> panelOf(uintptr_t number) {
    std::lock_guard<std::mutex> g(g_lock);
    auto it = g_panels.find(number);
    return it == g_panels.end() ? nullptr : it->second;
}

uintptr_t numberOf(LanternPanel panel) {
    return reinterpret_cast<uintptr_t>(panel);
}

const char* text(const char* s) {
    return s ? s : "(null)";
}

} // namespace

SIMLANTERN_API LanternPanel ControlPanelOpen(const char* title, void* context, void* setBreakpoint,
                                             void* clearBreakpoint) {
    auto panel = std::make_shared<Panel>();
    panel->context = context;
    panel->set = reinterpret_cast<LanternSetBreakpointFn>(setBreakpoint);
    panel->clear = reinterpret_cast<LanternClearBreakpointFn>(clearBreakpoint);
    {
        std::lock_guard<std::mutex> g(g_lock);
        // Number, map entry and log line are made under one lock, so open lines appear in the
        // order of their numbers. 0 is never given out and can mean no panel.
        panel->number = g_next++;
        g_panels[panel->number] = panel;
        g_last = panel->number;
        g_log.push_back("open " + std::to_string(panel->number) + " " + text(title));
    }
    panel->thread = std::thread([panel] { panel->run(); });
    return reinterpret_cast<LanternPanel>(panel->number);
}

SIMLANTERN_API void ControlPanelBreakpoint(LanternPanel panel, const char* breakpoint) {
    record("breakpoint " + std::to_string(numberOf(panel)) + " " + text(breakpoint));
}

SIMLANTERN_API void ControlPanelStateTrace(LanternPanel panel, const char* state, uint32_t ms) {
    record("state " + std::to_string(numberOf(panel)) + " " + text(state) + " " +
           std::to_string(ms));
}

SIMLANTERN_API void ControlPanelClose(LanternPanel handle) {
    std::shared_ptr<Panel> panel;
    {
        std::lock_guard<std::mutex> g(g_lock);
        // Logged before the lookup, so closing an unknown or already closed panel still shows in
        // the log.
        g_log.push_back("close " + std::to_string(numberOf(handle)));
        auto it = g_panels.find(numberOf(handle));
        if (it == g_panels.end()) return;
        panel = it->second;
        g_panels.erase(it);
        if (g_last == panel->number) g_last = 0;
    }
    {
        std::lock_guard<std::mutex> g(panel->m);
        panel->closing = true; // what is queued still runs
    }
    panel->cv.notify_all();
    // The panel's own thread may be the one closing (it never is here: the layer closes it).
    if (panel->thread.get_id() == std::this_thread::get_id())
        panel->thread.detach();
    else
        panel->thread.join();
}

SIMLANTERN_API size_t LanternCallLog(char* buffer, size_t size) {
    std::string all;
    {
        std::lock_guard<std::mutex> g(g_lock);
        for (const std::string& line : g_log)
            all += line + "\n";
    }
    if (buffer && size) {
        // One place is kept for the terminating zero: with "close 1" and its line end logged, size
        // 5 yields "clos" and the return is 8.
        const size_t n = all.size() < size - 1 ? all.size() : size - 1;
        std::memcpy(buffer, all.data(), n);
        buffer[n] = '\0';
    }
    return all.size();
}

SIMLANTERN_API void LanternClearLog(void) {
    std::lock_guard<std::mutex> g(g_lock);
    g_log.clear();
    // Numbering restarts only without open panels; otherwise a new panel could get a number that
    // is still in use.
    if (g_panels.empty()) g_next = 1;
}

SIMLANTERN_API uintptr_t LanternLastPanel(void) {
    std::lock_guard<std::mutex> g(g_lock);
    return g_last;
}

SIMLANTERN_API int LanternSetBreakpoint(uintptr_t number, const char* breakpoint) {
    std::shared_ptr<Panel> panel = panelOf(number);
    if (!panel || !panel->set) return -1;
    int result = -1;
    const std::string copy = text(breakpoint);
    panel->call([&] { result = panel->set(panel->context, copy.c_str()); });
    return result;
}

SIMLANTERN_API int LanternClearBreakpoint(uintptr_t number, const char* breakpoint) {
    std::shared_ptr<Panel> panel = panelOf(number);
    if (!panel || !panel->clear) return -1;
    const std::string copy = text(breakpoint);
    panel->call([&] { panel->clear(panel->context, copy.c_str()); });
    return 0;
}

SIMLANTERN_API int LanternStartRounds(uintptr_t number, const char* const* texts, size_t count,
                                      uint32_t rounds) {
    std::shared_ptr<Panel> panel = panelOf(number);
    if (!panel || !panel->set || !panel->clear || !texts) return -1;
    // The texts are copied because the rounds run after this function has returned, when the
    // caller's array may be gone.
    std::vector<std::string> list(texts, texts + count);
    std::lock_guard<std::mutex> g(panel->m);
    panel->roundsLeft = rounds;
    // One job per round, all queued while m is held, so the thread starts none of them before all
    // are in. For the texts a and b a round is set a, set b, clear a, clear b.
    for (uint32_t r = 0; r < rounds; ++r) {
        panel->work.push_back([panel, list] {
            for (const std::string& t : list)
                panel->set(panel->context, t.c_str());
            for (const std::string& t : list)
                panel->clear(panel->context, t.c_str());
            std::lock_guard<std::mutex> g2(panel->m);
            if (panel->roundsLeft) --panel->roundsLeft;
        });
    }
    panel->cv.notify_all();
    return 0;
}

SIMLANTERN_API int LanternWaitRounds(uintptr_t number, uint32_t ms) {
    std::shared_ptr<Panel> panel = panelOf(number);
    if (!panel) return 0;
    std::unique_lock<std::mutex> lock(panel->m);
    // The wake-up comes from run after each job. On time-out the condition is tested once more, so
    // rounds that end just in time still give 1; ms 0 simply asks.
    return panel->cv.wait_for(lock, std::chrono::milliseconds(ms),
                              [&] { return panel->roundsLeft == 0; })
               ? 1
               : 0;
}
