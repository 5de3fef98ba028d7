// A transfer thread for tests and benchmarks of the slave link: it moves the command bytes of the
// device's transmit ring into a simulated slave and the slave's answers into the response-stream
// ring, in chunks of the size the test chooses, as the transports do (events, running and stop
// flags: legacysl/sifs_device.h). A test can pause it to hold the stream still.
#pragma once
#include "slavelinksim/slave_link.h"

#include "legacysl/sifs_device.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace sltest {

class LoopTransfer {
  public:
    // The loop serves `device` (its link's transport record points here while it exists).
    LoopTransfer(SIFSDevice* device, slsim::SlaveLink* slave, size_t chunk = 4096);
    ~LoopTransfer();
    LoopTransfer(const LoopTransfer&) = delete;
    LoopTransfer& operator=(const LoopTransfer&) = delete;

    // The routine for SIFSStartLinkThreads.
    static uint32_t thread(void* device);

    void setChunk(size_t chunk) { chunk_.store(chunk ? chunk : 1); }
    void pause() { paused_.store(true); }
    void resume();
    // Rounds the loop has run (each one a look at both directions).
    uint64_t rounds() const { return rounds_.load(); }

  private:
    uint32_t run();

    SIFSDevice* device_;
    slsim::SlaveLink* slave_;
    std::atomic<size_t> chunk_;
    std::atomic<bool> paused_{false};
    std::atomic<uint64_t> rounds_{0};
};

} // namespace sltest
