// The GIF block walker and frame cutter on literal bytes.
#include "guictl/gif_blocks.h"

#include <gtest/gtest.h>

#include "qt_printers.h"
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using gui::GifBlock;
using gui::GifFrameSpan;
using gui::MmiGifBlocks;

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Header and screen of a 2 x 1 picture with a global table of two colours (red, blue), then
// the table.
const Bytes kHead = {'G', 'I', 'F', '8', '9', 'a', 2, 0, 1, 0, 0x80, 0, 0, 0xFF, 0, 0, 0, 0, 0xFF};
// A graphic control extension: disposal 2, delay 0x0032 (50), no transparency.
const Bytes kControl = {0x21, 0xF9, 4, 2 << 2, 0x32, 0x00, 0, 0};
// 1 x 1 images at (0, 0) and (1, 0), their one pixel colour 0 and colour 1.
const Bytes kImage0 = {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0};
const Bytes kImage1 = {0x2C, 1, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4C, 0x01, 0};
const Bytes kComment = {0x21, 0xFE, 3, 'a', 'b', 'c', 0};
const Bytes kApplication = {0x21, 0xFF, 11,  'N', 'E', 'T', 'S', 'C', 'A', 'P',
                            'E',  '2',  '.', '0', 3,   1,   0,   0,   0};
const Bytes kTrailer = {0x3B};

TEST(GifBlocks, OpenNeedsTheScreenAndTheFlaggedTable) {
    MmiGifBlocks blocks;
    const Bytes full = cat({kHead, kImage0, kTrailer});
    EXPECT_TRUE(blocks.Open(full.data(), full.size()));
    EXPECT_EQ(blocks.ScreenWidth(), 2);
    EXPECT_EQ(blocks.ScreenHeight(), 1);
    EXPECT_EQ(blocks.TableSize(), 6u);
    uint8_t rgb[3];
    ASSERT_TRUE(blocks.Background(rgb));
    EXPECT_EQ(rgb[0], 0xFF);
    EXPECT_EQ(rgb[2], 0);

    // 13 bytes whose packed byte flags a table: too short.
    EXPECT_FALSE(blocks.Open(kHead.data(), 13));
    EXPECT_FALSE(blocks.Open(kHead.data(), 18));
    EXPECT_TRUE(blocks.Open(kHead.data(), 19));
    EXPECT_FALSE(blocks.Open(kHead.data(), 12));
    EXPECT_FALSE(blocks.Open(nullptr, 40));
    // Any version after the signature.
    Bytes version = full;
    version[3] = '0';
    version[4] = '0';
    EXPECT_TRUE(blocks.Open(version.data(), version.size()));
    version[0] = 'g';
    EXPECT_FALSE(blocks.Open(version.data(), version.size()));

    // No table: the background stays unset; an index past a short table too.
    Bytes plain = {'G', 'I', 'F', '8', '7', 'a', 1, 0, 1, 0, 0x00, 0, 0};
    ASSERT_TRUE(blocks.Open(plain.data(), plain.size()));
    EXPECT_EQ(blocks.TableSize(), 0u);
    EXPECT_FALSE(blocks.Background(rgb));
    Bytes farIndex = kHead;
    farIndex[11] = 9;
    ASSERT_TRUE(blocks.Open(farIndex.data(), farIndex.size()));
    EXPECT_FALSE(blocks.Background(rgb));
}

struct LengthRow {
    const char* name;
    Bytes block;
    GifBlock kind;
    size_t length; // 0: not steppable
};

class BlockLengths : public ::testing::TestWithParam<LengthRow> {};

TEST_P(BlockLengths, FollowTheFixedPartAndTheChain) {
    const LengthRow& r = GetParam();
    const Bytes data = cat({kHead, r.block});
    MmiGifBlocks blocks;
    ASSERT_TRUE(blocks.Open(data.data(), data.size()));
    EXPECT_EQ(blocks.Classify(kHead.size()), r.kind) << r.name;
    EXPECT_EQ(blocks.BlockLength(kHead.size()), r.length) << r.name;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, BlockLengths,
    ::testing::Values(
        LengthRow{"image", kImage0, GifBlock::Image, 15},
        LengthRow{"control", kControl, GifBlock::GraphicControl, 8},
        LengthRow{"comment", kComment, GifBlock::Comment, 7},
        LengthRow{"application", kApplication, GifBlock::Application, 19},
        LengthRow{"plain text",
                  {0x21, 0x01, 12, 0, 0, 0, 0, 2, 0, 1, 0, 1, 1, 0, 1, 2, 'h', 'i', 0},
                  GifBlock::PlainText,
                  19},
        LengthRow{"trailer", kTrailer, GifBlock::Trailer, 1},
        // A local table of 3 x 2^(1+1) bytes after the descriptor.
        LengthRow{"local table",
                  {0x2C, 0, 0, 0, 0, 1,  0,  1,  0, 0x81, 1,    2,    3, 4,
                   5,    6, 7, 8, 9, 10, 11, 12, 2, 2,    0x44, 0x01, 0},
                  GifBlock::Image,
                  27},
        LengthRow{"unknown label", {0x21, 0x02, 0}, GifBlock::Unknown, 0},
        LengthRow{"unknown byte", {0x00}, GifBlock::Unknown, 0},
        LengthRow{"lone extension byte", {0x21}, GifBlock::Unknown, 0},
        // Cut off: the fixed part, the local table, a chain's data, a chain's terminator.
        LengthRow{"descriptor cut", {0x2C, 0, 0, 0, 0, 1}, GifBlock::Image, 0},
        LengthRow{
            "local table cut", {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x81, 1, 2}, GifBlock::Image, 0},
        LengthRow{"control cut", {0x21, 0xF9, 4, 0}, GifBlock::GraphicControl, 0},
        LengthRow{"chain data cut", {0x21, 0xFE, 9, 'a'}, GifBlock::Comment, 0},
        LengthRow{"terminator missing", {0x21, 0xFE, 1, 'a'}, GifBlock::Comment, 0}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& c : n)
            if (c == ' ') c = '_';
        return n;
    });

TEST(GifBlocks, FramesAreCountedAndCutWithTheirControl) {
    const Bytes data = cat({kHead, kApplication, kControl, kComment, kImage0, kImage1, kTrailer});
    MmiGifBlocks blocks;
    ASSERT_TRUE(blocks.Open(data.data(), data.size()));
    EXPECT_EQ(blocks.CountFrames(), 2);

    GifFrameSpan first, second, none;
    ASSERT_TRUE(blocks.NextFrame(first));
    EXPECT_EQ(first.delay, 50u);
    EXPECT_EQ(first.disposal, 2);
    EXPECT_EQ(first.width, 1);
    EXPECT_EQ(first.left, 0);
    EXPECT_EQ(first.image, kHead.size() + kApplication.size() + kControl.size() + kComment.size());
    // Header, screen and table, the control with what follows it up to the image's end, a
    // trailer: the comment between control and image belongs to the frame.
    EXPECT_EQ(blocks.CutFrame(first), cat({kHead, kControl, kComment, kImage0, kTrailer}));

    ASSERT_TRUE(blocks.NextFrame(second));
    EXPECT_EQ(second.delay, GifFrameSpan::kNoDelay);
    EXPECT_EQ(second.disposal, 0);
    EXPECT_EQ(second.left, 1);
    EXPECT_EQ(blocks.CutFrame(second), cat({kHead, kImage1, kTrailer}));
    EXPECT_FALSE(blocks.NextFrame(none));
    blocks.Rewind();
    ASSERT_TRUE(blocks.NextFrame(none));
    EXPECT_EQ(none.start, first.start);
}

TEST(GifBlocks, TheWalkEndsWhereTheDataDoesOrAnUnknownBlockStands) {
    const Bytes full = cat({kHead, kImage0, kControl, kImage1, kTrailer});
    MmiGifBlocks blocks;
    // Every cut of the data: no more frames than the whole has, never past the end.
    for (size_t n = kHead.size(); n <= full.size(); ++n) {
        ASSERT_TRUE(blocks.Open(full.data(), n));
        const int32_t frames = blocks.CountFrames();
        EXPECT_EQ(frames, n >= kHead.size() + kImage0.size() + kControl.size() + kImage1.size()
                              ? 2
                              : (n >= kHead.size() + kImage0.size() ? 1 : 0))
            << n;
        GifFrameSpan f;
        int32_t cut = 0;
        while (blocks.NextFrame(f)) {
            EXPECT_LE(f.end, n);
            ++cut;
        }
        EXPECT_EQ(cut, frames) << n;
    }
    // A control extension followed by the trailer is no frame; an unknown block ends the walk.
    const Bytes orphan = cat({kHead, kImage0, kControl, kTrailer});
    ASSERT_TRUE(blocks.Open(orphan.data(), orphan.size()));
    EXPECT_EQ(blocks.CountFrames(), 1);
    const Bytes unknown = cat({kHead, kImage0, {0x21, 0x02, 0}, kImage1, kTrailer});
    ASSERT_TRUE(blocks.Open(unknown.data(), unknown.size()));
    EXPECT_EQ(blocks.CountFrames(), 1);
}

} // namespace
