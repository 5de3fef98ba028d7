/*
 * Checks locking between threads and between processes, a counting critical section and an error
 * code kept per thread. The mutex tests keep their lock files in temporary folders and use a
 * separate peer program as the other process. Requests that are meant to fail come from a second
 * thread or process, since a mutex lets its own holder lock again. These threads are joined before
 * the holder unlocks, so each result is known to come from the time the lock was held.
 */
#include "platform/clock.h"
#include "testkit/ChildProcess.h"
#include "testkit/TempDir.h"
#include "tkcommon/c_critical_section.h"
#include "tkcommon/c_mutex.h"
#include "tkcommon/c_thread_error_map.h"
#include "trace_recorder.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>

namespace {

using tk::C_Mutex;

// Lock files of each test in folders of their own.
class MutexTest : public ::testing::Test {
  protected:
    // Both folders are redirected before a test creates its first mutex, so locks left by other
    // programs cannot influence the result.
    void SetUp() override {
        setenv("VCI_RUNTIME_DIR", user_.path().c_str(), 1);
        setenv("VCI_GLOBAL_RUNTIME_DIR", global_.path().c_str(), 1);
    }
    void TearDown() override {
        // One test replaces the clock with its own; the real one is put back here even if that
        // test stopped early.
        plat::setMonoUsSource(nullptr);
        unsetenv("VCI_RUNTIME_DIR");
        unsetenv("VCI_GLOBAL_RUNTIME_DIR");
    }
    // The peer's exit code for one request.
    static int peer(const char* what, const char* name) {
        testkit::CChildProcess p;
        // A peer that cannot be started gives -1, which differs from its answers 0 and 1.
        if (!p.start(TKCOMMON_PEER, {what, name})) return -1;
        return p.wait(10000);
    }
    testkit::CTempDir user_{"tkmu_"};
    testkit::CTempDir global_{"tkmg_"};
    TraceRecorder trace_;
};

TEST_F(MutexTest, UniqueNamesNeverShareAndSharedNamesReportCreatedFalse) {
    C_Mutex a("Dev", true), b("Dev", true);
    ASSERT_TRUE(a.Lock(0u, "a"));
    // Thread b gets its lock while a is still held under the same name, which is possible only if
    // the two unique mutexes are separate.
    std::thread([&] {
        EXPECT_TRUE(b.Lock(0u, "b"));
        b.UnLock();
    }).join();
    a.UnLock();

    C_Mutex first("Global\\LockToolkitIniFile");
    EXPECT_TRUE(first.IsCreated());
    C_Mutex second("Global\\LockToolkitIniFile");
    EXPECT_FALSE(second.IsCreated());
    // The peer answers 0 for a name that already exists, because first and second are still alive,
    // and 1 for a name it created itself.
    EXPECT_EQ(peer("created", "Global\\LockToolkitIniFile"), 0);
    EXPECT_EQ(peer("created", "Global\\Other"), 1);
}

TEST_F(MutexTest, HeldByAnotherThreadTimesOutAtOnceWithWarning) {
    C_Mutex m("Shared");
    ASSERT_TRUE(m.Lock("holder"));
    std::thread([&] { EXPECT_FALSE(m.Lock(0u, "second")); }).join();
    // The warning names the present holder as well as the requester, so the text passed to Lock
    // has to be kept while the lock is held.
    EXPECT_TRUE(TraceRecorder::has(
        tk::kTraceDebug1, "C_Mutex(Shared)::Lock warning (Seconds:0, Locked by: holder, Current "
                          "request from: second (Msg:  (Mutex timeout)))"));
    EXPECT_TRUE(m.UnLock());
}

TEST_F(MutexTest, BreakUpAfterItsTimeIsRefusedAndTheHolderKeepsTheLock) {
    // The replaced clock counts in microseconds: 6'000'000 added is six seconds, past the break
    // time of 5000 ms, without any real waiting. It is static so that the lambda needs no capture.
    static std::atomic<uint64_t> now{1'000'000'000};
    plat::setMonoUsSource([] { return now.load(); });
    C_Mutex m("Dev", true);
    m.SetBreakTime(5000);
    ASSERT_TRUE(m.Lock("holder"));
    now += 6'000'000;
    std::thread([&] {
        EXPECT_FALSE(m.Lock(0u, "late"));
        EXPECT_FALSE(m.UnLock()); // not the holder
    }).join();
    // The message speaks of a removed lock, but the request was refused, and the holder's own
    // UnLock below still succeeds.
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceWarning, "lock is removed (Seconds:0, Locked by: "
                                                      "holder, Current request from: late"));
    EXPECT_TRUE(m.UnLock());
}

TEST_F(MutexTest, RecursiveForItsHolderAndFreedByAKilledHolderProcess) {
    C_Mutex m("Global\\Held");
    ASSERT_TRUE(m.Lock("me"));
    ASSERT_TRUE(m.Lock("me"));
    EXPECT_TRUE(m.UnLock());
    // Two locks need two unlocks: after the first one the other process is still refused. The
    // third UnLock further down fails because nothing is held any more.
    EXPECT_EQ(peer("try", "Global\\Held"), 0);
    EXPECT_TRUE(m.UnLock());
    EXPECT_FALSE(m.UnLock());

    testkit::CChildProcess holder;
    ASSERT_TRUE(holder.startPiped({TKCOMMON_PEER, "hold", "Global\\Held"}));
    std::string line;
    // The child reports once it has the lock. Without waiting for this line, the request below
    // could come too early and succeed.
    ASSERT_TRUE(holder.readLine(line, 10000));
    EXPECT_EQ(line, "held");
    EXPECT_FALSE(m.Lock(0u, "me"));
    // SIGKILL leaves the child no chance to unlock, so the lock can become free only through the
    // end of its process.
    holder.stop(SIGKILL);
    EXPECT_TRUE(m.Lock(5000u, "me"));
    m.UnLock();
}

// Holders hand the lock on while a waiter that times out reads who holds it: each holder's
// name is written and cleared under the lock's own guard (ThreadSanitizer reports the
// hand-over of the name otherwise).
TEST_F(MutexTest, HolderNamesHandedOnWhileAWaiterTimesOut) {
    C_Mutex m(nullptr, false, true);
    std::atomic<bool> done{false};
    std::atomic<int> held{0};
    auto holder = [&](const char* name) {
        for (int i = 0; i < 300; ++i) {
            // A failed ASSERT leaves only this lambda, not the test; the total checked at the end
            // would then fall short of 600.
            ASSERT_TRUE(m.Lock(5000u, name));
            held.fetch_add(1);
            EXPECT_TRUE(m.UnLock());
        }
    };
    std::thread waiter([&] {
        // The waiter may well get the lock now and then and gives it back at once. It runs until
        // both holders have finished, so there are requests without waiting time during the whole
        // hand-over.
        while (!done.load())
            if (m.Lock(0u, "waiter")) m.UnLock();
    });
    std::thread a(holder, "holder with a name long enough to live on the heap, first");
    std::thread b(holder, "holder with a name long enough to live on the heap, second");
    a.join();
    b.join();
    done = true;
    waiter.join();
    EXPECT_EQ(held.load(), 600);
}

TEST(CriticalSection, CountsUnderItsLock) {
    tk::C_CriticalSection cs;
    std::thread t([&] {
        // The increments run against as many decrements on the main thread. The count may fall
        // below zero on the way, but one lost update would leave it different from 0 at the end.
        for (int i = 0; i < 1000; ++i)
            cs.Increment();
    });
    for (int i = 0; i < 1000; ++i)
        cs.Decrement();
    t.join();
    EXPECT_EQ(cs.GetCount(), 0);
}

TEST(ThreadErrorMap, OneCodePerThread) {
    // A new thread is used so that the first Get sees the initial -1, whatever the main thread has
    // stored. The inner thread's 7 must not replace the 42 of the outer one.
    std::thread([] {
        EXPECT_EQ(tk::C_ThreadErrorMap::Get(), -1);
        tk::C_ThreadErrorMap::Set(42);
        std::thread([] { tk::C_ThreadErrorMap::Set(7); }).join();
        EXPECT_EQ(tk::C_ThreadErrorMap::Get(), 42);
    }).join();
}

} // namespace
