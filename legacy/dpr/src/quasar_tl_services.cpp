// The system-area commands of a Quasar channel: the device's time stamp and the UART driver
// command. Both run under the card lock, the mailbox lock and the device lock, as every other
// system-area command does, so none interleaves with another.
#include "quasar_tl_state.h"

#include "dpr_tl_internal.h"
#include "legacydpr/dpr_tl_layout.h"
#include "legacydpr/dpr_tl_mailbox.h"

#include "legacydrv/tl_trace.h"

#include "dpr/dpr_tl_area.h"

#include <mutex>

TLStatus TLVCIGetTimestamp(TLChannelContext* channel, uint32_t* ticks) {
    TLQuasarChannel* q = TLVCIChannelOf(channel);
    if (!q) return TL_NOT_FOR_LETTER;
    TLCardContext* card = channel->card;
    TLDeviceContext* device = card->device;
    std::lock_guard<OSLock> cardLock(card->cardLock);
    TLACLockMailbox(card);
    TLACSysWrite32(device, DPR_TL_SYS_PARAMETER, channel->channelNumber);
    if (!TLACRunCommand(device, DPR_TL_CMD_TIMESTAMP))
        return TLStatus(TLACUnlockMailbox(card, TL_TIMEOUT));
    const uint32_t value = TLACSysRead32(device, DPR_TL_SYS_PARAMETER);
    if (ticks) *ticks = value;
    return TLStatus(TLACUnlockMailbox(card, TL_OK));
}

TLStatus TLACUartDriverCommand(TLChannelContext* channel) {
    if (!channel || !channel->card || channel->card->letter != TL_LETTER_QUASAR)
        return TL_NOT_OFFERED;
    TLCardContext* card = channel->card;
    TLDeviceContext* device = card->device;
    std::lock_guard<OSLock> cardLock(card->cardLock);
    TLACLockMailbox(card);
    if (!TLACRunCommand(device, DPR_TL_CMD_UART_DRIVER))
        return TLStatus(TLACUnlockMailbox(card, TL_TIMEOUT));
    const uint8_t status = TLACSysRead8(device, DPR_TL_SYS_STATUS);
    const TLStatus r = status == 0   ? TL_OK
                       : status == 1 ? TL_BLOCKED
                       : status == 2 ? TL_SLAVE_STATUS_2
                                     : TL_NOT_FOR_HARDWARE;
    return TLStatus(TLACUnlockMailbox(card, r));
}
