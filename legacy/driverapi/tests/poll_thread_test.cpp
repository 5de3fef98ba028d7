// The dual-port-RAM poll thread on a scripted poll cycle: its pace, one thread per card, its
// start hand-over, its stop, and threads that do not take their card or do not end.
#include "legacy_card.h"
#include "legacy_fixture.h"

#include "testkit/RealClock.h"

#include <algorithm>
#include <future>
#include <map>
#include <mutex>
#include <set>

namespace legacytest {
namespace {

// What the scripted poll cycle saw.
struct Cycle {
    TLCardContext* card;
    // Taken inside the cycle, so a test can compare it with the `pollThreadId` that the card
    // holds.
    uint32_t thread;
    uint64_t us; // on the platform's clock (virtual where the test installs it)
    bool lockHeld;
};
// Everything here is static because the row slot takes a plain function pointer, which has no
// place for an object. All poll threads of a test therefore share this state: `m` guards `seen`,
// while the two flags are atomic and are read without it.
struct Cycles {
    static inline std::mutex m;
    static inline std::vector<Cycle> seen;
    static inline std::atomic<bool> block{false}; // the cycle waits while set
    static inline std::atomic<bool> inCycle{false};

    static void cycle(TLCardContext* card) {
        // The poll lock is held: taking it must fail (and is undone if it did not).
        const bool held = OSWaitEvent(card->pollLock, 0) == 0;
        if (!held) OSSetEvent(card->pollLock);
        {
            // The guard ends before the spin below. A blocked cycle that kept `m` would also block
            // `of`, `count` and `reset`, and with them the test that has to clear `block`.
            std::lock_guard<std::mutex> g(m);
            seen.push_back({card, OSCurrentThreadId(), plat::monoUs(), held});
        }
        // Set after the entry is stored, so a test that sees `inCycle` also finds the cycle in
        // `seen`.
        inCycle = true;
        while (block)
            std::this_thread::yield();
        inCycle = false;
    }
    // Returns a copy made under the lock, so the caller can walk it while poll threads go on
    // appending.
    static std::vector<Cycle> of(const TLCardContext* card) {
        std::lock_guard<std::mutex> g(m);
        std::vector<Cycle> mine;
        for (const Cycle& c : seen)
            if (c.card == card) mine.push_back(c);
        return mine;
    }
    // Takes `m` through `of`, so it must not be called by code that already holds `m`; the mutex
    // is not recursive.
    static size_t count(const TLCardContext* card) { return of(card).size(); }
    static void reset() {
        std::lock_guard<std::mutex> g(m);
        seen.clear();
        block = false;
    }
};

class PollThread : public LegacyTest {
  protected:
    void SetUp() override {
        LegacyTest::SetUp();
        Cycles::reset();
        rows_.dpr().TLDprPollCycle = Cycles::cycle;
        rows_.install();
    }
    // Clearing `block` first lets a thread still spinning in `cycle` move on before the base class
    // tears down.
    void TearDown() override {
        Cycles::reset();
        LegacyTest::TearDown();
    }
    RecordingRows rows_;
};

TEST_F(PollThread, CyclesEvery2msUnderThePollLock) {
    // The thread's pause moves the virtual clock by what it asks for, so its pace is exact
    // whatever else the machine does.
    useVirtualClock();
    LegacyCard a('A', 1);
    ASSERT_EQ(TLStartDprPollThread(a.card), 0);
    ASSERT_TRUE(waitFor([&] {
        const auto c = Cycles::of(a.card);
        // The size check comes first because `back` and `front` are undefined on an empty vector.
        return c.size() > 1 && c.back().us - c.front().us >= 1'000'000;
    }));
    EXPECT_EQ(TLStopDprPollThread(a.card), 0);
    const auto cycles = Cycles::of(a.card);
    size_t inFirstSecond = 0;
    std::vector<uint64_t> periodsUs;
    for (size_t i = 0; i < cycles.size(); ++i) {
        EXPECT_TRUE(cycles[i].lockHeld) << i;
        EXPECT_EQ(cycles[i].thread, cycles[0].thread);
        // With cycles at 0, 2000, ... 998000 us after the first, 500 fall below the limit; the one
        // at exactly 1000000 belongs to the next second.
        if (cycles[i].us - cycles[0].us < 1'000'000) ++inFirstSecond;
        if (i) periodsUs.push_back(cycles[i].us - cycles[i - 1].us);
    }
    // One cycle every 2 ms: 500 in the second.
    EXPECT_EQ(inFirstSecond, 500u);
    for (size_t i = 0; i < periodsUs.size(); ++i)
        EXPECT_EQ(periodsUs[i], 2'000u) << i;
}

TEST_F(PollThread, EachCardsThreadPollsOnlyItsOwnCard) {
    LegacyCard a('A', 1), v('V', 2);
    ASSERT_EQ(TLStartDprPollThread(a.card), 0);
    ASSERT_EQ(TLStartDprPollThread(v.card), 0);
    EXPECT_EQ(TLStartDprPollThread(a.card), 0) << "one thread per card";
    ASSERT_TRUE(
        waitFor([&] { return Cycles::count(a.card) >= 20 && Cycles::count(v.card) >= 20; }));
    EXPECT_EQ(TLStopDprPollThread(a.card), 0);
    EXPECT_EQ(TLStopDprPollThread(v.card), 0);
    std::map<uint32_t, std::set<TLCardContext*>> cardsOfThread;
    {
        std::lock_guard<std::mutex> g(Cycles::m);
        for (const Cycle& c : Cycles::seen)
            cardsOfThread[c.thread].insert(c.card);
    }
    // Three starts returned 0, yet two threads polled: the repeated start for the first card added
    // none.
    ASSERT_EQ(cardsOfThread.size(), 2u);
    for (const auto& [thread, cards] : cardsOfThread) {
        ASSERT_EQ(cards.size(), 1u);
        EXPECT_EQ((*cards.begin())->pollThreadId, thread);
    }
}

TEST_F(PollThread, StopEndsTheThreadAndALaterStopOrReleaseFindsNothing) {
    LegacyCard c('C', 1);
    ASSERT_EQ(TLStartDprPollThread(c.card), 0);
    ASSERT_TRUE(waitFor([&] { return Cycles::count(c.card) >= 3; }));
    const uint64_t before = testkit::realMs();
    EXPECT_EQ(TLStopDprPollThread(c.card), 0);
    // Staying below 5000 ms, the limit that the trace text in a later test names, shows that the
    // thread ended by itself and the stop did not run out its wait.
    EXPECT_LT(testkit::realMs() - before, 5000u);
    EXPECT_EQ(c.card->pollThread, nullptr);
    EXPECT_EQ(c.card->pollStop.load(), 0) << "the thread ended";
    const size_t cycles = Cycles::count(c.card);
    EXPECT_EQ(TLStopDprPollThread(c.card), 0);
    EXPECT_EQ(Cycles::count(c.card), cycles);
    // A stopped card starts a new thread.
    ASSERT_EQ(TLStartDprPollThread(c.card), 0);
    ASSERT_TRUE(waitFor([&] { return Cycles::count(c.card) > cycles; }));
}

TEST_F(PollThread, AHeldPollLockKeepsTheCyclesOutUntilTheStopLetsGoOfIt) {
    LegacyCard a('A', 1);
    ASSERT_EQ(TLStartDprPollThread(a.card), 0);
    ASSERT_TRUE(waitFor([&] { return Cycles::count(a.card) >= 2; }));
    TLHoldPollLock(a.card); // as a card command that keeps polling out
    EXPECT_EQ(a.card->pollLockHeld.load(), 1);
    TLHoldPollLock(a.card); // held already: nothing
    // Cycles run under the poll lock, so none can be in progress once the hold has returned, and
    // this count stays fixed until the lock is let go.
    const size_t cycles = Cycles::count(a.card);
    EXPECT_EQ(TLStopDprPollThread(a.card), 0);
    EXPECT_EQ(a.card->pollThread, nullptr);
    EXPECT_EQ(a.card->pollLockHeld.load(), 0);
    EXPECT_EQ(Cycles::count(a.card), cycles);
    // A result of 1 means that this wait took the lock, so the test has to give it back with the
    // call below.
    EXPECT_EQ(OSWaitEvent(a.card->pollLock, 0), 1) << "free again";
    TLLeavePollLock(a.card);
}

std::atomic<bool> g_holdStart{false};
// Runs on the new thread before it takes its card and keeps it there until the flag is cleared.
void holdAtStart(TLCardContext*) {
    while (g_holdStart)
        std::this_thread::yield();
}

TEST_F(PollThread, AThreadThatDoesNotTakeItsCardIn5000msGivesMinus25) {
    useVirtualClock();
    LegacyCard a('A', 1);
    g_holdStart = true;
    TLSetPollThreadStartHook(holdAtStart);
    const uint64_t startUs = g_nowUs;
    // The start blocks until the virtual clock moves, and this test is what moves it, so the call
    // needs a thread of its own.
    auto start = std::async(std::launch::async, [&] { return TLStartDprPollThread(a.card); });
    // The deadline exists only once the start is in its timed wait; reading it earlier would find
    // nothing to advance to.
    ASSERT_TRUE(waitFor([] { return plat::timedWaiters() > 0; }));
    const uint64_t deadline = plat::earliestTimedWaitDeadlineUs();
    EXPECT_EQ(deadline - startUs, 5'000'000u);
    g_nowUs = deadline;
    ASSERT_EQ(start.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(start.get(), SI_THREAD_SYNC_TIMEOUT);
    EXPECT_EQ(Cycles::count(a.card), 0u);

    // The thread takes its card late: it finds the stop request of the release and ends.
    auto release = std::async(std::launch::async, [&] { return TLReleaseResources(&a.device); });
    // By the time the release waits, its stop request is made. Letting the thread go before that
    // could allow it to run a cycle, and `seen` has to stay empty.
    ASSERT_TRUE(waitFor([] { return plat::timedWaiters() > 0; }));
    g_holdStart = false;
    ASSERT_EQ(release.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(release.get(), 0);
    std::lock_guard<std::mutex> g(Cycles::m);
    EXPECT_TRUE(Cycles::seen.empty());
}

TEST_F(PollThread, APollThreadThatDoesNotEndKeepsItsCard) {
    auto viewer = openViewer();
    ASSERT_TRUE(viewer);
    useVirtualClock();
    LegacyCard a('A', 1);
    // Kept separately because the release sets `cardDpr` to null, while the card itself must stay
    // readable for its running thread.
    TLCardContext* card = a.card;
    Cycles::block = true;
    ASSERT_EQ(TLStartDprPollThread(card), 0);
    ASSERT_TRUE(waitFor([] { return Cycles::inCycle.load(); }));
    // Ends a blocked call by jumping the virtual clock to the deadline it waits for. It uses
    // EXPECT because the ASSERT macros return without a value and this lambda returns the call's
    // result.
    auto runOut = [](auto& future) {
        EXPECT_TRUE(waitFor([] { return plat::timedWaiters() > 0; }));
        g_nowUs = plat::earliestTimedWaitDeadlineUs();
        EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        return future.get();
    };
    auto stop = std::async(std::launch::async, [card] { return TLStopDprPollThread(card); });
    // The stop reports 0 even though the thread still runs; only `pollStop`, still 1, tells that
    // it has not ended. That is what makes the next start fail.
    EXPECT_EQ(runOut(stop), 0);
    EXPECT_EQ(card->pollThread, nullptr);
    EXPECT_EQ(card->pollStop.load(), 1) << "still asked to stop";
    EXPECT_EQ(TLStartDprPollThread(card), SI_THREAD_SYNC_TIMEOUT) << "no second thread";
    auto release = std::async(std::launch::async, [&] { return TLReleaseResources(&a.device); });
    EXPECT_EQ(runOut(release), SI_THREAD_SYNC_TIMEOUT);
    EXPECT_EQ(a.device.cardDpr, nullptr);
    const std::string traced = drain(*viewer);
    EXPECT_NE(traced.find("poll thread of card 3 still runs after 5000 ms"), std::string::npos)
        << traced;
    EXPECT_NE(traced.find("card 3 left to 1 running thread(s)"), std::string::npos) << traced;

    // The thread ends after its cycle; the card put back is released.
    Cycles::block = false;
    // The thread resets `pollStop` on its way out, so 0 is the sign that it has let go of the
    // card.
    ASSERT_TRUE(waitFor([&] { return card->pollStop.load() == 0; }));
    a.device.cardDpr = card;
}

} // namespace
} // namespace legacytest
