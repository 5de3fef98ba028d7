#include "legacysl/sifs_command.h"

#include "legacydrv/tl_trace.h"

#include <atomic>
#include <mutex>

namespace {

std::atomic<uint32_t> g_responseTimeoutMs{SIFS_DEFAULT_RESPONSE_TIMEOUT_MS};

// What a wait notes at its start, to tell at its end whether the stream was stuck.
struct StreamMark {
    uint32_t taken;
    explicit StreamMark(const SIFSDevice* d) : taken(d->streamTaken.load()) {}
};

// The end of a wait whose time-out passed: when the response thread sat inside one record the
// whole time, the stream is torn (or blocked by a reply nobody takes) and every later reply would
// be out of step, so the link is marked broken.
SIStatus timedOut(SIFSDevice* d, const StreamMark& mark) {
    const uint8_t inside = d->recordInProgress.load();
    if (inside && d->streamTaken.load() == mark.taken) {
        TracePrintf("## SIFS response stream stuck in record %d, link error %d\n", int(inside),
                    int(SI_SLAVE_TIMEOUT));
        SIFSRecordLinkError(d, int16_t(SI_SLAVE_TIMEOUT));
    }
    return SI_SLAVE_TIMEOUT;
}

// A look that found nothing: wake the transfer thread; the link's error ends the wait.
int16_t emptyLook(SIFSDevice* d) {
    if (!SIFSIsSlaveLinkLetter(d)) return 0;
    OSSetEvent(d->link->transmitEvent);
    return SIFSLinkError(d);
}

} // namespace

void SIFSSetResponseTimeout(uint32_t milliseconds) {
    g_responseTimeoutMs.store(milliseconds);
}

uint32_t SIFSGetResponseTimeout() {
    return g_responseTimeoutMs.load();
}

SIStatus SIFSReadControlResponse(SIFSDevice* device, uint32_t timeoutMs, uint8_t* buffer,
                                 uint16_t length) {
    if (!device || !device->link || (length && !buffer)) return SI_INVALID_PARAMETER;
    if (length == 0) return SI_OK;
    const uint32_t timeout = timeoutMs ? timeoutMs : SIFSGetResponseTimeout();
    std::lock_guard<OSLock> g(*device->link->responseLock);
    const StreamMark mark(device);
    OSStopwatch started{};
    OSStopwatchStart(&started);
    OSPaceState pace{};
    uint16_t copied = 0;
    while (copied < length) {
        const uint16_t n =
            RingBufRead(&device->control, uint16_t(length - copied), buffer + copied, 0);
        if (n) {
            copied = uint16_t(copied + n);
            continue;
        }
        if (const int16_t e = emptyLook(device)) return e;
        if (OSStopwatchElapsed(&started) >= timeout) {
            TracePrintf("## SIFSReadControlResponse() timeout %d\n", int(timeout));
            return timedOut(device, mark);
        }
        OSPacedSleep(&pace);
    }
    return SI_OK;
}

SIStatus SIFSReadTLControlResponse(SIFSDevice* device, uint8_t* buffer, uint16_t length) {
    if (!device || !device->link || (length && !buffer)) return SI_INVALID_PARAMETER;
    const uint32_t timeout = SIFSGetResponseTimeout();
    const StreamMark mark(device);
    OSStopwatch started{};
    OSStopwatchStart(&started);
    OSPaceState pace{};
    for (;;) {
        if (LinBufRead(&device->tlReply, buffer, 0, length)) return SI_OK;
        if (const int16_t e = emptyLook(device)) return e;
        if (OSStopwatchElapsed(&started) >= timeout) {
            TracePrintf("## SIFSReadTLControlResponse() timeout\n");
            return timedOut(device, mark);
        }
        OSPacedSleep(&pace);
    }
}

SIStatus SIFSReadTLControlResponseData(SIFSDevice* device, uint16_t* length, uint8_t* buffer,
                                       uint16_t room) {
    if (!device || !device->link || !length || (room && !buffer)) return SI_INVALID_PARAMETER;
    const uint32_t timeout = SIFSGetResponseTimeout();
    const StreamMark mark(device);
    OSStopwatch started{};
    OSStopwatchStart(&started);
    for (;;) {
        // Past the record type; a reply of the type alone is emptied and counts as none.
        if (const uint16_t held = LinBufRead(&device->tlReply, buffer, 1, room)) {
            *length = held;
            return SI_OK;
        }
        if (const int16_t e = emptyLook(device)) return e;
        if (OSStopwatchElapsed(&started) >= timeout) {
            TracePrintf("## SIFSReadTLControlResponseData() timeout\n");
            return timedOut(device, mark);
        }
        OSYield();
    }
}

SIStatus SIYReadTLChannelResponse(SIFSDevice* device, uint8_t* buffer, uint16_t channel) {
    if (!device || !device->link || !buffer || !device->slots || channel >= device->slotCount)
        return SI_INVALID_PARAMETER;
    LinBuf* reply = &device->slots[channel].reply;
    const uint32_t timeout = SIFSGetResponseTimeout();
    const StreamMark mark(device);
    OSStopwatch started{};
    OSStopwatchStart(&started);
    OSPaceState pace{};
    for (;;) {
        if (LinBufRead(reply, buffer, 0, 2)) return SI_OK;
        if (const int16_t e = emptyLook(device)) return e;
        if (OSStopwatchElapsed(&started) >= timeout) {
            LinBufLock(reply);
            const int fill = reply->fill;
            LinBufUnlock(reply);
            TracePrintf("## %d-SIYReadTLChannelResponse timeout ch=%d, %p %d %d\n",
                        int(OSProcessClockMs()), int(channel), static_cast<void*>(reply), fill, 2);
            return timedOut(device, mark);
        }
        OSPacedSleep(&pace);
    }
}
