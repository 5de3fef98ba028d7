// Where the common library's trace lines go. The toolkit library binds the trace library here;
// the D-PDU API binds the one it loads at run time; tests bind a recorder. Without a sink,
// nothing is traced.
#pragma once
#include <cstdarg>
#include <cstdint>

namespace tk {

struct TraceSink {
    void (*write)(int kind, const char* text) = nullptr;
    bool (*isActive)(int kind) = nullptr; // null: every kind is active
};

// Trace kinds of the trace service.
enum TraceKindValue {
    kTraceSocket = 4,
    kTraceEntry = 5,
    kTraceLeave = 6,
    kTraceDebug1 = 7,
    kTraceDebug2 = 22,
    kTraceDebug3 = 23,
    kTraceDebug4 = 24,
    kTraceDebug5 = 25,
    kTraceInformation = 90,
    kTraceWarning = 91,
    kTraceError = 99
};

// The trace service's set-up calls (modes, log files, module name); unset ones do nothing.
struct TraceControl {
    void (*setMode)(int32_t index, int32_t on) = nullptr;
    int32_t (*setLogfile)(const char* folder, const char* prefix, const char* version) = nullptr;
    int32_t (*setLogfileNet)(const char* path, const char* version) = nullptr;
    void (*setModule)(const char* name) = nullptr;
};

void TkSetTraceSink(const TraceSink& sink);
void TkSetTraceControl(const TraceControl& control);
const TraceControl& TkTraceControl();
bool TkTraceActive(int kind);
void TkTraceText(int kind, const char* text);
// printf-style; a text that does not fit 32768 bytes is dropped.
void TkTrace(int kind, const char* format, ...) __attribute__((format(printf, 2, 3)));
void TkTraceV(int kind, const char* format, va_list args);

} // namespace tk
