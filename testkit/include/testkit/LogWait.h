// Waiting for a line a program writes to its log file (its ready line).
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace testkit {

// The whole text of a file, empty when it cannot be read.
std::string readFile(const std::string& path);
// The lines of a text, without their line ends.
std::vector<std::string> splitLines(const std::string& text);
// Waits until the file holds `text`; false when the time ran out or `alive` (when given) says
// the writer has ended.
bool waitForLogLine(const std::string& path, const std::string& text, int timeoutMs,
                    const std::function<bool()>& alive = nullptr);

} // namespace testkit
