/*
 * Maps personality names to the functions that play them, through one constant table that
 * findPersonality() searches and personalityNames() lists in order. Several names may share a
 * function, as "tl" and "card-tl" do. heartbeat() counts up a word in the page until it is told to
 * stop.
 */
#include "dprsim/personality.h"

#include "boot_firmware.h"
#include "tl_slave.h"

#include <chrono>
#include <thread>

namespace dprsim {
namespace {

void heartbeat(FirmwareContext& c) {
    uint8_t* page = c.board.pageBytes(c.page);
    if (!page) return idleUntilStopped(c);
    // The atomic view makes each increment indivisible for others who read the page; it needs the
    // word aligned to its size.
    std::atomic_ref<uint32_t> beat(*reinterpret_cast<uint32_t*>(page + kHeartbeatOffset));
    while (!c.stop.load(std::memory_order_acquire)) {
        beat.fetch_add(1, std::memory_order_release);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Later personalities add their rows here.
constexpr Personality kPersonalities[] = {
    {"idle", idleUntilStopped},   {"heartbeat", heartbeat}, {"tl", tlSlave},
    {"quasar-tl", quasarTlSlave}, {"boot", bootRom},        {"ramloader", ramLoader},
    {"quasar-cs", csFirmware},    {"cs", csFirmware},       {"flash-monitor", flashMonitor},
    {"boot-ram", ramLoader},      {"card-cs", csFirmware},  {"card-tl", tlSlave},
};

} // namespace

const Personality* findPersonality(const std::string& name) {
    // The match is exact. The returned pointer refers to the static table, so it stays valid.
    for (const Personality& p : kPersonalities)
        if (name == p.name) return &p;
    return nullptr;
}

std::vector<std::string> personalityNames() {
    std::vector<std::string> names;
    for (const Personality& p : kPersonalities)
        names.emplace_back(p.name);
    return names;
}

} // namespace dprsim
