// A scripted base driver for the module's tests: records every call, keeps the callbacks and
// timed slots, and lets a test deliver bytes, fire slots and finish initialisations.
#pragma once
#include "kbase.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace fakekb {

struct Slot {
    kbase_timed_fn fn = nullptr;
    unsigned time = 0; // in the unit of the call
    bool in100us = false;
    long arg = 0;
};

struct Line {
    int opens = 0, closes = 0;
    kbase_rx_fn rx = nullptr;
    kbase_line_fn err = nullptr;
    kbase_5b_fn fiveBaudDone = nullptr;
    std::vector<std::vector<uint8_t>> sent;
    int stopSending = 0;
    std::array<Slot, KBASE_TIMED_SLOTS> slots{};
    unsigned long baud = 10400;
    int bits = 0, parity = -1, stop = 0;
    unsigned p4 = 0;
    std::array<unsigned, 7> init{};
    int fiveBaudAddress = -1;
    unsigned fiveBaudTimeout = 0;
    kbase_5b_fn fiveBaudFn = nullptr;
    kbase_line_fn fastInitSend = nullptr;
    int breaks = 0;
    unsigned breakLow = 0, breakHigh = 0;
};

// The break's done callback: the ioctl hands it over in kbase_SendBreak while a test's driver
// thread waits for it.
class DoneHook {
  public:
    DoneHook() = default;
    DoneHook(const DoneHook& o) : fn_(o.fn_.load()) {}
    DoneHook& operator=(const DoneHook& o) {
        fn_ = o.fn_.load();
        return *this;
    }
    DoneHook& operator=(kbase_done_fn fn) {
        fn_ = fn;
        return *this;
    }
    explicit operator bool() const { return fn_.load() != nullptr; }
    void operator()() const { fn_.load()(); }

  private:
    std::atomic<kbase_done_fn> fn_{nullptr};
};

struct State {
    std::array<Line, 2> line{};
    int openResult = 0, closeResult = 0, sendResult = 0, baudResult = 0, formatResult = 0;
    int fiveBaudResult = 0, fastInitResult = 0, breakResult = 0;
    unsigned long effectiveBaud = 0; // 0: the requested rate
    DoneHook breakDone;
    unsigned timeUs = 0;
    unsigned zeroSeconds = 0;
    int ledActivations = 0;
    std::vector<int> leds;
};

State& kb();
void reset();
// Bytes on the line through the receive callback.
void rx(unsigned line, const std::vector<uint8_t>& bytes);
// The echo of the last telegram handed to kbase_Send.
void echo(unsigned line);
// Runs a slot's function as its timer would (nothing when stopped).
void fireSlot(unsigned line, unsigned slot);

} // namespace fakekb
