/*
 * Feeds the response thread from the stream ring that the transfer thread fills. The peek, skip
 * and move steps go through SIFSWaitStreamBytes, which wakes the transfer thread and looks again
 * until enough bytes are there or the stop flag is set. Bytes that leave the ring are added to
 * streamTaken, while a peek leaves both the ring and the count as they were.
 */
#include "sifs_stream.h"

#include "legacydrv/os_layer.h"

#include "platform/clock.h"

#include <algorithm>

namespace {

// Looks between which the thread waits on the response event (real time; the transfer thread
// ends the pause early when it brings bytes).
constexpr uint32_t kStreamPauseMs = 2;

} // namespace

void SIFSIdle::pause() {
    // The first 64 turns only yield; from the 65th on each turn sleeps. Set turns back to 0 after
    // progress, or the next short wait starts with sleeps.
    if (turns++ < 64) {
        OSYield();
        return;
    }
    plat::sleepUs(200);
}

bool SIFSStopRequested(const SIFSDevice* device) {
    return device->link->responseStop.load() != 0;
}

void SIFSCountTaken(SIFSDevice* device, uint32_t n) {
    device->streamTaken.fetch_add(n, std::memory_order_relaxed);
}

bool SIFSWaitStreamBytes(SIFSDevice* device, uint16_t n) {
    for (;;) {
        // The count is tested before the stop flag, so bytes already in the ring are still
        // delivered while the thread is stopping.
        if (RingBufCount(&device->stream) >= n) return true;
        if (SIFSStopRequested(device)) return false;
        OSSetEvent(device->link->transmitEvent);
        OSWaitEvent(device->link->responseEvent, kStreamPauseMs);
    }
}

bool SIFSPeekStreamBytes(SIFSDevice* device, uint8_t* to, uint16_t n) {
    if (!SIFSWaitStreamBytes(device, n)) return false;
    RingBufRead(&device->stream, n, to, kRingBufPeek);
    return true;
}

void SIFSTakeStreamBytes(SIFSDevice* device, uint8_t* to, uint16_t n) {
    const uint16_t got = RingBufRead(&device->stream, n, to, 0);
    SIFSCountTaken(device, got);
}

bool SIFSSkipStreamBytes(SIFSDevice* device, uint32_t n) {
    while (n) {
        if (!SIFSWaitStreamBytes(device, 1)) return false;
        const uint16_t held = RingBufCount(&device->stream);
        const uint16_t step = uint16_t(std::min<uint32_t>(n, held));
        RingBufSkip(&device->stream, step);
        SIFSCountTaken(device, step);
        n -= step;
    }
    return true;
}

bool SIFSMoveControlReply(SIFSDevice* device, uint32_t n) {
    SIFSIdle idle;
    while (n) {
        if (!SIFSWaitStreamBytes(device, 1)) return false;
        // The transfer takes a 16-bit count, so a larger n goes in several rounds. 0 moved means
        // that the control ring is full, as at least one stream byte is waiting.
        const uint16_t moved = RingBufTransfer(&device->stream, &device->control,
                                               uint16_t(std::min<uint32_t>(n, 0xFFFF)));
        if (moved) {
            SIFSCountTaken(device, moved);
            n -= moved;
            idle.turns = 0;
            continue;
        }
        // The reader has not made room yet.
        if (SIFSStopRequested(device)) return false;
        idle.pause();
    }
    return true;
}
