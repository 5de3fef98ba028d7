/*
 * Plays a slave during a bootstrap: edges of DTR and RTS choose between a plain restart and the
 * loader, and the bytes that follow drive one state machine. Counters, the segment buffer and the
 * pending echo are kept between calls, so a segment may arrive in pieces of any size. Events pile
 * up until takeEvents() hands them over and empties the list.
 */
#include "sio_boot_peer.h"

#include "serial_slave_bytes.h"

#include <cstdio>
#include <utility>

namespace simserial {
namespace {

constexpr size_t kBootFirstStage = 32;
constexpr size_t kBootCode = 960;

} // namespace

std::vector<uint8_t> SioBootPeer::lines(bool dtr, bool rts) {
    std::vector<uint8_t> out;
    if (rts && !rts_) { // the pulse starts
        bootPulse_ = dtr;
        resetPulse_ = !dtr;
    }
    // RTS rising with DTR up leaves resetPulse_ false, so its falling edge does nothing here; the
    // loader starts at DTR's later fall.
    if (!rts && rts_ && resetPulse_) { // a plain reset ends: the slave restarts
        resetPulse_ = false;
        state_ = State::Running;
        events_.push_back("reset");
        if (onReset)
            out = onReset();
        else
            out.push_back(script_.resetAnswer);
    }
    if (!dtr && dtr_ && bootPulse_ && !rts) { // DTR falls after the pulse: the bootstrap loader
        bootPulse_ = false;
        state_ = State::WaitZero;
        count_ = 0;
        echo_ = 0;
        events_.push_back("boot");
    }
    dtr_ = dtr;
    rts_ = rts;
    return out;
}

std::vector<uint8_t> SioBootPeer::data(const uint8_t* bytes, size_t length) {
    return feedBytes(bytes, length, [this](uint8_t b) { return byte(b); });
}

std::vector<uint8_t> SioBootPeer::byte(uint8_t b) {
    if (echo_ > 0) { // the PC sends the check word's first byte back
        --echo_;
        return {};
    }
    switch (state_) {
    case State::Running:
        return {};
    case State::WaitZero:
        if (b == 0x00) {
            state_ = State::FirstStage;
            count_ = 0;
        }
        return {};
    case State::FirstStage:
        if (++count_ < kBootFirstStage) return {};
        state_ = State::BootCode;
        events_.push_back("sync");
        return {script_.sync};
    case State::BootCode:
        // count_ goes on from the first stage's 32, so 928 more bytes complete the 960.
        if (++count_ < kBootCode) return {};
        state_ = State::Segments;
        segment_.clear();
        loaded_.clear();
        events_.push_back("handshake");
        return {'X'};
    case State::Segments: {
        segment_.push_back(b);
        if (segment_.size() < 6) return {};
        // Little-endian: length bytes 0x00, 0x01 give 256, and the segment is complete at 262
        // buffered bytes.
        const size_t n = size_t(segment_[4] | segment_[5] << 8);
        if (segment_.size() < 6 + n) return {};
        const uint32_t address = uint32_t(segment_[0]) | uint32_t(segment_[1]) << 8 |
                                 uint32_t(segment_[2]) << 16 | uint32_t(segment_[3]) << 24;
        char line[64];
        std::snprintf(line, sizeof line, "segment %x %zu", unsigned(address), n);
        events_.push_back(line);
        // An end segment has no data, so without headInCheck its check word is crc16's start
        // value, 0xFFFF.
        const uint16_t check =
            script_.headInCheck ? crc16(segment_.data(), 6 + n) : crc16(segment_.data() + 6, n);
        std::vector<uint8_t> out{uint8_t(check), uint8_t(check >> 8)};
        // Without this the echoed byte would be taken as the first address byte of the next
        // segment.
        echo_ = 1;
        if (n) loaded_.push_back({address, {segment_.begin() + 6, segment_.end()}});
        segment_.clear();
        if (address == 0 && n == 0) {
            state_ = State::Running;
            events_.push_back("restart");
            if (onLoaded) {
                const std::vector<uint8_t> answer = onLoaded(loaded_);
                out.insert(out.end(), answer.begin(), answer.end());
            } else {
                out.push_back(script_.resetAnswer);
            }
        }
        return out;
    }
    }
    return {};
}

std::vector<std::string> SioBootPeer::takeEvents() {
    return std::exchange(events_, {});
}

} // namespace simserial
