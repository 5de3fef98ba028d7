/*
 * Walks the blocks of a GIF held in memory and cuts single frames out of it. Open checks the
 * header and keeps a pointer to the caller's bytes, which must therefore outlive their use here.
 * Classify names the block at a position and BlockLength measures it; skipBlock advances the
 * shared position_ by that length, and both CountFrames and NextFrame move through it. A span
 * filled by NextFrame can be passed to CutFrame, which builds a GIF of its own from it.
 */
#include "guictl/gif_blocks.h"

#include <cstring>

namespace gui {
namespace {

// Low byte first: 0x40 0x01 gives 320.
uint16_t le16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}

// Bytes of a colour table whose packed size field is n: 3 × 2^(n+1).
size_t tableBytes(uint8_t packed) {
    // The low three bits hold n: 7 gives 3 << 8 = 768 bytes, or 256 colours.
    return size_t(3) << ((packed & 0x07) + 1);
}

// The fixed part of each block, which must lie inside the data before any of it is read.
size_t fixedPart(GifBlock kind) {
    // For application, comment, plain text and image blocks a chain of data sub-blocks follows
    // these bytes. The graphic control's 8 already include its terminator. The 0 for an unknown
    // block makes BlockLength fail.
    switch (kind) {
    case GifBlock::Application:
        return 14;
    case GifBlock::Comment:
        return 2;
    case GifBlock::GraphicControl:
        return 8;
    case GifBlock::PlainText:
        return 15;
    case GifBlock::Image:
        return 11; // descriptor and the code size byte; a local table follows when flagged
    case GifBlock::Trailer:
        return 1;
    case GifBlock::Unknown:
        break;
    }
    return 0;
}

} // namespace

bool MmiGifBlocks::Open(const uint8_t* data, size_t size) {
    // Cleared before the checks, so a failed Open leaves no earlier image behind.
    data_ = nullptr;
    size_ = 0;
    tableSize_ = 0;
    screenWidth_ = screenHeight_ = 0;
    if (!data || size < kScreenEnd || std::memcmp(data, "GIF", 3) != 0) return false;
    const size_t table = (data[10] & 0x80) ? tableBytes(data[10]) : 0;
    if (size < kScreenEnd + table) return false;
    data_ = data;
    size_ = size;
    tableSize_ = table;
    screenWidth_ = le16(data + 6);
    screenHeight_ = le16(data + 8);
    Rewind();
    return true;
}

bool MmiGifBlocks::Background(uint8_t rgb[3]) const {
    if (!data_ || tableSize_ == 0) return false;
    // The colour index may point past the table: with 4 colours, index 3 ends exactly at byte 12
    // of the table, while index 4 is refused and rgb stays untouched.
    const size_t at = kScreenEnd + size_t(data_[11]) * 3;
    if (at + 3 > kScreenEnd + tableSize_) return false;
    std::memcpy(rgb, data_ + at, 3);
    return true;
}

GifBlock MmiGifBlocks::Classify(size_t position) const {
    if (!data_ || position >= size_) return GifBlock::Unknown;
    const uint8_t first = data_[position];
    if (first == 0x2C) return GifBlock::Image;
    if (first == 0x3B) return GifBlock::Trailer;
    if (first != 0x21 || position + 1 >= size_) return GifBlock::Unknown;
    switch (data_[position + 1]) {
    case 0xFF:
        return GifBlock::Application;
    case 0xFE:
        return GifBlock::Comment;
    case 0xF9:
        return GifBlock::GraphicControl;
    case 0x01:
        return GifBlock::PlainText;
    default:
        return GifBlock::Unknown;
    }
}

// Counts the length bytes, their data and the closing zero: 03 a b c 00 gives 5. Even an empty
// chain has length 1, so 0 is free to mean a broken one.
size_t MmiGifBlocks::chainLength(size_t start) const {
    size_t length = 0;
    for (;;) {
        if (start + length >= size_) return 0; // the terminator is missing
        const uint8_t n = data_[start + length];
        length += 1 + size_t(n);
        if (n == 0) break;
    }
    return start + length <= size_ ? length : 0;
}

size_t MmiGifBlocks::BlockLength(size_t position) const {
    const GifBlock kind = Classify(position);
    size_t fixed = fixedPart(kind);
    if (fixed == 0 || position + fixed > size_) return 0;
    // The local table lies between the 10-byte descriptor and the code size byte, yet adding its
    // size to the total still gives the chain's start: with 4 colours, 11 + 12 = 23.
    if (kind == GifBlock::Image && (data_[position + 9] & 0x80))
        fixed += tableBytes(data_[position + 9]);
    if (kind == GifBlock::GraphicControl || kind == GifBlock::Trailer) return fixed;
    if (position + fixed > size_) return 0;
    const size_t chain = chainLength(position + fixed);
    return chain == 0 ? 0 : fixed + chain;
}

bool MmiGifBlocks::skipBlock() {
    const size_t length = BlockLength(position_);
    if (length < 1 || position_ + length > size_) return false;
    position_ += length;
    return true;
}

bool MmiGifBlocks::skipFrame() {
    for (;;) {
        switch (Classify(position_)) {
        case GifBlock::Unknown:
        case GifBlock::Trailer:
            return false;
        case GifBlock::Image:
        case GifBlock::PlainText:
            return skipBlock();
        case GifBlock::GraphicControl:
            if (!skipBlock()) return false;
            // The control block belongs to the next image or plain text, so other extensions in
            // between are passed over and the whole run counts as one frame.
            for (;;) {
                const GifBlock next = Classify(position_);
                if (next == GifBlock::Unknown || next == GifBlock::Trailer) return false;
                if (next == GifBlock::Image || next == GifBlock::PlainText) return skipBlock();
                if (!skipBlock()) return false;
            }
        default:
            if (!skipBlock()) return false;
        }
    }
}

int32_t MmiGifBlocks::CountFrames() {
    if (!data_) return 0;
    // Counting uses the same position as NextFrame, so a walk in progress starts again from the
    // first block afterwards.
    Rewind();
    int32_t frames = 0;
    while (skipFrame())
        ++frames;
    Rewind();
    return frames;
}

bool MmiGifBlocks::NextFrame(GifFrameSpan& frame) {
    if (!data_) return false;
    GifBlock kind;
    for (;;) {
        kind = Classify(position_);
        if (kind == GifBlock::Unknown || kind == GifBlock::Trailer) return false;
        if (kind == GifBlock::GraphicControl || kind == GifBlock::Image ||
            kind == GifBlock::PlainText)
            break;
        if (!skipBlock()) return false;
    }
    GifFrameSpan f;
    f.start = position_;
    if (kind == GifBlock::GraphicControl) {
        // Proves that all 8 bytes are present before the fields are read.
        if (BlockLength(position_) == 0) return false;
        const uint8_t* gce = data_ + position_;
        // Disposal sits in bits 2 to 4: a packed byte of 0x09 gives 2. The delay that follows is
        // in hundredths of a second.
        f.disposal = (gce[3] >> 2) & 0x07;
        f.delay = le16(gce + 4);
        for (;;) {
            if (!skipBlock()) return false;
            kind = Classify(position_);
            if (kind == GifBlock::Unknown || kind == GifBlock::Trailer) return false;
            if (kind == GifBlock::Image || kind == GifBlock::PlainText) break;
        }
    }
    f.image = position_;
    if (kind == GifBlock::Image && position_ + 10 <= size_) {
        const uint8_t* d = data_ + position_;
        f.left = le16(d + 1);
        f.top = le16(d + 3);
        f.width = le16(d + 5);
        f.height = le16(d + 7);
    }
    // The caller's frame is written after this succeeds, so a cut-off image leaves it unchanged.
    if (!skipBlock()) return false;
    f.end = position_;
    frame = f;
    return true;
}

std::vector<uint8_t> MmiGifBlocks::CutFrame(const GifFrameSpan& frame) const {
    std::vector<uint8_t> out;
    if (!data_ || frame.start > frame.end || frame.end > size_) return out;
    // The header and global colour table go in front, since a frame without a local table takes
    // its colours from there; the trailer byte closes the file.
    const size_t head = kScreenEnd + tableSize_;
    out.reserve(head + (frame.end - frame.start) + 1);
    out.insert(out.end(), data_, data_ + head);
    out.insert(out.end(), data_ + frame.start, data_ + frame.end);
    out.push_back(0x3B);
    return out;
}

} // namespace gui
