/*
 * Runs the timed polling behind the boot steps and reads heartbeat bytes, giving the device lock
 * back between tries so that other threads can work.
 */
#include "dpr_boot_internal.h"

#include "legacydpr/dpr_access.h"

#include "legacydrv/os_layer.h"

#include "dpr/dpr_layout.h"

#include "platform/clock.h"
#include "platform/timed_wait.h"

#include <optional>

bool DPRBootWait(TLDeviceContext* device, uint32_t periodMs, bool (*look)(void* context),
                 void* context) {
    const uint64_t span = uint64_t(periodMs) * 1000;
    uint64_t startUs = plat::monoUs();
    std::optional<plat::TimedWaitScope> scope;
    int misses = 0;
    for (;;) {
        if (look(context)) return true;
        const uint64_t now = plat::monoUs();
        if (now < startUs) { // the clock went back: the period starts again
            startUs = now;
            scope.reset();
        }
        // Misses count only once the period is over. A thread that was held off the processor for
        // the whole period therefore still gets several looks before it gives up.
        if (now - startUs >= span && ++misses >= DPR_WAIT_MISSES) return false;
        if (!scope) scope.emplace(startUs + span);
        DPRUnlock(device, 0);
        OSYield();
        DPRSelectPage(device);
    }
}

uint8_t DPRReadBeat(TLDeviceContext* device, uint32_t offset) {
    // Without semaphores, or before their mode is switched on, the byte is read directly.
    // Otherwise the loop has no time limit and ends only with a grant, which reads as 0. The
    // caller must hold the device lock.
    if (!device->dprSemaphoreMode || device->dprSemaphores == 0) return DPRRead8(device, offset);
    // Ask for the semaphore and look up to 20 times; not granted, give the request back, let
    // the others run and ask again.
    constexpr int kLooks = 20;
    for (;;) {
        const unsigned n = device->dprBeatSemaphore;
        DPRWriteSemaphore(device, n, DPR_SEMAPHORE_REQUEST);
        for (int i = 0; i < kLooks; ++i) {
            if (DPRReadSemaphore(device, n) == 0) {
                const uint8_t value = DPRRead8(device, offset);
                DPRWriteSemaphore(device, n, DPR_SEMAPHORE_RELEASE);
                return value;
            }
        }
        DPRWriteSemaphore(device, n, DPR_SEMAPHORE_RELEASE);
        DPRUnlock(device, 0);
        OSYield();
        DPRSelectPage(device);
    }
}
