// The plain-text report of an unattended self-diagnosis run: a header with the run's status and
// results, then what the toolkit's XML self-test log holds, section by section. The log is read
// with libxml2 (white space kept, no network, no DTD loaded, no entity loaded or expanded);
// texts from it are written as their UTF-8 bytes.
#pragma once
#include <QString>

#include <cstdint>
#include <string>

namespace gui {

// Larger logs are not read.
constexpr int64_t kLargestSelftestLog = 16 << 20;

// The report text of a log in memory: empty when it is no log of either kind.
std::string SelftestReportText(const std::string& log);
// The report text of the log file; empty (and traced) when the file cannot be read, is larger
// than kLargestSelftestLog or is no log. Always true.
bool BuildSelftestReport(const QString& logFile, std::string& text);

// The header of the report: the status's error line (0 no device, 2 no file name, 3 aborted by
// the user, -1 device not available, other values none), then the results of a network VCI or
// of the serial-port VCI.
std::string SelftestReportHeader(int32_t runStatus, int32_t serial, int32_t number, bool networkVci,
                                 int32_t toolkitResult, int32_t testResult, int32_t errors,
                                 int32_t warnings);

} // namespace gui
