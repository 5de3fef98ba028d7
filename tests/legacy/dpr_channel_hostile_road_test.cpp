// What a slave that stalls or hands over bad values gets from the channel operations, against
// dprfw's TL slave with four channel areas: every wait ends at 10,000 ms (virtual clock) with
// TL_TIMEOUT and the device lock free, while another channel of the card goes on being served;
// a window count beyond the window is taken as 60, flags of another channel's area are not
// this channel's, and an area the card does not have or the channel does not own is refused.
#include "dpr_channel_fixture.h"

#include "legacydrv/tl_local_slave_thread.h"
#include "legacydrv/tl_stream.h"

#include <future>

using dprtest::DprChannelTest;
using dprtest::kAreas;

namespace {

using Bytes = std::vector<uint8_t>;

// Two UART channels (their line is the script's): a on area 0, b on area 1.
class DprChannelHostile : public DprChannelTest {
  public:
    using DprChannelTest::areaByte;
    using DprChannelTest::areaScript;
    using DprChannelTest::tlWrite16;

    void open() {
        start();
        a_ = handle(0, TL_CHANNEL_KIND_UART);
        b_ = handle(1, TL_CHANNEL_KIND_UART);
        ASSERT_TRUE(a_ && b_);
        ASSERT_EQ(BICOpenChannelTL(a_, nullptr), 0);
        ASSERT_EQ(BICOpenChannelTL(b_, nullptr), 1);
    }
    void produce(size_t n) {
        const Bytes b(n, 0x5A);
        ASSERT_EQ(TLStreamWrite(context(a_), b.data(), uint16_t(n)), n);
    }
    TLChannelHandle* a_ = nullptr;
    TLChannelHandle* b_ = nullptr;
};

// One wait the slave never ends: how to get there, the operation that meets it.
struct Stall {
    const char* name;
    void (*prepare)(DprChannelHostile& t);
    TLStatus (*run)(DprChannelHostile& t);
};

class StalledWait : public DprChannelHostile, public ::testing::WithParamInterface<Stall> {};

void stallArea0(DprChannelHostile& t) {
    dprsim::TlScript::set(t.areaScript(0).stall, 1);
}
void holdArea0(DprChannelHostile& t) {
    dprsim::TlScript::set(t.areaScript(0).holdCommands, 1);
}

const Stall kStalls[] = {
    {"MessageOnAStalledArea", stallArea0,
     [](DprChannelHostile& t) -> TLStatus {
         const Bytes m(130, 1);
         return BICTransmitMessageTL(t.a_, 0, nullptr, m.data(), 130, nullptr, 0);
     }},
    {"BlockOnAStalledArea", stallArea0,
     [](DprChannelHostile& t) -> TLStatus {
         const Bytes m(61, 2);
         return BICTransferBlockTL(t.a_, m.data(), 61);
     }},
    {"CloseOnAStalledArea", stallArea0,
     [](DprChannelHostile& t) -> TLStatus { return BICCloseChannelTL(t.a_, 0); }},
    {"OpenWhoseCommandIsNotTaken",
     [](DprChannelHostile& t) {
         // Area 0 free again: the open claims it and waits for its command.
         ASSERT_EQ(BICCloseChannelTL(t.a_, 0), TL_OK);
         holdArea0(t);
     },
     [](DprChannelHostile& t) -> TLStatus { return BICOpenChannelTL(t.a_, nullptr); }},
    {"StreamWhoseBytesNeverCome", [](DprChannelHostile& t) { t.produce(40); },
     [](DprChannelHostile& t) -> TLStatus {
         return BITransmitWithControlCode(t.a_, 0, nullptr, nullptr, 0, 100);
     }},
    {"StreamWhoseMessageCommandIsNotTaken",
     [](DprChannelHostile& t) {
         t.produce(50);
         holdArea0(t);
     },
     [](DprChannelHostile& t) -> TLStatus {
         return BITransmitWithControlCode(t.a_, 0, nullptr, nullptr, 0, 50);
     }},
    {"PumpWhoseBytesNeverCome",
     [](DprChannelHostile& t) {
         // A stream runs; the next message is not in the ring.
         t.produce(100);
         ASSERT_EQ(BITransmitWithControlCode(t.a_, 0, nullptr, nullptr, 0, 100), TL_OK);
     },
     [](DprChannelHostile& t) -> TLStatus {
         return BITransmitWithControlCode(t.a_, 0, nullptr, nullptr, 0, 100);
     }},
    {"ReceiveWhoseChunksNeverCome",
     [](DprChannelHostile& t) {
         // The window the slave's (after a message), and a length at 116 that no message
         // stands behind.
         const uint8_t byte = 1;
         ASSERT_EQ(BICTransmitMessageTL(t.a_, 0, nullptr, &byte, 1, nullptr, 0), TL_OK);
         ASSERT_TRUE(legacytest::waitFor(
             [&] { return t.areaByte(0, DPR_CA_MODE) == DPR_CA_MODE_RECEIVE; }));
         t.tlWrite16(dprChannelArea(0) + DPR_CA_RECEIVED_LENGTH, 25);
     },
     [](DprChannelHostile& t) -> TLStatus {
         Bytes buffer(25);
         uint16_t length = 25;
         const TLStatus s = BICReceiveTL(t.a_, 0, buffer.data(), &length);
         return length == 0 ? s : 0;
     }},
};

} // namespace

TEST_P(StalledWait, EndsAfter10sWithTheLockFreeAndOtherChannelsServed) {
    open();
    GetParam().prepare(*this);
    useVirtualClock();
    auto result = std::async(std::launch::async, [&] { return GetParam().run(*this); });
    ASSERT_TRUE(legacytest::waitFor([] { return plat::timedWaiters() == 1; }));
    // While it waits, the device lock is free and the other channel is served.
    const Bytes frame = {1, 2, 3};
    EXPECT_EQ(BICTransmitFrameTL(b_, 1, nullptr, frame.data(), 3, nullptr, 0), TL_OK);
    ASSERT_TRUE(legacytest::waitFor([] { return plat::timedWaiters() == 1; }));
    const uint64_t deadline = plat::earliestTimedWaitDeadlineUs();
    legacytest::g_nowUs = deadline - 1;
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
        << "not before 10,000 ms";
    legacytest::g_nowUs = deadline;
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(result.get(), TL_TIMEOUT);
    EXPECT_EQ(dprtest::g_deviceHolders.load(), 0);
    plat::setMonoUsSource(nullptr);
    plat::setPauseHook(nullptr);
    EXPECT_EQ(BICTransmitFrameTL(b_, 1, nullptr, frame.data(), 3, nullptr, 0), TL_OK);
}

INSTANTIATE_TEST_SUITE_P(Waits, StalledWait, ::testing::ValuesIn(kStalls),
                         [](const ::testing::TestParamInfo<Stall>& i) { return i.param.name; });

// A count of 255 in the window is taken as 60: the bytes of the message and nothing else reach
// the caller, whatever its room.
TEST_F(DprChannelHostile, WindowCountBeyondTheWindowIsTakenAs60) {
    open();
    dprsim::TlScript::set(areaScript(0).windowCount, 255);
    Bytes m(130);
    for (size_t i = 0; i < m.size(); ++i)
        m[i] = uint8_t(i);
    for (const uint16_t room : {uint16_t(200), uint16_t(130), uint16_t(70), uint16_t(10)}) {
        SCOPED_TRACE(room);
        ASSERT_TRUE(script_->injectMessage(0, m));
        ASSERT_EQ(pollFor(a_, 0x40), 0x40u);
        Bytes buffer(room, 0xEE);
        uint16_t length = room;
        ASSERT_EQ(BICReceiveTL(a_, 0, buffer.data(), &length), TL_OK);
        const uint16_t n = std::min<uint16_t>(room, 130);
        EXPECT_EQ(length, n);
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + n), Bytes(m.begin(), m.begin() + n));
        EXPECT_EQ(Bytes(buffer.begin() + n, buffer.end()), Bytes(room - n, 0xEE));
    }
}

// Flags in another channel's area are not this channel's events.
TEST_F(DprChannelHostile, FlagsOfAnotherChannelsAreaAreIgnored) {
    open();
    ASSERT_TRUE(script_->postFlags(1, 0xF, 0xFFE9));
    EXPECT_EQ(TLChannelPoll(a_, 0x7E3C0, 1), 0u);
    EXPECT_EQ(TLACFlashChannelPoll(context(a_), 1, 0x8000), 0u) << "asked for b's area";
    TLACClearEvent(context(a_), 1, 0x8000);
    EXPECT_EQ(areaByte(1, DPR_CA_FLAG_ERROR), 1) << "nor cleared by a";
    EXPECT_EQ(TLChannelPoll(b_, 0x8000, 1), 0x8000u);
    EXPECT_EQ(BICGetChannelStatusTL(b_, 1), 0xFFE9);
    EXPECT_EQ(BICGetChannelStatusTL(a_, 0), 0);
}

// An area the card does not have, or one the channel does not own, is refused before anything is
// written; the close of one not owned is a close of nothing.
TEST_F(DprChannelHostile, AreasBeyondTheCardOrNotOwnedAreRefused) {
    open();
    steps();
    const Bytes data(5, 1);
    for (const uint16_t area : {uint16_t(1), kAreas, uint16_t(200), uint16_t(0xFFFF)}) {
        SCOPED_TRACE(area);
        uint16_t length = 5;
        Bytes buffer(5);
        EXPECT_EQ(BICTransmitMessageTL(a_, area, nullptr, data.data(), 5, nullptr, 0),
                  TL_NO_FREE_CHANNEL);
        EXPECT_EQ(BICTransmitFrameTL(a_, area, nullptr, data.data(), 5, nullptr, 0),
                  TL_NO_FREE_CHANNEL);
        EXPECT_EQ(BITransmitWithControlCode(a_, area, nullptr, data.data(), 5, 0),
                  TL_NO_FREE_CHANNEL);
        EXPECT_EQ(BICReceiveTL(a_, area, buffer.data(), &length), TL_NO_FREE_CHANNEL);
        EXPECT_EQ(length, 0);
        EXPECT_EQ(BICCloseChannelTL(a_, area), area == 1 ? TL_OK : TL_NO_FREE_CHANNEL);
    }
    EXPECT_TRUE(steps().empty());
    EXPECT_EQ(areaByte(1, DPR_CA_STATE), DPR_CA_IDLE) << "b's area still open";
}

// The channel's own protocol thread, terminated while it waits in a streamed transmit, unwinds
// out of the wait holding no lock: neither the device lock nor the stream's.
TEST_F(DprChannelHostile, UnwindOfTheChannelsSlaveThreadLeavesNoLockHeld) {
    open();
    TLChannelContext* ch = context(a_);
    produce(50);
    dprsim::TlScript::set(areaScript(0).holdCommands, 1);
    std::atomic<int> outcome{0}; // 1 returned, 2 unwound
    std::thread slave([&] {
        ch->slaveThreadId.store(OSCurrentThreadId());
        ch->slaveRunning.store(1);
        try {
            BITransmitWithControlCode(a_, 0, nullptr, nullptr, 0, 50);
            outcome = 1;
        } catch (const TLSlaveAbort& a) {
            outcome = a.channel == ch ? 2 : 3;
        }
    });
    ASSERT_TRUE(legacytest::waitFor([] { return plat::timedWaiters() == 1; }));
    ch->terminate.store(1);
    slave.join();
    EXPECT_EQ(outcome.load(), 2);
    ch->slaveRunning.store(0);
    ch->terminate.store(0);
    EXPECT_EQ(dprtest::g_deviceHolders.load(), 0);
    EXPECT_TRUE(ch->stream.lock.tryEnter());
    ch->stream.lock.leave();
    const Bytes frame = {1};
    EXPECT_EQ(BICTransmitFrameTL(b_, 1, nullptr, frame.data(), 1, nullptr, 0), TL_OK);
}
