// The library's own trace: lines to a trace viewer window and to the caller's callbacks,
// switched by the [TRACE] settings; independent of the toolkit's trace library.
#pragma once
#include "connection.h"

#include <cstdarg>
#include <string_view>

namespace podlink {

enum TraceKind : int {
    kTraceSend = 1,
    kTraceRecv = 2,
    kTraceSendBuffer = 3,
    kTraceSocket = 4,
    kTraceEntry = 5,
    kTraceLeave = 6,
    kTraceMulticast = 9,
    kTraceMulticastDetail = 10,
    kTraceError = 99,
};

// One line with a text as it stands (percent signs are not directives).
void traceText(const VciConnection* rec, int kind, std::string_view text);
// A MODULE ENTRY or LEAVE line: the record and the export's name, a blank and the text.
void traceModule(const VciConnection* rec, int kind, std::string_view text);
// One formatted line; kinds 5 and 6 begin with the record and the export's name.
void traceFormat(const VciConnection* rec, int kind, const char* format, va_list args);
void tracef(const VciConnection* rec, int kind, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// A sent or received buffer as text; an LF at its end shows as "^".
void traceBuffer(const VciConnection* rec, int kind, const char* bytes, long length);
// kind 99: the text, then "(SOCKET ERROR n: message)" for errno.
void traceSocketError(const VciConnection* rec, const char* text);

// Whether a line of this kind would be written now.
bool traceActive(int kind);

// The callback for traces without a handle.
VciTraceCallback setHandlelessCallback(VciTraceCallback callback);

} // namespace podlink
