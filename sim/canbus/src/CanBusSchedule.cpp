/*
 * Simulates arbitration and bus time for one CAN bus. Frames wait in a queue per participant;
 * next() puts the winner on the bus when it is idle and hands it out once its end time is reached,
 * which then becomes the earliest start of the following frame. One frame at most is on the bus,
 * and it stays there across calls until next() completes it.
 */
#include "canbus/CanBusSchedule.h"

#include "canbus/CanBitTiming.h"

#include <algorithm>

namespace canbus {

void CCanBusSchedule::enqueue(uint32_t participant, uint32_t tag, const CanFrame& frame,
                              uint64_t arrivalNs) {
    queues_[participant].push_back(Waiting{tag, frame, arrivalNs, seq_++});
}

// An empty queue is erased from the map, so front() below relies on each entry holding at least
// one frame.
bool CCanBusSchedule::startNext() {
    if (queues_.empty()) return false;
    uint64_t firstArrival = UINT64_MAX;
    for (const auto& [id, q] : queues_)
        firstArrival = std::min(firstArrival, q.front().arrivalNs);
    // With the bus free at 5000 ns and arrivals at 2000 and 4000, both compete at 5000; with it
    // free at 1000, the start is 2000 and the later frame sits out.
    const uint64_t start = std::max(busFreeNs_, firstArrival);

    // Lowest arbitration field wins; equal fields (two senders of one identifier) go first come.
    auto best = queues_.end();
    for (auto it = queues_.begin(); it != queues_.end(); ++it) {
        const Waiting& w = it->second.front();
        if (w.arrivalNs > start) continue;
        if (best == queues_.end()) {
            best = it;
            continue;
        }
        const Waiting& b = best->second.front();
        const uint32_t kw = canArbitrationKey(w.frame), kb = canArbitrationKey(b.frame);
        if (kw < kb || (kw == kb && w.seq < b.seq)) best = it;
    }
    // Copied, because pop_front() destroys the element that the frame on the bus is built from.
    const Waiting w = best->second.front();
    const uint32_t participant = best->first;
    best->second.pop_front();
    if (best->second.empty()) queues_.erase(best);

    const uint64_t duration = paced_ ? canFrameTimeNs(w.frame, bitrate_) : 0;
    onBus_ = OnBus{participant, w.tag, w.frame, start, start + duration, false};
    return true;
}

bool CCanBusSchedule::next(uint64_t nowNs, Completed& out) {
    if (!onBus_ && !startNext()) return false;
    if (onBus_->endNs > nowNs) return false;
    onBus(out);
    busFreeNs_ = onBus_->endNs;
    onBus_.reset();
    return true;
}

bool CCanBusSchedule::onBus(Completed& out) const {
    if (!onBus_) return false;
    out.participant = onBus_->participant;
    out.tag = onBus_->tag;
    out.frame = onBus_->frame;
    out.frame.timestampUs = onBus_->endNs / 1000;
    out.startNs = onBus_->startNs;
    out.senderGone = onBus_->senderGone;
    return true;
}

uint64_t CCanBusSchedule::nextEventNs() const {
    if (onBus_) return onBus_->endNs;
    if (queues_.empty()) return UINT64_MAX;
    uint64_t firstArrival = UINT64_MAX;
    for (const auto& [id, q] : queues_)
        firstArrival = std::min(firstArrival, q.front().arrivalNs);
    // Paced, the frame then starts and completes one frame time later; next() says when.
    return std::max(busFreeNs_, firstArrival);
}

void CCanBusSchedule::removeParticipant(uint32_t participant) {
    queues_.erase(participant);
    // A frame already on the bus still runs to its end and takes its bus time; it is just marked
    // as having no sender.
    if (onBus_ && onBus_->participant == participant) onBus_->senderGone = true;
}

size_t CCanBusSchedule::pending(uint32_t participant) const {
    size_t n = 0;
    auto it = queues_.find(participant);
    if (it != queues_.end()) n = it->second.size();
    if (onBus_ && onBus_->participant == participant && !onBus_->senderGone) ++n;
    return n;
}

} // namespace canbus
