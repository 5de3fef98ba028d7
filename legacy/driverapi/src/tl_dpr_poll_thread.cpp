#include "legacydrv/tl_backend_rows.h"
#include "legacydrv/tl_dispatch.h"
#include "legacydrv/tl_resources.h"
#include "legacydrv/tl_trace.h"

#include "tl_reset_parts.h"

#include <atomic>

namespace {

std::atomic<void (*)(TLCardContext*)> g_startHook{nullptr};

bool cardTaken(const void* card) {
    return static_cast<const TLCardContext*>(card)->pollHandOver.load() == 0;
}

bool pollStopCleared(const void* card) {
    return static_cast<const TLCardContext*>(card)->pollStop.load() == 0;
}

// Waits for the poll lock, looking at the stop request every millisecond: false when stopped
// (also when the lock came with the stop, as a stopper lets go of a held lock after asking).
bool enterUnlessStopped(TLCardContext* card) {
    if (!card->pollLock) return !card->pollStop.load();
    while (!OSWaitEvent(card->pollLock, 1))
        if (card->pollStop.load()) return false;
    if (!card->pollStop.load()) return true;
    TLLeavePollLock(card);
    return false;
}

} // namespace

// ---- the poll lock ----

void TLEnterPollLock(TLCardContext* card) {
    if (!card || !card->pollLock) return;
    while (!OSWaitEvent(card->pollLock, 1000)) {
    }
}

void TLLeavePollLock(TLCardContext* card) {
    if (card) OSSetEvent(card->pollLock);
}

void TLHoldPollLock(TLCardContext* card) {
    if (!card || !card->pollLock || card->pollLockHeld.load()) return;
    TLEnterPollLock(card);
    if (card->pollLockHeld.exchange(1)) TLLeavePollLock(card); // another holder was first
}

void TLReleaseHeldPollLock(TLCardContext* card) {
    if (card && card->pollLockHeld.exchange(0)) TLLeavePollLock(card);
}

// ---- the thread ----

uint32_t TLDprPollThread(void* parameter) {
    TLCardContext* card = static_cast<TLCardContext*>(parameter);
    if (!card) return 0;
    if (auto hook = g_startHook.load()) hook(card);
    card->pollHandOver.store(0);
    const bool cycles = TLFamilyOfLetter(card->letter) == TLFamily::Dpr ||
                        TLFamilyOfLetter(card->letter) == TLFamily::Quasar;
    while (!card->pollStop.load()) {
        if (!enterUnlessStopped(card)) break;
        if (cycles) {
            if (const TLDprRow* row = TLDprBackend(); row && row->TLDprPollCycle)
                row->TLDprPollCycle(card);
        }
        TLLeavePollLock(card);
        OSSleepPrecise(TL_POLL_PERIOD_MS);
    }
    // The last touch of the card: from here on the stopper may free it.
    card->pollStop.store(0);
    return 0;
}

int TLStartDprPollThread(TLCardContext* card) {
    if (!card) return SI_INVALID_PARAMETER;
    if (!card->monitoringActive || card->pollThread) return SI_OK;
    if (card->pollStop.load()) {
        // An earlier poll thread that did not end still owns the card.
        TracePrintf("TLStartDprPollThread: card %d still has a poll thread\n",
                    int(card->cardNumber));
        return SI_THREAD_SYNC_TIMEOUT;
    }
    card->pollHandOver.store(1);
    card->pollThread = OSCreateThreadWithId(TLDprPollThread, card, &card->pollThreadId);
    if (!card->pollThread) {
        card->pollHandOver.store(0);
        TracePrintf("TLStartDprPollThread: no thread for card %d\n", int(card->cardNumber));
        return SI_THREAD_SYNC_TIMEOUT;
    }
    // The original raised the thread to the highest normal priority; an ordinary process on
    // Linux cannot raise a thread above its peers, and the 2 ms sleeps do the pacing.
    if (!OSWaitUntil(cardTaken, card, TL_THREAD_WAIT_MS)) return SI_THREAD_SYNC_TIMEOUT;
    return SI_OK;
}

int TLStopDprPollThread(TLCardContext* card) {
    if (!card || !card->monitoringActive) return SI_OK;
    if (!card->pollThread) {
        TLReleaseHeldPollLock(card);
        return SI_OK;
    }
    // Asked first, so that the lock let go of here brings no further cycle.
    card->pollStop.store(1);
    TLReleaseHeldPollLock(card);
    if (!OSWaitUntil(pollStopCleared, card, TL_THREAD_WAIT_MS))
        TracePrintf("TLStopDprPollThread: poll thread of card %d still runs after %u ms\n",
                    int(card->cardNumber), unsigned(TL_THREAD_WAIT_MS));
    OSCloseHandleRef(&card->pollThread);
    return SI_OK;
}

void TLSetPollThreadStartHook(void (*hook)(TLCardContext* card)) {
    g_startHook.store(hook);
}

void TLResetPollThreadState() {
    g_startHook.store(nullptr);
}
