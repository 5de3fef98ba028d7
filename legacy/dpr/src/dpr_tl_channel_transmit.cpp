// A frame or a message through the window, and the block transfer.
#include "dpr_tl_channel_internal.h"

#include "legacydrv/tl_backend_rows.h"
#include "legacydrv/tl_channel_events.h"

#include <algorithm>
#include <mutex>

namespace {

// The start every plain transmit shares: the idle state, no stream, the PC's window, the
// transmit's events cleared.
TLStatus startPlain(const TLACArea& area) {
    if (!TLACWaitChannelState(area, DPR_CA_IDLE)) return TL_TIMEOUT;
    const bool streamed = area.channel->stream.pump.exchange(nullptr) != nullptr;
    if (!TLACFreshWindow(area, streamed)) return TL_TIMEOUT;
    TLClearEventBits(area.channel, TL_AREA_TRANSMIT_CLEARS);
    return TL_OK;
}

bool windowTaken(const TLACArea& a, const void*) {
    return a.read8(DPR_CA_COUNT) == 0;
}

bool blockEnded(const TLACArea& a, const void*) {
    return a.read32(DPR_CA_WINDOW) == DPR_CA_BLOCK_END;
}

} // namespace

TLStatus TLACTransmit(TLChannelContext* channel, uint16_t number, const uint8_t* controlCode,
                      const uint8_t* data, uint16_t length, const uint8_t* data2, uint16_t length2,
                      uint16_t kind) {
    if (!TLACChannelCard(channel)) return TL_NOT_FOR_LETTER;
    if (kind != TL_TRANSMIT_FRAME && kind != TL_TRANSMIT_MESSAGE) return TL_NOT_OFFERED;
    if (!TLACAreaOwned(channel, number)) return TL_NO_FREE_CHANNEL;
    if ((length && !data) || (length2 && !data2)) return TL_NOT_OFFERED;
    TLACPreparedCode code;
    if (const TLStatus s = TLACPrepareCode(nullptr, controlCode, &code)) return s;
    std::lock_guard<OSLock> window(channel->stream.lock);
    TLACDeviceLock lock(channel->device);
    const TLACArea area{channel, channel->device, number, TLACAreaBase(number), &lock};
    if (const TLStatus s = startPlain(area)) return s;
    if (const TLStatus s = TLACWriteCodeAndData(area, code, data, length, data2, length2)) return s;
    area.write8(DPR_CA_STATE, uint8_t(kind));
    if (!TLACWaitCommandTaken(area, uint8_t(kind))) return TL_TIMEOUT;
    // The answer to a message comes through the window.
    if (kind == TL_TRANSMIT_MESSAGE) TLACPostWindowMode(area, DPR_CA_MODE_RECEIVE);
    return TL_OK;
}

TLStatus TLACTransferBlock(TLChannelContext* channel, const uint8_t* data, uint16_t length) {
    if (!TLACChannelCard(channel)) return TL_NOT_OFFERED; // the Quasar has no channel areas
    if (length && !data) return TL_NOT_OFFERED;
    // The block goes through the channel's first area.
    if (channel->openChannelCount.load() == 0) return TL_NO_FREE_CHANNEL;
    const uint16_t number = channel->openChannels[0].load();
    if (!TLACAreaExists(channel, number)) return TL_NO_FREE_CHANNEL;
    std::lock_guard<OSLock> window(channel->stream.lock);
    TLACDeviceLock lock(channel->device);
    const TLACArea area{channel, channel->device, number, TLACAreaBase(number), &lock};
    if (const TLStatus s = startPlain(area)) return s;
    area.write16(DPR_CA_CODE, length);
    // The last block's end sign is still in the window: an empty block would find it.
    area.writeBlock(DPR_CA_WINDOW, "\0\0\0\0", 4);
    area.write8(DPR_CA_COUNT, 0);
    area.write8(DPR_CA_STATE, DPR_CA_CMD_BLOCK);
    uint16_t chunk = DPR_CA_WINDOW_BYTES;
    for (uint16_t done = 0; done < length;) {
        chunk = std::min<uint16_t>(chunk, length - done);
        area.writeBlock(DPR_CA_WINDOW, data + done, chunk);
        area.write8(DPR_CA_COUNT, uint8_t(chunk));
        done = uint16_t(done + chunk);
        OSYield();
        if (!TLACWaitFor(area, windowTaken, nullptr, "the block chunk taken")) return TL_TIMEOUT;
    }
    OSYield();
    if (!TLACWaitFor(area, blockEnded, nullptr, "the block's end")) return TL_TIMEOUT;
    return area.read16(DPR_CA_ERROR_CODE);
}
