// Drives the response thread's record splitter with arbitrary byte streams from a slave.
// Input: [mode] [stream bytes...]; the mode byte picks the device (50, 100 or 256 channels;
// its TL card has 16).
// The stream goes into the response-stream ring as a transport would put it; with the thread's
// stop flag set every delivery takes only what is there, so each input runs in bounded time.
// Between deliveries the readers empty the control ring, the reply buffers, the channel and
// monitor rings and the transmit ring (brake commands), and reset the event queues, so that the
// records after a full place are delivered too. Everything any record wrote must stay inside
// its table or ring.
#include "legacysl/sifs_device.h"
#include "legacysl/sifs_response.h"

#include "legacydrv/tl_dispatch.h"
#include "legacydrv/tl_resources.h"

#include <cstdlib>

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

void notified(void*, void* record) {
    check(static_cast<TLDeviceEventRecord*>(record)->length <= 2000);
}

void empty(RingBuf* ring) {
    check(RingBufCount(ring) <= ring->size);
    RingBufSkip(ring, RingBufCount(ring));
}

// One thread runs here: the buffers' locks are not needed to look.
void emptyReply(LinBuf* buffer) {
    check(buffer->fill <= buffer->capacity);
    buffer->fill = 0;
}

// What the callers and the slave services would take out.
void drain(SIFSDevice* d, TLCardContext* card) {
    empty(&d->control);
    empty(&d->transmit);
    emptyReply(&d->tlReply);
    for (uint16_t i = 0; i < d->channelCount; ++i)
        emptyReply(&d->slots[i].reply);
    for (auto& group : d->channelRings)
        for (SIFSRing& ring : group)
            empty(&ring.bytes);
    for (SIFSRing& ring : d->monitorRings)
        empty(&ring.bytes);
    for (uint16_t i = 0; i < card->channelCount; ++i) {
        TLEventArea* area = &card->eventAreas[i];
        check(area->writePos.load() <= TL_EVENT_RECORDS);
        check(area->dataWrite.load() <= TL_EVENT_DATA_BYTES);
        if (area->writePos.load() || area->dataWrite.load()) SIFSResetEventQueue(area);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The whole stream fits the ring at once: no record can wait for a writer.
    if (size < 1 || size > 1 + SIFS_STREAM_RING_BYTES - 1) return 0;
    static const uint16_t modes[] = {SIFS_MODE_PETREL, SIFS_MODE_PODLINK, SIFS_MODE_QUASAR};
    SIFSDevice* d = nullptr;
    if (SIFSCreateDevice(&d, nullptr, nullptr, modes[data[0] % 3]) != 0) std::abort();
    // A card of fewer channels than the device (quicker to make): channel records are held to
    // the smaller of the two.
    TLCardContext* card = nullptr;
    if (TLAllocateResources(d, 0, 16, &card) != 0) std::abort();
    *TLCardSlotOfDevice(d) = card;
    SIFSAttachCard(d, card);
    d->eventCallback.eventRecord.store(&d->eventRecord);
    d->eventCallback.callback.store(notified);
    d->link->responseStop.store(1);

    const uint16_t n = uint16_t(size - 1);
    check(RingBufWrite(&d->stream, data + 1, n) == n);
    uint8_t previous = 0, beforePrevious = 0;
    for (;;) {
        const uint16_t before = RingBufCount(&d->stream);
        if (before == 0) break;
        uint8_t type = 0;
        RingBufRead(&d->stream, 1, &type, kRingBufPeek);
        const int r = SIFSDeliverRecord(d);
        drain(d, card);
        if (r < 0) {
            check(RingBufCount(&d->stream) == before); // nothing of it was taken
            SIFSTraceInvalidRecord(d, type, previous, beforePrevious);
            break;
        }
        if (r == 0) {
            // Cut short by the end of the stream: at its head (the rest is one unfinished
            // record) or inside it (what follows is read as records).
            if (RingBufCount(&d->stream) == before) break;
            continue;
        }
        check(RingBufCount(&d->stream) < before); // a delivered record was taken
        beforePrevious = previous;
        previous = type;
    }
    d->link->responseStop.store(0);
    check(SIFSFreeDevice(&d) == 0);
    return 0;
}
