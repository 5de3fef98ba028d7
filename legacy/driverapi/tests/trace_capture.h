// Every trace line of the layer from the moment of capture on, taken from the trace's hook: no
// line is lost however fast the layer's threads trace (the viewer's small queue drops lines in
// a burst). Tests read the text as a whole or line by line behind a cursor.
#pragma once
#include "legacy_fixture.h"

#include "legacydrv/tl_trace.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace legacytest {

class TraceCapture {
  public:
    TraceCapture() { start(); }
    ~TraceCapture() { TraceSetHook(nullptr, nullptr); }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    // (Again) after the layer's reset, which lets every hook go.
    void start() { TraceSetHook(&TraceCapture::keep, this); }
    bool ok() const { return true; }

    std::string all() {
        std::lock_guard<std::mutex> g(mutex_);
        return text_;
    }
    bool has(const std::string& part) { return all().find(part) != std::string::npos; }
    // Waits (real time) until the text was traced, from the layer's threads it may still come.
    bool waitFor(const std::string& part, unsigned ms = 10000) {
        return legacytest::waitFor([&] { return has(part); }, ms);
    }
    size_t count(const std::string& part) {
        const std::string text = all();
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }

    // The next traced line after the cursor ("" when none came within `ms` of real time).
    std::string next(int ms = 10000) {
        std::unique_lock<std::mutex> g(mutex_);
        if (!cv_.wait_for(g, std::chrono::milliseconds(ms),
                          [&] { return cursor_ < lines_.size(); }))
            return "";
        return lines_[cursor_++];
    }
    // Lines until one holds `text` (that line), or "" when none came within 10 s; every line
    // passed goes to `seen` when given.
    std::string until(const std::string& text, std::vector<std::string>* seen = nullptr) {
        for (;;) {
            const std::string line = next();
            if (line.empty()) return "";
            if (seen) seen->push_back(line);
            if (line.find(text) != std::string::npos) return line;
        }
    }
    // Moves the cursor behind every line traced so far.
    void skipAll() {
        std::lock_guard<std::mutex> g(mutex_);
        cursor_ = lines_.size();
    }

  private:
    static void keep(void* context, const char* line) {
        TraceCapture* self = static_cast<TraceCapture*>(context);
        std::lock_guard<std::mutex> g(self->mutex_);
        self->text_ += line;
        self->lines_.push_back(line);
        self->cv_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::string text_;
    std::vector<std::string> lines_;
    size_t cursor_ = 0;
};

} // namespace legacytest
