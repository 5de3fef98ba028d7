/*
 * Plays the base driver's UART on one simulated K-Line: calls put bytes, breaks and init patterns
 * on the wire, and what the wire delivers goes on to the sink. Time comes from the line's
 * scheduler, so a call returns at once and its outcome arrives later as a sink callback. mode_
 * decides where an event goes: in Normal and FastInit bytes reach the sink, while a five-baud init
 * consumes them in its handshake until finishFiveBaud. The calls that drive the line need open()
 * first.
 */
#include "klinesim/KBasePort.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace klinesim {

CKBasePort::CKBasePort(CLine& line, IKBaseSink& sink)
    : line_(line), clock_(line.clock()), sink_(sink), port_(line) {
    port_.onEvent = [this](const LineEvent& e) { onEvent(e); };
}

CKBasePort::~CKBasePort() {
    for (uint64_t id : slots_)
        clock_.cancel(id);
    clock_.cancel(stepTimer_);
    clock_.cancel(overallTimer_);
    clock_.cancel(startTimer_);
}

int CKBasePort::open() {
    open_ = true;
    return 0;
}

int CKBasePort::close() {
    if (!open_) return kErrNoDev;
    port_.stopTransmit();
    for (uint64_t& id : slots_)
        clock_.cancel(std::exchange(id, 0));
    clock_.cancel(stepTimer_);
    clock_.cancel(overallTimer_);
    clock_.cancel(startTimer_);
    mode_ = Mode::Normal;
    open_ = false;
    return 0;
}

int CKBasePort::send(const uint8_t* bytes, unsigned len) {
    if (!open_) return kErrNoDev;
    if (!bytes || len == 0) return kErrInval;
    port_.transmit(std::vector<uint8_t>(bytes, bytes + len), clock_.now(), p4Us_);
    return 0;
}

int CKBasePort::sendBreak(unsigned lowMs, unsigned highMs) {
    if (!open_) return kErrNoDev;
    port_.stopTransmit();
    line_.holdLow(uint64_t(lowMs) * 1000u);
    clock_.after(uint64_t(lowMs + highMs) * 1000u, [this] { sink_.breakDone(); });
    return 0;
}

// With tIdle 300, traffic that ended at 1000000 us and a clock at 1100000 us, the start is 1300000
// us; on an unused line it is now.
uint64_t CKBasePort::idleStart() const {
    const auto last = line_.lastActivityUs();
    return last ? std::max(clock_.now(), *last + uint64_t(init_.tIdle) * 1000u) : clock_.now();
}

int CKBasePort::fastInit() {
    if (!open_) return kErrNoDev;
    if (mode_ != Mode::Normal) return kErrBusy;
    mode_ = Mode::FastInit;
    startTimer_ = clock_.at(idleStart(), [this] {
        line_.holdLow(uint64_t(init_.tIniL) * 1000u);
        // tWup counts from the start of the low phase, not its end: with tIniL 25 and tWup 50 the
        // sink is called 25 ms after the line is released.
        startTimer_ = clock_.after(uint64_t(init_.tWup) * 1000u, [this] {
            mode_ = Mode::Normal;
            sink_.fastInitSend();
        });
    });
    return 0;
}

int CKBasePort::fiveBaudAndSync(uint8_t address, unsigned timeoutMs) {
    if (!open_) return kErrNoDev;
    if (mode_ != Mode::Normal) return kErrBusy;
    address_ = address;
    keys_ = {};
    mode_ = Mode::WaitSync;
    // Runs from the call, so timeoutMs has to cover the idle wait and the 2 s address as well as
    // the answers.
    overallTimer_ = clock_.after(uint64_t(timeoutMs) * 1000u, [this] { finishFiveBaud(false); });
    startTimer_ = clock_.at(idleStart(), [this] {
        line_.fiveBaud(address_);
        // The sync byte is due W1 after the address has ended.
        stepTimer_ = clock_.after(kFiveBaudUs + uint64_t(init_.w1Max) * 1000u,
                                  [this] { finishFiveBaud(false); });
    });
    return 0;
}

void CKBasePort::expect(Mode m, uint32_t withinMs) {
    mode_ = m;
    clock_.cancel(stepTimer_);
    stepTimer_ = clock_.after(uint64_t(withinMs) * 1000u, [this] { finishFiveBaud(false); });
}

// The one exit for success, mismatch and timeout. The mode is Normal again before the sink hears
// of it, so its callback can start another init without kErrBusy.
void CKBasePort::finishFiveBaud(bool success) {
    clock_.cancel(stepTimer_);
    clock_.cancel(overallTimer_);
    clock_.cancel(startTimer_);
    port_.stopTransmit();
    mode_ = Mode::Normal;
    sink_.fiveBaudDone(success);
}

void CKBasePort::handshake(const LineEvent& e) {
    if (e.kind == EventKind::FramingError) return finishFiveBaud(false);
    // The FiveBaud event of the port's own address arrives here too and must not move the state.
    if (e.kind != EventKind::Byte) return;
    switch (mode_) {
    case Mode::WaitSync:
        if (e.value != 0x55) return finishFiveBaud(false);
        return expect(Mode::WaitKb1, init_.w2Max);
    case Mode::WaitKb1:
        keys_[0] = e.value;
        return expect(Mode::WaitKb2, init_.w3Max);
    case Mode::WaitKb2: {
        keys_[1] = e.value;
        const uint8_t inv = uint8_t(~e.value);
        // Times 500 turns milliseconds into half of W4 in microseconds: w4Max 50 sends after 25
        // ms. The echo window below then leaves 35 ms for the byte itself.
        port_.transmit({inv}, clock_.now() + uint64_t(init_.w4Max) * 500u, 0);
        return expect(Mode::WaitInvKb2Echo, init_.w4Max + 10);
    }
    case Mode::WaitInvKb2Echo:
        if (e.value != uint8_t(~keys_[1])) return finishFiveBaud(false);
        return expect(Mode::WaitInvAddr, init_.w4Max);
    case Mode::WaitInvAddr:
        // The cast drops the bits that integer promotion adds: address 0x33 expects 0xCC.
        return finishFiveBaud(e.value == uint8_t(~address_));
    default:
        return;
    }
}

void CKBasePort::onEvent(const LineEvent& e) {
    if (!open_) return;
    if (mode_ != Mode::Normal && mode_ != Mode::FastInit) return handshake(e);
    if (e.kind == EventKind::Byte)
        sink_.rx(e.value);
    else if (e.kind == EventKind::FramingError)
        sink_.error();
}

int CKBasePort::setBaudrate(unsigned long baud) {
    if (baud == 0 || baud > kUartClockHz) return kErrInval;
    // Divisor and resulting rate are both rounded to nearest. If the clock were 1000000 Hz, 10400
    // would give divisor 96 and a rate of 10417.
    const unsigned long div = (kUartClockHz + baud / 2) / baud;
    if (div == 0 || div > 65535) return kErrInval;
    UartFormat f = port_.format();
    f.baud = uint32_t((kUartClockHz + div / 2) / div);
    port_.setFormat(f);
    return 0;
}

int CKBasePort::setFormat(int bits, int parity, int stop) {
    if (bits < 7 || bits > 9 || (parity != 0 && parity != 1 && parity != 4) ||
        (stop != 1 && stop != 2))
        return kErrInval;
    UartFormat f = port_.format();
    f.dataBits = uint8_t(bits);
    f.parity = uint8_t(parity);
    f.stopBits = uint8_t(stop);
    port_.setFormat(f);
    return 0;
}

void CKBasePort::timed(unsigned slot, uint64_t delayUs, uint64_t tag) {
    if (slot >= kTimedSlots) return;
    clock_.cancel(std::exchange(slots_[slot], 0));
    if (delayUs == 0) return;
    slots_[slot] = clock_.after(delayUs, [this, slot, tag] {
        // Cleared before the callback, which may start the same slot again; clearing afterwards
        // would lose the new id.
        slots_[slot] = 0;
        sink_.timed(slot, tag);
    });
}

} // namespace klinesim
