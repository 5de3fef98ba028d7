// The link threads of a slave-link device: the start waits for both, the stops wait for each
// within its time and leave a thread that does not end to itself, and a device whose thread
// still runs is not freed. A transfer routine of the test stands in for a transport.
#include "legacy_fixture.h"

#include "legacysl/sifs_command.h"
#include "legacysl/sifs_device.h"
#include "legacysl/sifs_link_threads.h"
#include "legacysl/sifs_response.h"

#include "legacydrv/os_layer.h"
#include "legacydrv/tl_dispatch.h"
#include "legacydrv/tl_resources.h"

#include "platform/timed_wait.h"

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <string>

namespace {

using legacytest::g_nowUs;
using legacytest::LegacyTest;
using legacytest::waitFor;

// How the test's transfer routine behaves (the link's transport record points here).
struct Transport {
    std::atomic<bool> reportsRunning{true}; // false: it never sets its running flag
    std::atomic<bool> ignoresStop{false};   // true: it goes on until released
    std::atomic<bool> released{false};
    std::atomic<int> rounds{0};
};

// Stands in for a transport's thread routine and keeps the contract that the start and the stop
// rely on: it sets transferRunning once it is up, goes on until transferStop is set, then clears
// the running flag and after it the stop flag. The stop flag is the last thing it touches on the
// link, so whoever waits for its end has to wait for that one too.
uint32_t transfer(void* parameter) {
    SIFSDevice* d = static_cast<SIFSDevice*>(parameter);
    SIFSLinkContext* link = d->link;
    Transport* t = static_cast<Transport*>(link->transport);
    // Ends without setting the flag, so the start waits for a report that cannot come.
    if (!t->reportsRunning) return 0;
    link->transferRunning.store(1);
    // With ignoresStop set, neither the stop flag nor released ends the loop alone; it takes both.
    while (!link->transferStop.load() || (t->ignoresStop && !t->released)) {
        ++t->rounds;
        // The time limit brings the loop back to its condition even when nobody sets the event.
        OSWaitEvent(link->transmitEvent, 200);
    }
    link->transferRunning.store(0);
    link->transferStop.store(0);
    return 0;
}

class LinkThreads : public LegacyTest {
  protected:
    void SetUp() override {
        LegacyTest::SetUp();
        ASSERT_EQ(SIFSCreateDevice(&device_, nullptr, nullptr, SIFS_MODE_PODLINK), 0);
        // Set before any thread starts, because transfer takes its settings from here as soon as
        // it runs.
        device_->link->transport = &transport_;
    }
    // The order matters. A transfer thread that ignores its stop is let go and woken first. Then
    // the real clock comes back, since the stops would otherwise wait on a virtual clock that
    // nobody moves any more. Only then are the threads stopped and the device freed, which is
    // refused while one of them runs.
    void TearDown() override {
        transport_.released = true;
        OSSetEvent(device_->link->transmitEvent);
        plat::setMonoUsSource(nullptr);
        plat::setPauseHook(nullptr);
        EXPECT_EQ(SIFSStopLinkThreads(device_), 0);
        EXPECT_EQ(SIFSFreeDevice(&device_), 0);
        LegacyTest::TearDown();
    }
    // The result of a call that waits on the virtual clock: it has not ended a microsecond
    // before `deadlineUs` and has once the clock is there.
    static SIStatus endsAt(std::future<SIStatus>& call, uint64_t deadlineUs) {
        // The clock may move only once the call has registered its deadline. Moved earlier, the
        // call would count its time from the later clock and miss deadlineUs.
        EXPECT_TRUE(waitFor([&] { return plat::earliestTimedWaitDeadlineUs() == deadlineUs; }));
        g_nowUs = deadlineUs - 1;
        // 20 ms of real time let a call that ends too early show it while the virtual clock stands
        // one microsecond short.
        EXPECT_EQ(call.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
        g_nowUs = deadlineUs;
        // This limit is real time, so a call that hangs is reported instead of blocking in get.
        // The 0 returned then also fails the comparison in the callers, which expect a time-out.
        if (call.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "the call did not end at its deadline";
            return 0;
        }
        return call.get();
    }
    // Bytes from the "slave", as a transport puts them into the stream.
    void arrive(std::initializer_list<uint8_t> bytes) {
        const std::vector<uint8_t> b(bytes);
        // The bytes go in before the event is set, so that the response thread finds them when it
        // wakes.
        ASSERT_EQ(RingBufWrite(&device_->stream, b.data(), uint16_t(b.size())), b.size());
        OSSetEvent(device_->link->responseEvent);
    }

    Transport transport_;
    SIFSDevice* device_ = nullptr;
};

TEST_F(LinkThreads, BothRunAfterTheStartAndEndAtTheStopAndStartAgain) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(SIFSStartLinkThreads(device_, transfer), 0);
        EXPECT_EQ(device_->link->responseRunning.load(), 1);
        EXPECT_EQ(device_->link->transferRunning.load(), 1);
        EXPECT_EQ(SIFSStartLinkThreads(device_, transfer), 0) << "running threads stay";
        // The round number is the second byte, so in the second round a reply left over from the
        // first would be noticed.
        arrive({5, uint8_t(round)});
        uint8_t reply[2] = {};
        ASSERT_EQ(SIFSReadControlResponse(device_, 0, reply, 2), 0);
        EXPECT_EQ(reply[1], round);
        EXPECT_EQ(SIFSFreeDevice(&device_), SI_THREAD_SYNC_TIMEOUT) << "not while they run";
        ASSERT_NE(device_, nullptr);
        EXPECT_EQ(SIFSStopLinkThreads(device_), 0);
        EXPECT_EQ(device_->link->responseRunning.load(), 0);
        EXPECT_EQ(device_->link->transferRunning.load(), 0);
        // A stop flag left at 1 would end the transfer routine of the next start at its first look
        // at the loop condition.
        EXPECT_EQ(device_->link->responseStop.load(), 0);
        EXPECT_EQ(device_->link->transferStop.load(), 0);
        EXPECT_TRUE(OSThreadEnded(device_->link->responseThread));
    }
    EXPECT_EQ(SIFSStopLinkThreads(device_), 0) << "nothing runs: nothing to wait for";
    EXPECT_EQ(SIFSStartLinkThreads(nullptr, transfer), SI_INVALID_PARAMETER);
    EXPECT_EQ(SIFSStartLinkThreads(device_, nullptr), SI_INVALID_PARAMETER);
}

TEST_F(LinkThreads, ATransferThreadThatNeverReportsFailsTheStartAfterASecond) {
    useVirtualClock();
    transport_.reportsRunning = false;
    const uint64_t start = g_nowUs;
    // The start blocks on the virtual clock, which this thread moves, so it has to run on another
    // one.
    auto started =
        std::async(std::launch::async, [&] { return SIFSStartLinkThreads(device_, transfer); });
    EXPECT_EQ(endsAt(started, start + SIFS_THREAD_START_MS * 1000ull), SI_THREAD_SYNC_TIMEOUT);
    // The failed start does not take the response thread down again, so TearDown still has one to
    // stop.
    EXPECT_EQ(device_->link->responseRunning.load(), 1) << "the response thread came up";
}

TEST_F(LinkThreads, ATransferThreadThatDoesNotStopIsLeftToItselfAndKeepsTheDevice) {
    auto viewer = openViewer();
    ASSERT_TRUE(viewer);
    ASSERT_EQ(SIFSStartLinkThreads(device_, transfer), 0);
    transport_.ignoresStop = true;
    useVirtualClock();
    const uint64_t start = g_nowUs;
    auto stopped = std::async(std::launch::async, [&] { return SIFSStopTransferThread(device_); });
    EXPECT_EQ(endsAt(stopped, start + SIFS_TRANSFER_STOP_MS * 1000ull), SI_THREAD_SYNC_TIMEOUT);
    EXPECT_EQ(drain(*viewer).find("TIMEOUT ON STOPPING TRANSFER THREAD!!!!\n") != std::string::npos,
              true);
    // With the handle gone, the running flag still tells of the thread, and the free below is
    // refused although the response thread has been stopped.
    EXPECT_EQ(device_->link->transferThread, nullptr) << "its handle is closed";
    EXPECT_EQ(device_->link->transferRunning.load(), 1) << "its own still";
    EXPECT_EQ(SIFSStopResponseThread(device_), 0);
    EXPECT_EQ(SIFSFreeDevice(&device_), SI_THREAD_SYNC_TIMEOUT);
    ASSERT_NE(device_, nullptr);
    // Once it gets round to its stop flag it ends, and the device can go.
    transport_.released = true;
    OSSetEvent(device_->link->transmitEvent);
    // The routine clears the running flag before the stop flag; waiting for both keeps TearDown
    // from freeing the link while the routine still has a store to make.
    ASSERT_TRUE(waitFor([&] { return device_->link->transferRunning.load() == 0; }));
    ASSERT_TRUE(waitFor([&] { return device_->link->transferStop.load() == 0; }));
}

std::atomic<bool> g_callbackHeld{false};
std::atomic<bool> g_callbackIn{false};
// Reports that the response thread is inside, then holds it there. The sleep is in real time, so
// moving the virtual clock does not let the thread out.
void holdingCallback(void*, void*) {
    g_callbackIn = true;
    while (g_callbackHeld)
        testkit::realSleepMs(1);
}

TEST_F(LinkThreads, AResponseThreadHeldInACallbackIsLeftToItselfAfter10s) {
    auto viewer = openViewer();
    ASSERT_TRUE(viewer);
    ASSERT_EQ(SIFSStartLinkThreads(device_, transfer), 0);
    TLCardContext* card = nullptr;
    ASSERT_EQ(TLAllocateResources(device_, 0, device_->channelCount, &card), 0);
    *TLCardSlotOfDevice(device_) = card;
    SIFSAttachCard(device_, card);
    ASSERT_EQ(TLSetEventCallback(device_, TL_CALLBACK_SET, nullptr, holdingCallback), 0);
    g_callbackIn = false;
    // Both flags outlive a test, so they are set anew, and before the bytes arrive: with this one
    // still false the callback would return at once.
    g_callbackHeld = true;
    arrive({132, 1, 0, 0, 0, 0, 0, 0}); // a notification without data
    ASSERT_TRUE(waitFor([] { return g_callbackIn.load(); }));
    EXPECT_EQ(SIFSStopTransferThread(device_), 0);
    useVirtualClock();
    const uint64_t start = g_nowUs;
    auto stopped = std::async(std::launch::async, [&] { return SIFSStopResponseThread(device_); });
    EXPECT_EQ(endsAt(stopped, start + SIFS_RESPONSE_STOP_MS * 1000ull), SI_THREAD_SYNC_TIMEOUT);
    EXPECT_NE(drain(*viewer).find("- FORCE RESPONSE THREAD TERMINATION "), std::string::npos);
    EXPECT_EQ(SIFSFreeDevice(&device_), SI_THREAD_SYNC_TIMEOUT);
    ASSERT_NE(device_, nullptr);
    // Let out of the callback, the thread finds the stop request still standing and ends by
    // itself; both flags at 0 show that it has done so.
    g_callbackHeld = false;
    ASSERT_TRUE(waitFor([&] { return device_->link->responseRunning.load() == 0; }));
    ASSERT_TRUE(waitFor([&] { return device_->link->responseStop.load() == 0; }));
}

} // namespace
