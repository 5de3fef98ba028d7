// The card command family of a TL-mode DPR card: mailbox commands numbered by a selector, the
// monitors' stop, start and clear, the trigger filter and the time base.
#include "legacydpr/dpr_tl_monitor.h"
#include "legacydpr/dpr_tl_settings.h"

#include "dpr_tl_exchange.h"
#include "legacydpr/dpr_access.h"

#include "legacydrv/tl_resources.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kTimedOut = TL_MAILBOX_TIMEOUT;
constexpr int kNoRecord = TL_BAD_CONTROL_CODE;

int plain(TLCardContext* card, uint8_t command, const TLACParameters& p = {}) {
    // Whatever makes the exchange fail is reported as a time-out.
    return TLACExchange(card, command, p, TLACNoReply) ? TL_OK : kTimedOut;
}

// Operations 6 and 7: the identifiers in batches, one command each.
int identifierList(TLCardContext* card, uint8_t command, const uint32_t* ids, uint32_t count,
                   bool extended) {
    if (!ids) {
        // A null list disarms the trigger and sends the command once without data. A list that is
        // present but has a count of 0 arms the trigger and sends nothing.
        card->triggerArmed.store(0);
        return plain(card, command, {nullptr, 0, true, 0});
    }
    card->triggerArmed.store(1);
    const uint32_t perCommand =
        extended ? DPR_TL_IDS_29BIT_PER_COMMAND : DPR_TL_IDS_11BIT_PER_COMMAND;
    const int width = extended ? 4 : 2;
    const uint32_t mask = extended ? 0x1FFFFFFFu : 0x7FFu;
    for (uint32_t done = 0; done < count;) {
        // With room for 100 identifiers a list of 250 goes out as 100, 100 and 50. The limit times
        // `width` must not exceed the block below.
        const uint32_t n = std::min(perCommand, count - done);
        uint8_t block[DPR_TL_SYS_DATA_BYTES];
        for (uint32_t i = 0; i < n; ++i)
            DPRPutLE(block + width * i, ids[done + i] & mask, width);
        // A failed batch ends the list, but the batches before it have already been sent and the
        // trigger stays armed.
        if (plain(card, command, {block, uint16_t(n * width), true, n}) != TL_OK) return kTimedOut;
        done += n;
    }
    return TL_OK;
}

int stopMonitors(TLCardContext* card) {
    // Taken before the command and, on success, still held on return, which keeps the poll thread
    // out until the monitors are started again.
    TLHoldPollLock(card);
    if (plain(card, DPR_TL_CMD_MONITOR_STOP) != TL_OK) {
        // Not stopped: the poll thread goes on.
        TLReleaseHeldPollLock(card);
        return kTimedOut;
    }
    // Records that the poll lock is held, so that the start knows it has one to release.
    card->monitorStopped.store(1);
    return TL_OK;
}

int startMonitors(TLCardContext* card) {
    const int r = plain(card, DPR_TL_CMD_MONITOR_START);
    // The exchange clears the flag in one step, so one stop leads to one release, and a start
    // without a stop releases nothing. The lock is released even when the start command failed;
    // the caller still gets that error.
    if (card->monitorStopped.exchange(0)) TLReleaseHeldPollLock(card);
    return r;
}

int clearMonitors(TLCardContext* card) {
    if (plain(card, DPR_TL_CMD_MONITOR_CLEAR) != TL_OK) return kTimedOut;
    // The host's side is emptied only after the card has accepted the clear; on a time-out the
    // monitors and the trigger flag stay as they were.
    TLACEmptyMonitors(card);
    card->triggerArmed.store(0);
    return TL_OK;
}

int readValue(TLCardContext* card, uint8_t command, void* record) {
    if (!record) return kNoRecord;
    uint32_t value = 0;
    // The reply goes into a local first, so the caller's record is written only after a successful
    // exchange.
    if (!TLACExchange(card, command, {},
                      [&](TLDeviceContext* d) { value = TLACSysRead32(d, DPR_TL_SYS_PARAMETER); }))
        return kTimedOut;
    *static_cast<uint32_t*>(record) = value;
    return TL_OK;
}

int readBlock(TLCardContext* card, uint8_t command, void* record) {
    if (!record) return kNoRecord;
    // Same rule as for a single value; the record must have room for DPR_TL_READ_BLOCK_BYTES.
    uint8_t block[DPR_TL_READ_BLOCK_BYTES] = {};
    if (!TLACExchange(card, command, {},
                      [&](TLDeviceContext* d) { TLACSysReadData(d, 0, block, sizeof block); }))
        return kTimedOut;
    std::memcpy(record, block, sizeof block);
    return TL_OK;
}

int setTrigger(TLCardContext* card, const void* record, uint32_t value) {
    if (!record) return kNoRecord;
    const TLACTriggerSetup& s = *static_cast<const TLACTriggerSetup*>(record);
    // The poll thread reads the callback last: its context and selectors go before it.
    card->triggerContext.store(s.context);
    card->triggerValue.store(value);
    // Both selectors are written each time: one that the setup does not supply becomes 0, so none
    // stays from an earlier trigger, and a count above 2 has no further effect.
    for (uint16_t i = 0; i < 2; ++i)
        card->triggerSelectors[i].store(i < s.selectorCount ? s.selectors[i] : 0);
    card->trigger.store(s.callback);
    return TL_OK;
}

int syncTimeLocked(TLCardContext* card) {
    // The time sync is called directly here, so the mailbox lock is taken and given back around
    // it.
    TLACLockMailbox(card);
    const TLStatus r = TLACSyncTime(card, card->device, 0);
    TLACUnlockMailbox(card, 0);
    return r == TL_OK ? TL_OK : kTimedOut;
}

} // namespace

int TLACCardCommand(TLCardContext* card, uint16_t operation, uint32_t selector, void* record,
                    uint32_t value) {
    if (!card || !card->device || !TLDprLetter(card->letter)) return TL_NOT_FOR_LETTER;
    // Only the low byte of the selector counts. Operation 1 uses it as the command number itself;
    // operations 5 to 11 add it to a base command, and that sum is cut to a byte as well.
    const uint8_t s = uint8_t(selector);
    switch (operation) {
    case 1: {
        if (!record) return kNoRecord;
        const auto& v = *static_cast<const TLACCardValues*>(record);
        // The values are packed byte by byte in little-endian order, which keeps padding and host
        // byte order out of the six bytes sent.
        uint8_t block[6];
        DPRPutLE(block, v.value32, 4);
        DPRPutLE(block + 4, v.value16, 2);
        return plain(card, s, {block, sizeof block});
    }
    case 2:
        return stopMonitors(card);
    case 3:
        return startMonitors(card);
    case 4:
        return clearMonitors(card);
    case 5:
        return readBlock(card, uint8_t(DPR_TL_CMD_READ_BLOCK + s), record);
    case 6:
    case 7:
        // The count is the low 16 bits of `value`, so 65537 would send one identifier.
        return identifierList(
            card, uint8_t((operation == 6 ? DPR_TL_CMD_IDS_11BIT : DPR_TL_CMD_IDS_29BIT) + s),
            static_cast<const uint32_t*>(record), uint16_t(value), operation == 7);
    case 8: {
        if (!record) return kNoRecord;
        const auto& v = *static_cast<const TLACCardValues*>(record);
        uint8_t block[4];
        // Just the low half of the 32-bit value is sent: 0x12345678 with 0x9ABC gives the bytes 78
        // 56 BC 9A.
        DPRPutLE(block, v.value32 & 0xFFFF, 2);
        DPRPutLE(block + 2, v.value16, 2);
        // Armed before the command goes out, and left armed if the command times out.
        card->triggerArmed.store(1);
        return plain(card, uint8_t(DPR_TL_CMD_TRIGGER_WORDS + s), {block, sizeof block});
    }
    case 9: {
        if (!record) return kNoRecord;
        const auto& v = *static_cast<const TLACCardPair*>(record);
        uint8_t block[8];
        DPRPutLE(block, v.first, 4);
        DPRPutLE(block + 4, v.second, 4);
        card->triggerArmed.store(1);
        return plain(card, uint8_t(DPR_TL_CMD_TRIGGER_VALUES + s), {block, sizeof block});
    }
    case 10:
        return readValue(card, uint8_t(DPR_TL_CMD_READ_VALUE_A + s), record);
    case 11:
        return readValue(card, uint8_t(DPR_TL_CMD_READ_VALUE_B + s), record);
    case 12:
        return setTrigger(card, record, value);
    case 13:
        // Answered from the card context without a mailbox command, so it cannot time out.
        if (!record) return kNoRecord;
        *static_cast<uint32_t*>(record) = card->timeBase.load();
        return TL_OK;
    case 14:
        return syncTimeLocked(card);
    default:
        // An unknown operation does nothing and reports success.
        return TL_OK;
    }
}
