// The receive through the window, and the area's event flags.
#include "dpr_tl_channel_internal.h"

#include "legacydrv/tl_channel_events.h"
#include "legacydrv/tl_trace.h"

#include <algorithm>
#include <mutex>

namespace {

bool windowFull(const TLACArea& a, const void*) {
    return a.read8(DPR_CA_COUNT) != 0;
}

// The next chunk the slave put into the window: its bytes (at most 60) copied up to `room`,
// the window given back; the chunk's size.
bool takeChunk(const TLACArea& area, uint8_t* to, uint16_t room, uint16_t* size) {
    if (!TLACWaitFor(area, windowFull, nullptr, "the next received chunk")) return false;
    const uint16_t n = std::min<uint16_t>(area.read8(DPR_CA_COUNT), DPR_CA_WINDOW_BYTES);
    if (to && room) area.readBlock(DPR_CA_WINDOW, to, std::min(n, room));
    area.write8(DPR_CA_COUNT, 0);
    *size = n;
    return true;
}

struct Flag {
    uint32_t bit;
    uint32_t field;
    uint32_t shadowedBy; // not looked at when this bit was asked for
};
// The poll's order.
constexpr Flag kFlags[] = {
    {0x8000, DPR_CA_FLAG_ERROR, 0},        {0x200, DPR_CA_FLAG_ERROR, 0x8000},
    {0x80, DPR_CA_FLAG_ERROR, 0x8000},     {0x2000, DPR_CA_FLAG_TRANSMIT, 0},
    {0x100, DPR_CA_FLAG_TRANSMIT, 0x2000}, {0x20000, DPR_CA_FLAG_FIRST_FRAME, 0},
    {0x10000, DPR_CA_FLAG_FIRST_FRAME, 0}, {0x4000, DPR_CA_FLAG_RECEIVE, 0},
    {0x40, DPR_CA_FLAG_RECEIVE, 0x4000},
};
// The bits whose flag a delivery clears.
constexpr uint32_t kClearable = 0x1E3C0;

} // namespace

TLStatus TLACReceive(TLChannelContext* channel, uint16_t number, uint8_t* buffer,
                     uint16_t* length) {
    if (!length) return TL_NOT_OFFERED;
    const uint16_t room = *length;
    *length = 0;
    if (!TLACChannelCard(channel)) return TL_NOT_FOR_LETTER;
    if (!TLACAreaOwned(channel, number)) return TL_NO_FREE_CHANNEL;
    if (room && !buffer) return TL_NOT_OFFERED;
    std::lock_guard<OSLock> window(channel->stream.lock);
    TLACDeviceLock lock(channel->device);
    const TLACArea area{channel, channel->device, number, TLACAreaBase(number), &lock};
    const uint16_t waiting = area.read16(DPR_CA_RECEIVED_LENGTH);
    if (waiting > room)
        TracePrintf("#### Warning, TLACReceive() is truncating data %d->%d!\n", int(waiting),
                    int(room));
    if (!TLACSetWindowMode(area, DPR_CA_MODE_RECEIVE)) return TL_TIMEOUT;
    const uint16_t wanted = std::min(waiting, room);
    uint32_t drop = uint32_t(waiting - wanted);
    for (uint16_t got = 0; got < wanted;) {
        uint16_t n = 0;
        if (!takeChunk(area, buffer + got, uint16_t(wanted - got), &n)) return TL_TIMEOUT;
        const uint16_t taken = std::min<uint16_t>(n, uint16_t(wanted - got));
        got = uint16_t(got + taken);
        drop -= std::min<uint32_t>(drop, n - taken);
    }
    // The rest is read and dropped, so that the slave's side is left clean.
    while (drop) {
        uint16_t n = 0;
        if (!takeChunk(area, nullptr, 0, &n)) return TL_TIMEOUT;
        drop -= std::min<uint32_t>(drop, n);
    }
    area.write16(DPR_CA_RECEIVED_LENGTH, 0);
    if (channel->stream.pump.load())
        TLACPostWindowMode(area, uint8_t(DPR_CA_MODE_RESUME_1 + channel->stream.toggle.load()));
    *length = wanted;
    return TL_OK;
}

uint32_t TLACFlashChannelPoll(TLChannelContext* channel, uint16_t number, uint32_t wanted) {
    // Only the channel's own areas count: another channel's events are not its.
    if (!TLACAreaOwned(channel, number)) return 0;
    const uint32_t held = channel->eventWord.load();
    TLACDeviceLock lock(channel->device);
    const TLACArea area{channel, channel->device, number, TLACAreaBase(number), &lock};
    for (const Flag& f : kFlags) {
        if (!(wanted & f.bit) || (held & f.bit) || (wanted & f.shadowedBy)) continue;
        if (!area.read8(f.field)) continue;
        if (f.field == DPR_CA_FLAG_ERROR) {
            channel->lastError.store(area.read16(DPR_CA_ERROR_CODE));
            channel->stream.pump.store(nullptr);
        }
        return f.bit;
    }
    return 0;
}

void TLACClearEvent(TLChannelContext* channel, uint16_t number, uint32_t bit) {
    if (!(bit & kClearable) || !TLACAreaOwned(channel, number)) return;
    for (const Flag& f : kFlags) {
        if (!(f.bit & bit)) continue;
        TLACDeviceLock lock(channel->device);
        const TLACArea area{channel, channel->device, number, TLACAreaBase(number), &lock};
        area.write8(f.field, 0);
        return;
    }
}
