// Waits and pauses that count on the platform's monotonic clock (plat::monoUs), so that tests
// which install a virtual source run waits of many seconds at once. While a source is installed,
// waits look at the clock in short real slices and see it move; data that is already there is
// always seen before a deadline is checked, so moving the clock never hides it.
#pragma once
#include <cstdint>

namespace plat {

// Deadline `ms` from now on the monotonic clock, in microseconds.
uint64_t deadlineAfterMs(uint64_t ms);

// 1 ready (or error/hang-up pending), 0 deadline passed, -1 failure (errno kept).
int waitReadableUntil(int fd, uint64_t deadlineUs);
int waitWritableUntil(int fd, uint64_t deadlineUs);

// How many threads are inside a timed wait of this layer now; a test moves a virtual clock once
// the waiter it expects is there.
unsigned timedWaiters();
// The earliest deadline of the timed waits now running, 0 when none: a test that moves a virtual
// clock straight to it ends that wait exactly on time.
uint64_t earliestTimedWaitDeadlineUs();

// Registers a timed wait of another primitive of this layer (the timed mutex).
class TimedWaitScope {
  public:
    explicit TimedWaitScope(uint64_t deadlineUs);
    ~TimedWaitScope();
    TimedWaitScope(const TimedWaitScope&) = delete;
    TimedWaitScope& operator=(const TimedWaitScope&) = delete;

  private:
    uint64_t deadlineUs_;
};

// The real time one slice of such a wait sleeps, in microseconds.
constexpr uint64_t kVirtualSliceUs = 1000;

// A pause on the monotonic clock. With a pause hook installed, the hook gets the pause in
// microseconds in place of sleeping (a test's virtual clock moves on by it).
void pauseMs(uint32_t ms);
using PauseHook = void (*)(uint64_t us);
// nullptr restores real sleeping.
void setPauseHook(PauseHook hook);

} // namespace plat
