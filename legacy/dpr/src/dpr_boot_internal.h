// What the boot's parts share: the wait of every step and the reads of a running code's bytes.
#pragma once
#include "legacydpr/dpr_boot.h"

#include <cstdint>

// Polls `look` (under the device lock) until it holds: true. The period runs on the monotonic
// clock; once it has passed, the sixth further poll that fails ends the wait: false. Between
// polls the device lock is given back and the processor yielded.
bool DPRBootWait(TLDeviceContext* device, uint32_t periodMs, bool (*look)(void* context),
                 void* context);
template <class Look> bool DPRBootWaitFor(TLDeviceContext* device, uint32_t periodMs, Look look) {
    return DPRBootWait(
        device, periodMs, [](void* c) { return (*static_cast<Look*>(c))(); }, &look);
}

// A byte of a running code (a heartbeat), under the DPR semaphore while it is in use.
uint8_t DPRReadBeat(TLDeviceContext* device, uint32_t offset);

// The segments of an image in order; `each` returns false to stop (the callers stop at the
// closing segment, address 0 and length 0).
template <class Each> void DPRForEachSegment(const FWImage* image, Each each) {
    for (uint16_t i = 0; i < image->segmentCount; ++i) {
        const FWSegment* s = image->segments[i];
        if (!s) return;
        if (!each(*s)) return;
    }
}
