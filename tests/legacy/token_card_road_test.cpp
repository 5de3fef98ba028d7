// The bus-token arbiter with a dual-port-RAM card: a simulated board of its own process (dprfw)
// reached through the card driver stand-in and the real DPR access layer, as a mapped window
// and through the memory hooks, with the card's side of the token area played by the token
// script. Then many host threads, two local-slave devices and the card at once.
#include "dpr_fixture.h"
#include "token_slave.h"

#include "legacydpr/dpr_access.h"
#include "legacydpr/dpr_access_row.h"
#include "legacydpr/dpr_card_slots.h"
#include "legacydrv/tl_status.h"
#include "legacydrv/tl_token_card.h"

#include "dpr/dpr_layout.h"
#include "dpr/dpr_token_area.h"
#include "dprsim/token_script.h"
#include "platform/sync.h"
#include "testkit/RealClock.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

using dprsim::HostAccess;
using dprsim::HostAccessKind;
using legacytest::Answer;
using legacytest::LocalDevice;

namespace {

constexpr unsigned kSemaphore = 1; // the DPR semaphore word: register 1, DPR offset 0x4002
constexpr uint16_t kPrePageNote = 0xFF;
const TLDprPage kPage{DPR_PORT_PAGE, 1};

// The card's device lock: a lock of its own, each take and release noted in the board's
// access log with what the test wants done at that moment.
plat::CriticalSection g_accessLock;
std::atomic<int> g_lockDepth{0};
dprsim::BoardFile* g_board = nullptr;
std::function<void(uint16_t request)> g_onLock;

uint16_t lockHook(TLDeviceContext*, uint16_t request) {
    if (request == DPR_LOCK_DEVICE) {
        g_accessLock.enter();
        g_lockDepth.fetch_add(1);
    }
    if (g_board) g_board->noteHostAccess(HostAccessKind::Note, request, 0, 0);
    if (g_onLock) g_onLock(request);
    if (request == DPR_UNLOCK_DEVICE) {
        g_lockDepth.fetch_sub(1);
        g_accessLock.leave();
    }
    return 0;
}
void prePageHook(TLDeviceContext*) {
    if (g_board) g_board->noteHostAccess(HostAccessKind::Note, kPrePageNote, 0, 0);
}

// A clock that moves 20 ms at every look: the waits of 20,000 ms end after a thousand looks.
std::atomic<uint64_t> g_ticking{1'000'000'000};
uint64_t tickingNowUs() {
    return g_ticking.fetch_add(20'000);
}

enum class Form { Window, Hooks };

class TokenCard : public dprtest::DprTest {
  protected:
    void SetUp() override {
        DprTest::SetUp();
        DPRInstallAccessRow();
        marker("CRVdrv");
        ASSERT_TRUE(startBoard(1, 1, DPR_CONFIG_MASTER));
        ASSERT_EQ(DPRAMDriverOpen(nullptr, nullptr, nullptr, nullptr, DPRAM_MODE_CARD_DRIVER), 0);
        board_ = card(1);
        ASSERT_TRUE(board_);
        g_board = board_.get();
        script_ = std::make_unique<dprsim::TokenScript>(*board_, 1, kSemaphore);
        script_->clear();
        ASSERT_EQ(local_.result, 0);
    }
    void TearDown() override {
        g_onLock = nullptr;
        g_board = nullptr;
        local_.release();
        DprTest::TearDown();
    }

    // The card device in the form asked for; the page selection is the board's page port.
    void openCard(Form form, uint16_t semaphoreMode = 0) {
        dev_.dprWindow = nullptr;
        dev_.dprRead = nullptr;
        dev_.dprWrite = nullptr;
        dev_.letter = TL_LETTER_MERLIN;
        dev_.dprSemaphores = DPR_SEMAPHORES;
        dev_.dprSemaphoreMode = semaphoreMode;
        dev_.dprSemaphoreWord = kSemaphore;
        dev_.dprLock = lockHook;
        dev_.dprPage = &kPage;
        dev_.dprPrePage = prePageHook;
        dev_.dprPortWrite = DrvWritePort;
        if (form == Form::Window) {
            ASSERT_EQ(DPRAMMapWindow(1, &dev_.dprWindow), 0);
        } else {
            dev_.dprBoard = 0;
            dev_.dprRead = DrvReadMemory;
            dev_.dprWrite = DrvWriteMemory;
        }
        script_->clearHostAccesses();
    }

    uint16_t step(uint16_t channel) { return TLServiceToken(&dev_, TL_TOKEN_FAMILY_DPR, channel); }
    // The card's channel asks and is answered.
    uint8_t cardTake(uint16_t channel) {
        script_->setState(channel, DPR_TOKEN_TAKE);
        EXPECT_EQ(step(channel), 0);
        EXPECT_EQ(script_->state(channel), DPR_TOKEN_IDLE);
        return script_->result(channel);
    }
    uint8_t cardRelease(uint16_t channel, uint16_t holdMs = 0) {
        script_->setHoldTime(holdMs);
        script_->setState(channel, DPR_TOKEN_HOLD);
        EXPECT_EQ(step(channel), 0);
        EXPECT_EQ(script_->state(channel), DPR_TOKEN_IDLE);
        return script_->result(channel);
    }
    // A step on the ticking clock that gives up with -11 once 20,000 ms have passed on it.
    void expectTimeOutAfter20000ms(const std::function<uint16_t()>& oneStep) {
        plat::setMonoUsSource(tickingNowUs);
        const uint64_t from = g_ticking.load();
        EXPECT_EQ(oneStep(), uint16_t(SI_SEMAPHORE_TIMEOUT));
        const uint64_t waitedMs = (g_ticking.load() - from) / 1000;
        EXPECT_GE(waitedMs, 20000u);
        EXPECT_LE(waitedMs, 20100u);
    }
    bool holds(const TLDeviceContext* d, uint16_t channel, uint16_t token = 0) {
        const TLTokenHolder h = TLTokenHolderOf(token);
        return h.device == d && h.channel == channel;
    }

    std::array<uint8_t, DPR_TOKEN_AREA_END - DPR_TOKEN_STATE> area() const {
        std::array<uint8_t, DPR_TOKEN_AREA_END - DPR_TOKEN_STATE> a{};
        for (uint32_t i = 0; i < a.size(); ++i)
            a[i] = board_->loadByte(1, DPR_TOKEN_STATE + i);
        return a;
    }
    // The board's accesses without the hook form's flush reads.
    std::vector<HostAccess> accesses() const {
        std::vector<HostAccess> all;
        for (const HostAccess& a : script_->hostAccesses())
            if (!(a.kind == HostAccessKind::MemoryRead && a.offset == DPR_FLUSH_OFFSET))
                all.push_back(a);
        return all;
    }

    std::unique_ptr<dprsim::BoardFile> board_;
    std::unique_ptr<dprsim::TokenScript> script_;
    TLDeviceContext dev_{};
    LocalDevice local_{2};
};

class TokenCardForms : public TokenCard, public ::testing::WithParamInterface<Form> {
  protected:
    static bool semaphoresSeen() {
#if defined(__x86_64__)
        return true;
#else
        // Only x86-64 has the traps that show the window's semaphore accesses to the board.
        return GetParam() == Form::Hooks;
#endif
    }
};

std::string formName(const ::testing::TestParamInfo<Form>& info) {
    return info.param == Form::Window ? "Window" : "Hooks";
}

constexpr HostAccess note(uint16_t code) {
    return {HostAccessKind::Note, 0, code, 0};
}
constexpr HostAccess semWrite(uint16_t value) {
    return {HostAccessKind::MemoryWrite, 2, uint16_t(DPR_SEMAPHORE_OFFSET_OF(kSemaphore)), value};
}
constexpr HostAccess semRead(uint16_t value) {
    return {HostAccessKind::MemoryRead, 2, uint16_t(DPR_SEMAPHORE_OFFSET_OF(kSemaphore)), value};
}
constexpr HostAccess pageWrite{HostAccessKind::PortWrite, 2, DPR_PORT_PAGE, 1};

} // namespace

namespace dprsim {
std::ostream& operator<<(std::ostream& os, const HostAccess& a) {
    return os << "{" << int(a.kind) << " 0x" << std::hex << a.offset << " " << std::dec
              << int(a.length) << " " << a.value << "}";
}
} // namespace dprsim

// A take of the card's channel n changes its result byte 0x3F8A + n, its state byte 0x3F86 + n
// and, when token 0 is free, the holder mask, and nothing else; every card channel asks for
// token 0, whatever the other devices hold.
TEST_P(TokenCardForms, TakeAnswersInTheChannelsBytesAndTheMaskWhenFree) {
    openCard(GetParam());
    legacytest::askTake(local_.ch(1), 5);
    ASSERT_EQ(local_.step(1), 0);

    // Only the channel's state and result bytes change, and the mask for a free token.
    auto expectTake = [&](uint16_t n, uint8_t result, uint8_t mask) {
        script_->setState(n, DPR_TOKEN_TAKE);
        auto expected = area();
        expected[DPR_TOKEN_STATE + n - DPR_TOKEN_STATE] = 0;
        expected[DPR_TOKEN_RESULT + n - DPR_TOKEN_STATE] = result;
        expected[DPR_TOKEN_HOLDER_MASK - DPR_TOKEN_STATE] = mask;
        EXPECT_EQ(step(n), 0);
        EXPECT_EQ(area(), expected) << "channel " << n;
    };
    script_->setState(0, 7);
    const auto untouched = area();
    EXPECT_EQ(step(0), 0);
    EXPECT_EQ(area(), untouched) << "a state of 7 from the card is no request";
    script_->setState(0, 0);
    expectTake(2, DPR_TOKEN_GRANTED, 0x04);
    EXPECT_TRUE(holds(&dev_, 2));
    EXPECT_TRUE(legacytest::marked(&dev_, 0, 2));
    EXPECT_TRUE(holds(&local_.device, 1, 5)) << "token 5 is not the card's";
    expectTake(1, DPR_TOKEN_QUEUED, 0x04);
    EXPECT_TRUE(legacytest::marked(&dev_, 0, 1));

    legacytest::askTake(local_.ch(0), 0);
    ASSERT_EQ(local_.step(0), 0);
    EXPECT_EQ(local_.ch(0).tokenResult.load(), TL_TOKEN_QUEUED) << "token 0 is the card's";
    EXPECT_EQ(step(4), uint16_t(SI_TOKEN_ERROR)) << "a card has channels 0-3";
}

// With the semaphore mode clear no access touches the semaphore word; with it set every access
// asks for it, and gives it back.
TEST_P(TokenCardForms, SemaphoreModeDecidesWhetherTheSemaphoreWordIsTouched) {
    for (uint16_t mode : {uint16_t(0), uint16_t(1)}) {
        SCOPED_TRACE(mode);
        openCard(GetParam(), mode);
        EXPECT_EQ(cardTake(0), DPR_TOKEN_GRANTED);
        EXPECT_EQ(cardRelease(0), DPR_TOKEN_FREED);
        const std::vector<HostAccess> seen = script_->semaphoreAccesses();
        if (mode == 0 || !semaphoresSeen()) {
            EXPECT_TRUE(seen.empty());
            continue;
        }
        ASSERT_FALSE(seen.empty());
        unsigned asked = 0, given = 0;
        for (const HostAccess& a : seen) {
            EXPECT_EQ(a.offset, DPR_SEMAPHORE_OFFSET_OF(kSemaphore)) << a;
            if (a == semWrite(0)) ++asked;
            if (a == semWrite(1)) ++given;
        }
        EXPECT_EQ(seen.front(), semWrite(0));
        EXPECT_EQ(seen.back(), semWrite(1));
        EXPECT_EQ(asked, given);
        EXPECT_GE(asked, 8u) << "the state read, the take's three writes, the release's four";
        EXPECT_EQ(board_->owner(kSemaphore), 0u);
    }
}

// The card holds the semaphore through the host's first twenty reads: the host gives the
// semaphore and the access lock back, takes the lock and selects the page again, and asks anew.
TEST_P(TokenCardForms, TwentyBusyReadsGiveTheAccessLockBackAndSelectThePageAgain) {
    if (!semaphoresSeen()) GTEST_SKIP() << "the window's semaphores are not seen here";
    openCard(GetParam(), 1);
    script_->setState(3, DPR_TOKEN_TAKE);
    ASSERT_TRUE(script_->holdSemaphore());
    bool released = false;
    g_onLock = [&](uint16_t request) {
        if (request == DPR_UNLOCK_DEVICE && !released) {
            script_->releaseSemaphore();
            released = true;
        }
    };
    script_->clearHostAccesses();
    EXPECT_EQ(step(3), 0);
    EXPECT_EQ(script_->result(3), DPR_TOKEN_GRANTED);

    std::vector<HostAccess> order;
    for (const HostAccess& a : accesses())
        if (a.kind != HostAccessKind::MemoryRead || a.offset >= DPR_SEMAPHORE_OFFSET)
            if (a.kind != HostAccessKind::MemoryWrite || a.offset >= DPR_SEMAPHORE_OFFSET)
                order.push_back(a);
    std::vector<HostAccess> expected = {note(DPR_LOCK_DEVICE), note(kPrePageNote), pageWrite,
                                        semWrite(0)};
    expected.insert(expected.end(), TL_TOKEN_SEMAPHORE_READS, semRead(1));
    const std::vector<HostAccess> again = {semWrite(1),
                                           note(DPR_UNLOCK_DEVICE),
                                           note(DPR_LOCK_DEVICE),
                                           note(kPrePageNote),
                                           pageWrite,
                                           semWrite(0),
                                           semRead(0),
                                           semWrite(1),
                                           note(DPR_UNLOCK_DEVICE)};
    expected.insert(expected.end(), again.begin(), again.end());
    if (GetParam() == Form::Window) {
        // A read of the window can reach the board's trap more than once (a ThreadSanitizer
        // build's loads do), so there the reads are compared as runs; the hooks count each.
        order.erase(std::unique(order.begin(), order.end()), order.end());
        expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    }
    ASSERT_GE(order.size(), expected.size());
    order.resize(expected.size());
    EXPECT_EQ(order, expected);
    EXPECT_EQ(g_lockDepth.load(), 0);
}

// A card flag that stays set while the turn stays 0: the host/card lock is given up after four
// periods of 5,000 ms with -11, the host flag left 1 and the offer (the card's own, or a local
// holder's whose pass goes to the card) left for the next step, which gets the lock once the
// card lets go.
TEST_P(TokenCardForms, CardFlagStuckWithTurnZeroTimesOutAfterFourPeriods) {
    openCard(GetParam());
    EXPECT_EQ(cardTake(0), DPR_TOKEN_GRANTED);
    script_->setCardFlag(1);
    script_->setTurn(0);
    script_->setState(0, DPR_TOKEN_HOLD);
    expectTimeOutAfter20000ms([&] { return step(0); });
    EXPECT_EQ(script_->hostFlag(), 1);
    EXPECT_EQ(script_->state(0), DPR_TOKEN_HOLD);
    EXPECT_TRUE(holds(&dev_, 0));
    EXPECT_EQ(g_lockDepth.load(), 0);

    script_->setCardFlag(0);
    EXPECT_EQ(step(0), 0);
    EXPECT_EQ(script_->result(0), DPR_TOKEN_FREED);
    EXPECT_EQ(script_->holderMask(), 0);
    EXPECT_EQ(script_->hostFlag(), 0);
    EXPECT_EQ(TLTokenHolderOf(0).device, nullptr);

    // A local holder's pass to a card channel waits for the same lock: its offer stays too.
    legacytest::askTake(local_.ch(0), 0);
    ASSERT_EQ(local_.step(0), 0);
    EXPECT_EQ(cardTake(2), DPR_TOKEN_QUEUED);
    script_->setCardFlag(1);
    legacytest::askHold(local_.card, local_.ch(0), 90);
    expectTimeOutAfter20000ms([&] { return local_.step(0); });
    EXPECT_EQ(local_.ch(0).tokenState.load(), TL_TOKEN_HOLD);
    EXPECT_TRUE(holds(&local_.device, 0));
    EXPECT_EQ(script_->holderMask(), 0);
    script_->setCardFlag(0);
    EXPECT_EQ(local_.step(0), 0);
    EXPECT_EQ(legacytest::answerOf(local_.ch(0)), (Answer{0, TL_TOKEN_PASSED, 0}));
    EXPECT_TRUE(holds(&dev_, 2));
    EXPECT_EQ(script_->holderMask(), 0x04);
    EXPECT_EQ(script_->grantWindow(), 90);
    EXPECT_EQ(g_lockDepth.load(), 0);
}

// The card hands the host the turn while its own flag is set: the host takes the lock.
TEST_P(TokenCardForms, TurnGivenByTheCardLetsTheHostInDespiteTheCardFlag) {
    openCard(GetParam());
    EXPECT_EQ(cardTake(1), DPR_TOKEN_GRANTED);
    script_->setCardFlag(1);
    script_->setTurn(0);
    // Whenever the host waits (its flag 1, the turn its 0), the card gives it the turn.
    unsigned given = 0;
    g_onLock = [&](uint16_t request) {
        if (request == DPR_UNLOCK_DEVICE && script_->hostFlag() == 1 && script_->turn() == 0) {
            script_->setTurn(1);
            ++given;
        }
    };
    EXPECT_EQ(cardRelease(1), DPR_TOKEN_FREED);
    EXPECT_EQ(given, 2u) << "the pass within the card looked first, then the free";
    EXPECT_EQ(script_->holderMask(), 0);
    EXPECT_EQ(script_->hostFlag(), 0);
    EXPECT_EQ(script_->cardFlag(), 1);
}

// Passes between the card and a local slave, both ways, and within the card.
TEST_P(TokenCardForms, PassesReadTheCardsHoldTimeAndWriteItsGrantWindowAndMask) {
    useVirtualClock();
    openCard(GetParam());
    // Card to local: the hold time at 0x3F94 becomes the local channel's grant window, counted
    // from the pass; the card's mask goes to 0.
    EXPECT_EQ(cardTake(1), DPR_TOKEN_GRANTED);
    legacytest::askTake(local_.ch(1), 0, 4);
    ASSERT_EQ(local_.step(1), 0);
    script_->clearHostAccesses();
    EXPECT_EQ(cardRelease(1, 0x0123), DPR_TOKEN_PASSED);
    EXPECT_TRUE(holds(&local_.device, 1));
    EXPECT_EQ(local_.ch(1).tokenTimed.load(), 1);
    EXPECT_EQ(TLEventWord(&local_.ch(1)), 0x10u);
    EXPECT_EQ(local_.record(0).grantMs, 0x0123);
    EXPECT_EQ(OSStopwatchElapsed(&local_.record(0).grant), 0u);
    EXPECT_EQ(script_->holderMask(), 0);
    EXPECT_EQ(script_->hostFlag(), 0);
    if (GetParam() == Form::Hooks) {
        bool holdRead = false;
        for (const HostAccess& a : accesses())
            holdRead |= a == HostAccess{HostAccessKind::MemoryRead, 2, 0x3F94, 0x0123};
        EXPECT_TRUE(holdRead) << "the hold time read at 0x3F94";
    }

    // Local to card: the grant window word and the mask of the receiving channel.
    EXPECT_EQ(cardTake(3), DPR_TOKEN_QUEUED);
    legacytest::askHold(local_.card, local_.ch(1), 250);
    ASSERT_EQ(local_.step(1), 0);
    EXPECT_EQ(legacytest::answerOf(local_.ch(1)), (Answer{0, TL_TOKEN_PASSED, 0}));
    EXPECT_TRUE(holds(&dev_, 3));
    EXPECT_EQ(script_->grantWindow(), 250);
    EXPECT_EQ(script_->holderMask(), 0x08);

    // Within the card: the mask names the receiver alone.
    EXPECT_EQ(cardTake(0), DPR_TOKEN_QUEUED);
    EXPECT_EQ(cardRelease(3, 77), DPR_TOKEN_PASSED);
    EXPECT_TRUE(holds(&dev_, 0));
    EXPECT_EQ(script_->grantWindow(), 77);
    EXPECT_EQ(script_->holderMask(), 0x01);
    EXPECT_EQ(cardRelease(0), DPR_TOKEN_FREED);
    EXPECT_EQ(g_lockDepth.load(), 0);
}

// A card that never gives the DPR semaphore back: the access is given up after 20,000 ms with
// -11, the card's request left for the next step and the access lock free.
TEST_P(TokenCardForms, SemaphoreNeverReleasedGivesUpAfter20000ms) {
    if (!semaphoresSeen()) GTEST_SKIP() << "the window's semaphores are not seen here";
    openCard(GetParam(), 1);
    script_->setState(2, DPR_TOKEN_TAKE);
    ASSERT_TRUE(script_->holdSemaphore());
    expectTimeOutAfter20000ms([&] { return step(2); });
    EXPECT_EQ(script_->state(2), DPR_TOKEN_TAKE);
    EXPECT_EQ(script_->result(2), 0);
    EXPECT_EQ(g_lockDepth.load(), 0);
    EXPECT_EQ(board_->owner(kSemaphore), uint32_t(dprsim::Side::Card));

    script_->releaseSemaphore();
    EXPECT_EQ(step(2), 0);
    EXPECT_EQ(script_->result(2), DPR_TOKEN_GRANTED);
}

INSTANTIATE_TEST_SUITE_P(Forms, TokenCardForms, ::testing::Values(Form::Window, Form::Hooks),
                         formName);

// A card device that goes while it holds token 0: the token goes on to the local slave that
// waits, and no table names the card any more.
TEST_F(TokenCard, CardReleasedWhileHoldingPassesTheTokenOn) {
    openCard(Form::Hooks);
    EXPECT_EQ(cardTake(0), DPR_TOKEN_GRANTED);
    EXPECT_EQ(cardTake(1), DPR_TOKEN_QUEUED);
    legacytest::askTake(local_.ch(0), 0);
    ASSERT_EQ(local_.step(0), 0);
    EXPECT_EQ(TLReleaseResources(&dev_), 0);
    EXPECT_FALSE(legacytest::tablesReferTo(&dev_));
    EXPECT_TRUE(holds(&local_.device, 0));
    EXPECT_EQ(local_.ch(0).tokenTimed.load(), 1);
}

namespace {

// What the players of the stress test share: how many channels believe they hold each token
// (never more than one), and what went wrong.
struct Referee {
    std::atomic<int> believers[3] = {};
    std::atomic<unsigned> grants[3] = {};
    std::atomic<unsigned> doubleHolders{0};
    std::atomic<unsigned> unanswered{0};
    std::atomic<unsigned> badSteps{0};
    std::atomic<bool> stop{false};

    void holding(uint16_t token) {
        if (believers[token].fetch_add(1) != 0) doubleHolders.fetch_add(1);
        grants[token].fetch_add(1);
    }
    void letGo(uint16_t token) { believers[token].fetch_sub(1); }
    void check() {
        for (auto& b : believers)
            if (b.load() > 1) doubleHolders.fetch_add(1);
    }
};

constexpr uint64_t kAnswerMs = 10000;

// Waits in real time for the condition; a request the arbiter does not answer in time counts.
bool answered(Referee& ref, const std::function<bool()>& condition) {
    const uint64_t end = testkit::realMs() + kAnswerMs;
    while (!condition()) {
        if (testkit::realMs() > end) {
            ref.unanswered.fetch_add(1);
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

void shortWork(std::mt19937& rng) {
    for (unsigned i = rng() % 20; i > 0; --i)
        std::this_thread::yield();
}

// A local slave's channel: take, hold, offer back; now and then a hold that keeps the record's
// lock a while before its next hold leaves it.
void playLocal(Referee& ref, TLCardContext* card, TLChannelContext& ch, uint16_t token,
               unsigned seed) {
    std::mt19937 rng(seed);
    while (!ref.stop.load()) {
        legacytest::askTake(ch, token, uint16_t(ch.channelNumber % 16));
        if (!answered(ref, [&] { return ch.tokenState.load() != TL_TOKEN_TAKE; })) return;
        const uint8_t result = ch.tokenResult.load();
        if (result == TL_TOKEN_QUEUED) {
            while (!ch.tokenTimed.load() && !ref.stop.load())
                std::this_thread::yield();
            if (!ch.tokenTimed.load()) {
                // Given up: the queued request is withdrawn.
                ch.tokenState.store(TL_TOKEN_HOLD);
                answered(ref, [&] { return ch.tokenState.load() != TL_TOKEN_HOLD; });
                return;
            }
        } else if (result != TL_TOKEN_GRANTED) {
            ref.badSteps.fetch_add(1);
            return;
        }
        ref.holding(token);
        shortWork(rng);
        ref.letGo(token);
        if (rng() % 8 == 0) {
            legacytest::askHoldKeepingLock(card, ch, uint16_t(rng() % 50));
            shortWork(rng);
            TLTokenLeaveKeptLock(&ch);
        } else {
            legacytest::askHold(card, ch, uint16_t(rng() % 50));
        }
        if (!answered(ref, [&] { return ch.tokenState.load() != TL_TOKEN_HOLD; })) return;
    }
}

// A channel of the card's firmware, through the token area; now and then the card takes the
// host/card lock for a moment.
void playCard(Referee& ref, dprsim::TokenScript& script, unsigned channel, unsigned seed) {
    std::mt19937 rng(seed);
    const uint8_t mine = uint8_t(1u << channel);
    while (!ref.stop.load()) {
        script.setState(channel, DPR_TOKEN_TAKE);
        if (!answered(ref, [&] { return script.state(channel) != DPR_TOKEN_TAKE; })) return;
        const uint8_t result = script.result(channel);
        if (result == DPR_TOKEN_QUEUED) {
            while (script.holderMask() != mine && !ref.stop.load())
                std::this_thread::yield();
            if (script.holderMask() != mine) {
                script.setState(channel, DPR_TOKEN_HOLD);
                answered(ref, [&] { return script.state(channel) != DPR_TOKEN_HOLD; });
                return;
            }
        } else if (result != DPR_TOKEN_GRANTED) {
            ref.badSteps.fetch_add(1);
            return;
        }
        ref.holding(0);
        shortWork(rng);
        ref.letGo(0);
        if (rng() % 4 == 0) {
            script.setCardFlag(1);
            script.setTurn(1);
            while (script.hostFlag() == 1 && script.turn() == 1)
                std::this_thread::yield();
            shortWork(rng);
            script.setCardFlag(0);
        }
        script.setHoldTime(uint16_t(rng() % 50));
        script.setState(channel, DPR_TOKEN_HOLD);
        if (!answered(ref, [&] { return script.state(channel) != DPR_TOKEN_HOLD; })) return;
    }
}

} // namespace

// 8 host threads step 30 channels of three devices (two local slaves, the card in semaphore
// mode) that take and hold tokens 0-2 for 10 s: never two holders of a token, every request
// answered, and at the end every token free and no entry left.
TEST_F(TokenCard, StressManyHostThreadsThreeDevicesThirtyChannels) {
    openCard(Form::Hooks, 1);
    dprsim::TokenScript card(*board_, 1, kSemaphore, true);
    g_board = nullptr; // the access log would only wrap
    LocalDevice a(14), b(12, TL_LETTER_PETREL);
    ASSERT_EQ(a.result, 0);
    ASSERT_EQ(b.result, 0);
    struct Channel {
        TLDeviceContext* device;
        uint16_t family;
        uint16_t number;
    };
    std::vector<Channel> channels;
    for (uint16_t i = 0; i < 14; ++i)
        channels.push_back({&a.device, TL_TOKEN_FAMILY_SLAVE_LINK, i});
    for (uint16_t i = 0; i < 12; ++i)
        channels.push_back({&b.device, TL_TOKEN_FAMILY_SLAVE_LINK, i});
    for (uint16_t i = 0; i < 4; ++i)
        channels.push_back({&dev_, TL_TOKEN_FAMILY_DPR, i});
    ASSERT_EQ(channels.size(), 30u);

    Referee ref;
    std::atomic<unsigned> playing{30};
    std::vector<std::thread> players;
    for (uint16_t i = 0; i < 14; ++i)
        players.emplace_back([&, i] {
            playLocal(ref, a.card, a.ch(i), uint16_t(i % 3), 100 + i);
            playing.fetch_sub(1);
        });
    for (uint16_t i = 0; i < 12; ++i)
        players.emplace_back([&, i] {
            playLocal(ref, b.card, b.ch(i), uint16_t(i % 2), 200 + i);
            playing.fetch_sub(1);
        });
    for (unsigned i = 0; i < 4; ++i)
        players.emplace_back([&, i] {
            playCard(ref, card, i, 300 + i);
            playing.fetch_sub(1);
        });
    std::vector<std::thread> hosts;
    for (unsigned h = 0; h < 8; ++h)
        hosts.emplace_back([&, h] {
            while (playing.load() > 0) {
                for (size_t c = h; c < channels.size(); c += 8) {
                    const Channel& ch = channels[c];
                    if (TLServiceToken(ch.device, ch.family, ch.number) != 0)
                        ref.badSteps.fetch_add(1);
                    ref.check();
                }
            }
        });
    const uint64_t end = testkit::realMs() + 10000;
    while (testkit::realMs() < end && ref.unanswered.load() == 0 && ref.badSteps.load() == 0)
        testkit::realSleepMs(10);
    ref.stop.store(true);
    for (auto& p : players)
        p.join();
    for (auto& h : hosts)
        h.join();

    EXPECT_EQ(ref.doubleHolders.load(), 0u);
    EXPECT_EQ(ref.unanswered.load(), 0u);
    EXPECT_EQ(ref.badSteps.load(), 0u);
    for (int t = 0; t < 3; ++t)
        EXPECT_GT(ref.grants[t].load(), 0u) << "token " << t;
    for (uint16_t t = 0; t < TL_TOKENS; ++t) {
        EXPECT_EQ(TLTokenHolderOf(t).device, nullptr) << t;
        for (TLDeviceContext* d : {&a.device, &b.device, &dev_})
            EXPECT_EQ(legacytest::entryNumberOf(d, t), -1) << t;
    }
    EXPECT_EQ(board_->owner(kSemaphore), 0u);
    EXPECT_EQ(g_lockDepth.load(), 0);
}
