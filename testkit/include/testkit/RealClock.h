// Wall-clock waits of the test itself: tests may drive the platform clock virtually, so the
// kit's own time-outs read the monotonic clock directly.
#pragma once
#include <cstdint>

namespace testkit {

uint64_t realMs();
void realSleepMs(unsigned ms);

} // namespace testkit
