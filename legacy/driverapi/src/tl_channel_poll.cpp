#include "legacydrv/tl_backend_rows.h"
#include "legacydrv/tl_channel_events.h"
#include "legacydrv/tl_dispatch.h"

#include <mutex>

namespace {

bool aborted(const TLChannelContext* channel) {
    return channel->abort.load() || channel->terminate.load();
}

// The engine asks for the device: park here until it lets go, or the channel is aborted.
void deviceWait(TLDeviceContext* device, const TLChannelContext* channel) {
    if (!device) return;
    uint16_t asked = 1;
    if (!device->deviceWait.compare_exchange_strong(asked, 2)) return;
    while (device->deviceWait.load() == 2 && !aborted(channel))
        OSYield();
}

void expireTimers(TLChannelContext* channel) {
    std::lock_guard<OSLock> g(channel->eventLock);
    for (int i = 0; i < TL_CHANNEL_TIMERS; ++i) {
        TLChannelTimer& t = channel->timers[i];
        if (!t.active || OSStopwatchElapsed(&t.started) < t.durationMs) continue;
        channel->eventWord.store(channel->eventWord.load() | (TL_EVENT_TIMER0 << i));
        t.active = 0;
    }
}

// One back-end channel through the family's poll.
uint32_t pollOne(const TLRoute& r, uint16_t number, uint32_t wanted, OSStopwatch* start) {
    switch (r.family) {
    case TLFamily::Dpr:
        return TLCallSlot(TLDprBackend(), &TLDprRow::TLACFlashChannelPoll, 0u, r.channel, number,
                          wanted);
    case TLFamily::Quasar:
        return TLCallSlot(TLQuasarBackend(), &TLQuasarRow::TLVCIFlashChannelPoll, 0u, r.channel,
                          wanted);
    case TLFamily::Osprey:
        return TLCallSlot(TLOspreyBackend(), &TLOspreyRow::FlashChannelPoll, uint16_t(0), number,
                          wanted, r.channel);
    case TLFamily::SlaveLink:
        if (const TLSlaveLinkRow* row = TLSlaveLinkBackend(); row && row->SIFSWakeTransfer)
            row->SIFSWakeTransfer(r.device);
        return TLScanChannelEvents(number, r.channel, wanted, start);
    default:
        return 0;
    }
}

// The open channels in order, up to the first that reports a bit; `from` gets its number.
uint32_t pollBackends(const TLRoute& r, uint32_t wanted, OSStopwatch* start, uint16_t* from) {
    TLChannelContext* channel = r.channel;
    uint16_t count = channel->openChannelCount.load();
    if (count > TL_OPEN_CHANNELS_MAX) count = TL_OPEN_CHANNELS_MAX;
    for (uint16_t i = 0; i < count; ++i) {
        const uint16_t number = channel->openChannels[i].load();
        if (const uint32_t bits = pollOne(r, number, wanted, start)) {
            *from = number;
            return bits;
        }
    }
    return 0;
}

void acknowledge(const TLRoute& r, uint16_t number, uint32_t bit) {
    switch (r.family) {
    case TLFamily::Dpr:
        if (const TLDprRow* row = TLDprBackend(); row && row->TLACClearEvent)
            row->TLACClearEvent(r.channel, number, bit);
        return;
    case TLFamily::Quasar:
        if (const TLQuasarRow* row = TLQuasarBackend(); row && row->TLVCIClearEvent)
            row->TLVCIClearEvent(bit, 0, r.channel);
        return;
    case TLFamily::Osprey:
    case TLFamily::SlaveLink:
        TLClearChannelEvent(r.channel, bit, number);
        return;
    default:
        return;
    }
}

// The wait meets an abort or terminate flag.
void endOnAbort(TLChannelContext* channel) {
    if (channel->slaveRunning.load()) {
        // The slave's own wait unwinds to its recovery point; any other waiter leaves the flags
        // to the slave, whose abort handling looks for them.
        if (OSIsCurrentThread(channel->slaveThreadId.load())) {
            const TLLocalSlaveRow* row = TLLocalSlaveBackend();
            if (row && row->TLSlaveUnwind) row->TLSlaveUnwind(channel);
        }
        return;
    }
    channel->abort.store(0);
    channel->terminate.store(0);
}

} // namespace

uint32_t TLChannelPoll(const TLChannelHandle* binding, uint32_t wanted, uint16_t noWait) {
    if (!binding || !binding->channel) return 0;
    TLRoute r = TLRouteOfChannel(binding);
    r.channel = binding->channel; // a channel without a card still waits for its own word
    TLChannelContext* channel = r.channel;
    OSStopwatch start{};
    OSStopwatchStart(&start);
    OSPaceState pace{};
    for (;;) {
        deviceWait(r.device, channel);
        expireTimers(channel);
        uint32_t polled = 0;
        uint16_t from = 0;
        if (wanted & TL_EVENT_BACKEND_MASK) polled = pollBackends(r, wanted, &start, &from);
        if (const uint32_t candidates = (channel->eventWord.load() | polled) & wanted) {
            const uint32_t bit = candidates & (~candidates + 1);
            TLClearEventBits(channel, bit);
            if (polled & bit) acknowledge(r, from, bit);
            return bit;
        }
        if (aborted(channel)) {
            endOnAbort(channel);
            return 0;
        }
        // A streamed message's bytes go out between the caller's transmits; what moved may have
        // brought an event.
        if (TLStreamPumpFn pump = channel->stream.pump.load()) {
            uint16_t moved = 0;
            if (pump(channel, &moved) == TL_OK && moved) continue;
        }
        if (r.family != TLFamily::Kestrel) {
            if (TLReceiveHook hook = channel->receiveHook.load()) hook(channel);
        }
        if (noWait) return 0;
        OSPacedSleep(&pace);
    }
}
