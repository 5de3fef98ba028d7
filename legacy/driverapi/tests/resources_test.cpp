// Card resources: what each family's card gets, the failures that leave nothing behind, the
// release of cards whose threads end or do not, card commands, the event callback, the global
// locks and the debug switches.
#include "legacy_card.h"
#include "legacy_fixture.h"

#include "legacydrv/tl_dbg_line.h"

#include "testkit/RealClock.h"

#include <future>

namespace legacytest {
namespace {

// Allocates card contexts for each card letter, releases them again and compares the device, the
// context and the logged back-end calls with what is expected. The calls go to recording rows,
// whose results and ring sizes a test sets before it allocates; the log then shows both which
// calls were made and in what order. One parameterised test walks a table of letters, and the
// others reach failure paths by refusing ring set-up, limiting allocations or starting slave
// threads. The ring sizes outlive a test, so the fixture puts them back afterwards.
class Resources : public LegacyTest {
  protected:
    void TearDown() override {
        for (int m = 0; m < TL_MONS; ++m)
            rec::g_ringSizes[m] = kRingSizes[m];
        LegacyTest::TearDown();
    }
    // Sizes in bytes. At 18 bytes a record, 1800 and 900 give the 100 and 50 copies expected for
    // the first two monitors; at 8 bytes a record, 800 and 400 give the same for the last two.
    static constexpr uint32_t kRingSizes[TL_MONS] = {1800, 900, 800, 400};
    RecordingRows rows_;
};

// One row holds what a card of this letter must have after allocation. A new letter needs a row
// here to be covered by the parameterised test.
struct FamilyCase {
    uint16_t letter;
    const char* ringSetUp; // null: none
    // Expected capacity of the monitor copies, in records. A capacity of 0 also means that the
    // record pointer must be null.
    uint16_t copies[TL_MONS];
    // Stands for three things that come together: the PC-side ring buffers, active monitoring and
    // the poll lock.
    bool pcRings;
    bool eventBlock;
};

// The letters with a ring set-up call take their copy capacities from the recorder's ring sizes.
// 'D' has copies without such a call, so its 24 and 54 do not follow kRingSizes.
const FamilyCase kFamilies[] = {
    {'A', "TLACInitDprRings", {100, 50, 100, 50}, true, false},
    {'C', "TLACInitDprRings", {100, 50, 100, 50}, true, false},
    {'V', "DPRBuildChannelMap", {100, 50, 100, 50}, true, false},
    {'D', nullptr, {24, 24, 54, 54}, false, true},
    {'W', nullptr, {0, 0, 0, 0}, false, true},
    {'X', nullptr, {0, 0, 0, 0}, false, true},
    {'Y', nullptr, {0, 0, 0, 0}, false, true},
    {'v', nullptr, {0, 0, 0, 0}, false, true},
    {'J', nullptr, {0, 0, 0, 0}, false, false},
};

class ResourcesByFamily : public Resources, public ::testing::WithParamInterface<FamilyCase> {};

TEST_P(ResourcesByFamily, CardHasWhatItsFamilyNeedsAndReleaseFreesIt) {
    const FamilyCase f = GetParam();
    auto card = std::make_unique<LegacyCard>(f.letter, 3);
    ASSERT_EQ(card->result, 0);
    TLCardContext* c = card->card;
    EXPECT_EQ(c->letter, f.letter);
    EXPECT_EQ(c->channelCount, 3);
    // This 3 is the card number LegacyCard uses when none is given, not the channel count: the
    // two-channel card further down is traced as card 3 as well.
    EXPECT_EQ(c->cardNumber, 3);
    EXPECT_EQ(c->device, &card->device);
    EXPECT_EQ(card->device.channelCount, 3);
    for (uint16_t i = 0; i < 3; ++i) {
        const TLChannelContext& ch = c->channels[i];
        EXPECT_EQ(ch.channelNumber, i);
        EXPECT_EQ(ch.card, c);
        EXPECT_EQ(ch.device, &card->device);
        EXPECT_NE(ch.workBuffer, nullptr);
        EXPECT_EQ(ch.workCapacity, 10);
        EXPECT_NE(ch.channelBytes, nullptr);
        EXPECT_EQ(std::string(ch.name), "Card3/Gpd" + std::to_string(i));
    }
    EXPECT_NE(c->channelStatus, nullptr);

    const std::string window = CallLog::text(card->window + 6);
    std::vector<std::string> setUp;
    // The channel map call of 'V' takes the window address alone; the ring set-up of 'A' and 'C'
    // has a further argument.
    if (f.ringSetUp)
        setUp.push_back(std::string(f.ringSetUp) + "(" + window + (f.letter == 'V' ? ")" : ",3)"));
    // The whole list is compared, so this also fixes the order: the response thread starts after
    // the rings are laid out.
    if (f.letter == 'V') setUp.push_back("TLVCIStartResponseThread(" + CallLog::text(c) + ")");
    EXPECT_EQ(RecordingRows::calls(), setUp);
    for (int m = 0; m < TL_MONS; ++m) {
        EXPECT_EQ(c->monitorCopies[m].capacity, f.copies[m]) << m;
        EXPECT_EQ(c->monitorCopies[m].records != nullptr, f.copies[m] != 0) << m;
        EXPECT_EQ(c->pcMonitors[m].bytes.data != nullptr, f.pcRings) << m;
    }
    if (f.pcRings) {
        // Whole records that fit into 40,000 bytes: 40,000 / 18 gives 2,222 records, which fill
        // 39,996 bytes, and 40,000 / 8 gives 5,000 records, which fill all 40,000.
        EXPECT_EQ(c->pcMonitors[TL_MON_CAN1].capacity, 2222);
        EXPECT_EQ(c->pcMonitors[TL_MON_CAN2].bytes.size, 39996);
        EXPECT_EQ(c->pcMonitors[TL_MON_UART1].capacity, 5000);
        EXPECT_EQ(c->pcMonitors[TL_MON_UART2].bytes.size, 40000);
    }
    EXPECT_EQ(c->monitoringActive, f.pcRings ? 1 : 0);
    EXPECT_EQ(c->pollLock != nullptr, f.pcRings) << "the poll lock comes with the PC rings";
    // One event area per channel, hence 3 for this card.
    EXPECT_EQ(c->eventAreaCount, f.eventBlock ? 3 : 0);
    EXPECT_EQ(c->eventAreas != nullptr, f.eventBlock);

    // The order matters on release: the response thread is stopped before the channel buffers are
    // freed, so it cannot use them afterwards. The work buffers follow in channel order.
    std::vector<std::string> released;
    if (f.letter == 'V') released.push_back("TLVCIStopResponseThread(" + CallLog::text(c) + ")");
    if (f.letter == 'V') released.push_back("TLVCIFreeChannelBuffers(" + CallLog::text(c) + ")");
    for (uint16_t i = 0; i < 3; ++i)
        released.push_back("TLSlaveFreeWorkBuffers(" + CallLog::text(&c->channels[i]) + ")");
    // Set by hand so that the check after the release shows the flag being cleared, and not merely
    // never set.
    card->device.localSlave = 1;
    EXPECT_EQ(TLReleaseResources(&card->device), 0);
    EXPECT_EQ(*TLCardSlotOfDevice(&card->device), nullptr);
    EXPECT_EQ(card->device.localSlave, 0);
    const auto calls = RecordingRows::calls();
    // The log still begins with the set-up calls checked above, so the comparison skips that many
    // entries.
    EXPECT_EQ(std::vector<std::string>(calls.begin() + long(setUp.size()), calls.end()), released);
}

INSTANTIATE_TEST_SUITE_P(EveryLetter, ResourcesByFamily, ::testing::ValuesIn(kFamilies),
                         [](const ::testing::TestParamInfo<FamilyCase>& info) {
                             // Letters from 'a' upwards get a suffix: 'v' is named "vl", which
                             // differs from "V" by more than its case.
                             return std::string(1, char(info.param.letter)) +
                                    (info.param.letter >= 'a' ? "l" : "");
                         });

TEST_F(Resources, ASecondAllocationForAFilledSlotDoesNothing) {
    LegacyCard a('A', 2);
    ASSERT_EQ(a.result, 0);
    const size_t calls = RecordingRows::calls().size();
    // A marker address that is never dereferenced. Finding it unchanged shows that the call
    // returns success without writing its output, so a caller must read the card from the slot.
    TLCardContext* out = reinterpret_cast<TLCardContext*>(uintptr_t(0x1234));
    EXPECT_EQ(TLAllocateResources(&a.device, 9, 5, &out), 0);
    EXPECT_EQ(out, reinterpret_cast<TLCardContext*>(uintptr_t(0x1234)));
    EXPECT_EQ(a.device.channelCount, 2);
    EXPECT_EQ(RecordingRows::calls().size(), calls);
}

TEST_F(Resources, WithoutMonitoringADprCardHasNoPcRingsAndNoPollThread) {
    // The third argument switches monitoring off; the checks below show which parts depend on it.
    LegacyCard a('A', 2, 1);
    ASSERT_EQ(a.result, 0);
    for (const TLMonitorRing& ring : a.card->pcMonitors)
        EXPECT_EQ(ring.bytes.data, nullptr);
    EXPECT_EQ(a.card->pollLock, nullptr);
    EXPECT_EQ(a.card->monitoringActive, 0);
    EXPECT_NE(a.card->monitorCopies[TL_MON_CAN1].records, nullptr) << "the copies stay";
    // With no rings to poll, starting the thread is a success that creates nothing, and stopping
    // it is one as well.
    EXPECT_EQ(TLStartDprPollThread(a.card), 0);
    EXPECT_EQ(a.card->pollThread, nullptr);
    EXPECT_EQ(TLStopDprPollThread(a.card), 0);
}

TEST_F(Resources, FailedRingSetUpLeavesNothingAndTheCardAsItWas) {
    struct Row {
        uint16_t letter;
        const char* slot;
        int result;
        uint32_t can1Bytes;
    };
    // The first two rows fail because the back-end answers 0. In the third the back-end answers 1,
    // yet the first ring claims one byte more than the window holds, so the allocation must refuse
    // the size itself.
    for (Row r : {Row{'A', "TLACInitDprRings", 0, 1800}, Row{'V', "DPRBuildChannelMap", 0, 1800},
                  Row{'C', "TLACInitDprRings", 1, TL_DPR_WINDOW_BYTES + 1}}) {
        RecordingRows::setResult(r.slot, r.result);
        rec::g_ringSizes[TL_MON_CAN1] = r.can1Bytes;
        TLDeviceContext device{};
        device.letter = r.letter;
        TLCardContext* out = nullptr;
        EXPECT_EQ(TLAllocateResources(&device, 0, 2, &out), -1) << char(r.letter);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(device.channelCount, 0);
        EXPECT_EQ(device.cardDpr, nullptr);
        // Checked for each row, though it matters for 'V': a failed channel map must not leave a
        // response thread running for a card that was given up.
        EXPECT_TRUE(RecordingRows::callsOf("TLVCIStartResponseThread").empty());
        // Back to success, so that the next row fails for its own reason and not for this one.
        RecordingRows::setResult(r.slot, 1);
    }
    rows_.dpr().TLACInitDprRings = nullptr;
    rows_.install();
    TLDeviceContext device{};
    device.letter = 'A';
    TLCardContext* out = nullptr;
    EXPECT_EQ(TLAllocateResources(&device, 0, 2, &out), -1) << "no back-end lays out the rings";
}

TEST_F(Resources, AnAllocationFailingAtAnyStepRollsBack) {
    for (uint16_t letter : {uint16_t('V'), uint16_t('D'), uint16_t('W'), uint16_t('J')}) {
        int result = -2;
        uint32_t allowed = 0;
        // Allows one allocation more on each pass until the call succeeds, so each allocation step
        // fails once. For example, with 0 allowed the first step fails, and with 1 allowed the
        // second does.
        for (; result == -2; ++allowed) {
            // Ends the test if the call keeps answering -2, which would otherwise loop without
            // end.
            ASSERT_LT(allowed, 200u) << char(letter);
            TLDeviceContext device{};
            device.letter = letter;
            // Another marker: a rolled-back allocation must leave the caller's pointer as it was,
            // not set it to null.
            TLCardContext* out = reinterpret_cast<TLCardContext*>(uintptr_t(0x77));
            OSFailAllocationsAfter(allowed);
            result = TLAllocateResources(&device, 0, 4, &out);
            // Lifted straight after the call, so that the limit covers the allocation under test
            // and nothing that follows.
            OSAllowAllAllocations();
            if (result == -2) {
                EXPECT_EQ(out, reinterpret_cast<TLCardContext*>(uintptr_t(0x77)));
                EXPECT_EQ(device.channelCount, 0);
                continue;
            }
            // The card comes back through the output pointer alone. The test then stores it in the
            // device's slot, which is where the release looks for it.
            ASSERT_EQ(result, 0) << char(letter) << " after " << allowed;
            *TLCardSlotOfDevice(&device) = out;
            EXPECT_EQ(TLReleaseResources(&device), 0);
        }
        // The counter is raised once more after the pass that succeeds: success with 5 allocations
        // allowed ends the loop at 6, after 5 failures.
        EXPECT_GT(allowed, 5u) << "every step was made to fail once";
        // One start over all passes means that the failed ones never got that far: the thread is
        // started after the last allocation that can fail.
        EXPECT_EQ(RecordingRows::callsOf("TLVCIStartResponseThread").size(),
                  letter == 'V' ? 1u : 0u);
        // The start count above is per letter, so the next letter needs an empty log.
        CallLog::instance().clear();
        RecordingRows::setResult("DPRBuildChannelMap", 1);
    }
}

TEST_F(Resources, BadArgumentsAreRefused) {
    TLCardContext* out = nullptr;
    TLDeviceContext device{};
    device.letter = 'B';
    EXPECT_EQ(TLAllocateResources(&device, 0, 1, &out), SI_INVALID_PARAMETER);
    EXPECT_EQ(TLAllocateResources(nullptr, 0, 1, &out), SI_INVALID_PARAMETER);
    device.letter = 'W';
    EXPECT_EQ(TLAllocateResources(&device, 0, 1, nullptr), SI_INVALID_PARAMETER);
    EXPECT_EQ(TLAllocateResources(&device, 0, TL_CHANNELS_MAX + 1, &out), SI_INVALID_PARAMETER);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(TLReleaseResources(nullptr), SI_INVALID_PARAMETER);
    // A device without a card still has its local slave flag cleared, and the release counts as a
    // success.
    device.localSlave = 1;
    EXPECT_EQ(TLReleaseResources(&device), 0) << "nothing to release";
    EXPECT_EQ(device.localSlave, 0);
}

// A local slave's thread: ends when stopped, or, ignoring the stop, when the test lets it go.
struct Slave {
    // Chooses the flag the thread watches: the channel's stop request when false, letGo when true.
    // Set it before the thread starts.
    std::atomic<bool> ignoreStop{false};
    std::atomic<bool> letGo{false};
    TLChannelContext* channel = nullptr;
};
uint32_t slaveThread(void* p) {
    Slave* s = static_cast<Slave*>(p);
    while (!(s->ignoreStop ? s->letGo.load() : s->channel->slaveStop.load() != 0))
        std::this_thread::yield();
    // The last access to the channel. Whoever sees 0 here may take it that the thread is done with
    // the channel and with its Slave.
    s->channel->slaveRunning.store(0);
    return 0;
}

void startSlave(Slave& s, TLChannelContext* ch) {
    s.channel = ch;
    // Set before the thread exists. If it were set afterwards, a thread that ended at once would
    // have its 0 overwritten and would look as if it ran for ever.
    ch->slaveRunning.store(1);
    uint32_t id = 0;
    ch->slaveThread = OSCreateThreadWithId(slaveThread, &s, &id);
    ch->slaveThreadId.store(id);
    ASSERT_NE(ch->slaveThread, nullptr);
}

TEST_F(Resources, ReleaseStopsTheSlaveThreadsAndFreesTheirBuffers) {
    LegacyCard w('W', 3);
    ASSERT_EQ(w.result, 0);
    w.device.localSlave = 1;
    Slave s0, s2;
    startSlave(s0, w.channel(0));
    startSlave(s2, w.channel(2));
    EXPECT_EQ(TLReleaseResources(&w.device), 0);
    EXPECT_EQ(w.device.cardSlaveLink, nullptr);
    EXPECT_EQ(w.device.localSlave, 0);
    // Three calls for two threads: channel 1 never had a slave, but its work buffers are freed
    // too.
    EXPECT_EQ(RecordingRows::callsOf("TLSlaveFreeWorkBuffers").size(), 3u);
}

TEST_F(Resources, ASlaveThreadThatDoesNotEndKeepsTheCard) {
    auto viewer = openViewer();
    ASSERT_TRUE(viewer);
    // With the virtual clock the 5,000 ms wait passes when the test moves the time, not in real
    // time.
    useVirtualClock();
    LegacyCard w('W', 2);
    ASSERT_EQ(w.result, 0);
    // Kept apart from the device, because the release clears the device's link while the card
    // stays alive.
    TLCardContext* card = w.card;
    Slave ends, hangs;
    hangs.ignoreStop = true;
    startSlave(ends, w.channel(0));
    startSlave(hangs, w.channel(1));
    // The release blocks until the clock moves, and this thread has to move it, so the release
    // runs on another one.
    auto release = std::async(std::launch::async, [&] { return TLReleaseResources(&w.device); });
    // The deadline can be read only once the release is waiting with a time limit; moving the
    // clock earlier would leave it waiting.
    ASSERT_TRUE(waitFor([] { return plat::timedWaiters() > 0; }));
    const uint64_t deadline = plat::earliestTimedWaitDeadlineUs();
    // The obedient slave must have ended before the time jumps, or it too could be counted as
    // still running.
    ASSERT_TRUE(waitFor([&] { return OSThreadEnded(w.channel(0)->slaveThread); }));
    g_nowUs = deadline; // 5,000 ms on
    ASSERT_EQ(release.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(release.get(), SI_THREAD_SYNC_TIMEOUT);
    EXPECT_EQ(w.device.cardSlaveLink, nullptr) << "the device lets go of it";
    // The slave that ended gave back its work buffers; the other keeps its card whole.
    EXPECT_EQ(
        RecordingRows::callsOf("TLSlaveFreeWorkBuffers"),
        std::vector<std::string>{"TLSlaveFreeWorkBuffers(" + CallLog::text(w.channel(0)) + ")"});
    // The channel is told to terminate but keeps its work buffer, since the running thread may
    // still use it.
    EXPECT_EQ(card->channels[1].terminate.load(), 1);
    EXPECT_NE(card->channels[1].workBuffer, nullptr);
    const std::string traced = drain(*viewer);
    EXPECT_NE(traced.find("slave thread of Card3/Gpd1 still runs after 5000 ms"), std::string::npos)
        << traced;
    EXPECT_NE(traced.find("card 3 left to 1 running thread(s)"), std::string::npos) << traced;

    // Once the thread ends, a release of the card put back frees it.
    hangs.letGo = true;
    // The Slave objects were declared after the card and are destroyed before it, so the thread
    // must have finished with them, and with the channel, before the test returns.
    ASSERT_TRUE(waitFor([&] { return card->channels[1].slaveRunning.load() == 0; }));
    w.device.cardSlaveLink = card;
}

TEST_F(Resources, CardCommandsGoToTheDprBackEnd) {
    LegacyCard a('A', 1), v('V', 1), d('D', 1);
    int record = 0;
    RecordingRows::setResult("TLACCardCommand", -5);
    EXPECT_EQ(TLCardCommandFull(a.card, 7, 2, &record, 99), -5);
    // The short form returns the same result cut to 16 bits: -5 becomes 0xFFFB.
    EXPECT_EQ(TLCardCommand(v.card, 1, 0, nullptr, 0), uint16_t(-5));
    EXPECT_EQ(RecordingRows::callsOf("TLACCardCommand"),
              (std::vector<std::string>{"TLACCardCommand(" + CallLog::text(a.card) + ",7,2," +
                                            CallLog::text(&record) + ",99)",
                                        "TLACCardCommand(" + CallLog::text(v.card) + ",1,0,0,0)"}));
    EXPECT_EQ(TLCardCommandFull(d.card, 7, 0, nullptr, 0), SI_INVALID_PARAMETER);
    // 0xFFE1 is -31 in 16 bits. The refused calls on 'D' and on a null card do not appear in the
    // log compared above, which holds the 'A' and 'V' commands.
    EXPECT_EQ(TLCardCommand(d.card, 7, 0, nullptr, 0), 0xFFE1);
    EXPECT_EQ(TLCardCommand(nullptr, 7, 0, nullptr, 0), 0xFFE1);
}

void callbackA(void*, void*) {}
void callbackB(void*, void*) {}

TEST_F(Resources, EventCallbackOfSlaveLinkDevices) {
    TLDeviceContext w{};
    w.letter = 'W';
    int context = 0, other = 0;
    EXPECT_EQ(TLSetEventCallback(&w, TL_CALLBACK_SET, &context, callbackA), 0);
    EXPECT_EQ(w.eventCallback.callback.load(), callbackA);
    EXPECT_EQ(w.eventCallback.context.load(), &context);
    // Points into the device itself, so the device must stay where it is while a callback is set.
    EXPECT_EQ(w.eventCallback.eventRecord.load(), &w.eventRecord);
    // Mode 1 with a null callback clears it and leaves the context.
    EXPECT_EQ(TLSetEventCallback(&w, TL_CALLBACK_SET, &other, nullptr), 0);
    EXPECT_EQ(w.eventCallback.callback.load(), nullptr);
    EXPECT_EQ(w.eventCallback.context.load(), &context);
    const TLEventCallback b = callbackB;
    TLDeviceContext v{};
    v.letter = 'v';
    // This form takes the address of the callback, with the arguments in another order; a null
    // address, used below, is accepted and leaves no callback stored.
    EXPECT_EQ(TLSetEventCallbackRef(TL_CALLBACK_SET, &b, &v, &other), 0);
    EXPECT_EQ(v.eventCallback.callback.load(), callbackB);
    EXPECT_EQ(TLSetEventCallback(&v, 3, nullptr, nullptr), 0) << "other modes do nothing";
    EXPECT_EQ(v.eventCallback.callback.load(), callbackB);
    // Clearing ignores the callback passed along, and the context from the earlier call stays in
    // place.
    EXPECT_EQ(TLSetEventCallback(&v, TL_CALLBACK_CLEAR, nullptr, callbackA), 0);
    EXPECT_EQ(v.eventCallback.callback.load(), nullptr);
    EXPECT_EQ(v.eventCallback.context.load(), &other);
    EXPECT_EQ(TLSetEventCallbackRef(TL_CALLBACK_SET, nullptr, &v, &context), 0);
    EXPECT_EQ(v.eventCallback.callback.load(), nullptr);

    for (uint16_t letter : {uint16_t('A'), uint16_t('X'), uint16_t('Y'), uint16_t('J')}) {
        TLDeviceContext d{};
        d.letter = letter;
        EXPECT_EQ(TLSetEventCallback(&d, TL_CALLBACK_SET, &context, callbackA),
                  SI_INVALID_PARAMETER)
            << char(letter);
        EXPECT_EQ(d.eventCallback.callback.load(), nullptr);
    }
    EXPECT_EQ(TLSetEventCallback(nullptr, TL_CALLBACK_SET, &context, callbackA),
              SI_INVALID_PARAMETER);
}

TEST_F(Resources, DebugSwitchesAndGlobalLocks) {
    struct Row {
        uint16_t option, value;
        int result;
        uint16_t localSlave, debugLog;
    };
    // The rows build on each other, so their order counts. Option 1 sets the local slave switch
    // and option 3 the debug log; a refused option changes neither, as option 4 shows by leaving
    // both at 1. The last two rows return both to 0.
    for (Row r : {Row{2, 1, SI_INVALID_PARAMETER, 0, 0}, Row{0, 1, SI_INVALID_PARAMETER, 0, 0},
                  Row{1, 1, 0, 1, 0}, Row{3, 1, 0, 1, 1}, Row{4, 0, SI_INVALID_PARAMETER, 1, 1},
                  Row{1, 0, 0, 0, 1}, Row{3, 0, 0, 0, 0}}) {
        EXPECT_EQ(TLSetDebugSwitch(r.option, r.value), r.result) << r.option;
        EXPECT_EQ(TLLocalSlaveSwitch(), r.localSlave) << r.option;
        EXPECT_EQ(DbgLineLogSwitch(), r.debugLog) << r.option;
    }
    EXPECT_FALSE(TLGlobalLocksReady());
    EXPECT_EQ(TLInitGlobalLocks(), 0);
    EXPECT_TRUE(TLGlobalLocksReady());
    EXPECT_EQ(TLInitGlobalLocks(), 0);
    // Taken before the free and used for the last leave below. Entering through a new lookup and
    // leaving through this pointer works only if the free kept the same lock object.
    OSLock* load = TLProtocolLoadLock();
    EXPECT_EQ(TLFreeGlobalLocks(), 0);
    EXPECT_FALSE(TLGlobalLocksReady());
    // A thread that still takes them after the free finds them.
    OSEnterLock(TLProtocolLoadLock());
    OSEnterLock(TLDebugLineLock());
    OSLeaveLock(TLDebugLineLock());
    OSLeaveLock(load);
    LegacyCard j('J', 1);
    EXPECT_TRUE(TLGlobalLocksReady()) << "the first allocation makes them";
}

} // namespace
} // namespace legacytest
