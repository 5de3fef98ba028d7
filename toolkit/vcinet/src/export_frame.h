// The frame of the command exports by name: the handle locked, anything thrown turned into -1,
// and the few shapes most commands share.
#pragma once
#include "comm.h"
#include "guard.h"
#include "transport.h"

namespace podlink {

// Runs body(call, record) under the handle named by an export; -1 for an invalid handle.
template <class Body> int32_t runExport(VciHandle handle, const char* name, Body body) {
    return guarded(int32_t(-1), [&]() -> int32_t {
        Call call(handle, functionIdOf(name));
        if (!call) return -1;
        return body(call, call.rec());
    });
}

// An argument check failed: 301, nothing sent.
inline int32_t refuseArguments(Call& call) {
    call.rec().code = 301;
    return commEnd(call);
}

// A reply text into the caller's buffer of at least minSize bytes. A getter that may open a
// connection ends it with CONN CLOSETHREAD.
int32_t getTextExport(VciHandle handle, const char* name, char* buffer, int32_t size,
                      int32_t minSize, bool mayCreate, const char* line);
// A command with one caller's text: "format" with the text; null refused.
int32_t setTextExport(VciHandle handle, const char* name, const char* text, const char* format);
// The same through the retrying form with its own reply time-out.
int32_t setTextRetryExport(VciHandle handle, const char* name, const char* text, int timeoutMs,
                           const char* format);
// A command without arguments.
int32_t plainExport(VciHandle handle, const char* name, const char* line);

// A decimal number from a reply text (0 for none).
int32_t replyNumber(const char* text);

} // namespace podlink
