/*
 * Measures time in microseconds on the platform's monotonic clock, as a countdown or as an
 * open-ended stopwatch that never expires.
 */
#include "pdudoip/UsTimer.h"

#include <platform/clock.h>

namespace pdu {

void UsTimer::start(uint32_t durationUs) {
    durationUs_ = durationUs;
    start_ = int64_t(plat::monoUs());
    state_ = kRunning;
}

void UsTimer::startFrom(int64_t startUs, uint32_t durationUs) {
    durationUs_ = durationUs;
    start_ = startUs;
    state_ = kRunning;
}

void UsTimer::stop() {
    state_ = kOff;
    durationUs_ = 0;
    start_ = 0;
}

uint64_t UsTimer::elapsedUs() const {
    if (state_ == kOff) return 0;
    const int64_t now = int64_t(plat::monoUs());
    return now <= start_ ? 0 : uint64_t(double(now - start_) / double(frequency_) * 1000000.0);
}

bool UsTimer::isExpired() {
    if (state_ == kOff || state_ == kStopwatch) return false;
    if (state_ == kExpired) return true;
    // Nothing fires by itself: expiry is noticed in this poll and then latched. A duration of 0
    // expires at the first call.
    if (elapsedUs() >= durationUs_) state_ = kExpired;
    return state_ == kExpired;
}

void UsTimer::startStopwatch() {
    start_ = int64_t(plat::monoUs());
    durationUs_ = 0;
    state_ = kStopwatch;
}

} // namespace pdu
