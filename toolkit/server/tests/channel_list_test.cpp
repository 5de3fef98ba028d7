// Channels: selection marks, automatic selection, keep-alive threads and the client-process
// supervision.
#include "answers.h"
#include "server_test_env.h"
#include "test_devices.h"

#include "platform/clock.h"
#include "platform/timed_wait.h"
#include "testkit/ChildProcess.h"

#include <atomic>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using servertest::answer;
using servertest::AnswerSpec;
using servertest::eventually;
using servertest::TestRoot;

class KeepaliveDevice : public testdev::NetworkDevice {
  public:
    int32_t CmdKeepalive() override {
        ++calls;
        return result.load();
    }
    std::atomic<int32_t> result{0};
    std::atomic<int> calls{0};
};

void noPause(uint64_t) {}

class TkChannels : public ::testing::Test {
  protected:
    void SetUp() override { std::remove(servertest::ProgramData::instance()->poolPath().c_str()); }
    // Adds a network VCI through a targeted search result.
    tk::CDevice* add(const AnswerSpec& s) {
        VciDeviceAnswer a = answer(s);
        root_.devices->UpdateFromMulticastList(&a, 1, s.number, true);
        int32_t result = 0;
        return root_.devices->GetDevice(s.serial, false, result);
    }
    TestRoot root_;
};

TEST_F(TkChannels, CountsAndNumbers) {
    EXPECT_EQ(root_.channels->GetChannel(20), nullptr);
    EXPECT_EQ(root_.channels->GetChannel(-1), nullptr);
    EXPECT_EQ(root_.channels->GetChannel(19)->GetChannelNumber(), 19);
    EXPECT_EQ(tk::CChannelList(0).GetCount(), 0);
    EXPECT_EQ(tk::CChannelList(100).GetCount(), 0);
    EXPECT_EQ(tk::CChannelList(99).GetCount(), 99);
}

TEST_F(TkChannels, MarksOnlyOnTheAutoSelectChannel) {
    root_.config->values.autoSelectChannel = 1;
    testdev::NetworkDevice a, b, c;
    root_.channels->GetChannel(1)->SelectDevice(&a, false);
    EXPECT_EQ(a.GetSelectionMark(), 2);
    root_.channels->GetChannel(1)->SelectDevice(&b, false);
    EXPECT_EQ(a.GetSelectionMark(), 0);
    EXPECT_EQ(b.GetSelectionMark(), 2);
    root_.channels->GetChannel(4)->SelectDevice(&c, false);
    EXPECT_EQ(c.GetSelectionMark(), 0);
    root_.channels->GetChannel(1)->DeselectDevice(false);
    EXPECT_EQ(b.GetSelectionMark(), 0);
    EXPECT_EQ(root_.channels->GetChannel(1)->GetSelectedDevice(false), nullptr);
}

TEST_F(TkChannels, AutomaticSelectionFollowsTheCandidateUnlessAClientHoldsTheChannel) {
    tk::CChannelList& list = *root_.channels;
    list.SetAutoselection(1, 2, 1);
    AnswerSpec s;
    s.serial = 111111;
    tk::CDevice* lanVci = add(s);
    ASSERT_NE(lanVci, nullptr);
    tk::CChannel* ch = list.GetChannel(1);
    EXPECT_EQ(ch->GetSelectedDevice(true), lanVci); // the merge ran the selection
    ch->Connection(uint32_t(getpid()), false, false);
    s.serial = 222222;
    s.number = 2;
    s.boardCode = 43; // would win
    tk::CDevice* bcVci = add(s);
    ASSERT_NE(bcVci, nullptr);
    EXPECT_FALSE(list.CheckAutoselection());
    EXPECT_EQ(ch->GetSelectedDevice(true), lanVci);
    ch->Connection(0, false, false);
    EXPECT_TRUE(list.CheckAutoselection());
    EXPECT_EQ(ch->GetSelectedDevice(true), bcVci);
}

// The serial scan, the Zephra finder and the discovery each run the automatic selection from
// their own thread while the candidate comes and goes: a pass looks and selects as one step,
// so the passes never interleave and the channel ends on the candidate (ThreadSanitizer
// reports the unlocked look at the selection otherwise).
TEST_F(TkChannels, SelectionPassesFromThreeThreadsAtOnceEndOnTheCandidate) {
    tk::CChannelList& list = *root_.channels;
    list.SetAutoselection(1, 2, 1);
    AnswerSpec s;
    s.serial = 333333;
    s.number = 3;
    tk::CDevice* vci = add(s);
    ASSERT_NE(vci, nullptr);
    std::atomic<bool> done{false};
    std::vector<std::thread> passes;
    for (int t = 0; t < 3; ++t)
        passes.emplace_back([&] {
            while (!done.load())
                list.CheckAutoselection();
        });
    for (int i = 0; i < 50; ++i) {
        root_.devices->UpdateFromMulticastList(nullptr, 0, s.number, true); // gone
        add(s);                                                             // back
    }
    done = true;
    for (std::thread& t : passes)
        t.join();
    EXPECT_TRUE(list.CheckAutoselection());
    EXPECT_EQ(list.GetChannel(1)->GetSelectedDevice(true), vci);
}

TEST_F(TkChannels, WithAutomaticSelectionOffOnlyVanishedDevicesLoseTheirPlace) {
    tk::CChannelList& list = *root_.channels;
    list.ResetAutoselection(); // AutoSelectChannel 11
    AnswerSpec s;
    add(s);
    testdev::NetworkDevice outsider;
    list.GetChannel(2)->SelectDevice(&outsider, true);
    EXPECT_FALSE(list.CheckAutoselection());
    EXPECT_FALSE(list.GetChannel(2)->HasAutoselection());
    for (int i = 0; i < list.GetCount(); ++i)
        EXPECT_FALSE(list.GetChannel(i)->HasAutoselection()) << i;
}

TEST_F(TkChannels, AFailedKeepaliveEndsOnlyThatChannelsThread) {
    plat::setPauseHook(noPause);
    KeepaliveDevice failing, fine;
    failing.setConnected(true);
    tk::CChannel* a = root_.channels->GetChannel(3);
    tk::CChannel* b = root_.channels->GetChannel(4);
    a->SelectDevice(&failing, false);
    b->SelectDevice(&fine, false);
    a->Connection(uint32_t(getpid()), true, true);
    b->Connection(uint32_t(getpid()), true, true);
    ASSERT_TRUE(a->IsKeepaliveRunning());
    ASSERT_TRUE(b->IsKeepaliveRunning());
    failing.result = 512;
    a->TriggerKeepalive();
    b->TriggerKeepalive();
    EXPECT_TRUE(eventually([&] { return !a->IsKeepaliveRunning() && fine.calls > 0; }));
    EXPECT_FALSE(a->HasClient());
    EXPECT_FALSE(failing.IsConnected());              // aborted and disconnected
    EXPECT_EQ(a->GetSelectedDevice(false), &failing); // the selection stays
    EXPECT_TRUE(b->IsKeepaliveRunning());
    EXPECT_TRUE(b->HasClient());
    b->Connection(0, true, false);
    EXPECT_FALSE(b->IsKeepaliveRunning());
    plat::setPauseHook(nullptr);
}

TEST_F(TkChannels, AClientThatEndsIsNoticedByOnePass) {
    testkit::CChildProcess client;
    ASSERT_TRUE(client.start("/bin/sleep", {"30"}));
    tk::CChannel* ch = root_.channels->GetChannel(5);
    ch->Connection(uint32_t(client.pid()), false, false);
    ASSERT_TRUE(ch->HasClient());
    EXPECT_TRUE(ch->IsClientProcessAlive());
    root_.channels->CheckProcessList();
    EXPECT_TRUE(ch->HasClient());
    client.stop(SIGKILL);
    root_.channels->CheckProcessList();
    EXPECT_FALSE(ch->HasClient());
}

// A request thread binds and releases a running client while the supervision checks the
// channel at the same time: each is one step on the client, so a running client is never taken
// for ended and no descriptor is checked after its release (ThreadSanitizer reports the two
// threads on the client's descriptor otherwise).
TEST_F(TkChannels, BindingAndCheckingAtOnceKeepARunningClient) {
    testkit::CChildProcess client;
    ASSERT_TRUE(client.start("/bin/sleep", {"30"}));
    tk::CChannel* ch = root_.channels->GetChannel(4);
    std::atomic<bool> done{false};
    std::thread checker([&] {
        while (!done.load())
            root_.channels->CheckProcessList();
    });
    int boundAfterCheck = 0;
    for (int i = 0; i < 200; ++i) {
        ch->Connection(uint32_t(client.pid()), false, false);
        if (ch->IsClientProcessAlive() && ch->HasClient()) ++boundAfterCheck;
        ch->Connection(0, false, false);
    }
    done = true;
    checker.join();
    EXPECT_EQ(boundAfterCheck, 200);
    EXPECT_FALSE(ch->HasClient());
}

// The supervision thread's first pass, one 10 s interval after its start on the test's clock,
// finds the ended client: the connection is aborted (the device disconnected at once) and the
// keep-alive stops.
TEST_F(TkChannels, TheSupervisionThreadNoticesAnEndedClientInItsFirstPass) {
    static std::atomic<uint64_t> nowUs{1'000'000'000};
    plat::setMonoUsSource([] { return nowUs.load(); });
    testkit::CChildProcess client;
    ASSERT_TRUE(client.start("/bin/sleep", {"60"}));
    KeepaliveDevice vci;
    vci.setConnected(true);
    tk::CChannel* ch = root_.channels->GetChannel(7);
    ch->SelectDevice(&vci, false);
    ch->Connection(uint32_t(client.pid()), true, true);
    ASSERT_TRUE(ch->IsKeepaliveRunning());
    ASSERT_TRUE(root_.channels->StartProcessCheck());
    client.stop(SIGKILL);
    // Both threads wait for their intervals; nobody has looked at the client yet.
    ASSERT_TRUE(eventually([] { return plat::timedWaiters() == 2; }));
    EXPECT_TRUE(ch->HasClient());
    nowUs += 10'000'000; // one pass of 10 s
    // The client id goes at the start of the pass; the pass has ended once the disconnect is
    // done and only the supervision thread waits again.
    EXPECT_TRUE(
        eventually([&] { return !vci.disconnectCalls().empty() && plat::timedWaiters() == 1; }));
    EXPECT_FALSE(ch->HasClient());
    // The one waiter may be the keep-alive thread, back in its wait while the pass still stops
    // it: the stop is awaited.
    EXPECT_TRUE(eventually([&] { return !ch->IsKeepaliveRunning(); }));
    EXPECT_EQ(vci.disconnectCalls(), std::vector<bool>{true});
    EXPECT_FALSE(vci.IsConnected());
    EXPECT_EQ(ch->GetSelectedDevice(false), &vci); // the selection stays
    root_.channels->StopProcessCheck();
    plat::setMonoUsSource(nullptr);
    ch->DeselectDevice(false);
}

TEST_F(TkChannels, AnEndedProcessNeverCountsAsClient) {
    // Ended but not yet collected: its id still names a process entry.
    const pid_t child = fork();
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    tk::CChannel* ch = root_.channels->GetChannel(6);
    ASSERT_TRUE(eventually([&] {
        ch->Connection(uint32_t(child), false, false);
        return !ch->IsClientProcessAlive();
    }));
    root_.channels->CheckProcessList();
    EXPECT_FALSE(ch->HasClient());
    waitpid(child, nullptr, 0);
    ch->Connection(uint32_t(child), false, false); // no such process any more
    EXPECT_FALSE(ch->HasClient());
}

} // namespace
