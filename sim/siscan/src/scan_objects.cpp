/*
 * Keeps the transmit and receive slots of a simulated CAN slave and works them from three sides:
 * commands that open, define and control them, a timer thread that sends periodic messages, and
 * frames heard on the bus. One mutex guards both tables. Frames to send are built under it into a
 * local list and handed to the send callback after it is released, so that callback may call back
 * into this object. Log lines are said with the mutex held, which keeps them in the order of the
 * state changes; the say callback must therefore not call a public method here.
 */
#include "siscansim/scan_objects.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace scansim {
namespace sw = siscanwire;
namespace {

using Out = std::vector<std::pair<unsigned, canbus::CanFrame>>;

constexpr uint8_t kDone = 0, kNoObject = 1, kTaken = 2, kBadArgument = 3;
constexpr uint32_t kPeriodMs = 10; // a mode byte counts 10 ms

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
// Appends the low byte first, the order le32 reads: 0x12345678 goes out as 78 56 34 12.
void put32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}
unsigned controllerOf(uint8_t channel) {
    return channel == 2 ? 2 : 1;
}
std::string num(uint64_t v, bool hex = false) {
    char b[24];
    std::snprintf(b, sizeof b, hex ? "%llx" : "%llu", static_cast<unsigned long long>(v));
    return b;
}

} // namespace

ScanObjects::ScanObjects(Send send, Say say) : send_(std::move(send)), say_(std::move(say)) {
    // Started in the body, when all the members exist, because the thread takes the mutex and
    // reads the tables at once.
    timer_ = std::thread([this] { timer(); });
}

ScanObjects::~ScanObjects() {
    {
        // Set under the mutex so that the timer cannot test stop_, miss the wake-up and then sleep
        // on, which would leave join() waiting.
        std::lock_guard<std::mutex> g(m_);
        stop_ = true;
    }
    wake_.notify_all();
    timer_.join();
}

Bytes ScanObjects::command(const uint8_t* c, size_t n) {
    size_t payload = 0;
    // The length is tested first because c[0] is read next. The fixed offsets into p below rely on
    // this check.
    if (n == 0 || sw::payloadLength(c[0], c + 1, n - 1, &payload) != 1 || n < 1 + payload)
        return {kBadArgument};
    const uint8_t* p = c + 1;
    switch (c[0]) {
    case sw::kOpenTx:
    case sw::kOpenRx: {
        const uint8_t r = c[0] == sw::kOpenTx ? openTx(p[0], p[1], p[2], le32(p + 3))
                                              : openRx(p[0], p[1], p[2], le32(p + 3));
        // An open's reply repeats the slot after the status, also when the open was refused.
        return {r, p[0]};
    }
    case sw::kCloseTx:
        return {closeTx(p[0])};
    case sw::kCloseRx:
        return {closeRx(p[0])};
    case sw::kDefineTx: {
        const uint8_t length = p[19];
        const Bytes code(p + sw::kDefineFixed, p + sw::kDefineFixed + p[sw::kDefineCodeLength]);
        return {defineTx(p[0], uint16_t(p[1] | p[2] << 8), le32(p + 3), p + 11, length, code)};
    }
    case sw::kTxStatus: {
        // Both stay 0 if the slot is not open, so the reply is nine bytes long in either case.
        uint32_t value = 0, id = 0;
        Bytes r{txStatus(p[0], &value, &id)};
        put32(r, value);
        put32(r, id);
        return r;
    }
    case sw::kControlTx:
        return {controlTx(p[0], p[1])};
    case sw::kControlRx:
        return {controlRx(p[0], p[1])};
    case sw::kGroupTx:
    case sw::kGroupRx: {
        // Six mask bytes, low byte first, one bit for each slot: p[1] to p[4] hold slots 0 to 31,
        // p[5] 32 to 39, p[6] 40 to 47. Slot 40 is thus bit 0 of p[6]. The upper part is widened
        // before the shift by 32, which an int could not hold.
        const uint64_t mask = uint64_t(le32(p + 1)) | uint64_t(p[5] | p[6] << 8) << 32;
        return {c[0] == sw::kGroupTx ? groupTx(p[0], mask) : groupRx(p[0], mask)};
    }
    case sw::kReadRx: {
        const RxMessage m = readRx(p[0]);
        Bytes r{m.status, m.length};
        r.insert(r.end(), m.data, m.data + 8);
        // In the order the PC hands them on (as it reads them from a card's area).
        put32(r, m.b);
        put32(r, m.c);
        put32(r, m.a);
        return r;
    }
    default:
        return {kBadArgument};
    }
}

uint8_t ScanObjects::openTx(unsigned slot, uint8_t channel, uint8_t mode, uint32_t openValue) {
    std::lock_guard<std::mutex> g(m_);
    if (slot >= sw::kSlots) return kBadArgument;
    if (tx_[slot].open) return kTaken;
    tx_[slot] = Tx{};
    tx_[slot].open = true;
    tx_[slot].channel = channel;
    tx_[slot].mode = mode;
    tx_[slot].openValue = openValue;
    say("scan open tx slot=" + num(slot) + " channel=" + num(channel) + " mode=" + num(mode) +
        " id=" + num(openValue, true));
    return kDone;
}

uint8_t ScanObjects::openRx(unsigned slot, uint8_t channel, uint8_t mode, uint32_t id) {
    std::lock_guard<std::mutex> g(m_);
    if (slot >= sw::kSlots) return kBadArgument;
    if (rx_[slot].open) return kTaken;
    rx_[slot] = Rx{};
    rx_[slot].open = true;
    // A receive object catches frames from its open on, without a start; a transmit object waits
    // for a control.
    rx_[slot].running = true;
    rx_[slot].channel = channel;
    rx_[slot].mode = mode;
    rx_[slot].id = id;
    say("scan open rx slot=" + num(slot) + " channel=" + num(channel) + " mode=" + num(mode) +
        " id=" + num(id, true));
    return kDone;
}

uint8_t ScanObjects::closeTx(unsigned slot) {
    std::lock_guard<std::mutex> g(m_);
    if (slot >= sw::kSlots || !tx_[slot].open) return kNoObject;
    tx_[slot] = Tx{};
    say("scan close tx slot=" + num(slot));
    return kDone;
}

uint8_t ScanObjects::closeRx(unsigned slot) {
    std::lock_guard<std::mutex> g(m_);
    if (slot >= sw::kSlots || !rx_[slot].open) return kNoObject;
    rx_[slot] = Rx{};
    say("scan close rx slot=" + num(slot));
    return kDone;
}

// Replaces the message but leaves running, left, next and sent alone. While a periodic run is on,
// its next frame carries the new data and a counter of 0, but the new count applies only from the
// next start.
uint8_t ScanObjects::defineTx(unsigned slot, uint16_t count, uint32_t id, const uint8_t data[8],
                              uint8_t length, const Bytes& code) {
    std::lock_guard<std::mutex> g(m_);
    if (slot >= sw::kSlots || !tx_[slot].open) return kNoObject;
    if (length > sw::kDataBytes || code.size() > sw::kCodeMax) return kBadArgument;
    Tx& t = tx_[slot];
    t.count = count;
    t.id = id;
    std::memcpy(t.data, data, 8);
    t.length = length;
    t.code = code;
    t.counter = 0; // a new message counts from 0
    say("scan define slot=" + num(slot) + " count=" + num(count) + " id=" + num(id, true) +
        " length=" + num(length) + " data=" + hexOf(data, length) +
        " code=" + hexOf(code.data(), code.size()));
    return kDone;
}

uint8_t ScanObjects::controlTx(unsigned slot, uint8_t sub) {
    Out out;
    uint8_t r;
    {
        std::lock_guard<std::mutex> g(m_);
        r = controlTxLocked(slot, sub, out);
    }
    // A start has set a new due time, and the timer may be asleep without a deadline or until a
    // later one.
    wake_.notify_all();
    flush(out);
    return r;
}

// The caller holds the mutex and, once it has released it, must flush out; groupTx calls this for
// several slots under one lock.
uint8_t ScanObjects::controlTxLocked(unsigned slot, uint8_t sub, Out& out) {
    if (slot >= sw::kSlots || !tx_[slot].open) return kNoObject;
    Tx& t = tx_[slot];
    say("scan control tx slot=" + num(slot) + " sub=" + num(sub));
    switch (sub) {
    case sw::kTxStart:
        if (t.mode == 0) {
            sendLocked(slot, out);
        } else {
            t.running = true;
            // A count of 0 still sends one frame; without the lower bound the timer's --left would
            // wrap to 0xFFFFFFFF.
            t.left = std::max<uint32_t>(t.count, 1);
            // Due at once: the first periodic frame is sent by the timer thread, not by this call.
            t.next = Clock::now();
        }
        return kDone;
    case sw::kTxStop:
        t.running = false;
        return kDone;
    case sw::kTxSend:
        sendLocked(slot, out);
        return kDone;
    case sw::kTxTake:
    case sw::kRelease:
        return kDone;
    default:
        return kBadArgument;
    }
}

uint8_t ScanObjects::controlRx(unsigned slot, uint8_t sub) {
    std::lock_guard<std::mutex> g(m_);
    if (slot >= sw::kSlots || !rx_[slot].open) return kNoObject;
    say("scan control rx slot=" + num(slot) + " sub=" + num(sub));
    switch (sub) {
    case sw::kRxStart:
    case sw::kTxTake:
        rx_[slot].running = true;
        return kDone;
    case sw::kRxStop:
    case sw::kRelease:
        // Only the flag changes, so the last frame and the frame count can still be read after a
        // stop.
        rx_[slot].running = false;
        return kDone;
    default:
        return kBadArgument;
    }
}

uint8_t ScanObjects::groupTx(uint8_t sub, uint64_t mask) {
    Out out;
    uint8_t r = kDone;
    {
        std::lock_guard<std::mutex> g(m_);
        char m[16];
        std::snprintf(m, sizeof m, "%012llx", static_cast<unsigned long long>(mask));
        say("scan group tx sub=" + num(sub) + " mask=" + m);
        // Group sub-codes are numbered apart from those of a single object, so they are translated
        // here; 0 marks one that has no counterpart.
        const uint8_t objectSub = sub == sw::kGroupStart  ? sw::kTxStart
                                  : sub == sw::kGroupSend ? sw::kTxSend
                                  : sub == sw::kGroupStop ? sw::kTxStop
                                                          : 0;
        if (!objectSub) r = kBadArgument;
        // Slots in the mask that are not open are passed over, and the group still answers 0.
        for (unsigned s = 0; objectSub && s < sw::kSlots; ++s)
            if (mask >> s & 1 && tx_[s].open) controlTxLocked(s, objectSub, out);
    }
    wake_.notify_all();
    flush(out);
    return r;
}

uint8_t ScanObjects::groupRx(uint8_t sub, uint64_t mask) {
    std::lock_guard<std::mutex> g(m_);
    char m[16];
    std::snprintf(m, sizeof m, "%012llx", static_cast<unsigned long long>(mask));
    say("scan group rx sub=" + num(sub) + " mask=" + m);
    if (sub != sw::kRxGroupStart && sub != sw::kRxGroupStop) return kBadArgument;
    for (unsigned s = 0; s < sw::kSlots; ++s)
        if (mask >> s & 1 && rx_[s].open) rx_[s].running = sub == sw::kRxGroupStart;
    return kDone;
}

// The outputs are written only with status 0. The identifier is the one defined, so it reads
// 0xFFFFFFFF where the open's identifier is in use.
uint8_t ScanObjects::txStatus(unsigned slot, uint32_t* value, uint32_t* id) {
    std::lock_guard<std::mutex> g(m_);
    if (slot >= sw::kSlots || !tx_[slot].open) return kNoObject;
    *value = tx_[slot].sent;
    *id = tx_[slot].id;
    return kDone;
}

RxMessage ScanObjects::readRx(unsigned slot) {
    // peekRx takes the mutex itself, so it must run before the lock below. The line and the reply
    // use this one copy, even if a new frame arrives in between.
    const RxMessage m = peekRx(slot);
    std::lock_guard<std::mutex> g(m_);
    say("scan read rx slot=" + num(slot) + " length=" + num(m.length) +
        " data=" + hexOf(m.data, m.length));
    return m;
}

RxMessage ScanObjects::peekRx(unsigned slot) {
    std::lock_guard<std::mutex> g(m_);
    RxMessage m;
    if (slot >= sw::kSlots || !rx_[slot].open) return m;
    const Rx& r = rx_[slot];
    m.status = kDone;
    // An object that has caught nothing answers status 0 with length 0 and zeroed data.
    m.length = r.caught ? r.length : 0;
    std::memcpy(m.data, r.data, 8);
    m.a = r.at;
    m.b = r.frames;
    m.c = r.id;
    return m;
}

void ScanObjects::heard(unsigned controller, const canbus::CanFrame& f) {
    if (f.remote()) return;
    std::lock_guard<std::mutex> g(m_);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - epoch_);
    // No break after a match: several slots may be open on one identifier, and each gets the
    // frame.
    for (Rx& r : rx_) {
        if (!r.open || !r.running || controllerOf(r.channel) != controller ||
            (r.id & 0x1FFFFFFF) != f.id)
            continue;
        r.caught = true;
        r.length = std::min<uint8_t>(f.len, 8);
        // Clears what a longer earlier frame left behind, since the reply carries all eight bytes.
        std::memset(r.data, 0, 8);
        std::memcpy(r.data, f.data, r.length);
        ++r.frames;
        r.at = uint32_t(ms.count());
    }
}

// Builds one frame with the mutex held and appends it to out. An identifier of 0x80000123 goes out
// as 0x123 with the extended flag, as bit 31 is only a mark.
void ScanObjects::sendLocked(unsigned slot, Out& out) {
    Tx& t = tx_[slot];
    canbus::CanFrame f;
    const uint32_t id = t.id == 0xFFFFFFFF ? t.openValue : t.id;
    f.id = id & 0x1FFFFFFF;
    if (id & 0x80000000u || f.id > 0x7FF) f.flags = canbus::kCanFlagExtended;
    f.len = std::min<uint8_t>(t.length, 8);
    std::memcpy(f.data, t.data, 8);
    // Works on the frame's copy, so the defined data stays unchanged for the next send. The
    // counter is used before it is raised: the first frame carries 0, and after 255 it is 0 again.
    applyCode(t.code, t.counter++, f.data, f.len);
    ++t.sent;
    say("scan send controller=" + num(controllerOf(t.channel)) + " id=" + num(f.id, true) +
        " data=" + hexOf(f.data, f.len));
    out.emplace_back(controllerOf(t.channel), f);
}

void ScanObjects::flush(Out& out) {
    if (send_)
        for (const auto& [controller, frame] : out)
            send_(controller, frame);
    out.clear();
}

// Each pass sends what is due and finds the earliest time still ahead, then sleeps until then or
// until a control wakes it. A needless wake-up only costs another pass.
void ScanObjects::timer() {
    std::unique_lock<std::mutex> lock(m_);
    while (!stop_) {
        Out out;
        auto next = Clock::time_point::max();
        const auto now = Clock::now();
        for (unsigned s = 0; s < sw::kSlots; ++s) {
            Tx& t = tx_[s];
            if (!t.open || !t.running) continue;
            if (t.next <= now) {
                sendLocked(s, out);
                // Counted from the due time, not from now, so a late wake-up does not shift the
                // later frames. With mode 5 and count 3 the frames are due 0, 50 and 100 ms after
                // the start.
                t.next += std::chrono::milliseconds(t.mode * kPeriodMs);
                if (--t.left == 0) t.running = false;
            }
            if (t.running) next = std::min(next, t.next);
        }
        if (!out.empty()) {
            lock.unlock();
            flush(out);
            lock.lock();
            // Slots may have changed while the mutex was free, and their wake-up was missed, so
            // next is stale: look again before sleeping.
            continue;
        }
        if (next == Clock::time_point::max())
            wake_.wait(lock);
        else
            wake_.wait_until(lock, next);
    }
}

} // namespace scansim
