// The run-time services on the channel and run contexts of a local-slave 'V' device: checksums,
// host messages from the host-message ring, slave messages committed to the message space and
// handed on by the host side, timers, ComParameter operations, the byte pipe, and the bus token
// from the slave's side with host threads reading on both channels.
#include "legacy_card.h"
#include "legacy_fixture.h"
#include "local_slave_spaces.h"

#include "gpdinterp/gpd_services.h"

#include "legacydrv/bic_further.h"
#include "legacydrv/gpd_image_format.h"
#include "legacydrv/tl_channel_events.h"
#include "legacydrv/tl_local_rings.h"
#include "legacydrv/tl_token.h"

#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace legacytest;
using Bytes = std::vector<uint8_t>;

// Size in bytes of each ComParameter space. Eight is enough for the lock-map test, which fills all
// eight bytes and checks indices 0 to 4, each with a different mix of locks.
constexpr uint16_t kCp = 8;

// Each test plays both sides of channel 1: h_ is the slave's handle for the Gpd calls, while
// v_.card with index 1 is the host's way in. hostMessage() feeds the ring that GpdReceiveMessage
// empties, and slaveMessages() drains what GpdCommitMessage left in the message space. Channel 0
// is there for the token tests, which need a second slave.
class Services : public LegacyTest {
  protected:
    void SetUp() override {
        LegacyTest::SetUp();
        ASSERT_EQ(v_.result, 0);
        v_.device.localSlave = 1;
        // Both channels get spaces of their own, because the token tests run on channel 0 as well.
        for (uint16_t c = 0; c < 2; ++c)
            spaces_[c].bind(v_.channel(c));
        ch_ = v_.channel(1);
        h_ = TLChannelHandle{ch_};
    }
    GpdRunContext& run() { return ch_->local.run; }
    // A host message as the host writes it: the 12-byte header, then the data.
    void hostMessage(uint16_t kind, const Bytes& data, uint16_t a = 0x0A0A, uint16_t b = 0x0B0B,
                     uint8_t c = 0x0C, uint8_t d = 0x0D, uint8_t e = 0x0E) {
        // Length at 0, a at 2, b at 4, c at 6, d at 8, e at 9 and the kind at 10. Byte 7 gets
        // 0x77, a value that GpdReceiveMessage has no output for.
        uint8_t header[12];
        GpdPutU16(header, uint16_t(data.size()));
        GpdPutU16(header + 2, a);
        GpdPutU16(header + 4, b);
        header[6] = c;
        header[7] = 0x77;
        header[8] = d;
        header[9] = e;
        GpdPutU16(header + 10, kind);
        TLDataPiece pieces[2] = {{header, 12},
                                 {const_cast<uint8_t*>(data.data()), uint16_t(data.size())}};
        // In a helper a failed ASSERT leaves only the helper, so the calling test goes on and
        // fails later at its receive.
        ASSERT_EQ(TLChannelWrite(v_.card, pieces, 1, 1000, TL_MODE_HOST_MESSAGE, 2), 0);
    }
    // Everything committed so far, handed on as the host side does (a message a call).
    Bytes slaveMessages() {
        // The loop ends at the first call that moves nothing. Messages held back by an open
        // transaction therefore stay where they are, and the ring count taken afterwards can be 0,
        // which gives an empty result.
        while (TLSlaveTransmitPending(ch_)) {
        }
        const uint16_t n = RingBufCount(&ch_->local.slaveMessages.ring);
        Bytes out(n);
        RingBufRead(&ch_->local.slaveMessages.ring, n, out.data(), 0);
        return out;
    }

    RecordingRows rows_;
    LegacyCard v_{'V', 2};
    TLChannelContext* ch_ = nullptr;
    TLChannelHandle h_{};
    // Declared after v_, so the spaces are destroyed first, while the channels they were bound to
    // still exist.
    RunSpaces<kCp> spaces_[2];
};

TEST(Checksums, EachMethodOverBothAreas) {
    struct Case {
        uint16_t method;
        Bytes one, two;
        uint16_t sum;
    };
    // The split between the two areas must not show in the sum: method 7 gives 0x31C3, the CRC of
    // "123456789", although the digits come as five and four. Method 4 keeps 16 bits (0xFF + 0x02
    // = 0x0101) and method 1 keeps 8 (0xFF + 0x02 + 0x10 = 0x111, so 0x11). Method 6 negates the
    // sum (1 becomes 0xFFFF), and method 5 gives 0x0102 with its bytes swapped. Methods 0 and 8
    // yield 0 whatever the data.
    const Case cases[] = {
        {7, {'1', '2', '3', '4', '5'}, {'6', '7', '8', '9'}, 0x31C3},
        {7, {}, {}, 0x0000},
        {4, {0xFF}, {0x02}, 0x0101},
        {6, {0x01}, {}, 0xFFFF},
        {3, {0x12}, {}, 0xFF12},
        {1, {0xFF, 0x02}, {0x10}, 0x11},
        {2, {0xF0, 0x0F}, {0x33}, 0xCC},
        {5, {0xFF, 0x03}, {}, 0x0201},
        {8, {1, 2, 3}, {}, 0},
        {0, {1}, {}, 0},
    };
    // data() of an empty vector may be null, so the empty cases also check that a length of 0 is
    // enough to keep an area from being read.
    for (const Case& c : cases)
        EXPECT_EQ(GpdChecksum(c.method, c.one.data(), uint16_t(c.one.size()), c.two.data(),
                              uint16_t(c.two.size())),
                  c.sum)
            << c.method;
}

TEST_F(Services, HostMessagesComeWithTheirValuesAndBadKindsAsS) {
    // The length starts at 99 so that the 0 after the empty receive proves it was written.
    uint16_t length = 99, a = 0, b = 0;
    uint8_t c = 0, d = 0, e = 0;
    EXPECT_EQ(GpdReceiveMessage(&h_, &length, &c, &b, &a, &d, &e), nullptr) << "empty ring";
    EXPECT_EQ(length, 0);
    hostMessage(3, {1, 2, 3});
    uint8_t* data = GpdReceiveMessage(&h_, &length, &c, &b, &a, &d, &e);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(Bytes(data, data + length), (Bytes{1, 2, 3}));
    EXPECT_EQ(a, 0x0A0A);
    EXPECT_EQ(b, 0x0B0B);
    EXPECT_EQ(c, 0x0C);
    EXPECT_EQ(d, 0x0D);
    EXPECT_EQ(e, 0x0E);
    // Two messages are queued, so the second receive shows where the first one stopped. Had only
    // the 12-byte header of the kind-9 message been taken, its data 4, 5 would be read as the
    // start of the next header.
    hostMessage(9, {4, 5});
    hostMessage(8, {6});
    EXPECT_EQ(GpdReceiveMessage(&h_, &length, &c, &b, &a, nullptr, nullptr), nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(c, 's');
    EXPECT_EQ(a, 0);
    data = GpdReceiveMessage(&h_, &length, &c, &b, &a, nullptr, nullptr);
    ASSERT_NE(data, nullptr) << "the kind-9 message was consumed whole";
    EXPECT_EQ(Bytes(data, data + length), (Bytes{6}));
}

TEST_F(Services, AHostMessageIsWaitedForWhileItsBytesArrive) {
    // The first header byte announces 4 data bytes. The header arrives as 5 + 7 bytes and the body
    // separately, so the receiver can find the ring short in the header and again in the body. The
    // result is the same however the two threads interleave.
    uint8_t header[12] = {4, 0};
    const uint8_t body[4] = {9, 8, 7, 6};
    RingBufWrite(&ch_->local.hostMessages.ring, header, 5);
    auto taker = std::async(std::launch::async, [&] {
        uint16_t length = 0, a, b;
        uint8_t c;
        uint8_t* d = GpdReceiveMessage(&h_, &length, &c, &b, &a, nullptr, nullptr);
        return d ? Bytes(d, d + length) : Bytes{};
    });
    RingBufWrite(&ch_->local.hostMessages.ring, header + 5, 7);
    RingBufWrite(&ch_->local.hostMessages.ring, body, 4);
    EXPECT_EQ(taker.get(), (Bytes{9, 8, 7, 6}));
}

TEST_F(Services, AReceiveThatWaitsEndsAtAReset) {
    // Three of the twelve header bytes are all that will come, so the message can never be
    // completed and only the terminate flag can end the receive. If it did not, get() would block
    // for good.
    const uint8_t header[3] = {4, 0, 0};
    RingBufWrite(&ch_->local.hostMessages.ring, header, 3);
    auto taker = std::async(std::launch::async, [&] {
        uint16_t length = 0, a, b;
        uint8_t c;
        return GpdReceiveMessage(&h_, &length, &c, &b, &a, nullptr, nullptr);
    });
    ch_->terminate.store(1);
    EXPECT_EQ(taker.get(), nullptr);
}

TEST_F(Services, AKeptMessageComesAgainWithItsWorkingSet) {
    hostMessage(1, {42});
    uint16_t length, a, b;
    uint8_t c;
    ASSERT_NE(GpdReceiveMessage(&h_, &length, &c, &b, &a, nullptr, nullptr), nullptr);
    // Gives the working set a value and a lock that can be recognised. Keeping copies them to the
    // B buffers, and the changes made to A afterwards (99 and lock 0) must be undone when the
    // message is delivered again.
    run().workingA[0] = 5;
    run().workingLockA[0] = 1;
    GpdKeepMessage(&h_);
    EXPECT_EQ(run().workingB[0], 5) << "kept in the other buffer";
    run().workingA[0] = 99;
    run().workingLockA[0] = 0;
    uint8_t* again = GpdReceiveMessage(&h_, &length, &c, &b, &a, nullptr, nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(*again, 42);
    EXPECT_EQ(run().workingA[0], 5) << "restored";
    EXPECT_EQ(run().workingLockA[0], 1);
    hostMessage(1, {43}); // a host write clears the hold flag
    again = GpdReceiveMessage(&h_, &length, &c, &b, &a, nullptr, nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(*again, 43);
}

TEST_F(Services, CommittedMessagesReachTheHostWithTheirHeaders) {
    // With a null pointer there is nothing to commit, so this call only makes the first
    // reservation. The pointer returned is where the data goes, 10 bytes into the space, because
    // the header is placed in front of it.
    uint8_t* at = GpdCommitMessage(&h_, 0, 0, nullptr, 0, 0, 0, 0, 0);
    ASSERT_EQ(at, ch_->local.messages.bytes + 10) << "a reset space: offset 0";
    std::memcpy(at, "\x01\x02\x03", 3);
    // The last argument is the maximum for the next reservation, not for this message. This
    // message takes 10 + 3 = 13 bytes, so the next data pointer is 13 + 10 = 23. In the header the
    // two 16-bit values and the two single bytes stand in the reverse of their argument order, and
    // type 'V' goes out as 'L'.
    uint8_t* next = GpdCommitMessage(&h_, 3, 'V', at, 4, 3, 0x2222, 0x1111, 100);
    EXPECT_EQ(next, ch_->local.messages.bytes + 13 + 10);
    EXPECT_EQ(slaveMessages(), (Bytes{3, 0, 0x11, 0x11, 0x22, 0x22, 3, 4, 'L', 'Z', 1, 2, 3}));
    // A length beyond the reservation is cut to it.
    std::memset(next, 7, 100);
    // The reservation is the 100 bytes asked for by the call before, so 5,000 becomes 100 and the
    // whole message is 100 + 10 = 110 bytes.
    GpdCommitMessage(&h_, 5000, 'Q', next, 0, 0, 0, 0, 0);
    const Bytes cut = slaveMessages();
    ASSERT_EQ(cut.size(), 110u);
    EXPECT_EQ(GpdU16(cut.data()), 100);
    EXPECT_EQ(cut[8], 'Q');
    // A pointer that is not the reservation commits nothing.
    uint8_t* reserved = ch_->local.messages.bytes + ch_->local.messages.reservedAt;
    // One byte off the reserved data pointer is enough for the commit to be passed over.
    GpdCommitMessage(&h_, 1, 'Q', reserved + 1, 0, 0, 0, 0, 0);
    EXPECT_TRUE(slaveMessages().empty());
}

TEST_F(Services, TypeVSetsTheEventOfCommandTwentySix) {
    uint8_t command = 26;
    TLDataPiece piece{&command, 1};
    // The event is looked at only after this command, and it must still be unset after a call that
    // merely reserves. It is the commit with type 'V' that sets it, even with a length of 0.
    ASSERT_EQ(TLChannelWrite(v_.card, &piece, 1, 0, TL_MODE_COMMAND, 1), 0);
    ASSERT_NE(ch_->local.command26Event, nullptr);
    uint8_t* at = GpdCommitMessage(&h_, 0, 0, nullptr, 0, 0, 0, 0, 0);
    EXPECT_EQ(OSWaitEvent(ch_->local.command26Event, 0), 0);
    GpdCommitMessage(&h_, 0, 'V', at, 0, 0, 0, 0, 0);
    EXPECT_EQ(OSWaitEvent(ch_->local.command26Event, 0), 1);
}

TEST_F(Services, AReservationThatCanNeverFitIsNone) {
    TLMessageSpace& ms = ch_->local.messages;
    uint8_t* at = GpdCommitMessage(&h_, 0, 0, nullptr, 0, 0, 0, 0, 0);
    // A maximum of 9,000 is refused at once instead of being waited for, since no progress of the
    // host could make room for it. The commit comes before the reservation, so the 10-byte header
    // already counts in the write offset when null is returned.
    EXPECT_EQ(GpdCommitMessage(&h_, 0, 'Q', at, 0, 0, 0, 0, 9000), nullptr);
    EXPECT_EQ(ms.write.load(), 10) << "the commit itself was made";
    ms.read.store(10); // the host has taken it
    // bytes + 30 is not the reservation, so nothing is committed and the write offset stays at 10.
    // The new data pointer is then 10 + 10 = 20.
    EXPECT_EQ(GpdCommitMessage(&h_, 0, 'Q', ms.bytes + 30, 0, 0, 0, 0, 8000), ms.bytes + 20)
        << "8,000 + 10 fit behind it at once";
}

TEST_F(Services, AReservationNearTheEndContinuesAtZeroOnceTheHostHasPassed) {
    useVirtualClock();
    TLMessageSpace& ms = ch_->local.messages;
    GpdCommitMessage(&h_, 0, 0, nullptr, 0, 0, 0, 0, 0);
    // Reserved at 7,500 - 10 with the next maximum 800: 810 bytes do not fit before the end.
    ms.reservedAt = 7490 + 10;
    ms.write.store(7490);
    ms.read.store(500);
    auto reserve = std::async(std::launch::async, [&] {
        return GpdCommitMessage(&h_, 0, 'Q', ms.bytes + 7500, 0, 0, 0, 0, 800);
    });
    EXPECT_TRUE(waitFor([&] { return ms.write.load() == 7500; })) << "the commit of 0 bytes";
    // A short real wait can only show that the call has not returned yet. On a slow machine it may
    // pass without proving much, but it cannot fail by mistake.
    EXPECT_EQ(reserve.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout)
        << "the host has not passed 810 yet";
    // From offset 0 the reservation covers 810 bytes, and the read offset has to lie beyond them:
    // 500 is too low, 811 is enough. The header left at 7500 carries the continue mark in its last
    // byte, which tells the reader to go on at 0.
    ms.read.store(811);
    ASSERT_EQ(reserve.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(reserve.get(), ms.bytes + 10) << "offset 0";
    EXPECT_EQ(ms.bytes[7500 + 9], TL_MESSAGE_CONTINUE_AT_0);
}

TEST_F(Services, AReservationWaitsForFreeSpaceAndAResetEndsIt) {
    useVirtualClock();
    TLMessageSpace& ms = ch_->local.messages;
    GpdCommitMessage(&h_, 0, 0, nullptr, 0, 0, 0, 0, 0);
    ms.write.store(100);
    ms.reservedAt = 110;
    // After the commit of 0 bytes the write offset is 110; free (read - write - 1) = 809 is one
    // byte short of the 810 a maximum of 0 needs.
    ms.read.store(110 + 810);
    auto reserve = std::async(std::launch::async, [&] {
        return GpdCommitMessage(&h_, 0, 'Q', ms.bytes + 110, 0, 0, 0, 0, 0);
    });
    EXPECT_EQ(reserve.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    ms.read.store(110 + 811);
    EXPECT_EQ(reserve.get(), ms.bytes + 110 + 10) << "810 free: reserved behind the commit";
    // The reservation is now at 120, so the next commit of 0 bytes brings the write offset to 120
    // and leaves 125 - 120 - 1 = 4 bytes free. The host does not move again, so only the abort
    // flag can end this wait.
    ms.read.store(uint16_t(ms.reservedAt + 5));
    auto stuck = std::async(std::launch::async, [&] {
        return GpdCommitMessage(&h_, 0, 'Q', ms.bytes + ms.reservedAt, 0, 0, 0, 0, 0);
    });
    EXPECT_EQ(stuck.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    ch_->abort.store(1);
    EXPECT_EQ(stuck.get(), nullptr);
}

TEST_F(Services, TransactionsHoldMessagesBackAndRewindDropsThem) {
    uint8_t* at = GpdCommitMessage(&h_, 0, 0, nullptr, 0, 0, 0, 0, 0);
    GpdBeginTransaction(&h_);
    at = GpdCommitMessage(&h_, 1, 'A', at, 0, 0, 0, 0, 0);
    at = GpdCommitMessage(&h_, 1, 'B', at, 0, 0, 0, 0, 0);
    EXPECT_TRUE(slaveMessages().empty()) << "unsent during the transaction";
    GpdEndTransaction(&h_);
    // Each message is 10 + 1 bytes, so the second one starts at 11 and the type bytes are at 8 and
    // 11 + 8 = 19.
    const Bytes both = slaveMessages();
    ASSERT_EQ(both.size(), 22u);
    EXPECT_EQ(both[8], 'A');
    EXPECT_EQ(both[19], 'B');
    uint8_t* mark = at;
    // C is committed before the transaction begins, but nothing has handed it on yet. The
    // transaction keeps it in the space, and the rewind to its own data pointer drops it and ends
    // the transaction too.
    at = GpdCommitMessage(&h_, 1, 'C', at, 0, 0, 0, 0, 0);
    GpdBeginTransaction(&h_);
    EXPECT_EQ(GpdRewindMessages(&h_, mark), mark);
    EXPECT_EQ(ch_->local.messages.transaction.load(), 0);
    EXPECT_TRUE(slaveMessages().empty()) << "C was dropped";
    EXPECT_EQ(GpdRewindMessages(&h_, ch_->local.messages.bytes + 9000 - 800), nullptr);
    EXPECT_EQ(GpdResetMessages(&h_), ch_->local.messages.bytes + 10);
}

TEST_F(Services, TimersKeepOnlyTheLowWordAndStartWithTheirBit) {
    useVirtualClock(); // the remaining time is read as it was set
    GpdSetEvents(&h_, 0x10000 | 0x1);
    // A start with number 5 leaves the word as it was. A start of timer 0 clears bit 0 along with
    // 0x10000, so the word goes from 0x10001 to 0. Timer 2 started with time 0 has run out at
    // once, which sets 1 << 2 = 0x4.
    GpdStartTimer(&h_, 5, 0);
    EXPECT_EQ(TLEventWord(ch_), 0x10001u) << "timer 5 changes nothing";
    GpdStartTimer(&h_, 0, 100);
    EXPECT_EQ(TLEventWord(ch_), 0u) << "timer 0 clears its bit and 0x10000";
    GpdStartTimer(&h_, 2, 0);
    EXPECT_EQ(TLEventWord(ch_), 0x4u);
    EXPECT_EQ(GpdTimerRemaining(&h_, 0), 100);
    EXPECT_EQ(GpdTimerRemaining(&h_, 7), 0);
    GpdStopTimer(&h_, 2);
    EXPECT_EQ(TLEventWord(ch_), 0u);
    GpdSetEvents(&h_, TL_EVENT_HOST_MESSAGE);
    EXPECT_EQ(GpdTakeHostMessageEvent(&h_), 1);
    EXPECT_EQ(GpdTakeHostMessageEvent(&h_), 0);
    EXPECT_EQ(GpdClearEvents(&h_, 0xFF), 0u);
    // The error is read as a signed 16-bit value: 0xFFCD is 65,485 - 65,536 = -51. Taking it
    // clears it, so the second call gives 0.
    ch_->lastError.store(0xFFCD);
    EXPECT_EQ(GpdTakeLastError(&h_), -51);
    EXPECT_EQ(GpdTakeLastError(&h_), 0);
}

TEST_F(Services, ComParameterOperationsHonourTheLockMaps) {
    GpdRunContext& r = run();
    // The high digit names the space a byte came from (5 static, 6 variant, 7 working), so each
    // check below shows which copy took place.
    for (uint16_t i = 0; i < kCp; ++i) {
        r.statics[i] = uint8_t(0x50 + i);
        r.variant[i] = uint8_t(0x60 + i);
        r.workingA[i] = uint8_t(0x70 + i);
    }
    r.workingLockA[1] = 1;
    r.workingLockA[2] = 3;
    r.variantLock[2] = 2;
    r.variantLock[3] = 2;
    // Operation 2 copies the statics over working bytes whose lock is 0. Index 0 becomes 0x50,
    // while indices 1 and 2, with locks 1 and 3, keep their values.
    GpdComParamOp(&h_, 2);
    EXPECT_EQ(r.workingA[0], 0x50);
    EXPECT_EQ(r.workingA[1], 0x71) << "locked bytes stay";
    EXPECT_EQ(r.workingA[2], 0x72);
    // Operation 1 compares the two lock maps: a variant byte is copied unless the working lock is
    // higher. At index 3 lock 0 meets 2, so 0x63 is taken over and the lock becomes 2.
    GpdComParamOp(&h_, 1);
    EXPECT_EQ(r.workingA[2], 0x72) << "its lock 3 is above the variant's 2";
    EXPECT_EQ(r.workingA[3], 0x63);
    EXPECT_EQ(r.workingLockA[3], 2) << "raised to the variant's";
    EXPECT_EQ(r.workingLockA[2], 3);
    // Operation 0 switches the current working set to the B buffers. workingA still names the old
    // one, which is how the test sees that its lock map was cleared.
    GpdComParamOp(&h_, 0);
    EXPECT_EQ(r.working.load(), r.workingB);
    EXPECT_EQ(r.workingLock.load(), r.workingLockB);
    EXPECT_EQ(r.workingLockA[2], 0) << "the old lock map cleared";
    GpdComParamOp(&h_, 3);
    EXPECT_EQ(r.variant[4], 0x54);
    EXPECT_EQ(r.variantLock[3], 0);
    // An unknown operation number only has to return.
    GpdComParamOp(&h_, 9);
}

TEST_F(Services, ThePipeRefusesWhatDoesNotFitAndCutsWhatIsNotThere) {
    Bytes big(8190, 1);
    EXPECT_EQ(GpdPipeWrite(&h_, uint16_t(big.size()), big.data()), 0);
    const Bytes ten(10, 2);
    // A write is all or nothing: with 8,190 of 8,199 bytes in use, 10 bytes are refused and the
    // count below is still 8,190.
    EXPECT_EQ(GpdPipeWrite(&h_, 10, ten.data()), GPD_PIPE_NO_ROOM) << "9 free";
    uint8_t most[2] = {};
    EXPECT_EQ(GpdPipeCount(&h_, most), 8190);
    EXPECT_EQ(GpdU16(most), 8199);
    GpdPipeSkip(&h_, 8180);
    Bytes out(100);
    EXPECT_EQ(GpdPipeRead(&h_, out.data(), 100, 0), 10) << "10 held";
    EXPECT_EQ(GpdPipeWrite(&h_, 10, ten.data()), 0);
    const uint8_t tail[3] = {7, 8, 9};
    GpdPipeWrite(&h_, 3, tail);
    // Thirteen bytes are held, ten of value 2 and then 7, 8, 9. Skipping 11 passes the tens and
    // the 7, which leaves 2 bytes although 100 were asked for.
    EXPECT_EQ(GpdPipeRead(&h_, out.data(), 100, 11), 2) << "after the skip";
    EXPECT_EQ(out[0], 8);
    EXPECT_EQ(GpdPipeCount(&h_, nullptr), 0);
    GpdPipeWrite(&h_, 3, tail);
    EXPECT_EQ(GpdPipeRead(&h_, out.data(), 1, 9), 0) << "a skip beyond what is held";
    GpdPipeAbort(&h_);
    EXPECT_EQ(ch_->local.pipe.flag.load(), 1);
}

TEST_F(Services, ValuesAndTheEngineRowReachTheSameServices) {
    GpdSetSlaveValue(&h_, 0x4242);
    EXPECT_EQ(GpdGetSlaveValue(&h_), 0x4242);
    EXPECT_EQ(TLSlaveGetValue(v_.card, 1), 0x4242);
    EXPECT_EQ(GpdChannelIndex(&h_), 1);
    EXPECT_EQ(GpdConstant(), 8);
    GpdInstallLocalSlave();
    // The message is taken through the BIC entry this time, which must lead to the same receive
    // service once the local slave is installed.
    hostMessage(2, {5, 6});
    uint16_t length = 0, a, b;
    uint8_t c;
    uint8_t* data = BICReadSlaveMessageTL(&h_, &length, &c, &b, &a, nullptr, nullptr);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(length, 2);
    // Installs the recording rows again after GpdInstallLocalSlave.
    rows_.install();
}

// ---- the bus token from the slave's side ----

// A host thread reading replies on a channel, which steps the arbiter on every turn, until the
// test hands it its reply.
class HostReader {
  public:
    HostReader(TLCardContext* card, uint16_t channel) : card_(card), channel_(channel) {
        // Started in the constructor's body, when the members it uses are already initialised. The
        // long time-out keeps the read going for the whole test.
        thread_ = std::thread([this] {
            TLDataPiece piece{&byte_, 1};
            result_ = TLChannelRead(card_, channel_, 120000, TL_MODE_REPLY, 1, &piece);
        });
    }
    ~HostReader() {
        const uint8_t done = 1;
        // The one byte completes the read. Without it join() would wait for the time-out, and a
        // thread destroyed while still joinable ends the process.
        RingBufWrite(&card_->channels[channel_].local.response.ring, &done, 1);
        thread_.join();
    }

  private:
    TLCardContext* card_;
    uint16_t channel_;
    uint8_t byte_ = 0;
    int16_t result_ = 0;
    std::thread thread_;
};

// The third argument of a request is the event bit to set at the grant. A last argument of 0 asks
// for the token and queues if it is taken, and 1 only asks how things stand. Once B holds the
// token, its first query returns the grant window, which is at least 2 and so differs from the
// plain 1 for "held" that follows.
TEST_F(Services, TwoLocalSlavesShareTokenZero) {
    TLChannelHandle a{v_.channel(0)}, b{v_.channel(1)};
    HostReader readA(v_.card, 0), readB(v_.card, 1);
    EXPECT_EQ(GpdTokenRequest(&a, 0, 3, 0), 1) << "free: granted at once";
    EXPECT_EQ(GpdTokenRequest(&a, 0, 3, 1), 1) << "held";
    EXPECT_EQ(GpdTokenRequest(&b, 0, 4, 0), 0) << "held by A: queued";
    EXPECT_EQ(GpdTokenRequest(&b, 0, 4, 1), 0) << "nothing granted yet";
    // A hold ends when the host serves it at its next turn: the hold times are limits far
    // beyond that turn, so that how soon the reader threads run decides nothing (a hold the host
    // missed returns 0 and keeps the token).
    EXPECT_EQ(GpdTokenHold(&a, 2000), 1) << "A's offer went to B";
    EXPECT_TRUE(waitFor([&] { return (TLEventWord(b.channel) & (1u << 4)) != 0; }))
        << "B's event bit";
    const uint16_t window = GpdTokenRequest(&b, 0, 4, 1);
    EXPECT_GE(window, 2) << "the grant window is what is left of A's hold time";
    EXPECT_LE(window, 2000);
    EXPECT_EQ(GpdTokenRequest(&b, 0, 4, 1), 1);
    EXPECT_EQ(GpdTokenHold(&b, 60000), 2) << "nobody waits: the token is free";
    EXPECT_EQ(TLTokenHolderOf(0).device, nullptr);
}

TEST_F(Services, AResetEndsAHoldThatNobodyServes) {
    TLChannelHandle a{v_.channel(0)};
    {
        // The reader lives only in this block, so the token is held by A while no host thread is
        // left to serve the hold.
        HostReader readA(v_.card, 0);
        ASSERT_EQ(GpdTokenRequest(&a, 0, 2, 0), 1);
    }
    auto hold = std::async(std::launch::async, [&] { return GpdTokenHold(&a, 60000); });
    EXPECT_EQ(hold.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    v_.channel(0)->terminate.store(1);
    EXPECT_EQ(hold.get(), 0);
    EXPECT_EQ(GpdTokenRequest(&a, 20, 0, 0), 0) << "no token 20";
}

} // namespace
