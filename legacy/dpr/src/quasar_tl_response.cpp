// The response thread of the Quasar's transport layer: it reads the response ring record by
// record and files what the device reports into the channel records. Every number the device
// writes is checked before it is used; a record that names no channel or entry is read to its
// end and dropped, so the records behind it arrive whole.
#include "quasar_tl_state.h"

#include "legacydpr/dpr_access.h"
#include "legacydpr/dpr_tl_layout.h"

#include "legacydrv/tl_trace.h"

#include "dpr/dpr_tl_area.h"

#include <algorithm>
#include <mutex>

namespace {

using DataGuard = std::lock_guard<OSLock>;

constexpr uint32_t kResponseRingBytes = DPR_TL_RING2_BYTES;
constexpr uint32_t kResponseRingData = TLDprAt(DPR_TL_RING2_DATA);

// Low byte first: 0x34, 0x12 gives 0x1234.
uint16_t u16At(const uint8_t* b) {
    return uint16_t(b[0] | b[1] << 8);
}

// `n` bytes of the ring from the read index on into `to` (null: passed over); the read index
// moves on behind them and, with `publish`, is published.
void take(TLDeviceContext* device, TLQuasarReader& r, uint8_t* to, uint32_t n,
          bool publish = true) {
    // A piece that runs over the ring's end is read in two blocks. In a ring of 1000 bytes, 20
    // bytes from index 990 come as 10 at the end and 10 from the start, and the index becomes 10.
    // The caller makes sure that the ring holds `n` bytes.
    if (to) {
        const uint32_t first = std::min<uint32_t>(n, kResponseRingBytes - r.read);
        DPRReadBlock(device, kResponseRingData + r.read, to, first);
        if (n > first) DPRReadBlock(device, kResponseRingData, to + first, n - first);
    }
    r.read = uint16_t((r.read + n) % kResponseRingBytes);
    if (publish) DPRWrite16(device, TLDprAt(DPR_TL_RING2_READ), r.read);
}

// Sets the reader up for the data behind a header. A record without data leaves `type` 0, so the
// next step reads a header again. `keep` 0 marks the whole record as dropped; callers that file a
// record clear `drop` afterwards.
void expect(TLQuasarReader& r, uint8_t type, uint32_t length, uint32_t keep) {
    r.type = length ? type : 0;
    r.remaining = length;
    r.offset = 0;
    r.keep = std::min(keep, length);
    r.drop = keep == 0;
}

// Serves dropped functional data as well: with `drop` set, continueData passes the bytes over
// before it looks at the type, which only has to be nonzero.
void dropData(TLQuasarReader& r, uint32_t length) {
    expect(r, QTL_RSP_DATA, length, 0);
}

// Limits what is stored, not what is read: the caller still hands the full length to `expect`, so
// the excess leaves the ring and the next header is found in its place.
uint32_t kept(uint32_t length, const char* who) {
    if (length <= TLVCI_RECEIVE_BYTES) return length;
    TracePrintf("#### Warning, %s is truncating data %d->%d!\n", who, int(length),
                int(TLVCI_RECEIVE_BYTES));
    return TLVCI_RECEIVE_BYTES;
}

// Prepares the reader for a channel's receive data; the bytes themselves follow in continueData.
// `dataReceived` is not raised here but by the status record with QTL_FLAG_COMPLETE.
void channelData(TLQuasarCard* q, uint16_t channel, uint16_t length) {
    TLQuasarReader& r = q->reader;
    if (channel >= q->count) {
        TracePrintf("TLVCI: %u bytes for channel %u beyond the card's %u dropped\n",
                    unsigned(length), unsigned(channel), unsigned(q->count));
        return dropData(r, length);
    }
    TLQuasarChannel& c = q->channels[channel];
    const uint32_t keep = kept(length, "TLQuasarResponseThread()");
    {
        // TLQuasarReceive reads the length under the same lock.
        DataGuard g(c.data);
        c.receivedLength = uint16_t(keep);
    }
    expect(r, QTL_RSP_DATA, length, keep);
    r.channel = channel;
    r.drop = false;
}

// One status record can carry several flags, so each is tested by itself. The poll reads these
// atomics without the data lock, which is why every value is stored before the flag that announces
// it.
void channelStatus(TLQuasarCard* q, const uint8_t* h) {
    const uint16_t channel = u16At(h + 4);
    if (channel >= q->count) {
        TracePrintf("TLVCI: status %02x for channel %u beyond the card's %u skipped\n",
                    unsigned(h[1]), unsigned(channel), unsigned(q->count));
        return;
    }
    TLQuasarChannel& c = q->channels[channel];
    const uint8_t flags = h[1];
    if (flags & QTL_FLAG_FIRST_FRAME_SENT) c.firstFrameSent.store(1);
    if (flags & QTL_FLAG_SENT) c.sent.store(1);
    if (flags & QTL_FLAG_FIRST_FRAME_RECEIVED) c.firstFrameReceived.store(1);
    if (flags & QTL_FLAG_COMPLETE) {
        // Cleared before the event is raised: a caller woken by `dataReceived` that finds no
        // complete entry then gets 0 from TLVCIReceiveFunctional, not the 1 of a running request.
        c.functionalActive.store(0);
        c.dataReceived.store(1);
    }
    if (flags & QTL_FLAG_ERROR) {
        // The poll fetches the code as soon as it sees `error`, so the code has to be there first.
        c.errorCode.store(u16At(h + 2));
        c.functionalActive.store(0);
        c.error.store(1);
    }
    if (flags & QTL_FLAG_TESTER_PRESENT) {
        // The upper half of the first byte carries the value, the lower half the record type that
        // startRecord switches on: a first byte with upper half 5 stores 5.
        q->card->channels[channel].quasarTesterPresentStatus.store(uint16_t(h[0] >> 4));
        c.testerPresent.store(1);
    }
}

// The functional record the device names, under the channel's data lock; null (traced) when
// it names none.
TLQuasarFunctional* functionalRecord(TLQuasarChannel& c, uint16_t channel, uint16_t entry,
                                     const char* help) {
    if (!c.functional) {
        TracePrintf("%s", help);
        return nullptr;
    }
    // firstComplete searches only below `entriesSent`, so a record filed beyond it would not be
    // found.
    if (entry >= c.entriesSent) {
        TracePrintf("TLVCI: functional entry %u of channel %u beyond the %u sent\n",
                    unsigned(entry), unsigned(channel), unsigned(c.entriesSent));
        return nullptr;
    }
    return &c.functional[entry];
}

// Functional records name channel and entry in one byte each, where channelData and channelStatus
// take a 16-bit channel from the same place. The data lock is held from the look-up to the end, so
// the record cannot be replaced while its buffer is exchanged.
void functionalData(TLQuasarCard* q, const uint8_t* h) {
    TLQuasarReader& r = q->reader;
    const uint16_t channel = h[4], entry = h[5], length = u16At(h + 2);
    if (channel >= q->count) {
        TracePrintf("TLVCI: functional data for channel %u beyond the card's %u dropped\n",
                    unsigned(channel), unsigned(q->count));
        return dropData(r, length);
    }
    TLQuasarChannel& c = q->channels[channel];
    DataGuard g(c.data);
    TLQuasarFunctional* f =
        functionalRecord(c, channel, entry, "HELP, TLVCI_FUNCTIONAL_RESPONSE_DATA_CHANNEL error\n");
    if (!f) return dropData(r, length);
    const uint32_t keep = kept(length, "TLQuasarResponseThread()");
    // At least one byte is allocated, so a response of length 0 also leaves a non-null `data`.
    uint8_t* data = static_cast<uint8_t*>(OSCalloc(keep ? keep : 1));
    if (!data) {
        TracePrintf("TLVCI: no memory for %u bytes of functional data\n", unsigned(keep));
        return dropData(r, length);
    }
    // The old buffer goes only after the new one exists; when the allocation fails, the record
    // keeps its former data and length.
    OSFree(f->data);
    f->data = data;
    f->length = uint16_t(keep);
    expect(r, QTL_RSP_FUNCTIONAL_DATA, length, keep);
    r.channel = channel;
    r.entry = entry;
    // Remembers which request the buffer belongs to. The lock is released between the pieces of
    // data, and continueData compares this number before it writes.
    r.generation = c.functionalGeneration;
    r.drop = false;
}

void functionalStatus(TLQuasarCard* q, const uint8_t* h) {
    const uint16_t channel = h[4], entry = h[5];
    if (channel >= q->count) {
        TracePrintf("TLVCI: functional status for channel %u beyond the card's %u skipped\n",
                    unsigned(channel), unsigned(q->count));
        return;
    }
    TLQuasarChannel& c = q->channels[channel];
    DataGuard g(c.data);
    TLQuasarFunctional* f = functionalRecord(
        c, channel, entry, "HELP, TLVCI_FUNCTIONAL_RESPONSE_EVENT_CHANNEL error\n");
    if (!f) return;
    if (h[1] & QTL_FLAG_COMPLETE) {
        f->complete = 1;
        // Without an active request the entry is still marked complete, but no event is raised for
        // it here.
        if (c.functionalActive.load()) c.dataReceived.store(1);
    }
    // An error of a single entry stays in its record; the channel's `error` flag and its event are
    // left alone.
    if (h[1] & QTL_FLAG_ERROR) {
        f->statusPresent = 1;
        f->statusValue = u16At(h + 2);
    }
}

// The data types only set up the reader here, and the following steps fetch their bytes. An
// unknown type counts as a bare header: no data is expected behind it.
void startRecord(TLQuasarCard* q, const uint8_t* h) {
    switch (h[0] & 0x0F) {
    case QTL_RSP_DATA:
        return channelData(q, u16At(h + 4), u16At(h + 2));
    case QTL_RSP_STATUS:
        return channelStatus(q, h);
    case QTL_RSP_FUNCTIONAL_DATA:
        return functionalData(q, h);
    case QTL_RSP_FUNCTIONAL_STATUS:
        return functionalStatus(q, h);
    default:
        TracePrintf("HELP, unexpected response %02x\n", unsigned(h[0]));
        return;
    }
}

// The part of the data due that the ring holds.
void continueData(TLQuasarCard* q, TLDeviceContext* device, uint32_t held) {
    TLQuasarReader& r = q->reader;
    // Never more than the record still has due, so the header of the next record is not taken for
    // data.
    uint32_t n = std::min(held, r.remaining);
    while (n) {
        // With 10 bytes due, 6 to keep and 8 held, the first pass stores 6, the second passes 2
        // over, and the last 2 wait for a later step.
        const uint32_t keepNow = r.drop || r.offset >= r.keep ? 0 : std::min(n, r.keep - r.offset);
        if (!keepNow) {
            take(device, r, nullptr, n);
            r.remaining -= n;
            break;
        }
        TLQuasarChannel& c = q->channels[r.channel];
        {
            // Held for one piece only. The lock covers both the choice of the target and the copy
            // into it, so the buffer cannot change in between.
            DataGuard g(c.data);
            uint8_t* to = nullptr;
            if (r.type == QTL_RSP_DATA) {
                to = c.receive + r.offset;
            } else if (c.functional && r.generation == c.functionalGeneration) {
                // When a newer request has begun, `to` stays null: the bytes leave the ring
                // without being stored, and the counters move on as usual.
                to = c.functional[r.entry].data + r.offset;
            }
            take(device, r, to, keepNow);
        }
        r.offset += keepNow;
        r.remaining -= keepNow;
        n -= keepNow;
    }
    // Type 0 makes the next step read a header.
    if (r.remaining == 0) r.type = 0;
}

// Works through the ring without sleeping as long as steps find something, and backs off when they
// don't. `stop` is looked at between steps, so a step under way is finished first.
uint32_t responseThread(void* parameter) {
    TLQuasarCard* q = static_cast<TLQuasarCard*>(parameter);
    TLVCIPace pace;
    while (!q->stop.load()) {
        if (TLVCIResponseStep(q))
            pace.restart();
        else
            TLVCIPacedSleep(&pace);
    }
    q->stop.store(0);
    return 0;
}

} // namespace

// Consumes either one header or one piece of data per call, which keeps each step short. False
// means that nothing could be taken and the caller may sleep.
bool TLVCIResponseStep(TLQuasarCard* q) {
    TLDeviceContext* device = q->card->device;
    TLQuasarReader& r = q->reader;
    const uint16_t write = DPRRead16(device, TLDprAt(DPR_TL_RING2_WRITE));
    if (write >= kResponseRingBytes) {
        // A bad index that stays is traced once, not at each poll.
        if (write != r.badIndex)
            TracePrintf("TLVCI: response ring write index %u beyond %u bytes\n", unsigned(write),
                        unsigned(kResponseRingBytes));
        r.badIndex = write;
        return false;
    }
    // Forgets the last bad index, so that the same one is traced again if it returns after a good
    // one.
    r.badIndex = 0xFFFF;
    const uint32_t held = qtlHeld(write, r.read, kResponseRingBytes);
    if (r.type) {
        if (!held) return false;
        continueData(q, device, held);
        return true;
    }
    // A header is taken only as a whole; a part of one stays in the ring until the rest has
    // arrived.
    if (held < QTL_RESPONSE_BYTES) return false;
    uint8_t header[QTL_RESPONSE_BYTES];
    // The header's place is given back once the record is filed, so that a ring the device
    // sees empty holds nothing unfiled.
    take(device, r, header, sizeof header, false);
    startRecord(q, header);
    // `take` has already moved the index but kept it back; this publishes it.
    DPRWrite16(device, TLDprAt(DPR_TL_RING2_READ), r.read);
    return true;
}

// A second call for a card that has its record returns SI_OK and changes nothing. The indexes are
// zeroed before the thread starts, because its reader begins at 0. `card->quasar` is set last, so
// a failed start leaves the card as it was.
int TLVCIStartResponseThread(TLCardContext* card) {
    if (!card || card->letter != TL_LETTER_QUASAR) return SI_INVALID_PARAMETER;
    if (card->quasar) return SI_OK;
    TLQuasarCard* q = OSNew<TLQuasarCard>();
    if (!q) return SI_NO_MEMORY;
    q->card = card;
    q->count = card->channelCount;
    q->channels = OSNewArray<TLQuasarChannel>(q->count);
    if (!q->channels) {
        delete q;
        return SI_NO_MEMORY;
    }
    // Both rings start empty: the PC's indexes are its own from here on.
    TLDeviceContext* device = card->device;
    DPRWrite16(device, TLDprAt(DPR_TL_RING1_WRITE), 0);
    DPRWrite16(device, TLDprAt(DPR_TL_RING2_READ), 0);
    q->thread = OSCreateThread(responseThread, q);
    if (!q->thread) {
        delete[] q->channels;
        delete q;
        return SI_NO_MEMORY;
    }
    card->quasar = q;
    return SI_OK;
}

// Asks the thread to end and waits for it through the OS layer. The record stays allocated;
// TLVCIFreeChannelBuffers releases it.
void TLVCIStopResponseThread(TLCardContext* card) {
    TLQuasarCard* q = TLVCICardOf(card);
    if (!q || !q->thread) return;
    q->stop.store(1);
    // Each step of the thread is bounded, so it ends within a step.
    if (!OSTerminateThread(&q->thread)) q->threadLeft = true;
}

void TLVCIFreeChannelBuffers(TLCardContext* card) {
    TLQuasarCard* q = TLVCICardOf(card);
    // A thread that did not end may still use the record and its buffers, so they are kept.
    if (!q || q->threadLeft) return;
    for (uint16_t i = 0; i < q->count; ++i) {
        TLQuasarChannel& c = q->channels[i];
        if (c.functional) {
            for (uint16_t e = 0; e < QTL_FUNCTIONAL_ENTRIES_MAX; ++e)
                OSFree(c.functional[e].data);
            delete[] c.functional;
        }
        delete[] c.urid;
    }
    delete[] q->channels;
    delete q;
    card->quasar = nullptr;
}
