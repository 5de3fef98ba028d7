// The exports of vxtrace. Nothing thrown inside (out of memory, say) crosses to the caller: the
// line or change is dropped, as when the trace mutex is not obtained.
#include "vxtrace/vxtrace.h"

#include "archive_writer.h"
#include "log_files.h"
#include "log_packing.h"
#include "trace_line.h"
#include "trace_process.h"
#include "wide_text.h"

#include <cstdarg>
#include <cwchar>

namespace {

// R is deduced from onThrow, so a plain 0 makes the guarded result an int. The overload is chosen
// by the number of arguments: with a fallback value here, without one below.
template <class F, class R> R guarded(F body, R onThrow) noexcept {
    try {
        return body();
    } catch (...) {
        return onThrow;
    }
}

template <class F> void guarded(F body) noexcept {
    try {
        body();
    } catch (...) {
    }
}

bool nonEmpty(const wchar_t* text) {
    return text && *text;
}

} // namespace

using namespace vxtrace;

VXTRACE_API void trace(int kind, char* text) {
    guarded([&] { writeLine(kind, text, 0); });
}

extern "C" {

VXTRACE_API void traceSetMode(int32_t index, int32_t on) {
    guarded([&] {
        // The index is checked before it can reach the shared flags; one outside 0 to kModeCount -
        // 1 changes nothing.
        if (index < 0 || index >= kModeCount) return;
        TraceProcess& p = TraceProcess::instance();
        TraceProcess::Lock lock(p);
        if (lock) p.setFlag(index, on != 0);
    });
}

VXTRACE_API int32_t traceIsActive(int32_t kind) {
    return guarded([&] { return kindActive(kind) ? 1 : 0; }, 0);
}

VXTRACE_API void tracef(int32_t kind, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // va_start and va_end stay outside the guarded body: an exception ends inside guarded, so
    // va_end still runs in the function that started the list.
    guarded([&] { writeFormatted(kind, format, args); });
    va_end(args);
}

VXTRACE_API void tracefw(int32_t kind, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    guarded([&] { writeFormattedWide(kind, format, args); });
    va_end(args);
}

VXTRACE_API void traceBuffer(int32_t kind, const char* text, int32_t length) {
    guarded([&] {
        // A negative length drops the line, while 0 is passed on, the same value that trace()
        // hands to writeLine.
        if (text && length >= 0) writeLine(kind, text, length);
    });
}

VXTRACE_API void traceBufferw(int32_t kind, const wchar_t* text, int32_t length) {
    guarded([&] {
        // Only the given characters are converted: a length of 0 converts nothing.
        if (!text || length <= 0 || !kindActive(kind)) return;
        // The kind was tested first, so a line that is switched off costs no conversion. The
        // length passed on is that of the narrow text, which can be longer: one wide "é" becomes
        // two bytes in UTF-8.
        const std::string narrow = narrowText(text, size_t(length), kDefaultChar);
        writeLine(kind, narrow.c_str(), int(narrow.size()));
    });
}

VXTRACE_API void traceSetModuleA(const char* name) {
    guarded([&] {
        if (!name || !*name) return;
        TraceProcess& p = TraceProcess::instance();
        TraceProcess::Lock lock(p);
        if (lock) p.setModuleName(name);
    });
}

VXTRACE_API void traceSetModuleW(const wchar_t* name) {
    guarded([&] {
        // The conversion happens before traceSetModuleA takes the trace mutex, and the temporary
        // string lives until that call returns.
        if (nonEmpty(name)) traceSetModuleA(narrowText(name, kNoFormChar).c_str());
    });
}

VXTRACE_API int32_t traceSetLogfileA(const char* folder, const char* prefix, const char* version) {
    return guarded([&] { return setSessionLog(folder, prefix, version) ? 1 : 0; }, 0);
}

VXTRACE_API int32_t traceSetLogfileW(const wchar_t* folder, const wchar_t* prefix,
                                     const wchar_t* version) {
    return guarded(
        [&] {
            // Stricter than the narrow form: a null or empty argument returns 0 before anything
            // changes. A null prefix therefore does not end session logging here; only
            // traceSetLogfileA does that.
            if (!nonEmpty(folder) || !nonEmpty(prefix) || !nonEmpty(version)) return 0;
            return traceSetLogfileA(narrowText(folder, kNoFormChar).c_str(),
                                    narrowText(prefix, kNoFormChar).c_str(),
                                    narrowText(version, kNoFormChar).c_str());
        },
        0);
}

VXTRACE_API int32_t traceSetLogfileNetA(const char* path, const char* version) {
    return guarded([&] { return setNetworkLog(path, version) ? 1 : 0; }, 0);
}

VXTRACE_API int32_t traceSetLogfileNetW(const wchar_t* path, const wchar_t* version) {
    return guarded(
        [&] {
            // A null or empty path returns 0 and leaves the current network log set, whereas the
            // narrow form would end it.
            if (!nonEmpty(path) || !nonEmpty(version)) return 0;
            return traceSetLogfileNetA(narrowText(path, kNoFormChar).c_str(),
                                       narrowText(version, kNoFormChar).c_str());
        },
        0);
}

VXTRACE_API int32_t tracePackLogfilesA(int32_t days, const char* archiveFolder) {
    return guarded(
        [&] {
            // The writer is made inside the guarded body, so a failure to allocate it also yields
            // 0, and it is destroyed before the export returns.
            const auto writer = makeZipWriter();
            return packLogfiles(days, archiveFolder, *writer) ? 1 : 0;
        },
        0);
}

VXTRACE_API void tracePackLogfilesW(int32_t days, const wchar_t* archiveFolder) {
    guarded([&] {
        // Without a folder nothing is packed, while the narrow form falls back to the log folder
        // itself.
        if (nonEmpty(archiveFolder))
            tracePackLogfilesA(days, narrowText(archiveFolder, kNoFormChar).c_str());
    });
}

} // extern "C"
