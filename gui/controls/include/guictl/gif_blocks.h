// The block structure of GIF data as the animated picture reads it: the header and logical
// screen, then blocks classified by their first bytes and stepped over by their lengths, and
// each frame cut out into a small GIF of its own (header, screen and global colour table, the
// frame's blocks, a trailer) that a single-image decoder understands. Decodes no pixels.
// Every length is checked against the data: a block whose fixed part or chain passes the end
// ends the walk.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace gui {

enum class GifBlock {
    Application,    // 0x21 0xFF
    Comment,        // 0x21 0xFE
    GraphicControl, // 0x21 0xF9
    PlainText,      // 0x21 0x01
    Image,          // 0x2C
    Trailer,        // 0x3B
    Unknown         // anything else, or a block cut off by the end of the data
};

// One frame found by the extraction pass.
struct GifFrameSpan {
    size_t start = 0;          // the graphic control extension, or the image when there is none
    size_t image = 0;          // the image (or plain-text) block
    size_t end = 0;            // just past it
    uint32_t delay = kNoDelay; // hundredths of a second
    int32_t disposal = 0;      // 0..7
    int32_t left = 0, top = 0, width = 0, height = 0;
    static constexpr uint32_t kNoDelay = 0xFFFFFFFFu; // the frame has no graphic control extension
};

class MmiGifBlocks {
  public:
    static constexpr size_t kScreenEnd = 13; // header and logical screen descriptor

    // False for data that does not begin with "GIF" (any version) or is shorter than the
    // header, the screen descriptor and the global colour table it flags.
    bool Open(const uint8_t* data, size_t size);

    int32_t ScreenWidth() const { return screenWidth_; }
    int32_t ScreenHeight() const { return screenHeight_; }
    size_t TableSize() const { return tableSize_; } // 0 without a global colour table
    // The table's entry at the background index; false without one (or an index past it).
    bool Background(uint8_t rgb[3]) const;

    // The counting pass from the first block: the number of frames before the walk ends.
    int32_t CountFrames();
    // The extraction pass: the next frame, false when there is none.
    bool NextFrame(GifFrameSpan& frame);
    void Rewind() { position_ = kScreenEnd + tableSize_; }
    // The frame as a GIF of its own.
    std::vector<uint8_t> CutFrame(const GifFrameSpan& frame) const;

    GifBlock Classify(size_t position) const;
    // The block's length in bytes; 0 when it passes the end of the data or is not a block.
    size_t BlockLength(size_t position) const;

  private:
    bool skipBlock();
    bool skipFrame();
    size_t chainLength(size_t start) const;

    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t position_ = 0;
    size_t tableSize_ = 0;
    int32_t screenWidth_ = 0, screenHeight_ = 0;
};

} // namespace gui
