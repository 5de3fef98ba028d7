/*
 * Checks CUserThread, the process helpers and the emergency shutdown with real threads and
 * processes. The thread tests mostly pass a callback that notes the reason of each call in a Calls
 * record, then compare the order: start, events or intervals, exit. What another thread or process
 * does is awaited by polling with waitFor, not by a fixed sleep. A test that abandons a running
 * thread hands it a share of the record, because the thread outlives the CUserThread object.
 */
#include "testkit/TempDir.h"
#include "platform/clock.h"
#include "platform/proc_list.h"
#include "platform/timed_wait.h"
#include "tkcommon/process_tools.h"
#include "tkcommon/user_thread.h"
#include "trace_recorder.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <unistd.h>
#include <gtest/gtest.h>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using tk::CUserThread;

// What a user function saw, in order.
struct Calls {
    // Guards reasons, which the worker appends to while the test reads. continueAtStart and self
    // are plain because they are set before ThreadStart; block changes while the worker runs and
    // is therefore atomic.
    std::mutex lock;
    std::vector<int32_t> reasons;
    bool continueAtStart = true;
    CUserThread* self = nullptr;
    std::atomic<bool> block{false};

    void add(int32_t r) {
        std::lock_guard<std::mutex> g(lock);
        reasons.push_back(r);
    }
    // Returns a copy, so the caller can compare it while the worker goes on adding.
    std::vector<int32_t> seen() {
        std::lock_guard<std::mutex> g(lock);
        return reasons;
    }
};

// The reason is noted before event 1 is set, so a test woken by that event already finds the pass
// in the record. The start call returns ahead of the block loop, so a thread with block set still
// gets through its start and hangs only in the next call.
bool record(void* data, void*, int32_t reason) {
    auto* c = static_cast<Calls*>(data);
    c->add(reason);
    if (reason == tk::kReasonStart) return c->continueAtStart;
    if (reason == 0 && c->self) c->self->SetUserEvent(1); // reports a finished pass
    while (c->block)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return true;
}

// For a thread the test leaves detached: the thread owns a share of what it records into and
// drops it with its last call, so the record outlives every call, however late it comes.
bool recordOwned(void* data, void* parameter, int32_t reason) {
    auto* share = static_cast<std::shared_ptr<Calls>*>(data);
    const std::shared_ptr<Calls> c = *share;
    const bool result = record(c.get(), parameter, reason);
    // Exit is the last call, so the share created with new for ThreadStart is freed here and
    // nowhere else. Freed earlier, it would leave the next call with a dangling pointer.
    if (reason == tk::kReasonExit) delete share;
    return result;
}

// Checks every 10 ms, so the default of 10000 gives 1000 checks. The extra check after the loop
// catches a condition that came true during the last sleep.
bool waitFor(const std::function<bool()>& done, int ms = 10000) {
    for (int i = 0; i < ms / 10; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

TEST(UserThread, WakesOnWaitedEventsAndSignalsTheOthers) {
    TraceRecorder trace;
    Calls calls;
    // Two user events, of which the worker waits only for the first. The record is declared before
    // the thread object, so it is destroyed after it.
    CUserThread t(record, "Worker", tk::kIntervalForever, 2, 1);
    calls.self = &t;
    ASSERT_TRUE(t.ThreadStart(&calls, nullptr));
    t.SetUserEvent(1); // not waited by the worker: it stays for WaitUserEvent
    EXPECT_TRUE(t.WaitUserEvent(1, 1000));
    // The wait above used the event up, so this one runs into its 50 ms limit.
    EXPECT_FALSE(t.WaitUserEvent(1, 50));
    t.SetUserEvent(0);
    EXPECT_TRUE(t.WaitUserEvent(1, 10000)); // the worker's pass set it
    t.ThreadStop();
    // The single 0 shows that setting event 1 caused no pass of the worker.
    EXPECT_EQ(calls.seen(), (std::vector<int32_t>{tk::kReasonStart, 0, tk::kReasonExit}));
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceDebug1, "UserThread started (Worker,HANDLE:"));
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceDebug1, "UserThread stopped  (Worker)"));
}

// The system shows each worker by its name, cut to the 15 characters it keeps.
TEST(UserThread, TheSystemShowsTheWorkersName) {
    struct Seen {
        std::mutex lock;
        std::string name;
    };
    // Captures nothing and reaches its Seen through data. The name is read on the worker itself,
    // where pthread_self() is the thread in question.
    const auto own = [](void* data, void*, int32_t reason) {
        if (reason == tk::kReasonStart) {
            char name[32] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            auto* seen = static_cast<Seen*>(data);
            std::lock_guard<std::mutex> g(seen->lock);
            seen->name = name;
        }
        return true;
    };
    for (const auto& [given, shown] : std::vector<std::pair<std::string, std::string>>{
             {"Worker", "Worker"}, {"toolkitSystemUpdate", "toolkitSystemUp"}}) {
        Seen seen;
        CUserThread t(own, given.c_str(), tk::kIntervalForever, 0, 0);
        ASSERT_TRUE(t.ThreadStart(&seen, nullptr));
        t.ThreadStop(); // joins the thread: its start call is done
        std::lock_guard<std::mutex> g(seen.lock);
        EXPECT_EQ(seen.name, shown);
    }
}

TEST(UserThread, FalseAtStartStillGetsExitAndIntervalsCallAgain) {
    Calls once;
    once.continueAtStart = false;
    CUserThread a(record, "Once", 10, 0, 0);
    // The interval is 10 ms, yet no interval call may follow a start that returned false. The
    // thread ends by itself and IsStopped() stays true until ThreadStop() clears it.
    ASSERT_TRUE(a.ThreadStart(&once, nullptr));
    EXPECT_TRUE(waitFor([&] { return a.IsStopped(); }));
    EXPECT_EQ(once.seen(), (std::vector<int32_t>{tk::kReasonStart, tk::kReasonExit}));
    a.ThreadStop();
    EXPECT_FALSE(a.IsStopped()); // ready to start again

    Calls ticks;
    CUserThread b(record, "Ticker", 20, 0, 0);
    ASSERT_TRUE(b.ThreadStart(&ticks, nullptr));
    // Three entries are the start and two intervals, which proves that the interval repeats.
    EXPECT_TRUE(waitFor([&] { return ticks.seen().size() >= 3; }));
    b.ThreadStop();
    EXPECT_EQ(ticks.seen()[1], tk::kReasonInterval);
}

// On a test's virtual clock an interval of a minute passes when the clock reaches its end.
TEST(UserThread, AnIntervalOnTheVirtualClockEndsWhenTheClockReachesIt) {
    // Static, so the lambda below can read it without a capture.
    static std::atomic<uint64_t> nowUs{1'000'000'000};
    plat::setMonoUsSource([] { return nowUs.load(); });
    Calls calls;
    CUserThread t(record, "Minute", 60000, 0, 0);
    ASSERT_TRUE(t.ThreadStart(&calls, nullptr));
    // The clock may move only once the worker is waiting; before that there is no deadline to
    // read.
    ASSERT_TRUE(waitFor([] { return plat::timedWaiters() == 1; }));
    EXPECT_EQ(plat::earliestTimedWaitDeadlineUs(), nowUs.load() + 60'000'000u);
    // Moves the clock exactly to the deadline, on a first run from 1,000,000,000 to 1,060,000,000
    // µs. The next interval would end another 60,000,000 later, so exactly one interval call is
    // recorded.
    nowUs = plat::earliestTimedWaitDeadlineUs();
    EXPECT_TRUE(waitFor([&] { return calls.seen().size() == 2; }));
    t.ThreadStop();
    // The clock source is shared by the whole process, so it is put back for later tests, after
    // the worker has stopped.
    plat::setMonoUsSource(nullptr);
    EXPECT_EQ(calls.seen(),
              (std::vector<int32_t>{tk::kReasonStart, tk::kReasonInterval, tk::kReasonExit}));
}

TEST(UserThread, StopGivesUpOnABlockedFunctionAndLeavesItDetached) {
    auto calls = std::make_shared<Calls>(); // the detached thread holds a share of its own
    calls->block = true;
    auto t = std::make_unique<CUserThread>(recordOwned, "Stuck", tk::kIntervalForever, 1, 1);
    ASSERT_TRUE(t->ThreadStart(new std::shared_ptr<Calls>(calls), nullptr));
    t->SetUserEvent(0);
    // Two entries, the start and event 0, mean the worker is inside the blocked call. Stopping
    // earlier could meet an idle worker that ends at once.
    ASSERT_TRUE(waitFor([&] { return calls->seen().size() == 2; }));
    const auto start = std::chrono::steady_clock::now();
    t->ThreadStop();
    const auto waited = std::chrono::steady_clock::now() - start;
    // The lower bound shows that the stop really waited, with 100 ms allowed for timing. The upper
    // one is wide so that a loaded machine doesn't fail the test.
    EXPECT_GE(waited, std::chrono::milliseconds(CUserThread::kStopWaitMs - 100));
    EXPECT_LT(waited, std::chrono::milliseconds(CUserThread::kStopWaitMs + 20000));
    t.reset(); // the object goes; the thread still runs on its own share
    calls->block = false;
    EXPECT_TRUE(waitFor([&] { return calls->seen().size() == 3; }));
    EXPECT_EQ(calls->seen().back(), tk::kReasonExit);
}

TEST(UserThread, TerminateGivesABlockedFunctionUpAtOnce) {
    TraceRecorder trace;
    auto calls = std::make_shared<Calls>(); // the thread given up holds a share of its own
    calls->block = true;
    auto t = std::make_unique<CUserThread>(recordOwned, "Hung", tk::kIntervalForever, 1, 1);
    ASSERT_TRUE(t->ThreadStart(new std::shared_ptr<Calls>(calls), nullptr));
    t->SetUserEvent(0);
    ASSERT_TRUE(waitFor([&] { return calls->seen().size() == 2; }));
    const auto start = std::chrono::steady_clock::now();
    t->ThreadTerminate();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceDebug1, "UserThread Thread terminate"));
    t.reset(); // nothing left to stop
    calls->block = false;
    // Asked to stop, it ends after its call without another pass.
    EXPECT_TRUE(waitFor([&] { return calls->seen().size() == 3; }));
    EXPECT_EQ(calls->seen().back(), tk::kReasonExit);
}

TEST(Processes, RunWaitsForTheExitCodeOrTimesOut) {
    uint32_t code = 0;
    const std::string peer = TKCOMMON_PEER;
    // The limit of 0 doesn't time out at once: the call waits for the peer and delivers its code
    // 3.
    EXPECT_EQ(tk::TkRunProcess((peer + " exit 3").c_str(), true, &code, 0), 0);
    EXPECT_EQ(code, 3u);
    // The peer sleeps 3000 ms against a limit of 100, and the time-out is told apart from success
    // by the result 2.
    EXPECT_EQ(tk::TkRunProcess((peer + " sleep 3000").c_str(), true, &code, 100), 2);
    EXPECT_NE(tk::TkRunProcess("/no/such/program.exe", true, &code, 0), 0);
    // Quotes keep the blank inside the first argument and are removed, an escaped quote stays as a
    // character, and the backslashes of the path are left alone.
    EXPECT_EQ(tk::TkSplitCommandLine("\"C:\\Program Files\\x.exe\" /mode \\\"q\\\""),
              (std::vector<std::string>{"C:\\Program Files\\x.exe", "/mode", "\"q\""}));
}

TEST(Processes, KillAndCloseByExecutableName) {
    // Names that are empty or 261 characters long are refused. For a usable name that matches
    // nothing the two functions differ: the kill reports true, CloseProcess false.
    EXPECT_FALSE(tk::TkKillProcessByName(std::string(261, 'a').c_str()));
    EXPECT_FALSE(tk::TkKillProcessByName(""));
    EXPECT_TRUE(tk::TkKillProcessByName("no_process_has_this_name"));
    EXPECT_FALSE(tk::C_ProcessTool().CloseProcess("no_process_has_this_name"));

    // A copy of the peer under a name of its own, so nothing else can match.
    testkit::CTempDir dir("tkkill_");
    const std::string name = "tkpeer" + std::to_string(getpid());
    const std::string copy = dir.file(name);
    std::filesystem::copy_file(TKCOMMON_PEER, copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(tk::TkRunProcess((copy + " sleep 60000").c_str(), false, nullptr, 0), 0);
        bool seen = false;
        // The started process needs a moment to appear under its new name, and a kill before that
        // would match nothing and still return true.
        ASSERT_TRUE(waitFor([&] {
            for (const auto& p : plat::ownProcesses())
                if (p.name == name) seen = true;
            return seen;
        }));
        if (round == 0)
            EXPECT_TRUE(tk::TkKillProcessByName((name + ".EXE").c_str()));
        else
            EXPECT_TRUE(tk::C_ProcessTool().CloseProcess(("C:\\bin\\" + name + ".exe").c_str()));
        // Asked right after the kill without polling, so both ways of ending the process must
        // return only once it is no longer found.
        EXPECT_FALSE(tk::C_ProcessTool().CloseProcess(name.c_str()));
    }
}

TEST(Processes, EmergencyShutdownStopsARunningServerOnce) {
    TraceRecorder trace;
    // Static, so the handler can count without a capture.
    static int stops;
    stops = 0; // a repeated run counts its own
    tk::TkSetServerShutdown([] { ++stops; });
    EXPECT_TRUE(tk::TkServerRunning());
    tk::TkEmergencyShutdown();
    tk::TkEmergencyShutdown();
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(tk::TkServerRunning());
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceError, "Emergency shutdown of DLL-Server"));
}

} // namespace
