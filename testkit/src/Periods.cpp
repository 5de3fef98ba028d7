/*
 * Estimates sending periods from time stamps so that single late ones hardly count.
 */
#include "testkit/Periods.h"

#include <algorithm>

namespace testkit {

double onTimePeriodUs(const std::vector<uint64_t>& stampsUs, uint64_t periodUs) {
    if (stampsUs.size() < 6) return 0;
    auto offset = [&](size_t i) {
        // Signed, as a stamp may lie before its slot: with a period of 1000, stamp 3 at 3200 after
        // the first has offset 200.
        return int64_t(stampsUs[i] - stampsUs[0]) - int64_t(i * periodUs);
    };
    auto onTime = [&](size_t from, size_t to) {
        size_t best = from;
        for (size_t i = from; i < to; ++i)
            if (offset(i) < offset(best)) best = i;
        return best;
    };
    const size_t third = stampsUs.size() / 3;
    const size_t first = onTime(0, third);
    const size_t last = onTime(stampsUs.size() - third, stampsUs.size());
    // Six stamps or more keep the thirds apart, so the divisor is never 0.
    return double(stampsUs[last] - stampsUs[first]) / double(last - first);
}

uint64_t medianGapUs(std::vector<uint64_t> gapsUs) {
    if (gapsUs.empty()) return 0;
    std::nth_element(gapsUs.begin(), gapsUs.begin() + gapsUs.size() / 2, gapsUs.end());
    return gapsUs[gapsUs.size() / 2];
}

} // namespace testkit
