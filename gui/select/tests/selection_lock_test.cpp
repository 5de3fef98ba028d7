// The list lock between the GUI thread and the refresh thread: the duplicate warning's panel
// comes while the GUI thread holds the lock, and a refresh that waits for it then gives up
// after its 5,000 ms on the platform clock, so the panel's stop of the refresh thread returns.
#include "dialog_fixture.h"
#include "platform/timed_wait.h"
#include "trace_recorder.h"
#include "vci_world.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace selecttest;
using namespace programtest;

TEST(SelectionListLock, ARefreshWaitingWhileTheDuplicatePanelHoldsTheListIsSkipped) {
    Vci a(5, 500005);
    DrivenClock clock;
    VciWorld::get().settings();
    CMmiSelectionDlg d;
    PanelLog panels(d);
    ASSERT_TRUE(startDialog(d, &clock));
    ASSERT_EQ(d.List()->GetItemCount(), 1);
    ASSERT_TRUE(panels.panels.empty());
    // A second number 5 comes up.
    Vci b(5, 500006);
    ASSERT_TRUE(discoverUntilListed(2));

    // The GUI thread is in its redraw, holding the list, when the refresh comes: the refresh
    // thread waits for the lock.
    TraceRecorder traces;
    ASSERT_TRUE(d.LockList("CMmiSelectionDlg::showListOfDevices"));
    clock.advanceMs(d.RefreshPeriodMs());
    const uint64_t lockDeadline = clock.nowUs() + CMmiSelectionDlg::kListLockWaitMs * 1000;
    ASSERT_TRUE(QTest::qWaitFor([&] { return plat::earliestTimedWaitDeadlineUs() == lockDeadline; },
                                30000));

    // The redraw finds the two; its panel stops the refresh thread, which still waits. Once the
    // stop waits for it, the lock's 5,000 ms pass on the platform clock.
    std::atomic<bool> moved{false};
    std::thread driver([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!TraceRecorder::hasAnywhere(
                   "UserThread try stop (CMmiSelectionDlg::StartActualisation)") &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        clock.advanceToUs(lockDeadline);
        moved = true;
    });
    EXPECT_EQ(d.getListOfDevices(), 2);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(d.showListOfDevices(), 2);
    const auto took = std::chrono::steady_clock::now() - before;
    driver.join();
    d.UnlockList();

    EXPECT_TRUE(moved);
    ASSERT_EQ(panels.ids(), (std::vector<int32_t>{CMmiSelectionDlg::kPanelDuplicateNumber}));
    // The refresh thread's read gave up on the lock and read nothing.
    // (The unique lock's name carries a suffix of its own.)
    const std::vector<std::string> failed =
        TraceRecorder::find(tk::kTraceDebug1, ")::Lock warning");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].rfind("C_Mutex(ToolkitSelectionDlg", 0), 0u) << failed[0];
    EXPECT_NE(failed[0].find("Current request from: CMmiSelectionDlg::getListOfDevices"),
              std::string::npos)
        << failed[0];
    // The stop did not run into its own 10 s limit: the thread ended with its lock wait.
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_FALSE(TraceRecorder::hasAnywhere("UserThread error"));

    // The dialog goes on: refresh restarted, the list as read, no second warning.
    EXPECT_TRUE(d.RefreshRunning());
    EXPECT_EQ(d.List()->GetItemCount(), 2);
    EXPECT_GE(refreshOnce(d, clock), 0);
    EXPECT_EQ(panels.panels.size(), 1u);
    EXPECT_TRUE(d.isVisible());
}

} // namespace
