// The channel event word, the channel timers and the wait, over recording back-end rows and a
// transport thread that writes event records.
#include "legacy_card.h"
#include "legacy_fixture.h"

#include "legacydrv/tl_channel_events.h"

#include "testkit/RealClock.h"

#include <algorithm>
#include <future>
#include <mutex>

namespace legacytest {
namespace {

// Checks how TLChannelPoll gathers a channel's events and which single bit it hands back. Bits
// come from the channel's own event word, which timers and other threads set, from records in the
// card's event areas, held between a read and a write position, and from back-end poll slots,
// whose calls the recording rows log and whose results they can script. A third argument of 1
// gives the poll one turn; with 0 it waits until a bit, an abort or a time-out ends it. Tests of
// that wait run the poll on a second thread, let it reach a known state, then move the clock or
// set a flag.
class EventWait : public LegacyTest {
  protected:
    RecordingRows rows_;
};

TEST_F(EventWait, LowestWantedBitComesFirstAndEachIsClearedAsItIsDelivered) {
    LegacyCard j('J', 1);
    TLChannelHandle h = j.handle(0);
    // The word becomes 0x811. Polling for 0x801 must give 0x1, then 0x800, then 0, while 0x10 lies
    // outside the wanted mask and so has to be cleared by hand.
    TLSetEventBits(j.channel(0), 0x801 | 0x10);
    EXPECT_EQ(TLChannelPoll(&h, 0x801, 1), 0x1u);
    EXPECT_EQ(TLChannelPoll(&h, 0x801, 1), 0x800u);
    EXPECT_EQ(TLChannelPoll(&h, 0x801, 1), 0u);
    EXPECT_EQ(TLEventWord(j.channel(0)), 0x10u) << "bits not wanted stay";
    TLClearEventBits(j.channel(0), 0x10);
    EXPECT_EQ(TLEventWord(j.channel(0)), 0u);
    // A null handle pointer is accepted and gives no event.
    EXPECT_EQ(TLChannelPoll(nullptr, 0x1, 1), 0u);
}

TEST_F(EventWait, TimersExpireOnTheClockInsideTheWait) {
    useVirtualClock();
    LegacyCard j('J', 1);
    TLChannelContext* ch = j.channel(0);
    TLChannelHandle h = j.handle(0);
    // Period 0: at once.
    TLStartChannelTimer(ch, 2, 0);
    // Timer n reports through bit 1 << n, so timer 2 sets 0x4. With period 0 the start itself sets
    // the bit, before any poll looks at the clock.
    EXPECT_EQ(TLEventWord(ch), 0x4u);
    EXPECT_EQ(TLChannelPoll(&h, 0x4, 1), 0x4u);

    TLStartChannelTimer(ch, 1, 100);
    EXPECT_EQ(TLChannelTimerRemaining(ch, 1), 100);
    g_nowUs += 40'000;
    EXPECT_EQ(TLChannelTimerRemaining(ch, 1), 60);
    // Now 99,999 of the 100,000 microseconds have passed. The remaining time is rounded up to
    // whole milliseconds, so the last microsecond still reads as 1, and 0 means the timer has
    // expired or is inactive.
    g_nowUs += 59'999;
    EXPECT_EQ(TLChannelPoll(&h, 0x2, 1), 0u) << "not yet";
    EXPECT_EQ(TLChannelTimerRemaining(ch, 1), 1);
    g_nowUs += 1;
    EXPECT_EQ(TLChannelPoll(&h, 0x2, 1), 0x2u) << "at its period";
    EXPECT_EQ(TLChannelTimerRemaining(ch, 1), 0);
    EXPECT_EQ(TLChannelPoll(&h, 0x2, 1), 0u) << "an expired timer is inactive";

    // A stopped timer never expires; numbers of 5 or more are ignored; a start or stop keeps only
    // the low 16 bits of the word.
    TLStartChannelTimer(ch, 0, 10);
    // Bit 0x10000 lies above the low 16 bits and serves as a marker: the stop of a valid timer
    // drops it, which leaves the word at 0.
    TLSetEventBits(ch, 0x10000);
    TLStopChannelTimer(ch, 0);
    EXPECT_EQ(TLEventWord(ch), 0u);
    g_nowUs += 20'000;
    EXPECT_EQ(TLChannelPoll(&h, 0x1, 1), 0u);
    // The marker is set again to show that numbers 5 and 7 are turned away before the word is
    // touched. Only the valid start of timer 0 below removes it and leaves 0x1.
    TLSetEventBits(ch, 0x10000);
    TLStartChannelTimer(ch, 5, 0);
    TLStopChannelTimer(ch, 7);
    EXPECT_EQ(TLEventWord(ch), 0x10000u);
    EXPECT_EQ(TLChannelTimerRemaining(ch, 5), 0);
    TLStartChannelTimer(ch, 0, 0);
    EXPECT_EQ(TLEventWord(ch), 0x1u);
}

struct HookCount {
    // The hook is a plain function pointer without user data, so the count has to be static. It
    // outlives each card and must be set to 0 before a new one is counted.
    static inline std::atomic<int> calls{0};
    static void hook(TLChannelContext*) { ++calls; }
};

TEST_F(EventWait, NoWaitReturnsAfterOneTurnWithTheReceiveHookCalledOnce) {
    for (uint16_t letter : {uint16_t('W'), uint16_t('J')}) {
        LegacyCard card(letter, 1);
        HookCount::calls = 0;
        card.channel(0)->receiveHook.store(HookCount::hook);
        TLChannelHandle h = card.handle(0);
        EXPECT_EQ(TLChannelPoll(&h, 0x8001, 1), 0u);
        // The single turn calls the receive hook once for W and not at all for J, although both
        // channels have the hook stored.
        EXPECT_EQ(HookCount::calls, letter == 'J' ? 0 : 1) << char(letter);
    }
}

// A slave-link card whose channel 0 polls back-end channel 1.
class SlaveLinkEvents : public EventWait {
  protected:
    // The card is built by the member initialisers, before SetUp runs, so its result is checked
    // here. An assertion that fails in SetUp keeps the test body from running.
    void SetUp() override {
        EventWait::SetUp();
        ASSERT_EQ(card_.result, 0);
        ASSERT_EQ(TLAddOpenChannel(ch_, 1), TL_OK);
    }
    TLEventArea* area() { return &card_.card->eventAreas[1]; }

    // Declaration order matters: the channel and the handle are taken from the card, so the card
    // must be initialised first. The base class's rows exist before all three.
    LegacyCard card_{'W', 2};
    TLChannelContext* ch_ = card_.channel(0);
    TLChannelHandle h_ = card_.handle(0);
};

// A record holds three flags, a code and two values. The third flag marks an error, which is
// offered as 0x8000, then 0x200, then 0x80, and the first wanted form wins. Wanting 0x0280
// therefore gives 0x200, although 0x80 is the lower bit; lowest first is the rule between pending
// bits, not between these forms.
TEST_F(SlaveLinkEvents, ErrorRecordGivesTheFirstWantedErrorFormWithItsCode) {
    struct Row {
        uint32_t wanted, delivered;
    };
    for (Row r :
         {Row{0x8200, 0x8000}, Row{0x8000, 0x8000}, Row{0x0280, 0x200}, Row{0x0080, 0x80}}) {
        postFromTransport(area(), {{0, 0, 1, 0xFF37, 12, 34}});
        EXPECT_EQ(TLChannelPoll(&h_, r.wanted, 1), r.delivered) << std::hex << r.wanted;
        EXPECT_EQ(ch_->lastError.load(), 0xFF37);
        // The record's two values land in the first two places of lastEvent and the code in the
        // third, so they can still be read once the record is gone.
        EXPECT_EQ(area()->lastEvent[0].load(), 12);
        EXPECT_EQ(area()->lastEvent[1].load(), 34);
        EXPECT_EQ(area()->lastEvent[2].load(), 0xFF37);
        EXPECT_EQ(area()->readPos.load(), area()->writePos.load()) << "acknowledged and gone";
        EXPECT_EQ(TLChannelPoll(&h_, r.wanted, 1), 0u) << "only once";
        EXPECT_EQ(TLEventWord(ch_), 0u);
    }
    // Four rows with two polls each make eight turns, and with one open channel a turn wakes the
    // transfer once.
    EXPECT_EQ(RecordingRows::callsOf("SIFSWakeTransfer").size(), 8u) << "once per turn";
}

TEST_F(SlaveLinkEvents, BothFlagsOfARecordAreDeliveredInTurnAndTheRecordStaysUntilBoth) {
    // The first flag maps to 0x2000 and the second to 0x4000. The first record carries both, so it
    // takes two polls to use up; the second carries one flag and moves the read position from 1 to
    // 2 in a single poll.
    postFromTransport(area(), {{1, 1, 0, 0, 77, 5}, {1, 0, 0, 0, 0, 0}});
    EXPECT_EQ(TLChannelPoll(&h_, 0x6000, 1), 0x2000u);
    EXPECT_EQ(area()->readPos.load(), 0) << "flag 1 keeps it current";
    EXPECT_EQ(area()->records[0][0], 0) << "flag 0 acknowledged";
    EXPECT_EQ(TLChannelPoll(&h_, 0x6000, 1), 0x4000u);
    EXPECT_EQ(area()->readPos.load(), 1);
    EXPECT_EQ(area()->lastEvent[0].load(), 77);
    EXPECT_EQ(area()->lastEvent[1].load(), 5);
    // The low forms when the high ones are not wanted; then nothing is left.
    EXPECT_EQ(TLChannelPoll(&h_, 0x0140, 1), 0x100u);
    EXPECT_EQ(area()->readPos.load(), 2);
    EXPECT_EQ(TLChannelPoll(&h_, 0x6140, 1), 0u);
}

TEST_F(SlaveLinkEvents, ABitAlreadyPendingIsNotTakenFromTheRecordsAgain) {
    postFromTransport(area(), {{1, 0, 0, 0, 0, 0}});
    TLSetEventBits(ch_, 0x2000);
    // The scan skips a wanted bit that the word already holds. Otherwise the one delivery of
    // 0x2000 would also acknowledge the record, and two events would reach the caller as one.
    EXPECT_EQ(TLScanChannelEvents(1, ch_, 0x2000, nullptr), 0u);
    EXPECT_EQ(TLChannelPoll(&h_, 0x2000, 1), 0x2000u) << "the word's own bit";
    EXPECT_EQ(area()->records[0][0], 1) << "no record was acknowledged for it";
    EXPECT_EQ(TLChannelPoll(&h_, 0x2000, 1), 0x2000u) << "now the record's";
    EXPECT_EQ(area()->readPos.load(), 1);
}

TEST_F(SlaveLinkEvents, NothingFor25000msGivesTheErrorBitWithTheTimeOut) {
    useVirtualClock();
    // The wait yields while less than 2 ms have passed; once the clock has moved 4 ms its own
    // sleeps of 2 ms move it on.
    auto waitNudged = [this](uint32_t wanted, uint64_t* waitedMs) {
        // The log already holds calls from earlier waits, so turns are counted from here. Two more
        // turns show that the new wait is running and has taken its start time before the clock is
        // moved.
        const size_t turns = RecordingRows::callsOf("SIFSWakeTransfer").size();
        const uint64_t before = g_nowUs;
        auto waiter = std::async(std::launch::async,
                                 [this, wanted] { return TLChannelPoll(&h_, wanted, 0); });
        EXPECT_TRUE(waitFor([&] {
            return RecordingRows::callsOf("SIFSWakeTransfer").size() >= turns + 2;
        })) << "the wait noted its start";
        g_nowUs += 4'000;
        EXPECT_EQ(waiter.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        const uint32_t bit = waiter.get();
        *waitedMs = (g_nowUs - before) / 1000;
        return bit;
    };
    uint64_t waitedMs = 0;
    EXPECT_EQ(waitNudged(0x8000, &waitedMs), 0x8000u);
    EXPECT_GT(waitedMs, 25'000u);
    // The clock goes 4, 6 and so on to 25,000 ms, which is not yet over the limit, and then to
    // 25,002. The upper bound leaves room for one more sleep of 2 ms.
    EXPECT_LE(waitedMs, 25'004u);
    EXPECT_EQ(ch_->lastError.load(), TL_TIMEOUT);
    // 0x8000 not wanted: the time-out comes as the wanted error form.
    ch_->lastError.store(0);
    // Of the two wanted bits only 0x200 is an error form. The time-out must not come back as
    // 0x2000, which would claim a record that was never posted.
    EXPECT_EQ(waitNudged(0x2200, &waitedMs), 0x200u);
    EXPECT_GT(waitedMs, 25'000u);
    EXPECT_EQ(ch_->lastError.load(), TL_TIMEOUT);
    // A scan given a start that long ago says the same at once.
    OSStopwatch start{};
    OSStopwatchStart(&start);
    g_nowUs += 25'001'000;
    EXPECT_EQ(TLScanChannelEvents(1, ch_, 0x8000, &start), 0x8000u);
    // Without a start time the scan has nothing to measure against, so the same silence gives no
    // time-out.
    EXPECT_EQ(TLScanChannelEvents(1, ch_, 0x8000, nullptr), 0u);
}

TEST_F(SlaveLinkEvents, PositionsAndChannelsOutsideTheEventBlockAreIgnored) {
    // All three flags are set and 0xE3C0 wants both the high and the low forms, so if the scan
    // accepted a bad position, this record would give a bit.
    postFromTransport(area(), {{1, 1, 1, 0xFF01, 0, 0}});
    area()->writePos.store(60); // as a faulty transport may leave it
    EXPECT_EQ(TLChannelPoll(&h_, 0xE3C0, 1), 0u);
    // The write position is made valid again so that the read position alone is out of range.
    area()->writePos.store(1);
    area()->readPos.store(60);
    EXPECT_EQ(TLChannelPoll(&h_, 0xE3C0, 1), 0u);
    TLClearChannelEvent(ch_, 0x8000, 1);
    // The acknowledgement has to check the read position as well: with 60 there it must leave the
    // record's error flag as it was.
    EXPECT_EQ(area()->records[0][2], 1);
    area()->readPos.store(0);

    // Channel 1 is taken off the list so that only unusable numbers are polled. The list accepts
    // them without a check, which leaves it to the scan, the clear and the reset to reject them.
    TLRemoveOpenChannel(ch_, 1);
    for (uint16_t number : {uint16_t(2), uint16_t(99), uint16_t(0xFFFF)})
        ASSERT_EQ(TLAddOpenChannel(ch_, number), TL_OK);
    EXPECT_EQ(TLChannelPoll(&h_, 0xE3C0, 1), 0u);
    EXPECT_EQ(TLScanChannelEvents(99, ch_, 0xE3C0, nullptr), 0u);
    TLClearChannelEvent(ch_, 0x8000, 99);
    EXPECT_EQ(TLResetChannelEvents(ch_, 99), SI_INVALID_PARAMETER);
    // The list is bounded.
    while (TLAddOpenChannel(ch_, 5) == TL_OK) {
    }
    // The loop adds channel 5 over and over, so duplicates take up entries too, and the add fails
    // once the maximum is reached.
    EXPECT_EQ(ch_->openChannelCount.load(), TL_OPEN_CHANNELS_MAX);
}

TEST_F(SlaveLinkEvents, ResetGoesThroughTheTransportForTheSlaveLinkAndDirectForTheOsprey) {
    // The scripted -3 shows that the reset hands back the transport's own result instead of
    // replacing it.
    RecordingRows::setResult("SIFSWaitTransferDone", -3);
    EXPECT_EQ(TLResetChannelEvents(ch_, 1), -3);
    EXPECT_EQ(RecordingRows::callsOf("SIFSWaitTransferDone"),
              std::vector<std::string>{"SIFSWaitTransferDone(" + CallLog::text(area()) + ")"});

    LegacyCard osprey('D', 2);
    TLEventArea* a = &osprey.card->eventAreas[0];
    postFromTransport(a, {{1, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0}});
    a->pending.store(1);
    // The event area is chosen by the number, here 0, and not by the context, which is that of
    // channel 1.
    EXPECT_EQ(TLResetChannelEvents(osprey.channel(1), 0), 0);
    EXPECT_EQ(a->writePos.load(), 0);
    EXPECT_EQ(a->readPos.load(), 0);
    EXPECT_EQ(a->pending.load(), 0);
}

struct FamilyPoll {
    uint16_t letter;
    const char* pollSlot;  // the recorded slot of each poll
    bool scripted;         // the slot's results are the poll's
    const char* clearSlot; // null: acknowledged in the card's event records
};

class BackendPoll : public EventWait, public ::testing::WithParamInterface<FamilyPoll> {};

TEST_P(BackendPoll, TheFirstChannelThatReportsGivesTheBitAndIsAcknowledged) {
    const FamilyPoll f = GetParam();
    LegacyCard card(f.letter, 8);
    ASSERT_EQ(card.result, 0);
    TLChannelContext* ch = card.channel(0);
    TLChannelHandle h = card.handle(0);
    ASSERT_EQ(TLAddOpenChannel(ch, 3), TL_OK);
    ASSERT_EQ(TLAddOpenChannel(ch, 5), TL_OK);
    TLEventArea* areas = card.card->eventAreas;
    // The first result answers for channel 3 and the second for channel 5, as open channels are
    // polled in the order they were added.
    if (f.scripted) RecordingRows::script(f.pollSlot, {0, 0x4000});
    // Where no clear slot exists, the acknowledgement goes to the card's records, so channel 5
    // needs a real one even if the poll's result is scripted.
    if (!f.clearSlot) postFromTransport(&areas[5], {{0, 1, 0, 0, 0, 0}});

    // Without back-end bits wanted nothing is polled.
    TLSetEventBits(ch, 0x800);
    EXPECT_EQ(TLChannelPoll(&h, 0x801, 1), 0x800u);
    EXPECT_TRUE(RecordingRows::callsOf(f.pollSlot).empty());

    EXPECT_EQ(TLChannelPoll(&h, 0x4000, 1), 0x4000u);
    EXPECT_EQ(RecordingRows::callsOf(f.pollSlot).size(), 2u) << "channel 3, then channel 5";
    const std::string c = CallLog::text(ch);
    // The log prints 0x4000 as 16384. The slots take their arguments in different orders, and the
    // V clear is given 0 where the A clear is given channel 5, so each family is compared with its
    // own text.
    if (f.letter == 'A') {
        EXPECT_EQ(RecordingRows::callsOf("TLACFlashChannelPoll"),
                  (std::vector<std::string>{"TLACFlashChannelPoll(" + c + ",3,16384)",
                                            "TLACFlashChannelPoll(" + c + ",5,16384)"}));
        EXPECT_EQ(RecordingRows::callsOf("TLACClearEvent"),
                  std::vector<std::string>{"TLACClearEvent(" + c + ",5,16384)"});
    } else if (f.letter == 'V') {
        EXPECT_EQ(RecordingRows::callsOf("TLVCIClearEvent"),
                  std::vector<std::string>{"TLVCIClearEvent(16384,0," + c + ")"});
    } else if (f.letter == 'D') {
        EXPECT_EQ(RecordingRows::callsOf("FlashChannelPoll"),
                  (std::vector<std::string>{"FlashChannelPoll(3,16384," + c + ")",
                                            "FlashChannelPoll(5,16384," + c + ")"}));
    }
    if (!f.clearSlot) {
        EXPECT_EQ(areas[5].readPos.load(), 1) << "acknowledged on channel 5";
    }

    // A polled bit that is not delivered is not kept: the lower word bit goes first and the
    // back-end is not acknowledged for the other.
    const size_t clears = f.clearSlot ? RecordingRows::callsOf(f.clearSlot).size() : 0;
    if (f.scripted) RecordingRows::script(f.pollSlot, {0x4000});
    if (!f.clearSlot) postFromTransport(&areas[3], {{0, 1, 0, 0, 0, 0}});
    // The back-end offers 0x4000 while the word holds 0x1. The poll delivers 0x1 and must not
    // store 0x4000 in the word: its source is not acknowledged, so a stored copy would bring the
    // event a second time.
    TLSetEventBits(ch, 0x1);
    EXPECT_EQ(TLChannelPoll(&h, 0x4001, 1), 0x1u);
    EXPECT_EQ(TLEventWord(ch), 0u);
    if (f.clearSlot) {
        EXPECT_EQ(RecordingRows::callsOf(f.clearSlot).size(), clears);
    } else {
        EXPECT_EQ(areas[3].readPos.load(), 0) << "the record stays current";
    }
    // Only a row that reads real records can find the event again, since a scripted slot was given
    // just one result.
    if (!f.scripted) {
        EXPECT_EQ(TLChannelPoll(&h, 0x4001, 1), 0x4000u) << "and is found again";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Families, BackendPoll,
    ::testing::Values(FamilyPoll{'A', "TLACFlashChannelPoll", true, "TLACClearEvent"},
                      FamilyPoll{'V', "TLVCIFlashChannelPoll", true, "TLVCIClearEvent"},
                      FamilyPoll{'D', "FlashChannelPoll", true, nullptr},
                      FamilyPoll{'Y', "SIFSWakeTransfer", false, nullptr}),
    [](const ::testing::TestParamInfo<FamilyPoll>& info) {
        return std::string(1, char(info.param.letter));
    });

// The D poll of a real Osprey back-end scans the card's records; the recording row stands in.
uint16_t ospreyPollScans(uint16_t number, uint32_t wanted, TLChannelContext* channel) {
    // The null start means this scan cannot report a time-out, so the bits come from records
    // alone. The highest form, 0x8000, still fits the 16-bit result.
    return uint16_t(TLScanChannelEvents(number, channel, wanted, nullptr));
}

TEST_F(EventWait, OspreyRecordsFoundByItsPollAreAcknowledgedInTheRecords) {
    rows_.osprey().FlashChannelPoll = ospreyPollScans;
    rows_.install();
    LegacyCard osprey('D', 4);
    TLChannelHandle h = osprey.handle(0);
    ASSERT_EQ(TLAddOpenChannel(osprey.channel(0), 2), TL_OK);
    TLEventArea* a = &osprey.card->eventAreas[2];
    postFromTransport(a, {{0, 0, 1, 0xFF10, 0, 0}});
    EXPECT_EQ(TLChannelPoll(&h, 0x8000, 1), 0x8000u);
    EXPECT_EQ(osprey.channel(0)->lastError.load(), 0xFF10);
    EXPECT_EQ(a->readPos.load(), 1);
}

// The times of a channel's wait turns, from its receive hook.
struct TurnTimes {
    // The hook runs on the waiting thread while the test thread reads the list, so each access
    // takes this lock.
    static inline std::mutex m;
    static inline std::vector<uint64_t> us;
    static void hook(TLChannelContext*) {
        std::lock_guard<std::mutex> g(m);
        us.push_back(plat::systemMonoUs());
    }
    static void clear() {
        std::lock_guard<std::mutex> g(m);
        us.clear();
    }
    static size_t turns() {
        std::lock_guard<std::mutex> g(m);
        return us.size();
    }
    // Two turns 1 ms or more apart: the wait sleeps.
    static bool sleeping() {
        std::lock_guard<std::mutex> g(m);
        return us.size() >= 2 && us[us.size() - 1] - us[us.size() - 2] >= 1000;
    }
};

// Counted in the wait's turns, not in microseconds: how soon a turn comes is the scheduler's
// business (the latency is bench_legacy_event_wait's), that the next one ends it is the wait's.
TEST_F(EventWait, AnAbortFromAnotherThreadEndsTheWaitWithinItsTurn) {
    LegacyCard w('W', 1);
    TLChannelContext* ch = w.channel(0);
    ch->receiveHook.store(TurnTimes::hook);
    for (int round = 0; round < 5; ++round) {
        // Times left from the round before could make sleeping() true at once, and the abort would
        // then be set before the new wait had begun to sleep.
        TurnTimes::clear();
        auto waiter = std::async(std::launch::async, [&] {
            TLChannelHandle h{ch};
            return TLChannelPoll(&h, 0x1, 0);
        });
        ASSERT_TRUE(waitFor(TurnTimes::sleeping));
        // The count is read before the flag is set, so a turn that slips in between is charged to
        // the wait. This can only make the check stricter.
        const size_t turnsBefore = TurnTimes::turns();
        ch->abort.store(1);
        ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(waiter.get(), 0u);
        // The turn under way when the flag was set, and at most the next one.
        EXPECT_LE(TurnTimes::turns() - turnsBefore, 2u) << "round " << round;
        EXPECT_EQ(ch->abort.load(), 0) << "no slave thread: the wait clears the flags";
        EXPECT_EQ(ch->terminate.load(), 0);
    }
}

uint32_t waitAsSlave(void* channel) {
    TLChannelHandle h{static_cast<TLChannelContext*>(channel)};
    // The added 1 turns a poll that ended without an event into a thread result of 1, so that it
    // cannot be taken for a plain 0.
    return TLChannelPoll(&h, 0x1, 0) + 1;
}

TEST_F(EventWait, AnAbortUnwindsOnlyTheChannelsOwnSlaveThread) {
    LegacyCard v('V', 1);
    TLChannelContext* ch = v.channel(0);
    TLChannelHandle h = v.handle(0);
    // A slave thread runs: another waiter ends with 0 and leaves the flags to the slave.
    ch->slaveRunning.store(1);
    ch->terminate.store(1);
    // The calling thread is not the slave, so this wait ends without an unwind. Unlike the case
    // with no slave thread, terminate stays set for the slave to see.
    EXPECT_EQ(TLChannelPoll(&h, 0x1, 0), 0u);
    EXPECT_EQ(ch->terminate.load(), 1);
    EXPECT_TRUE(RecordingRows::callsOf("TLSlaveUnwind").empty());

    // The slave's own wait calls the unwind (the recording one returns).
    ch->terminate.store(0);
    uint32_t id = 0;
    OSThread* slave = OSCreateThreadWithId(waitAsSlave, ch, &id);
    ASSERT_NE(slave, nullptr);
    // The id must be stored before terminate is set. The wait would otherwise see the flag without
    // knowing its own thread as the slave, and would end without the unwind.
    ch->slaveThreadId.store(id);
    ch->terminate.store(1);
    ASSERT_TRUE(waitFor([&] { return OSThreadEnded(slave); }));
    EXPECT_EQ(OSKillThread(slave), 1);
    EXPECT_EQ(RecordingRows::callsOf("TLSlaveUnwind"),
              std::vector<std::string>{"TLSlaveUnwind(" + CallLog::text(ch) + ")"});
    EXPECT_EQ(ch->terminate.load(), 1);
    ch->slaveRunning.store(0);
    ch->terminate.store(0);
}

TEST_F(EventWait, TheDeviceWaitParksTheWaitUntilClearedOrAborted) {
    LegacyCard a('A', 1);
    TLChannelContext* ch = a.channel(0);
    // The bit is pending before the poll starts, so if the device wait did not hold it back, the
    // poll would return at once.
    TLSetEventBits(ch, 0x1);
    a.device.deviceWait.store(1);
    auto waiter = std::async(std::launch::async, [&] {
        TLChannelHandle h{ch};
        return TLChannelPoll(&h, 0x1, 1);
    });
    // The wait answers a device wait of 1 by raising it to 2 once it is parked. Clearing the value
    // before that could go unnoticed by the wait, and the test would prove nothing.
    ASSERT_TRUE(waitFor([&] { return a.device.deviceWait.load() == 2; }));
    a.device.deviceWait.store(0);
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(waiter.get(), 0x1u);

    a.device.deviceWait.store(1);
    auto aborted = std::async(std::launch::async, [&] {
        TLChannelHandle h{ch};
        return TLChannelPoll(&h, 0x1, 0);
    });
    ASSERT_TRUE(waitFor([&] { return a.device.deviceWait.load() == 2; }));
    // The abort must release a parked wait even though the device wait is still in force. The wait
    // leaves the 2 in place, so the test clears it by hand.
    ch->abort.store(1);
    ASSERT_EQ(aborted.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(aborted.get(), 0u);
    EXPECT_EQ(a.device.deviceWait.load(), 2) << "the engine's time-out clears it";
    a.device.deviceWait.store(0);
}

// Timer starts and stops rewrite the same word that holds the host message bit. If they read and
// stored it in separate steps, a bit set in between would be overwritten and the host would wait
// in vain.
TEST_F(EventWait, NoHostMessageIsLostToTheTimersOfAnotherThread) {
    LegacyCard j('J', 1);
    TLChannelContext* ch = j.channel(0);
    constexpr int kMessages = 2000;
    std::atomic<int> delivered{0};
    std::atomic<bool> done{false}, lost{false};
    // The slave side starts and stops its timers all the while.
    std::thread slave([&] {
        while (!done) {
            TLStartChannelTimer(ch, 3, 1000);
            TLStopChannelTimer(ch, 3);
        }
    });
    // The host side posts a message once the last one was taken.
    std::thread host([&] {
        for (int i = 0; i < kMessages && !lost; ++i) {
            TLSetEventBits(ch, TL_EVENT_HOST_MESSAGE);
            const uint64_t end = testkit::realMs() + 5000;
            // One bit can hold only one message, so a second post before delivery would merge with
            // the first. Message i counts as taken once delivered reaches i + 1; after 5 seconds
            // of real time it is given up as lost.
            while (delivered.load() <= i && !lost) {
                if (testkit::realMs() > end) lost = true;
                std::this_thread::yield();
            }
        }
        // Set after success and after a loss alike, since both the slave loop and the polling loop
        // run until they see it.
        done = true;
    });
    TLChannelHandle h{ch};
    // The poll takes single turns so that done is looked at again each time. A poll that waits
    // could block after the last message, when nothing more is posted.
    while (!done)
        if (TLChannelPoll(&h, TL_EVENT_HOST_MESSAGE, 1)) ++delivered;
    host.join();
    slave.join();
    EXPECT_FALSE(lost);
    EXPECT_EQ(delivered.load(), kMessages);
}

} // namespace
} // namespace legacytest
