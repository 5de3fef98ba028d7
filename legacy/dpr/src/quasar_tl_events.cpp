// What the engine takes out of the Quasar's transport layer: the pending events, the received
// data and the functional responses.
#include "quasar_tl_state.h"

#include "legacydrv/tl_channel_events.h"
#include "legacydrv/tl_trace.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <mutex>

namespace {

using DataGuard = std::lock_guard<OSLock>;

// The first of `choices` (in order) that is wanted, 0 when none is.
uint32_t pick(uint32_t wanted, std::initializer_list<uint32_t> choices) {
    // The order of the list is the priority: with 0x4040 wanted, {0x4000, 0x40} yields 0x4000.
    for (uint32_t bit : choices)
        if (wanted & bit) return bit;
    return 0;
}

// `*length` carries the buffer's room in and the bytes copied out: 12 bytes held and room for 8
// copy 8 and leave 8 there. With room 0 the copy is skipped, so `buffer` may then be null.
uint16_t copyOut(const uint8_t* from, uint16_t have, uint8_t* buffer, uint16_t* length,
                 const char* who) {
    uint16_t n = have;
    if (n > *length) {
        TracePrintf("#### Warning, %s is truncating data %d->%d!\n", who, int(have), int(*length));
        n = *length;
    }
    if (n) std::memcpy(buffer, from, n);
    *length = n;
    return n;
}

// The lowest complete record, or -1.
int firstComplete(const TLQuasarChannel& c) {
    for (uint16_t e = 0; e < c.entriesSent; ++e)
        if (c.functional[e].complete) return e;
    return -1;
}

} // namespace

// Returns one bit per call and clears no flag; TLVCIClearEvent does that. While 0x4000 stands in
// the event word, a caller wanting 0x4040 gets 0x40 for the same received data. Errors are looked
// at first, tester present last.
uint32_t TLVCIFlashChannelPoll(TLChannelContext* channel, uint32_t wanted) {
    TLQuasarChannel* q = TLVCIChannelOf(channel);
    if (!q) return 0;
    // An event already in the word is not signalled twice.
    const uint32_t open = wanted & ~TLEventWord(channel);
    if (q->error.load()) {
        if (const uint32_t bit = pick(open, {0x8000, 0x200, 0x80})) {
            channel->lastError.store(q->errorCode.load());
            channel->quasarStatus.store(q->errorCode.load());
            return bit;
        }
    }
    if (q->firstFrameSent.load() && (open & 0x20000)) return 0x20000;
    if (q->sent.load())
        if (const uint32_t bit = pick(open, {0x2000, 0x100})) return bit;
    if (q->firstFrameReceived.load() && (open & 0x10000)) return 0x10000;
    if (q->dataReceived.load())
        if (const uint32_t bit = pick(open, {0x4000, 0x40})) return bit;
    if (q->testerPresent.load() && (open & 0x40000)) return 0x40000;
    return 0;
}

void TLVCIClearEvent(uint32_t bit, uint16_t, TLChannelContext* channel) {
    TLQuasarChannel* q = TLVCIChannelOf(channel);
    if (!q) return;
    // The bits of a group share one flag, so clearing 0x4000 also withdraws a 0x40 not yet
    // signalled.
    switch (bit) {
    case 0x8000:
    case 0x200:
    case 0x80:
        q->error.store(0);
        return;
    case 0x20000:
        q->firstFrameSent.store(0);
        return;
    case 0x2000:
    case 0x100:
        q->sent.store(0);
        return;
    case 0x10000:
        q->firstFrameReceived.store(0);
        return;
    case 0x4000:
    case 0x40:
        q->dataReceived.store(0);
        return;
    case 0x40000:
        q->testerPresent.store(0);
        return;
    default:
        return;
    }
}

// The data is copied, not consumed: `receivedLength` stays, and a second call returns the same
// bytes until the response thread files new ones.
TLStatus TLQuasarReceive(TLChannelContext* channel, uint8_t* buffer, uint16_t* length) {
    TLQuasarChannel* q = TLVCIChannelOf(channel);
    if (!q || !length || (*length && !buffer)) return TL_NOT_FOR_LETTER;
    DataGuard g(q->data);
    copyOut(q->receive, q->receivedLength, buffer, length, "TLQuasarReceive()");
    return TL_OK;
}

TLStatus TLVCIReceiveFunctional(TLChannelContext* channel, uint8_t* buffer, uint16_t* length,
                                uint16_t* entryIndex) {
    TLQuasarChannel* q = TLVCIChannelOf(channel);
    if (!q || !length || (*length && !buffer)) return TL_NOT_FOR_LETTER;
    DataGuard g(q->data);
    if (!q->functional) return TL_NOT_FOR_LETTER;
    const int e = firstComplete(*q);
    if (e < 0) {
        *length = 0;
        // 1 tells the caller that responses may still come, 0 that the request has ended and
        // nothing is left to fetch.
        return q->functionalActive.load() ? 1 : 0;
    }
    TLQuasarFunctional& f = q->functional[e];
    // A status record can complete an entry for which no data came; it is delivered with length 0.
    copyOut(f.data, f.data ? f.length : 0, buffer, length, "TLVCIReceiveFunctional()");
    if (entryIndex) *entryIndex = q->indexMap[e];
    f.complete = 0;
    // Raises the event again while another entry waits. After the request's end it is raised too,
    // so that one more call finds nothing and returns the closing 0.
    if (firstComplete(*q) >= 0 || !q->functionalActive.load()) q->dataReceived.store(1);
    return 1;
}
