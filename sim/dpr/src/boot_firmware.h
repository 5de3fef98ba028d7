// The firmware of a slave's boot (dprfw --personality boot): the boot ROM runs what the preload
// of the DPR names (simfirmware's personality segment at offset 0); the RAM loader takes a code
// through its mailbox and word ring (dpr/dpr_boot.h) and runs what the code's first segment
// names; the CS firmware beats, takes its configuration, lays out its channels and writes its
// trace ring; the flash monitor answers on channel 0's monitor rings with the slave's flash in
// its file (dprsim/flash_file.h). Scripted through "dpr<N>.tl" (TlBootScript).
#pragma once
#include "dprsim/personality.h"

#include <chrono>
#include <string>
#include <thread>

namespace dprsim {

// A personality that does nothing until it is stopped.
inline void idleUntilStopped(FirmwareContext& c) {
    while (!c.stop.load(std::memory_order_acquire))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void bootRom(FirmwareContext& context);
void ramLoader(FirmwareContext& context);
void csFirmware(FirmwareContext& context);
void flashMonitor(FirmwareContext& context);

// Runs the personality that `data` (a personality segment) names; false when it names none.
bool runNamed(FirmwareContext& context, const uint8_t* data, size_t length, std::string* name);

} // namespace dprsim
