/*
 * Carries frames between canbusd and the slave. Each CanPort runs a thread that turns client
 * events into monitor records for its CanQueue and passes them to the listener; a HeardQueue keeps
 * them there until the slave's thread drains it. Sent frames wait in sent_ under their tag,
 * because the monitor record is made from them when the confirmation comes.
 */
#include "slave_can.h"

#include <algorithm>
#include <cstring>

namespace dprsim {

// Bytes 0 to 3 hold the identifier, low byte first (0x123 gives 23 01 00 00), 4 to 11 the data, 12
// the length, 13 the kind and 14 to 17 the time. The record starts zeroed, so a short frame leaves
// zeros behind its data.
CanRecord makeCanRecord(const canbus::CanFrame& f, uint8_t kind) {
    CanRecord r{};
    for (int i = 0; i < 4; ++i)
        r[size_t(i)] = uint8_t(f.id >> (8 * i));
    std::memcpy(r.data() + 4, f.data, std::min<size_t>(f.len, 8));
    r[12] = f.len;
    // Bit 0x40 marks an extended identifier: a sent extended frame gives 0x41.
    r[13] = uint8_t(kind | (f.extended() ? 0x40 : 0));
    // Device time stamps count a 625 kHz clock.
    const uint32_t ticks = uint32_t(f.timestampUs * 5 / 8);
    // 1,000 us make 625 ticks, stored as 71 02 00 00. The 32-bit count wraps after about 6,872 s.
    for (int i = 0; i < 4; ++i)
        r[size_t(14 + i)] = uint8_t(ticks >> (8 * i));
    return r;
}

void CanQueue::push(const CanRecord& r) {
    std::lock_guard<std::mutex> g(m);
    // A full queue gives up its oldest record and counts the loss.
    if (records.size() >= kMax) {
        records.pop_front();
        ++dropped;
    }
    records.push_back(r);
}

void HeardQueue::received(unsigned controller, const canbus::CanFrame& frame) {
    std::lock_guard<std::mutex> g(m_);
    heard_.push_back(Heard{true, controller, frame, 0, true});
}

void HeardQueue::sent(unsigned controller, uint32_t tag, bool ok, uint64_t) {
    std::lock_guard<std::mutex> g(m_);
    heard_.push_back(Heard{false, controller, canbus::CanFrame{}, tag, ok});
}

void HeardQueue::clearHeard() {
    std::lock_guard<std::mutex> g(m_);
    heard_.clear();
}

CanPort::~CanPort() {
    // The thread ends only when stop_ is set, so the owner must set it before destroying the port
    // or this join waits forever. The client is closed afterwards because the thread uses it.
    if (rx_.joinable()) rx_.join();
    client_.close();
}

bool CanPort::open(const std::string& bus) {
    if (bus.empty() || client_.open(bus) != canbus::CanResult::Ok) return false;
    rx_ = std::thread([this] { receive(); });
    return true;
}

uint32_t CanPort::send(const canbus::CanFrame& f) {
    if (!client_.isOpen()) return 0;
    uint32_t tag = 0;
    {
        // The frame is stored before it is sent: the confirmation can reach the receive thread
        // before client_.send() returns, and would find no entry.
        std::lock_guard<std::mutex> g(m_);
        tag = ++tag_;
        // Tag 0 means failure to the caller, so it is skipped when the counter wraps.
        if (tag == 0) tag = ++tag_;
        sent_[tag] = f;
    }
    if (client_.send(f, tag, 100) != canbus::CanResult::Ok) {
        std::lock_guard<std::mutex> g(m_);
        sent_.erase(tag);
        return 0;
    }
    return tag;
}

void CanPort::receive() {
    canbus::CanClientEvent ev;
    while (!stop_.load(std::memory_order_acquire)) {
        if (client_.receive(ev, 20) != canbus::CanResult::Ok) continue;
        switch (ev.kind) {
        case canbus::CanClientEvent::Kind::Received:
            queue_.push(makeCanRecord(ev.frame, 0));
            if (listener_) listener_->received(controller_, ev.frame);
            break;
        case canbus::CanClientEvent::Kind::TxConfirmed:
        case canbus::CanClientEvent::Kind::TxFailed: {
            canbus::CanFrame f;
            {
                // The lock covers just the lookup, so a listener that calls send() from its
                // callback does not block on m_.
                std::lock_guard<std::mutex> g(m_);
                auto it = sent_.find(ev.tag);
                // An unknown tag leaves the switch: no record, no call to the listener.
                if (it == sent_.end()) break;
                f = it->second;
                sent_.erase(it);
            }
            // The stored frame dates from before the send; the time on the bus comes with the
            // event.
            f.timestampUs = ev.frame.timestampUs;
            const bool ok = ev.kind == canbus::CanClientEvent::Kind::TxConfirmed;
            queue_.push(makeCanRecord(f, ok ? 1 : 2));
            if (listener_) listener_->sent(controller_, ev.tag, ok, ev.frame.timestampUs);
            break;
        }
        case canbus::CanClientEvent::Kind::RxOverrun:
            // Lost frames leave an empty record of kind 2, and the listener is not told.
            queue_.push(makeCanRecord(canbus::CanFrame{}, 2));
            break;
        }
    }
}

} // namespace dprsim
