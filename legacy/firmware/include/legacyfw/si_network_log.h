// The network error log: network errors of the slave interface and the run-time errors of the
// protocol-description interpreter, appended to "Network.log" in the common application-data
// folder (plat::appDataDir). A new file starts with two header lines:
//   "Logfile for Slave Interface Network Errors\r\n"
//   "Timestamp           [ProcessID/ThreadID] Hint+Error\r\n"
// Each entry is "\r\n" and then, for code 1,
//   "yyyy.mm.dd hh.mm.ss <text>"
// and for any other code
//   "yyyy.mm.dd hh.mm.ss [<process id>/<thread id>] <text> Media=- <hint> <error text>\r\n"
// with the local time and the error text of the code (SIErrorText). A file that cannot be opened
// loses the entry. Entries of several threads and processes never mix: each is one append.
#pragma once
#include <cstdint>

constexpr const char* kNetworkLogName = "Network.log";

// A null text or hint counts as empty.
void SINetworkLog(int code, const char* text, const char* hint);
// The same with an empty hint.
void SINetworkLogText(int code, const char* text);
// "Network.log".
const char* SINetworkLogName();
