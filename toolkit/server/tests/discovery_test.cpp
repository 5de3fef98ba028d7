// Discovery against simvci processes on loopback addresses of their own: the discovery thread
// and the device list together, with the ports of this program's toolkit.ini.
#include "server_test_env.h"
#include "simvci_process.h"

#include "platform/timed_wait.h"
#include "testkit/ChildProcess.h"
#include "tkserver/device_podlink.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

namespace {

using servertest::eventually;
using servertest::ProgramData;
using servertest::TestRoot;
using tk::CDevice;
using tk::CDevice_Podlink;

// One simvci on this program's discovery ports.
class SimVci : public servertest::SimVciProcess {
  public:
    SimVci(int number, int serial, std::vector<std::string> more = {})
        : SimVciProcess(number, serial, ProgramData::instance()->portList(), std::move(more)) {}
};

std::atomic<uint64_t> g_pausedMs{0};
void countPause(uint64_t us) {
    g_pausedMs += us / 1000;
}

class TkDiscovery : public ::testing::Test {
  protected:
    void SetUp() override { std::remove(ProgramData::instance()->poolPath().c_str()); }
    std::vector<int32_t> visibleSerials() {
        std::vector<int32_t> out;
        root_.devices->Lock("test");
        for (int32_t i = 0; CDevice* d = root_.devices->GetAt(i); ++i)
            if (d->IsVisible()) out.push_back(d->GetSerialNumber());
        root_.devices->Unlock();
        return out;
    }
    CDevice_Podlink* device(int32_t key) {
        int32_t result = 0;
        return dynamic_cast<CDevice_Podlink*>(root_.devices->GetDevice(key, false, result));
    }
    TestRoot root_;
};

TEST_F(TkDiscovery, FullPassesFindAgeAndDropVcis) {
    SimVci c(3, 300003), a(1, 100001), b(2, 250002);
    ASSERT_FALSE(a.address().empty());
    EXPECT_EQ(root_.devices->GetCount(), 0); // nothing before the first pass
    EXPECT_GE(root_.multicast->updateVciTable(255, 1), 3);
    // Every VCI answers on both channels: one record each, taken from the LAN answer.
    EXPECT_EQ(visibleSerials(), (std::vector<int32_t>{100001, 250002, 300003}));
    EXPECT_EQ(root_.devices->GetCount(), 3);
    EXPECT_EQ(device(100001)->GetAccessMedium(), 0);
    EXPECT_EQ(device(100001)->GetAnswer().discoveryMedium, 1);
    EXPECT_STREQ(device(250002)->GetAnswer().address, b.address().c_str());
    root_.multicast->updateVciTable(255, 1);
    EXPECT_EQ(visibleSerials(), (std::vector<int32_t>{100001, 250002, 300003}));

    b.stop();
    root_.multicast->updateVciTable(255, 1);
    EXPECT_EQ(device(250002)->GetVisibility(), 1);
    EXPECT_TRUE(device(250002)->IsVisible());
    root_.multicast->updateVciTable(255, 1);
    EXPECT_EQ(visibleSerials(), (std::vector<int32_t>{100001, 300003}));
    EXPECT_EQ(root_.devices->GetCount(), 3); // invisible, not forgotten
}

TEST_F(TkDiscovery, ATargetedSearchWithoutAnswerRunsTwiceThenTheVciIsInvisible) {
    SimVci other(1, 100001), seven(7, 700007);
    root_.multicast->updateVciTable(255, 1);
    ASSERT_TRUE(device(7) && device(7)->IsVisible());
    seven.stop();
    // The requests of one search: an answered one is not repeated.
    size_t before = other.requestsSoFar();
    EXPECT_GE(root_.multicast->updateVciTable(1, 1), 1);
    const size_t oneSearch = other.requestsSoFar() - before;
    ASSERT_GT(oneSearch, 0u);
    before = other.requestsSoFar();
    EXPECT_EQ(root_.multicast->updateVciTable(7, 1), 0);
    EXPECT_FALSE(device(700007)->IsVisible());
    EXPECT_TRUE(device(100001)->IsVisible());
    EXPECT_EQ(other.requestsSoFar() - before, 2 * oneSearch);
}

TEST_F(TkDiscovery, NoCastFlagsMeansNoSearchButTheWatcherStillListens) {
    SimVci vci(1, 100001);
    root_.multicast->SetMcBcMode(0);
    EXPECT_EQ(root_.multicast->updateVciTable(255, 1), 0);
    EXPECT_EQ(vci.requestsSoFar(), 0u);
    ASSERT_TRUE(root_.multicast->Start(120000, true));
    EXPECT_TRUE(root_.multicast->WaitFirstPass());
    EXPECT_EQ(root_.devices->GetCount(), 0);
    // Another program's search makes the VCI answer; the watcher hears the answers. It listens
    // broadcast, then multicast, each for a window of up to 20 s, and merges what it heard after
    // both: the wait covers both windows and the searches between.
    EXPECT_TRUE(eventually(
        [&] {
            VciDeviceAnswer a[10];
            vciMulticastSearch(255, 1, a, 10, nullptr, nullptr, tk::kCastAll);
            return root_.devices->GetCount() == 1;
        },
        std::chrono::seconds(90)));
    root_.multicast->Stop();
}

TEST_F(TkDiscovery, SynchronousSearchesRunOnTheDiscoveryThread) {
    SimVci vci(4, 104004, {"--reply", "SYSTEM GETHWINFO=>100 210", "--conn-state", "on"});
    ASSERT_TRUE(root_.multicast->Start(120000, false));
    ASSERT_TRUE(root_.multicast->WaitFirstPass());
    CDevice_Podlink* d = device(4);
    ASSERT_NE(d, nullptr);
    d->SetVisibility(0);
    root_.multicast->DoPerformMC(4, 1);
    EXPECT_TRUE(d->IsVisible());
    // The answers carry the hardware version; a VCI whose answer did not is asked.
    EXPECT_EQ(d->GetHwVersion(), 12);
    root_.multicast->Stop();
    d->SetHwVersion(0);
    d->RequestHwQuery();
    EXPECT_TRUE(root_.devices->UpdateHwInfo());
    EXPECT_EQ(d->GetHwVersion(), 210);
    EXPECT_FALSE(d->IsHwQueryRequested());
    EXPECT_EQ(d->GetHwVersionFlag(), 1);
    // The status reset and the key finder go to the VCI over handles of their own.
    EXPECT_EQ(root_.devices->ResetStatus("104004"), 100);
    EXPECT_EQ(root_.devices->DoKeyFinder(4), 100u);
    EXPECT_FALSE(root_.multicast->IsFirstPassDone());
}

TEST_F(TkDiscovery, WaitFirstPassGivesUpAfterFourSeconds) {
    g_pausedMs = 0;
    plat::setPauseHook(countPause);
    EXPECT_FALSE(root_.multicast->WaitFirstPass());
    plat::setPauseHook(nullptr);
    EXPECT_EQ(g_pausedMs.load(), 4000u);
}

} // namespace
