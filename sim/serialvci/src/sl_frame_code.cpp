/*
 * Carries a byte stream through request and reply pairs: the PC's bytes go to the simulated
 * firmware, the firmware's bytes come back, and unstored_ holds what the last reply offered until
 * the next request says how much of it arrived.
 */
#include "sl_frame_code.h"

#include <algorithm>
#include <cstdio>

namespace simserial {

namespace {

constexpr size_t kSlaveBytesMax = 249;

} // namespace

SlFrameCode::SlFrameCode(const SlStreamScript& script) : script_(script), slave_(script.slave) {}

FrameAnswer SlFrameCode::frame(uint8_t type, const std::vector<uint8_t>& payload) {
    FrameAnswer a;
    if (type != 1 || payload.empty()) {
        a.data = {0};
        return a;
    }
    // With 40 bytes unstored and 30 acknowledged, the last 10 go out first and leave room for 239
    // new ones; an acknowledgement above 40 counts as 40.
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
    // commandsSeen_ outlasts the call, so commands logged earlier are passed over.
    for (; commandsSeen_ < commands.size(); ++commandsSeen_) {
        char line[48];
        std::snprintf(line, sizeof line, "sl %02x %zu", unsigned(commands[commandsSeen_][0]),
                      commands[commandsSeen_].size());
        events_.push_back(line);
    }
    return a;
}

std::vector<std::string> SlFrameCode::takeEvents() {
    std::vector<std::string> out;
    out.swap(events_);
    return out;
}

} // namespace simserial
