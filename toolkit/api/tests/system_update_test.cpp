// The automatic software update after a connection, against a device on a channel that
// answers the update commands as scripted; the progress window as a recording.
#include "api_frame.h"
#include "recording_ui.h"
#include "platform/clock.h"
#include "platform/timed_wait.h"
#include "server_env.h"
#include "system_update.h"
#include "test_devices.h"
#include "testkit/RealClock.h"
#include "testkit/TempDir.h"
#include "tkserver/channel_list.h"
#include "tkserver/global.h"
#include "tkserver/toolkit_server.h"
#include "tkserver/toolkit_ui.h"
#include "vonda/vonda_toolkit.h"

#include <atomic>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The fixture attaches the scripted device to this channel and update() runs on the same one, so
// both have to use this constant.
constexpr int32_t kChannel = 3;

// Microseconds added to the real clock. Atomic because the device's hanging query adds to it from
// the worker while the waiting side reads the clock. It only ever grows, so the moved clock does
// not jump back.
std::atomic<uint64_t> g_clockOffsetUs{0};
uint64_t movedClockUs() {
    return testkit::realMs() * 1000 + g_clockOffsetUs.load();
}

// A VCI with update packages or special update files waiting.
class UpdatingDevice : public testdev::PlainDevice {
  public:
    // Answers to commands 103 and 111. Left at 0, no package and no special file is waiting.
    int32_t autoCount = 0, specialCount = 0;
    // Index of the package whose run fails with 640; -1 matches no index, so every run succeeds.
    int32_t failingRun = -1;
    const char* specialFiles = "";
    // The package query then moves the clock past every deadline and waits until released.
    std::atomic<bool> hang{false}, hanging{false};

    int32_t brand = 0;
    // Results of the installations of special update files, in turn (then 0).
    std::vector<int32_t> installResults;

    // Any other command gets the value 0 and the result 999, so a query the script does not know
    // fails instead of passing as an empty answer.
    int32_t DispatchGetValue(int32_t command, int32_t* value) override {
        *value = command == 103   ? autoCount
                 : command == 111 ? specialCount
                 : command == 109 ? brand
                                  : 0;
        return command == 103 || command == 111 || command == 109 ? 0 : 999;
    }
    int32_t DispatchValues(int32_t command, int32_t& v1, int32_t&, int32_t&, tk::C_String& t1,
                           tk::C_String&, tk::C_String&) override {
        if (command == 186) {
            // The manual update of one file; its first value asks to skip the restart.
            const size_t i = installs().size();
            // i was counted before this entry is added, so the first installation takes
            // installResults[0]. The count runs on over several updates within one test.
            add("install " + std::string(t1.GetData()) + " " + std::to_string(v1));
            return i < installResults.size() ? installResults[i] : 0;
        }
        if (command != 185) return 999;
        // Recorded before the hang, so the call list shows the query even when the update gives up
        // on it.
        add("packet " + std::to_string(v1));
        // Keeps its value after the release, so a test can still see afterwards that the query was
        // reached while hang was set.
        hanging = hang.load();
        while (hang) {
            // One hour per round of 5 ms real time. A deadline that is set only after the first
            // jump is therefore passed by one of the next.
            g_clockOffsetUs += 3600ull * 1000 * 1000;
            testkit::realSleepMs(5);
        }
        t1.Format("PKG_%d.ZIP", int(v1));
        return 0;
    }
    int32_t DispatchSetValue(int32_t command, int32_t value) override {
        add((command == 129 ? "run " : command == 130 ? "wait " : "set ") + std::to_string(value));
        // Only the run of command 129 can fail; the wait of command 130 returns 0 even when its
        // value equals failingRun.
        return command == 129 && value == failingRun ? 640 : 0;
    }
    int32_t DispatchGetString(int32_t command, char* buffer, int32_t size) override {
        if (command != 146) return 999;
        std::snprintf(buffer, size_t(size), "%s", specialFiles);
        return 0;
    }
    // Returns a copy made under the lock, since a worker may still be adding calls while a test
    // compares them.
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> g(lock_);
        return calls_;
    }
    std::vector<std::string> installs() {
        std::vector<std::string> out;
        for (const std::string& c : calls())
            if (c.rfind("install ", 0) == 0) out.push_back(c.substr(8));
        return out;
    }

  private:
    void add(const std::string& c) {
        std::lock_guard<std::mutex> g(lock_);
        calls_.push_back(c);
    }
    std::mutex lock_;
    std::vector<std::string> calls_;
};

// Totals of the pauses reported through the hook, which takes a plain function and so needs
// globals. They outlive a test, hence the reset in SetUp.
std::atomic<int> g_pauses{0};
std::atomic<uint64_t> g_pausedUs{0};
void countPause(uint64_t us) {
    ++g_pauses;
    g_pausedUs += us;
}

class SystemUpdate : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(VondaToolkitInitialiseToolkit(), 0);
        // The channel list belongs to the initialised server, so the device can only be selected
        // after the initialisation above.
        tk::TkGetGlobal()->GetChannelList()->GetChannel(kChannel)->SelectDevice(&device_, false);
        tk::TkSetToolkitUi(&ui_);
        plat::setPauseHook(countPause);
        g_pauses = 0;
        g_pausedUs = 0;
    }
    void TearDown() override {
        // The hook, the window and the device are withdrawn before the server goes and before the
        // fixture's members die, because the server side holds plain pointers to device_ and ui_.
        plat::setPauseHook(nullptr);
        tk::TkSetToolkitUi(nullptr);
        tk::TkGetGlobal()->GetChannelList()->GetChannel(kChannel)->DeselectDevice(false);
        EXPECT_EQ(VondaToolkitUnInitialiseToolkit(), 0);
    }
    int32_t update() {
        // Each update gets a fresh record, so no result of an earlier run carries over. The false
        // keeps it from tracing an entry line.
        tk::C_ApiCall record("VondaToolkitConnect", false);
        return tk::toolkitSystemUpdate(kChannel, 0, record);
    }
    static std::string text(int32_t id) {
        tk::C_String t;
        tk::TkApiGetTranslation(id, "", t);
        return t.GetData();
    }

    // Declared first and so destroyed last: the server's surroundings outlive the device and the
    // window.
    testenv::ServerWorld world_;
    testkit::CTempDir files_{"tkupd_"};
    UpdatingDevice device_;
    testui::RecordingUi ui_;
};

TEST_F(SystemUpdate, NothingWaitingShowsNoWindow) {
    EXPECT_EQ(update(), 0);
    EXPECT_TRUE(ui_.events().empty());
    EXPECT_TRUE(device_.calls().empty());
}

// Each package advances the bar by 60. The range grows with the count: two packages give 180 + 2 *
// 60 = 300. The wait carries the index of the last package, here 1, and the closing position
// counts packages, 2 of 2.
TEST_F(SystemUpdate, PackagesAreRunOneAfterTheOtherThenWaitedFor) {
    device_.autoCount = 2;
    EXPECT_EQ(update(), 0);
    EXPECT_EQ(device_.calls(),
              (std::vector<std::string>{"packet 0", "run 0", "packet 1", "run 1", "wait 1"}));
    EXPECT_EQ(ui_.events(),
              (std::vector<std::string>{"show", "title:" + text(261), "status:", "status:PKG_0.ZIP",
                                        "pos:60/0-300", "status:PKG_1.ZIP", "pos:120/0-300",
                                        "pos:180/0-300", "status:" + text(260),
                                        "status:" + text(262), "pos:2/0-2", "hide"}));
    EXPECT_EQ(g_pausedUs.load(), 250000u);
}

TEST_F(SystemUpdate, AFailedRunStopsTheUpdateWithItsCode) {
    device_.autoCount = 3;
    device_.failingRun = 1;
    EXPECT_EQ(update(), tk::TkPublicCodeOf(640));
    // The third package is neither queried nor run, and no wait follows the failure.
    EXPECT_EQ(device_.calls(),
              (std::vector<std::string>{"packet 0", "run 0", "packet 1", "run 1"}));
}

TEST_F(SystemUpdate, SpecialFilesOfBrandTwoAreInstalledWithReboot) {
    // The files are checked before they go to the VCI: they exist.
    const std::string first = files_.file("first.zip"), second = files_.file("second.zip");
    std::ofstream(first) << "1";
    std::ofstream(second) << "2";
    // The separator after the last name must not count as a third, empty file.
    const std::string list = first + ";" + second + ";";
    device_.specialCount = 2;
    // The device keeps only the pointer, so the string has to live until the update has returned.
    device_.specialFiles = list.c_str();
    device_.brand = 2;
    EXPECT_EQ(update(), 0);
    // With the restart: the first value 0.
    EXPECT_EQ(device_.installs(), (std::vector<std::string>{first + " 0", second + " 0"}));
    const auto events = ui_.events();
    // Guards the range below, which skips the show, title and empty status events and reads up to
    // index 6.
    ASSERT_GE(events.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(events.begin() + 3, events.begin() + 7),
              (std::vector<std::string>{"status:first.zip", "pos:60/0-300", "status:second.zip",
                                        "pos:120/0-300"}));

    // A file the VCI refuses ends the installation: 662, the rest is skipped.
    const std::string three = first + ";" + second + ";" + first;
    // The first update used up positions 0 and 1. In the second, first.zip takes position 2 and
    // succeeds, and second.zip takes position 3 and gets 700.
    device_.installResults = {0, 0, 0, 700};
    device_.specialCount = 3;
    device_.specialFiles = three.c_str();
    EXPECT_EQ(update(), tk::TkPublicCodeOf(662));
    // Two installations from the first update and two from the second; the third file of the list
    // was not tried.
    EXPECT_EQ(device_.installs().size(), 4u);
}

TEST_F(SystemUpdate, SpecialFilesOfAnotherBrandOnlyGetANoticeWithItsCountdown) {
    device_.specialCount = 1;
    device_.autoCount = 4; // not looked at
    device_.specialFiles = "a.zip";
    device_.brand = 1;
    tk::TkApiConfiguration()->values.timeSpecialUpdate = 45;
    tk::TkApiConfiguration()->infoUpdateLink = "https://updates.example/info";
    EXPECT_EQ(update(), 0);
    EXPECT_TRUE(device_.calls().empty());
    // 45 s in steps of 250 ms are 45000 / 250 = 180 pauses.
    EXPECT_EQ(g_pauses.load(), 180);
    EXPECT_EQ(g_pausedUs.load(), 180u * 250000u);
    const auto events = ui_.events();
    // Four events open the window, 180 positions count down and one hides it. Position 1 is
    // therefore at index 4 + 179 = 183, just before the last event.
    ASSERT_EQ(events.size(), 5u + 180u);
    EXPECT_EQ(events[1], "title:" + text(263));
    EXPECT_EQ(events[2], "status:" + text(264));
    EXPECT_EQ(events[3], "link:" + text(265) + ">https://updates.example/info");
    EXPECT_EQ(events[4], "pos:180/0-179");
    EXPECT_EQ(events[183], "pos:1/0-179");
    EXPECT_EQ(events.back(), "hide");

    // Below 30 s the steps are 100 ms, from 60 s on 500 ms.
    for (auto [seconds, pauses] : {std::pair{12, 120}, std::pair{60, 120}}) {
        g_pauses = 0;
        tk::TkApiConfiguration()->values.timeSpecialUpdate = seconds;
        EXPECT_EQ(update(), 0);
        EXPECT_EQ(g_pauses.load(), pauses) << seconds;
    }
}

TEST_F(SystemUpdate, AWorkerThatDoesNotFinishIsGivenUpWith655) {
    device_.autoCount = 1;
    device_.hang = true;
    plat::setMonoUsSource(movedClockUs);
    // The result is kept and checked only after the real clock is back, so the checks and the
    // teardown do not run on the moved time.
    const int32_t result = update();
    plat::setMonoUsSource(nullptr);
    EXPECT_EQ(result, tk::TkPublicCodeOf(655));
    EXPECT_TRUE(device_.hanging);
    // Released, the worker ends its call on the context it shares, makes no further call and
    // gives its registration back.
    device_.hang = false;
    // The worker still uses device_, a member of the fixture, so the test waits for it here. The
    // limit is 20 s of real time, and the one reference left is that of SetUp.
    const uint64_t until = testkit::realMs() + 20000;
    while (tk::TkToolkitServer().GetReferenceCount() > 1 && testkit::realMs() < until)
        testkit::realSleepMs(10);
    EXPECT_EQ(tk::TkToolkitServer().GetReferenceCount(), 1);
    EXPECT_EQ(device_.calls(), (std::vector<std::string>{"packet 0"}));
}

} // namespace
