/*
 * Answers request frames byte by byte: data() first discards the PC's echo of earlier reply bytes,
 * then byte() gathers a frame, and request() checks it, runs the handler and builds the reply
 * through frame(). The last reply and its sequence number are kept, and they serve both a repeated
 * request and the sync frame. Losing or corrupting a reply touches the copy that goes out, so the
 * kept one can still repair the dialog.
 */
#include "sio_frame_peer.h"

#include "serial_slave_bytes.h"

#include <algorithm>
#include <utility>

namespace simserial {
namespace {

constexpr uint8_t kAnyByte = 0x06;

} // namespace

// -1 matches no sequence from 0 to 7, so the next valid request is executed whatever its number.
// The request count goes on, and with it the numbers loseReply and its like compare.
void SioFramePeer::restart() {
    state_ = State::Idle;
    echoes_ = 0;
    lastSeq_ = -1;
    lastReply_.clear();
    script_.garble = false;
}

std::vector<uint8_t> SioFramePeer::lines(bool, bool rts) {
    const bool ended = rts_ && !rts;
    rts_ = rts;
    if (!ended) return {};
    events_.push_back("reset");
    restart();
    return {script_.resetAnswer};
}

std::vector<uint8_t> SioFramePeer::data(const uint8_t* bytes, size_t length) {
    return feedBytes(bytes, length, [this](uint8_t b) {
        if (echoes_ > 0) { // the PC's echo of a reply byte
            --echoes_;
            return std::vector<uint8_t>{};
        }
        return byte(b);
    });
}

std::vector<uint8_t> SioFramePeer::byte(uint8_t b) {
    switch (state_) {
    case State::Idle:
        if (b == 0) return {}; // the zeros of a resync
        // 0x28 read as a request head would be type 5, sequence 0, without the new-command flag;
        // here it starts the sync frame instead.
        if (b == 0x28) {
            state_ = State::Sync1;
            return {kAnyByte};
        }
        frame_.assign(1, b);
        state_ = State::Length;
        return {};
    case State::Sync1:
        state_ = b == 0x01 ? State::Sync2 : State::Idle;
        return b == 0x01 ? std::vector<uint8_t>{kAnyByte} : std::vector<uint8_t>{};
    case State::Sync2:
        state_ = State::Idle;
        if (b != 0x61) return {};
        events_.push_back("sync");
        {
            std::vector<uint8_t> reply = lastReply_;
            if (script_.garble && !reply.empty()) reply.back() ^= 0x5A;
            echoes_ = reply.size();
            return reply;
        }
    case State::Length:
        frame_.push_back(b);
        // The length counts payload and CRC together; a zero still gets its answer byte but no
        // body is awaited.
        need_ = b;
        state_ = need_ == 0 ? State::Idle : State::Body;
        return {kAnyByte};
    case State::Body:
        frame_.push_back(b);
        if (--need_ > 0) return {};
        state_ = State::Idle;
        return request();
    }
    return {};
}

std::vector<uint8_t> SioFramePeer::request() {
    const size_t length = frame_[1];
    const size_t crcBytes = length <= 9 ? 1 : 2; // payload up to 8: one CRC byte
    if (length < crcBytes) return {};
    const size_t n = length - crcBytes;
    const uint16_t crc = crc16(frame_.data(), 2 + n);
    const bool good =
        crcBytes == 1 ? frame_[2 + n] == uint8_t(crc) : (frame_[2 + n] | frame_[3 + n] << 8) == crc;
    if (!good) {
        events_.push_back("bad crc");
        return {};
    }
    static const char* const kHex = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : frame_) {
        hex += kHex[b >> 4];
        hex += kHex[b & 15];
    }
    events_.push_back("request " + hex);
    const uint8_t head = frame_[0];
    // A head of 0x8A is a new command of type 1 with sequence 2.
    const uint8_t type = (head >> 3) & 15, seq = head & 7;
    const bool newCommand = head & 0x80;
    ++requests_;
    std::vector<uint8_t> after;
    if (int(seq) != lastSeq_) { // a request repeated with the same sequence is not run again
        const std::vector<uint8_t> payload(frame_.begin() + 2, frame_.begin() + 2 + long(n));
        // With acks = 2 a new command and the request after it are acknowledged, and the third
        // request is executed; sequence numbers must differ, or the kept reply goes out again.
        if (newCommand) acksLeft_ = script_.acks;
        if (acksLeft_ > 0) {
            --acksLeft_;
            lastReply_ = frame(11, seq, {});
        } else {
            ++executed_;
            events_.push_back("exec " + std::to_string(type) + " " + std::to_string(seq) + " " +
                              std::to_string(n));
            FrameAnswer answer;
            if (handler_) {
                answer = handler_(type, newCommand, payload);
            } else {
                answer.data = payload;
                if (script_.replySize >= 0) {
                    answer.data.resize(size_t(script_.replySize));
                    for (size_t i = 0; i < answer.data.size(); ++i)
                        answer.data[i] = uint8_t(i);
                }
            }
            // Leaves lastSeq_ and lastReply_ as they were, so the same sequence sent again is
            // executed again.
            if (answer.kind == FrameAnswer::Nothing) return {}; // the PC resynchronises
            lastReply_ =
                answer.kind == FrameAnswer::Ack ? frame(11, seq, {}) : frame(10, seq, answer.data);
            after = std::move(answer.after);
        }
        lastSeq_ = seq;
    }
    std::vector<uint8_t> reply = lastReply_;
    // requests_ is at least 1 here, so a script value of 0 matches no request.
    if (requests_ == script_.loseReply) {
        events_.push_back("lost");
        return {};
    }
    if (requests_ == script_.corruptReply || script_.garble) {
        events_.push_back("corrupt");
        reply.back() ^= 0x5A;
    }
    if (requests_ == script_.zeroLength) {
        events_.push_back("zero length");
        reply = {reply[0], 0};
    }
    // after is left out of the echo count; counting it would swallow the start of the PC's next
    // request.
    echoes_ = reply.size();
    reply.insert(reply.end(), after.begin(), after.end());
    return reply;
}

std::vector<uint8_t> SioFramePeer::frame(uint8_t type, uint8_t seq,
                                         const std::vector<uint8_t>& data) {
    const size_t crcBytes = !script_.longCrc && data.size() + 1 <= 10 ? 1 : 2;
    std::vector<uint8_t> f{uint8_t(type << 3 | seq), uint8_t(data.size() + crcBytes)};
    f.insert(f.end(), data.begin(), data.end());
    const uint16_t crc = crc16(f.data(), f.size());
    f.push_back(uint8_t(crc));
    if (crcBytes == 2) f.push_back(uint8_t(crc >> 8));
    return f;
}

std::vector<std::string> SioFramePeer::takeEvents() {
    return std::exchange(events_, {});
}

} // namespace simserial
