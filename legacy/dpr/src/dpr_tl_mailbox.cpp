/*
 * Runs the slave's mailbox: it starts the slave, sends it single commands, sets its clock against
 * the PC's and keeps its identity for later queries. A command is sent with the card's mailbox
 * lock taken first and the device lock second, and its reply is read before either is given back,
 * because the next command reuses the same fields. Configuration goes in a fixed order: resources,
 * ready word, channel count, start word, start flags, start command, and then, for a monitoring
 * card, the poll thread and the time sync.
 */
#include "legacydpr/dpr_tl_mailbox.h"

#include "dpr_tl_internal.h"
#include "legacydpr/dpr_access.h"
#include "legacydpr/dpr_tl_layout.h"

#include "legacydrv/os_layer.h"
#include "legacydrv/tl_dispatch.h"
#include "legacydrv/tl_resources.h"
#include "legacydrv/tl_trace.h"

#include "platform/clock.h"

#include <algorithm>
#include <cstring>

namespace {

// The slave's start (the device lock held): the start word, the flags, command 5.
bool startSlave(TLDeviceContext* device, uint16_t startFlags) {
    // The start word is read at offset 14, where the data field also begins, so the flags below
    // overwrite it. The wait must therefore come first.
    if (!TLDprWaitWord(device, DPR_TL_START_WORD)) {
        TracePrintf("TLACConfigureSlave: no start word 0x%04X\n", unsigned(DPR_TL_START_WORD));
        return false;
    }
    TLACSysWrite16(device, DPR_TL_SYS_DATA, startFlags);
    return TLACRunCommand(device, DPR_TL_CMD_START);
}

// The identity at the start of the second transfer ring (the Quasar's layout only).
void readIdentity(TLDeviceContext* device) {
    // Copied out in one block and then taken apart from local bytes, so the fields need no
    // alignment in the DPR. The two u16 are put together low byte first.
    uint8_t block[DPR_TL_IDENTITY_BYTES] = {};
    DPRReadBlock(device, TLDprAt(DPR_TL_RING2_DATA), block, sizeof block);
    TLSlaveIdentity& id = device->identity;
    id.status = uint16_t(block[DPR_TL_IDENTITY_STATUS] | block[DPR_TL_IDENTITY_STATUS + 1] << 8);
    std::memcpy(id.record, block + DPR_TL_IDENTITY_RECORD, sizeof id.record);
    id.version = uint16_t(block[DPR_TL_IDENTITY_VERSION] | block[DPR_TL_IDENTITY_VERSION + 1] << 8);
    id.build = DPRGetLE32(block + DPR_TL_IDENTITY_BUILD);
    device->identityRead = 1;
}

// Waits (bounded) for the next tick of the process clock, so that the command goes out right
// after one.
void awaitClockTick() {
    const uint32_t first = OSProcessClockMs();
    // The deadline runs on the monotonic clock, so a process clock that stands still cannot hold
    // the loop for ever.
    const uint64_t endUs = plat::systemMonoUs() + uint64_t(TL_SYNC_TICK_SPIN_MS) * 1000;
    while (OSProcessClockMs() == first && plat::systemMonoUs() < endUs)
        OSYield();
}

} // namespace

// Null unless both the device and its card carry one of the three DPR letters; callers use that as
// their test for a usable card.
TLCardContext* TLACCardOfDevice(TLDeviceContext* device) {
    if (!device || !TLDprLetter(device->letter)) return nullptr;
    TLCardContext* card = device->cardDpr;
    return card && TLDprLetter(card->letter) ? card : nullptr;
}

// Lock order is mailbox, then device. Code that already holds the device lock must not call this,
// or two threads could each wait for the other's lock.
void TLACLockMailbox(TLCardContext* card) {
    if (!card) return;
    OSEnterLock(&card->mailboxLock);
    DPRSelectPage(card->device);
}

// Gives both locks back and hands `result` through DPRUnlock, so a caller can unlock and return in
// one statement.
int TLACUnlockMailbox(TLCardContext* card, int result) {
    if (!card) return result;
    OSLeaveLock(&card->mailboxLock);
    return DPRUnlock(card->device, result);
}

TLStatus TLACMailboxCommand(TLDeviceContext* device, uint8_t command, const uint8_t* input,
                            uint16_t inputLength, uint8_t* output, uint16_t* capacity) {
    TLCardContext* card = TLACCardOfDevice(device);
    if (!card) return TL_NOT_FOR_LETTER;
    if (!TLSpanValid(input, inputLength) || inputLength > DPR_TL_SYS_DATA_BYTES) {
        // More would run over the parameter word, the area count and the channel areas.
        TracePrintf("TLACMailboxCommand: %u bytes of input for command %d refused\n",
                    unsigned(inputLength), int(command));
        return TL_BAD_CONTROL_CODE;
    }
    TLACLockMailbox(card);
    if (inputLength) TLACSysWriteData(device, 0, input, inputLength);
    // On a time-out the reply is not read, and `output` and `*capacity` stay as the caller set
    // them.
    if (!TLACRunCommand(device, command))
        return TLStatus(TLACUnlockMailbox(card, TL_MAILBOX_TIMEOUT));
    if (output && capacity) {
        // The smallest of the slave's length, the caller's room and the data field wins: a reply
        // of 20 bytes into room for 12 copies 12 and sets `*capacity` to 12. A longer reply is cut
        // without an error.
        const uint16_t n =
            std::min<uint16_t>({uint16_t(TLACSysRead8(device, DPR_TL_SYS_REPLY_LENGTH)), *capacity,
                                uint16_t(DPR_TL_SYS_DATA_BYTES)});
        TLACSysReadData(device, 0, output, n);
        *capacity = n;
    }
    // The status is looked at after the copy, so with TL_MAILBOX_STATUS the caller still gets the
    // reply bytes.
    const uint8_t status = TLACSysRead8(device, DPR_TL_SYS_STATUS);
    return TLStatus(TLACUnlockMailbox(card, status ? TL_MAILBOX_STATUS : TL_OK));
}

int TLACConfigureSlave(TLDeviceContext* device, uint16_t startFlags, uint16_t channels) {
    if (!device || !TLDprLetter(device->letter)) return SI_INVALID_PARAMETER;
    device->localSlave = 1;
    TracePrintf("TLACConfigureSlave, ch=%d\n", int(channels));
    TLCardContext* card = device->cardDpr;
    // Runs before the DPR is touched; a failure here returns with no lock held.
    if (int r = TLAllocateResources(device, device->cardNumber, channels, &card)) return r;
    device->cardDpr = card;

    DPRSelectPage(device);
    if (!TLDprWaitWord(device, DPR_TL_READY_WORD)) {
        TracePrintf("TLACConfigureSlave: no ready word 0x%08X\n", unsigned(DPR_TL_READY_WORD));
        return DPRUnlock(device, SI_SLAVE_BOOT_TIMEOUT);
    }
    // The count field is 16 bits wide for the Quasar and 8 bits for the other letters, where a
    // wider write would also change the byte after it.
    if (device->letter == TL_LETTER_QUASAR)
        TLACSysWrite16(device, DPR_TL_SYS_CHANNEL_COUNT, channels);
    else
        TLACSysWrite8(device, DPR_TL_SYS_CHANNEL_COUNT, uint8_t(channels));
    if (!startSlave(device, startFlags)) return DPRUnlock(device, SI_SLAVE_BOOT_TIMEOUT);
    // Only the Quasar's layout has the second transfer ring that holds the identity.
    if (device->letter == TL_LETTER_QUASAR) readIdentity(device);
    DPRUnlock(device, 0);

    // The device lock is back by now, as TLACSyncTime takes the mailbox lock first. A poll thread
    // that does not start is only traced; configuration still ends with SI_OK.
    if (card->monitoringActive) {
        if (TLStartDprPollThread(card) != SI_OK)
            TracePrintf("TLACConfigureSlave: poll thread of card %d not started\n",
                        int(card->cardNumber));
        TLACSyncTime(card, device, 1);
    }
    return SI_OK;
}

// With `takeLock` 0 the caller must hold the mailbox and device locks, and both are still held on
// return.
TLStatus TLACSyncTime(TLCardContext* card, TLDeviceContext* device, uint16_t takeLock) {
    if (!card || !device || !TLDprLetter(card->letter)) return TL_NOT_FOR_LETTER;
    if (takeLock) TLACLockMailbox(card);
    awaitClockTick();
    TLStatus result = TL_TIMEOUT;
    // The base is stored only when the slave has completed the command; after a time-out the old
    // time base stays in use.
    if (TLACRunCommand(device, DPR_TL_CMD_SYNC_TIME)) {
        card->timeBase.store(OSProcessClockMs());
        result = TL_OK;
    }
    return takeLock ? TLStatus(TLACUnlockMailbox(card, result)) : result;
}

TLStatus TLACGetSlaveVersion(TLDeviceContext* device, uint16_t* version, uint16_t* buildHigh,
                             uint16_t* buildLow, uint16_t* kind, uint16_t* zero) {
    if (!device) return TL_NOT_FOR_LETTER;
    const TLSlaveIdentity& id = device->identity;
    if (version) *version = id.version;
    // The build is split into decimal halves: 1234567 gives 123 and 4567.
    if (buildHigh) *buildHigh = uint16_t(id.build / 10000);
    if (buildLow) *buildLow = uint16_t(id.build % 10000);
    if (kind) *kind = 0x30;
    if (zero) *zero = 0;
    return TL_OK;
}
