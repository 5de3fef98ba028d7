/*
 * Reads log files whole and polls them for a text against a realMs deadline, with an optional
 * check that the writer still lives.
 */
#include "testkit/LogWait.h"

#include "testkit/RealClock.h"

#include <fstream>
#include <sstream>

namespace testkit {

std::string readFile(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    // A closing line end adds no empty line: "a\n\nb\n" gives "a", "" and "b".
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

bool waitForLogLine(const std::string& path, const std::string& text, int timeoutMs,
                    const std::function<bool()>& alive) {
    const uint64_t until = realMs() + uint64_t(timeoutMs);
    for (;;) {
        // The whole file is read again each round, so a text written in pieces is still found.
        if (readFile(path).find(text) != std::string::npos) return true;
        // Read once more after the end: the line may have come with the last words.
        if (alive && !alive()) return readFile(path).find(text) != std::string::npos;
        if (realMs() >= until) return false;
        realSleepMs(10);
    }
}

} // namespace testkit
