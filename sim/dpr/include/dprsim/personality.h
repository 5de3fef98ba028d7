// The firmware a simulated dual-port-RAM board runs for one of its slaves, chosen by name
// (dprfw --personality NAME). A personality runs on its own thread from the release of the
// slave's reset line until it is held in reset again, and then starts afresh at the next
// release, as a slave processor does.
//
//   idle       does nothing (the default)
//   heartbeat  adds 1 to the u32 at kHeartbeatOffset of its page once a millisecond
//   tl         the slave of the transport-layer operating code: start-up, system mailbox, the
//              words it keeps and its monitor buffers (CAN records from the buses of the
//              options, UART records from its script), scripted through "dpr<N>.tl"
//              (tl_script.h); with channel areas (a card's layout), their channels on the
//              CAN controllers or a scripted UART (channel_areas.h)
//   quasar-tl  the tl slave with the Quasar's transport layer: its command and response rings,
//              ISO 15765 and frame channels on the CAN controllers, functional requests and
//              tester-present jobs (quasar_transport.h; faults and journal in the script)
//   boot       the slave's boot ROM: runs what the preload at DPR offset 0 names (the personality
//              segment of simfirmware), else nothing; its codes (boot_firmware.h):
//   ramloader  the RAM loader: takes a code through its mailbox and runs what the code names
//   quasar-cs  the CS firmware: heartbeats, configuration, channel layout, trace ring, and its
//              runtime: slave dialog and services (cs_script.h)
//   cs         the same CS firmware at once at the release (no boot before it)
//   flash-monitor  the flash monitor on channel 0's monitor rings, its directory in the board's
//              flash file (flash_file.h); "from=flash" in its segment: the monitor in the flash
//              (none there: nothing runs), else its own "version=" and "kind="
//   boot-ram   the card boots' RAM loader (ramloader)
//   card-cs    the cards' CS firmware (cs)
//   card-tl    the cards' TL operating code (tl)
#pragma once
#include "dprsim/board_file.h"

#include <atomic>
#include <string>
#include <vector>

namespace simfw {
struct Personality;
}

namespace dprsim {

constexpr uint32_t kHeartbeatOffset = 0x3FF0;

// What the command line tells a personality.
struct PersonalityOptions {
    std::string can1Bus; // the canbusd bus of the slave's CAN controller 1 (none: no bus)
    std::string can2Bus;
    unsigned areas = 0; // tl: the channel areas it serves (no more than the PC lays out)
};

struct FirmwareContext {
    BoardFile& board;
    unsigned page;                 // the slave's page (1-based)
    const std::atomic<bool>& stop; // set when the slave is held in reset or the program ends
    const PersonalityOptions* options = nullptr;
    // The personality segment of the code that runs, while a loader or monitor runs it (its
    // settings); null for the personality of the command line.
    const simfw::Personality* code = nullptr;
};

struct Personality {
    const char* name;
    void (*run)(FirmwareContext& context); // returns soon after `stop` is set
};

// The personality of that name, or null.
const Personality* findPersonality(const std::string& name);
std::vector<std::string> personalityNames();

} // namespace dprsim
