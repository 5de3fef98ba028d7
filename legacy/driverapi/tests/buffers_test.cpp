// The byte ring and the linear buffer.
#include "legacydrv/tl_ring_buf.h"

#include <gtest/gtest.h>
#include <numeric>
#include <vector>

namespace legacytest {
namespace {

// Counts up from first, so that a lost or misplaced byte shows: bytes(6, 7) is 7 to 12.
std::vector<uint8_t> bytes(size_t n, uint8_t first = 1) {
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), first);
    return v;
}

// A ring and a linear buffer, freed whatever the test does.
class Buffers : public ::testing::Test {
  protected:
    // Frees all three records, also those a test never set up, so the free functions must accept a
    // record that is still all zero.
    void TearDown() override {
        RingBufFree(&ring_);
        RingBufFree(&other_);
        LinBufFree(&linear_);
    }
    RingBuf ring_{};
    RingBuf other_{};
    LinBuf linear_{};
};

// A ring of size 10 holds 9 bytes, since a full ring would otherwise look like an empty one. Of
// the 12 bytes offered 9 go in, and the next write gets 0.
TEST_F(Buffers, RingKeepsOneByteFreeAndWrapsInTwoPieces) {
    RingBufInit(&ring_, 10);
    const auto in = bytes(12);
    EXPECT_EQ(RingBufWrite(&ring_, in.data(), 12), 9);
    EXPECT_EQ(RingBufCount(&ring_), 9);
    EXPECT_EQ(RingBufRoom(&ring_), 0);
    EXPECT_EQ(RingBufWrite(&ring_, in.data(), 1), 0);

    std::vector<uint8_t> out(12, 0);
    EXPECT_EQ(RingBufRead(&ring_, 6, out.data(), 0), 6);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 6), bytes(6));
    // Across the end of the buffer.
    EXPECT_EQ(RingBufWrite(&ring_, in.data() + 9, 3), 3);
    // Held are 7, 8 and 9 from the first write and 10, 11 and 12 from the second, which put one
    // byte in the last place and two at the start. A read for 12 gives these 6 in order.
    EXPECT_EQ(RingBufRead(&ring_, 12, out.data(), 0), 6);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 6), bytes(6, 7));
    EXPECT_EQ(RingBufCount(&ring_), 0);
}

// Both peeks ask for 8, get the 5 held and start at the same byte. The count stays 5.
TEST_F(Buffers, PeekLeavesTheBytesForTheNextRead) {
    RingBufInit(&ring_, 16);
    const auto in = bytes(5);
    RingBufWrite(&ring_, in.data(), 5);
    uint8_t a[8] = {}, b[8] = {};
    EXPECT_EQ(RingBufRead(&ring_, 8, a, kRingBufPeek), 5);
    EXPECT_EQ(RingBufRead(&ring_, 8, b, kRingBufPeek), 5);
    EXPECT_EQ(std::vector<uint8_t>(a, a + 5), in);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 5), in);
    EXPECT_EQ(RingBufCount(&ring_), 5);
}

TEST_F(Buffers, SkipBeyondTheBytesHeldEmptiesTheRing) {
    RingBufInit(&ring_, 16);
    const auto in = bytes(5);
    RingBufWrite(&ring_, in.data(), 5);
    RingBufSkip(&ring_, 2);
    EXPECT_EQ(RingBufCount(&ring_), 3);
    // With 3 bytes held, a skip of 100 drops 3 and does not carry the read position past the write
    // position. The room is then 16 - 1 = 15.
    RingBufSkip(&ring_, 100);
    EXPECT_EQ(RingBufCount(&ring_), 0);
    EXPECT_EQ(RingBufRoom(&ring_), 15);
    // The next bytes follow on.
    RingBufWrite(&ring_, in.data(), 2);
    uint8_t out[2];
    EXPECT_EQ(RingBufRead(&ring_, 2, out, 0), 2);
    // The new first byte, not the skipped 3, 4 or 5 of the earlier write.
    EXPECT_EQ(out[0], 1);
}

// The amount moved is the least of the request, the bytes held and the room: of 100, 7 and 5 it is
// 5, which leaves 2 in the source.
TEST_F(Buffers, TransferMovesWhatTheSourceHoldsAndTheDestinationTakes) {
    RingBufInit(&ring_, 8);
    RingBufInit(&other_, 6);
    const auto in = bytes(7);
    // Both rings wrap during the transfer.
    uint8_t scratch[8];
    // Writing and reading 5 bytes first moves the source's positions to 5, so that the next 7 take
    // the last 3 places and 4 at the start. The destination begins at 3 in the same way.
    RingBufWrite(&ring_, in.data(), 5);
    RingBufRead(&ring_, 5, scratch, 0);
    RingBufWrite(&ring_, in.data(), 7);
    RingBufWrite(&other_, in.data(), 3);
    RingBufRead(&other_, 3, scratch, 0);
    EXPECT_EQ(RingBufTransfer(&ring_, &other_, 100), 5);
    EXPECT_EQ(RingBufCount(&ring_), 2);
    uint8_t out[8] = {};
    EXPECT_EQ(RingBufRead(&other_, 8, out, 0), 5);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 5), bytes(5));
    EXPECT_EQ(RingBufTransfer(&ring_, &other_, 1), 1);
    // One byte is still held, yet a transfer of a ring to itself moves nothing.
    EXPECT_EQ(RingBufTransfer(&ring_, &ring_, 1), 0);
}

TEST_F(Buffers, BlockReadTakesOnlyAWholeBlockAndDropsWhatTheLinearBufferCannotHold) {
    RingBufInit(&ring_, 100);
    LinBufCreate(&linear_);
    const auto in = bytes(60);
    RingBufWrite(&ring_, in.data(), 7);
    // A block of 8 is not there with 7 bytes held, so neither buffer changes.
    EXPECT_EQ(RingBufReadBlock(&ring_, &linear_, 8), 0);
    EXPECT_EQ(RingBufCount(&ring_), 7);
    EXPECT_EQ(linear_.fill, 0);

    RingBufClear(&ring_);
    RingBufWrite(&ring_, in.data(), 60);
    // The result counts what left the ring, not what was kept: 60 are taken, the linear buffer
    // stores 50 and the last 10 are lost.
    EXPECT_EQ(RingBufReadBlock(&ring_, &linear_, 60), 60);
    EXPECT_EQ(RingBufCount(&ring_), 0);
    EXPECT_EQ(linear_.fill, 50);
    uint8_t out[50];
    EXPECT_EQ(LinBufRead(&linear_, out, 0, 50), 50);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 50), bytes(50));
}

TEST_F(Buffers, LinearReadCopiesAtMostMaxReportsTheFillAndEmpties) {
    LinBufCreate(&linear_);
    EXPECT_EQ(linear_.capacity, kLinBufCapacity);
    const auto in = bytes(60);
    EXPECT_EQ(LinBufWrite(&linear_, in.data(), 20), 20);
    uint8_t out[50] = {};
    // The result is the fill from the offset on, not the bytes copied: 20 are reported, 8 copied,
    // and the other 12 are gone with the emptying.
    EXPECT_EQ(LinBufRead(&linear_, out, 0, 8), 20);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8), bytes(8));
    EXPECT_EQ(out[8], 0);
    EXPECT_EQ(linear_.fill, 0);
    EXPECT_EQ(LinBufRead(&linear_, out, 0, 8), 0);

    // An offset inside the fill, and one beyond it, which copies nothing and keeps the bytes.
    LinBufWrite(&linear_, in.data(), 20);
    // From offset 5 of 20 bytes 15 remain, the first of them with the value 6.
    EXPECT_EQ(LinBufRead(&linear_, out, 5, 50), 15);
    EXPECT_EQ(out[0], 6);
    LinBufWrite(&linear_, in.data(), 20);
    // A marker that would be overwritten if the read beyond the fill copied anything.
    out[0] = 0xAA;
    EXPECT_EQ(LinBufRead(&linear_, out, 30, 50), 0);
    EXPECT_EQ(out[0], 0xAA);
    EXPECT_EQ(linear_.fill, 20);

    // Writes stop at the capacity.
    EXPECT_EQ(LinBufWrite(&linear_, in.data(), 60), 30);
    EXPECT_EQ(linear_.fill, 50);
    // The position just behind the 50 bytes is still given, as an end pointer; one further gives
    // null.
    EXPECT_EQ(LinBufAt(&linear_, 50), linear_.data + 50);
    EXPECT_EQ(LinBufAt(&linear_, 51), nullptr);
    LinBufReset(&linear_);
    EXPECT_EQ(linear_.fill, 0);
}

// Covers null records and records without data, which must give 0 and not fault.
TEST_F(Buffers, BuffersWithoutDataOrRecordsRefuseEverything) {
    uint8_t b[4] = {1, 2, 3, 4};
    EXPECT_EQ(RingBufWrite(&ring_, b, 4), 0);
    EXPECT_EQ(RingBufRead(&ring_, 4, b, 0), 0);
    EXPECT_EQ(RingBufCount(nullptr), 0);
    EXPECT_EQ(RingBufWrite(nullptr, b, 4), 0);
    RingBufSkip(nullptr, 1);
    EXPECT_EQ(RingBufReadBlock(&ring_, nullptr, 0), 0);
    EXPECT_EQ(LinBufWrite(&linear_, b, 4), 0);
    EXPECT_EQ(LinBufRead(&linear_, b, 0, 4), 0);
    EXPECT_EQ(LinBufRead(nullptr, b, 0, 4), 0);
    // Indices that do not fit the ring (an owner's mistake) read and write nothing.
    RingBufInit(&ring_, 8);
    ring_.write = 9;
    EXPECT_EQ(RingBufCount(&ring_), 0);
    EXPECT_EQ(RingBufWrite(&ring_, b, 4), 0);
    RingBufInit(&ring_, 0);
    // A size of 0 becomes 1, and as one byte stays free such a ring holds nothing.
    EXPECT_EQ(ring_.size, 1);
    EXPECT_EQ(RingBufWrite(&ring_, b, 4), 0);
}

} // namespace
} // namespace legacytest
