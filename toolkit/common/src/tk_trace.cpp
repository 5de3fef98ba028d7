/*
 * Passes trace text to a sink that can be exchanged at run time. TkTrace and TkTraceV ask
 * TkTraceActive before they format, so switched-off kinds cost little. Without a writer nothing is
 * traced, and without a filter every kind is.
 */
#include "tkcommon/tk_trace.h"

#include "tkcommon/text_format.h"

#include <atomic>

namespace tk {
namespace {

std::atomic<void (*)(int, const char*)> g_write{nullptr};
std::atomic<bool (*)(int)> g_isActive{nullptr};

TraceControl g_control;

} // namespace

void TkSetTraceControl(const TraceControl& control) {
    g_control = control;
}

const TraceControl& TkTraceControl() {
    return g_control;
}

void TkSetTraceSink(const TraceSink& sink) {
    // The filter is stored before the writer, so a thread that sees the first writer also sees its
    // filter.
    g_isActive = sink.isActive;
    g_write = sink.write;
}

bool TkTraceActive(int kind) {
    if (!g_write.load()) return false;
    auto active = g_isActive.load();
    return !active || active(kind);
}

void TkTraceText(int kind, const char* text) {
    auto write = g_write.load();
    if (write && text && TkTraceActive(kind)) write(kind, text);
}

void TkTraceV(int kind, const char* format, va_list args) {
    if (!TkTraceActive(kind) || !format) return;
    std::string text;
    if (formatBounded(text, 1024, format, args)) TkTraceText(kind, text.c_str());
}

void TkTrace(int kind, const char* format, ...) {
    va_list args;
    va_start(args, format);
    TkTraceV(kind, format, args);
    va_end(args);
}

} // namespace tk
