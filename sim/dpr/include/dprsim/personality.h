// The firmware a simulated dual-port-RAM board runs for one of its slaves, chosen by name
// (dprfw --personality NAME). A personality runs on its own thread from the release of the
// slave's reset line until it is held in reset again, and then starts afresh at the next
// release, as a slave processor does.
//
//   idle       does nothing (the default)
//   heartbeat  adds 1 to the u32 at kHeartbeatOffset of its page once a millisecond
#pragma once
#include "dprsim/board_file.h"

#include <atomic>
#include <string>
#include <vector>

namespace dprsim {

constexpr uint32_t kHeartbeatOffset = 0x3FF0;

struct FirmwareContext {
    BoardFile& board;
    unsigned page;                 // the slave's page (1-based)
    const std::atomic<bool>& stop; // set when the slave is held in reset or the program ends
};

struct Personality {
    const char* name;
    void (*run)(FirmwareContext& context); // returns soon after `stop` is set
};

// The personality of that name, or null.
const Personality* findPersonality(const std::string& name);
std::vector<std::string> personalityNames();

} // namespace dprsim
