/*
 * Shared bodies for exports that send one command. Each passes runExport a lambda that traces the
 * call, refuses bad arguments, then puts the send between commBegin and commEnd. When commBegin
 * says no the send is skipped, yet commEnd still runs and gives the result.
 */
#include "export_frame.h"

#include <cstdlib>

namespace podlink {

int32_t getTextExport(VciHandle handle, const char* name, char* buffer, int32_t size,
                      int32_t minSize, bool mayCreate, const char* line) {
    return runExport(handle, name, [&](Call& call, VciConnection& rec) {
        traceEntry(rec, "%d", int(size));
        // Checked before the buffer is emptied, so a refused buffer is left as it was: with
        // minSize 10, a size of 9 gives 301.
        if (!buffer || size < minSize) return refuseArguments(call);
        *buffer = 0;
        if (commBegin(call, mayCreate)) {
            if (mayCreate) rec.threadClose = 1;
            sendCommand(rec, buffer, size, "%s", line);
        }
        return commEnd(call);
    });
}

int32_t setTextExport(VciHandle handle, const char* name, const char* text, const char* format) {
    return runExport(handle, name, [&](Call& call, VciConnection& rec) {
        traceEntry(rec, "%s", shown(text));
        if (!text) return refuseArguments(call);
        // The text is an argument of the format, so a percent sign in it goes out as it is.
        if (commBegin(call, false)) {
            // The format is one of the exports' own, with a single %s.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
            sendCommand(rec, nullptr, 0, format, text);
#pragma GCC diagnostic pop
        }
        return commEnd(call);
    });
}

int32_t setTextRetryExport(VciHandle handle, const char* name, const char* text, int timeoutMs,
                           const char* format) {
    return runExport(handle, name, [&](Call& call, VciConnection& rec) {
        traceEntry(rec, "%s", shown(text));
        if (!text) return refuseArguments(call);
        if (commBegin(call, false)) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
            sendCommandRetry(rec, timeoutMs, nullptr, 0, format, text);
#pragma GCC diagnostic pop
        }
        return commEnd(call);
    });
}

int32_t plainExport(VciHandle handle, const char* name, const char* line) {
    return runExport(handle, name, [&](Call& call, VciConnection& rec) {
        traceEntry(rec);
        if (commBegin(call, false)) sendCommand(rec, nullptr, 0, "%s", line);
        return commEnd(call);
    });
}

// Reading stops at the first character that is no digit: "12 ab" gives 12, "ab" gives 0. The text
// must not be null.
int32_t replyNumber(const char* text) {
    return int32_t(std::strtol(text, nullptr, 10));
}

} // namespace podlink
