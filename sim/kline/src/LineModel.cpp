/*
 * Models time and a shared single-wire line. CScheduler runs queued functions in time order and
 * moves its clock from event to event. CLine merges bytes that overlap into one slot and reports
 * it at its end to the attached listeners, the sender included. CPort queues bursts and feeds them
 * to the line byte by byte, with one scheduled event at a time.
 */
#include "klinesim/LineModel.h"

#include <algorithm>

namespace klinesim {

// The key is the pair of time and increasing id, so events of the same time run in the order they
// were added. A time in the past is moved up to now.
uint64_t CScheduler::at(uint64_t t, Fn fn) {
    const uint64_t id = ++seq_;
    t = std::max(t, now_);
    queue_.emplace(std::make_pair(t, id), std::move(fn));
    timeOf_[id] = t;
    return id;
}

void CScheduler::cancel(uint64_t id) {
    auto it = timeOf_.find(id);
    // An event that has run is no longer in timeOf_, so cancelling it late has no effect.
    if (it == timeOf_.end()) return;
    queue_.erase({it->second, id});
    timeOf_.erase(it);
}

std::optional<uint64_t> CScheduler::next() const {
    if (queue_.empty()) return std::nullopt;
    return queue_.begin()->first.first;
}

// Runs events up to and including limit. If pred becomes true, the clock stays at the event that
// caused it, otherwise it moves on to limit.
bool CScheduler::runUntil(const std::function<bool()>& pred, uint64_t limit) {
    if (pred()) return true;
    while (!queue_.empty() && queue_.begin()->first.first <= limit) {
        auto it = queue_.begin();
        now_ = it->first.first;
        // Taken out of the queue before the call, so the function may schedule or cancel events
        // itself.
        Fn fn = std::move(it->second);
        timeOf_.erase(it->first.second);
        queue_.erase(it);
        fn();
        if (pred()) return true;
    }
    now_ = std::max(now_, limit);
    return false;
}

void CScheduler::runUntil(uint64_t t) {
    runUntil([] { return false; }, t);
}

// Counts one start bit, data, parity and stop bits and rounds to the nearest microsecond: ten bits
// at 10400 baud give 962. A baud rate of zero gives zero.
uint32_t byteTimeUs(const UartFormat& f) {
    const uint64_t bits = 1u + f.dataBits + (f.parity == kParityNone ? 0u : 1u) + f.stopBits;
    return f.baud ? uint32_t((bits * 1000000u + f.baud / 2) / f.baud) : 0;
}

uint32_t bitTimeUs(const UartFormat& f) {
    return f.baud ? uint32_t((1000000u + f.baud / 2) / f.baud) : 0;
}

void CLine::attach(IListener* l) {
    listeners_.push_back(l);
}

void CLine::detach(IListener* l) {
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), l), listeners_.end());
}

void CLine::deliver(const LineEvent& e) {
    lastActivity_ = e.endUs;
    // A listener may detach itself or others while being called. The loop runs over a copy, and
    // the search skips those that have left meanwhile.
    const std::vector<IListener*> copy = listeners_;
    for (IListener* l : copy)
        if (std::find(listeners_.begin(), listeners_.end(), l) != listeners_.end()) l->onLine(e);
}

void CLine::occupy(uint64_t end) {
    if (slot_.active) clock_.cancel(slot_.event);
    slot_.end = end;
    slot_.event = clock_.at(end, [this] { endSlot(); });
}

void CLine::transmitByte(uint8_t value, uint32_t durationUs, uint32_t halfBitUs) {
    const uint64_t now = clock_.now();
    if (!slot_.active || now >= slot_.end) {
        slot_ = Slot{};
        slot_.start = now;
        slot_.value = value;
        occupy(now + durationUs);
        // Set after occupy, which would otherwise try to cancel an event that this new slot does
        // not have yet.
        slot_.active = true;
        return;
    }
    // Wired-AND; a start bit inside another byte breaks its framing.
    slot_.value &= value;
    // Two bytes that start within half a bit merge without an error, so 0x55 and 0x0F arrive as
    // 0x05. At 10400 baud half a bit is 48 us.
    if (now - slot_.start >= halfBitUs) slot_.framing = true;
    if (now + durationUs > slot_.end) occupy(now + durationUs);
}

void CLine::endSlot() {
    const Slot s = slot_;
    // The slot is released before delivery, so a listener that transmits at once begins a new one.
    slot_.active = false;
    deliver({s.framing ? EventKind::FramingError : EventKind::Byte, s.value, s.start, s.end});
}

// The low phase is reported when it is over, with its full span. It does not occupy the byte slot.
void CLine::holdLow(uint64_t durationUs) {
    const uint64_t start = clock_.now();
    clock_.at(start + durationUs, [this, start, durationUs] {
        deliver({EventKind::Low, 0, start, start + durationUs});
    });
}

void CLine::fiveBaud(uint8_t address) {
    const uint64_t start = clock_.now();
    clock_.at(start + kFiveBaudUs, [this, start, address] {
        deliver({EventKind::FiveBaud, address, start, start + kFiveBaudUs});
    });
}

CPort::CPort(CLine& line) : line_(line) {
    line_.attach(this);
}

CPort::~CPort() {
    // The scheduled function captures this and must not run after the port is gone.
    if (pending_) line_.clock().cancel(event_);
    line_.detach(this);
}

void CPort::onLine(const LineEvent& e) {
    if (onEvent) onEvent(e);
}

uint64_t CPort::burstEndUs(uint64_t startUs, size_t n, uint32_t gapUs) const {
    if (n == 0) return startUs;
    return startUs + uint64_t(n) * byteTimeUs(format_) + uint64_t(n - 1) * gapUs;
}

void CPort::transmit(std::vector<uint8_t> bytes, uint64_t atUs, uint32_t gapUs) {
    if (bytes.empty()) return;
    bursts_.push_back({std::move(bytes), atUs, gapUs});
    if (!pending_) schedule();
}

// Drops what is still queued, while a byte already handed to the line runs to its end.
void CPort::stopTransmit() {
    if (pending_) line_.clock().cancel(event_);
    pending_ = false;
    bursts_.clear();
}

void CPort::schedule() {
    if (bursts_.empty()) return;
    const Burst& b = bursts_.front();
    // The first byte waits for its requested time and for this port's previous byte. Traffic of
    // other ports is not considered, which is how collisions arise.
    const uint64_t t = b.next == 0 ? std::max(b.at, freeAt_) : freeAt_ + b.gap;
    pending_ = true;
    event_ = line_.clock().at(t, [this] { sendNext(); });
}

void CPort::sendNext() {
    pending_ = false;
    if (bursts_.empty()) return;
    Burst& b = bursts_.front();
    const uint32_t d = byteTimeUs(format_);
    // At least 1, because with a limit of zero even bytes that start together would count as a
    // framing error.
    line_.transmitByte(b.bytes[b.next++], d, std::max<uint32_t>(1, bitTimeUs(format_) / 2));
    freeAt_ = line_.clock().now() + d;
    // After this pop the reference b is dangling, so nothing below may use it.
    if (b.next == b.bytes.size()) bursts_.pop_front();
    schedule();
}

} // namespace klinesim
