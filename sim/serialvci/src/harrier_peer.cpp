#include "harrier_peer.h"

#include "serial_slave_bytes.h"

namespace simserial {

namespace {

constexpr uint8_t kBootAnswer = 0xD5;
constexpr uint8_t kResetAnswer = 0x93;
constexpr size_t kBootCodeBytes = 960;
constexpr size_t kFirstStage = 32;
constexpr uint16_t kGreeting = 0x5532;
constexpr uint16_t kEnd = 0x9887;

} // namespace

HarrierPeer::HarrierPeer(const FramePeerScript& frames, const HarrierScript& script)
    : script_(script), frames_(frames), code_(script.stream) {
    frames_.setHandler([this](uint8_t type, bool, const std::vector<uint8_t>& payload) {
        return frame(type, payload);
    });
}

std::vector<uint8_t> HarrierPeer::lines(bool dtr, bool rts) {
    const bool pulseEnded = dtr_ && !dtr;
    dtr_ = dtr;
    rts_ = rts;
    if (!pulseEnded) return {};
    frames_.restart();
    code_.restart();
    echoHigh_ = -1;
    if (rts) {
        boot_ = Boot::WaitZero;
        events_.push_back("boot");
        return {};
    }
    boot_ = Boot::Off;
    events_.push_back("reset");
    return {kResetAnswer};
}

std::vector<uint8_t> HarrierPeer::data(const uint8_t* bytes, size_t length) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < length; ++i) {
        if (boot_ != Boot::Off) {
            const std::vector<uint8_t> a = bootByte(bytes[i]);
            out.insert(out.end(), a.begin(), a.end());
            continue;
        }
        if (script_.emptyFlash && !serverLoaded_) continue;
        if (script_.muteAfter >= 0 && requests_ >= script_.muteAfter && !frames_.echoing())
            continue;
        const std::vector<uint8_t> a = frames_.data(bytes + i, 1);
        out.insert(out.end(), a.begin(), a.end());
    }
    return out;
}

std::vector<uint8_t> HarrierPeer::word(uint16_t w, Boot then) {
    echoHigh_ = w >> 8;
    afterWord_ = then;
    return {uint8_t(w)};
}

std::vector<uint8_t> HarrierPeer::bootByte(uint8_t b) {
    if (echoHigh_ >= 0) { // the PC's echo of a word's low byte
        const uint8_t high = uint8_t(echoHigh_);
        echoHigh_ = -1;
        boot_ = afterWord_;
        if (!endWord_) return {high};
        // The server code loaded starts and answers.
        endWord_ = false;
        serverLoaded_ = true;
        events_.push_back("bootstrap " + std::to_string(segments_) + " segments");
        return {high, kResetAnswer};
    }
    switch (boot_) {
    case Boot::WaitZero:
        if (b != 0) return {};
        boot_ = Boot::Code;
        bootCount_ = 0;
        return {kBootAnswer};
    case Boot::Code:
        ++bootCount_;
        if (bootCount_ == kFirstStage) return {'W'};
        if (bootCount_ < kBootCodeBytes) return {};
        segment_.clear();
        segments_ = 0;
        return {'X', word(kGreeting, Boot::Segment)[0]};
    case Boot::Segment: {
        segment_.push_back(b);
        if (segment_.size() < 6) return {};
        const size_t n = size_t(segment_[4] | segment_[5] << 8);
        if (segment_.size() < 6 + n) return {};
        const bool last = n == 0 && !segment_[0] && !segment_[1] && !segment_[2] && !segment_[3];
        const uint16_t check = crc16(segment_.data(), segment_.size());
        segment_.clear();
        if (last) {
            endWord_ = true;
            return word(kEnd, Boot::Off);
        }
        ++segments_;
        return word(check, Boot::Next);
    }
    case Boot::Next:
        segment_.push_back(b);
        if (segment_.size() < 2) return {};
        segment_.clear();
        return word(0, Boot::Segment);
    case Boot::Off:
        break;
    }
    return {};
}

FrameAnswer HarrierPeer::frame(uint8_t type, const std::vector<uint8_t>& payload) {
    if (type == 1 && !payload.empty()) ++requests_;
    FrameAnswer a = code_.frame(type, payload);
    for (const std::string& e : code_.takeEvents())
        events_.push_back(e);
    return a;
}

std::vector<std::string> HarrierPeer::takeEvents() {
    std::vector<std::string> e = frames_.takeEvents();
    e.insert(e.begin(), events_.begin(), events_.end());
    events_.clear();
    return e;
}

} // namespace simserial
