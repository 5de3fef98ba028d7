/* vxtrace: the trace library of the toolkit programs and of pduhost.
 *
 * A line carries a trace kind; the mode flags that every process shares decide whether it is
 * written. Lines go to the session log (every kind but 92) or to the network log (kind 92), and
 * a copy goes to a trace viewer. Texts are narrow strings in the system's code page (UTF-8 here);
 * the wide forms convert first. Every export is safe to call from any thread of any process and
 * never reports an error: lines that cannot be written are dropped.
 *
 * Booleans are returned as 32-bit integers: 1 true, 0 false.
 */
#ifndef VXTRACE_VXTRACE_H
#define VXTRACE_VXTRACE_H

#include <stdint.h>
#include <wchar.h>

#if defined(__GNUC__)
#define VXTRACE_API __attribute__((visibility("default")))
#else
#define VXTRACE_API
#endif

/* Trace kinds; any value not listed is written with a byte-count label. */
enum {
    VXTRACE_SEND = 1,
    VXTRACE_RECV = 2,
    VXTRACE_SEND_BUFFER = 3,
    VXTRACE_SOCKET = 4,
    VXTRACE_MODULE_ENTRY = 5,
    VXTRACE_MODULE_LEAVE = 6,
    VXTRACE_DEBUG1 = 7,
    VXTRACE_MULTICAST = 9,
    VXTRACE_SOCKET_DETAIL = 11, /* no label, needs the socket flag */
    VXTRACE_DEBUG2 = 22,        /* 22 to 26: DEBUG2 to DEBUG6 */
    VXTRACE_DEBUG6 = 26,
    VXTRACE_INFORMATION = 90,
    VXTRACE_WARNING = 91,
    VXTRACE_NETWORK_LOG = 92, /* to the network log, without module name */
    VXTRACE_ERROR = 99
};

/* Mode flag indexes of traceSetMode (0 off, 1 on). */
enum {
    VXTRACE_MODE_MASTER = 0,         /* off: nothing is written */
    VXTRACE_MODE_CALLER1 = 1,        /* set by callers, read by nobody */
    VXTRACE_MODE_MODULE = 2,         /* kinds 5 and 6 */
    VXTRACE_MODE_TIMESTAMP = 3,      /* every line starts with the local time */
    VXTRACE_MODE_SOCKET = 4,         /* kinds 4 and 11 */
    VXTRACE_MODE_CALLER5 = 5,        /* set by callers, read by nobody */
    VXTRACE_MODE_NO_SESSION_LOG = 6, /* traceSetLogfileA starts no session log */
    VXTRACE_MODE_DEBUG1 = 7,         /* kind 7 */
    VXTRACE_MODE_DEBUG2 = 8,         /* 8 to 12: kinds 22 to 26 */
    VXTRACE_MODE_DEBUG6 = 12,
    VXTRACE_MODE_NO_VIEWER = 13,   /* no copy to the viewer */
    VXTRACE_MODE_NETWORK_LOG = 14, /* kind 92 and the network log path */
    VXTRACE_MODE_COUNT = 15
};

#ifdef __cplusplus
/* The one export with a C++ (decorated) name, as the callers link it. */
VXTRACE_API void trace(int kind, char* text);
extern "C" {
#endif

VXTRACE_API void traceSetMode(int32_t index, int32_t on);
VXTRACE_API int32_t traceIsActive(int32_t kind);
VXTRACE_API void tracef(int32_t kind, const char* format, ...);
VXTRACE_API void tracefw(int32_t kind, const wchar_t* format, ...);
VXTRACE_API void traceBuffer(int32_t kind, const char* text, int32_t length);
VXTRACE_API void traceBufferw(int32_t kind, const wchar_t* text, int32_t length);
VXTRACE_API void traceSetModuleA(const char* name);
VXTRACE_API void traceSetModuleW(const wchar_t* name);

/* Session log: "<folder><prefix>_YYYYMMDD_hhmmss.log", a new file per call; a null prefix ends
 * session logging. */
VXTRACE_API int32_t traceSetLogfileA(const char* folder, const char* prefix, const char* version);
VXTRACE_API int32_t traceSetLogfileW(const wchar_t* folder, const wchar_t* prefix,
                                     const wchar_t* version);
/* Network log: one long-lived file, cut to its last 5 MiB when above 10 MiB; a null path ends
 * it. */
VXTRACE_API int32_t traceSetLogfileNetA(const char* path, const char* version);
VXTRACE_API int32_t traceSetLogfileNetW(const wchar_t* path, const wchar_t* version);
/* Packs older "Toolkit_" session logs into a dated zip archive in the archive folder (below the
 * log folder when relative) and deletes archives older than `days` (none when days <= 0). */
VXTRACE_API int32_t tracePackLogfilesA(int32_t days, const char* archiveFolder);
VXTRACE_API void tracePackLogfilesW(int32_t days, const wchar_t* archiveFolder);

#ifdef __cplusplus
}
#endif

#endif /* VXTRACE_VXTRACE_H */
