#include "harrier_peer.h"

#include <algorithm>
#include <cstdio>

namespace simserial {

namespace {

constexpr uint8_t kBootAnswer = 0xD5;
constexpr uint8_t kResetAnswer = 0x93;
constexpr size_t kSlaveBytesMax = 249;

} // namespace

HarrierPeer::HarrierPeer(const FramePeerScript& frames, const HarrierScript& script)
    : script_(script), frames_(frames), slave_(script.slave) {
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
    unstored_.clear();
    if (rts) {
        bootWait_ = true;
        events_.push_back("boot");
        return {};
    }
    events_.push_back("reset");
    return {kResetAnswer};
}

std::vector<uint8_t> HarrierPeer::data(const uint8_t* bytes, size_t length) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < length; ++i) {
        if (bootWait_) {
            if (bytes[i] == 0) {
                bootWait_ = false;
                out.push_back(kBootAnswer);
            }
            continue;
        }
        if (script_.muteAfter >= 0 && requests_ >= script_.muteAfter && !frames_.echoing())
            continue;
        const std::vector<uint8_t> a = frames_.data(bytes + i, 1);
        out.insert(out.end(), a.begin(), a.end());
    }
    return out;
}

FrameAnswer HarrierPeer::frame(uint8_t type, const std::vector<uint8_t>& payload) {
    FrameAnswer a;
    if (type != 1 || payload.empty()) {
        a.data = {0};
        return a;
    }
    ++requests_;
    const size_t stored = std::min<size_t>(payload[0], unstored_.size());
    std::vector<uint8_t> out(unstored_.begin() + long(stored), unstored_.end());
    const size_t offered = payload.size() - 1;
    const size_t accepted = std::min(offered, script_.acceptLimit);
    slave_.fromHost(payload.data() + 1, accepted);
    if (out.size() < kSlaveBytesMax) {
        uint8_t more[kSlaveBytesMax];
        const size_t n = slave_.toHost(more, kSlaveBytesMax - out.size());
        out.insert(out.end(), more, more + n);
    }
    unstored_ = out;
    if (offered) ++dataRequests_;
    const bool overAck = offered && dataRequests_ == script_.overAckAt;
    a.data.push_back(uint8_t(overAck ? offered + 5 : accepted));
    a.data.insert(a.data.end(), out.begin(), out.end());
    const std::vector<slsim::Bytes> commands = slave_.commands();
    for (; commandsSeen_ < commands.size(); ++commandsSeen_) {
        char line[48];
        std::snprintf(line, sizeof line, "sl %02x %zu", unsigned(commands[commandsSeen_][0]),
                      commands[commandsSeen_].size());
        events_.push_back(line);
    }
    return a;
}

std::vector<std::string> HarrierPeer::takeEvents() {
    std::vector<std::string> e = frames_.takeEvents();
    e.insert(e.begin(), events_.begin(), events_.end());
    events_.clear();
    return e;
}

} // namespace simserial
