/*
 * Runs the loop that delivers the response stream record by record until a stop is requested. It
 * sleeps on the link's response event while the stream is empty and leaves each record to
 * SIFSDeliverRecord. An unknown record type ends delivery for good: the ring is dumped to the
 * trace, an optional hook is called, and the thread only waits for its stop. The running and stop
 * flags in the link context tell others where the thread stands.
 */
#include "legacysl/sifs_response.h"

#include "sifs_stream.h"

#include "legacydrv/tl_trace.h"

#include <cstdio>

namespace {

// How long the thread waits for the response event before it looks at its stop flag again.
constexpr uint32_t kResponseWaitMs = 200;
constexpr uint32_t kHoldStepMs = 10;

bool stopSet(const void* context) {
    return SIFSStopRequested(static_cast<const SIFSDevice*>(context));
}

} // namespace

void SIFSTraceInvalidRecord(SIFSDevice* d, uint8_t type, uint8_t previous, uint8_t beforePrevious) {
    if (!d) return;
    TracePrintf("## ResponseThread invalid response %x [%x %x], wr=%04x, rd=%04x\n", unsigned(type),
                unsigned(previous), unsigned(beforePrevious), unsigned(d->stream.write.load()),
                unsigned(d->stream.read.load()));
    // The whole ring, as it stands, 16 bytes a line (formatted by the trace only when a viewer
    // is there).
    const uint8_t* b = d->stream.data;
    const uint32_t size = d->stream.size;
    // Held over the whole dump, so that lines of other threads do not fall between its rows.
    TraceLock();
    uint32_t offset = 0;
    for (; offset + 16 <= size; offset += 16, b += 16)
        TracePrintf("%04x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x "
                    "%02x %02x \n",
                    unsigned(offset), b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9],
                    b[10], b[11], b[12], b[13], b[14], b[15]);
    // The last row when the size is no multiple of 16: at most 15 bytes.
    if (offset < size) {
        char line[8 + 16 * 3 + 2];
        int at = std::snprintf(line, sizeof line, "%04x ", unsigned(offset));
        for (uint32_t i = offset; i < size; ++i)
            at += std::snprintf(line + at, sizeof line - size_t(at), "%02x ",
                                unsigned(d->stream.data[i]));
        TracePrintf("%s\n", line);
    }
    TraceUnlock();
}

uint32_t SIFSResponseThread(void* parameter) {
    SIFSDevice* d = static_cast<SIFSDevice*>(parameter);
    if (!d || !d->link) return 0;
    SIFSLinkContext* link = d->link;
    if (link->responseRunning.load()) {
        Prompt("Response thread reentered\n");
        return 0;
    }
    TracePrintf("%d-Response thread activated\n", int(OSProcessClockMs()));
    // Done before responseRunning is set, so whoever waits for that flag finds empty rings and no
    // leftovers of an earlier run.
    RingBufClear(&d->stream);
    RingBufClear(&d->control);
    d->recordInProgress.store(0);
    link->responseRunning.store(1);
    uint8_t previous = 0, beforePrevious = 0;
    while (!SIFSStopRequested(d)) {
        if (RingBufCount(&d->stream) == 0) {
            if (!OSWaitEvent(link->responseEvent, kResponseWaitMs) && RingBufCount(&d->stream))
                TracePrintf("## Warning: response event was expected!\n");
            if (RingBufCount(&d->stream) == 0) continue;
        }
        uint8_t type = 0;
        // Peeked at before delivery, which consumes the record; the type is needed afterwards for
        // the history in the trace.
        RingBufRead(&d->stream, 1, &type, kRingBufPeek);
        const int delivered = SIFSDeliverRecord(d);
        if (delivered > 0) {
            beforePrevious = previous;
            previous = type;
            continue;
        }
        if (delivered < 0) {
            // The stream cannot be followed past this byte: nothing more is delivered.
            SIFSTraceInvalidRecord(d, type, previous, beforePrevious);
            if (SIFSDeviceHook fetch = d->fetchDebugData.load()) fetch(d);
            while (!SIFSStopRequested(d))
                OSWaitUntil(stopSet, d, kHoldStepMs);
        }
    }
    TracePrintf("%d-Response thread terminated\n", int(OSProcessClockMs()));
    // responseStop falls last, so whoever waits for it knows that the thread has finished with the
    // device.
    link->responseRunning.store(0);
    link->responseStop.store(0); // the last touch of the device
    return 0;
}
