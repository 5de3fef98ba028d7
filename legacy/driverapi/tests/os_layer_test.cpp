// The OS layer: threads and their bounded end, locks, events, memory, the stopwatch, sleeps
// and temporary files.
#include "legacy_fixture.h"
#include "recording_rows.h"

#include "legacydrv/os_layer.h"
#include "legacydrv/os_temp_file.h"

#include "platform/paths.h"
#include "testkit/RealClock.h"

#include <cstring>
#include <future>
#include <sys/stat.h>

namespace legacytest {
namespace {

using OsLayer = LegacyTest;

// A thread body that ends when its stop flag is set, and one that ignores the flag until the
// test lets it go.
struct Worker {
    std::atomic<bool> stop{false};
    std::atomic<bool> release{false};
    // Set as the thread's last access to the Worker, so a test that has seen it true may let the
    // Worker go out of scope.
    std::atomic<bool> returned{false};
    // Zero means the thread has not got this far yet, which works because thread ids are expected
    // to be non-zero.
    std::atomic<uint32_t> seenId{0};
    // Grows while ignoresStop spins, so a later, higher reading proves that the thread is still
    // running.
    std::atomic<unsigned> turns{0};
};
uint32_t honoursStop(void* p) {
    auto* w = static_cast<Worker*>(p);
    // Published before the loop, so the test can compare ids while the thread is held here.
    w->seenId = OSCurrentThreadId();
    while (!w->stop)
        std::this_thread::yield();
    w->returned = true;
    return 0;
}
uint32_t ignoresStop(void* p) {
    auto* w = static_cast<Worker*>(p);
    while (!w->release) {
        ++w->turns;
        std::this_thread::yield();
    }
    w->returned = true;
    return 0;
}

TEST_F(OsLayer, ThreadThatHonoursItsStopFlagEndsAndIsJoined) {
    Worker w;
    uint32_t id = 0;
    OSThread* t = OSCreateThreadWithId(honoursStop, &w, &id);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(OSThreadId(t), id);
    ASSERT_TRUE(waitFor([&] { return w.seenId != 0; }));
    EXPECT_EQ(w.seenId, id);
    EXPECT_EQ(OSIsCurrentThread(id), 0);
    EXPECT_EQ(OSIsCurrentThread(OSCurrentThreadId()), 1);
    EXPECT_FALSE(OSThreadEnded(t));
    // Must come before OSTerminateThread, which waits for the body to return by itself and does
    // not stop it by force.
    w.stop = true;
    EXPECT_TRUE(OSHandleValid(&t));
    EXPECT_EQ(OSTerminateThread(&t), 1);
    EXPECT_EQ(t, nullptr);
    EXPECT_FALSE(OSHandleValid(&t));
    // Already true with no further wait, which shows that the call returned only after the body
    // had finished.
    EXPECT_TRUE(w.returned);
}

TEST_F(OsLayer, ThreadIgnoringItsStopFlagIsLeftToItselfAfter5000ms) {
    auto viewer = openViewer();
    ASSERT_TRUE(viewer);
    useVirtualClock();
    Worker w;
    OSThread* t = OSCreateThread(ignoresStop, &w);
    ASSERT_NE(t, nullptr);
    // Read before the kill starts. The virtual clock stands still until the test moves it, so the
    // difference to the deadline is the exact timeout.
    const uint64_t startUs = g_nowUs.load();
    // The kill blocks until its deadline, so it runs on another thread while this one moves the
    // clock.
    auto kill = std::async(std::launch::async, [t] { return OSKillThread(t); });
    // Once the kill waits, move the clock to its deadline: exactly 5,000 ms later.
    ASSERT_TRUE(waitFor([] { return plat::timedWaiters() > 0; }));
    const uint64_t deadline = plat::earliestTimedWaitDeadlineUs();
    EXPECT_EQ(deadline - startUs, 5'000'000u);
    g_nowUs = deadline;
    // This limit is in real time and only keeps a kill that never wakes from hanging the test.
    ASSERT_EQ(kill.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(kill.get(), 0);
    ASSERT_TRUE(viewer->receive(2000)); // the clear
    EXPECT_NE(nextLine(*viewer).find("still runs after 5000 ms"), std::string::npos);

    // The thread goes on with everything it uses, and ends when it is let go.
    const unsigned turns = w.turns;
    ASSERT_TRUE(waitFor([&] { return w.turns > turns; }));
    EXPECT_FALSE(w.returned);
    // The thread still holds a pointer to w, so it has to be let go and seen to return before w is
    // destroyed.
    w.release = true;
    ASSERT_TRUE(waitFor([&] { return w.returned.load(); }));
}

TEST_F(OsLayer, ClosingTheHandleOfARunningThreadLetsItRun) {
    Worker w;
    OSThread* t = OSCreateThread(honoursStop, &w);
    ASSERT_NE(t, nullptr);
    // Closing clears the caller's pointer without waiting for the thread. Nothing is left to join,
    // so the returned flag is the only sign of its end.
    OSCloseHandleRef(&t);
    EXPECT_EQ(t, nullptr);
    w.stop = true;
    EXPECT_TRUE(waitFor([&] { return w.returned.load(); }));
    EXPECT_EQ(OSCreateThread(nullptr, nullptr), nullptr);
    EXPECT_EQ(OSKillThread(nullptr), 0);
    OSCloseHandle(nullptr);
}

uint32_t traceThreadBody(void* p) {
    static_cast<Worker*>(p)->returned = true;
    return 0;
}
// Global because recordingTraceThread ignores its argument and needs another way to reach the
// state.
Worker g_traceWorker;
uint32_t recordingTraceThread(void*) {
    return traceThreadBody(&g_traceWorker);
}

TEST_F(OsLayer, TraceThreadIsTheDprRowsAndNoneWithoutIt) {
    // The global keeps its value between runs in one process, so an earlier true would hide a body
    // that never ran.
    g_traceWorker.returned = false;
    uint32_t id = 0;
    EXPECT_EQ(OSCreateTraceThread(&id), nullptr);
    RecordingRows rows;
    rows.dpr().DPRTraceThread = recordingTraceThread;
    rows.install();
    OSThread* t = OSCreateTraceThread(&id);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(OSThreadId(t), id);
    // The body returns without a stop flag, so the kill succeeds and has waited for it by the time
    // returned is checked.
    EXPECT_EQ(OSKillThread(t), 1);
    EXPECT_TRUE(g_traceWorker.returned);
}

TEST_F(OsLayer, StopwatchRestartsWhenTheClockGoesBack) {
    useVirtualClock();
    OSStopwatch sw{};
    OSStopwatchStart(&sw);
    g_nowUs += 1'234'000;
    EXPECT_EQ(OSStopwatchElapsed(&sw), 1234u);
    OSSleep(766); // the pause moves the virtual clock
    EXPECT_EQ(OSStopwatchElapsed(&sw), 2000u);
    // The clock now stands 8,000 ms before the start of the stopwatch. Reading it there gives 0
    // instead of a wrapped difference and takes that moment as the new start.
    g_nowUs -= 10'000'000; // a replaced source that went back
    EXPECT_EQ(OSStopwatchElapsed(&sw), 0u);
    g_nowUs += 3'000;
    EXPECT_EQ(OSStopwatchElapsed(&sw), 3u) << "measured from the restart";
    EXPECT_EQ(OSStopwatchElapsed(nullptr), 0u);
}

TEST_F(OsLayer, PacedSleepYieldsFirstThenSleepsHalfTheWaitAtMost2ms) {
    useVirtualClock();
    OSPaceState pace{};
    const uint64_t t0 = g_nowUs;
    OSPacedSleep(&pace); // notes the time
    EXPECT_EQ(g_nowUs.load(), t0);
    OSPacedSleep(&pace); // nothing has passed: a yield
    EXPECT_EQ(g_nowUs.load(), t0);
    g_nowUs += 2'000;
    // 2,000 us have passed and half of that is slept, which takes the clock from t0 + 2,000 to t0
    // + 3,000.
    OSPacedSleep(&pace); // half of 2 ms
    EXPECT_EQ(g_nowUs.load(), t0 + 3'000);
    g_nowUs += 100'000;
    // Half of the 100,000 us would be 50,000, so the limit of 2,000 applies: 3,000 + 100,000 +
    // 2,000 gives t0 + 105,000.
    OSPacedSleep(&pace); // at most 2 ms
    EXPECT_EQ(g_nowUs.load(), t0 + 105'000);
    OSSleepPrecise(5);
    EXPECT_EQ(g_nowUs.load(), t0 + 110'000);
}

TEST_F(OsLayer, LocksAreRecursiveAndEventsAutoReset) {
    OSLock* lock = OSCreateLock();
    ASSERT_NE(lock, nullptr);
    OSEnterLock(lock);
    OSEnterLock(lock);
    // The attempt needs a second thread, since the owner of a recursive lock would simply enter it
    // again.
    auto other = std::async(std::launch::async, [lock] { return lock->tryEnter(); });
    EXPECT_FALSE(other.get());
    OSLeaveLock(lock);
    // Two enters need two leaves before the lock is free, and it is deleted only after that.
    OSLeaveLock(lock);
    OSDeleteLock(lock);
    OSEnterLock(nullptr);
    OSLeaveLock(nullptr);

    OSEvent* event = OSCreateEvent();
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(OSWaitEvent(event, 0), 0);
    OSSetEvent(event);
    EXPECT_EQ(OSWaitEvent(event, 0), 1);
    // The successful wait above used up the signal, so the same poll now times out.
    EXPECT_EQ(OSWaitEvent(event, 0), 0) << "auto reset";
    auto setter = std::async(std::launch::async, [event] { OSSetEvent(event); });
    // The order of the two threads does not matter: a signal set before the wait begins stays
    // until a wait takes it.
    EXPECT_EQ(OSWaitEvent(event, 10'000), 1);
    // The setter has to be finished with the event before it is closed.
    setter.get();
    OSCloseEvent(event);
    EXPECT_EQ(OSWaitEvent(nullptr, 10'000), 1);
}

TEST_F(OsLayer, MemoryTakesAByteForZeroAndZeroFillsWhatItGrew) {
    void* a = OSMalloc(0);
    ASSERT_NE(a, nullptr);
    OSFree(a);
    auto* b = static_cast<uint8_t*>(OSCalloc(8));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b[7], 0);
    std::memset(b, 0xAB, 8);
    // The last argument is the old size, which tells where zero filling starts: bytes 0 to 7 keep
    // 0xAB and bytes 8 to 31 become 0.
    b = static_cast<uint8_t*>(OSRealloc(b, 32, 8));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b[7], 0xAB);
    for (int i = 8; i < 32; ++i)
        EXPECT_EQ(b[i], 0) << i;
    b = static_cast<uint8_t*>(OSRealloc(b, 4, 32));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b[3], 0xAB);
    OSFree(b);
    // A null block with old size 0 acts as a fresh allocation, zeroed throughout.
    auto* c = static_cast<uint8_t*>(OSRealloc(nullptr, 16, 0));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c[15], 0);
    OSFree(c);
    // Null gives an empty string that is still an allocation, so the caller frees it like any
    // other copy.
    char* s = OSStrDup(nullptr);
    EXPECT_STREQ(s, "");
    OSFree(s);
    s = OSStrDup("text");
    EXPECT_STREQ(s, "text");
    OSFree(s);
    OSFree(nullptr);
}

TEST_F(OsLayer, TemporaryFilesAreNewEmptyFilesInTheTemporaryFolder) {
    const std::string temp = tmp_.file("temp");
    ASSERT_TRUE(plat::makeDirs(temp));
    const char* old = std::getenv("TMPDIR");
    // Copied because setenv may invalidate the text that getenv returned. Afterwards old only
    // tells whether the variable was set at all.
    const std::string saved = old ? old : "";
    setenv("TMPDIR", temp.c_str(), 1);
    char* a = OSTempFileName();
    char* b = OSTempFileName();
    // Restored before the first assertion on the names, since a failed ASSERT leaves the test and
    // would keep TMPDIR changed for later ones.
    if (old)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_STRNE(a, b);
    for (const char* name : {a, b}) {
        EXPECT_EQ(plat::dirName(name), temp);
        EXPECT_EQ(plat::baseName(name).substr(0, 3), "QZT");
        struct stat st {};
        // The files exist as soon as their names are handed out, so a second call cannot be given
        // the same name.
        ASSERT_EQ(stat(name, &st), 0);
        EXPECT_EQ(st.st_size, 0);
    }
    // The copy lets the last check name the file without reading a after OSTempFileDelete has
    // taken it.
    const std::string kept = a;
    OSTempFileDelete(a);
    OSTempFileDelete(b);
    OSTempFileDelete(nullptr);
    EXPECT_NE(access(kept.c_str(), F_OK), 0);
}

} // namespace
} // namespace legacytest
