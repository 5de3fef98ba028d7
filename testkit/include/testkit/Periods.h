// The period of something sent on a fixed grid, read off its timestamps when some of them may
// be late: a late sender catches up and a late stamp only ever adds, so nothing comes early.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace testkit {

// Against the grid of `periodUs` the stamps on time have the least offset, so the mean period
// between the least offset of the first third and that of the last third is left alone by any
// late one. In µs; 0 below six stamps.
double onTimePeriodUs(const std::vector<uint64_t>& stampsUs, uint64_t periodUs);

} // namespace testkit
