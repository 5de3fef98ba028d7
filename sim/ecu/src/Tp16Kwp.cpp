/*
 * Answers one KWP2000 request at a time without keeping state between them: an exact match in the
 * scripted table wins, then a few built-in services, and the rest gets 7F, the service and an
 * error code.
 */
#include "simecu/Tp16Kwp.h"

#include <cstddef>

namespace simecu {
namespace {

constexpr uint8_t kPositive = 0x40;
constexpr uint8_t kNegative = 0x7F;
constexpr uint8_t kNotSupported = 0x11;
constexpr uint8_t kBadFormat = 0x12;
const char kIdentification[] = "TP16 SIM ECU 0001";

} // namespace

// 253 bytes and the two in front of them make the answer to 21 01 255 bytes long, the most that
// one length byte can state.
CTp16Kwp::CTp16Kwp() : block_(253) {
    for (size_t i = 0; i < block_.size(); ++i)
        block_[i] = uint8_t(i * 3 + 1);
}

void CTp16Kwp::setAnswer(const std::vector<uint8_t>& request, const std::vector<uint8_t>& answer) {
    scripted_[request] = answer;
}

std::vector<uint8_t> CTp16Kwp::answer(const std::vector<uint8_t>& r) const {
    if (r.empty()) return {kNegative, 0x00, kBadFormat};
    if (auto it = scripted_.find(r); it != scripted_.end()) return it->second;
    const uint8_t sid = r[0], pos = uint8_t(sid + kPositive);
    switch (sid) {
    case 0x3E: // tester present
        return {pos};
    case 0x10: // start diagnostic session
        if (r.size() < 2) break;
        return {pos, r[1]};
    case 0x1A: { // read ECU identification
        if (r.size() < 2) break;
        std::vector<uint8_t> a{pos, r[1]};
        a.insert(a.end(), kIdentification, kIdentification + sizeof kIdentification - 1);
        return a;
    }
    case 0x21: { // read data by local identifier
        if (r.size() < 2) break;
        std::vector<uint8_t> a{pos, r[1]};
        if (r[1] == 0x01) a.insert(a.end(), block_.begin(), block_.end());
        return a;
    }
    case 0x3B: // write data by local identifier: the length confirms what arrived
        if (r.size() < 2) break;
        // Counts the whole request, service and identifier included: 300 bytes give 01 2C.
        return {pos, r[1], uint8_t(r.size() >> 8), uint8_t(r.size())};
    default:
        return {kNegative, sid, kNotSupported};
    }
    // Reached by the breaks above, for a known service whose request is too short.
    return {kNegative, sid, kBadFormat};
}

} // namespace simecu
