// The channel operations of the Quasar's transport layer: open, close, frames, messages and
// functional requests, each a command record set in the command ring.
#include "quasar_tl_state.h"

#include "legacydrv/tl_channel_events.h"
#include "legacydrv/tl_dispatch.h"
#include "legacydrv/tl_trace.h"

#include <cstring>
#include <mutex>

namespace {

using DataGuard = std::lock_guard<OSLock>;

// The flags and event bits a new request (and the open and close) start afresh from.
void clearRequestState(TLChannelContext* channel, TLQuasarChannel* q) {
    // Has to run before the command enters the ring; afterwards it could wipe a flag the new
    // request has already raised.
    q->firstFrameSent.store(0);
    q->sent.store(0);
    q->dataReceived.store(0);
    q->firstFrameReceived.store(0);
    q->error.store(0);
    TLClearEventBits(channel, TLVCI_REQUEST_EVENTS);
}

TLStatus transmit(TLChannelContext* channel, uint8_t command, const uint8_t* code,
                  const uint8_t* data, uint16_t length, const uint8_t* data2, uint16_t length2) {
    TLQuasarChannel* q = TLVCIChannelOf(channel);
    if (!q) return TL_NOT_FOR_LETTER;
    clearRequestState(channel, q);
    // The parts are joined, checked and limited to QTL_MESSAGE_MAX by TLVCISendCommand. The flags
    // are cleared by then, so a refused request also loses the state of the one before it.
    const TLVCIPart parts[2] = {{data, length}, {data2, length2}};
    return TLVCISendCommand(channel->card, channel->channelNumber, command, code, parts, 2);
}

// The table position of each class, in table order: 29-bit, 29-bit extended, 11-bit, 11-bit
// extended; -1 for a bit count of none of them.
int classOf(uint16_t bits) {
    switch (bits) {
    case 29:
        return 0;
    case 37:
        return 1;
    case 11:
        return 2;
    case 19:
        return 3;
    default:
        return -1;
    }
}

void put16(uint8_t* at, uint32_t v) {
    at[0] = uint8_t(v);
    at[1] = uint8_t(v >> 8);
}
// Low byte first: 0x18DAF110 is stored as 10 F1 DA 18.
void put32(uint8_t* at, uint32_t v) {
    put16(at, v);
    put16(at + 2, v >> 16);
}

// The address table of command 8 and, per table position, the URID entry index.
uint16_t buildTable(const TLUridEntry* entries, uint16_t count, uint8_t* table, uint16_t* map) {
    uint16_t counts[4] = {};
    // The class indexes the array unchecked, so a bit count that gives -1 must be refused before
    // this call, as TLVCITransmitFunctional does.
    for (uint16_t i = 0; i < count; ++i)
        ++counts[classOf(entries[i].bits)];
    for (int c = 0; c < 4; ++c)
        put16(table + 2 * c, counts[c]);
    uint16_t at = QTL_TABLE_COUNTS_BYTES, position = 0;
    // One pass per class groups the entries and keeps the caller's order within a class. Entries
    // of 11, 29 and 11 bits land at positions 0, 1, 2 with map 1, 0, 2, which leads from a table
    // position back to the caller's entry.
    for (int c = 0; c < 4; ++c) {
        for (uint16_t i = 0; i < count; ++i) {
            const TLUridEntry& e = entries[i];
            if (classOf(e.bits) != c) continue;
            map[position++] = i;
            if (c < 2) {
                put32(table + at, e.requestId);
                put32(table + at + 4, e.responseId);
                at += 8;
            } else {
                put16(table + at, e.requestId);
                put16(table + at + 2, e.responseId);
                at += 4;
            }
            // The extended classes add one byte per address, so an entry takes 8 bytes for 29
            // bits, 10 for 37, 4 for 11 and 6 for 19.
            if (c == 1 || c == 3) {
                table[at++] = e.requestExt;
                table[at++] = e.responseExt;
            }
        }
    }
    return at;
}

} // namespace

TLQuasarCard* TLVCICardOf(TLCardContext* card) {
    if (!card || card->letter != TL_LETTER_QUASAR) return nullptr;
    return card->quasar;
}

// A non-null result also proves that the channel and its card exist and that the number is in
// range; callers use channel->card on the strength of it.
TLQuasarChannel* TLVCIChannelOf(TLChannelContext* channel) {
    if (!channel) return nullptr;
    TLQuasarCard* q = TLVCICardOf(channel->card);
    if (!q || channel->channelNumber >= q->count) return nullptr;
    return &q->channels[channel->channelNumber];
}

TLStatus TLVCIOpenChannel(TLChannelContext* channel, const uint8_t* controlCode) {
    TLQuasarChannel* q = TLVCIChannelOf(channel);
    if (!q) return TL_NOT_FOR_LETTER;
    uint8_t own[TL_CONTROL_CODE_MAX] = {};
    uint16_t ownLength = 0;
    uint8_t code[TLVCI_CODE_BUFFER];
    // Checked before any state changes, so a refused code leaves the channel as it was. A null
    // code passes as an empty one of length 0.
    if (!TLVCICopyCode(controlCode, own, &ownLength) ||
        !TLVCIBuildChannelCode(channel, own, ownLength, code))
        return TL_BAD_CONTROL_CODE;
    {
        // Saved without the channel prefix for TLVCITransmitFunctional, which falls back on it
        // when given no code. The lock is released before the send, which takes it again.
        std::lock_guard<OSLock> g(channel->card->cardLock);
        std::memcpy(q->savedCode, own, sizeof own);
        q->savedLength = ownLength;
    }
    clearRequestState(channel, q);
    q->open.store(1);
    // The channel's wait polls the channel itself.
    TLRemoveOpenChannel(channel, channel->channelNumber);
    // The removal just before keeps a second open from listing the channel twice.
    TLAddOpenChannel(channel, channel->channelNumber);
    const TLStatus r =
        TLVCISendCommand(channel->card, channel->channelNumber, QTL_CMD_OPEN, code, nullptr, 0);
    // Success is the channel number, not TL_OK: channel 3 returns 3.
    return r == TL_OK ? TLStatus(channel->channelNumber) : r;
}

TLStatus TLVCICloseChannel(TLChannelContext* channel) {
    TLQuasarChannel* q = TLVCIChannelOf(channel);
    if (!q) return TL_NOT_FOR_LETTER;
    clearRequestState(channel, q);
    // The response buffers stay allocated; the next functional request empties and reuses them.
    q->functionalActive.store(0);
    q->open.store(0);
    TLRemoveOpenChannel(channel, channel->channelNumber);
    return TLVCISendCommand(channel->card, channel->channelNumber, QTL_CMD_CLOSE, nullptr, nullptr,
                            0);
}

TLStatus TLVCITransmitFrame(TLChannelContext* channel, uint16_t, const uint8_t* controlCode,
                            const uint8_t* data, uint16_t length, const uint8_t* data2,
                            uint16_t length2) {
    return transmit(channel, QTL_CMD_FRAME, controlCode, data, length, data2, length2);
}

TLStatus TLVCITransmitMessage(TLChannelContext* channel, uint16_t, const uint8_t* controlCode,
                              const uint8_t* data, uint16_t length, const uint8_t* data2,
                              uint16_t length2) {
    return transmit(channel, QTL_CMD_MESSAGE, controlCode, data, length, data2, length2);
}

TLStatus TLVCITransmitFunctional(TLChannelContext* channel, const uint8_t* controlCode,
                                 const uint32_t* entryWords, uint16_t count, const uint8_t* data,
                                 uint16_t length) {
    TLQuasarChannel* q = TLVCIChannelOf(channel);
    if (!q) return TL_NOT_FOR_LETTER;
    // This limit protects the fixed arrays below, which are filled by `count` without further
    // checks.
    if (count > QTL_FUNCTIONAL_ENTRIES_MAX) {
        TracePrintf("TLVCITransmitFunctional: %u entries refused (at most %u)\n", unsigned(count),
                    unsigned(QTL_FUNCTIONAL_ENTRIES_MAX));
        return TL_NO_FREE_CHANNEL;
    }
    if ((count && !entryWords) || !TLSpanValid(data, length)) return TL_NOT_OFFERED;
    if (length > QTL_MESSAGE_MAX) {
        // Refused before the table goes out, so that nothing of it reaches the device.
        TracePrintf("TLVCITransmitFunctional: %u bytes refused (at most %u)\n", unsigned(length),
                    unsigned(QTL_MESSAGE_MAX));
        return TL_NOT_OFFERED;
    }
    // The words are taken as `count` packed TLUridEntry records; the checks and the table then
    // work on this copy, not on the caller's memory.
    TLUridEntry entries[QTL_FUNCTIONAL_ENTRIES_MAX];
    if (count) std::memcpy(entries, entryWords, sizeof(TLUridEntry) * count);
    for (uint16_t i = 0; i < count; ++i) {
        if (classOf(entries[i].bits) < 0) {
            TracePrintf("TLVCITransmitFunctional: entry %u of %u bits refused\n", unsigned(i),
                        unsigned(entries[i].bits));
            return TL_NOT_OFFERED;
        }
    }
    uint8_t own[TL_CONTROL_CODE_MAX] = {};
    uint16_t ownLength = 0;
    if (controlCode) {
        if (!TLVCICopyCode(controlCode, own, &ownLength)) return TL_BAD_CONTROL_CODE;
    } else {
        std::lock_guard<OSLock> g(channel->card->cardLock);
        std::memcpy(own, q->savedCode, sizeof own);
        ownLength = q->savedLength;
    }
    uint8_t code[TLVCI_CODE_BUFFER];
    if (!TLVCIBuildChannelCode(channel, own, ownLength, code)) return TL_BAD_CONTROL_CODE;

    // Sized as if every entry were 29-bit extended, the longest form, because buildTable has no
    // bounds check.
    uint8_t table[QTL_TABLE_COUNTS_BYTES + QTL_ENTRY_29X_BYTES * QTL_FUNCTIONAL_ENTRIES_MAX];
    uint16_t map[QTL_FUNCTIONAL_ENTRIES_MAX] = {};
    const uint16_t tableLength = buildTable(entries, count, table, map);
    // Allocated before the channel is touched, so running out of memory here leaves the previous
    // request intact. With no entries it stays null.
    TLUridEntry* copy = count ? OSNewArray<TLUridEntry>(count) : nullptr;
    if (count && !copy) return TL_NO_FREE_CHANNEL;
    if (count) std::memcpy(copy, entries, sizeof(TLUridEntry) * count);

    clearRequestState(channel, q);
    {
        // One hold of the lock covers the whole swap, so whoever takes it sees buffers, map and
        // entries of a single request. It ends before the sends, which may wait for ring space.
        DataGuard g(q->data);
        // Made on first use at full size, so later requests with more entries fit without a new
        // allocation.
        if (!q->functional) {
            q->functional = OSNewArray<TLQuasarFunctional>(QTL_FUNCTIONAL_ENTRIES_MAX);
            if (!q->functional) {
                // The channel does not own the copy yet, so it is freed here; further down q->urid
                // takes it over.
                delete[] copy;
                return TL_NO_FREE_CHANNEL;
            }
        }
        // The responses of the request before are gone; one still arriving is dropped.
        for (uint16_t e = 0; e < QTL_FUNCTIONAL_ENTRIES_MAX; ++e) {
            TLQuasarFunctional& f = q->functional[e];
            // Freed before the slot is overwritten, which would lose the pointer.
            OSFree(f.data);
            f = TLQuasarFunctional{};
        }
        // The new number tells a response begun under the previous request from those of this one.
        ++q->functionalGeneration;
        q->entriesSent = count;
        std::memcpy(q->indexMap, map, sizeof map);
        delete[] q->urid;
        q->urid = copy;
        q->uridCount = count;
        // Raised before either command goes out, since an answer may arrive before the sends
        // return; a failed send lowers it again.
        q->functionalActive.store(1);
    }
    const TLVCIPart tablePart{table, tableLength};
    TLStatus r = TLVCISendCommand(channel->card, channel->channelNumber, QTL_CMD_ADDRESS_TABLE,
                                  code, &tablePart, 1);
    // The request relies on the table sent before it, so it is held back when the table could not
    // be written.
    if (r == TL_OK) {
        const TLVCIPart request{data, length};
        r = TLVCISendCommand(channel->card, channel->channelNumber, QTL_CMD_FUNCTIONAL, code,
                             &request, 1);
    }
    if (r != TL_OK) q->functionalActive.store(0);
    return r;
}
