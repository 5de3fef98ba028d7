// Command lines out and replies in, on the record's socket.
#pragma once
#include "connection.h"

#include <cstdarg>
#include <string>

namespace podlink {

constexpr int kReplyTimeoutMs = 5000;
constexpr size_t kMaxCommandChars = 32767;
constexpr size_t kMaxRetryCommandChars = 1022;

// Blocks of at most 64 KiB, each tried up to 32 times with growing pauses.
bool socketSend(VciConnection& rec, const char* bytes, size_t length, int kind);
// Reads one reply (or several that arrive together) into reply; returns the reply length.
int baseReceive(VciConnection& rec, char* reply, int size, int timeoutMs);

enum class LineCheck { RefuseLineBreaks, Raw };

// One command line: the simulated reply of the settings file, else sent and answered.
// 0 for a code 100 to 199, else -1.
int sendLine(VciConnection& rec, std::string line, char* reply, int size, LineCheck check);
int sendCommand(VciConnection& rec, char* reply, int size, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// The retrying form: cut at 1,022 characters, sent again while the code is 200 or more, at most
// the record's try count.
int sendCommandRetry(VciConnection& rec, int timeoutMs, char* reply, int size, const char* format,
                     ...) __attribute__((format(printf, 5, 6)));

// A text as a UDP datagram to the VCI's debug broadcast address, when [SETTING] DEBUG2NETWORK
// names a port.
void debugDatagram(const VciConnection& rec, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Whether a caller's text can stand inside one command line (no CR, LF or NUL).
bool lineSafe(const char* text);

} // namespace podlink
