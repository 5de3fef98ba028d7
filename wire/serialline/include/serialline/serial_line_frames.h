// A serial cable over a stream socket. Each frame is a type byte, a 16-bit little-endian
// payload length and the payload:
//   'D' data bytes, either way;
//   'L' the PC's output lines: 32-bit sequence number, line byte (kDtr, kRts, kBreak);
//   'R' the PC's rate: 32-bit baud, sent on every configure; the far end then paces data at
//       it (ten bits a byte) unless it was started unpaced;
//   'A' the far end's acknowledgement, sent after it has handled each 'L' or 'D' frame and
//       the answers it causes: the last line sequence seen, the data bytes taken so far (both
//       32-bit) and its modem lines (kCts, kDsr, kRing, kRlsd).
// The PC waits for the acknowledgement of everything it sent before it reads modem lines or
// counts waiting bytes, so the model behaves like a wire without transit time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace serialline {

enum FrameType : uint8_t { kData = 'D', kLines = 'L', kRate = 'R', kAck = 'A' };

// Output lines of the PC.
constexpr uint8_t kDtr = 0x01, kRts = 0x02, kBreak = 0x04;
// Modem lines of the far end.
constexpr uint8_t kCts = 0x01, kDsr = 0x02, kRing = 0x04, kRlsd = 0x08;

constexpr size_t kHeaderSize = 3;
constexpr size_t kMaxPayload = 4096;

struct Frame {
    uint8_t type = 0;
    std::vector<uint8_t> payload;
};

struct Ack {
    uint32_t lineSeq = 0;
    uint32_t dataCount = 0;
    uint8_t modem = 0;
};

// Data longer than kMaxPayload becomes several frames.
std::vector<uint8_t> encodeData(const uint8_t* data, size_t length);
std::vector<uint8_t> encodeLines(uint32_t seq, uint8_t lines);
std::vector<uint8_t> encodeRate(uint32_t baud);
std::vector<uint8_t> encodeAck(const Ack& ack);

bool decodeLines(const Frame& f, uint32_t& seq, uint8_t& lines);
bool decodeRate(const Frame& f, uint32_t& baud);
bool decodeAck(const Frame& f, Ack& ack);
// Microseconds that count bytes take on the wire at baud (ten bits a byte); 0 unpaced.
uint64_t byteTimeUs(size_t count, uint32_t baud);

// Splits a byte stream into frames. An unknown type or an over-long payload makes the stream
// bad for good (the connection is then closed).
class FrameReader {
  public:
    void feed(const uint8_t* data, size_t length);
    // The next whole frame; false when none is complete yet or the stream is bad.
    bool next(Frame& out);
    bool bad() const { return bad_; }

  private:
    std::vector<uint8_t> buffer_;
    size_t start_ = 0;
    bool bad_ = false;
};

} // namespace serialline
