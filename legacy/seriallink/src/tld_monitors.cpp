// The Osprey transport layer's bus monitors, the wait for the slave's ticks and the poll of a
// flash channel.
#include "legacyosprey/tld_transport.h"

#include "tld_command.h"

#include "legacydrv/tl_channel_events.h"
#include "legacydrv/tl_monitor_log.h"
#include "legacydrv/tl_resources.h"
#include "legacydrv/tl_trace.h"

#include <algorithm>
#include <cstring>

using namespace tld;

namespace {

// By monitor index (CAN1, CAN2, UART1, UART2): the read and the reset selector.
constexpr uint8_t kReadSelector[TL_MONS] = {5, 6, 1, 2};
constexpr uint8_t kResetSelector[TL_MONS] = {7, 8, 3, 4};
constexpr uint32_t kCountBytes = 2;
constexpr uint32_t kPollReplyBytes = 5;
constexpr uint32_t kTickWaitMs = 10000;

uint16_t recordBytes(int monitor) {
    return monitor == TL_MON_CAN1 || monitor == TL_MON_CAN2 ? TL_CAN_RECORD_BYTES
                                                            : TL_UART_RECORD_BYTES;
}

int monitorIndex(bool can, uint16_t controller) {
    return monitorOf(can ? TL_CHANNEL_KIND_CAN : TL_CHANNEL_KIND_UART, controller);
}

// One record appended to the event list of the slave channel; a full list loses its oldest.
void appendEvent(TLChannelContext* channel, TLEventArea* area, const uint8_t record[11]) {
    std::lock_guard<OSLock> g(channel->eventLock);
    const uint16_t write = area->writePos.load();
    const uint16_t read = area->readPos.load();
    // A position outside the ring would index past the records, so nothing is stored then.
    if (write >= TL_EVENT_RECORDS || read >= TL_EVENT_RECORDS) return;
    std::memcpy(area->records[write], record, TL_EVENT_RECORD_BYTES);
    const uint16_t next = uint16_t((write + 1) % TL_EVENT_RECORDS);
    // One slot stays empty so that equal positions mean an empty list. When the write would catch
    // up with the read, the read moves one on. The new write position is stored last, so a reader
    // that sees it also finds the record.
    if (next == read) area->readPos.store(uint16_t((read + 1) % TL_EVENT_RECORDS));
    area->writePos.store(next, std::memory_order_release);
}

} // namespace

// `room` holds the buffer's size in records on entry and the number handed out on return. Cached
// records go out before the slave is asked, which keeps their order. A time-out may still come
// with records from the cache, so the caller must look at `room` whatever the status.
TLStatus TLDReadMonitor(TLDDevice* d, int monitor, uint8_t* records, uint16_t* room) {
    if (!room) return TL_NOT_FOR_LETTER;
    const uint16_t want = *room;
    *room = 0;
    TLCardContext* card = d ? d->cardD : nullptr;
    if (!card || monitor < 0 || monitor >= TL_MONS || (want && !records)) return TL_NOT_FOR_LETTER;
    TLMonitorCopy& cache = card->monitorCopies[monitor];
    const uint16_t size = recordBytes(monitor);
    std::lock_guard<OSLock> g(d->monitorLock);
    // What the last read could not hand out comes first.
    uint16_t delivered = std::min(d->cached[monitor], want);
    if (delivered) {
        std::memcpy(records, cache.records, size_t(delivered) * size);
        d->cached[monitor] = uint16_t(d->cached[monitor] - delivered);
        std::memmove(cache.records, cache.records + size_t(delivered) * size,
                     size_t(d->cached[monitor]) * size);
    }
    TLStatus result = TL_OK;
    // Coming here means that the cache held less than was wanted and is now empty, so its full
    // capacity is free for the surplus of the reply.
    if (delivered < want) {
        const uint8_t payload[1] = {kReadSelector[monitor]};
        uint8_t reply[TLD_FRAME_BYTES];
        uint32_t got = 0;
        if (run({d, kTypeMonitor, payload, 1, reply, sizeof reply}, &got) != SIO_OK ||
            got < kCountBytes) {
            result = TL_TIMEOUT;
        } else {
            // The slave's count is bounded by the records that came.
            const uint16_t present = uint16_t((got - kCountBytes) / size);
            const uint16_t count = std::min(get16(reply), present);
            const uint16_t fit = std::min<uint16_t>(count, uint16_t(want - delivered));
            const uint8_t* from = reply + kCountBytes;
            std::memcpy(records + size_t(delivered) * size, from, size_t(fit) * size);
            delivered = uint16_t(delivered + fit);
            // Records beyond the caller's room are kept for the next read, and those beyond the
            // cache's capacity are dropped. With 10 wanted, 4 from the cache and 9 in the reply, 6
            // fit and 3 are kept.
            const uint16_t keep = std::min<uint16_t>(uint16_t(count - fit),
                                                     uint16_t(cache.capacity - d->cached[monitor]));
            std::memcpy(cache.records + size_t(d->cached[monitor]) * size,
                        from + size_t(fit) * size, size_t(keep) * size);
            d->cached[monitor] = uint16_t(d->cached[monitor] + keep);
            // An answered read without records is the tick that TLDWaitSlaveTicks counts; a failed
            // command does not count.
            if (count == 0) d->emptyReads[monitor].fetch_add(1);
        }
    }
    // Logging happens at the hand-out, so records that waited in the cache are not logged twice.
    if (size == TL_CAN_RECORD_BYTES && delivered)
        TLWriteMonitorLog(reinterpret_cast<TLCanMonitorRecord*>(records), delivered);
    *room = delivered;
    return result;
}

TLStatus TLDReadCanMonitor(TLDDevice* d, uint16_t controller, TLCanMonitorRecord* records,
                           uint16_t* room) {
    return TLDReadMonitor(d, monitorIndex(true, controller), reinterpret_cast<uint8_t*>(records),
                          room);
}

TLStatus TLDReadUartMonitor(TLDDevice* d, uint16_t uart, TLUartMonitorRecord* records,
                            uint16_t* room) {
    return TLDReadMonitor(d, monitorIndex(false, uart), reinterpret_cast<uint8_t*>(records), room);
}

namespace {

TLStatus resetMonitor(TLDDevice* d, int monitor) {
    if (!d || !d->cardD || monitor < 0) return TL_NOT_FOR_LETTER;
    std::lock_guard<OSLock> g(d->monitorLock);
    // The cache is emptied before the command, so a reset that times out still drops the records
    // fetched earlier.
    d->cached[monitor] = 0;
    const uint8_t payload[1] = {kResetSelector[monitor]};
    return run({d, kTypeMonitor, payload, 1, nullptr, 0}) == SIO_OK ? TL_OK : TL_TIMEOUT;
}

} // namespace

TLStatus TLDResetCanMonitor(TLDDevice* d, uint16_t controller) {
    return resetMonitor(d, monitorIndex(true, controller));
}

TLStatus TLDResetUartMonitor(TLDDevice* d, uint16_t uart) {
    return resetMonitor(d, monitorIndex(false, uart));
}

namespace {

struct TickWait {
    const TLDDevice* device;
    const TLChannelContext* channel;
    int monitor;
    uint32_t start;
};

bool ticked(const void* context) {
    const auto* w = static_cast<const TickWait*>(context);
    // Two reads are asked for because the first one counted may have been under way when the wait
    // began; the second started later. An abort or a terminate ends the wait too.
    return w->device->emptyReads[w->monitor].load() - w->start >= 2 || w->channel->abort.load() ||
           w->channel->terminate.load();
}

} // namespace

// Returns nothing, so the caller cannot tell ticks from an abort or the time-out. Another thread
// must keep calling TLDReadMonitor for this monitor. A channel whose kind and index give no
// monitor returns at once.
void TLDWaitSlaveTicks(TLChannelContext* channel) {
    TLDDevice* d = TLDDeviceOfChannel(channel);
    const int monitor = channel ? monitorOf(channel->kind, channel->index) : -1;
    if (!d || monitor < 0) return;
    // Another thread reads the monitor: its progress, not this thread's turns, ends the wait.
    const TickWait wait{d, channel, monitor, d->emptyReads[monitor].load()};
    if (!OSWaitUntil(ticked, &wait, kTickWaitMs))
        TracePrintf("TLDWaitSlaveTicks: no two empty monitor reads within %u ms\n",
                    unsigned(kTickWaitMs));
}

uint16_t FlashChannelPoll(uint16_t slaveChannel, uint32_t wanted, TLChannelContext* channel) {
    TLDDevice* d = TLDDeviceOfChannel(channel);
    TLCardContext* card = channel ? channel->card : nullptr;
    if (!d || !card || !card->eventAreas || slaveChannel >= card->eventAreaCount) return 0;
    // The stream gets its turn first, so a thread that does nothing but poll also keeps a streamed
    // message moving.
    TLDStreamPoll(channel);
    TLEventArea* area = &card->eventAreas[slaveChannel];
    const uint8_t payload[1] = {uint8_t(slaveChannel)};
    uint8_t reply[kPollReplyBytes] = {};
    uint32_t got = 0;
    Request q{d, kTypePoll, payload, 1, reply, sizeof reply};
    q.limitMs = 0; // an acknowledge is news of nothing: the next poll asks again
    const int16_t r = run(q, &got);
    uint8_t record[TL_EVENT_RECORD_BYTES] = {};
    if (r == SIO_NO_ANSWER) {
        TracePrintf("# FlashChannelPoll SYNCH ERROR ###############################\n");
        // Silence becomes an event like one from the slave: byte 2 is set and bytes 3 and 4 hold
        // the time-out, so the scan below meets it in the same list.
        record[2] = 1;
        put16(record + 3, TL_TIMEOUT);
        appendEvent(channel, area, record);
        channel->lastError.store(TL_TIMEOUT);
    } else if (r != SIO_OK) {
        return 0;
    } else if (got >= 3 && (reply[0] || reply[1] || reply[2])) {
        record[0] = reply[0];
        record[1] = reply[1];
        record[2] = reply[2];
        // The two code bytes are taken when byte 2 is set and the full five bytes came; otherwise
        // they stay zero. A reply whose first three bytes are zero adds no event, yet the scan
        // still runs for earlier ones.
        if (reply[2] && got >= kPollReplyBytes) {
            record[3] = reply[3];
            record[4] = reply[4];
        }
        appendEvent(channel, area, record);
    }
    return uint16_t(TLScanChannelEvents(slaveChannel, channel, wanted, nullptr));
}
