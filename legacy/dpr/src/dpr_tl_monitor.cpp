/*
 * Moves the slave's monitor records from the DPR into PC rings and serves readers and resets from
 * there. A poll cycle copies each CAN and UART monitor in turn: the slave's count is read, the
 * records go to a copy buffer, the count is set to 0 and the records enter the ring. A full CAN
 * ring drops its oldest records, while UART records wait in the copy buffer until there is room.
 * The device lock guards the DPR and each ring's own lock its indices; where both are needed, the
 * device lock is taken first.
 */
#include "legacydpr/dpr_tl_monitor.h"

#include "legacydpr/dpr_boot.h"

#include "dpr_tl_exchange.h"
#include "legacydpr/dpr_access.h"

#include "legacydrv/tl_resources.h"
#include "legacydrv/tl_trace.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

constexpr uint16_t kRecordBytes[TL_MONS] = {TL_CAN_RECORD_BYTES, TL_CAN_RECORD_BYTES,
                                            TL_UART_RECORD_BYTES, TL_UART_RECORD_BYTES};

// One monitor of a card, resolved by monitorOf and usable only when that returned true. It points
// into the card and owns nothing.
struct Monitor {
    TLMonitorRing* ring = nullptr;
    TLMonitorCopy* copy = nullptr;
    uint32_t countWord = 0; // DPR offsets
    uint32_t data = 0;
    uint16_t recordBytes = 0;
    uint16_t dprRecords = 0; // what the DPR buffer holds
};

// The monitor's ring, copy buffer and DPR buffer; false when the card has no such monitor.
bool monitorOf(TLCardContext* card, int m, Monitor& out) {
    DprTlLayout layout;
    if (m < 0 || m >= TL_MONS || !card->monitoringActive || !TLDprLayoutOfCard(card, &layout))
        return false;
    TLMonitorRing& ring = card->pcMonitors[m];
    TLMonitorCopy& copy = card->monitorCopies[m];
    // The ring must be a whole number of records long, or the byte indices would not wrap on a
    // record boundary. Two records are the least, as one slot always stays empty to tell full from
    // empty.
    if (!ring.bytes.data || ring.capacity < 2 ||
        uint32_t(ring.capacity) * kRecordBytes[m] != ring.bytes.size || !copy.records)
        return false;
    out.ring = &ring;
    out.copy = &copy;
    out.countWord = TLDprAt(layout.monitor[m].countWord);
    out.data = TLDprAt(layout.monitor[m].data);
    out.recordBytes = kRecordBytes[m];
    // Bounded by the copy buffer as well, since records are read there first: a DPR area for 40
    // records and a copy buffer for 32 give 32.
    out.dprRecords =
        uint16_t(std::min<uint32_t>(layout.monitor[m].bytes / kRecordBytes[m], copy.capacity));
    return true;
}

// The ring's indices in records.
uint16_t writeIndex(const Monitor& mon) {
    // The ring keeps its indices in bytes; the copy code counts in records and converts only in
    // these helpers. The ring's lock must be held.
    return uint16_t(mon.ring->bytes.write / mon.recordBytes);
}
uint16_t readIndex(const Monitor& mon) {
    return uint16_t(mon.ring->bytes.read / mon.recordBytes);
}
void setWriteIndex(const Monitor& mon, uint32_t w) {
    mon.ring->bytes.write = uint16_t(w * mon.recordBytes);
}
void setReadIndex(const Monitor& mon, uint32_t r) {
    mon.ring->bytes.read = uint16_t(r * mon.recordBytes);
}
uint8_t* recordAt(const Monitor& mon, uint32_t index) {
    return mon.ring->bytes.data + size_t(index) * mon.recordBytes;
}

// The slave's record count, cut to what may be copied.
uint16_t countFromSlave(TLDeviceContext* device, const Monitor& mon, uint16_t limit, int m) {
    // A count that is too large is cut and traced, not refused, so the caller still copies what
    // fits and clears the count word.
    const uint16_t n = DPRRead16(device, mon.countWord);
    if (n <= limit) return n;
    TracePrintf("DPRMon: monitor %d count %u beyond its %u records\n", m, unsigned(n),
                unsigned(limit));
    return limit;
}

TLMonitorRing* ringOf(TLCardContext* card, int m) {
    Monitor mon;
    return monitorOf(card, m, mon) ? mon.ring : nullptr;
}

// The monitor a reader or reset names: CAN (kind 2) or UART (kind 1) 1 or 2 by number, or the
// channel whose kind must match and whose index chooses. -1 for none; -2 for a channel of
// another kind.
int chosenMonitor(TLCardContext* card, uint16_t kind, uint16_t number, uint16_t byNumber) {
    uint16_t index = number;
    if (!byNumber) {
        if (number >= card->channelCount) return -1;
        const TLChannelContext& ch = card->channels[number];
        if (ch.kind != kind) return -2;
        index = ch.index;
    }
    if (index != 1 && index != 2) return -1;
    const int base = kind == TL_CHANNEL_KIND_CAN ? TL_MON_CAN1 : TL_MON_UART1;
    // Relies on the second monitor of a kind directly following the first: UART number 2 gives
    // TL_MON_UART1 + 1.
    return base + index - 1;
}

TLStatus readMonitor(TLDeviceContext* device, uint16_t kind, uint16_t number, void* records,
                     uint16_t* count, uint16_t byNumber) {
    if (!device || !count) return TL_NOT_FOR_LETTER;
    // The count is cleared before any other check, so the early returns with TL_OK report no
    // records: a missing card or monitor looks like an empty one to the reader.
    const uint16_t wanted = *count;
    *count = 0;
    TLCardContext* card = TLACCardOfDevice(device);
    if (!card || wanted == 0 || !records) return TL_OK;
    const int m = chosenMonitor(card, kind, number, byNumber);
    TLMonitorRing* ring = m >= 0 ? ringOf(card, m) : nullptr;
    if (!ring) return TL_OK;
    const uint16_t bytes = kRecordBytes[m];
    // Only the ring's lock is taken. Readers never touch the DPR and so do not wait for a mailbox
    // command in progress.
    std::lock_guard<OSLock> guard(ring->lock);
    // Counted in whole records: with 5 held and 8 wanted, 5 are read and `*count` becomes 5.
    const uint16_t held = uint16_t(RingBufCount(&ring->bytes) / bytes);
    const uint16_t n = std::min(held, wanted);
    RingBufRead(&ring->bytes, uint16_t(n * bytes), static_cast<uint8_t*>(records), 0);
    *count = n;
    return TL_OK;
}

TLStatus resetMonitor(TLDeviceContext* device, uint16_t kind, uint16_t number, uint16_t byNumber) {
    TLCardContext* card = TLACCardOfDevice(device);
    if (!card) return TL_NOT_FOR_LETTER;
    const int m = chosenMonitor(card, kind, number, byNumber);
    // A channel of another kind has nothing to reset and counts as success; a number that names no
    // monitor is an error.
    if (m == -2) return TL_OK;
    if (m < 0) return TL_NOT_OFFERED;
    // Turns the monitor index back into number 1 or 2. This needs the first monitor of each kind
    // to have an even index.
    return TLACResetMonitor(device, card, uint8_t(kind), uint8_t(m % 2 + 1));
}

void emptyRing(TLMonitorRing* ring) {
    if (!ring) return;
    std::lock_guard<OSLock> guard(ring->lock);
    // Equal indices mean an empty ring; the old records stay in memory but can no longer be
    // reached.
    ring->bytes.write = 0;
    ring->bytes.read = 0;
}

} // namespace

// Call it without the device lock: each copy takes that lock and gives it back, which lets other
// users of the DPR in between two monitors.
void TLDprPollCycle(TLCardContext* card) {
    if (!card || !card->device || !TLDprLetter(card->letter) || !card->monitoringActive) return;
    DPRDebugTick(card->device);
    TLACCopyCanMonitor(card, TL_MON_CAN1);
    TLACCopyCanMonitor(card, TL_MON_CAN2);
    TLACCopyUartMonitor(card, TL_MON_UART1);
    TLACCopyUartMonitor(card, TL_MON_UART2);
}

// The newest records win. All records taken from the DPR go into the ring, and if they do not fit,
// the read index is pushed forward over the oldest ones.
void TLACCopyCanMonitor(TLCardContext* card, int m) {
    Monitor mon;
    if (!card || (m != TL_MON_CAN1 && m != TL_MON_CAN2) || !monitorOf(card, m, mon)) return;
    TLDeviceContext* device = card->device;
    const uint16_t c = mon.ring->capacity;
    DPRSelectPage(device);
    // At most c - 1 records are taken, the most the ring can hold with its one empty slot.
    const uint16_t n =
        countFromSlave(device, mon, std::min<uint16_t>(mon.dprRecords, uint16_t(c - 1)), m);
    if (n == 0) {
        DPRUnlock(device, 0);
        return;
    }
    auto* records = reinterpret_cast<TLCanMonitorRecord*>(mon.copy->records);
    DPRReadBlock(device, mon.data, records, uint32_t(n) * mon.recordBytes);
    // Cleared only after the records are copied out, and under the same device lock. Without it
    // the next cycle would copy the same records again.
    DPRWrite16(device, mon.countWord, 0);
    uint16_t first = 0;
    {
        std::lock_guard<OSLock> guard(mon.ring->lock);
        const uint16_t w = writeIndex(mon), r = readIndex(mon);
        // Free slots, less the one that stays empty. With c = 8, w = 6 and r = 2 that is 8 - 6 + 2
        // - 1 = 3.
        const uint16_t free = r > w ? uint16_t(r - w - 1) : uint16_t(c - w + r - 1);
        // The copy may wrap. With c = 8, w = 6 and n = 5, two records fill slots 6 and 7, three go
        // to slots 0 to 2, and the next write index is 11 - 8 = 3.
        first = std::min<uint16_t>(n, uint16_t(c - w));
        std::memcpy(recordAt(mon, w), records, size_t(first) * mon.recordBytes);
        std::memcpy(recordAt(mon, 0), records + first, size_t(n - first) * mon.recordBytes);
        uint32_t next = uint32_t(w) + n;
        if (next >= c) next -= c;
        // In that example only 3 slots were free for 5 records, so the read index moves from 2 to
        // 4. Slot 3 stays empty, 7 records are kept and the 2 oldest are lost.
        if (free < n) {
            // Overrun: the oldest records are gone; the oldest one kept says so.
            uint32_t oldest = next + 1;
            if (oldest >= c) oldest -= c;
            recordAt(mon, oldest)[13] |= TL_MON_FLAG_OVERRUN;
            setReadIndex(mon, oldest);
        }
        setWriteIndex(mon, next);
    }
    // Works from the copy buffer, as a reader may already have emptied the ring. The ring's lock
    // is back, so a callback can read the monitor, but the device lock is still held and a slow
    // callback delays everyone who needs the DPR.
    TLACMonitorTrigger(card, first, records);
    TLACMonitorTrigger(card, uint16_t(n - first), records + first);
    DPRUnlock(device, 0);
}

// Nothing is overwritten here. Records that do not fit the ring stay in the copy buffer, counted
// in `parkedUart`, and go in first on the next cycle, which keeps their order.
void TLACCopyUartMonitor(TLCardContext* card, int m) {
    Monitor mon;
    if (!card || (m != TL_MON_UART1 && m != TL_MON_UART2) || !monitorOf(card, m, mon)) return;
    TLDeviceContext* device = card->device;
    uint16_t& parked = card->parkedUart[m - TL_MON_UART1];
    uint8_t* park = mon.copy->records;
    const size_t bytes = mon.recordBytes;
    const uint16_t c = mon.ring->capacity;
    if (parked > mon.copy->capacity) parked = mon.copy->capacity;
    DPRSelectPage(device);
    {
        std::lock_guard<OSLock> guard(mon.ring->lock);
        uint16_t w = writeIndex(mon);
        // Only the run up to the end of the ring counts, so one cycle never wraps. With c = 8 and
        // w = 6, r = 3 gives 2 slots; r = 0 gives 1, because filling slot 7 would wrap the write
        // index onto the read index and make a full ring look empty.
        const uint16_t r = readIndex(mon);
        // The free run from the write index on.
        uint16_t space = r <= w ? uint16_t(c - w - (r == 0 ? 1 : 0)) : uint16_t(r - w - 1);
        // Moves k of the `have` records at the start of the parking place into the ring; the
        // others move up in their order.
        auto moveParked = [&](uint16_t have, uint16_t k) {
            std::memcpy(recordAt(mon, w), park, k * bytes);
            // The remaining records overlap their new place, hence memmove.
            std::memmove(park, park + k * bytes, (have - k) * bytes);
            w = uint16_t(w + k);
            // At the wrap the run is used up and `space` is 0, so the slots from 0 on are filled
            // by the next cycle.
            if (w >= c) w = 0;
            space = uint16_t(space - k);
            parked = uint16_t(have - k);
            setWriteIndex(mon, w);
        };
        // Parked records are older than those in the DPR and must go first. The DPR block is also
        // read to the start of the same buffer and would overwrite them.
        if (parked > 0) moveParked(parked, std::min(parked, space));
        // While records wait here (or the ring is full) the DPR keeps its own.
        if (parked == 0 && space > 0) {
            // Limited by the copy buffer and not by `space`, since the rest can be parked: 5
            // records with 2 free slots put 2 into the ring and leave 3 parked.
            const uint16_t n = countFromSlave(device, mon, mon.dprRecords, m);
            if (n) {
                DPRReadBlock(device, mon.data, park, uint32_t(n) * mon.recordBytes);
                DPRWrite16(device, mon.countWord, 0);
                moveParked(n, std::min(n, space));
            }
        }
    }
    DPRUnlock(device, 0);
}

void TLACMonitorTrigger(TLCardContext* card, uint16_t count, const TLCanMonitorRecord* first) {
    if (!card || !first || !card->triggerArmed.load()) return;
    const TLMonitorTriggerFn callback = card->trigger.load();
    if (!callback) return;
    const uint32_t context = card->triggerContext.load(), value = card->triggerValue.load();
    const uint32_t s0 = card->triggerSelectors[0].load(), s1 = card->triggerSelectors[1].load();
    for (uint16_t i = 0; i < count; ++i) {
        // Selector value 1 asks for error records and 2 for all others. A record that both
        // selectors match still calls back once.
        const bool error = (first[i].flags & TL_MON_KIND_MASK) == TL_MON_KIND_ERROR;
        if (error && (s0 == 1 || s1 == 1)) callback(context, value, 1, 0);
        if (!error && (s0 == 2 || s1 == 2)) callback(context, value, 2, 0);
    }
}

TLStatus TLACReadCanMonitor(TLDeviceContext* device, uint16_t number, TLCanMonitorRecord* records,
                            uint16_t* count, uint16_t byNumber) {
    return readMonitor(device, TL_CHANNEL_KIND_CAN, number, records, count, byNumber);
}

TLStatus TLACReadUartMonitor(TLDeviceContext* device, uint16_t number, TLUartMonitorRecord* records,
                             uint16_t* count, uint16_t byNumber) {
    return readMonitor(device, TL_CHANNEL_KIND_UART, number, records, count, byNumber);
}

TLStatus TLACResetCanMonitor(TLDeviceContext* device, uint16_t number, uint16_t byNumber) {
    return resetMonitor(device, TL_CHANNEL_KIND_CAN, number, byNumber);
}

TLStatus TLACResetUartMonitor(TLDeviceContext* device, uint16_t number, uint16_t byNumber) {
    return resetMonitor(device, TL_CHANNEL_KIND_UART, number, byNumber);
}

TLStatus TLACResetMonitor(TLDeviceContext* device, TLCardContext* card, uint8_t kind,
                          uint8_t number) {
    // The card must be the device's own, since the command goes through the card and its locks.
    if (!device || !card || card != TLACCardOfDevice(device)) return TL_NOT_FOR_LETTER;
    if (number != 1 && number != 2) return TL_NOT_OFFERED;
    const int m = (kind == TL_CHANNEL_KIND_CAN ? TL_MON_CAN1 : TL_MON_UART1) + number - 1;
    const uint8_t block[2] = {kind, number};
    Monitor mon;
    // Two separate tests: `known` needs active monitoring and a usable ring, `laidOut` only a
    // layout. The slave's count can thus be cleared for a card without PC rings.
    const bool known = monitorOf(card, m, mon);
    DprTlLayout layout;
    const bool laidOut = TLDprLayoutOfCard(card, &layout);
    // Both sides are emptied in the reply, under the device lock, so no poll copy can slip in
    // between the slave's reset and the ring's. On a time-out neither is changed.
    if (!TLACExchange(card, DPR_TL_CMD_RESET_MONITOR, {block, sizeof block},
                      [&](TLDeviceContext* d) {
                          if (laidOut) DPRWrite16(d, TLDprAt(layout.monitor[m].countWord), 0);
                          if (known) emptyRing(mon.ring);
                      }))
        return TL_MAILBOX_TIMEOUT;
    return TL_OK;
}

// Empties all monitors without a command to the slave. The count words are cleared under one hold
// of the device lock; the rings follow under their own locks, and a monitor without a ring is
// passed over.
void TLACEmptyMonitors(TLCardContext* card) {
    DprTlLayout layout;
    if (!card || !card->device || !TLDprLayoutOfCard(card, &layout)) return;
    DPRSelectPage(card->device);
    for (int m = 0; m < TL_MONS; ++m)
        DPRWrite16(card->device, TLDprAt(layout.monitor[m].countWord), 0);
    DPRUnlock(card->device, 0);
    for (int m = 0; m < TL_MONS; ++m)
        emptyRing(ringOf(card, m));
}
