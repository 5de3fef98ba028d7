#include "engsim/SimClock.h"

#include "platform/clock.h"

#include <atomic>

namespace engsim {
namespace {

std::atomic<bool> g_virtual{false};
std::atomic<bool> g_drivesPlatform{false};
std::atomic<uint64_t> g_virtualUs{0};

uint64_t virtualUs() {
    return g_virtualUs.load(std::memory_order_relaxed);
}

} // namespace

uint64_t SimClock::nowUs() {
    return g_virtual.load() ? virtualUs() : plat::monoUs();
}

void SimClock::useVirtual(uint64_t startUs, bool drivePlatform) {
    g_virtualUs.store(startUs);
    g_virtual.store(true);
    // Only a source this clock installed is taken back; a test's own source stays.
    bool wasDriving = g_drivesPlatform.exchange(drivePlatform);
    if (drivePlatform)
        plat::setMonoUsSource(virtualUs);
    else if (wasDriving)
        plat::setMonoUsSource(nullptr);
}

void SimClock::setUs(uint64_t us) {
    g_virtualUs.store(us);
}

void SimClock::advanceUs(uint64_t us) {
    g_virtualUs.fetch_add(us);
}

void SimClock::useReal() {
    // Restore the platform's source first: monoUs() must not read the virtual clock any more.
    if (g_drivesPlatform.exchange(false)) plat::setMonoUsSource(nullptr);
    g_virtual.store(false);
}

bool SimClock::isVirtual() {
    return g_virtual.load();
}

} // namespace engsim
