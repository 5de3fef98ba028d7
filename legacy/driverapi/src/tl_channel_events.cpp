/*
 * Keeps a channel's event word, timers and open channel list, and turns the records in a card's
 * event areas into event bits. The transport appends records at an area's write position;
 * TLScanChannelEvents moves the read position to the first record that gives a wanted bit, and
 * TLClearChannelEvent then clears that record's flag. Clearing thus has to follow the scan that
 * found the event. Changes to this state are made under the channel's eventLock, except a slave
 * link reset, which its back-end does.
 */
#include "legacydrv/tl_backend_rows.h"
#include "legacydrv/tl_channel_events.h"
#include "legacydrv/tl_dispatch.h"

#include <mutex>

namespace {

using EventGuard = std::lock_guard<OSLock>;

// Low byte first: the bytes 0x34 0x12 give 0x1234, wherever they stand in the record.
uint16_t u16At(const uint8_t* record, int offset) {
    return uint16_t(record[offset] | record[offset + 1] << 8);
}

// The event area of back-end channel `number` of the channel's card; null outside the block.
TLEventArea* areaOf(TLChannelContext* channel, uint16_t number) {
    if (!channel || !channel->card) return nullptr;
    TLCardContext* card = channel->card;
    if (!card->eventAreas || number >= card->eventAreaCount) return nullptr;
    return &card->eventAreas[number];
}

uint16_t nextRecord(uint16_t index) {
    return uint16_t((index + 1) % TL_EVENT_RECORDS);
}

} // namespace

// ---- the event word ----

uint32_t TLEventWord(const TLChannelContext* channel) {
    return channel ? channel->eventWord.load() : 0;
}

void TLSetEventBits(TLChannelContext* channel, uint32_t bits) {
    if (!channel) return;
    // The word is atomic, but load, change and store are three steps; without the lock, a bit set
    // by another thread in between would be lost.
    EventGuard g(channel->eventLock);
    channel->eventWord.store(channel->eventWord.load() | bits);
}

void TLClearEventBits(TLChannelContext* channel, uint32_t bits) {
    if (!channel) return;
    EventGuard g(channel->eventLock);
    channel->eventWord.store(channel->eventWord.load() & ~bits);
}

void TLResetEventWord(TLChannelContext* channel) {
    if (!channel) return;
    EventGuard g(channel->eventLock);
    channel->eventWord.store(0);
}

// ---- timers ----

void TLStartChannelTimer(TLChannelContext* channel, uint16_t timer, uint16_t periodMs) {
    if (!channel || timer >= TL_CHANNEL_TIMERS) return;
    EventGuard g(channel->eventLock);
    TLChannelTimer& t = channel->timers[timer];
    t.durationMs = periodMs;
    OSStopwatchStart(&t.started);
    t.active = 1;
    const uint32_t bit = TL_EVENT_TIMER0 << timer;
    // Starting or stopping a timer keeps only the low 16 bits of the word, while TLSetEventBits
    // and TLClearEventBits leave the upper half alone.
    uint32_t word = channel->eventWord.load() & 0xFFFFu;
    // A period of 0 has run out at once, so its bit is set right away; any other period removes
    // the bit left from an earlier run.
    word = periodMs == 0 ? word | bit : word & ~bit;
    channel->eventWord.store(word);
}

void TLStopChannelTimer(TLChannelContext* channel, uint16_t timer) {
    if (!channel || timer >= TL_CHANNEL_TIMERS) return;
    EventGuard g(channel->eventLock);
    channel->timers[timer].active = 0;
    channel->eventWord.store(channel->eventWord.load() & 0xFFFFu & ~(TL_EVENT_TIMER0 << timer));
}

uint16_t TLChannelTimerRemaining(TLChannelContext* channel, uint16_t timer) {
    if (!channel || timer >= TL_CHANNEL_TIMERS) return 0;
    EventGuard g(channel->eventLock);
    TLChannelTimer& t = channel->timers[timer];
    // A stopped timer and one that has run out both give 0.
    if (!t.active) return 0;
    const uint32_t elapsed = OSStopwatchElapsed(&t.started);
    // Compared before subtracting, as the unsigned difference would wrap once the time is over: 30
    // of 100 ms gives 70, 130 of 100 gives 0.
    return elapsed >= t.durationMs ? 0 : uint16_t(t.durationMs - elapsed);
}

// ---- the open channel list ----

TLStatus TLAddOpenChannel(TLChannelContext* channel, uint16_t number) {
    if (!channel) return TL_NO_FREE_CHANNEL;
    EventGuard g(channel->eventLock);
    const uint16_t count = channel->openChannelCount.load();
    if (count >= TL_OPEN_CHANNELS_MAX) return TL_NO_FREE_CHANNEL;
    // The number goes in before the count covers it, so a reader of the count never meets an
    // unfilled entry. Duplicates are not looked for: a number added twice takes two entries, and
    // TLRemoveOpenChannel takes out the first.
    channel->openChannels[count].store(number);
    channel->openChannelCount.store(uint16_t(count + 1));
    return TL_OK;
}

void TLRemoveOpenChannel(TLChannelContext* channel, uint16_t number) {
    if (!channel) return;
    EventGuard g(channel->eventLock);
    uint16_t count = channel->openChannelCount.load();
    if (count > TL_OPEN_CHANNELS_MAX) count = TL_OPEN_CHANNELS_MAX;
    for (uint16_t i = 0; i < count; ++i) {
        if (channel->openChannels[i].load() != number) continue;
        // Closes the gap and keeps the order: removing 5 from 3, 5, 7 moves 7 down and leaves a
        // count of 2.
        for (uint16_t j = i; j + 1 < count; ++j)
            channel->openChannels[j].store(channel->openChannels[j + 1].load());
        channel->openChannelCount.store(uint16_t(count - 1));
        return;
    }
}

// ---- event records ----

namespace {

// What one record (null: none, the time-out alone) gives for the wanted error bits.
class ErrorScan {
  public:
    ErrorScan(TLChannelContext* channel, uint32_t wanted, uint32_t pending, OSStopwatch* start)
        : channel_(channel), wanted_(wanted), pending_(pending), start_(start) {}

    uint32_t scan(const uint8_t* record) {
        // The second and third error bits are tried only if TL_EVENT_ERROR is not wanted; if it
        // is, its answer stands even when it is 0.
        if (wanted_ & TL_EVENT_ERROR) return form(TL_EVENT_ERROR, record);
        if (uint32_t bit = form(TL_EVENT_ERROR_SECOND, record)) return bit;
        return form(TL_EVENT_ERROR_THIRD, record);
    }

  private:
    uint32_t form(uint32_t bit, const uint8_t* record) {
        // A bit still pending in the event word is not reported again until it has been cleared
        // there.
        if (!(wanted_ & bit) || (pending_ & bit)) return 0;
        // The third byte flags an error and the two after it hold its code. An error in the record
        // goes before the time-out, so lastError gets the real code when both apply.
        if (record && record[2]) {
            channel_->lastError.store(u16At(record, 3));
            return bit;
        }
        if (timedOut()) {
            channel_->lastError.store(TL_TIMEOUT);
            return bit;
        }
        return 0;
    }
    // Without a stopwatch a scan never times out.
    bool timedOut() { return start_ && OSStopwatchElapsed(start_) > TL_EVENT_SCAN_TIMEOUT_MS; }

    TLChannelContext* channel_;
    uint32_t wanted_;
    uint32_t pending_;
    OSStopwatch* start_;
};

// Gives at most one bit per call, the first flag before the second. If the first flag is set but
// its bit is unwanted or pending, the second still gets its turn.
uint32_t flagEvent(const uint8_t* record, uint32_t wanted, uint32_t pending) {
    auto take = [&](uint32_t bit) { return (wanted & bit) && !(pending & bit) ? bit : 0; };
    if (record[0]) {
        if (uint32_t bit =
                (wanted & TL_EVENT_FLAG0) ? take(TL_EVENT_FLAG0) : take(TL_EVENT_FLAG0_LOW))
            return bit;
    }
    if (record[1])
        return (wanted & TL_EVENT_FLAG1) ? take(TL_EVENT_FLAG1) : take(TL_EVENT_FLAG1_LOW);
    return 0;
}

} // namespace

uint32_t TLScanChannelEvents(uint16_t number, TLChannelContext* channel, uint32_t wanted,
                             OSStopwatch* waitStart) {
    TLEventArea* area = areaOf(channel, number);
    if (!area) return 0;
    EventGuard g(channel->eventLock);
    // The write position is the transport's: what it published before is whole.
    const uint16_t write = area->writePos.load(std::memory_order_acquire);
    const uint16_t read = area->readPos.load();
    // Positions beyond the ring would index outside the records, and a bad write position would
    // never be met by the loop.
    if (write >= TL_EVENT_RECORDS || read >= TL_EVENT_RECORDS) return 0;
    const uint32_t pending = channel->eventWord.load();
    ErrorScan errors(channel, wanted, pending, waitStart);
    for (uint16_t i = read; i != write; i = nextRecord(i)) {
        const uint8_t* record = area->records[i];
        // Errors go before flags within a record, and the time-out is part of this test: once the
        // wait is over, a wanted error bit is returned even if the record holds only a flag.
        uint32_t bit = errors.scan(record);
        if (!bit) bit = flagEvent(record, wanted, pending);
        if (bit) {
            // The read position stops on the record found, not after it, so TLClearChannelEvent
            // can work on it. Records passed on the way are given up.
            area->readPos.store(i, std::memory_order_release);
            return bit;
        }
    }
    // No record gave a bit, so the time-out alone can; the read position stays where it was.
    return errors.scan(nullptr);
}

void TLClearChannelEvent(TLChannelContext* channel, uint32_t bit, uint16_t number) {
    TLEventArea* area = areaOf(channel, number);
    if (!area) return;
    EventGuard g(channel->eventLock);
    const uint16_t write = area->writePos.load(std::memory_order_acquire);
    const uint16_t read = area->readPos.load();
    if (write >= TL_EVENT_RECORDS || read >= TL_EVENT_RECORDS || read == write) return;
    uint8_t* record = area->records[read];
    int flag;
    switch (bit) {
    case TL_EVENT_FLAG0_LOW:
    case TL_EVENT_FLAG0:
        flag = 0;
        break;
    case TL_EVENT_FLAG1_LOW:
    case TL_EVENT_FLAG1:
        flag = 1;
        break;
    case TL_EVENT_ERROR_THIRD:
    case TL_EVENT_ERROR_SECOND:
    case TL_EVENT_ERROR:
        flag = 2;
        break;
    default:
        return;
    }
    record[flag] = 0;
    // An event of the second flag or an error also leaves its three words in the area, taken from
    // offsets 5, 9 and 3; a first-flag event leaves the earlier ones standing.
    if (flag != 0) {
        area->lastEvent[0].store(u16At(record, 5));
        area->lastEvent[1].store(u16At(record, 9));
        area->lastEvent[2].store(u16At(record, 3));
    }
    // A record can carry several events, so it is released only when all three flags are zero. One
    // with both the first and second flag set stays for another scan after the first is cleared.
    if (!record[0] && !record[1] && !record[2])
        area->readPos.store(nextRecord(read), std::memory_order_release);
}

int TLResetChannelEvents(TLChannelContext* channel, uint16_t number) {
    TLEventArea* area = areaOf(channel, number);
    if (!area) return SI_INVALID_PARAMETER;
    // A slave link's area is handed to its back-end and not reset here. The lock is taken only
    // after this branch, so that call runs without it.
    if (TLFamilyOfLetter(channel->card->letter) == TLFamily::SlaveLink)
        return TLCallSlot(TLSlaveLinkBackend(), &TLSlaveLinkRow::SIFSWaitTransferDone,
                          int16_t(SI_INVALID_PARAMETER), area);
    EventGuard g(channel->eventLock);
    area->writePos.store(0);
    area->readPos.store(0);
    area->pending.store(0);
    return SI_OK;
}
