// The bridge's two text logs. The loader log records each start of the library in the common
// application-data folder; the session log traces every call to the path the settings give,
// starts each file with a banner and is rotated by size. Lines carry no time stamp.
#pragma once
#include <cstdint>
#include <string>

namespace ptb {

constexpr uint64_t kSessionLogRotateBytes = 1468000;

// The loader log file: <application data>/Tollan/Marrow_J2534/loader.log.
std::string LoaderLogPath();
void WriteLoaderLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// One session-log line; nothing when logging is off or no log path is set.
void WriteLog(const std::string& line);
// Formats into at most 4095 characters.
void LogF(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats into at most 2047 characters.
void LogF2(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "=== END rc=<code> ===", and gives the code back.
uint32_t TraceCallEnd(uint32_t code);

std::string ToHexUpper(uint32_t value);
std::string ToHex2Upper(uint8_t value);

// The file that also receives every line when the session log's name ends in "_x86" or
// "_x64": the same folder and extension under the library's base name without that ending.
// Empty when there is none.
std::string CompanionLogPath(const std::string& logPath, const std::string& libraryBaseName);

// The session log starts its next file with the banner again (the loader resets it).
void ResetLogBanner();

} // namespace ptb
