// Open and close of a channel area, under the card's channel-area lock so that claiming an area
// and the areas-in-use byte stay one step across channels.
#include "dpr_tl_channel_internal.h"

#include "legacydpr/dpr_access.h"
#include "legacydpr/dpr_tl_layout.h"

#include "legacydrv/tl_channel_events.h"

#include <mutex>

namespace {

void writeAreasInUse(TLCardContext* card, TLDeviceContext* device) {
    DPRWrite8(device, TLDprAt(DPR_TL_SYS_AREAS_IN_USE), uint8_t(card->areasInUse));
}

// The highest area any channel of the card owns, + 1 (0 when none).
uint16_t highestInUse(const TLCardContext* card) {
    // The count comes from the channels' own lists, so a gap below the top stays counted: with
    // areas 0 and 4 owned the result is 5, and once 4 is closed it is 1.
    uint16_t highest = 0;
    for (uint16_t c = 0; c < card->channelCount; ++c) {
        const TLChannelContext& ch = card->channels[c];
        const uint16_t count = std::min(ch.openChannelCount.load(), TL_OPEN_CHANNELS_MAX);
        for (uint16_t i = 0; i < count; ++i)
            highest = std::max<uint16_t>(highest, uint16_t(ch.openChannels[i].load() + 1));
    }
    return highest;
}

} // namespace

TLStatus TLACOpenChannel(TLChannelContext* channel, const uint8_t* controlCode) {
    TLCardContext* card = TLACChannelCard(channel);
    if (!card) return TL_NOT_FOR_LETTER;
    const uint8_t prefix[4] = {TLCC_PREFIX_CHANNEL, uint8_t(channel->kind), uint8_t(channel->index),
                               TLCC_PREFIX_END};
    TLACPreparedCode code;
    // A refused code returns here, before a lock is taken or an area claimed.
    if (const TLStatus s = TLACPrepareCode(prefix, controlCode, &code)) return s;

    std::unique_lock<OSLock> areas(card->channelAreaLock);
    TLACDeviceLock lock(channel->device);
    if (channel->openChannelCount.load() >= TL_OPEN_CHANNELS_MAX) return TL_NO_FREE_CHANNEL;
    uint16_t number = 0;
    // The state byte in the DPR decides what is free, and the lowest free area is taken. Both
    // locks are held from this look to the claim, so no other open can pick the same area.
    for (; number < card->channelCount; ++number)
        if (DPRRead8(channel->device, TLACAreaBase(number) + DPR_CA_STATE) == DPR_CA_FREE) break;
    if (number == card->channelCount) return TL_NO_FREE_CHANNEL;
    const TLACArea area{channel, channel->device, number, TLACAreaBase(number), &lock};
    area.write8(DPR_CA_STATE, DPR_CA_IDLE);
    area.write8(DPR_CA_MODE_REQUEST, DPR_CA_MODE_TOGGLE_1);
    // An open only raises the byte: with 2 in use, claiming area 2 makes it 3, while claiming area
    // 0 again leaves it at 2.
    if (number >= card->areasInUse) {
        card->areasInUse = uint16_t(number + 1);
        writeAreasInUse(card, channel->device);
    }
    TLAddOpenChannel(channel, number);
    // The claim is complete, so other channels may open and close while this one waits for the
    // slave. The device lock is still held.
    areas.unlock();
    area.write8(DPR_CA_CODE, 0);
    if (const TLStatus s = TLACWriteControlCode(area, code, DPR_CA_CMD_OPEN)) return s;
    return number;
}

TLStatus TLACCloseChannel(TLChannelContext* channel, uint16_t number) {
    TLCardContext* card = TLACChannelCard(channel);
    if (!card) return TL_NOT_FOR_LETTER;
    if (!TLACAreaExists(channel, number)) return TL_NO_FREE_CHANNEL;
    std::lock_guard<OSLock> areas(card->channelAreaLock);
    std::lock_guard<OSLock> window(channel->stream.lock);
    TLACDeviceLock lock(channel->device);
    // An existing area that the channel does not own counts as closed already.
    if (!TLACAreaOwned(channel, number)) return TL_OK;
    const TLACArea area{channel, channel->device, number, TLACAreaBase(number), &lock};
    area.write8(DPR_CA_STATE, DPR_CA_CMD_CLOSE);
    // The wait gives back only the device lock. The area lock stays held, so no open can claim the
    // freed area before it has left this channel's list.
    if (!TLACWaitChannelState(area, DPR_CA_FREE)) return TL_TIMEOUT;
    TLRemoveOpenChannel(channel, number);
    // A stream on the area ends with it.
    if (channel->stream.area.load() == number) channel->stream.pump.store(nullptr);
    card->areasInUse = highestInUse(card);
    writeAreasInUse(card, channel->device);
    return TL_OK;
}
