/*
 * Builds trace lines and delivers them to a viewer window and, if the function or callback switch
 * is on, to a callback. Formatted, module, buffer and socket-error traces all end in traceText,
 * which adds the header and the label. Each step asks traceActive first, so a switched-off kind is
 * dropped before its text is formatted or copied. The callback gets the bare text and the header
 * as separate arguments, while the viewer gets one joined line.
 */
#include "trace.h"

#include "format_text.h"
#include "function_names.h"
#include "settings.h"

#include "platform/local_time.h"
#include "platform/net.h"
#include "platform/window_message.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace podlink {
namespace {

constexpr const char* kViewerClass = "MfxTraceWindow";
constexpr const char* kModuleName = "Podlink.DLL";
// The copy-data word of a viewer message: the four bytes "twin".
constexpr uint64_t kViewerDataWord =
    uint64_t('t') | uint64_t('w') << 8 | uint64_t('i') << 16 | uint64_t('n') << 24;
constexpr size_t kMaxFormatted = 32768;

// Atomic because it can be replaced while other threads are tracing.
std::atomic<VciTraceCallback> g_handleless{nullptr};
std::mutex g_viewerMutex;
plat::WindowHandle g_viewer = 0;

std::string label(int kind, size_t length) {
    char buf[40];
    // Labels are 18 characters wide so that the texts line up, as long as the byte count fits its
    // field. The send-buffer label is the exception, its width varying with the count.
    switch (kind) {
    case kTraceSend:
        std::snprintf(buf, sizeof buf, "SEND %5d bytes; ", int(length));
        break;
    case kTraceRecv:
        std::snprintf(buf, sizeof buf, "RECV %5d bytes; ", int(length));
        break;
    case kTraceSendBuffer:
        std::snprintf(buf, sizeof buf, "SEND BUFFER %d bytes; ", int(length));
        break;
    case kTraceSocket:
        return "SOCKET          ; ";
    case kTraceEntry:
        return "MODULE ENTRY => ; ";
    case kTraceLeave:
        return "MODULE LEAVE <= ; ";
    case kTraceMulticast:
    case kTraceMulticastDetail:
        return "MULTI-/BROADCAST; ";
    case kTraceError:
        return "ERROR           ; ";
    default:
        std::snprintf(buf, sizeof buf, "TRACE %4d bytes; ", int(length));
        break;
    }
    return buf;
}

std::string header(const ProcessSettings& s) {
    char buf[128];
    const unsigned long tid = (unsigned long)gettid();
    if (s.time) {
        const plat::LocalTime t = plat::localNow();
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d; %s; 0x%04lX; ", t.year,
                      t.month, t.day, t.hour, t.minute, t.second, t.millisecond, kModuleName, tid);
    } else {
        // The leading semicolon stands for an empty time field, so module name and thread id keep
        // their positions.
        std::snprintf(buf, sizeof buf, "; %s; 0x%04lX; ", kModuleName, tid);
    }
    return buf;
}

void sendToViewer(const std::string& line) {
    std::lock_guard<std::mutex> g(g_viewerMutex);
    // The handle is kept between lines, so it is checked before each use: a viewer that was closed
    // is forgotten, and one started since is found in the same call.
    if (g_viewer && !plat::isWindow(kViewerClass, g_viewer)) g_viewer = 0;
    if (!g_viewer) g_viewer = plat::findWindow(kViewerClass);
    if (!g_viewer) return;
    // One sender serves all threads, so g_viewerMutex must stay held until send returns.
    static plat::WindowMessageSender sender;
    sender.send(kViewerClass, kViewerDataWord, line.data(), line.size());
}

} // namespace

bool traceActive(int kind) {
    // processSettings returns a copy; binding it to a const reference keeps that copy alive to the
    // end of the function.
    const ProcessSettings& s = processSettings();
    if (!s.traceOn) return false;
    switch (kind) {
    case kTraceSend:
    case kTraceRecv:
    case kTraceSocket:
        return s.comm;
    case kTraceSendBuffer:
        return s.buffer;
    case kTraceEntry:
    case kTraceLeave:
        return s.module;
    case kTraceMulticast:
        return s.multicast;
    case kTraceMulticastDetail:
        return s.multicastDetail;
    default:
        // Errors and kinds not listed above are written whenever the trace as a whole is on.
        return true;
    }
}

void traceText(const VciConnection* rec, int kind, std::string_view text) {
    if (!traceActive(kind)) return;
    const ProcessSettings& s = processSettings();
    const std::string head = header(s);
    std::string line = "--- " + head + label(kind, text.size());
    line.append(text);
    line += '\n';
    sendToViewer(line);
    if (!(s.function || s.callback)) return;
    // A record without a callback of its own does not fall back to the handleless one, which
    // serves only calls with a null rec.
    VciTraceCallback cb = rec ? rec->trace : g_handleless.load();
    if (!cb) return;
    // A string_view need not end in a NUL, so the callback gets a copy that does. The copy and the
    // header end with this function; a callback that needs them later must copy them.
    const std::string copy(text);
    cb(kind, copy.c_str(), int32_t(copy.size()), rec ? rec->address : "", rec ? rec->number : 0,
       rec ? rec->socket : 0, head.c_str());
}

void traceModule(const VciConnection* rec, int kind, std::string_view text) {
    if (!traceActive(kind)) return;
    // Without a record the line shows blanks in place of the pointer and the name of the multicast
    // export.
    char prefix[128];
    if (rec)
        std::snprintf(prefix, sizeof prefix, "%p %s", static_cast<const void*>(rec),
                      functionName(rec->functionId));
    else
        std::snprintf(prefix, sizeof prefix, "         %s", functionName(F_vciMulticast));
    std::string line = prefix;
    if (!text.empty()) {
        line += ' ';
        line.append(text);
    }
    traceText(rec, kind, line);
}

void traceFormat(const VciConnection* rec, int kind, const char* format, va_list args) {
    if (!traceActive(kind)) return;
    std::string text;
    // A null format still writes a line with an empty text, whereas a failed formatting writes
    // none.
    if (format && !formatGrowing(text, kMaxFormatted - 1, format, args)) return;
    if (kind == kTraceEntry || kind == kTraceLeave)
        traceModule(rec, kind, text);
    else
        traceText(rec, kind, text);
}

void tracef(const VciConnection* rec, int kind, const char* format, ...) {
    va_list args;
    va_start(args, format);
    traceFormat(rec, kind, format, args);
    va_end(args);
}

void traceBuffer(const VciConnection* rec, int kind, const char* bytes, long length) {
    if (!traceActive(kind)) return;
    // Converted to size_t, a negative length would become a huge one in the string constructor
    // below.
    if (length < 0) {
        traceText(rec, kind, "Try to trace buffer with negative length");
        return;
    }
    std::string text(bytes, size_t(length));
    if (!text.empty() && text.back() == '\n') text.back() = '^';
    traceText(rec, kind, text);
}

void traceSocketError(const VciConnection* rec, const char* text) {
    // Saved first, because the calls that follow may change errno before it is formatted.
    const int err = errno;
    tracef(rec, kTraceError, "%s (SOCKET ERROR %ld: %s)", text, long(plat::toWinsockError(err)),
           std::strerror(err));
}

VciTraceCallback setHandlelessCallback(VciTraceCallback callback) {
    // The caller gets back the callback just set, not the one it replaces.
    g_handleless.store(callback);
    return callback;
}

} // namespace podlink
