// The trace lines of the legacy layer as a trace viewer of the test's own collects them.
#pragma once
#include "legacy_fixture.h"

#include "legacydrv/tl_trace.h"

#include "platform/window_message.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace legacytest {

// Collects the trace lines of the process from the first trace call on.
class TraceLines {
  public:
    TraceLines() : viewer_(plat::WindowMessageReceiver::create(kTraceViewerWindow)) {
        if (viewer_) thread_ = std::thread([this] { run(); });
    }
    ~TraceLines() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    bool ok() const { return viewer_ != nullptr; }
    std::string all() {
        std::lock_guard<std::mutex> g(m_);
        return text_;
    }
    bool has(const std::string& part) { return all().find(part) != std::string::npos; }
    bool waitFor(const std::string& part, unsigned ms = 10000) {
        return legacytest::waitFor([&] { return has(part); }, ms);
    }
    // The viewer drops what comes while ten lines wait for it: a line of the test's own, seen
    // here, says that it has caught up, so that a few lines now in a row reach it.
    bool settle() {
        for (int attempt = 0; attempt < 50; ++attempt) {
            const std::string mark = "-- caught up " + std::to_string(++marks_) + "\n";
            TracePrintf("%s", mark.c_str());
            if (waitFor(mark, 200)) return true;
        }
        return false;
    }

  private:
    void run() {
        while (!stop_)
            if (auto m = viewer_->receive(20)) {
                std::lock_guard<std::mutex> g(m_);
                text_ += m->bytes;
            }
    }
    std::unique_ptr<plat::WindowMessageReceiver> viewer_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex m_;
    std::string text_;
    int marks_ = 0;
};

} // namespace legacytest
