/*
 * Moves data between a client and a channel's local slave through ring buffers. TLChannelWrite
 * runs a command list or queues a host message and raises its event bit; TLChannelRead drains the
 * reply ring or the slave-message ring and services the token on each turn. Slave messages wait in
 * a linear message space until TLSlaveTransmitPending carries them into their ring, which a guard
 * keeps to one caller at a time. Time-outs count from the last byte moved, so a slow transfer that
 * keeps moving does not run out.
 */
#include "legacydrv/tl_local_rings.h"

#include "legacydrv/gpd_image_format.h"
#include "legacydrv/tl_channel_events.h"
#include "legacydrv/tl_dispatch.h"
#include "legacydrv/tl_token.h"
#include "legacydrv/tl_trace.h"

#include <algorithm>

namespace {

TLChannelContext* channelOf(TLCardContext* card, uint16_t number) {
    if (!card || !card->channels || number >= card->channelCount) return nullptr;
    return &card->channels[number];
}

bool slaveLink(const TLCardContext* card) {
    return TLFamilyOfLetter(card->letter) == TLFamily::SlaveLink;
}

int16_t linkError(TLCardContext* card) {
    if (!slaveLink(card)) return 0;
    return TLCallSlot(TLSlaveLinkBackend(), &TLSlaveLinkRow::SIFSLinkError, int16_t(0),
                      card->device);
}

// Families without a case, Quasar among them, share the Dpr token family.
uint16_t tokenFamily(const TLCardContext* card) {
    switch (TLFamilyOfLetter(card->letter)) {
    case TLFamily::Osprey:
        return TL_TOKEN_FAMILY_OSPREY;
    case TLFamily::SlaveLink:
        return TL_TOKEN_FAMILY_SLAVE_LINK;
    case TLFamily::Kestrel:
        return TL_TOKEN_FAMILY_KESTREL;
    default:
        return TL_TOKEN_FAMILY_DPR;
    }
}

bool listValid(const TLDataPiece* list, uint16_t count) {
    if (count && !list) return false;
    for (uint16_t i = 0; i < count; ++i)
        if (!TLSpanValid(list[i].data, list[i].length)) return false;
    return true;
}

// A wait of one transfer: the time-out counts from the last byte moved.
struct Patience {
    explicit Patience(uint32_t ms) : timeoutMs(ms) { OSStopwatchStart(&clock); }
    void moved() { OSStopwatchStart(&clock); }
    // One turn without progress: true once the time-out has passed `limit` times.
    bool exhausted(unsigned limit) {
        if (OSStopwatchElapsed(&clock) >= timeoutMs && ++expiries >= limit) return true;
        OSPacedSleep(&pace);
        return false;
    }
    uint32_t timeoutMs;
    OSStopwatch clock{};
    OSPaceState pace{};
    unsigned expiries = 0;
};

// A link error or time-out returns at once; bytes already written stay in the ring and no event is
// raised. The event bit is set after the last entry, so a slave woken by it finds the message
// complete.
int16_t writeHostMessage(TLCardContext* card, TLChannelContext* ch, const TLDataPiece* list,
                         uint16_t count, uint32_t timeoutMs) {
    RingBuf* ring = &ch->local.hostMessages.ring;
    Patience wait(timeoutMs);
    for (uint16_t e = 0; e < count; ++e) {
        const auto* p = static_cast<const uint8_t*>(list[e].data);
        uint16_t left = list[e].length;
        while (left) {
            if (int16_t err = linkError(card)) return err;
            if (const uint16_t room = RingBufRoom(ring)) {
                const uint16_t n = RingBufWrite(ring, p, std::min(room, left));
                p += n;
                left = uint16_t(left - n);
                wait.moved();
                continue;
            }
            if (wait.exhausted(TL_WRITE_EXPIRIES)) return TL_RING_TIMEOUT;
        }
    }
    ch->local.hostMessages.flag.store(0);
    TLSetEventBits(ch, TL_EVENT_HOST_MESSAGE);
    OSYield();
    return 0;
}

// The slave-message ring put of TLSlaveTransmitPending: as much as fits.
uint16_t put(TLChannelContext* ch, const uint8_t* data, uint16_t n) {
    return RingBufWrite(&ch->local.slaveMessages.ring, data, n);
}

// Lowers the guard on each way out of TLSlaveTransmitPending. It is created after the guard has
// been won, so a call that was turned away does not release another caller's guard.
struct GuardRelease {
    std::atomic<uint32_t>& guard;
    ~GuardRelease() { guard.store(0); }
};

} // namespace

// An empty list returns 0 before the mode is looked at, whereas TLChannelRead refuses an unknown
// mode first. timeoutMs applies to host messages; commands wait by their own rules.
int16_t TLChannelWrite(TLCardContext* card, const TLDataPiece* list, uint16_t channel,
                       uint32_t timeoutMs, uint16_t mode, uint16_t count) {
    TLChannelContext* ch = channelOf(card, channel);
    if (!ch || !listValid(list, count)) return SI_INVALID_PARAMETER;
    if (count == 0) return 0;
    switch (mode) {
    case TL_MODE_COMMAND:
        if (int16_t err = linkError(card)) return err;
        return TLLocalCommand(ch, list, count);
    case TL_MODE_HOST_MESSAGE:
        return writeHostMessage(card, ch, list, count, timeoutMs);
    default:
        return SI_INVALID_PARAMETER;
    }
}

// Succeeds when every entry is filled. On an error the bytes copied so far have already left the
// ring. An expired wait is reported as TL_RING_TIMEOUT for slave messages and TL_REPLY_TIMEOUT for
// replies.
int16_t TLChannelRead(TLCardContext* card, uint16_t channel, uint32_t timeoutMs, uint16_t mode,
                      uint16_t count, const TLDataPiece* list) {
    TLChannelContext* ch = channelOf(card, channel);
    if (!ch || !listValid(list, count)) return SI_INVALID_PARAMETER;
    if (mode != TL_MODE_REPLY && mode != TL_MODE_SLAVE_MESSAGE) return SI_INVALID_PARAMETER;
    if (count == 0) return 0;
    RingBuf* ring =
        mode == TL_MODE_REPLY ? &ch->local.response.ring : &ch->local.slaveMessages.ring;
    const uint16_t family = tokenFamily(card);
    Patience wait(timeoutMs);
    for (uint16_t e = 0; e < count; ++e) {
        auto* p = static_cast<uint8_t*>(list[e].data);
        uint16_t left = list[e].length;
        while (left) {
            TLServiceToken(card->device, family, channel);
            if (slaveLink(card)) {
                if (const TLSlaveLinkRow* row = TLSlaveLinkBackend(); row && row->SIFSWakeTransfer)
                    row->SIFSWakeTransfer(card->device);
                if (int16_t err = linkError(card)) return err;
            }
            // Pending messages are moved over before the count is taken, so they can be read in
            // the same turn.
            if (mode == TL_MODE_SLAVE_MESSAGE) TLSlaveTransmitPending(ch);
            if (const uint16_t held = RingBufCount(ring)) {
                const uint16_t n = RingBufRead(ring, std::min(held, left), p, 0);
                p += n;
                left = uint16_t(left - n);
                wait.moved();
                continue;
            }
            if (wait.exhausted(TL_READ_EXPIRIES)) {
                TracePrintf("%d-TLChannelRead TIMEOUT TL %d, tout=%d, buf=%d\n",
                            int(OSProcessClockMs()), int(ch->channelNumber), int(timeoutMs),
                            int(mode));
                return mode == TL_MODE_SLAVE_MESSAGE ? TL_RING_TIMEOUT : TL_REPLY_TIMEOUT;
            }
        }
    }
    return 0;
}

// A message is a header plus the length found in its first two bytes. One call finishes a message
// cut off earlier and may then start one more. What does not fit in the ring is noted in
// remainder: if 30 of 50 bytes fit, read moves on by 30 and 20 remain for the next call.
uint16_t TLSlaveTransmitPending(TLChannelContext* ch) {
    if (!ch) return 0;
    TLMessageSpace& ms = ch->local.messages;
    if (ms.guard.exchange(1) != 0) {
        Prompt("\n###### REENTERED???\n");
        return 0;
    }
    GuardRelease release{ms.guard};
    uint16_t read = ms.read.load(std::memory_order_acquire);
    bool moved = false;
    // The rest must go first: read points into the middle of a message here, and its bytes must
    // not be taken for a header.
    if (const uint16_t rest = ms.remainder.load()) {
        if (uint32_t(read) + rest > TL_MESSAGE_SPACE_BYTES) {
            ms.remainder.store(0);
            ms.read.store(ms.write.load(std::memory_order_acquire), std::memory_order_release);
            return 0;
        }
        const uint16_t n = put(ch, ms.bytes + read, rest);
        if (n == 0) return 0;
        ms.read.store(uint16_t(read + n), std::memory_order_release);
        ms.remainder.store(uint16_t(rest - n));
        if (rest - n) return 1;
        read = uint16_t(read + n);
        moved = true;
    }
    for (;;) {
        const uint16_t write = ms.write.load(std::memory_order_acquire);
        if (read == write) return moved ? 1 : 0;
        if (read >= TL_MESSAGE_SPACE_BYTES) {
            ms.read.store(write, std::memory_order_release);
            return 0;
        }
        // No header slot fits before the end: the next message starts at offset 0.
        const bool atEnd = uint32_t(read) + TL_SLAVE_HEADER_BYTES > TL_MESSAGE_SPACE_BYTES;
        const uint8_t* slot = ms.bytes + read;
        // atEnd is tested first because near the end slot[9] could lie outside the space.
        if (atEnd || slot[9] == TL_MESSAGE_CONTINUE_AT_0) {
            // With write at 0 nothing has been placed after the wrap yet, so read stays where it
            // is until something has.
            if (write == 0) return moved ? 1 : 0;
            read = 0;
            ms.read.store(0, std::memory_order_release);
            OSYield();
            continue;
        }
        const uint32_t total = uint32_t(TL_SLAVE_HEADER_BYTES) + GpdU16(slot);
        if (uint32_t(read) + total > TL_MESSAGE_SPACE_BYTES) {
            // A message that would run past the space: everything pending is dropped.
            ms.read.store(write, std::memory_order_release);
            return 0;
        }
        // With no room in the ring n is 0: read stays put, remainder holds the whole message, and
        // the next call sends it by the path above.
        const uint16_t n = put(ch, slot, uint16_t(total));
        ms.read.store(uint16_t(read + n), std::memory_order_release);
        ms.remainder.store(uint16_t(total - n));
        return n || moved ? 1 : 0;
    }
}

// The result is the number of bytes in the ring, not of messages, after pending ones were moved
// over.
uint16_t TLSlaveMessageCount(TLCardContext* card, uint16_t channel) {
    TLChannelContext* ch = channelOf(card, channel);
    if (!ch) return 0;
    TLSlaveTransmitPending(ch);
    return RingBufCount(&ch->local.slaveMessages.ring);
}

void TLSlaveSetValue(TLCardContext* card, uint16_t channel, uint16_t value) {
    if (TLChannelContext* ch = channelOf(card, channel)) ch->slaveValue.store(value);
}

uint16_t TLSlaveGetValue(TLCardContext* card, uint16_t channel) {
    TLChannelContext* ch = channelOf(card, channel);
    return ch ? ch->slaveValue.load() : 0;
}

uint16_t TLSlaveIsBusy(TLCardContext* card, uint16_t channel) {
    TLChannelContext* ch = channelOf(card, channel);
    return ch ? ch->local.busy.load() : 0;
}

// Flags go along with the bytes, so a pipe that had overflowed accepts data again.
void TLLocalRingsReset(TLChannelContext* ch) {
    if (!ch) return;
    TLLocalSlave& l = ch->local;
    for (TLLocalRing* r : {&l.response, &l.hostMessages, &l.slaveMessages, &l.pipe}) {
        RingBufClear(&r->ring);
        r->flag.store(0);
    }
    l.pipeReceiveHook.store(0);
    TLMessageSpace& ms = l.messages;
    ms.write.store(0);
    ms.read.store(0);
    ms.remainder.store(0);
    ms.transaction.store(0);
    ms.pendingWrite.store(0);
}
