/*
 * Simulates a KWP control unit on a K-line. Line events enter through onLine, which recognises the
 * two kinds of wake-up and passes bytes to onByte, a state machine that gathers one telegram. A
 * telegram with a matching checksum goes to onRequest, which checks address and session, asks
 * answer for the reply telegrams and lets send frame them and hand them to the link with a start
 * time. The unit hears its own transmissions, so ownBytes_ counts the echoes still to be skipped.
 * Configured faults are used up along this path through takeFault.
 */
#include "klinesim/KwpEcu.h"

#include "textfmt/hex_text.h"

#include <algorithm>

namespace klinesim {
namespace {

constexpr uint8_t kNegative = 0x7F;
constexpr uint8_t kFmtAddrMask = 0xC0;
constexpr uint8_t kFmtPhys = 0x80;
constexpr uint8_t kFmtFunc = 0xC0;
// The largest data field that the one-byte length in a telegram header can express.
constexpr size_t kMaxData = 255;

} // namespace

// Splits the text at colons into a name, the arguments of that fault and an optional repeat count.
// For example "collide:55:200:3" gives value 0x55, delay 200 us and count 3. The result is built
// in a local and copied to out at the very end, so out keeps its old content on failure and why
// holds the reason.
bool parseEcuFault(const std::string& text, EcuFault& out, std::string& why) {
    std::vector<std::string> p;
    for (size_t start = 0;;) {
        const size_t c = text.find(':', start);
        // Without a further colon the length is npos, which takes the rest of the text. Even an
        // empty text yields one field, so p[0] exists below.
        p.push_back(text.substr(start, c == std::string::npos ? c : c - start));
        if (c == std::string::npos) break;
        start = c + 1;
    }
    EcuFault f;
    size_t args = 0;
    uint32_t v = 0;
    if (p[0] == "noanswer") {
        f.kind = EcuFault::Kind::NoAnswer;
    } else if (p[0] == "badsum") {
        f.kind = EcuFault::Kind::BadChecksum;
    } else if (p[0] == "noinit") {
        f.kind = EcuFault::Kind::IgnoreInit;
    } else if (p[0] == "truncate") {
        f.kind = EcuFault::Kind::Truncate;
        args = 1;
        if (p.size() < 2 || !textfmt::parseDecimal(p[1], 258, v)) {
            why = "truncate needs the number of bytes (0..258)";
            return false;
        }
        f.value = uint16_t(v);
    } else if (p[0] == "collide") {
        f.kind = EcuFault::Kind::Collide;
        args = 2;
        if (p.size() < 3 || !textfmt::parseHexU32(p[1], v) || v > 0xFF) {
            why = "collide needs a hex byte and a delay in us";
            return false;
        }
        f.value = uint16_t(v);
        if (!textfmt::parseDecimal(p[2], 10000000, v)) {
            why = "collide needs a delay of 0..10000000 us";
            return false;
        }
        f.delayUs = v;
    } else {
        why = "unknown fault '" + p[0] + "'";
        return false;
    }
    // The fields are the name, args arguments and at most one count, hence the limit of args + 2.
    if (p.size() > args + 2) {
        why = "too many fields in '" + text + "'";
        return false;
    }
    if (p.size() == args + 2) {
        // Zero is refused because takeFault decrements the count before comparing it with zero, so
        // such a fault would not end after its first use.
        if (!textfmt::parseDecimal(p[args + 1], 65535, v) || v == 0) {
            why = "fault count must be 1..65535";
            return false;
        }
        f.count = uint16_t(v);
    }
    out = f;
    return true;
}

CKwpEcu::CKwpEcu(const KwpEcuConfig& config, IEcuLink& link)
    : config_(config), link_(link), uds_(config.services), faults_(config.faults) {}

// Uses up one repetition of the first fault of this kind, and removes the entry when its count
// reaches zero. The copy for the caller is made before that, while the entry still exists. Since a
// call has this effect, callers test their other conditions first.
bool CKwpEcu::takeFault(EcuFault::Kind k, EcuFault* out) {
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->kind != k) continue;
        if (out) *out = *it;
        if (--it->count == 0) faults_.erase(it);
        return true;
    }
    return false;
}

void CKwpEcu::onLine(const LineEvent& e) {
    switch (e.kind) {
    case EventKind::Byte:
    case EventKind::FramingError:
        // The line returns what the unit sends, and those bytes must not be parsed as a request.
        // Framing errors count as well, because an own byte that collided comes back as one such
        // event.
        if (ownBytes_ > 0) {
            ownBytes_--;
            return;
        }
        if (e.kind == EventKind::Byte)
            onByte(e.value, e);
        else
            rx_ = Rx::Idle;
        return;
    case EventKind::Low: {
        // Both limits are inclusive, 24000 and 26000 us. IgnoreInit is tested last, so a pulse of
        // another length does not use up the fault.
        const uint64_t d = e.endUs - e.startUs;
        // A wake-up pattern: TiniL of 25 ms +- 1 ms.
        if (d >= 24000 && d <= 26000 && !takeFault(EcuFault::Kind::IgnoreInit)) woken_ = true;
        rx_ = Rx::Idle;
        return;
    }
    case EventKind::FiveBaud:
        rx_ = Rx::Idle;
        // A call to another address returns before takeFault runs and leaves the IgnoreInit fault
        // for a later one.
        if (e.value != config_.fiveBaudAddress || takeFault(EcuFault::Kind::IgnoreInit)) return;
        ownBytes_ += 3;
        link_.transmit({0x55, config_.keyBytes[0], config_.keyBytes[1]}, e.endUs + config_.w1Us,
                       config_.w23Us);
        awaitInvKey_ = true;
        return;
    }
}

void CKwpEcu::onByte(uint8_t b, const LineEvent& e) {
    const uint64_t t = e.endUs;
    // Second half of the five-baud handshake. The tester must return the complement of the second
    // key byte, for example 0x70 for 0x8F, and the unit then sends the complement of its address
    // and opens the session. A wrong byte ends the handshake and is not taken as the start of a
    // telegram.
    if (awaitInvKey_) {
        awaitInvKey_ = false;
        if (b == uint8_t(~config_.keyBytes[1])) {
            ownBytes_ += 1;
            link_.transmit({uint8_t(~config_.fiveBaudAddress)}, t + config_.w4Us, 0);
            session_ = true;
            lastRequestUs_ = t;
        }
        return;
    }
    // Both times are byte ends, so their distance contains one byte time besides the gap. At 10400
    // baud with ten bits per byte that adds 962 us to the permitted gap. After a longer pause the
    // partial telegram is dropped and this byte starts a new one.
    if (rx_ != Rx::Idle && t - lastByteUs_ > config_.interByteMaxUs + byteTimeUs(config_.format))
        rx_ = Rx::Idle;
    lastByteUs_ = t;
    switch (rx_) {
    case Rx::Idle: {
        EcuFault f;
        // The disturbing byte is timed from the end of the first request byte, so it can fall onto
        // a later byte of the same request.
        if (takeFault(EcuFault::Kind::Collide, &f)) {
            ownBytes_ += 1;
            link_.transmit({uint8_t(f.value)}, t + f.delayUs, 0);
        }
        fmt_ = b;
        sum_ = b;
        // The low six bits hold the data length, and zero announces a separate length byte.
        // Address bytes follow if one of the two top bits is set: 0x81 means target, source, then
        // one data byte.
        len_ = b & 0x3F;
        data_.clear();
        target_ = source_ = 0;
        rx_ = (b & kFmtAddrMask) ? Rx::Target : (len_ ? Rx::Data : Rx::Length);
        return;
    }
    case Rx::Target:
        target_ = b;
        rx_ = Rx::Source;
        break;
    case Rx::Source:
        source_ = b;
        rx_ = len_ ? Rx::Data : Rx::Length;
        break;
    case Rx::Length:
        len_ = b;
        // A length byte of zero abandons the telegram, which therefore does not reach onRequest.
        rx_ = len_ ? Rx::Data : Rx::Idle;
        break;
    case Rx::Data:
        data_.push_back(b);
        if (data_.size() == len_) rx_ = Rx::Checksum;
        break;
    case Rx::Checksum:
        rx_ = Rx::Idle;
        // A wrong checksum drops the telegram without a negative answer.
        if (b == sum_) onRequest(t);
        return;
    }
    // The sum runs modulo 256 over the bytes before the checksum. For 81 10 F1 81 it goes 81, 91,
    // 82, 03, so 03 must follow. The first byte and the checksum return earlier, since neither may
    // be added here.
    sum_ = uint8_t(sum_ + b);
}

void CKwpEcu::onRequest(uint64_t endUs) {
    const uint8_t bits = fmt_ & kFmtAddrMask;
    // Mode 0x40 is not served. A request without address bytes has mode 0 and passes the two
    // address checks below.
    if (bits == 0x40) return;
    if (bits == kFmtPhys && target_ != config_.address) return;
    if (bits == kFmtFunc && target_ != config_.functionalAddress) return;
    // Recorded before the session checks, so the list also holds requests that get no answer.
    requests_.push_back({data_, endUs});
    // The session limit runs from the end of the last accepted request, and a p3MaxUs of zero
    // switches it off.
    if (session_ && config_.p3MaxUs && endUs - lastRequestUs_ > config_.p3MaxUs) session_ = false;
    const bool start = !data_.empty() && data_[0] == 0x81;
    // Where an init is required, a closed session can be opened here by service 0x81 after a
    // wake-up pulse. The five-baud handshake has already set session_ in onByte.
    if (config_.requireInit && !session_ && !(start && woken_)) return;
    woken_ = false;
    session_ = true;
    lastRequestUs_ = endUs;
    // The session was refreshed above, so a request left unanswered by this fault still keeps it
    // open.
    if (takeFault(EcuFault::Kind::NoAnswer)) return;
    const uint8_t to = (fmt_ & 0x80) ? source_ : config_.testerAddress;
    // The reply starts P2 after the request, or later if an earlier telegram still occupies the
    // line.
    uint64_t at = std::max(endUs + config_.p2Us, busyUntilUs_);
    bool first = true;
    for (const auto& a : answer(data_, bits == kFmtFunc)) {
        // After the first telegram, at is the end of the previous one as set by send, so one byte
        // gap is added to the answer's own delay.
        at += first ? a.afterUs : a.afterUs + config_.byteGapUs;
        first = false;
        send(a.data, to, at);
        at = busyUntilUs_;
    }
    // Closed after the replies are queued, so service 0x82 itself is still answered.
    if (!data_.empty() && data_[0] == 0x82) session_ = false;
}

std::vector<simecu::UdsAnswer> CKwpEcu::answer(const std::vector<uint8_t>& req, bool functional) {
    // Every scripted answer of the request is one telegram, in order (a split answer).
    bool scripted = false;
    std::vector<simecu::UdsAnswer> telegrams;
    for (const auto& [r, a] : config_.services.answers) {
        if (r != req) continue;
        scripted = true;
        // An empty scripted answer means silence. The separate flag keeps such a request from
        // falling through to the built-in services.
        if (!a.empty()) telegrams.push_back({0, a});
    }
    if (scripted) return telegrams;
    if (req.empty()) return {}; // a telegram without a service
    const uint8_t sid = req[0];
    auto one = [](std::vector<uint8_t> d) { return std::vector<simecu::UdsAnswer>{{0, d}}; };
    switch (sid) {
    case 0x81:
        return one({0xC1, config_.keyBytes[0], config_.keyBytes[1]});
    case 0x82:
        return one({0xC2});
    case 0x10:
        if (req.size() == 2 && (req[1] == 0x81 || req[1] == 0x85 || req[1] == 0x86 ||
                                req[1] == 0x89 || req[1] == 0x01 || req[1] == 0x03))
            return one({0x50, req[1]});
        // A two-byte request with another mode gets code 0x12, a request of another length 0x13.
        return one({kNegative, 0x10, req.size() == 2 ? uint8_t(0x12) : uint8_t(0x13)});
    case 0x3E:
        if (req.size() == 2 && req[1] == 0x02) return {};
        return one({0x7E});
    case 0x1A:
        if (req.size() == 2 && req[1] == 0x90) {
            std::vector<uint8_t> d = {0x5A, 0x90};
            d.insert(d.end(), config_.services.vin.begin(), config_.services.vin.end());
            return one(d);
        }
        break;
    default:
        break;
    }
    auto out = uds_.handle(req, functional);
    // A longer answer would not fit the length byte written by send, so a negative answer takes
    // its place and keeps the delay.
    for (auto& a : out)
        if (a.data.size() > kMaxData) a.data = {kNegative, sid, 0x14};
    return out;
}

void CKwpEcu::send(const std::vector<uint8_t>& data, uint8_t target, uint64_t atUs) {
    std::vector<uint8_t> t;
    // Up to 63 bytes the length fits into the format byte, so 3 bytes give 0x83. For 64 bytes the
    // format byte is 0x80 and a fourth header byte holds 0x40.
    if (data.size() <= 63) {
        t = {uint8_t(kFmtPhys | data.size()), target, config_.address};
    } else {
        t = {kFmtPhys, target, config_.address, uint8_t(data.size())};
    }
    t.insert(t.end(), data.begin(), data.end());
    uint8_t sum = 0;
    for (uint8_t b : t)
        sum = uint8_t(sum + b);
    t.push_back(sum);
    if (takeFault(EcuFault::Kind::BadChecksum)) t.back() = uint8_t(sum + 1);
    EcuFault f;
    if (takeFault(EcuFault::Kind::Truncate, &f)) t.resize(std::min<size_t>(t.size(), f.value));
    // Stored after the faults were applied, so the list shows the bytes as they are sent, even
    // when truncation left none.
    answers_.push_back(t);
    // The count below relies on at least one byte, as n - 1 would wrap for zero.
    if (t.empty()) return;
    ownBytes_ += unsigned(t.size());
    const uint64_t n = t.size();
    // Five bytes of 962 us with gaps of 1000 us end 5 * 962 + 4 * 1000 = 8810 us after the start.
    busyUntilUs_ = atUs + n * byteTimeUs(config_.format) + (n - 1) * config_.byteGapUs;
    link_.transmit(std::move(t), atUs, config_.byteGapUs);
}

// Joins the unit to a port on the line and acts as its link. The event callback captures this, so
// the object must stay at its address while the port can deliver events.
CEcuOnLine::CEcuOnLine(CLine& line, const KwpEcuConfig& config) : port_(line), ecu_(config, *this) {
    port_.setFormat(config.format);
    port_.onEvent = [this](const LineEvent& e) { ecu_.onLine(e); };
}

} // namespace klinesim
