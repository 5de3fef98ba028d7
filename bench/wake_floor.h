// What one wake-up across processors costs on this machine: the floor under every wait of the
// road's processes that sleeps until a peer writes to it (the PC's wait for an answer among them).
#pragma once

namespace vbench {

struct WakeFloor {
    double sameCpuUs = 0;  // median, the sleeper on the writer's processor
    double otherCpuUs = 0; // median, the sleeper on a processor of its own
    bool measured = false; // false with fewer than two processors to run on
};

// A thread asleep in poll on a loopback TCP socket, written to every `gapUs` by a thread that
// then keeps its processor busy (as the engine does after it answered the PC); each figure is
// from the write's start to the sleeper's return from poll.
WakeFloor measureWakeFloor(int rounds = 2000, unsigned gapUs = 400);

} // namespace vbench
