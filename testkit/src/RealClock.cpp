/*
 * Monotonic milliseconds and sleeps for the kit's deadlines.
 */
#include "testkit/RealClock.h"

#include <ctime>

namespace testkit {

uint64_t realMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

void realSleepMs(unsigned ms) {
    timespec ts{time_t(ms / 1000u), long(ms % 1000u) * 1000000L};
    // An interrupted nanosleep writes the remaining time back, so the loop sleeps only the rest.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

} // namespace testkit
