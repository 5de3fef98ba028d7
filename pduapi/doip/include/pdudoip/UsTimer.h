// A microsecond timer on the monotonic clock: running towards a duration, expired, off, or a
// stopwatch that only measures from its start.
#pragma once
#include <cstdint>

namespace pdu {

class UsTimer {
  public:
    enum State : uint32_t { kOff = 0, kRunning = 1, kStopwatch = 2, kExpired = 3 };

    void start(uint32_t durationUs);
    void stop();
    // Turns a running timer into expired once its duration has passed.
    bool isExpired();
    void startStopwatch();
    // Expired at once (the next check reports it).
    void setExpired() {
        state_ = kExpired;
        durationUs_ = 0;
    }
    bool isRunning() const { return state_ == kRunning || state_ == kExpired; }
    bool isIdle() const { return !isRunning(); }
    uint32_t state() const { return state_; }
    int64_t startUs() const { return start_; }
    // Microseconds since the start (0 when off).
    uint64_t elapsedUs() const;
    // Runs for durationUs counted from an earlier start.
    void startFrom(int64_t startUs, uint32_t durationUs);

  private:
    int64_t start_ = 0;
    int64_t frequency_ = 1000000; // counts per second of the clock
    uint32_t durationUs_ = 0;
    uint32_t state_ = kOff;
};

} // namespace pdu
