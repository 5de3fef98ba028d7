/*
 * Plays the unit's side of a TP 2.0 channel without a bus or clock of its own: frames to send,
 * finished requests and the end of a response come back in a TpStep. A setup and then parameters
 * open the channel, and data frames gather in rx_ until the last one completes a request. The
 * caller hands the answer to startResponse() and reports each sent frame by its tag;
 * onTxConfirmed(), onAck() and onTick() then move the response on, one frame at a time.
 * nextDeadlineUs() says when onTick() is due.
 */
#include "simecu/Tp20Server.h"

#include <algorithm>

namespace simecu {
namespace {

constexpr uint8_t kSetup = 0xC0;
constexpr uint8_t kSetupPositive = 0xD0;
constexpr uint8_t kSetupNoResources = 0xD8;
constexpr uint8_t kParams = 0xA0;
constexpr uint8_t kParamsReply = 0xA1;
constexpr uint8_t kTest = 0xA3;
constexpr uint8_t kDisconnect = 0xA8;
constexpr uint8_t kDataMore = 0x20;     // more frames follow, no acknowledge
constexpr uint8_t kDataBlockEnd = 0x00; // acknowledge requested, more follow
constexpr uint8_t kDataLast = 0x10;     // last frame, acknowledge requested
constexpr uint8_t kDataLastNoAck = 0x30;
constexpr uint8_t kAckReady = 0xB0;
constexpr uint8_t kAckNotReady = 0x90;
constexpr uint8_t kResponseRetries = 2;
constexpr size_t kMaxMessage = 4094;

uint8_t next(uint8_t sn) {
    return uint8_t((sn + 1) & 0x0F);
}

} // namespace

// The top two bits choose the unit and the low six count it: 8A is 10 times 10 ms, so 100000 us.
uint32_t tp20TimeCodeUs(uint8_t code) {
    static const uint32_t unitUs[4] = {100, 1000, 10000, 100000};
    return uint32_t(code & 0x3F) * unitUs[code >> 6];
}

CTp20Server::CTp20Server(const Tp20ServerConfig& config)
    : cfg_(config), silentLeft_(config.silentSetups), noResourceLeft_(config.noResourceSetups),
      disconnectLeft_(config.disconnectSetups), notReadyLeft_(config.notReadyAcks) {}

// The tag is how the caller names this frame in onTxConfirmed(); confirmations of frames other
// than the current data frame are ignored there.
uint32_t CTp20Server::push(uint32_t id, std::vector<uint8_t> bytes, TpStep& out) {
    TpTxFrame t;
    t.frame = canbus::makeCanFrame(id, bytes.data(), uint8_t(bytes.size()));
    t.tag = nextTag_++;
    out.tx.push_back(t);
    return t.tag;
}

TpStep CTp20Server::onFrame(const canbus::CanFrame& f, uint64_t nowUs) {
    TpStep out;
    if (f.extended() || f.payloadLen() == 0) return out;
    if (f.id >= cfg_.setupBaseId && f.id <= cfg_.setupBaseId + 0xFF && f.payloadLen() >= 7 &&
        f.data[0] == cfg_.address && f.data[1] == kSetup) {
        onSetup(f, nowUs, out);
    } else if (f.id == cfg_.rxId && channel_ != Channel::Closed) {
        lastTesterUs_ = nowUs;
        onChannelFrame(f, nowUs, out);
    }
    return out;
}

// The faults run in order, one per setup: with one silent and one no-resource setup, the first
// gets no reply, the second D8 and the third a channel. Such a setup leaves an existing channel
// alone.
void CTp20Server::onSetup(const canbus::CanFrame& f, uint64_t nowUs, TpStep& out) {
    ++setupsSeen_;
    if (silentLeft_ > 0) {
        --silentLeft_;
        return;
    }
    const uint8_t tester = uint8_t(f.id - cfg_.setupBaseId);
    const uint32_t replyId = cfg_.setupBaseId + cfg_.address;
    if (noResourceLeft_ > 0) {
        --noResourceLeft_;
        push(replyId, {tester, kSetupNoResources, 0, 0, 0, 0, cfg_.applicationType}, out);
        return;
    }
    if (disconnectLeft_ > 0) {
        --disconnectLeft_;
        push(replyId, {kDisconnect}, out);
        return;
    }
    // A new setup replaces whatever channel there was.
    if (channel_ != Channel::Closed) close(out);
    // Bytes 4 and 5 hold the 11-bit identifier to send to, low byte first: 00 03 means 300 hex.
    testerRxId_ = uint32_t(f.data[4]) | uint32_t(f.data[5] & 0x07) << 8;
    push(replyId,
         {tester, kSetupPositive, f.data[4], uint8_t(f.data[5] & 0x07), uint8_t(cfg_.rxId),
          uint8_t((cfg_.rxId >> 8) & 0x07), cfg_.applicationType},
         out);
    channel_ = Channel::AwaitParams;
    rx_ = Rx{};
    lastTesterUs_ = nowUs;
}

void CTp20Server::sendParams(TpStep& out) {
    push(testerRxId_, {kParamsReply, cfg_.blockSize, cfg_.t1Code, 0xFF, cfg_.t3Code, 0xFF}, out);
}

void CTp20Server::onChannelFrame(const canbus::CanFrame& f, uint64_t nowUs, TpStep& out) {
    const uint8_t b0 = f.data[0];
    switch (b0) {
    case kParams:
        if (f.payloadLen() < 6) return;
        testerBs_ = f.data[1];
        testerGapUs_ = tp20TimeCodeUs(f.data[4]);
        sendParams(out);
        // Parameters sent again on an open channel change block size and gap but leave the test
        // timer running.
        if (channel_ != Channel::Open) {
            channel_ = Channel::Open;
            nextTestUs_ = nowUs + cfg_.testIntervalUs;
        }
        return;
    case kTest:
        sendParams(out);
        return;
    case kParamsReply: // the answer to our test
        return;
    case kDisconnect:
        push(testerRxId_, {kDisconnect}, out);
        close(out);
        return;
    default:
        break;
    }
    if (channel_ != Channel::Open) return;
    const uint8_t op = b0 & 0xF0;
    if (op == kAckReady || op == kAckNotReady) {
        onAck(op, b0 & 0x0F, nowUs, out);
    } else if ((b0 & 0xC0) == 0) {
        onData(f, nowUs, out);
    }
}

void CTp20Server::onData(const canbus::CanFrame& f, uint64_t, TpStep& out) {
    const uint8_t op = f.data[0] & 0xF0, sn = f.data[0] & 0x0F;
    if (sn != rx_.sn) {
        out.incidents.push_back({TpDirection::Rx, TpResult::N_WRONG_SN, 0});
        return;
    }
    // A message starts with its two length bytes.
    if (rx_.buf.empty() && f.payloadLen() < 3) return;
    // One byte of the frame is not data, and two length bytes come on top of the message, so
    // rx_.buf holds at most 4096 bytes.
    if (rx_.buf.size() + f.payloadLen() - 1 > kMaxMessage + 2) {
        out.incidents.push_back({TpDirection::Rx, TpResult::N_BUFFER_OVERFLW, 0});
        restartRx();
        return;
    }
    rx_.buf.insert(rx_.buf.end(), f.data + 1, f.data + f.payloadLen());
    rx_.frames.push_back(f);
    rx_.sn = next(sn);
    if (op == kDataMore) return;
    const bool last = op == kDataLast || op == kDataLastNoAck;
    if (op != kDataLastNoAck) {
        if (notReadyLeft_ > 0) {
            // Not taken: the tester sends the block again from its first frame.
            --notReadyLeft_;
            // The reply carries the number after the refused frame, so it is built before rx_.sn
            // goes back.
            push(testerRxId_, {uint8_t(kAckNotReady | rx_.sn)}, out);
            rx_.buf.resize(rx_.blockLen);
            rx_.frames.resize(rx_.blockFrames);
            rx_.sn = rx_.blockSn;
            return;
        }
        push(testerRxId_, {uint8_t(kAckReady | rx_.sn)}, out);
    }
    rx_.blockLen = rx_.buf.size();
    rx_.blockFrames = rx_.frames.size();
    rx_.blockSn = rx_.sn;
    if (!last) return;
    // The high four bits of the first byte are not part of the length: 81 2C and 01 2C both mean
    // 300. Extra bytes behind the announced length are cut off, and a shorter message is passed on
    // as it came.
    const size_t announced = size_t(rx_.buf[0] & 0x0F) << 8 | rx_.buf[1];
    TpRequest r;
    r.data.assign(rx_.buf.begin() + 2, rx_.buf.end());
    if (announced < r.data.size()) r.data.resize(announced);
    r.frames = std::move(rx_.frames);
    out.request = std::move(r);
    restartRx();
}

// The next message starts at the sequence number reached.
void CTp20Server::restartRx() {
    const uint8_t sn = rx_.sn;
    rx_ = Rx{};
    rx_.sn = rx_.blockSn = sn;
}

// N_OK means the first frame has been handed out; the end is told later in txEnded. Sequence
// numbers go on from the previous response, and a response still running gives BUSY. The length
// goes in front, so 300 bytes start with 01 2C, or 81 2C when continued is set.
TpResult CTp20Server::startResponse(const std::vector<uint8_t>& data, uint64_t, TpStep& out,
                                    bool continued) {
    if (txBusy()) return TpResult::BUSY;
    if (channel_ != Channel::Open || data.empty() || data.size() > kMaxMessage)
        return TpResult::N_ERROR;
    tx_.buf = {uint8_t((data.size() >> 8) | (continued ? 0x80 : 0)), uint8_t(data.size())};
    tx_.buf.insert(tx_.buf.end(), data.begin(), data.end());
    tx_.offset = tx_.blockOffset = 0;
    tx_.blockSn = tx_.sn;
    tx_.inBlock = 0;
    tx_.retries = 0;
    sendDataFrame(out);
    return TpResult::N_OK;
}

// Leaves offset and number alone until the frame is confirmed. A 20-byte answer makes 22 bytes
// with its length, sent as 7, 7, 7 and 1; at block size 3 the third frame is a block end, and the
// last frame stays a last frame even where a block would end.
void CTp20Server::sendDataFrame(TpStep& out) {
    const size_t n = std::min<size_t>(7, tx_.buf.size() - tx_.offset);
    const bool last = tx_.offset + n == tx_.buf.size();
    uint8_t op = kDataMore;
    if (last)
        op = kDataLast;
    else if (testerBs_ != 0 && uint8_t(tx_.inBlock + 1) >= testerBs_)
        op = kDataBlockEnd;
    std::vector<uint8_t> bytes{uint8_t(op | tx_.sn)};
    bytes.insert(bytes.end(), tx_.buf.begin() + std::ptrdiff_t(tx_.offset),
                 tx_.buf.begin() + std::ptrdiff_t(tx_.offset + n));
    tx_.askedAck = op != kDataMore;
    tx_.tag = push(testerRxId_, std::move(bytes), out);
    tx_.state = TxState::WaitConfirm;
}

TpStep CTp20Server::onTxConfirmed(uint32_t tag, uint64_t nowUs) {
    TpStep out;
    if (tx_.state != TxState::WaitConfirm || tag != tx_.tag) return out;
    tx_.offset += std::min<size_t>(7, tx_.buf.size() - tx_.offset);
    tx_.sn = next(tx_.sn);
    ++tx_.inBlock;
    if (tx_.askedAck) {
        tx_.state = TxState::WaitAck;
        // Timed from the confirmation, so waiting for the bus does not use up the time to
        // acknowledge.
        tx_.deadlineUs = nowUs + cfg_.ackTimeoutUs;
    } else {
        tx_.state = TxState::WaitGap;
        tx_.deadlineUs = nowUs + testerGapUs_;
        if (testerGapUs_ == 0) sendDataFrame(out);
    }
    return out;
}

// No repeat here: the response ends, but the channel stays open.
TpStep CTp20Server::onTxFailed(uint32_t tag, uint64_t nowUs) {
    TpStep out;
    if (tx_.state == TxState::WaitConfirm && tag == tx_.tag) {
        tx_.state = TxState::Idle;
        out.txEnded = TpResult::N_TIMEOUT_A;
        out.incidents.push_back({TpDirection::Tx, TpResult::N_TIMEOUT_A, nowUs});
    }
    return out;
}

void CTp20Server::onAck(uint8_t op, uint8_t sn, uint64_t nowUs, TpStep& out) {
    // An acknowledge counts after the confirmation of its frame, so the caller must report that
    // confirmation first.
    if (tx_.state != TxState::WaitAck) return;
    if (op == kAckNotReady) {
        // Send the block again after a while.
        tx_.offset = tx_.blockOffset;
        tx_.sn = tx_.blockSn;
        tx_.inBlock = 0;
        tx_.state = TxState::WaitGap;
        tx_.deadlineUs = nowUs + cfg_.notReadyWaitUs;
        return;
    }
    // tx_.sn already moved on at the confirmation: a frame starting with 15 is acknowledged by B6.
    if (sn != tx_.sn) return;
    if (tx_.offset >= tx_.buf.size()) {
        tx_.state = TxState::Idle;
        out.txEnded = TpResult::N_OK;
        return;
    }
    tx_.blockOffset = tx_.offset;
    tx_.blockSn = tx_.sn;
    tx_.inBlock = 0;
    tx_.retries = 0;
    tx_.state = TxState::WaitGap;
    tx_.deadlineUs = nowUs + testerGapUs_;
    if (testerGapUs_ == 0) sendDataFrame(out);
}

// A response cut off here is reported as ended with N_ERROR, since the reset below removes what
// could still finish it.
void CTp20Server::close(TpStep& out) {
    if (txBusy()) {
        out.txEnded = TpResult::N_ERROR;
        out.incidents.push_back({TpDirection::Tx, TpResult::N_ERROR, 0});
    }
    channel_ = Channel::Closed;
    rx_ = Rx{};
    tx_ = Tx{};
}

TpStep CTp20Server::disconnect(uint64_t) {
    TpStep out;
    if (channel_ == Channel::Closed) {
        // Without a channel there is no agreed identifier, so the frame uses the one for setup
        // replies.
        push(cfg_.setupBaseId + cfg_.address, {kDisconnect}, out);
        return out;
    }
    push(testerRxId_, {kDisconnect}, out);
    close(out);
    return out;
}

TpStep CTp20Server::onTick(uint64_t nowUs) {
    TpStep out;
    // A silence or test interval of 0 turns that timer off.
    if (channel_ != Channel::Closed && cfg_.silenceUs != 0 &&
        nowUs >= lastTesterUs_ + cfg_.silenceUs) {
        push(testerRxId_, {kDisconnect}, out);
        close(out);
        return out;
    }
    if (channel_ == Channel::Open && cfg_.testIntervalUs != 0 && nowUs >= nextTestUs_) {
        push(testerRxId_, {kTest}, out);
        nextTestUs_ = nowUs + cfg_.testIntervalUs;
    }
    if (tx_.state == TxState::WaitGap && nowUs >= tx_.deadlineUs) {
        sendDataFrame(out);
    } else if (tx_.state == TxState::WaitAck && nowUs >= tx_.deadlineUs) {
        // Two repeats, then the third timeout gives up. An acknowledged block sets the count back,
        // so the limit holds per block.
        if (tx_.retries++ < kResponseRetries) {
            tx_.offset = tx_.blockOffset;
            tx_.sn = tx_.blockSn;
            tx_.inBlock = 0;
            sendDataFrame(out);
        } else {
            tx_.state = TxState::Idle;
            out.txEnded = TpResult::N_TIMEOUT_BS;
            out.incidents.push_back({TpDirection::Tx, TpResult::N_TIMEOUT_BS, nowUs});
        }
    }
    return out;
}

std::optional<uint64_t> CTp20Server::nextDeadlineUs() const {
    std::optional<uint64_t> d;
    auto take = [&](uint64_t t) {
        if (!d || t < *d) d = t;
    };
    if (channel_ != Channel::Closed && cfg_.silenceUs != 0) take(lastTesterUs_ + cfg_.silenceUs);
    if (channel_ == Channel::Open && cfg_.testIntervalUs != 0) take(nextTestUs_);
    // Waiting for a confirmation has no deadline: the caller has to report it through
    // onTxConfirmed() or onTxFailed().
    if (tx_.state == TxState::WaitGap || tx_.state == TxState::WaitAck) take(tx_.deadlineUs);
    return d;
}

} // namespace simecu
