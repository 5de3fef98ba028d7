#include "dpr_si_remote.h"

#include "legacydpr/dpr_tl_layout.h"

#include "platform/clock.h"

bool DPRRemoteSlave(const TLDeviceContext* device) {
    if (!device || !TLDprLetter(device->letter) || device->localSlave || !device->dprBoot)
        return false;
    return device->dprBoot->csStarted != 0;
}

DPRBootState* DPRLaidOut(TLDeviceContext* device, uint16_t channels) {
    if (!DPRRemoteSlave(device)) return nullptr;
    return device->dprBoot->laidOut >= channels ? device->dprBoot : nullptr;
}

DPRWait::DPRWait(uint32_t timeoutMs, int misses, bool paced)
    : timeoutMs_(timeoutMs), missLimit_(misses), paced_(paced) {
    restart();
}

namespace {

uint64_t msOf(const OSTimeRecord& t) {
    return uint64_t(t.seconds) * 1000 + t.milliseconds;
}

} // namespace

void DPRWait::restart() {
    // The stopwatch starts at the next look that finds nothing: a call that moves on at once
    // reads no clock and makes no timed wait.
    started_ = false;
    misses_ = 0;
    // No deadline of the time before stays in sight.
    if (scope_) scope_.reset();
}

bool DPRWait::passed() {
    if (!started_) {
        started_ = true;
        OSStopwatchStart(&watch_);
        lookedMs_ = msOf(watch_.start);
        scope_.emplace((lookedMs_ + timeoutMs_) * 1000);
        return timeoutMs_ == 0;
    }
    const uint32_t elapsed = OSStopwatchElapsed(&watch_);
    lookedMs_ = msOf(watch_.now);
    return elapsed >= timeoutMs_;
}

uint32_t DPRWait::leftMs() {
    if (!started_) return timeoutMs_;
    const uint32_t elapsed = OSStopwatchElapsed(&watch_);
    return elapsed >= timeoutMs_ ? 0 : timeoutMs_ - elapsed;
}

bool DPRWait::missed() {
    return passed() && ++misses_ >= missLimit_;
}

void DPRWait::yield(TLDeviceContext* device) {
    DPRUnlock(device, 0);
    OSYield();
    DPRSelectPage(device);
}

void DPRWait::pace(TLDeviceContext* device) {
    DPRUnlock(device, 0);
    sleep();
    DPRSelectPage(device);
}

void DPRWait::between(TLDeviceContext* device) {
    if (paced_)
        pace(device);
    else
        yield(device);
}

void DPRWait::sleep() {
    // Paced by the time of the pass's own look at the clock, so that the pause and the miss
    // that came before it agree on the time.
    if (!paceNoted_) {
        paceNoted_ = true;
        pacedFromMs_ = lookedMs_;
        return OSYield();
    }
    const uint64_t ms = lookedMs_ > pacedFromMs_ ? (lookedMs_ - pacedFromMs_) / 2 : 0;
    if (ms == 0) return OSYield();
    OSSleepPrecise(uint32_t(ms < 2 ? ms : 2));
}

bool DPRSemaphoreInUse(const TLDeviceContext* device, unsigned n) {
    return device->dprSemaphoreMode && n < device->dprSemaphores && n < DPR_SEMAPHORES;
}

bool DPRTakeSemaphore(TLDeviceContext* device, unsigned n, DPRWait& wait) {
    if (!DPRSemaphoreInUse(device, n)) return true;
    for (;;) {
        DPRWriteSemaphore(device, n, DPR_SEMAPHORE_REQUEST);
        for (int i = 0; i < DPR_SEM_LOOKS; ++i)
            if (DPRReadSemaphore(device, n) == 0) return true;
        DPRWriteSemaphore(device, n, DPR_SEMAPHORE_RELEASE);
        if (wait.missed()) return false;
        wait.between(device);
    }
}

void DPRGiveSemaphore(TLDeviceContext* device, unsigned n) {
    if (DPRSemaphoreInUse(device, n)) DPRWriteSemaphore(device, n, DPR_SEMAPHORE_RELEASE);
}
