/*
 * Stands in for the base driver by recording each call in one shared State and returning results
 * that a test has set beforehand. Nothing runs by itself: timers, echoes and the ends of breaks
 * and initialisations happen when the test triggers them. The module registers its callbacks
 * through the kbase functions; the test then feeds bytes with rx or echo, or runs a timer with
 * fireSlot, and control goes back into the module. Line numbers index a two-element array
 * unchecked, so they must be 0 or 1. Call reset between tests, as the state lives as long as the
 * process.
 */
#include "FakeKbase.h"

namespace fakekb {

State& kb() {
    static State s;
    return s;
}
void reset() {
    kb() = State{};
}

void rx(unsigned line, const std::vector<uint8_t>& bytes) {
    // The callback is looked up again for every byte, since handling one byte may change or remove
    // it.
    for (uint8_t b : bytes)
        if (kb().line[line].rx) kb().line[line].rx(line, b);
}

void echo(unsigned line) {
    if (!kb().line[line].sent.empty()) rx(line, kb().line[line].sent.back());
}

void fireSlot(unsigned line, unsigned slot) {
    // The slot is copied and emptied before its function runs, so that a callback may arm the same
    // slot again without having the new entry wiped afterwards.
    Slot s = kb().line[line].slots[slot];
    kb().line[line].slots[slot] = Slot{};
    if (s.fn) s.fn(line, s.arg);
}

} // namespace fakekb

using fakekb::kb;

extern "C" {

int kbase_Open(unsigned int line) {
    kb().line[line].opens++;
    return kb().openResult;
}
int kbase_Close(unsigned int line) {
    kb().line[line].closes++;
    return kb().closeResult;
}
void kbase_SetErrorCallback(unsigned int line, kbase_line_fn fn) {
    kb().line[line].err = fn;
}
void kbase_SetRxCallback(unsigned int line, kbase_rx_fn fn) {
    kb().line[line].rx = fn;
}
void kbase_Set5bpsDoneCallback(unsigned int line, kbase_5b_fn fn) {
    kb().line[line].fiveBaudDone = fn;
}
int kbase_Send(unsigned int line, const unsigned char* buf, unsigned int len) {
    // Copies the bytes, so later changes to the caller's buffer do not alter the record. The
    // telegram is recorded even when sendResult reports a failure.
    kb().line[line].sent.emplace_back(buf, buf + len);
    return kb().sendResult;
}
void kbase_StopSending(unsigned int line) {
    kb().line[line].stopSending++;
}
int kbase_SendBreak(unsigned int line, unsigned int lowMs, unsigned int highMs,
                    kbase_done_fn done) {
    auto& l = kb().line[line];
    l.breaks++;
    l.breakLow = lowMs;
    l.breakHigh = highMs;
    // Stored after the counters and times: the hook is atomic, so a driver thread that sees it set
    // also sees those values.
    kb().breakDone = done;
    return kb().breakResult;
}
int kbase_5BaudAndSync(unsigned int line, unsigned char address, unsigned int timeoutMs,
                       kbase_5b_fn fn) {
    auto& l = kb().line[line];
    l.fiveBaudAddress = address;
    l.fiveBaudTimeout = timeoutMs;
    l.fiveBaudFn = fn;
    return kb().fiveBaudResult;
}
int kbase_FastInitWuP(unsigned int line, kbase_line_fn send) {
    kb().line[line].fastInitSend = send;
    return kb().fastInitResult;
}
int kbase_SetBaudrate(unsigned int line, unsigned long baud) {
    // A failing result leaves the previous rate in place. Otherwise a nonzero effectiveBaud
    // replaces the request: with 10000 set, asking for 10400 makes kbase_GetBaudrate return 10000.
    if (kb().baudResult < 0) return kb().baudResult;
    kb().line[line].baud = kb().effectiveBaud ? kb().effectiveBaud : baud;
    return 0;
}
unsigned long kbase_GetBaudrate(unsigned int line) {
    return kb().line[line].baud;
}
int kbase_SetFormat(unsigned int line, int bits, int parity, int stop, int) {
    auto& l = kb().line[line];
    l.bits = bits;
    l.parity = parity;
    l.stop = stop;
    return kb().formatResult;
}
void kbase_SetInterbyteTime100us(unsigned int line, unsigned int t100us) {
    kb().line[line].p4 = t100us;
}
void kbase_SetInitParams(unsigned int line, unsigned int a, unsigned int b, unsigned int c,
                         unsigned int d, unsigned int e, unsigned int f, unsigned int g) {
    kb().line[line].init = {a, b, c, d, e, f, g};
}
static void timed(unsigned line, unsigned slot, unsigned t, kbase_timed_fn fn, long arg,
                  bool in100us) {
    if (slot >= KBASE_TIMED_SLOTS) return;
    // A time of 0 stops the slot by emptying it. Otherwise the number is kept in the caller's
    // unit: 55 with in100us set means 5.5 ms.
    kb().line[line].slots[slot] = t ? fakekb::Slot{fn, t, in100us, arg} : fakekb::Slot{};
}
void kbase_FncTimed(unsigned int line, unsigned int slot, unsigned int ms, kbase_timed_fn fn,
                    long arg) {
    timed(line, slot, ms, fn, arg, false);
}
void kbase_FncTimed100us(unsigned int line, unsigned int slot, unsigned int t100us,
                         kbase_timed_fn fn, long arg) {
    timed(line, slot, t100us, fn, arg, true);
}
unsigned int kbase_GetTimeUs(unsigned int) {
    return kb().timeUs;
}
void kbase_SetZeroTime(unsigned int seconds) {
    kb().zeroSeconds = seconds;
}
void kbase_ActivateLED(void) {
    kb().ledActivations++;
}
void kbase_toggle_led(int what) {
    kb().leds.push_back(what);
}

} // extern "C"
