// Bit timing, arbitration and the bus schedule, stepped on a manual clock.
#include "canbus/CanBitTiming.h"
#include "canbus/CanBusSchedule.h"

#include <gtest/gtest.h>
#include <vector>

namespace canbus {
namespace {

// A len of 0xFF keeps the length of the data. Another value replaces it after the frame is built,
// which gives a remote frame a DLC without data: {} with 4 yields len 4.
CanFrame frame(uint32_t id, std::vector<uint8_t> data, uint8_t flags = 0, uint8_t len = 0xFF) {
    CanFrame f = makeCanFrame(id, data.data(), uint8_t(data.size()), flags);
    if (len != 0xFF) f.len = len;
    return f;
}

// Expected values come from a separate bit-string model (polynomial long division for the CRC,
// explicit stuffing of the bit string), not from the code under test.
struct BitsRow {
    const char* name;
    CanFrame f;
    uint16_t crc;
    uint32_t exactBits;
    uint32_t worstBits;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of BitsRow;
// failures then show the row's name.
void PrintTo(const BitsRow& r, std::ostream* os) {
    *os << r.name;
}

class FrameBits : public ::testing::TestWithParam<BitsRow> {};

TEST_P(FrameBits, CrcExactAndWorstCaseLength) {
    const BitsRow& r = GetParam();
    EXPECT_EQ(canCrc15(r.f), r.crc);
    EXPECT_EQ(canFrameBits(r.f, CanStuffing::Exact), r.exactBits);
    EXPECT_EQ(canFrameBits(r.f, CanStuffing::WorstCase), r.worstBits);
    EXPECT_LE(r.exactBits, r.worstBits);
    // 500 kbit/s: two microseconds a bit.
    EXPECT_EQ(canFrameTimeUs(r.f, 500000), 2u * r.exactBits);
    // The row with 75 exact bits must take 150 us, which is 150000 ns.
    EXPECT_EQ(canFrameTimeNs(r.f, 500000), 2000u * r.exactBits);
}

// The worst case is the fixed bits, eight per data byte and the most stuff bits possible. An
// 11-bit frame has 47 fixed bits, interframe space included, of which 34 can be stuffed, so three
// data bytes allow (34 + 24 - 1) / 4 = 14 stuff bits and 47 + 24 + 14 = 85 in all. A 29-bit frame
// has 67 and 54, which gives 67 + 64 + 29 = 160 for eight bytes.
INSTANTIATE_TEST_SUITE_P(
    Golden, FrameBits,
    ::testing::Values(
        BitsRow{"AllZeroNoData", frame(0x000, {}), 0x0000, 53, 47 + 8},
        BitsRow{"StdAllOnes", frame(0x7FF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
                0x4C89, 126, 135},
        BitsRow{"StdThreeBytes", frame(0x123, {1, 2, 3}), 0x1CB9, 75, 47 + 24 + 14},
        BitsRow{"StdAllZeroData", frame(0x000, {0, 0, 0, 0, 0, 0, 0, 0}), 0x145B, 127, 135},
        BitsRow{"StdUdsRequest", frame(0x7E0, {0x02, 0x10, 0x03, 0x55, 0x55, 0x55, 0x55, 0x55}),
                0x697C, 117, 135},
        BitsRow{"ExtUdsRequest",
                frame(0x18DAF110, {0x02, 0x10, 0x03, 0, 0, 0, 0, 0}, kCanFlagExtended), 0x2833, 144,
                160},
        // A remote frame carries its DLC but no data field.
        BitsRow{"StdRemote", frame(0x456, {}, kCanFlagRemote, 4), 0x1279, 47, 47 + 8},
        BitsRow{"ExtRemote", frame(0x1FFFFFFF, {}, kCanFlagExtended | kCanFlagRemote, 0), 0x6F4D,
                74, 67 + 13}),
    [](const auto& info) { return std::string(info.param.name); });

// The arbitration field decides bit by bit; the key must order frames the same way.
struct ArbRow {
    const char* name;
    CanFrame winner;
    CanFrame loser;
};
void PrintTo(const ArbRow& r, std::ostream* os) {
    *os << r.name;
}

class Arbitration : public ::testing::TestWithParam<ArbRow> {};

TEST_P(Arbitration, LowerFieldWins) {
    // The smaller key wins the bus. The comparison is strict, so two frames that share a key fail
    // the row.
    EXPECT_LT(canArbitrationKey(GetParam().winner), canArbitrationKey(GetParam().loser));
}

// Shifting by 18 puts an 11-bit number into the base part of a 29-bit identifier: 0x123 << 18 is
// 0x48C0000. Comparing bare identifiers would not do, since 0x48BFFFF has base 0x122 and must beat
// the standard 0x123.
INSTANTIATE_TEST_SUITE_P(
    Rules, Arbitration,
    ::testing::Values(
        ArbRow{"LowerStandardId", frame(0x100, {}), frame(0x101, {})},
        ArbRow{"DataBeatsRemoteSameId", frame(0x100, {}), frame(0x100, {}, kCanFlagRemote, 0)},
        // Same base identifier: the 11-bit frame's dominant RTR/IDE beats the 29-bit SRR/IDE.
        ArbRow{"StandardBeatsExtendedSameBase", frame(0x123, {}),
               frame(0x123u << 18, {}, kCanFlagExtended)},
        ArbRow{"StandardRemoteBeatsExtendedSameBase", frame(0x123, {}, kCanFlagRemote, 0),
               frame(0x123u << 18 | 0x3FFFF, {}, kCanFlagExtended)},
        // A lower base identifier wins whatever the format.
        ArbRow{"ExtendedLowerBaseBeatsStandard",
               frame(0x122u << 18 | 0x3FFFF, {}, kCanFlagExtended), frame(0x123, {})},
        ArbRow{"ExtendedLowerId", frame(0x18DA10F1, {}, kCanFlagExtended),
               frame(0x18DAF110, {}, kCanFlagExtended)},
        ArbRow{"ExtendedDataBeatsRemote", frame(0x18DAF110, {}, kCanFlagExtended),
               frame(0x18DAF110, {}, kCanFlagExtended | kCanFlagRemote, 0)}),
    [](const auto& info) { return std::string(info.param.name); });

constexpr uint32_t kRate = 500000;
constexpr uint64_t kMs = 1000000; // nanoseconds

// Takes completed frames until the schedule has none left at nowNs. It appends to `all` without
// clearing it, so a test can collect over several calls.
std::vector<uint32_t> drainIds(CCanBusSchedule& s, uint64_t nowNs,
                               std::vector<CCanBusSchedule::Completed>* all = nullptr) {
    std::vector<uint32_t> ids;
    CCanBusSchedule::Completed c;
    while (s.next(nowNs, c)) {
        ids.push_back(c.frame.id);
        if (all) all->push_back(c);
    }
    return ids;
}

TEST(Schedule, WaitingHeadsGoInArbitrationOrderEachSenderInItsOwnOrder) {
    CCanBusSchedule s(kRate, true);
    // 0x500 takes the idle bus; the rest arrive while it is on the bus.
    s.enqueue(1, 0, frame(0x500, {1}), 0);
    s.enqueue(2, 0, frame(0x300, {1}), 10);
    s.enqueue(1, 0, frame(0x050, {1}), 20); // behind 0x500 in sender 1's queue
    s.enqueue(3, 0, frame(0x100, {1}), 30);
    s.enqueue(3, 0, frame(0x000, {1}), 40); // behind 0x100
    s.enqueue(2, 0, frame(0x123u << 18, {1}, kCanFlagExtended), 50);
    EXPECT_EQ(drainIds(s, 0), std::vector<uint32_t>{});
    // Only the head of each sender's queue competes. After 0x500 the heads are 0x050, 0x300 and
    // 0x100, so 0x050 and then 0x100 go; that uncovers 0x000, which beats 0x300. The extended
    // frame has a lower base than 0x300 but goes last, being behind it in sender 2's queue.
    EXPECT_EQ(drainIds(s, 100 * kMs),
              (std::vector<uint32_t>{0x500, 0x050, 0x100, 0x000, 0x300, 0x123u << 18}));
    // UINT64_MAX means that nothing is on the bus or waiting.
    EXPECT_EQ(s.nextEventNs(), UINT64_MAX);
}

TEST(Schedule, PacedFramesFollowBackToBackEvenWhenTheOwnerIsLate) {
    CCanBusSchedule s(kRate, true);
    std::vector<CanFrame> sent;
    for (uint8_t i = 0; i < 5; ++i)
        sent.push_back(frame(0x200, {i, 0xAA, uint8_t(i * 7), 0, 0x55, 0xFF, 1, 2}));
    const uint64_t t0 = 1000 * kMs;
    for (const auto& f : sent)
        s.enqueue(7, 0, f, t0);

    // Nothing completes before the first frame's end; then the owner wakes far too late.
    CCanBusSchedule::Completed c;
    EXPECT_FALSE(s.next(t0, c));
    EXPECT_EQ(s.nextEventNs(), t0 + canFrameTimeNs(sent[0], kRate));
    std::vector<CCanBusSchedule::Completed> done;
    // Five frames of at most 135 bits need no more than 1.35 ms, so all are over by this one late
    // call.
    drainIds(s, t0 + 50 * kMs, &done);
    ASSERT_EQ(done.size(), sent.size());
    uint64_t end = t0;
    for (size_t i = 0; i < done.size(); ++i) {
        // Each start must equal the previous end, not the time of the call. The sum is kept in
        // nanoseconds and divided only for the timestamp.
        EXPECT_EQ(done[i].startNs, end) << i;
        end += canFrameTimeNs(sent[i], kRate);
        EXPECT_EQ(done[i].frame.timestampUs, end / 1000) << i;
        EXPECT_EQ(done[i].participant, 7u);
    }
}

TEST(Schedule, AFrameArrivingLaterStartsAtItsArrival) {
    CCanBusSchedule s(kRate, true);
    s.enqueue(1, 0, frame(0x10, {}), 0);
    std::vector<CCanBusSchedule::Completed> done;
    drainIds(s, 10 * kMs, &done);
    s.enqueue(2, 0, frame(0x20, {}), 20 * kMs);
    drainIds(s, 30 * kMs, &done);
    ASSERT_EQ(done.size(), 2u);
    // The first frame ended within 110 us, so the bus was idle; the start is the arrival at 20 ms,
    // not that end and not the call at 30 ms.
    EXPECT_EQ(done[1].startNs, 20 * kMs);
}

TEST(Schedule, UnpacedTakesNoTimeButOrdersFramesThatArrivedTogether) {
    CCanBusSchedule s(kRate, false);
    s.enqueue(1, 0, frame(0x300, {}), 5);
    s.enqueue(2, 0, frame(0x100, {}), 5);
    s.enqueue(3, 0, frame(0x050, {}), 9); // later: the bus is free again at 5
    std::vector<CCanBusSchedule::Completed> done;
    // The two frames that arrived at 5 are ordered by identifier. 0x050 would beat both, but at 9
    // it comes too late to compete with them.
    EXPECT_EQ(drainIds(s, 10, &done), (std::vector<uint32_t>{0x100, 0x300, 0x050}));
    EXPECT_EQ(done[0].startNs, 5u);
    EXPECT_EQ(done[2].startNs, 9u);
}

TEST(Schedule, ASenderLeavingMidFrameLetsTheFrameFinishAndDropsItsQueue) {
    CCanBusSchedule s(kRate, true);
    s.enqueue(1, 11, frame(0x100, {1, 2}), 0);
    s.enqueue(1, 12, frame(0x101, {3}), 0);
    s.enqueue(2, 21, frame(0x200, {4}), 0);
    CCanBusSchedule::Completed c;
    // This call puts the frame on the bus without completing it: 1000 ns is half a bit time at 500
    // kbit/s.
    EXPECT_FALSE(s.next(1000, c)); // 0x100 is on the bus now
    // The frame on the bus counts as pending along with the queued one.
    EXPECT_EQ(s.pending(1), 2u);
    s.removeParticipant(1);
    EXPECT_EQ(s.pending(1), 0u);
    std::vector<CCanBusSchedule::Completed> done;
    // 0x101 had not started, so it left with its sender; 0x100 still completes, marked senderGone.
    EXPECT_EQ(drainIds(s, 10 * kMs, &done), (std::vector<uint32_t>{0x100, 0x200}));
    EXPECT_TRUE(done[0].senderGone);
    EXPECT_FALSE(done[1].senderGone);
    EXPECT_EQ(done[1].tag, 21u);
}

TEST(Schedule, EqualIdentifiersGoFirstComeFirstServed) {
    CCanBusSchedule s(kRate, false);
    s.enqueue(2, 1, frame(0x7DF, {}), 0);
    s.enqueue(1, 2, frame(0x7DF, {}), 0);
    std::vector<CCanBusSchedule::Completed> done;
    drainIds(s, 1, &done);
    ASSERT_EQ(done.size(), 2u);
    // Tag 1 belongs to sender 2, which enqueued first. Identifier and arrival time are equal, so
    // the order of the enqueue calls decides, not the participant number.
    EXPECT_EQ(done[0].tag, 1u);
    EXPECT_EQ(done[1].tag, 2u);
}

} // namespace
} // namespace canbus
