// The bus-token arbiter on local-slave devices: takes, releases and passes in their fixed order,
// grant windows, the interest and key tables, a device that goes while it holds a token, the
// stop of tester present, the token locks, and what bad requests get.
#include "legacy_fixture.h"
#include "token_slave.h"

#include "legacydrv/bic_api.h"
#include "legacydrv/tl_status.h"

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace legacytest {
namespace {

constexpr uint16_t kTokenError = uint16_t(SI_TOKEN_ERROR);

class TokenArbiter : public LegacyTest {
  protected:
    void SetUp() override {
        LegacyTest::SetUp();
        ASSERT_EQ(a.result, 0);
        ASSERT_EQ(b.result, 0);
    }
    // Channel `channel` of `d` takes `token` and is answered.
    static Answer take(LocalDevice& d, uint16_t channel, uint16_t token, uint16_t eventBit = 0) {
        askTake(d.ch(channel), token, eventBit);
        EXPECT_EQ(d.step(channel), 0);
        return answerOf(d.ch(channel));
    }
    static Answer release(LocalDevice& d, uint16_t channel, uint16_t holdMs = 0) {
        askHold(d.card, d.ch(channel), holdMs);
        EXPECT_EQ(d.step(channel), 0);
        return answerOf(d.ch(channel));
    }
    // The next trace line, past the clear that the first trace call sends.
    static std::string traceLine(plat::WindowMessageReceiver& viewer) {
        for (;;) {
            auto m = viewer.receive(2000);
            if (!m) return "";
            if (m->dwData == kTraceLineTag) return m->bytes;
        }
    }
    static bool holds(LocalDevice& d, uint16_t channel, uint16_t token) {
        const TLTokenHolder h = TLTokenHolderOf(token);
        return h.device == &d.device && h.channel == channel;
    }

    LocalDevice a{4};
    LocalDevice b{2, TL_LETTER_PETREL};
};

constexpr Answer kGranted{TL_TOKEN_IDLE, TL_TOKEN_GRANTED, 1};
constexpr Answer kQueued{TL_TOKEN_IDLE, TL_TOKEN_QUEUED, 0};
constexpr Answer kFreed{TL_TOKEN_IDLE, TL_TOKEN_FREED, 0};
constexpr Answer kWithdrawn{TL_TOKEN_IDLE, TL_TOKEN_PASSED, 0};

TEST_F(TokenArbiter, FreeTokenIsGrantedAtOnceAndAHeldOneQueues) {
    EXPECT_EQ(take(a, 1, 0, 3), kGranted);
    EXPECT_TRUE(holds(a, 1, 0));
    EXPECT_TRUE(marked(&a.device, 0, 1));
    EXPECT_EQ(TLEventWord(&a.ch(1)), 0u) << "a grant at once raises no event";
    TLTokenInterest entry;
    ASSERT_TRUE(TLTokenInterestOf(0, 0, &entry));
    EXPECT_EQ(entry.device, &a.device);
    EXPECT_EQ(entry.family, TL_TOKEN_FAMILY_SLAVE_LINK);

    EXPECT_EQ(take(a, 2, 0), kQueued);
    EXPECT_EQ(take(b, 0, 0), kQueued);
    EXPECT_TRUE(holds(a, 1, 0)) << "the holder keeps it";
    EXPECT_TRUE(marked(&a.device, 0, 2));
    EXPECT_EQ(entryNumberOf(&b.device, 0), 1);
    EXPECT_EQ(take(b, 1, 9), kGranted) << "token 9 is another token";
}

// The releasing device's own channels come first, whoever asked first.
TEST_F(TokenArbiter, ReleaseGoesToTheHoldersOwnDeviceBeforeAnother) {
    EXPECT_EQ(take(a, 0, 0), kGranted);
    EXPECT_EQ(take(b, 0, 0, 2), kQueued);
    EXPECT_EQ(take(a, 3, 0, 5), kQueued);
    const Answer released = release(a, 0);
    EXPECT_EQ(released.state, TL_TOKEN_IDLE);
    EXPECT_EQ(released.result, TL_TOKEN_PASSED);
    EXPECT_TRUE(holds(a, 3, 0));
    EXPECT_EQ(a.ch(3).tokenTimed.load(), 1);
    EXPECT_EQ(TLEventWord(&a.ch(3)), 0x20u) << "event bit 5";
    EXPECT_FALSE(marked(&a.device, 0, 0));
    EXPECT_EQ(answerOf(b.ch(0)), kQueued);

    // Nobody else of the device waits: the other device's channel gets it.
    EXPECT_EQ(release(a, 3), kWithdrawn) << "passed to another device: timed cleared";
    EXPECT_TRUE(holds(b, 0, 0));
    EXPECT_EQ(b.ch(0).tokenTimed.load(), 1);
    EXPECT_EQ(TLEventWord(&b.ch(0)), 0x4u);
    EXPECT_EQ(entryNumberOf(&a.device, 0), -1) << "the device's last mark went";
}

TEST_F(TokenArbiter, WaiterOfferingBackItselfIsPassedOverAndTheTokenFreed) {
    EXPECT_EQ(take(a, 0, 0), kGranted);
    EXPECT_EQ(take(b, 1, 0), kQueued);
    b.ch(1).tokenState.store(TL_TOKEN_HOLD);
    EXPECT_EQ(release(a, 0), kFreed);
    EXPECT_EQ(TLTokenHolderOf(0).device, nullptr);
    EXPECT_TRUE(marked(&b.device, 0, 1)) << "its own offer is not served yet";
    EXPECT_EQ(b.ch(1).tokenState.load(), TL_TOKEN_HOLD);
    EXPECT_EQ(b.step(1), 0);
    EXPECT_EQ(answerOf(b.ch(1)), kWithdrawn);
    EXPECT_EQ(entryNumberOf(&b.device, 0), -1);
}

TEST_F(TokenArbiter, QueuedChannelsReleaseWithdrawsItAndTheHolderKeepsTheToken) {
    EXPECT_EQ(take(a, 0, 4), kGranted);
    EXPECT_EQ(take(a, 1, 4), kQueued);
    EXPECT_EQ(release(a, 1), kWithdrawn);
    EXPECT_FALSE(marked(&a.device, 4, 1));
    EXPECT_TRUE(marked(&a.device, 4, 0));
    EXPECT_TRUE(holds(a, 0, 4));
}

TEST_F(TokenArbiter, LastMarkEmptiesTheEntryForAnotherDevice) {
    EXPECT_EQ(take(a, 1, 0), kGranted);
    EXPECT_EQ(entryNumberOf(&a.device, 0), 0);
    EXPECT_EQ(release(a, 1), kFreed);
    EXPECT_EQ(entryNumberOf(&a.device, 0), -1);
    EXPECT_EQ(take(b, 0, 0), kGranted);
    EXPECT_EQ(entryNumberOf(&b.device, 0), 0) << "the emptied entry is the first free one";
}

// The receiver's grant window is the releaser's hold time, and it counts from where the hold
// began, within the device and across devices.
TEST_F(TokenArbiter, GrantWindowIsTheHoldTimeCountedFromTheHoldsStart) {
    useVirtualClock();
    struct Row {
        LocalDevice* receiver;
        uint16_t channel;
    };
    for (const Row& r : {Row{&a, 2}, Row{&b, 1}}) {
        SCOPED_TRACE(r.receiver == &a ? "same device" : "other device");
        EXPECT_EQ(take(a, 0, 6), kGranted);
        EXPECT_EQ(take(*r.receiver, r.channel, 6), kQueued);
        askHold(a.card, a.ch(0), 300);
        advanceUs(120'000);
        EXPECT_EQ(a.step(0), 0);
        ASSERT_TRUE(holds(*r.receiver, r.channel, 6));
        TLTokenRecord& rec = r.receiver->record(6);
        EXPECT_EQ(rec.grantMs, 300);
        EXPECT_EQ(OSStopwatchElapsed(&rec.grant), 120u);
        EXPECT_EQ(release(*r.receiver, r.channel), kFreed);
    }
}

TEST_F(TokenArbiter, StepWithoutATakeOrHoldChangesNothing) {
    for (uint8_t state : {uint8_t(0), uint8_t(3), uint8_t(7), uint8_t(0xFF)}) {
        SCOPED_TRACE(int(state));
        a.ch(2).tokenNumber.store(0);
        a.ch(2).tokenResult.store(9);
        a.ch(2).tokenState.store(state);
        EXPECT_EQ(a.step(2), 0);
        EXPECT_EQ(answerOf(a.ch(2)), (Answer{state, 9, 0}));
        EXPECT_EQ(TLTokenHolderOf(0).device, nullptr);
        EXPECT_EQ(entryNumberOf(&a.device, 0), -1);
    }
}

TEST_F(TokenArbiter, BadChannelAndTokenNumbersChangeNothing) {
    EXPECT_EQ(a.step(4), kTokenError) << "the device has 4 channels";
    EXPECT_EQ(a.step(256), kTokenError);
    EXPECT_EQ(a.step(0xFFFF), kTokenError);
    for (uint16_t token : {uint16_t(20), uint16_t(0xFFFF)}) {
        for (uint8_t state : {TL_TOKEN_TAKE, TL_TOKEN_HOLD}) {
            a.ch(1).tokenNumber.store(token);
            a.ch(1).tokenState.store(state);
            EXPECT_EQ(a.step(1), kTokenError) << token;
            EXPECT_EQ(a.ch(1).tokenState.load(), state);
        }
    }
    EXPECT_EQ(TLReleaseToken(&a.device, 20), kTokenError);
    EXPECT_FALSE(tablesReferTo(&a.device));

    // Devices without a token view: a card without the DPR access layer, a serial device
    // without a local slave, none at all.
    TLDeviceContext card{};
    card.letter = TL_LETTER_MERLIN;
    TLDeviceContext serial{};
    serial.letter = TL_LETTER_OSPREY;
    for (TLDeviceContext* d : {&card, &serial, static_cast<TLDeviceContext*>(nullptr)}) {
        EXPECT_EQ(TLServiceToken(d, TL_TOKEN_FAMILY_DPR, 0), 0);
        EXPECT_EQ(TLReleaseToken(d, 0), 0);
        EXPECT_EQ(TLLockTokenState(d, 0), 0);
    }
}

TEST_F(TokenArbiter, KeysShareTokensUntilTheNineteenAreTaken) {
    EXPECT_EQ(TLTokenSlotForKey(0), 1) << "key 0 meets the first empty entry";
    EXPECT_EQ(TLTokenSlotForKey(0xA1), 1) << "which it left empty";
    EXPECT_EQ(TLTokenSlotForKey(0xB2), 2);
    EXPECT_EQ(TLTokenSlotForKey(0xA1), 1);
    EXPECT_EQ(TLTokenSlotForKey(0), 3);
    for (uint32_t k = 3; k <= 19; ++k)
        EXPECT_EQ(TLTokenSlotForKey(0x1000 + k), k);
    EXPECT_EQ(TLTokenSlotForKey(0x2000), 0) << "the twentieth key";
    EXPECT_EQ(TLTokenSlotForKey(0), 0);
    EXPECT_EQ(TLTokenSlotForKey(0xB2), 2) << "keys are never given back";
}

TEST_F(TokenArbiter, PassRaisesTheEventBitOnlyForNumbersBelowSixteenModulo32) {
    struct Row {
        uint16_t number;
        uint32_t bit;
    };
    const Row rows[] = {{0, 0x1}, {5, 0x20}, {15, 0x8000}, {16, 0},
                        {31, 0},  {32, 0x1}, {47, 0x8000}, {48, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.number);
        TLResetEventWord(&b.ch(0));
        EXPECT_EQ(take(a, 0, 0), kGranted);
        EXPECT_EQ(take(b, 0, 0, r.number), kQueued);
        EXPECT_EQ(release(a, 0), kWithdrawn);
        EXPECT_EQ(b.ch(0).tokenTimed.load(), 1);
        EXPECT_EQ(TLEventWord(&b.ch(0)), r.bit);
        EXPECT_EQ(release(b, 0), kFreed);
    }
}

// 24 devices have entries for the token: a 25th's take is withdrawn (a channel left unmarked
// could never be passed the token), and the token still moves on among the others.
TEST_F(TokenArbiter, FullInterestTableWithdrawsTheTakeAndTheTokenStillMovesOn) {
    std::vector<std::unique_ptr<LocalDevice>> devices;
    for (int i = 0; i < 25; ++i) {
        devices.push_back(std::make_unique<LocalDevice>(1));
        ASSERT_EQ(devices.back()->result, 0);
    }
    // a and b are in no entry: the first 24 of these fill the table.
    EXPECT_EQ(take(*devices[0], 0, 0), kGranted);
    for (int i = 1; i < 24; ++i)
        EXPECT_EQ(take(*devices[i], 0, 0), kQueued) << i;
    LocalDevice& late = *devices[24];
    askTake(late.ch(0), 0);
    EXPECT_EQ(late.step(0), kTokenError);
    EXPECT_EQ(answerOf(late.ch(0)), kWithdrawn);
    EXPECT_EQ(entryNumberOf(&late.device, 0), -1);
    EXPECT_TRUE(holds(*devices[0], 0, 0));

    EXPECT_EQ(release(*devices[0], 0), kWithdrawn);
    EXPECT_TRUE(holds(*devices[1], 0, 0));
    EXPECT_EQ(take(late, 0, 0), kQueued) << "an entry is free again";
}

// A device that goes while it holds tokens: each goes to the next waiter (with the holder's
// hold time, also when its slave kept the record's lock) or is freed, and no table names the
// device any more.
TEST_F(TokenArbiter, DeviceReleasedWhileHoldingPassesItsTokensOn) {
    EXPECT_EQ(take(a, 0, 0), kGranted);
    EXPECT_EQ(take(a, 1, 0), kQueued);
    EXPECT_EQ(take(b, 0, 0, 1), kQueued);
    EXPECT_EQ(take(a, 3, 7), kGranted);
    askHoldKeepingLock(a.card, a.ch(0), 80);
    a.release();
    EXPECT_FALSE(tablesReferTo(&a.device));
    EXPECT_TRUE(holds(b, 0, 0));
    EXPECT_EQ(b.ch(0).tokenTimed.load(), 1);
    EXPECT_EQ(TLEventWord(&b.ch(0)), 0x2u);
    EXPECT_EQ(b.record(0).grantMs, 80);
    EXPECT_EQ(TLTokenHolderOf(7).device, nullptr) << "nobody waited for token 7";
    EXPECT_EQ(release(b, 0), kFreed);
}

TEST_F(TokenArbiter, ReleaseTokenActsForWhicheverChannelOfTheDeviceHoldsIt) {
    EXPECT_EQ(take(a, 2, 3), kGranted);
    EXPECT_EQ(take(b, 0, 3), kQueued);
    EXPECT_EQ(TLReleaseToken(&a.device, 3), 0);
    EXPECT_TRUE(holds(b, 0, 3));
    EXPECT_EQ(answerOf(a.ch(2)), kWithdrawn);
    EXPECT_FALSE(marked(&a.device, 3, 2));

    // The holder is another device's channel 0: a's channel 0, queued, is left as it is.
    EXPECT_EQ(take(a, 0, 3), kQueued);
    EXPECT_EQ(TLReleaseToken(&a.device, 3), 0);
    EXPECT_EQ(answerOf(a.ch(0)), kQueued);
    EXPECT_TRUE(marked(&a.device, 3, 0));
    EXPECT_TRUE(holds(b, 0, 3));
}

TEST_F(TokenArbiter, ReleaseWithoutAnInterestEntryIsTracedAtEveryStep) {
    auto viewer = openViewer();
    ASSERT_TRUE(viewer);
    a.ch(0).tokenNumber.store(11);
    a.ch(0).tokenState.store(TL_TOKEN_HOLD);
    EXPECT_EQ(a.step(0), 0);
    EXPECT_EQ(a.step(0), 0);
    EXPECT_EQ(TLReleaseToken(&a.device, 11), 0);
    EXPECT_EQ(traceLine(*viewer), "#####NOT POSSIBLE 24\n");
    EXPECT_EQ(traceLine(*viewer), "#####NOT POSSIBLE 24\n");
    EXPECT_EQ(traceLine(*viewer), "#####NOT POSSIBLE 24\n");
    EXPECT_EQ(a.ch(0).tokenState.load(), TL_TOKEN_HOLD);
}

TEST_F(TokenArbiter, TokenLocksAreMadeOnceAndAFailedTryIsRetried) {
    OSFailAllocationsAfter(5);
    EXPECT_EQ(a.step(0), uint16_t(SI_NO_SEMAPHORE));
    OSAllowAllAllocations();
    EXPECT_EQ(take(a, 0, 0), kGranted) << "the next step makes the rest";

    // Two first steps at once: the 20 locks are made once (a second set would need more).
    TLFreeTokenLocks();
    OSFailAllocationsAfter(TL_TOKENS);
    std::atomic<int> ready{0};
    auto first = [&](LocalDevice& d) {
        ready.fetch_add(1);
        while (ready.load() < 2) {
        }
        return d.step(1);
    };
    auto one = std::async(std::launch::async, first, std::ref(a));
    auto two = std::async(std::launch::async, first, std::ref(b));
    EXPECT_EQ(one.get(), 0);
    EXPECT_EQ(two.get(), 0);
    OSAllowAllAllocations();
}

// The stop of tester present ends a hold that kept the record's lock: the lock is left once and
// the token released.
TEST_F(TokenArbiter, TesterPresentStopReleasesAHoldThatKeptItsLock) {
    auto viewer = openViewer();
    ASSERT_TRUE(viewer);
    EXPECT_EQ(take(a, 0, 2), kGranted);
    EXPECT_EQ(take(b, 1, 2), kQueued);
    const TLChannelHandle idle{&a.ch(1)};
    TesterPresentStopTL(&idle, 5);
    EXPECT_TRUE(holds(a, 0, 2)) << "a channel without a kept hold only stops";

    askHoldKeepingLock(a.card, a.ch(0), 40);
    const TLChannelHandle holder{&a.ch(0)};
    TesterPresentStopTL(&holder, 6);
    EXPECT_TRUE(holds(b, 1, 2));
    EXPECT_EQ(answerOf(a.ch(0)), kWithdrawn);
    EXPECT_EQ(b.record(2).grantMs, 40);
    EXPECT_FALSE(TLTokenLeaveKeptLock(&a.ch(0))) << "left once";
    ASSERT_TRUE(a.record(2).lock.wait(0)) << "and free";
    a.record(2).lock.set();
    EXPECT_EQ(traceLine(*viewer), "## TesterPresentStopTL Chn-Nr:1 ID:0x5\n");
    EXPECT_EQ(traceLine(*viewer), "### TesterpresentStop() going to Release the Token\n");
    EXPECT_EQ(traceLine(*viewer), "## TesterPresentStopTL Chn-Nr:0 ID:0x6\n");
}

// A release step waits for the slave whose hold kept the record's lock, and goes on when the
// slave's next hold leaves it.
TEST_F(TokenArbiter, ReleaseWaitsForAHoldThatKeptItsLock) {
    EXPECT_EQ(take(a, 0, 0), kGranted);
    EXPECT_EQ(take(b, 0, 0), kQueued);
    askHoldKeepingLock(a.card, a.ch(0), 10);
    std::atomic<bool> stepping{false};
    auto host = std::async(std::launch::async, [&] {
        stepping.store(true);
        return a.step(0);
    });
    ASSERT_TRUE(waitFor([&] { return stepping.load(); }));
    EXPECT_EQ(a.ch(0).tokenState.load(), TL_TOKEN_HOLD) << "not served while the lock is kept";
    ASSERT_TRUE(TLTokenLeaveKeptLock(&a.ch(0)));
    ASSERT_EQ(host.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(host.get(), 0);
    EXPECT_TRUE(holds(b, 0, 0));
    EXPECT_EQ(answerOf(a.ch(0)), kWithdrawn);
}

} // namespace
} // namespace legacytest
