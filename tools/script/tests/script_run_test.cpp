// ScriptMain in-process over the real toolkit library: the minute after a script's factory
// reset on a jumped clock, the updated list of a run, the settings file the toolkit reads.
#include "script_output.h"
#include "script_road.h"
#include "vxscriptlib/script_run.h"

#include "platform/ini_file.h"
#include "platform/timed_wait.h"
#include "testkit/LogWait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using programtest::Vci;
using programtest::VciWorld;
using scripttest::Lines;
using scripttest::Output;

// Pauses of 3 s and more, on every thread, are recorded and jumped: the minute after a
// script's factory reset, the toolkit's waits for a VCI that restarts. Shorter ones (the
// toolkit's discovery and polling steps) take their time.
class JumpedClock {
  public:
    // The object is published before the hook is installed, so the first pause that reaches the
    // hook already finds it. The destructor goes the other way round.
    explicit JumpedClock(std::function<void(uint64_t ms)> onJump = nullptr)
        : onJump_(std::move(onJump)) {
        current() = this;
        plat::setPauseHook(hook);
    }
    ~JumpedClock() {
        plat::setPauseHook(nullptr);
        current() = nullptr;
    }
    JumpedClock(const JumpedClock&) = delete;
    JumpedClock& operator=(const JumpedClock&) = delete;
    // Returns a copy taken under the lock, since toolkit threads may still be adding pauses.
    std::vector<uint64_t> jumpedMs() const {
        std::lock_guard<std::mutex> g(m_);
        return jumped_;
    }

  private:
    static constexpr uint64_t kJumpedFromUs = 3000000;
    // The hook is a plain function without an argument for an object, so it finds the clock
    // through this static pointer. It is atomic because pauses arrive on several threads. Only one
    // clock can be in use at a time.
    static std::atomic<JumpedClock*>& current() {
        static std::atomic<JumpedClock*> c{nullptr};
        return c;
    }
    static void hook(uint64_t us) {
        JumpedClock* c = current();
        // A pause of 2999999 us is really slept, one of 3000000 us is recorded as 3000 ms and
        // returns at once.
        if (!c || us < kJumpedFromUs) {
            std::this_thread::sleep_for(std::chrono::microseconds(us));
            return;
        }
        {
            std::lock_guard<std::mutex> g(c->m_);
            c->jumped_.push_back(us / 1000);
        }
        // Called after the lock is released, so the callback may itself call jumpedMs(). It runs
        // on whichever thread asked for the pause, before that thread goes on.
        if (c->onJump_) c->onJump_(us / 1000);
    }
    std::function<void(uint64_t)> onJump_;
    mutable std::mutex m_;
    std::vector<uint64_t> jumped_;
};

class ScriptRun : public scripttest::ScriptRoad {
  protected:
    // Runs the script on the test's own thread, which lets a JumpedClock act on its pauses. The
    // output of several calls collects in out_, so a later check sees the text of earlier calls as
    // well.
    int runScript(const std::string& text) {
        const std::string path = file("script.txt", text);
        const std::string option = "/script=" + path;
        const char* argv[] = {"vxscript", option.c_str()};
        return script::ScriptMain(2, argv, out_.file());
    }
    std::string settingsFile() const {
        return VciWorld::get().file("Corvid Marrow/Toolkit/toolkit.ini");
    }
    Output out_;
};

TEST_F(ScriptRun, AScriptsFactoryResetWaitsAMinuteBeforeTheNextLine) {
    auto a = vci(7, kSerial7), b = vci(8, kSerial8);
    std::string atTheWait;
    // Starts at a value that the count can't plausibly reach, so a callback that was never called
    // fails the check for 0.
    size_t attachesOf8 = 99;
    // Declared after the variables that its callback writes to, so the clock is destroyed and its
    // hook removed before they go away. Other long pauses are jumped without being looked at.
    JumpedClock clock([&](uint64_t ms) {
        if (ms != 60000) return;
        atTheWait = out_.text();
        attachesOf8 = attaches(*b);
    });
    EXPECT_EQ(runScript("SN=190007\nFACTORYRESET\nSN=190008\nSHOWVERSION\n"), 0);
    const std::string reset = "\nDevices found: 1\nUse device 07 (SN:190007)\n";
    // Taken during the pause itself: the first pass is complete, and nothing of the SHOWVERSION
    // line has been printed yet.
    EXPECT_EQ(atTheWait, reset);
    EXPECT_EQ(attachesOf8, 0u);
    const std::vector<uint64_t> jumped = clock.jumpedMs();
    // The toolkit's own long waits may be in the list too, so only the pauses of exactly one
    // minute are counted.
    EXPECT_EQ(std::count(jumped.begin(), jumped.end(), 60000u), 1);
    EXPECT_EQ(out_.text(),
              reset + "\nDevices found: 1\nUse device 08 (SN:190008)\n" + versions() + "\n");
    EXPECT_TRUE(has(commandLines(*a), "SYSTEM FACTORYDEFAULTS"));
}

TEST_F(ScriptRun, ASecondPassSkipsTheVcisTheFirstUpdated) {
    auto a = vci(7, kSerial7), b = vci(8, kSerial8);
    const std::string package = updatePackage();
    const std::string updating = "- Update firmware " + package + "\n";
    // No callback is needed here; the clock only shortens the long waits for the restarting VCIs.
    JumpedClock clock;
    EXPECT_EQ(runScript("UPDATE=" + package + "\nALL\nEXECUTE\nEXECUTE\n"), 0);
    // Both passes belong to one ScriptMain call, which remembers the serial numbers it has
    // updated. The second EXECUTE therefore finds 0 devices, although both VCIs are still there.
    EXPECT_EQ(out_.text(), "\nDevices found: 2\nUse device 07 (SN:190007)\n" + updating +
                               "Use device 08 (SN:190008)\n" + updating +
                               "\nDevices found: 0\n\nError: No devices found\n\n");
    for (Vci* v : {a.get(), b.get()}) {
        const Lines lines = commandLines(*v);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "FILE UPLOAD update.zip"), 1);
    }
}

TEST_F(ScriptRun, PduApiSettingsGoIntoTheSettingsFileTheToolkitReads) {
    // A VCI that the script's filter does not choose.
    auto b = vci(8, kSerial8);
    // Kept so that the first script can be shown to leave the file exactly as it was.
    const std::string before = testkit::readFile(settingsFile());
    EXPECT_EQ(runScript("PDUAPI_LOGLEVEL=5\npdu_api_x\nPDUAPI_LOGLEVEL=6\n"), 0);
    // No line ran a pass: nothing printed, nothing written.
    EXPECT_EQ(out_.text(), "");
    EXPECT_EQ(testkit::readFile(settingsFile()), before);

    // SN=1 matches no VCI, so the pass ends with the device error, yet the settings are still
    // written afterwards. The blank inside the log file's name has to survive both the script line
    // and the settings file.
    EXPECT_EQ(runScript("PDUAPI_LOGFILE=/var/log/pdu api.log\nPDUAPI_LOGLEVEL=6\nSN=1\nEXECUTE\n"),
              0);
    EXPECT_EQ(out_.text(), "\nDevices found: 0\n\nError: No devices found\n\n"
                           "- Writing PDU-API configuration to " +
                               settingsFile() + " \n");
    EXPECT_EQ(plat::profileString(settingsFile(), "D-PDU API", "LogFilename", ""),
              "/var/log/pdu api.log");
    EXPECT_EQ(plat::profileString(settingsFile(), "D-PDU API", "LogLevel", ""), "6");
    // The toolkit's own settings stay.
    EXPECT_EQ(plat::profileString(settingsFile(), "COMServer Settings", "LoadPools", ""), "0");
}

} // namespace
