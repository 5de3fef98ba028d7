/*
 * Plays the unit's side of a TP 1.6 connection as a state machine without a bus, clock or lock of
 * its own: the caller passes in frames and the time and sends what comes back. A setup leads
 * through parameters and the exchange of key bytes to Connected. From there request frames gather
 * in rx_, takeRequest() checks the message and queues the answers, and onTick() starts the first
 * one when its time has come. Acknowledges arriving in onFrame() then release the following
 * blocks, until finishMessage() makes room for the next answer.
 */
#include "simecu/Tp16Server.h"

#include <algorithm>

namespace simecu {
namespace {

constexpr uint8_t kTp16Setup = 0xC0, kTp16SetupOk = 0xD0;
constexpr uint8_t kTp16Params = 0xA0, kTp16ParamsReply = 0xA1, kTp16Disconnect = 0xA8;
constexpr uint8_t kAck = 0xB0, kNotReady = 0x90;
constexpr uint8_t kMore = 0x20, kBlockEnd = 0x00, kLastAck = 0x10, kLastNoAck = 0x30;
// An answer whose acknowledge never comes is given up after this.
constexpr uint64_t kAckTimeoutUs = 1500000;

// The top bit adds two address bytes, and a zero length in the low six bits adds a length byte: 82
// gives 3, 80 gives 4, 02 gives 1.
uint8_t headerLength(uint8_t b) {
    const bool addresses = (b & 0x80) != 0, lengthByte = (b & 0x3F) == 0;
    return uint8_t((addresses ? 3 : 1) + (lengthByte ? 1 : 0));
}

uint8_t checksum(const uint8_t* p, size_t n) {
    uint8_t s = 0;
    for (size_t i = 0; i < n; ++i)
        s = uint8_t(s + p[i]);
    return s;
}

} // namespace

CTp16Server::CTp16Server(const Tp16ServerConfig& config) : cfg_(config) {
    for (const auto& [req, resp] : cfg_.scripted)
        kwp_.setAnswer(req, resp);
}

canbus::CanFrame CTp16Server::frame(uint32_t id, const uint8_t* bytes, size_t n) const {
    canbus::CanFrame f;
    f.id = id;
    f.len = uint8_t(std::min<size_t>(n, canbus::kCanMaxLen));
    std::copy(bytes, bytes + f.len, f.data);
    return f;
}

canbus::CanFrame CTp16Server::frame(uint32_t id, std::initializer_list<uint8_t> bytes) const {
    return frame(id, bytes.begin(), bytes.size());
}

std::vector<canbus::CanFrame> CTp16Server::disconnect() {
    state_ = State::Idle;
    queue_.clear();
    sending_ = waitAck_ = false;
    return {frame(connectionId(), {kTp16Disconnect})};
}

std::vector<canbus::CanFrame> CTp16Server::onFrame(const canbus::CanFrame& f, uint64_t nowUs) {
    std::vector<canbus::CanFrame> out;
    if (f.extended() || f.remote() || f.len == 0) return out;
    const uint8_t* d = f.data;
    if (f.id == cfg_.setupReqId) {
        if (f.len < 3 || d[0] != cfg_.ecuAddr || d[1] != kTp16Setup) return out;
        testerId_ = cfg_.conIdBase + d[2];
        // Uses up the whole fault at one setup: a count of 2 sends 90, 90 and then the positive
        // reply.
        for (; faults_.notReadyAtSetup > 0; --faults_.notReadyAtSetup)
            out.push_back(frame(cfg_.setupRespId, {kNotReady}));
        out.push_back(frame(cfg_.setupRespId, {cfg_.testerAddr, kTp16SetupOk, cfg_.replyAddr}));
        state_ = State::WaitParams;
        rx_.clear();
        queue_.clear();
        sending_ = waitAck_ = false;
        return out;
    }
    if (f.id != testerId_ || state_ == State::Idle) return out;
    if (d[0] == kTp16Disconnect) {
        state_ = State::Idle;
        queue_.clear();
        sending_ = waitAck_ = false;
        return out;
    }
    const uint8_t op = d[0] & 0xF0, sn = d[0] & 0x0F;
    const bool asksAck = op == kLastAck || op == kBlockEnd;
    switch (state_) {
    case State::WaitParams:
        if (d[0] != kTp16Params || f.len < 2) break;
        engineBlockSize_ = d[1];
        out.push_back(frame(connectionId(), {kTp16ParamsReply, cfg_.blockSize, cfg_.t1Code,
                                             cfg_.t2Code, cfg_.t3Code, cfg_.t4Code}));
        state_ = State::Wait5Baud;
        break;
    case State::Wait5Baud:
        if ((op != kLastAck && op != kLastNoAck) || f.len < 2) break;
        // An acknowledge carries the number expected next, so 1F is answered by B0.
        if (asksAck) out.push_back(frame(connectionId(), {uint8_t(kAck | ((sn + 1) & 0x0F))}));
        out.push_back(frame(connectionId(), {lastOp(cfg_.controlAskAck), cfg_.syncByte,
                                             cfg_.keyByte1, cfg_.keyByte2}));
        fiveBaud_ = d[1];
        state_ = State::WaitKeyInv;
        break;
    case State::WaitKeyInv:
        if ((op != kLastAck && op != kLastNoAck) || f.len < 2) break;
        // The cast matters, as ~ works on int: key byte 8F must come back as 70. A wrong value
        // ends the connection, and only a new setup starts another.
        if (d[1] != uint8_t(~cfg_.keyByte2)) {
            state_ = State::Idle;
            break;
        }
        if (asksAck) out.push_back(frame(connectionId(), {uint8_t(kAck | ((sn + 1) & 0x0F))}));
        out.push_back(frame(connectionId(), {lastOp(cfg_.controlAskAck), uint8_t(~fiveBaud_)}));
        state_ = State::Connected;
        break;
    case State::Connected:
        onRequestFrame(f, nowUs, out);
        break;
    case State::Idle:
        break;
    }
    return out;
}

void CTp16Server::finishMessage(uint64_t nowUs) {
    if (!queue_.empty()) queue_.pop_front();
    sending_ = waitAck_ = false;
    sendAtUs_ = nowUs + cfg_.answerDelayUs;
}

void CTp16Server::onRequestFrame(const canbus::CanFrame& f, uint64_t nowUs,
                                 std::vector<canbus::CanFrame>& out) {
    const uint8_t* d = f.data;
    const uint8_t op = d[0] & 0xF0, sn = d[0] & 0x0F;
    // A not-ready changes nothing: the message goes on waiting for an acknowledge or the deadline.
    if (op == kAck || op == kNotReady || (d[0] == kLastNoAck && f.len == 1)) {
        // The engine's acknowledge of what this unit sends.
        if (!sending_ || !waitAck_ || op == kNotReady) return;
        waitAck_ = false;
        if (txIndex_ >= queue_.front().msg.size())
            finishMessage(nowUs);
        else
            sendMore(out);
        return;
    }
    if (op > kLastNoAck) return;
    // The first frame of a message sets the number, whatever it is.
    if (rx_.empty()) {
        rxSn_ = rxBlockStartSn_ = sn;
        rxBlockStart_ = 0;
    } else if (sn != rxSn_) {
        // A number that is neither the expected one nor that of the block's first frame is
        // dropped.
        if (sn != rxBlockStartSn_) return;
        rx_.resize(rxBlockStart_); // the block again after a not-ready
        rxSn_ = sn;
    }
    rx_.insert(rx_.end(), d + 1, d + f.len);
    rxSn_ = uint8_t((sn + 1) & 0x0F);
    if (op == kBlockEnd) {
        if (faults_.notReadyAtBlock > 0) {
            --faults_.notReadyAtBlock;
            // The not-ready names the number that would have come next; only then do the counters
            // go back to the block's start, ready for its repeat.
            out.push_back(frame(connectionId(), {uint8_t(kNotReady | rxSn_)}));
            rxSn_ = rxBlockStartSn_;
            rx_.resize(rxBlockStart_);
            return;
        }
        out.push_back(frame(connectionId(), {uint8_t(kAck | rxSn_)}));
        rxBlockStart_ = rx_.size();
        rxBlockStartSn_ = rxSn_;
    } else if (op == kLastAck || op == kLastNoAck) {
        if (op == kLastAck) out.push_back(frame(connectionId(), {uint8_t(kAck | rxSn_)}));
        takeRequest(nowUs);
    }
}

// Takes a message such as 81 01 F1 3E B1: the first four bytes add up to 1B1, so B1 fits, three
// header bytes are cut off and 3E is left. A message with a wrong sum or no service byte gets no
// answer, so data[0] exists after the two checks.
void CTp16Server::takeRequest(uint64_t nowUs) {
    std::vector<uint8_t> msg;
    msg.swap(rx_);
    if (msg.size() < 2 || checksum(msg.data(), msg.size() - 1) != msg.back()) return;
    const size_t h = cfg_.requestsHaveHeader ? headerLength(msg[0]) : 0;
    if (h + 1 >= msg.size()) return;
    std::vector<uint8_t> data(msg.begin() + long(h), msg.end() - 1);
    requests_.push_back(data);
    std::vector<uint8_t> a = kwp_.answer(data);
    if (data[0] == 0x3E && faults_.noTesterService) a = {0x7F, 0x3E, 0x12};
    // The pending answer is queued ahead of the real one; each request uses up one count.
    if (faults_.pending > 0 && data[0] != 0x3E) {
        --faults_.pending;
        queueAnswer({0x7F, data[0], 0x78}, nowUs);
    }
    queueAnswer(a, nowUs);
}

std::vector<uint8_t> CTp16Server::message(const std::vector<uint8_t>& data) const {
    const size_t n = std::min<size_t>(data.size(), 255);
    std::vector<uint8_t> m;
    // Up to 63 bytes the length fits in the low six bits, so 2 gives 82; 100 needs the form 80
    // with a fourth byte 64.
    if (n < 64) {
        m = {uint8_t(0x80 | n), cfg_.kwpTester, cfg_.kwpEcu};
    } else {
        m = {0x80, cfg_.kwpTester, cfg_.kwpEcu, uint8_t(n)};
    }
    m.insert(m.end(), data.begin(), data.begin() + long(n));
    m.push_back(checksum(m.data(), m.size()));
    return m;
}

// Segments are separate messages, each with header and checksum: 10 bytes in segments of 4 give 4,
// 4 and 2. Splitting happens for one answer, and a negative one neither splits nor uses up a
// fault, so a pending answer does not spend it.
void CTp16Server::queueAnswer(const std::vector<uint8_t>& a, uint64_t nowUs) {
    const size_t seg = faults_.segmentBytes;
    bool negative = !a.empty() && a[0] == 0x7F;
    if (seg > 0 && a.size() > seg && !negative) {
        for (size_t i = 0; i < a.size(); i += seg) {
            const size_t n = std::min(seg, a.size() - i);
            queue_.push_back(
                {message({a.begin() + long(i), a.begin() + long(i + n)}), i + n >= a.size()});
        }
        faults_.segmentBytes = 0;
    } else {
        queue_.push_back({message(a), true});
    }
    if (faults_.wrongChecksum > 0 && !negative) {
        --faults_.wrongChecksum;
        queue_.back().msg.back() ^= 0x5A;
    }
    // While an answer is being sent, finishMessage() sets the time instead.
    if (!sending_) sendAtUs_ = std::max(sendAtUs_, nowUs + cfg_.answerDelayUs);
}

// Needs a non-empty queue. Sends up to the first frame that has to be acknowledged: 30 bytes at
// block size 3 go as 7, 7, 7, then after the acknowledge 7 and 2. Block size 0 means no block
// ends.
void CTp16Server::sendMore(std::vector<canbus::CanFrame>& out) {
    const Outgoing& o = queue_.front();
    while (!waitAck_ && txIndex_ < o.msg.size()) {
        const size_t n = std::min<size_t>(7, o.msg.size() - txIndex_);
        const bool last = txIndex_ + n >= o.msg.size();
        uint8_t op;
        if (last) {
            op = o.last ? lastOp(cfg_.dataAskAck) : kLastNoAck;
        } else if (engineBlockSize_ != 0 && ++txBlockFrames_ >= engineBlockSize_) {
            op = kBlockEnd;
            txBlockFrames_ = 0;
        } else {
            op = kMore;
        }
        uint8_t b[8] = {uint8_t(op | txSn_)};
        std::copy(o.msg.begin() + long(txIndex_), o.msg.begin() + long(txIndex_ + n), b + 1);
        out.push_back(frame(connectionId(), b, n + 1));
        txSn_ = uint8_t((txSn_ + 1) & 0x0F);
        txIndex_ += n;
        // The engine acknowledges a block end and every last frame ([B0 + n] or [30]).
        if (op != kMore) waitAck_ = true;
    }
}

std::vector<canbus::CanFrame> CTp16Server::onTick(uint64_t nowUs) {
    std::vector<canbus::CanFrame> out;
    if (state_ != State::Connected) return out;
    if (sending_ && waitAck_ && nowUs >= ackDeadlineUs_) {
        finishMessage(nowUs); // never acknowledged: given up
        return out;
    }
    if (sending_ || queue_.empty() || nowUs < sendAtUs_) return out;
    sending_ = true;
    txIndex_ = 0;
    txSn_ = 0;
    txBlockFrames_ = 0;
    sendMore(out);
    // Set once as a message starts, so it covers all its blocks.
    ackDeadlineUs_ = nowUs + kAckTimeoutUs;
    return out;
}

// Before Connected each step is driven by a frame, so there is nothing to wait for.
std::optional<uint64_t> CTp16Server::nextDeadlineUs() const {
    if (state_ != State::Connected) return std::nullopt;
    if (sending_) return waitAck_ ? std::optional<uint64_t>(ackDeadlineUs_) : std::nullopt;
    if (!queue_.empty()) return sendAtUs_;
    return std::nullopt;
}

} // namespace simecu
