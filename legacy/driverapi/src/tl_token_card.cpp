/*
 * Reaches a card's token area through a process-wide table of access functions, held in an atomic
 * pointer that may be null. The byte and word accesses all run through guarded(), which wraps them
 * in the card's semaphore when the device is in semaphore mode. TLCardTokenBegin has to come
 * before them, because the wait loops give the access lock back and take it again, and
 * TLCardTokenEnd closes the span. TLCardLockTokenArea adds a lock between host and card, made of
 * two flags and a turn byte.
 */
#include "legacydrv/tl_token_card.h"

#include "legacydrv/os_layer.h"
#include "legacydrv/tl_status.h"

#include "dpr/dpr_layout.h"
#include "dpr/dpr_token_area.h"

#include <atomic>

namespace {

std::atomic<const TLDprAccessRow*> g_access{nullptr};

// Has no null check, so a caller must know that a row is set.
const TLDprAccessRow& row() {
    return *g_access.load();
}

// Gives the access lock back, yields so that the card and the other host threads get on, and
// takes the lock and the page again.
void yieldAccessLock(TLDeviceContext* d) {
    row().DPRUnlock(d, 0);
    OSYield();
    row().DPRSelectPage(d);
}

// Outside semaphore mode the access runs at once. Otherwise a request is written and the semaphore
// read up to TL_TOKEN_SEMAPHORE_READS times, where a 0 means it is granted. The access runs at
// most once, and not at all on SI_SEMAPHORE_TIMEOUT.
template <class Access> int16_t guarded(TLDeviceContext* d, Access access) {
    if (!d->dprSemaphoreMode) {
        access();
        return SI_OK;
    }
    const unsigned n = d->dprSemaphoreWord;
    OSStopwatch waited;
    OSStopwatchStart(&waited);
    for (;;) {
        row().DPRWriteSemaphore(d, n, DPR_SEMAPHORE_REQUEST);
        for (unsigned i = 0; i < TL_TOKEN_SEMAPHORE_READS; ++i) {
            if (row().DPRReadSemaphore(d, n) == 0) {
                access();
                row().DPRWriteSemaphore(d, n, DPR_SEMAPHORE_RELEASE);
                return SI_OK;
            }
        }
        // Withdraws the request before the access lock goes, so that it does not stand while
        // another host thread has the card.
        row().DPRWriteSemaphore(d, n, DPR_SEMAPHORE_RELEASE);
        yieldAccessLock(d);
        // A card that keeps the semaphore for good would keep this thread for good.
        if (OSStopwatchElapsed(&waited) >= TL_TOKEN_SEMAPHORE_WAIT_MS) return SI_SEMAPHORE_TIMEOUT;
    }
}

} // namespace

void TLSetDprAccessRow(const TLDprAccessRow* accessRow) {
    g_access.store(accessRow);
}

const TLDprAccessRow* TLDprAccessBackend() {
    return g_access.load();
}

bool TLTokenOnCard(const TLDeviceContext* device) {
    // Without a row no device counts as having its tokens on a card, whatever its letter.
    if (!device || device->localSlave || !g_access.load()) return false;
    return device->letter == TL_LETTER_MERLIN || device->letter == TL_LETTER_FALCON ||
           device->letter == TL_LETTER_QUASAR;
}

void TLCardTokenBegin(TLDeviceContext* device) {
    if (g_access.load()) row().DPRSelectPage(device);
}

void TLCardTokenEnd(TLDeviceContext* device) {
    if (g_access.load()) row().DPRUnlock(device, 0);
}

int16_t TLCardTokenRead8(TLDeviceContext* device, uint32_t offset, uint8_t* value) {
    *value = 0;
    return guarded(device, [&] { *value = row().DPRRead8(device, offset); });
}

int16_t TLCardTokenRead16(TLDeviceContext* device, uint32_t offset, uint16_t* value) {
    *value = 0;
    return guarded(device, [&] { *value = row().DPRRead16(device, offset); });
}

int16_t TLCardTokenWrite8(TLDeviceContext* device, uint32_t offset, uint8_t value) {
    return guarded(device, [&] { row().DPRWrite8(device, offset, value); });
}

int16_t TLCardTokenWrite16(TLDeviceContext* device, uint32_t offset, uint16_t value) {
    return guarded(device, [&] { row().DPRWrite16(device, offset, value); });
}

// Peterson's algorithm for two sides: raise the own flag, give the turn away with 0, then wait
// while the other flag is up and the turn is still 0. With the first two writes swapped, both
// sides could get in.
int16_t TLCardLockTokenArea(TLDeviceContext* device) {
    if (int16_t r = TLCardTokenWrite8(device, DPR_TOKEN_HOST_FLAG, 1)) return r;
    if (int16_t r = TLCardTokenWrite8(device, DPR_TOKEN_TURN, 0)) return r;
    OSStopwatch period;
    OSStopwatchStart(&period);
    uint32_t expiries = 0;
    for (;;) {
        uint8_t turn = 0, cardFlag = 0;
        if (int16_t r = TLCardTokenRead8(device, DPR_TOKEN_TURN, &turn)) return r;
        if (int16_t r = TLCardTokenRead8(device, DPR_TOKEN_CARD_FLAG, &cardFlag)) return r;
        if (turn != 0 || cardFlag == 0) return SI_OK;
        if (OSStopwatchElapsed(&period) >= TL_TOKEN_CARD_PERIOD_MS) {
            // Each expired period restarts the stopwatch, so the wait lasts at least
            // TL_TOKEN_CARD_PERIODS times TL_TOKEN_CARD_PERIOD_MS.
            OSStopwatchStart(&period);
            ++expiries;
        }
        yieldAccessLock(device);
        if (expiries >= TL_TOKEN_CARD_PERIODS) return SI_SEMAPHORE_TIMEOUT;
    }
}

void TLCardUnlockTokenArea(TLDeviceContext* device) {
    // A write that could not be made leaves the host flag 1: the card gets the lock only when
    // it gives the host the turn, as after a time-out.
    TLCardTokenWrite8(device, DPR_TOKEN_HOST_FLAG, 0);
}
