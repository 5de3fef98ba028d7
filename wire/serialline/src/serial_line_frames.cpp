/*
 * Turns values into frames and a received byte stream back into frames. The encoders each return
 * complete frames ready to send, while FrameReader collects input of any size and yields whole
 * frames, which the decoders then check for type and exact payload size before touching their
 * outputs.
 */
#include "serialline/serial_line_frames.h"

#include <algorithm>

namespace serialline {
namespace {

void putU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

uint32_t getU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void putHeader(std::vector<uint8_t>& out, uint8_t type, size_t length) {
    out.push_back(type);
    out.push_back(uint8_t(length));
    out.push_back(uint8_t(length >> 8));
}

bool knownType(uint8_t t) {
    return t == kData || t == kLines || t == kRate || t == kAck;
}

} // namespace

std::vector<uint8_t> encodeData(const uint8_t* data, size_t length) {
    std::vector<uint8_t> out;
    // 4106 bytes become a frame of 4096 and one of 10; a length of 0 gives no frame at all.
    for (size_t done = 0; done < length;) {
        const size_t n = std::min(kMaxPayload, length - done);
        putHeader(out, kData, n);
        out.insert(out.end(), data + done, data + done + n);
        done += n;
    }
    return out;
}

std::vector<uint8_t> encodeLines(uint32_t seq, uint8_t lines) {
    std::vector<uint8_t> out;
    putHeader(out, kLines, 5);
    putU32(out, seq);
    out.push_back(lines);
    return out;
}

std::vector<uint8_t> encodeRate(uint32_t baud) {
    std::vector<uint8_t> out;
    putHeader(out, kRate, 4);
    putU32(out, baud);
    return out;
}

bool decodeRate(const Frame& f, uint32_t& baud) {
    if (f.type != kRate || f.payload.size() != 4) return false;
    baud = getU32(f.payload.data());
    return true;
}

uint64_t byteTimeUs(size_t count, uint32_t baud) {
    // Ten bits times a million microseconds gives the factor. The product is formed in 64 bits and
    // the division rounds down: 250 bytes at 115200 give 21701.
    return baud == 0 ? 0 : uint64_t(count) * 10000000u / baud;
}

std::vector<uint8_t> encodeAck(const Ack& ack) {
    std::vector<uint8_t> out;
    putHeader(out, kAck, 9);
    putU32(out, ack.lineSeq);
    putU32(out, ack.dataCount);
    out.push_back(ack.modem);
    return out;
}

bool decodeLines(const Frame& f, uint32_t& seq, uint8_t& lines) {
    if (f.type != kLines || f.payload.size() != 5) return false;
    seq = getU32(f.payload.data());
    lines = f.payload[4];
    return true;
}

bool decodeAck(const Frame& f, Ack& ack) {
    if (f.type != kAck || f.payload.size() != 9) return false;
    ack.lineSeq = getU32(f.payload.data());
    ack.dataCount = getU32(f.payload.data() + 4);
    ack.modem = f.payload[8];
    return true;
}

void FrameReader::feed(const uint8_t* data, size_t length) {
    if (bad_) return;
    // Consumed bytes are dropped only once all have been read, which avoids moving the rest after
    // each frame.
    if (start_ > 0 && start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    buffer_.insert(buffer_.end(), data, data + length);
}

bool FrameReader::next(Frame& out) {
    // start_ never passes the end of the buffer, so the unsigned subtraction cannot wrap.
    if (bad_ || buffer_.size() - start_ < kHeaderSize) return false;
    const uint8_t* h = buffer_.data() + start_;
    const size_t length = size_t(h[1]) | size_t(h[2]) << 8;
    // Judged from the header alone, before any payload has arrived.
    if (!knownType(h[0]) || length > kMaxPayload) {
        bad_ = true;
        return false;
    }
    // start_ has not moved, so the same header is read again after the next feed.
    if (buffer_.size() - start_ < kHeaderSize + length) return false;
    out.type = h[0];
    out.payload.assign(h + kHeaderSize, h + kHeaderSize + length);
    start_ += kHeaderSize + length;
    return true;
}

} // namespace serialline
