/*
 * Filters a trace text by its kind, puts a prefix and a label before it, and writes the line to a
 * log file, with a copy for a viewer window when one is found. The two formatting functions test
 * the kind first, so a disabled kind costs no formatting, then hand the finished text to
 * writeLine, which tests it again. writeLine holds the trace mutex from building the prefix until
 * the file is closed, which covers the module name and the shared viewer handle.
 */
#include "trace_line.h"

#include "log_files.h"
#include "trace_kinds.h"
#include "trace_process.h"
#include "wide_text.h"

#include "platform/local_time.h"
#include "vxtrace/vxtrace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <unistd.h>
#include <vector>

namespace vxtrace {
namespace {

// Formatting buffers start at this size and double up to the largest.
constexpr size_t kFirstFormatChars = 1024;
constexpr size_t kLastFormatChars = 32768;
constexpr const char* kBadArgumentsText = "Wrong parameterlist during trace of: ";

// The caller holds the trace mutex, since the shared viewer handle may be rewritten here. The size
// test counts the line without the four characters of "--- ".
void sendToViewer(TraceProcess& p, const std::string& line) {
    if (p.flag(VXTRACE_MODE_NO_VIEWER) || line.empty() || line.size() > kMaxViewerLine) return;
    TraceSharedState& state = p.shared();
    // A handle whose window is gone is cleared so that the search below runs again; a live one
    // saves the search.
    if (state.viewerWindow && !plat::isWindow(kViewerClass, state.viewerWindow))
        state.viewerWindow = 0;
    if (!state.viewerWindow) state.viewerWindow = plat::findWindow(kViewerClass);
    if (!state.viewerWindow) return;
    const std::string copy = "--- " + line;
    p.viewerSender().send(kViewerClass, kViewerCopyDataId, copy.data(), copy.size());
}

std::string linePrefix(TraceProcess& p, int kind) {
    std::string prefix;
    char buf[64];
    if (p.flag(VXTRACE_MODE_TIMESTAMP)) {
        const plat::LocalTime t = plat::localNow();
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d; ", t.year, t.month,
                      t.day, t.hour, t.minute, t.second, t.millisecond);
        prefix += buf;
    }
    // A network line drops the module name but keeps the separator, leaving an empty field.
    if (kind != VXTRACE_NETWORK_LOG) prefix += p.moduleName();
    prefix += "; ";
    std::snprintf(buf, sizeof buf, "0x%04lX; ", static_cast<unsigned long>(gettid()));
    prefix += buf;
    return prefix;
}

void writeBadArgumentsLine(const std::string& format) {
    const std::string text = kBadArgumentsText + format;
    writeLine(VXTRACE_ERROR, text.c_str(), int(text.size()));
}

} // namespace

bool kindActive(int kind) {
    return kindEnabled(TraceProcess::instance().shared().modeFlags, kind);
}

void writeLine(int kind, const char* text, int length) {
    if (!text || !*text || !kindActive(kind)) return;
    TraceProcess& p = TraceProcess::instance();
    TraceProcess::Lock lock(p);
    if (!lock) return;
    // n is the length before any cut, so of 5000 characters 4096 are written while the label is
    // given 5000. With a positive length the text needs no terminator.
    const size_t n = length < 1 ? std::strlen(text) : strnlen(text, size_t(length));
    std::string line = linePrefix(p, kind) + kindLabel(kind, n);
    if (n > kMaxTextChars) {
        line.append(text, kMaxTextChars);
        line += " ...";
    } else {
        line.append(text, n);
    }
    line += '\n';
    std::FILE* f = openLogForLine(p.shared(), kind == VXTRACE_NETWORK_LOG);
    if (!f) return;
    sendToViewer(p, line);
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
}

void writeFormatted(int kind, const char* format, va_list args) {
    if (!format || !*format || !kindActive(kind)) return;
    std::vector<char> buf(kFirstFormatChars);
    // Formatting uses up an argument list, so each pass works on its own copy.
    va_list first;
    va_copy(first, args);
    int n = std::vsnprintf(buf.data(), buf.size(), format, first);
    va_end(first);
    if (n < 0) {
        writeBadArgumentsLine(format);
        return;
    }
    // n leaves out the terminator: 1023 characters fit the first buffer, 1024 need a second pass
    // with 1025.
    if (size_t(n) >= buf.size()) {
        // The doubling buffer ends at its largest size: a longer text is not written.
        if (size_t(n) >= kLastFormatChars) return;
        buf.resize(size_t(n) + 1);
        va_list again;
        va_copy(again, args);
        n = std::vsnprintf(buf.data(), buf.size(), format, again);
        va_end(again);
        if (n < 0) {
            writeBadArgumentsLine(format);
            return;
        }
    }
    writeLine(kind, buf.data(), n);
}

void writeFormattedWide(int kind, const wchar_t* format, va_list args) {
    if (!format || !*format || !kindActive(kind)) return;
    // vswprintf does not tell the length it needs, so the size doubles from 1024 to 32768, six
    // tries at most; a text too long for the last is not written.
    for (size_t size = kFirstFormatChars; size <= kLastFormatChars; size *= 2) {
        std::vector<wchar_t> buf(size);
        va_list copy;
        va_copy(copy, args);
        errno = 0;
        const int n = std::vswprintf(buf.data(), buf.size(), format, copy);
        va_end(copy);
        if (n >= 0) {
            const std::string text = narrowText(buf.data(), size_t(n), kNoFormChar);
            writeLine(kind, text.c_str(), int(text.size()));
            return;
        }
        // A full buffer fails without an error number; anything else is a bad argument list.
        if (errno != 0 && errno != E2BIG && errno != EOVERFLOW) {
            writeBadArgumentsLine(narrowText(format, kDefaultChar));
            return;
        }
    }
}

} // namespace vxtrace
