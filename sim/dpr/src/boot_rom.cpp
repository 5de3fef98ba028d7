/*
 * Takes the first bytes of the slave's page as a personality segment and runs the personality it
 * names on the calling thread; with no page, or nothing that can be run, it idles until stopped.
 */
#include "boot_firmware.h"

#include "slave_memory.h"

#include "simfirmware/sim_fw_personality.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace dprsim {
namespace {

constexpr size_t kPreloadBytes = 512;

} // namespace

bool runNamed(FirmwareContext& c, const uint8_t* data, size_t length, std::string* name) {
    simfw::Personality p;
    if (!simfw::readPersonality(data, length, &p)) return false;
    if (name) *name = p.name;
    const Personality* found = findPersonality(p.name);
    // The ROM does not run itself again.
    if (!found || found->run == bootRom) return false;
    // The outer pointer goes back once run returns, because p lives in this stack frame and c.code
    // must not outlast it.
    const simfw::Personality* outer = c.code;
    c.code = &p;
    found->run(c);
    c.code = outer;
    return true;
}

void bootRom(FirmwareContext& c) {
    uint8_t* page = c.board.pageBytes(c.page);
    if (!page) return idleUntilStopped(c);
    uint8_t preload[kPreloadBytes];
    SlaveMemory(page).read(0, preload, sizeof preload);
    std::string name;
    if (!runNamed(c, preload, sizeof preload, &name)) {
        if (!name.empty()) std::fprintf(stderr, "dprfw: boot: no personality %s\n", name.c_str());
        idleUntilStopped(c);
    }
}

} // namespace dprsim
