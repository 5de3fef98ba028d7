/*
 * Formats trace lines and prompts and hands them to a hook and a viewer window, prompts to stderr
 * as well. TraceVPrintf looks for the viewer once, then formats and delivers under the trace lock.
 * Prompt has its own hook under its own mutex and afterwards traces the same text.
 * TLResetTraceState drops the hooks and forgets the viewer, so that the next trace call looks
 * again.
 */
#include "legacydrv/tl_trace.h"

#include "tl_reset_parts.h"

#include "platform/sync.h"
#include "platform/window_message.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// The viewer as the first trace call found it; `g_looked` is set once that look is done.
std::mutex g_lookMutex;
std::atomic<bool> g_looked{false};
std::atomic<plat::WindowHandle> g_viewer{0};

// Made at the first call, so that it also exists for a trace during static initialisation.
plat::CriticalSection& traceLock() {
    static plat::CriticalSection lock;
    return lock;
}

plat::WindowMessageSender& sender() {
    static plat::WindowMessageSender s;
    return s;
}

void sendClear() {
    sender().send(kTraceViewerWindow, kTraceClearTag, nullptr, 0);
}

// The viewer of the process: looked up by the first call only.
plat::WindowHandle viewer() {
    if (!g_looked.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> g(g_lookMutex);
        // A thread that waited for the mutex finds the look done. A look that found no window
        // counts too: a viewer opened later gets no lines until a reset.
        if (!g_looked.load(std::memory_order_relaxed)) {
            const plat::WindowHandle found = plat::findWindow(kTraceViewerWindow);
            if (found) sendClear();
            // Stored before g_looked, so that a caller on the path without the mutex cannot see
            // the flag with an old handle.
            g_viewer.store(found);
            g_looked.store(true, std::memory_order_release);
        }
    }
    return g_viewer.load();
}

std::atomic<TraceHook> g_traceHook{nullptr};
std::atomic<void*> g_traceHookContext{nullptr};

std::mutex g_promptMutex;
PromptHook g_promptHook = nullptr;
void* g_promptContext = nullptr;

} // namespace

void TraceVPrintf(const char* format, va_list args) {
    const TraceHook hook = g_traceHook.load();
    const bool shown = viewer() != 0;
    if ((!shown && !hook) || !format) return;
    std::lock_guard<plat::CriticalSection> g(traceLock());
    // One buffer for all threads, which is why it is filled only under the trace lock.
    static char line[kTraceLineMax + 1];
    const int n = std::vsnprintf(line, sizeof line, format, args);
    if (n <= 0) return;
    // Hook and context as a pair under the lock TraceSetHook takes: the hook seen above may
    // have been taken away meanwhile, its context with it.
    if (const TraceHook current = g_traceHook.load()) current(g_traceHookContext.load(), line);
    // The length is measured again because vsnprintf returns the full length even when it cut the
    // line.
    if (shown) sender().send(kTraceViewerWindow, kTraceLineTag, line, std::strlen(line));
}

void TraceSetHook(TraceHook hook, void* context) {
    // Waits for a hook call running in another thread, so that the former context is out of use
    // there once this returns.
    std::lock_guard<plat::CriticalSection> g(traceLock());
    g_traceHookContext.store(context);
    g_traceHook.store(hook);
}

void TracePrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    TraceVPrintf(format, args);
    va_end(args);
}

void TraceClearWindow() {
    // Looks afresh instead of asking viewer(), so it also reaches a window opened after the first
    // trace.
    if (plat::findWindow(kTraceViewerWindow)) sendClear();
}

void TraceLock() {
    traceLock().enter();
}

void TraceUnlock() {
    traceLock().leave();
}

void Prompt(const char* format, ...) {
    char text[kPromptTextMax + 1] = "";
    if (format) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
    }
    PromptHook hook;
    void* context;
    {
        // Hook and context are copied as a pair and called outside the mutex, so that the hook may
        // itself call PromptSetHook.
        std::lock_guard<std::mutex> g(g_promptMutex);
        hook = g_promptHook;
        context = g_promptContext;
    }
    if (hook) hook(context, kPromptTitle, kPromptStyle, text);
    TracePrintf("Prompt: %s\n", text);
    // Printed through "%s", since a percent sign in the finished text would otherwise be read as a
    // format.
    std::fprintf(stderr, "%s", text);
}

void PromptSetHook(PromptHook hook, void* context) {
    std::lock_guard<std::mutex> g(g_promptMutex);
    g_promptHook = hook;
    g_promptContext = context;
}

void TLResetTraceState() {
    {
        std::lock_guard<std::mutex> g(g_lookMutex);
        g_viewer.store(0);
        g_looked.store(false);
    }
    PromptSetHook(nullptr, nullptr);
    TraceSetHook(nullptr, nullptr);
}
