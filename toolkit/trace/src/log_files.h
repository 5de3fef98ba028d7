// The session log and the network log: their names, headers, per-line opening and the size
// limit of the network log. Both paths live in the shared state, so one call serves every
// process.
#pragma once
#include "trace_shared_state.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace vxtrace {

// A network log above this size is cut to its last kNetLogKeepBytes at the next line.
constexpr uint64_t kNetLogLimitBytes = 0xA00000;
constexpr uint64_t kNetLogKeepBytes = 0x500000;
constexpr const char* kSkippedMarker = "\n... skipped to reduce file size ...\n";

// The header lines of a new log; no "Version" line for a null or empty version.
std::string logHeader(const std::string& path, const char* version);

// traceSetLogfileA and traceSetLogfileNetA, each under the trace mutex.
bool setSessionLog(const char* folder, const char* prefix, const char* version);
bool setNetworkLog(const char* path, const char* version);

// Opens the log of a line for appending; the trace mutex is held. nullptr when the log is not set
// or cannot be opened. The caller writes and closes it at once.
std::FILE* openLogForLine(TraceSharedState& state, bool network);

// Cuts the network log at `path` when it is above the limit; true when it was cut.
bool trimNetworkLog(const std::string& path, const char* version);

// "\" and "/" both separate; files are written with "/".
std::string withSlashes(std::string path);

} // namespace vxtrace
