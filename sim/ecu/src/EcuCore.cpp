/*
 * Drives a simulated ECU as a step machine without a clock of its own: each call brings a frame, a
 * send result or the time, and returns the frames to send. Every such event goes to one transport,
 * TP 2.0 if configured and otherwise ISO 15765, and its result passes through absorb. There a
 * finished transfer is booked, a complete request is answered by the service set, and the answers
 * wait as a chain that startDue sends one at a time.
 */
#include "simecu/EcuCore.h"

namespace simecu {

CEcuCore::CEcuCore(const EcuCoreConfig& config)
    : tp_(config.tp), uds_(config.uds), kwp_(config.kwp) {
    if (config.tp20) tp20_.emplace(*config.tp20);
    // Only the ISO 15765 server takes these faults, so they have no effect on a TP 2.0 channel.
    for (const TpFault& f : config.faults)
        tp_.queueFault(f);
}

CServiceResponder& CEcuCore::services() {
    if (tp20_) return kwp_;
    return uds_;
}

std::vector<TpTxFrame> CEcuCore::disconnect(uint64_t nowUs) {
    if (!tp20_) return {};
    return absorb(tp20_->disconnect(nowUs), nowUs);
}

void CEcuCore::addChain(std::vector<UdsAnswer> answers, uint64_t nowUs) {
    if (answers.empty()) return;
    Chain c;
    // Only the first answer is timed here; transferEnded times each later one from the end of its
    // predecessor.
    c.dueUs = nowUs + answers.front().afterUs;
    c.answers.assign(answers.begin(), answers.end());
    c.order = nextOrder_++;
    chains_.push_back(std::move(c));
}

// Nothing is sent here: the chain waits until a later step reaches startDue at or after atUs.
bool CEcuCore::queueResponse(const std::vector<uint8_t>& data, uint64_t atUs) {
    if (data.empty() || data.size() > services().maxMessage()) return false;
    addChain({UdsAnswer{0, data}}, atUs);
    return true;
}

std::vector<CEcuCore::Chain>::const_iterator CEcuCore::firstDue() const {
    auto best = chains_.end();
    for (auto it = chains_.begin(); it != chains_.end(); ++it) {
        if (it->sending) continue;
        if (best == chains_.end() || it->dueUs < best->dueUs ||
            (it->dueUs == best->dueUs && it->order < best->order))
            best = it;
    }
    return best;
}

// The chain moves on whatever the result. If an answer ends at 1000000 and the next has afterUs
// 50000, that one is due at 1050000.
void CEcuCore::transferEnded(TpResult result, uint64_t nowUs) {
    if (current_) {
        current_->result = result;
        responses_.push_back(std::move(*current_));
        current_.reset();
    }
    for (auto it = chains_.begin(); it != chains_.end(); ++it) {
        if (!it->sending) continue;
        it->sending = false;
        it->answers.pop_front();
        if (it->answers.empty())
            chains_.erase(it);
        else
            it->dueUs = nowUs + it->answers.front().afterUs;
        // At most one chain is sending, and after the erase the iterator must not be used again.
        return;
    }
}

void CEcuCore::startDue(uint64_t nowUs, std::vector<TpTxFrame>& out) {
    // A transfer that ends at once (its only frame dropped) lets the next one start.
    while (!txBusy()) {
        const auto due = firstDue();
        if (due == chains_.end() || due->dueUs > nowUs) return;
        Chain& c = chains_[size_t(due - chains_.begin())];
        // Must be set before the transfer starts, because transferEnded finds the chain by this
        // flag.
        c.sending = true;
        current_ = SentResponse{c.answers.front().data, nowUs, TpResult::N_OK};
        TpStep step;
        const UdsAnswer& a = c.answers.front();
        const TpResult r = tp20_ ? tp20_->startResponse(a.data, nowUs, step, a.continued)
                                 : tp_.startResponse(a.data, nowUs, step);
        out.insert(out.end(), step.tx.begin(), step.tx.end());
        incidents_.insert(incidents_.end(), step.incidents.begin(), step.incidents.end());
        // A refused answer counts as ended and leaves the chain, otherwise this loop would try it
        // again forever. Afterwards c and a may dangle.
        if (r != TpResult::N_OK)
            transferEnded(r, nowUs);
        else if (step.txEnded)
            transferEnded(*step.txEnded, nowUs);
    }
}

std::vector<TpTxFrame> CEcuCore::absorb(TpStep&& step, uint64_t nowUs) {
    std::vector<TpTxFrame> out = std::move(step.tx);
    incidents_.insert(incidents_.end(), step.incidents.begin(), step.incidents.end());
    // The old transfer is booked before startDue can replace current_ and mark another chain as
    // sending.
    if (step.txEnded) transferEnded(*step.txEnded, nowUs);
    if (step.request) {
        ObservedRequest o{step.request->data, step.request->functional,
                          std::move(step.request->frames), nowUs};
        addChain(services().handle(o.data, o.functional), nowUs);
        requests_.push_back(std::move(o));
    }
    startDue(nowUs, out);
    return out;
}

std::vector<TpTxFrame> CEcuCore::onFrame(const canbus::CanFrame& f, uint64_t nowUs) {
    return absorb(tp20_ ? tp20_->onFrame(f, nowUs) : tp_.onFrame(f, nowUs), nowUs);
}

std::vector<TpTxFrame> CEcuCore::onTxConfirmed(uint32_t tag, uint64_t nowUs) {
    return absorb(tp20_ ? tp20_->onTxConfirmed(tag, nowUs) : tp_.onTxConfirmed(tag, nowUs), nowUs);
}

std::vector<TpTxFrame> CEcuCore::onTxFailed(uint32_t tag, uint64_t nowUs) {
    return absorb(tp20_ ? tp20_->onTxFailed(tag, nowUs) : tp_.onTxFailed(tag, nowUs), nowUs);
}

std::vector<TpTxFrame> CEcuCore::onTick(uint64_t nowUs) {
    return absorb(tp20_ ? tp20_->onTick(nowUs) : tp_.onTick(nowUs), nowUs);
}

std::optional<uint64_t> CEcuCore::nextDeadlineUs() const {
    std::optional<uint64_t> d = tp20_ ? tp20_->nextDeadlineUs() : tp_.nextDeadlineUs();
    // A waiting answer needs the transport; while it is busy its own deadlines decide.
    const auto due = firstDue();
    // Reporting an overdue answer while the transport is busy would wake the caller again and
    // again with nothing to start.
    if (!txBusy() && due != chains_.end() && (!d || due->dueUs < *d)) d = due->dueUs;
    return d;
}

// Waiting chains and the running transfer stay, so a response under way is still recorded when it
// ends.
void CEcuCore::clearObservations() {
    requests_.clear();
    incidents_.clear();
    responses_.clear();
}

} // namespace simecu
