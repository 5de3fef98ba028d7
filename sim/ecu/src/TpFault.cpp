/*
 * Converts bus faults between their text form, kind[:argument[:argument]][@transfers], and the
 * TpFault struct. The parser cuts off the @ suffix, splits the rest at colons, then lets the kind
 * decide how many arguments are allowed and in what range. The formatter goes the other way and
 * writes optional arguments out where the struct holds them, so its text can be longer than the
 * text first parsed, yet it parses to the same fault.
 */
#include "simecu/TpFault.h"

#include "Hex.h"

#include <vector>

namespace simecu {
namespace {

// Empty fields are kept: "drop:" gives "drop" and "", and an empty text gives one empty field, so
// the result has at least one element. The parts are views into s and must not outlive its
// characters.
std::vector<std::string_view> splitColon(std::string_view s) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t c = s.find(':', start);
        parts.push_back(s.substr(start, c == std::string_view::npos ? c : c - start));
        if (c == std::string_view::npos) return parts;
        start = c + 1;
    }
}

} // namespace

// out is assigned only on success, so a refused text leaves the caller's fault untouched and puts
// the reason in why.
bool parseTpFault(std::string_view text, TpFault& out, std::string& why) {
    TpFault f;
    // The suffix is removed before the split, or it would stick to the last argument:
    // "corrupt:2@5" becomes transfers 5 and "corrupt:2".
    const size_t at = text.find('@');
    if (at != std::string_view::npos) {
        uint32_t n = 0;
        if (!parseDecimal(text.substr(at + 1), 65535, n)) {
            why = "transfers after @ must be 0..65535";
            return false;
        }
        f.transfers = uint16_t(n);
        text = text.substr(0, at);
    }
    const std::vector<std::string_view> p = splitColon(text);
    const std::string_view kind = p[0];
    auto argCount = [&](size_t min, size_t max) {
        // The kind itself is p[0] and is not counted. The subtraction cannot wrap because
        // splitColon returns at least one part.
        if (p.size() - 1 < min || p.size() - 1 > max) {
            why = "wrong number of arguments for fault '" + std::string(kind) + "'";
            return false;
        }
        return true;
    };
    uint32_t v = 0;
    if (kind == "drop" || kind == "corrupt" || kind == "wrongsn") {
        f.kind = kind == "drop"      ? TpFaultKind::DropFrame
                 : kind == "corrupt" ? TpFaultKind::CorruptFrame
                                     : TpFaultKind::WrongSn;
        // The count has to be checked before p[1] is read; "drop" alone has no such element.
        if (!argCount(1, f.kind == TpFaultKind::WrongSn ? 2 : 1)) return false;
        if (!parseDecimal(p[1], 4095, v)) {
            why = "frame index must be 0..4095";
            return false;
        }
        f.frameIndex = uint16_t(v);
        // Index 0 is the SF or FF that opens a message, and neither carries a sequence number to
        // falsify.
        if (f.kind == TpFaultKind::WrongSn && f.frameIndex == 0) {
            why = "wrongsn needs a CF (index 1 or more)";
            return false;
        }
        if (p.size() == 3) {
            if (!parseDecimal(p[2], 15, v)) {
                why = "sequence number must be 0..15";
                return false;
            }
            f.sn = int16_t(v);
        }
    } else if (kind == "wait") {
        f.kind = TpFaultKind::SendWait;
        if (!argCount(1, 2)) return false;
        if (!parseDecimal(p[1], 65535, v)) {
            why = "wait count must be 0..65535";
            return false;
        }
        f.waitCount = uint16_t(v);
        if (p.size() == 3) {
            if (!parseDecimal(p[2], 60000, v)) {
                why = "wait spacing must be 0..60000 ms";
                return false;
            }
            f.waitSpacingMs = v;
        }
    } else if (kind == "overflow" || kind == "nofc") {
        f.kind = kind == "overflow" ? TpFaultKind::OverflowFc : TpFaultKind::NoFc;
        if (!argCount(0, 0)) return false;
    } else if (kind == "badfs") {
        f.kind = TpFaultKind::BadFlowStatus;
        if (!argCount(0, 1)) return false;
        if (p.size() == 2) {
            // The comparison runs only after a successful parse. 0, 1 and 2 are the defined flow
            // statuses (continue, wait, overflow), so they are refused here.
            if (!parseDecimal(p[1], 15, v) || v <= 2) {
                why = "a bad flow status is 3..15";
                return false;
            }
            f.flowStatus = uint8_t(v);
        }
    } else {
        why = "unknown fault '" + std::string(kind) + "'";
        return false;
    }
    out = f;
    return true;
}

std::string formatTpFault(const TpFault& f) {
    std::string s;
    switch (f.kind) {
    case TpFaultKind::DropFrame:
        s = "drop:" + std::to_string(f.frameIndex);
        break;
    case TpFaultKind::CorruptFrame:
        s = "corrupt:" + std::to_string(f.frameIndex);
        break;
    case TpFaultKind::WrongSn:
        s = "wrongsn:" + std::to_string(f.frameIndex);
        // 0 is a real sequence number, so a negative value stands for "not given" and is left out
        // of the text.
        if (f.sn >= 0) s += ":" + std::to_string(f.sn);
        break;
    case TpFaultKind::SendWait:
        // Both arguments are written even if the spacing was defaulted: "wait:3" comes back as
        // "wait:3:10".
        s = "wait:" + std::to_string(f.waitCount) + ":" + std::to_string(f.waitSpacingMs);
        break;
    case TpFaultKind::OverflowFc:
        s = "overflow";
        break;
    case TpFaultKind::NoFc:
        s = "nofc";
        break;
    case TpFaultKind::BadFlowStatus:
        s = "badfs:" + std::to_string(f.flowStatus);
        break;
    }
    // A count of 1 is what a text without @ means, so it is omitted; 0 is written, as in
    // "drop:0@0".
    if (f.transfers != 1) s += "@" + std::to_string(f.transfers);
    return s;
}

} // namespace simecu
