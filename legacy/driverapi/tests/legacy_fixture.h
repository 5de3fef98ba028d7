// The frame of the layer's tests: a private folder that is the working folder (monitor and
// debug logs) and the runtime folder (the trace viewer's socket), the layer's first-use states
// put back before and after each test, and a virtual clock that a test may switch on.
#pragma once
#include "legacydrv/tl_process_state.h"
#include "legacydrv/tl_trace.h"

#include "platform/clock.h"
#include "platform/timed_wait.h"
#include "platform/window_message.h"
#include "testkit/LogWait.h"
#include "testkit/RealClock.h"
#include "testkit/TempDir.h"

#include <atomic>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <unistd.h>

namespace legacytest {

inline std::atomic<uint64_t> g_nowUs{0};
inline uint64_t virtualNowUs() {
    return g_nowUs.load();
}
inline void advanceUs(uint64_t us) {
    g_nowUs.fetch_add(us);
}

// Waits in real time, looking every millisecond, until the condition holds; false after `ms`.
inline bool waitFor(const std::function<bool()>& condition, unsigned ms = 10000) {
    const uint64_t end = testkit::realMs() + ms;
    while (!condition()) {
        if (testkit::realMs() > end) return false;
        testkit::realSleepMs(1);
    }
    return true;
}

class LegacyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tmp_.ok());
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        oldCwd_ = cwd;
        ASSERT_EQ(chdir(tmp_.path().c_str()), 0);
        setenv("VCI_RUNTIME_DIR", tmp_.path().c_str(), 1);
        TLResetProcessState();
    }
    void TearDown() override {
        TLResetProcessState();
        plat::setPauseHook(nullptr);
        plat::setMonoUsSource(nullptr);
        unsetenv("VCI_RUNTIME_DIR");
        if (!oldCwd_.empty()) {
            EXPECT_EQ(chdir(oldCwd_.c_str()), 0);
        }
    }

    // The clock stands still but for the pauses of the code and what the test moves.
    static void useVirtualClock() {
        g_nowUs = 1'000'000'000;
        plat::setMonoUsSource(virtualNowUs);
        plat::setPauseHook(advanceUs);
    }

    // A trace viewer, opened before the layer's first trace call.
    std::unique_ptr<plat::WindowMessageReceiver> openViewer() {
        return plat::WindowMessageReceiver::create(kTraceViewerWindow);
    }
    // The next trace line the viewer got ("" when none came within the time).
    static std::string nextLine(plat::WindowMessageReceiver& viewer, int timeoutMs = 2000) {
        auto m = viewer.receive(timeoutMs);
        if (!m) return "";
        EXPECT_EQ(m->dwData, kTraceLineTag);
        return m->bytes;
    }

    // Everything the viewer got until it stays quiet for 200 ms.
    static std::string drain(plat::WindowMessageReceiver& viewer) {
        std::string all;
        while (auto m = viewer.receive(200))
            all += m->bytes;
        return all;
    }

    std::string file(const std::string& name) const { return testkit::readFile(tmp_.file(name)); }

    testkit::CTempDir tmp_{"legacy_"};
    std::string oldCwd_;
};

} // namespace legacytest
