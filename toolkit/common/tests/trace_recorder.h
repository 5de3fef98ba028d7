// Collects the common library's trace lines for a test; every kind counts as active.
#pragma once
#include "tkcommon/tk_trace.h"

#include <mutex>
#include <string>
#include <vector>

class TraceRecorder {
  public:
    TraceRecorder() {
        lines().clear();
        tk::TkSetTraceSink({&TraceRecorder::write, nullptr});
    }
    ~TraceRecorder() { tk::TkSetTraceSink({}); }

    // Every line of that kind holding the text.
    static std::vector<std::string> find(int kind, const std::string& part) {
        std::lock_guard<std::mutex> g(lock());
        std::vector<std::string> out;
        for (const auto& [k, line] : lines())
            if (k == kind && line.find(part) != std::string::npos) out.push_back(line);
        return out;
    }
    static bool has(int kind, const std::string& part) { return !find(kind, part).empty(); }
    // Whether a line of any kind holds the text.
    static bool hasAnywhere(const std::string& part) {
        std::lock_guard<std::mutex> g(lock());
        for (const auto& entry : lines())
            if (entry.second.find(part) != std::string::npos) return true;
        return false;
    }

  private:
    static void write(int kind, const char* text) {
        std::lock_guard<std::mutex> g(lock());
        lines().emplace_back(kind, text);
    }
    static std::mutex& lock() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::pair<int, std::string>>& lines() {
        static std::vector<std::pair<int, std::string>> l;
        return l;
    }
};
