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

// The middle of gaps between bus stamps, 0 when there are none. A frame stamped late lengthens
// the gap before it and shortens the one after, though nothing was sent early: a sender's wait
// shows in the typical gap, not in every one.
uint64_t medianGapUs(std::vector<uint64_t> gapsUs);

} // namespace testkit
