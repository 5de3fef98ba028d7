// The kbase_* functions on the in-process lines.
#include "klinesim/VirtualKLine.h"

#include "kbase.h"

#include <stdexcept>

namespace klinesim {

namespace {
// The instance on which the C functions act, as they have no object parameter. It is null while no
// CVirtualKLine exists.
CVirtualKLine::Impl* g_active = nullptr;
}

// The module's callbacks for one line, called from the clock.
struct LineSink : IKBaseSink {
    unsigned line = 0;
    kbase_rx_fn rxFn = nullptr;
    kbase_line_fn errFn = nullptr;
    // Two callbacks for the five-baud result: installed5b remains until replaced, passed5b belongs
    // to one call and takes precedence.
    kbase_5b_fn installed5b = nullptr, passed5b = nullptr;
    kbase_line_fn fastSend = nullptr;
    kbase_done_fn breakFn = nullptr;
    struct Slot {
        kbase_timed_fn fn = nullptr;
        long arg = 0;
    };
    std::array<Slot, kTimedSlots> slots{};
    unsigned sends = 0;

    void rx(uint8_t b) override {
        if (rxFn) rxFn(line, b);
    }
    void error() override {
        if (errFn) errFn(line);
    }
    void fiveBaudDone(bool ok) override {
        kbase_5b_fn fn = passed5b ? passed5b : installed5b;
        // Cleared before the call, so the callback may start another init and pass a new function
        // without losing it.
        passed5b = nullptr;
        if (fn) fn(line, ok ? 1 : 0);
    }
    void fastInitSend() override {
        if (fastSend) fastSend(line);
    }
    void breakDone() override {
        if (breakFn) breakFn();
    }
    void timed(unsigned slot, uint64_t) override {
        // Works on a copy, so the callback may set up its own slot again. The index needs no check
        // here because the function timed below refuses slots beyond the array.
        const Slot s = slots[slot];
        if (s.fn) s.fn(line, s.arg);
    }
};

// The ports are built on the sinks, so the sinks are declared first and destroyed last.
struct CVirtualKLine::Impl {
    CVirtualKLine* owner = nullptr;
    std::array<LineSink, 2> sinks;
    std::array<std::unique_ptr<CKBasePort>, 2> ports;
    unsigned zeroSeconds = 0;
};

CVirtualKLine::CVirtualKLine() : impl_(std::make_unique<Impl>()) {
    // A second instance fails before it touches g_active. Its destructor does not run after the
    // throw, so the first one stays in use.
    if (g_active) throw std::logic_error("one virtual K-Line at a time");
    for (unsigned i = 0; i < 2; i++) {
        lines_[i] = std::make_unique<CLine>(clock_);
        impl_->sinks[i].line = i;
        impl_->ports[i] = std::make_unique<CKBasePort>(*lines_[i], impl_->sinks[i]);
    }
    impl_->owner = this;
    // Set last, so that the C functions do not see a half-built instance.
    g_active = impl_.get();
}

CVirtualKLine::~CVirtualKLine() {
    // Cleared first, so that C functions called during the teardown find no port. The ports then
    // go while their lines and the clock still exist.
    g_active = nullptr;
    for (auto& p : impl_->ports)
        p.reset();
}

CKBasePort& CVirtualKLine::driver(unsigned i) {
    // An index above 1 throws std::out_of_range, unlike the C functions, which return an error or
    // do nothing.
    return *impl_->ports.at(i);
}
unsigned CVirtualKLine::sends(unsigned i) const {
    return impl_->sinks.at(i).sends;
}
unsigned CVirtualKLine::zeroSeconds() const {
    return impl_->zeroSeconds;
}

} // namespace klinesim

using klinesim::g_active;

namespace {

// Null without an active instance or for a line above 1. sink follows the same rule, so a function
// that has a port may use the sink without another check.
klinesim::CKBasePort* port(unsigned line) {
    return g_active && line < 2 ? g_active->ports[line].get() : nullptr;
}
klinesim::LineSink* sink(unsigned line) {
    return g_active && line < 2 ? &g_active->sinks[line] : nullptr;
}

} // namespace

extern "C" {

int kbase_Open(unsigned int line) {
    auto* p = port(line);
    return p ? p->open() : klinesim::kErrNoDev;
}
int kbase_Close(unsigned int line) {
    auto* p = port(line);
    return p ? p->close() : klinesim::kErrNoDev;
}
void kbase_SetErrorCallback(unsigned int line, kbase_line_fn fn) {
    if (auto* s = sink(line)) s->errFn = fn;
}
void kbase_SetRxCallback(unsigned int line, kbase_rx_fn fn) {
    if (auto* s = sink(line)) s->rxFn = fn;
}
void kbase_Set5bpsDoneCallback(unsigned int line, kbase_5b_fn fn) {
    if (auto* s = sink(line)) s->installed5b = fn;
}
int kbase_Send(unsigned int line, const unsigned char* buf, unsigned int len) {
    auto* p = port(line);
    if (!p) return klinesim::kErrNoDev;
    // Counts attempts, including those that the driver then refuses.
    sink(line)->sends++;
    return p->send(buf, len);
}
void kbase_StopSending(unsigned int line) {
    if (auto* p = port(line)) p->stopSending();
}
int kbase_SendBreak(unsigned int line, unsigned int lowMs, unsigned int highMs,
                    kbase_done_fn done) {
    auto* p = port(line);
    if (!p) return klinesim::kErrNoDev;
    // Stored before the start and kept even if the driver refuses the break.
    sink(line)->breakFn = done;
    return p->sendBreak(lowMs, highMs);
}
int kbase_5BaudAndSync(unsigned int line, unsigned char address, unsigned int timeoutMs,
                       kbase_5b_fn fn) {
    auto* p = port(line);
    if (!p) return klinesim::kErrNoDev;
    const int r = p->fiveBaudAndSync(address, timeoutMs);
    // Stored once the driver has accepted, so a refused start leaves the callback of a running
    // init in place. The fast init below follows the same rule.
    if (r == 0) sink(line)->passed5b = fn;
    return r;
}
int kbase_FastInitWuP(unsigned int line, kbase_line_fn send) {
    auto* p = port(line);
    if (!p) return klinesim::kErrNoDev;
    const int r = p->fastInit();
    if (r == 0) sink(line)->fastSend = send;
    return r;
}
int kbase_SetBaudrate(unsigned int line, unsigned long baud) {
    auto* p = port(line);
    return p ? p->setBaudrate(baud) : klinesim::kErrNoDev;
}
unsigned long kbase_GetBaudrate(unsigned int line) {
    auto* p = port(line);
    return p ? p->baudrate() : 0;
}
int kbase_SetFormat(unsigned int line, int bits, int parity, int stop, int) {
    auto* p = port(line);
    return p ? p->setFormat(bits, parity, stop) : klinesim::kErrNoDev;
}
void kbase_SetInterbyteTime100us(unsigned int line, unsigned int t100us) {
    if (auto* p = port(line)) p->setInterbyte100us(t100us);
}
void kbase_SetInitParams(unsigned int line, unsigned int a, unsigned int b, unsigned int c,
                         unsigned int d, unsigned int e, unsigned int f, unsigned int g) {
    if (auto* p = port(line)) p->setInitParams({a, b, c, d, e, f, g});
}
// Fills the slot before arming the timer, as the sink looks the function up when the time is over.
// A null function is passed on with a delay of zero, whatever time was asked for.
static void timed(unsigned line, unsigned slot, uint64_t us, kbase_timed_fn fn, long arg) {
    auto* p = port(line);
    if (!p || slot >= klinesim::kTimedSlots) return;
    sink(line)->slots[slot] = {fn, arg};
    p->timed(slot, fn ? us : 0, 0);
}
void kbase_FncTimed(unsigned int line, unsigned int slot, unsigned int ms, kbase_timed_fn fn,
                    long arg) {
    // Widened before the multiplication, since 5000000 ms already make 5000000000 us, more than 32
    // bits hold.
    timed(line, slot, uint64_t(ms) * 1000u, fn, arg);
}
void kbase_FncTimed100us(unsigned int line, unsigned int slot, unsigned int t100us,
                         kbase_timed_fn fn, long arg) {
    timed(line, slot, uint64_t(t100us) * 100u, fn, arg);
}
unsigned int kbase_GetTimeUs(unsigned int) {
    if (!g_active) return 0;
    // The result is cut to unsigned, so with 32 bits it wraps after about 71 minutes. With a zero
    // time of 2 s and a clock of 1.5 s it reads 4294467296. Unsigned differences between two
    // readings remain correct across a wrap if they are shorter than that span.
    return unsigned(g_active->owner->nowUs() - uint64_t(g_active->zeroSeconds) * 1000000u);
}
void kbase_SetZeroTime(unsigned int seconds) {
    // Moves the origin of kbase_GetTimeUs to this second of the simulated clock. The clock itself
    // and armed timers are not affected.
    if (g_active) g_active->zeroSeconds = seconds;
}
void kbase_ActivateLED(void) {}
void kbase_toggle_led(int) {}

} // extern "C"
