/*
 * Checks the frame format byte by byte and then the way back through FrameReader and the decoders.
 * Expected frames are written out literally, so a change that altered encoder and decoder alike
 * would still be noticed.
 */
#include "serialline/serial_line_frames.h"

#include <gtest/gtest.h>

namespace {

using namespace serialline;

TEST(SerialLineFrames, BytesAreAsWrittenAndSurviveByteWiseFeeding) {
    const std::vector<uint8_t> lines = encodeLines(0x01020304, kDtr | kRts);
    // The sequence number comes out lowest byte first, and the last byte 3 is kDtr and kRts
    // together.
    EXPECT_EQ(lines, (std::vector<uint8_t>{'L', 5, 0, 4, 3, 2, 1, 3}));
    const std::vector<uint8_t> ack = encodeAck({7, 0x100, kRing});
    EXPECT_EQ(ack, (std::vector<uint8_t>{'A', 9, 0, 7, 0, 0, 0, 0, 1, 0, 0, 4}));
    const uint8_t data[] = {0, 0xFF};
    std::vector<uint8_t> stream = encodeData(data, 2);
    EXPECT_EQ(stream, (std::vector<uint8_t>{'D', 2, 0, 0, 0xFF}));
    stream.insert(stream.end(), lines.begin(), lines.end());
    stream.insert(stream.end(), ack.begin(), ack.end());

    FrameReader r;
    std::vector<Frame> got;
    Frame f;
    // With one byte per feed, each header and payload is incomplete at some point, and next must
    // return false until its last byte is in.
    for (uint8_t b : stream) {
        r.feed(&b, 1);
        while (r.next(f))
            got.push_back(f);
    }
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].payload, (std::vector<uint8_t>{0, 0xFF}));
    uint32_t seq = 0;
    uint8_t l = 0;
    ASSERT_TRUE(decodeLines(got[1], seq, l));
    EXPECT_EQ(seq, 0x01020304u);
    EXPECT_EQ(l, kDtr | kRts);
    Ack a;
    ASSERT_TRUE(decodeAck(got[2], a));
    EXPECT_EQ(a.dataCount, 0x100u);
    // A lines frame offered to the wrong decoder is refused by its type.
    EXPECT_FALSE(decodeAck(got[1], a));
}

TEST(SerialLineFrames, RateAndBreakFrames) {
    // 115200 is 0x0001C200, hence 00 C2 01 00.
    EXPECT_EQ(encodeRate(115200), (std::vector<uint8_t>{'R', 4, 0, 0x00, 0xC2, 0x01, 0x00}));
    EXPECT_EQ(encodeLines(1, kRts | kBreak), (std::vector<uint8_t>{'L', 5, 0, 1, 0, 0, 0, 6}));
    const std::vector<uint8_t> stream = encodeRate(38400);
    FrameReader r;
    r.feed(stream.data(), stream.size());
    Frame f;
    ASSERT_TRUE(r.next(f));
    uint32_t baud = 0;
    ASSERT_TRUE(decodeRate(f, baud));
    EXPECT_EQ(baud, 38400u);
    Ack a;
    EXPECT_FALSE(decodeAck(f, a));
    f.payload.pop_back(); // a rate frame of the wrong size is no rate
    EXPECT_FALSE(decodeRate(f, baud));
    // Ten bits a byte: 250 bytes at 115200 take 21.7 ms; unpaced nothing.
    EXPECT_EQ(byteTimeUs(250, 115200), 21701u);
    // 10000000 / 38400 is 260.4, rounded down.
    EXPECT_EQ(byteTimeUs(1, 38400), 260u);
    EXPECT_EQ(byteTimeUs(250, 0), 0u);
}

TEST(SerialLineFrames, LongDataIsSplitAndBadStreamsStayBad) {
    std::vector<uint8_t> big(kMaxPayload + 10, 0x55);
    const std::vector<uint8_t> stream = encodeData(big.data(), big.size());
    // The 4106 bytes need two frames, so two headers are added.
    EXPECT_EQ(stream.size(), big.size() + 2 * kHeaderSize);

    FrameReader r;
    const uint8_t unknown[] = {'X', 0, 0};
    r.feed(unknown, 3);
    Frame f;
    EXPECT_FALSE(r.next(f));
    EXPECT_TRUE(r.bad());
    FrameReader tooLong;
    // The length field says 65535, above kMaxPayload, so the three header bytes are enough to
    // reject the stream.
    const uint8_t header[] = {'D', 0xFF, 0xFF};
    tooLong.feed(header, 3);
    EXPECT_FALSE(tooLong.next(f));
    EXPECT_TRUE(tooLong.bad());
}

} // namespace
