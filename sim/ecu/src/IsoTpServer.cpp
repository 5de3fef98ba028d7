/*
 * Plays the ECU's end of ISO 15765-2 with two independent state machines, rx_ for a segmented
 * request and tx_ for a response. Frames, send confirmations and ticks come in with the time, and
 * each call collects frames, incidents, a complete request or the end of a transfer in a TpStep.
 * Every frame sent gets a tag, and the caller must report its confirmation or failure under that
 * tag, since timers and the next frames depend on it. Queued faults alter the flow control or
 * single response frames on the way out.
 */
#include "simecu/IsoTpServer.h"

#include "isotp/tp_codec.h"

#include <algorithm>

namespace simecu {
namespace {

// Normal addressing only: no address byte before the PCI.
constexpr TpAddr kNoAddr{false, 0};

// The codec counts in units of 100 us: an STmin of 10 ms is 100 units and gives 10000 us.
uint32_t stminUs(uint8_t stmin) {
    return TPC_uiStMinTo100us(stmin) * 100u;
}

// Frames of a response of this length: the SF, or the FF and its CFs.
uint16_t framesOf(size_t len) {
    if (len <= TPC_uiSfCapacity(false)) return 1;
    const size_t rest = len - TPC_uiFfPayload(false);
    const size_t cap = TPC_uiCfCapacity(false);
    // Rounds up to whole CFs. With 6 bytes in the FF and 7 in a CF, 20 bytes leave 14 and make 3
    // frames, while 21 leave 15 and make 4.
    return uint16_t(1 + (rest + cap - 1) / cap);
}

} // namespace

bool isoTpConfigValid(const IsoTpServerConfig& c, std::string& why) {
    const uint32_t max = c.extended ? canbus::kCanExtendedIdMax : canbus::kCanStandardIdMax;
    if (c.reqId > max || c.respId > max || (c.funcId && *c.funcId > max)) {
        why = c.extended ? "identifier above 1FFFFFFF"
                         : "identifier above 7FF (29-bit needs the extended flag)";
        return false;
    }
    // Frames are told apart by identifier alone. If the functional identifier equalled the request
    // identifier, addressedToUs would take every physical request as functional.
    if (c.reqId == c.respId || (c.funcId && (*c.funcId == c.respId || *c.funcId == c.reqId))) {
        why = "request, response and functional identifiers must differ";
        return false;
    }
    if (c.maxRequest == 0 || c.maxRequest > TPC_MAX_MESSAGE) {
        why = "largest request must be 1..4095 bytes";
        return false;
    }
    return true;
}

// The configuration is used as given; isoTpConfigValid is a separate check for the caller to run
// first.
CIsoTpServer::CIsoTpServer(const IsoTpServerConfig& config) : cfg_(config) {}

bool CIsoTpServer::addressedToUs(const canbus::CanFrame& f, bool& functional) const {
    // An 11-bit and a 29-bit identifier can have the same number, so the frame format has to match
    // too.
    if (f.remote() || f.extended() != cfg_.extended) return false;
    functional = cfg_.funcId && f.id == *cfg_.funcId;
    return functional || f.id == cfg_.reqId;
}

TpStep CIsoTpServer::onFrame(const canbus::CanFrame& f, uint64_t nowUs) {
    TpStep out;
    bool functional = false;
    if (addressedToUs(f, functional)) onRequestFrame(f, functional, nowUs, out);
    return out;
}

void CIsoTpServer::onRequestFrame(const canbus::CanFrame& f, bool functional, uint64_t nowUs,
                                  TpStep& out) {
    TpFrameView v;
    if (TPC_eParse(f.data, f.len, false, &v) != TpParse::OK)
        return; // not a valid PDU: ignored, the running timer decides
    // Handled before rx_ is looked at, so a functional request, such as a tester present, does not
    // disturb a segmented reception under way.
    if (functional) {
        // Functional addressing carries single frames only.
        if (v.type == TpPci::SF)
            out.request = TpRequest{{v.payload, v.payload + v.payloadLen}, true, {f}};
        return;
    }
    switch (v.type) {
    case TpPci::SF:
        // A new SF or FF on the request identifier replaces an unfinished reception, which is
        // reported as an incident before the new one is taken.
        if (rx_.state != RxState::Idle) dropRx(TpResult::N_UNEXP_PDU, nowUs, out);
        out.request = TpRequest{{v.payload, v.payload + v.payloadLen}, false, {f}};
        break;
    case TpPci::FF:
        if (rx_.state != RxState::Idle) dropRx(TpResult::N_UNEXP_PDU, nowUs, out);
        onFirstFrame(f, v.dl, v.payload, v.payloadLen, nowUs, out);
        break;
    case TpPci::CF:
        onConsecutiveFrame(f, v.sn, v.payload, v.payloadLen, nowUs, out);
        break;
    // The tester's flow control arrives on the request identifier as well, but it steers our
    // response and leaves rx_ alone.
    case TpPci::FC:
        onFlowControl(v.fs, v.bs, v.stmin, nowUs, out);
        break;
    }
}

void CIsoTpServer::onFirstFrame(const canbus::CanFrame& f, uint16_t total, const uint8_t* payload,
                                uint8_t payloadLen, uint64_t nowUs, TpStep& out) {
    // The reception stays idle, so the CFs that may follow are ignored. This return comes before
    // the fault search, so an oversized request uses up no fault.
    if (total > cfg_.maxRequest) {
        sendFc(TPC_FS_OVFLW, out);
        out.incidents.push_back({TpDirection::Rx, TpResult::N_BUFFER_OVERFLW, nowUs});
        return;
    }
    // One FC fault per FF, in the order queued.
    std::optional<TpFault> fault;
    // The first flow control fault in the queue is copied and its count lowered: with transfers 3
    // it acts on three FFs and is then erased. With 0 it stays in place and keeps later flow
    // control faults from being reached.
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->onResponse()) continue;
        fault = *it;
        if (it->transfers == 1)
            faults_.erase(it);
        else if (it->transfers > 1)
            --it->transfers;
        break;
    }
    if (fault) {
        // These three kinds return before rx_ is filled, so the request is dropped without an
        // incident and its CFs find no reception.
        switch (fault->kind) {
        case TpFaultKind::NoFc:
            return;
        case TpFaultKind::OverflowFc:
            sendFc(TPC_FS_OVFLW, out);
            return;
        case TpFaultKind::BadFlowStatus:
            sendFc(fault->flowStatus, out);
            return;
        default:
            break;
        }
    }
    // The reset has to come before sendFc, which stores the tag of the flow control in rx_.
    rx_ = Rx{};
    rx_.total = total;
    rx_.buf.assign(payload, payload + payloadLen);
    rx_.sn = 1;
    rx_.frames.push_back(f);
    if (fault && fault->kind == TpFaultKind::SendWait && fault->waitCount > 0) {
        rx_.state = RxState::SendingWait;
        // One WAIT goes out right now, so a count of 3 leaves 2 for onTick, which then sends the
        // CTS.
        rx_.waitsLeft = uint16_t(fault->waitCount - 1);
        rx_.waitSpacingUs = fault->waitSpacingMs * 1000u;
        sendFc(TPC_FS_WAIT, out);
        // Until the WAIT is confirmed this guards its sending; onTxConfirmed then replaces it with
        // the spacing.
        rx_.deadlineUs = nowUs + cfg_.nAsUs;
        return;
    }
    sendFc(TPC_FS_CTS, out);
    rx_.state = RxState::WaitCf;
    // A provisional start of N_Cr, set again once the CTS is confirmed.
    rx_.deadlineUs = nowUs + cfg_.nCrUs;
}

void CIsoTpServer::onConsecutiveFrame(const canbus::CanFrame& f, uint8_t sn, const uint8_t* payload,
                                      uint8_t payloadLen, uint64_t nowUs, TpStep& out) {
    if (rx_.state != RxState::WaitCf) return; // not expected now: ignored
    if (sn != rx_.sn) {
        dropRx(TpResult::N_WRONG_SN, nowUs, out);
        return;
    }
    const size_t remaining = rx_.total - rx_.buf.size();
    // The last CF needs only what is missing; further bytes are padding and are cut off. A 10-byte
    // request has 6 bytes in its FF, so its CF must bring 4.
    const size_t need = std::min<size_t>(remaining, TPC_uiCfCapacity(false));
    if (payloadLen < need) {
        dropRx(TpResult::N_ERROR, nowUs, out);
        return;
    }
    rx_.buf.insert(rx_.buf.end(), payload, payload + need);
    rx_.frames.push_back(f);
    // The sequence number has four bits, so 0 follows 15.
    rx_.sn = uint8_t((rx_.sn + 1) & 0x0F);
    if (rx_.buf.size() == rx_.total) {
        out.request = TpRequest{std::move(rx_.buf), false, std::move(rx_.frames)};
        rx_ = Rx{};
        return;
    }
    rx_.deadlineUs = nowUs + cfg_.nCrUs;
    // A block size of 0 asks for no further flow control. With 8, a CTS follows every eighth CF,
    // except where that CF completes the request, as that case has returned above.
    if (cfg_.bs != 0 && ++rx_.blockCount == cfg_.bs) {
        rx_.blockCount = 0;
        sendFc(TPC_FS_CTS, out);
    }
}

void CIsoTpServer::dropRx(TpResult why, uint64_t nowUs, TpStep& out) {
    out.incidents.push_back({TpDirection::Rx, why, nowUs});
    rx_ = Rx{};
}

void CIsoTpServer::sendFc(uint8_t fs, TpStep& out) {
    uint8_t frame[TPC_CAN_MAX_DLC];
    const uint8_t n = TPC_uiBuildFc(frame, kNoAddr, fs, cfg_.bs, cfg_.stmin);
    // Only the newest flow control is tracked: a late confirmation of an earlier one no longer
    // matches and moves no timer.
    rx_.fcTag = push(frame, n, out);
    rx_.fcOnBus = false;
}

uint32_t CIsoTpServer::push(uint8_t* frame, uint8_t n, TpStep& out) {
    // Padding may write beyond n, so the caller's buffer must hold a full CAN frame.
    const uint8_t dlc = TPC_uiPad(frame, n, cfg_.padding, cfg_.padByte);
    TpTxFrame t;
    t.frame =
        canbus::makeCanFrame(cfg_.respId, frame, dlc, cfg_.extended ? canbus::kCanFlagExtended : 0);
    t.tag = nextTag_++;
    // Skips 0 when the counter wraps around.
    if (nextTag_ == 0) nextTag_ = 1;
    out.tx.push_back(t);
    return t.tag;
}

// ---- response transfer ----

std::vector<TpFault> CIsoTpServer::takeResponseFaults(uint16_t frames) {
    std::vector<TpFault> taken;
    for (auto it = faults_.begin(); it != faults_.end();) {
        // A fault whose index the response does not reach stays queued for a longer one: index 3
        // does not act on a 3-frame response, which has indexes 0 to 2. A fault that fits is used
        // up at the start, even if the transfer aborts before that frame.
        if (!it->onResponse() || it->frameIndex >= frames) {
            ++it;
            continue;
        }
        taken.push_back(*it);
        if (it->transfers == 1) {
            it = faults_.erase(it);
            continue;
        }
        if (it->transfers > 1) --it->transfers;
        ++it;
    }
    return taken;
}

// Must run exactly once for each frame built, sent or not, because it also advances the frame
// index that the faults refer to.
bool CIsoTpServer::applyTxFaults(uint8_t* frame, uint8_t n, uint8_t pciLen) {
    bool send = true;
    for (const TpFault& f : tx_.faults) {
        if (f.frameIndex != tx_.frameIndex) continue;
        switch (f.kind) {
        case TpFaultKind::DropFrame:
            send = false;
            break;
        case TpFaultKind::CorruptFrame:
            // The PCI stays intact, so the tester still accepts the frame and gets wrong data.
            // Padding is added later and is not inverted.
            for (uint8_t i = pciLen; i < n; ++i)
                frame[i] = uint8_t(~frame[i]);
            break;
        case TpFaultKind::WrongSn:
            // Index 0 is the SF or FF, which has no sequence number. For a CF the default is one
            // too high, so 15 turns into 0.
            if (tx_.frameIndex > 0) {
                const uint8_t sn = f.sn >= 0 ? uint8_t(f.sn) : uint8_t(tx_.sn + 1);
                frame[0] = uint8_t(0x20 | (sn & 0x0F));
            }
            break;
        default:
            break;
        }
    }
    ++tx_.frameIndex;
    return send;
}

TpResult CIsoTpServer::startResponse(const std::vector<uint8_t>& data, uint64_t nowUs,
                                     TpStep& out) {
    if (tx_.state != TxState::Idle) return TpResult::BUSY;
    if (data.empty() || data.size() > TPC_MAX_MESSAGE) return TpResult::INVALID_LENGTH;
    tx_ = Tx{};
    tx_.data = data;
    tx_.faults = takeResponseFaults(framesOf(data.size()));
    uint8_t frame[TPC_CAN_MAX_DLC];
    if (data.size() <= TPC_uiSfCapacity(false)) {
        const uint8_t n = TPC_uiBuildSf(frame, kNoAddr, data.data(), uint16_t(data.size()));
        if (!applyTxFaults(frame, n, 1)) {
            // With its only frame dropped the response is over at once: the caller gets N_OK
            // together with txEnded from the same call and must look at both.
            endTx(TpResult::N_OK, nowUs, out);
            return TpResult::N_OK;
        }
        tx_.awaitTag = push(frame, n, out);
        // Marks all data as sent, so that afterCfOnBus, shared with the CFs, ends the transfer
        // when the SF is confirmed.
        tx_.offset = data.size();
        tx_.state = TxState::WaitConfirm;
        tx_.deadlineUs = nowUs + cfg_.nAsUs;
        return TpResult::N_OK;
    }
    const uint8_t n = TPC_uiBuildFf(frame, kNoAddr, uint16_t(data.size()), data.data());
    tx_.offset = TPC_uiFfPayload(false);
    tx_.sn = 1;
    if (applyTxFaults(frame, n, 2))
        tx_.awaitTag = push(frame, n, out); // only a refusal matters; the FC moves on
    // Also reached when the FF was dropped. The tester then has no reason to send a flow control,
    // and the transfer ends with N_TIMEOUT_BS.
    tx_.state = TxState::WaitFc;
    tx_.deadlineUs = nowUs + cfg_.nBsUs;
    return TpResult::N_OK;
}

void CIsoTpServer::onFlowControl(uint8_t fs, uint8_t bs, uint8_t stmin, uint64_t nowUs,
                                 TpStep& out) {
    if (tx_.state != TxState::WaitFc) return; // no FC expected: ignored
    switch (fs) {
    case TPC_FS_CTS:
        // Each CTS brings its own block size and STmin, so the tester can change the pace from
        // block to block.
        tx_.bs = bs;
        tx_.blockCount = 0;
        tx_.stminUs = stminUs(stmin);
        fillCfWindow(nowUs, out);
        break;
    case TPC_FS_WAIT:
        // Each WAIT starts N_Bs anew and leaves the position in the data unchanged.
        tx_.deadlineUs = nowUs + cfg_.nBsUs;
        break;
    case TPC_FS_OVFLW:
        endTx(TpResult::N_BUFFER_OVERFLW, nowUs, out);
        break;
    default:
        endTx(TpResult::N_INVALID_FS, nowUs, out);
        break;
    }
}

void CIsoTpServer::sendNextCf(uint64_t nowUs, TpStep& out) {
    uint8_t frame[TPC_CAN_MAX_DLC];
    uint8_t taken = 0;
    const uint8_t n = TPC_uiBuildCf(frame, kNoAddr, tx_.sn, tx_.data.data() + tx_.offset,
                                    uint16_t(tx_.data.size() - tx_.offset), &taken);
    // Has to run before the sequence number advances, as a wrong number is derived from the
    // current one.
    const bool send = applyTxFaults(frame, n, 1);
    tx_.offset += taken;
    tx_.sn = uint8_t((tx_.sn + 1) & 0x0F);
    ++tx_.blockCount;
    // Offset, sequence number and block count have already moved on, so the tester sees a gap. If
    // earlier CFs are still unconfirmed, their confirmations drive the transfer on; otherwise it
    // must be moved on here or it would stall.
    if (!send) {
        // A dropped frame keeps the timing of one that was sent.
        if (tx_.cfsQueued.empty()) afterCfOnBus(nowUs, out);
        return;
    }
    tx_.awaitTag = push(frame, n, out);
    tx_.cfsQueued.push_back(tx_.awaitTag);
    tx_.state = TxState::WaitConfirm;
    tx_.deadlineUs = nowUs + cfg_.nAsUs;
}

bool CIsoTpServer::cfsLeftInBlock() const {
    return tx_.offset < tx_.data.size() && (tx_.bs == 0 || tx_.blockCount < tx_.bs);
}

// Without STmin up to cfWindow CFs may be unconfirmed at once, and each confirmation refills the
// window. A cfWindow of 0 counts as 1, since otherwise no CF would ever go out.
void CIsoTpServer::fillCfWindow(uint64_t nowUs, TpStep& out) {
    // With an STmin every CF is timed from the previous one's confirmation.
    const size_t window = tx_.stminUs == 0 ? std::max<size_t>(1, cfg_.cfWindow) : 1;
    while (cfsLeftInBlock() && tx_.cfsQueued.size() < window) {
        sendNextCf(nowUs, out);
        // A dropped CF can end the transfer within the call, which resets tx_; the state tells
        // whether the loop may go on.
        if (tx_.state != TxState::WaitConfirm) break; // ended, or waits for STmin or a FC
    }
}

// A CF left the queue: confirmed, or dropped while none waited.
void CIsoTpServer::afterCfOnBus(uint64_t nowUs, TpStep& out) {
    // All data has been handed over, but the transfer succeeds only when the last queued CF is
    // confirmed.
    if (tx_.offset >= tx_.data.size()) {
        if (tx_.cfsQueued.empty()) endTx(TpResult::N_OK, nowUs, out);
        return;
    }
    if (tx_.bs != 0 && tx_.blockCount >= tx_.bs) {
        // The block's last CF on the bus starts N_Bs.
        if (tx_.cfsQueued.empty()) {
            tx_.state = TxState::WaitFc;
            tx_.deadlineUs = nowUs + cfg_.nBsUs;
        }
        return;
    }
    if (tx_.stminUs == 0) {
        fillCfWindow(nowUs, out);
        return;
    }
    // Sending continues from onTick. Data and room in the block have been checked above, so the
    // tick can send a CF directly.
    if (tx_.cfsQueued.empty()) {
        tx_.state = TxState::WaitStMin;
        tx_.deadlineUs = nowUs + tx_.stminUs;
    }
}

void CIsoTpServer::endTx(TpResult result, uint64_t nowUs, TpStep& out) {
    if (result != TpResult::N_OK) out.incidents.push_back({TpDirection::Tx, result, nowUs});
    out.txEnded = result;
    // Clears data, faults and queue, so callers must not rely on tx_ after this call.
    tx_ = Tx{};
}

TpStep CIsoTpServer::onTxConfirmed(uint32_t tag, uint64_t nowUs) {
    TpStep out;
    if (rx_.state != RxState::Idle && tag == rx_.fcTag && !rx_.fcOnBus) {
        // The tester has our FC from now on: the next WAIT or its CF is timed from here.
        rx_.fcOnBus = true;
        // While WAITs are being sent this is the gap to the next one; after a CTS it is the time
        // allowed for the CF.
        rx_.deadlineUs =
            nowUs + (rx_.state == RxState::SendingWait ? rx_.waitSpacingUs : cfg_.nCrUs);
    }
    // The confirmation of an FF ends here, because the transfer is then waiting for the flow
    // control. If CFs are already queued, its tag matches none of them.
    if (tx_.state != TxState::WaitConfirm) return out;
    auto& queued = tx_.cfsQueued;
    const auto it = std::find(queued.begin(), queued.end(), tag);
    // With tags 5, 6 and 7 queued, a confirmation of 6 removes 5 and 6, and 7 gets a fresh N_As.
    if (it != queued.end()) {
        // The bus carries our frames in order: this one's confirmation covers those before it.
        queued.erase(queued.begin(), it + 1);
        tx_.deadlineUs = nowUs + cfg_.nAsUs;
        afterCfOnBus(nowUs, out);
    } else if (queued.empty() && tag == tx_.awaitTag) {
        afterCfOnBus(nowUs, out); // the SF
    }
    return out;
}

TpStep CIsoTpServer::onTxFailed(uint32_t tag, uint64_t nowUs) {
    TpStep out;
    const auto& queued = tx_.cfsQueued;
    // Only frames of the response count here. A flow control that fails to go out is left to the
    // deadline of the reception.
    if (tx_.state != TxState::Idle &&
        (tag == tx_.awaitTag || std::find(queued.begin(), queued.end(), tag) != queued.end()))
        endTx(TpResult::BUS_FAILED, nowUs, out);
    return out;
}

TpStep CIsoTpServer::onTick(uint64_t nowUs) {
    TpStep out;
    if (rx_.state != RxState::Idle && nowUs >= rx_.deadlineUs) {
        if (rx_.state == RxState::WaitCf) {
            dropRx(TpResult::N_TIMEOUT_CR, nowUs, out);
        } else if (!rx_.fcOnBus) {
            dropRx(TpResult::N_TIMEOUT_A, nowUs, out);
        } else if (rx_.waitsLeft > 0) {
            --rx_.waitsLeft;
            sendFc(TPC_FS_WAIT, out);
            rx_.deadlineUs = nowUs + cfg_.nAsUs;
        } else {
            sendFc(TPC_FS_CTS, out);
            rx_.state = RxState::WaitCf;
            rx_.deadlineUs = nowUs + cfg_.nCrUs;
        }
    }
    if (tx_.state != TxState::Idle && nowUs >= tx_.deadlineUs) {
        switch (tx_.state) {
        case TxState::WaitConfirm:
            endTx(TpResult::N_TIMEOUT_A, nowUs, out);
            break;
        case TxState::WaitFc:
            endTx(TpResult::N_TIMEOUT_BS, nowUs, out);
            break;
        case TxState::WaitStMin:
            sendNextCf(nowUs, out);
            break;
        case TxState::Idle:
            break;
        }
    }
    return out;
}

std::optional<uint64_t> CIsoTpServer::nextDeadlineUs() const {
    std::optional<uint64_t> d;
    if (rx_.state != RxState::Idle) d = rx_.deadlineUs;
    if (tx_.state != TxState::Idle && (!d || tx_.deadlineUs < *d)) d = tx_.deadlineUs;
    return d;
}

} // namespace simecu
