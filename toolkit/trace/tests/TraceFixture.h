// The fixture of the in-process trace tests: a private runtime folder (so the shared state and
// the trace mutex are this test program's own), a log folder per test, the clock fixed at
// 2026-01-05 14:07:09.250 and every mode and path reset around each test.
#pragma once
#include "TraceTestKit.h"

#include "vxtrace/vxtrace.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <unistd.h>

namespace tracetest {

inline const TempDir& privateRuntime() {
    static TempDir dir("trace-runtime");
    static const bool set = setenv("VCI_RUNTIME_DIR", dir.path().c_str(), 1) == 0;
    (void)set;
    return dir;
}

class TraceFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        privateRuntime();
        fixedNow() = at(2026, 1, 5, 14, 7, 9, 250);
        plat::setLocalTimeSource(readFixedNow);
        resetTrace();
        traceSetModuleA("TraceTest");
    }
    void TearDown() override {
        resetTrace();
        plat::setLocalTimeSource(nullptr);
    }

    static void resetTrace() {
        for (int i = 0; i < VXTRACE_MODE_COUNT; ++i)
            traceSetMode(i, 0);
        traceSetMode(VXTRACE_MODE_NETWORK_LOG, 1);
        traceSetLogfileNetA(nullptr, nullptr);
        traceSetMode(VXTRACE_MODE_NETWORK_LOG, 0);
        traceSetLogfileA(nullptr, nullptr, nullptr);
    }

    // Tracing on and a session log at the fixed time; its path.
    std::string startSession() {
        traceSetMode(VXTRACE_MODE_MASTER, 1);
        EXPECT_EQ(traceSetLogfileA(logs_.folder().c_str(), "Toolkit", "1.0"), 1);
        return sessionLog();
    }
    std::string sessionLog() const { return logs_.file("Toolkit_20260105_140709.log"); }
    // What the session log holds below its four header lines.
    std::string sessionLines() const {
        const std::string text = readFile(sessionLog());
        size_t pos = 0;
        for (int i = 0; i < 4 && pos != std::string::npos; ++i)
            pos = text.find('\n', pos) + 1;
        return pos == 0 ? std::string() : text.substr(pos);
    }
    // Module name and thread id as every line of this process starts.
    static std::string prefix(const std::string& module = "TraceTest") {
        char tid[32];
        std::snprintf(tid, sizeof tid, "0x%04lX; ", static_cast<unsigned long>(gettid()));
        return module + "; " + tid;
    }

    TempDir logs_{"trace-logs"};
};

} // namespace tracetest
